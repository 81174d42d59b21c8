#include "analysis/AnalyzerConnection.h"

#include "serverclient/DeviceAdb.h"
#include "serverclient/DeviceWork.h"
#include "serverclient/ServerCommands.h"

#include "common/AdbCommand.h"
#include "common/KitError.h"
#include "common/UserFiles.h"
#include "support/UserText.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace Zavik::OpenCL::Tools {

namespace {

const char* const kLostConnection =
    "Lost connection to server.\nPlease click \"Refresh Kernel(s)\" to connect again.";
// How the failure of an exchange whose connection broke begins (Messenger).
const char* const kTransportFailurePrefix = "Exception sending message to server";
// The line the server ends its error log with on the abort message.
const QString kAbortLine = QStringLiteral("Server aborting...");
// How often a starting server is pinged once the first pause is over.
constexpr int kStartRetryMs = 200;

} // namespace

const QString AnalyzerConnection::kDownloadSuffix =
    QStringLiteral(" (Click to download from remote device)");
const QString AnalyzerConnection::kDeviceWorkDir = QStringLiteral("/data/tmp/");

AnalyzerConnection::AnalyzerConnection(PanelHooks& hooks, AckWait& wait, QObject* parent)
    : QObject(parent), mClient(*this), mAckWait(wait), mAckTimer(new QTimer(this)), mHooks(hooks),
      mPingTimer(new QTimer(this)) {
    connect(mAckTimer, &QTimer::timeout, this, &AnalyzerConnection::handleMessengerTimedOut);
    connect(mPingTimer, &QTimer::timeout, this, &AnalyzerConnection::triggerSendPingToServer);
    mClient.ping().setTimer(mPingTimer);
}

AnalyzerConnection::~AnalyzerConnection() {
    // A server still starting is nobody's: it goes, and nothing of its start is told.
    mClient.server().cancelStart();
    mClient.ping().stop();
    mAckTimer->stop();
    // The aborted server gets its time to end by itself; its end is no failure to report any
    // more, as the process goes with the panel, and the abort's failure goes to the terminal. The
    // window does not wait for any of it: after a large analysis the server takes a while to
    // remove its dumps, and one that has to be killed leaves them, to be removed off the GUI
    // thread.
    const bool active = mClient.server().serverActive();
    mClient.server().setServerActive(false);
    mClient.server().retireServer(this, ServerInstance::kServerEndTimeoutMs, takeServerOutputs(),
                                  active);
}

void AnalyzerConnection::abortServer() {
    mClient.server().cancelStart();
    mClient.ping().stop();
    const bool active = mClient.server().serverActive();
    mClient.server().setServerActive(false);
    // The abort's failure is shown while the panel is there to show it.
    const QPointer<AnalyzerConnection> self(this);
    mClient.server().retireServer(this, ServerInstance::kServerEndTimeoutMs, takeServerOutputs(),
                                  active, [self](const QString& failure) {
                                      if (self != nullptr) {
                                          self->handleMessengerException(failure);
                                      } else {
                                          qWarning("%s", qPrintable(failure));
                                      }
                                  });
    // What was fetched from the device was this server's.
    mFetched.reset();
}

void AnalyzerConnection::sendAbortMessage(const std::function<void()>& sent) {
    if (!mClient.server().serverActive()) {
        if (sent) {
            sent();
        }
        return;
    }
    mClient.server().setServerActive(false);
    // The window does not wait for the server to take the message: its exchange's end is told
    // as an event, while the connection lives.
    mClient.abortLater(this, [sent](const QString& failure) {
        if (!failure.isEmpty()) {
            qWarning("%s", qPrintable(failure));
        }
        if (sent) {
            sent();
        }
    });
}

// --- Message layer ---

void AnalyzerConnection::sendMessageToServer(Messenger* messenger) {
    // All exchanges share the buffers: a second one must not start while one is under way.
    if (exchangeUnderWay()) {
        throw KitError("Another message to the server is still under way");
    }
    mCurrentMessenger = messenger;
    messenger->sendCommandToServer();
    // What the exchange sends at once is no progress of its own.
    mMovedAtLastTimeout = messenger->messageBytes();
}

bool AnalyzerConnection::ackTimerRunning() const {
    return mAckTimer->isActive();
}

int AnalyzerConnection::acknowledgementWaitMs() const {
    // As long as an exchange runs before its time-out question (a loaded machine may take longer
    // than a fixed moment).
    return mAckWait.ms();
}

void AnalyzerConnection::runExchange(Messenger& messenger) {
    sendMessageToServer(&messenger);
}

void AnalyzerConnection::beginExchange(Messenger& messenger) {
    if (exchangeUnderWay()) {
        throw KitError("Another message to the server is still under way");
    }
    mCurrentMessenger = &messenger;
    messenger.sendCommandToServer();
    mMovedAtLastTimeout = messenger.messageBytes();
    mAckTimer->start(mAckWait.ms());
}

void AnalyzerConnection::exchangeEnded(Messenger& messenger) {
    if (mCurrentMessenger == &messenger) {
        mAckTimer->stop();
        mCurrentMessenger = nullptr;
    }
    if (!mClient.ping().isExchange(&messenger)) {
        emit exchangeOver();
    }
}

void AnalyzerConnection::adoptServer(uint32_t port) {
    mClient.server().setPort(port);
    mClient.server().setServerActive(true);
}

Messenger* AnalyzerConnection::makeMessenger() {
    Messenger* messenger = mClient.newMessenger(mClient.server().port()).release();
    connect(messenger, &Messenger::sendExceptionToGUI, this,
            &AnalyzerConnection::handleMessengerException);
    return messenger;
}

void AnalyzerConnection::handleMessengerException(QString text) {
    const bool transport = text.startsWith(QLatin1String(kTransportFailurePrefix));
    // Whoever runs the exchange tells its failure, with what failed.
    const bool captured = mClient.captureFailure(text);
    // A connection refused or broken on a device: its going (which takes the forward and the
    // connection with it) is the cause, told once. adb is asked off the window's thread; the
    // boxes of the calls that failed meanwhile wait for its answer (tellCallFailure), so that one
    // box tells one cause. For a server on this machine the rest follows at once.
    tellDeviceGoneLater([this, text, captured, transport](bool told) {
        if (told || captured) {
            return;
        }
        if (transport) {
            tellBrokenConnection(text);
        } else {
            tellExchangeFailure(text);
        }
    });
}

void AnalyzerConnection::tellBrokenConnection(const QString& text) {
    // A connection that the server's end cut: that end says what happened (its error log, or
    // that the connection is lost), once. The window does not wait for it: the failure is told
    // only when the server has not ended by the time it is given.
    QProcess* process = mClient.server().serverProcess();
    if (process == nullptr) {
        tellExchangeFailure(text);
        return;
    }
    if (process->state() == QProcess::NotRunning) {
        return;
    }
    auto* limit = new QTimer(this);
    limit->setSingleShot(true);
    const QPointer<QProcess> watched(process);
    const auto over = [this, limit, watched, text, done = std::make_shared<bool>(false)] {
        if (*done) {
            return;
        }
        *done = true;
        limit->stop();
        limit->deleteLater();
        // Its end has been told by now; a server let go meanwhile has been told of as well.
        if (watched == nullptr || watched != mClient.server().serverProcess() ||
            watched->state() == QProcess::NotRunning) {
            return;
        }
        tellExchangeFailure(text);
    };
    connect(process, &QProcess::finished, limit, over);
    connect(limit, &QTimer::timeout, this, over);
    limit->start(kServerEndNoticeMs);
}

void AnalyzerConnection::tellCallFailure(std::function<void()> tell) {
    if (mDeviceChecks > 0) {
        mHeldFailures.push_back(std::move(tell));
        return;
    }
    // A call its device's loss broke: that loss has been told, in the one box it gets.
    if (mDeviceLossTold && !mClient.server().serverActive()) {
        return;
    }
    tell();
}

void AnalyzerConnection::tellExchangeFailure(const QString& text) {
    mHooks.closeProgressDialog();
    // A configuration that failed says why, the kernel's doing where it faulted or reached outside
    // a buffer: it is read where the reasons of a kernel's faults are.
    if (text.startsWith(QLatin1String(kConfigurationFailurePrefix))) {
        mHooks.showErrorLog(text);
    } else {
        mHooks.error(text);
    }
    mHooks.enableAnalyzeButton();
}

void AnalyzerConnection::handleMessengerTimedOut() {
    // The timer goes on firing while the question is open: ask once at a time. An exchange that
    // has ended (its wait returns once the boxes above it in the window close) asks nothing.
    if (!mCurrentMessenger) {
        // The exchange went with its connection: nothing is left to ask about.
        mAckTimer->stop();
        return;
    }
    if (mAskingTimeout || !mCurrentMessenger->isRunning()) {
        return;
    }
    if (!mClient.device().remote()) {
        askAboutStalledExchange();
        return;
    }
    // Waiting longer for a device that is gone is no choice to offer: the exchange ends, and the
    // device is named as the cause. adb is asked off the window's thread, once at a time.
    if (mAskingDevice) {
        return;
    }
    mAskingDevice = true;
    askDeviceGone([this, asked = mCurrentMessenger](bool sameServer, const QString& deviceGone) {
        mAskingDevice = false;
        if (!mCurrentMessenger || mCurrentMessenger != asked || !mCurrentMessenger->isRunning()) {
            return;
        }
        if (!sameServer || deviceGone.isEmpty()) {
            askAboutStalledExchange();
            return;
        }
        mAckTimer->stop();
        mCurrentMessenger->cancel();
        mCurrentMessenger->wait();
        tellDeviceLoss(deviceGone);
    });
}

void AnalyzerConnection::askAboutStalledExchange() {
    if (mAskingTimeout) {
        return;
    }
    // An exchange that keeps moving (a large argument on its way, replies coming) is waited for
    // without asking; one that has moved nothing since the last time is asked about.
    const uint64_t moved = mCurrentMessenger->bytesMoved();
    if (moved != mMovedAtLastTimeout) {
        mMovedAtLastTimeout = moved;
        return;
    }
    if (QApplication::overrideCursor() != nullptr) {
        QApplication::restoreOverrideCursor();
    }
    mAskingTimeout = true;
    const bool keepWaiting =
        mHooks.askKeepWaiting(QStringLiteral("Timeout!"),
                              QStringLiteral("Sending message to server timed out\nKeep waiting?"));
    mAskingTimeout = false;
    if (!mCurrentMessenger) {
        return;
    }
    if (keepWaiting) {
        // The next question comes after a wait twice as long; the window goes on meanwhile.
        if (mCurrentMessenger->isRunning()) {
            mAckWait.grow();
            mAckTimer->start(mAckWait.ms());
        }
        return;
    }
    // Ending the exchange: its connection is shut down, which ends the thread's blocking read
    // or write; the wait loop then sees the thread ended and the caller's check reports it. The
    // user has answered: the question never comes again for this exchange.
    mAckTimer->stop();
    mCurrentMessenger->cancel();
    mCurrentMessenger->wait();
    const QString timedOut = QStringLiteral("Sending message to server timed out");
    if (!mClient.captureFailure(timedOut)) {
        mHooks.showCritical(QStringLiteral("Vornak Error"), timedOut, false);
    }
}

// --- Server process ---

QString AnalyzerConnection::serverLogPath() const {
    return ServerLogPath(mClient.server().port());
}

QString AnalyzerConnection::errorLogPath() const {
    return ServerErrorLogPath(mClient.server().port());
}

void AnalyzerConnection::buildVNServerExecuteCommand() {
    mClient.server().makeServerCommand();
}

void AnalyzerConnection::createKernelAnalyzer(const std::function<void()>& over) {
    mDeviceLossTold = false;
    ServerInstance::ServerStart how;
    // After the first pause the server is pinged again and again while its process runs, until
    // the wait limit, so that a server slowed down by a busy machine is not taken for a lost one.
    how.wait = {ServerInstance::kServerStartMs, kStartRetryMs, mAckWait.ms()};
    // Without its output log the server is not started: the log is the port's claim.
    how.logRequired = true;
    how.portChosen = [this](uint32_t) {
        if (mClient.device().remote()) {
            mServerSerial = mClient.device().serial();
        }
    };
    // The panel waits for its server without the window waiting: a server that ends meanwhile
    // is named with its cause, one that never answers is ended; either way the next refresh
    // starts another.
    mClient.server().startOnFreePort(this, how, [this, over](ServerInstance::StartOutcome outcome) {
        if (outcome != ServerInstance::StartOutcome::Answered) {
            QString text = mClient.server().startFailure();
            if (outcome == ServerInstance::StartOutcome::NoPort) {
                text = QStringLiteral("Failed to generate port number.");
            }
            mHooks.error(text);
        }
        if (over) {
            over();
        }
    });
}

void AnalyzerConnection::triggerSendPingToServer() {
    // The panel's own exchange is under way: it tells about the server itself. A server already
    // found gone has been told of. The window does not wait for the answer.
    if (exchangeUnderWay() || mClient.ping().underWay() || !mClient.server().serverActive()) {
        return;
    }
    mClient.pingLater();
}

void AnalyzerConnection::pingOver(bool answered) {
    if (answered || !mClient.server().serverActive()) {
        return;
    }
    // No ping while adb is asked whether the device went (off the window's thread).
    mClient.ping().stop();
    tellDeviceGoneLater([this](bool told) {
        if (!told && mClient.server().serverActive()) {
            tellConnectionLost();
        }
    });
}

void AnalyzerConnection::tellConnectionLost() {
    mClient.ping().stop();
    // What the server leaves goes before the box, which may stay open for long.
    if (mClient.device().remote()) {
        mClient.server().leaveServerForNextStart();
    }
    mClient.server().dropServerProcess(this);
    mClient.server().removeForward();
    removeServerOutputs();
    resetVNAfterServerFailure();
    mHooks.showCritical(QStringLiteral("Vornak Error"), QString::fromUtf8(kLostConnection), false);
}

void AnalyzerConnection::tellDeviceGoneLater(std::function<void(bool told)> then) {
    if (!mClient.server().serverActive() && mClient.server().serverProcess() == nullptr) {
        then(mClient.device().remote() && mDeviceLossTold);
        return;
    }
    if (!mClient.device().remote()) {
        then(false);
        return;
    }
    askDeviceGone([this, then = std::move(then)](bool sameServer, const QString& deviceGone) {
        // The server asked about has been let go meanwhile (its loss told by another failure, or
        // a new start): nothing of it is left to tell.
        if (!sameServer) {
            return;
        }
        if (deviceGone.isEmpty()) {
            then(false);
            return;
        }
        tellDeviceLoss(deviceGone);
        then(true);
    });
}

void AnalyzerConnection::askDeviceGone(
    std::function<void(bool sameServer, const QString& deviceGone)> then) {
    auto deviceGone = std::make_shared<std::string>();
    ++mDeviceChecks;
    RunDeviceWork(
        this, kDeviceWorkLimitMs,
        [deviceGone, adb = mClient.device().adbPath().toStdString(),
         serial =
             (mServerSerial.isEmpty() ? mClient.device().serial() : mServerSerial).toStdString()] {
            // adb's listing must name the device in another state, or not at all (a listing
            // that failed says nothing about the device).
            std::string failure;
            if (AdbDeviceState(adb, serial, &failure) != "device" && failure.empty()) {
                *deviceGone = DescribeUnusableDevice(adb, serial);
            }
        },
        [this, deviceGone, process = mClient.server().serverProcess(), then = std::move(then)] {
            then(mClient.server().serverProcess() == process &&
                     (mClient.server().serverActive() || process != nullptr),
                 UserText(deviceGone->c_str()));
            // The calls' failures held meanwhile are told now, unless the device's loss was.
            --mDeviceChecks;
            if (mDeviceChecks == 0) {
                std::vector<std::function<void()>> held;
                held.swap(mHeldFailures);
                for (std::function<void()>& tell : held) {
                    tellCallFailure(std::move(tell));
                }
            }
        });
}

void AnalyzerConnection::tellDeviceLoss(const QString& deviceGone) {
    // Everything of the server goes before the box, which may stay open for long: its end, its
    // ping and its failures are nothing more to tell. It may still run on the device once that is
    // back; the next start ends it.
    mClient.ping().stop();
    mClient.server().leaveServerForNextStart();
    // The adb client of a stalled device may still wait for its shell: it goes now.
    mClient.server().releaseServerProcess(this);
    mClient.server().stopServerProcess(0);
    mClient.server().dropServerProcess(this);
    mClient.server().removeForward();
    removeServerOutputs();
    resetVNAfterServerFailure();
    mDeviceLossTold = true;
    mHooks.closeProgressDialog();
    mHooks.error(deviceGone);
    mHooks.enableAnalyzeButton();
}

void AnalyzerConnection::resetVNAfterServerFailure() {
    mClient.server().setServerActive(false);
    mHooks.serverGone();
}

void AnalyzerConnection::handleVNServerError(QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) {
        mHooks.error(QStringLiteral("Vornak server could not start."));
    } else if (error == QProcess::UnknownError) {
        mHooks.error(QStringLiteral("Vornak server encountered an Unknown error."));
    }
}

void AnalyzerConnection::handleVNServerFinished(int exitCode, QProcess::ExitStatus status) {
    // A server that has ended answers no ping; its dumps go before any box, which may stay open
    // for long.
    mClient.ping().stop();
    removeServerOutputs();
    // The device went away, and adb's shell with it: that is the cause, told once (adb is asked
    // off the window's thread).
    tellDeviceGoneLater([this, exitCode, status](bool told) {
        if (!told) {
            tellServerEnd(exitCode, status);
        }
    });
}

void AnalyzerConnection::tellServerEnd(int exitCode, QProcess::ExitStatus status) {
    const bool crashed = status == QProcess::CrashExit && exitCode > 0;
    if (!crashed && exitCode == 0) {
        mClient.server().removeForward();
        resetVNAfterServerFailure();
        return;
    }
    // An earlier server on the same port may have written to the log before this one. A device's
    // log is fetched off the window's thread; the end is told once it is in, unless the server
    // has been let go meanwhile (told by another failure, or a new start).
    readServerErrorLog(
        mClient.device().remote() ? 0 : mClient.server().serverLogStart(),
        [this, crashed, exitCode, process = QPointer<QProcess>(mClient.server().serverProcess())](
            bool readable, const QString& text, const QString& why) {
            if (mClient.server().serverProcess() != process) {
                return;
            }
            tellServerEndWithLog(crashed, exitCode, readable, text, why);
        });
}

void AnalyzerConnection::tellServerEndWithLog(bool crashed, int exitCode, bool readable,
                                              const QString& text, const QString& why) {
    mClient.server().removeForward();
    resetVNAfterServerFailure();
    if (crashed && readable && !text.isEmpty()) {
        // Killed by a signal it had named first (an abort after the heap was found damaged).
        mHooks.closeProgressDialog();
        mHooks.showErrorLog(QStringLiteral("Vornak server exited with error: ") + text);
    } else if (crashed && !exchangeUnderWay()) {
        // Nothing was running on the server: the kernel is not to blame.
        mHooks.showCritical(QStringLiteral("Vornak Error"), QString::fromUtf8(kLostConnection),
                            false);
    } else if (crashed) {
        mHooks.closeProgressDialog();
        mHooks.error(QStringLiteral(
            "Kernel execution failed.\nPlease click \"Refresh Kernel(s) and start again.\""));
    } else if (readable) {
        mHooks.showErrorLog(QStringLiteral("Vornak server exited with error: ") + text);
    } else {
        // Which of the window's servers ended, and how, is named after the fixed text; for a
        // device's server whose log could not be fetched, why not.
        const QString tab = mHooks.tabName();
        mHooks.error(
            QStringLiteral("Vornak server exited with unknown error.\nPlease click \"Refresh "
                           "Kernel(s) and start again.\"\nThe server") +
            (tab.isEmpty() ? QString() : QStringLiteral(" of ") + tab) +
            QStringLiteral(" on port %1 ended with exit code %2")
                .arg(mClient.server().port())
                .arg(exitCode) +
            (why.isEmpty() ? QStringLiteral(" and left no error log.")
                           : QStringLiteral("; its error log could not be fetched:\n") + why));
    }
}

void AnalyzerConnection::readServerErrorLog(qint64 from, LogRead then) {
    QString localLog;
    QString name;
    try {
        localLog = errorLogPath();
        name = localLog.mid(TempDirPath().size());
    } catch (const KitError&) {
        // No temporary directory (told on standard error): the log is reported unreadable.
        then(false, QString(), QString());
        return;
    }
    const bool remote = mClient.device().remote();
    const auto read = [localLog, from, remote, then = std::move(then)](bool present,
                                                                       const QString& why) {
        // Never read through a link, nor waited on as a FIFO, that someone left at its name; a
        // failed fetch must not show a stale local copy of an earlier run.
        const int fd = present ? OpenUserFile(QFile::encodeName(localLog).toStdString(), O_RDONLY,
                                              ForeignEntry::Remove)
                               : -1;
        QFile log;
        if (fd < 0 || !log.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            if (fd >= 0) {
                ::close(fd);
            }
            then(false, QString(), why);
            return;
        }
        if (from > 0 && !log.seek(from)) {
            then(false, QString(), why);
            return;
        }
        const QString text = TextUpToNul(log.readAll());
        // The copy fetched from the device has been read; it is not kept.
        if (remote) {
            log.close();
            QFile::remove(localLog);
        }
        then(true, text, QString());
    };
    if (!remote) {
        read(true, QString());
        return;
    }
    // The log is small: it has the limit of the panel's other device work.
    fetchDeviceFile(name, localLog, kDeviceWorkLimitMs, read);
}

qint64 AnalyzerConnection::serverErrorLogSize() const {
    try {
        return mClient.device().remote() ? 0 : QFileInfo(errorLogPath()).size();
    } catch (const KitError&) {
        // No temporary directory (told on standard error): no log, so nothing written to it.
        return 0;
    }
}

void AnalyzerConnection::stopRunningServer(Messenger* run, qint64 logFrom,
                                           const std::function<void(const QString&)>& stopped) {
    mClient.ping().stop();
    // The end is this stop's to tell: the process is watched here, and killed when it does not
    // end in the time an aborted server gets.
    mClient.server().releaseServerProcess(this);
    // The server is asked to end as the abort message asks it, before the run's connection
    // goes: its client leaving first would only stop the run. The run's connection is cut once
    // the server has taken the abort, as an event.
    const QPointer<Messenger> running(run);
    sendAbortMessage([this, running, logFrom, stopped] {
        if (running != nullptr) {
            running->cancel();
            running->wait();
        }
        watchStoppedServer(logFrom, stopped);
    });
}

void AnalyzerConnection::watchStoppedServer(qint64 logFrom,
                                            const std::function<void(const QString&)>& stopped) {
    const auto ended = [this, logFrom, stopped] {
        mClient.server().stopServerProcess(0);
        mClient.server().removeForward();
        removeServerOutputs();
        resetVNAfterServerFailure();
        // A device's log comes off the window's thread: the stop is over once it is in.
        readServerErrorLog(
            logFrom, [this, stopped](bool readable, const QString& text, const QString& why) {
                if (!why.isEmpty()) {
                    mHooks.warning(QStringLiteral("Failed to get the server's error log from "
                                                  "Android device ") +
                                   mServerSerial + QLatin1Char('\n') + why);
                }
                if (!readable) {
                    stopped(QString());
                    return;
                }
                // What the server said beyond its end on the abort: the kernel it could not stop.
                QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                lines.removeAll(kAbortLine);
                stopped(lines.join(QLatin1Char('\n')));
            });
    };
    QProcess* process = mClient.server().serverProcess();
    if (process == nullptr || process->state() == QProcess::NotRunning) {
        ended();
        return;
    }
    // Whichever comes first, the process's end or the limit, ends the stop; the other then
    // finds nothing to do.
    auto* limit = new QTimer(this);
    limit->setSingleShot(true);
    const auto once = [limit, ended, done = std::make_shared<bool>(false)] {
        if (*done) {
            return;
        }
        *done = true;
        limit->stop();
        limit->deleteLater();
        ended();
    };
    connect(process, &QProcess::finished, this, once);
    connect(limit, &QTimer::timeout, this, once);
    limit->start(ServerInstance::kServerEndTimeoutMs);
}

void AnalyzerConnection::noteServerOutputs(const std::vector<KernelAnalysisResults>& results) {
    if (mClient.device().remote()) {
        return; // the device's server writes on the device
    }
    for (const KernelAnalysisResults& record : results) {
        for (const auto& [argument, path] : record.outputPaths) {
            const QString name = ServerFileName(QString::fromStdString(path));
            if (path != "N/A" && !name.isEmpty()) {
                mServerOutputs.insert(name);
            }
        }
    }
}

QStringList AnalyzerConnection::takeServerOutputs() {
    QStringList paths;
    if (mServerOutputs.empty()) {
        return paths;
    }
    try {
        const QString dir = TempDirPath();
        QStringList folders;
        for (const QString& name : mServerOutputs) {
            paths.append(dir + name);
            const QString folder = QFileInfo(name).path();
            if (folder != QStringLiteral(".") && !folders.contains(dir + folder)) {
                folders.append(dir + folder);
            }
        }
        // The server's dump folder goes after its files, once they have left it empty.
        paths += folders;
    } catch (const KitError& failure) {
        qWarning("%s", failure.text().c_str());
    }
    mServerOutputs.clear();
    return paths;
}

void AnalyzerConnection::removeServerOutputs() {
    RemoveServerFiles(takeServerOutputs());
    // What was fetched from the device was this server's.
    mFetched.reset();
}

void AnalyzerConnection::convertAndroidFileToLocal(const std::string& path,
                                                   std::function<void(const QString&)> then) {
    const QString marked = QString::fromStdString(path);
    if (!marked.endsWith(kDownloadSuffix)) {
        return;
    }
    const QString remotePath = marked.left(marked.size() - kDownloadSuffix.size());
    if (!remotePath.startsWith(kDeviceWorkDir)) {
        return;
    }
    const QString fileName = remotePath.mid(kDeviceWorkDir.size());
    // The name comes from the server: it must stay a file of the temporary directory, in the
    // folder of this connection's fetches, so that two tabs whose servers wrote files of the same
    // name never show each other's copies.
    QString localPath;
    if (!fileName.isEmpty() && ServerFileName(fileName) == fileName) {
        try {
            if (!mFetched) {
                mFetched = std::make_unique<QTemporaryDir>(TempDirPath() +
                                                           QStringLiteral("VNFetched-XXXXXX"));
            }
            if (mFetched->isValid()) {
                localPath = mFetched->filePath(fileName);
            }
        } catch (const KitError&) {
            // No temporary directory (told on standard error): the fetch below fails and says so.
        }
    }
    // A file already on its way is not asked for again: its fetch opens it.
    if (!localPath.isEmpty() && mPulling.count(localPath) != 0) {
        return;
    }
    if (!localPath.isEmpty()) {
        mPulling.insert(localPath);
    }
    // A large output takes its time over a slow link; the panel goes on meanwhile.
    fetchDeviceFile(
        fileName, localPath, kOutputPullLimitMs,
        [this, fileName, localPath, then = std::move(then)](bool fetched, const QString& why) {
            mPulling.erase(localPath);
            if (!fetched) {
                mHooks.warning(QStringLiteral("Failed to get output file ") + fileName +
                               QStringLiteral(" from Android device ") + mServerSerial +
                               (why.isEmpty() ? QString() : QLatin1Char('\n') + why));
                return;
            }
            then(localPath);
        });
}

void AnalyzerConnection::fetchDeviceFile(const QString& fileName, const QString& localPath,
                                         int limitMs, FetchDone then) {
    // The copy goes into the temporary directory or a folder of this connection's own making in
    // it, made private, and never through what someone else left at its name.
    const QString folder = QFileInfo(localPath).path();
    const bool placed =
        !localPath.isEmpty() &&
        (!mFetched || !folder.startsWith(mFetched->path()) ||
         MakeUserFolders(QFile::encodeName(mFetched->path()).toStdString(),
                         QFile::encodeName(folder.mid(mFetched->path().size())).toStdString(),
                         ForeignEntry::Remove)) &&
        RemoveForeignEntry(QFile::encodeName(localPath).toStdString());
    if (!placed) {
        then(false, QString());
        return;
    }
    // adb is not waited for here: a device that stopped answering holds neither the window nor
    // the panel's close, which kills the pull.
    auto failure = std::make_shared<std::string>();
    RunDeviceWork(
        this, limitMs,
        [failure, fileName, localPath, adb = mClient.device().adbPath(), serial = mServerSerial] {
            PullServerFile(adb, serial, fileName, localPath, -1, failure.get());
        },
        [failure, then = std::move(then)] { then(failure->empty(), UserText(failure->c_str())); });
}

} // namespace Zavik::OpenCL::Tools
