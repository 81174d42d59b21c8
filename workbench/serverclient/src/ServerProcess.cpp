#include "ServerProcess.h"

#include "serverclient/ServerFiles.h"

#include "common/AdbCommand.h"
#include "common/KitError.h"
#include "common/Paths.h"
#include "support/EventWait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThreadPool>
#include <QTimer>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace Zavik::OpenCL::Tools {

namespace {

// A server on its way out that nobody waits for: it owns the process object until the process
// has ended, kills it once its grace is over, and then has its left files removed on a thread of
// the global pool. It lives under the application, which ends whatever is still ending.
class ServerRetirement : public QObject {
public:
    // A killed process is waited for `killedWaitMs` at the application's end.
    ServerRetirement(QProcess* process, int graceMs, int killedWaitMs, QStringList leftFiles)
        : QObject(QCoreApplication::instance()), mProcess(process), mGrace(graceMs),
          mKilledWaitMs(killedWaitMs), mLeftFiles(std::move(leftFiles)) {
        mProcess->setParent(this);
        connect(mProcess, &QProcess::finished, this, &ServerRetirement::ended);
        if (mProcess->state() == QProcess::NotRunning) {
            ended();
            return;
        }
        QTimer::singleShot(graceMs, this, [this] {
            if (mProcess->state() != QProcess::NotRunning) {
                mProcess->kill();
            }
        });
    }
    ~ServerRetirement() override {
        if (mDone) {
            return;
        }
        // The application ends first: the server gets what is left of its grace, then ends with
        // it, and its files go now.
        mProcess->disconnect(this);
        if (mProcess->state() != QProcess::NotRunning &&
            !mProcess->waitForFinished(static_cast<int>(mGrace.remainingTime()))) {
            mProcess->kill();
            mProcess->waitForFinished(mKilledWaitMs);
        }
        RemoveServerFiles(mLeftFiles);
    }

private:
    void ended() {
        if (mDone) {
            return;
        }
        mDone = true;
        if (!mLeftFiles.isEmpty()) {
            KitWorkers()->start([files = mLeftFiles] { RemoveServerFiles(files); });
        }
        deleteLater();
    }

    QProcess* mProcess;
    QDeadlineTimer mGrace;
    int mKilledWaitMs;
    QStringList mLeftFiles;
    bool mDone = false;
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

void RetireServerProcess(QProcess* process, int graceMs, int killedWaitMs,
                         const QStringList& leftFiles) {
    new ServerRetirement(process, graceMs, killedWaitMs, leftFiles);
}

} // namespace Zavik::OpenCL::Tools
