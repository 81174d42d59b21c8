#include "ServerProcess.h"

#include "serverclient/ServerFiles.h"

#include "common/AdbCommand.h"
#include "common/KitError.h"
#include "common/Paths.h"
#include "support/EventWait.h"

#include "serverclient/Messenger.h"
#include "serverclient/OrphanedServers.h"
#include "serverclient/ServerSignals.h"

#include "protocol/Frames.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFutureWatcher>
#include <QPointer>
#include <QProcess>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Zavik::OpenCL::Tools {

namespace {

// How many ends (ServerRetirement) are under way.
int gEndsUnderWay = 0;

// The abort message on a connection of its own, with buffers of its own: it outlives the client
// that asked for it.
class AbortMessage {
public:
    explicit AbortMessage(unsigned int port)
        : mMessenger(std::make_unique<Messenger>(nullptr, mMessage, mAck, mResult, port)) {
        AppendSignalFrame(mMessage, MSG_ABORT);
        // Direct: the text is only stored, and read after the thread has ended.
        QObject::connect(
            mMessenger.get(), &Messenger::sendExceptionToGUI, mMessenger.get(),
            [this](const QString& text) { mFailure = text; }, Qt::DirectConnection);
    }
    ~AbortMessage() {
        // The server may still be taking the message: it gets the time an abort is given to close
        // its connection before the connection is cut.
        mMessenger->wait(QDeadlineTimer(kAbortEndWaitMs));
    }
    AbortMessage(const AbortMessage&) = delete;
    AbortMessage& operator=(const AbortMessage&) = delete;

    Messenger* messenger() const { return mMessenger.get(); }
    void send() { mMessenger->sendCommandToServer(); }
    // Read once the thread has ended.
    QString failure() const {
        mMessenger->wait();
        return mFailure;
    }

private:
    static constexpr int kAbortEndWaitMs = 10000;
    std::vector<char> mMessage;
    std::vector<char> mAck;
    std::vector<char> mResult;
    QString mFailure;
    std::unique_ptr<Messenger> mMessenger;
};

// An abort that nobody waits for (SendAbortLater).
class AbortLater : public QObject {
public:
    AbortLater(unsigned int port, QObject* context, std::function<void(const QString&)> over)
        : QObject(QCoreApplication::instance()), mAbort(port), mContext(context),
          mHasContext(context != nullptr), mOver(std::move(over)) {
        connect(mAbort.messenger(), &QThread::finished, this, [this] {
            if (mOver && (!mHasContext || mContext != nullptr)) {
                mOver(mAbort.failure());
            }
            deleteLater();
        });
        mAbort.send();
    }

private:
    AbortMessage mAbort;
    QPointer<QObject> mContext;
    bool mHasContext;
    std::function<void(const QString&)> mOver;
};

// A server on its way out that nobody waits for: it owns the process object and whatever else of
// the server is left (its forward, its files) until all of it is gone. Its steps are events: the
// abort's end, the process's end, the timers of the grace and of the waits, and the end of the
// work handed to a thread of the kit's pool (adb's commands and the removal of files), each step
// begun by the one before. It lives under the application, which finishes whatever is still
// under way.
class ServerRetirement : public QObject {
public:
    explicit ServerRetirement(ServerEnd end)
        : QObject(QCoreApplication::instance()), mEnd(std::move(end)),
          mGrace(QDeadlineTimer::Forever) {
        ++gEndsUnderWay;
        mTimer.setSingleShot(true);
        connect(&mWork, &QFutureWatcher<void>::finished, this, [this] { workOver(); });
        if (mEnd.process != nullptr) {
            // Its end is nobody's to report: whoever let it go has told of it.
            mEnd.process->disconnect();
            mEnd.process->setParent(this);
            connect(mEnd.process, &QProcess::finished, this, [this] { processEnded(); });
        }
        if (mEnd.abortPort != 0) {
            mAbort = std::make_unique<AbortMessage>(mEnd.abortPort);
            connect(mAbort->messenger(), &QThread::finished, this, [this] { abortOver(); });
            mAbort->send();
            return;
        }
        beginGrace();
    }
    ~ServerRetirement() override {
        --gEndsUnderWay;
        if (mStep == Step::Done && !running()) {
            return;
        }
        // The application ends first: what is left is done now, each step within its limit, so
        // that no server of the workbench's outlives it.
        mTimer.stop();
        mWork.disconnect(this);
        mWork.waitForFinished();
        if (mEnd.process != nullptr) {
            mEnd.process->disconnect(this);
        }
        if (mStep == Step::Aborting) {
            mAbort->failure();
            mGrace = QDeadlineTimer(mEnd.graceMs);
        }
        if (running() && mStep <= Step::Grace) {
            mEnd.process->waitForFinished(static_cast<int>(
                std::max<qint64>(mGrace.isForever() ? mEnd.graceMs : mGrace.remainingTime(), 0)));
            if (running() && mEnd.forward.port() != 0) {
                AbortServerAt(mEnd.forward.port(), mEnd.abortWaitMs);
                mStep = Step::ForwardAbort;
            }
        }
        if (running() && mStep == Step::ForwardAbort) {
            mEndUnseen = !mEnd.process->waitForFinished(mEnd.abortWaitMs);
        }
        if (running()) {
            mEnd.process->kill();
            mEnd.process->waitForFinished(mEnd.killedWaitMs);
        }
        if (!mCleanUpStarted) {
            cleanUp(mEnd, mEndUnseen);
        }
    }

private:
    enum class Step { Aborting, Grace, ForwardAbort, Killed, Cleaning, Done };

    bool running() const {
        return mEnd.process != nullptr && mEnd.process->state() != QProcess::NotRunning;
    }

    void abortOver() {
        const QString failure = mAbort->failure();
        if (!failure.isEmpty()) {
            if (mEnd.abortFailed) {
                mEnd.abortFailed(failure);
            } else {
                qWarning("%s", qPrintable(failure));
            }
        }
        beginGrace();
    }

    void beginGrace() {
        mStep = Step::Grace;
        if (!running()) {
            processEnded();
            return;
        }
        mGrace = QDeadlineTimer(mEnd.graceMs);
        mTimer.disconnect(this);
        connect(&mTimer, &QTimer::timeout, this, [this] { graceOver(); });
        mTimer.start(mEnd.graceMs);
    }

    void graceOver() {
        if (!running()) {
            return;
        }
        if (mEnd.forward.port() == 0) {
            kill();
            return;
        }
        // The adb client's end leaves the device's server running: it is asked to end first.
        // The client ends when the server does; one that has not ended by then has a server that
        // did not hear the abort (it was not listening yet, or is held by a kernel).
        mStep = Step::ForwardAbort;
        mTimer.disconnect(this);
        connect(&mTimer, &QTimer::timeout, this, [this] {
            mEndUnseen = true;
            kill();
        });
        mTimer.start(2 * mEnd.abortWaitMs);
        const unsigned int port = mEnd.forward.port();
        const int waitMs = mEnd.abortWaitMs;
        mForwardAbortUnderWay = true;
        mWork.setFuture(
            QtConcurrent::run(KitWorkers(), [port, waitMs] { AbortServerAt(port, waitMs); }));
    }

    void kill() {
        mStep = Step::Killed;
        mEnd.process->kill();
        mTimer.disconnect(this);
        // One that does not end even so is given up on.
        connect(&mTimer, &QTimer::timeout, this, [this] { processEnded(); });
        mTimer.start(mEnd.killedWaitMs);
    }

    void processEnded() {
        if (mStep >= Step::Cleaning || mStep == Step::Aborting) {
            // Ended before its abort was over: the abort's end goes on to the rest.
            return;
        }
        mTimer.stop();
        mStep = Step::Cleaning;
        // The forward's abort may still be on its way: the clean-up comes after it.
        if (mForwardAbortUnderWay) {
            return;
        }
        startCleanUp();
    }

    void startCleanUp() {
        mCleanUpStarted = true;
        const bool unseen = mEndUnseen;
        mWork.setFuture(
            QtConcurrent::run(KitWorkers(), [end = &mEnd, unseen] { cleanUp(*end, unseen); }));
    }

    void workOver() {
        mForwardAbortUnderWay = false;
        if (mStep != Step::Cleaning) {
            // The forward's abort is over: the process's end or the timer goes on.
            return;
        }
        if (!mCleanUpStarted) {
            startCleanUp();
            return;
        }
        mStep = Step::Done;
        // A process killed whose end has not come within the wait (a machine too busy to let it
        // go: its pages still being read in) is not destroyed while it runs, which would kill it
        // again and wait for it on the window's thread: it goes once its end has come.
        if (running()) {
            connect(mEnd.process, &QProcess::finished, this, &QObject::deleteLater);
            return;
        }
        deleteLater();
    }

    // What talks to adb and the removal of files, off the GUI thread: the forward goes (a server
    // that did not hear its abort left with its claim), the servers left on the device are ended,
    // the files removed.
    static void cleanUp(ServerEnd& end, bool unseen) {
        const unsigned int port = end.forward.port();
        if (unseen) {
            end.forward.leave();
        }
        end.forward.remove();
        if (unseen) {
            if (const std::shared_ptr<std::atomic<bool>> client = end.serverLeft.lock()) {
                *client = true;
            } else if (end.orphansTo == 0 && !end.orphansAdb.isEmpty()) {
                end.orphansFrom = port;
                end.orphansTo = port + 1;
            }
        }
        if (end.orphansTo != 0) {
            EndOrphanedServers(end.orphansAdb, end.orphansFrom, end.orphansTo);
        }
        RemoveServerFiles(end.leftFiles);
    }

    ServerEnd mEnd;
    Step mStep = Step::Aborting;
    std::unique_ptr<AbortMessage> mAbort;
    QTimer mTimer;
    QDeadlineTimer mGrace;
    QFutureWatcher<void> mWork;
    bool mEndUnseen = false;
    bool mCleanUpStarted = false;
    bool mForwardAbortUnderWay = false;
};

} // namespace

QString ServerCommand(bool remote, const QString& adbPath, const QString& serial,
                      QStringList& arguments) {
    arguments.clear();
    if (remote) {
        // The device's shell splits what adb hands it; the port that follows is a plain number.
        arguments << QStringLiteral("-s") << serial << QStringLiteral("shell")
                  << QString::fromStdString(
                         QuoteForDeviceShell("/data/zavik/OpenCL/tools/VNServer32"));
        return adbPath;
    }
    try {
        return QString::fromStdString(GetProgramFullPath(
            "VNServer64", QCoreApplication::applicationFilePath().toStdString(), true));
    } catch (const KitError&) {
        // No server program found: the start that runs it fails and says so.
        return QString();
    } catch (const std::exception&) {
        return QString();
    }
}

void StartTiedProcess(QProcess& process, const QString& program, const QStringList& arguments) {
    // The kernel sends the parent-death signal when the thread that forked the child ends, not
    // when its process does: only a start on the main thread, which ends with the process, is
    // bound that way (the panels start their servers on the GUI thread). A server started on
    // any other thread would die with that thread while the workbench still needs it. For a
    // device the bound process is the adb client: when it ends, adb ends the device's shell,
    // and with it the server.
    const pid_t workbench = getpid();
    if (gettid() == workbench) {
        process.setChildProcessModifier([workbench] {
            // In the child between fork and exec: plain system calls only. SIGTERM, which the
            // server takes as a request to end: it stops a kernel that runs (ending all the same
            // when the kernel does not return) and removes its output dumps on the way out, as
            // SIGKILL would not let it.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // A workbench that ended before the signal was asked for never sends it.
            if (getppid() != workbench) {
                _exit(1);
            }
        });
    } else {
        process.setChildProcessModifier(std::function<void()>());
    }
    process.start(program, arguments, QIODevice::ReadWrite);
}

void RetireServerProcess(ServerEnd end) {
    if (QCoreApplication::instance() == nullptr) {
        // Nothing would see a step end: it is all done now.
        delete new ServerRetirement(std::move(end));
        return;
    }
    new ServerRetirement(std::move(end));
}

int ServerEndsUnderWay() {
    return gEndsUnderWay;
}

void SendAbortLater(unsigned int port, QObject* context, std::function<void(const QString&)> over) {
    new AbortLater(port, context, std::move(over));
}

} // namespace Zavik::OpenCL::Tools
