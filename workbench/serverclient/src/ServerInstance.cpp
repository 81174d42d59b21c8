#include "serverclient/ServerInstance.h"

#include "serverclient/DeviceWork.h"
#include "serverclient/OrphanedServers.h"
#include "serverclient/PortOwner.h"
#include "serverclient/ServerFiles.h"
#include "serverclient/ServerLogs.h"
#include "serverclient/ServerPorts.h"
#include "serverclient/StartQueue.h"

#include "ServerProcess.h"

#include "common/AdbCommand.h"
#include "common/DeviceStaging.h"
#include "common/KitError.h"
#include "support/UserText.h"

#include <QDeadlineTimer>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace Zavik::OpenCL::Tools {

namespace {

// Whether the server whose standard output goes to the log `log` has said that it listens: it
// writes its start line once it has bound its port.
bool LogSaysListening(int log) {
    static constexpr char kStartLine[] = "Starting server on port ";
    char start[sizeof kStartLine - 1];
    return pread(log, start, sizeof start, 0) == static_cast<ssize_t>(sizeof start) &&
           std::memcmp(start, kStartLine, sizeof start) == 0;
}

} // namespace

ServerInstance::ServerInstance(const DeviceLink& device, StartPings pings)
    : mDevice(device), mPings(std::move(pings)) {}

ServerInstance::~ServerInstance() {
    cancelStart();
    mLogClaim.release();
    if (mServerLeft || *mServerLeftByEnd) {
        // A server given up on that may have come up since: no server of this workbench stays.
        // adb may take long: it is asked off the window's thread.
        ServerEnd end;
        end.orphansAdb = mDevice.adbPath();
        end.orphansFrom = mMinPort;
        end.orphansTo = mMaxPort;
        RetireServerProcess(std::move(end));
    }
}

void ServerInstance::setPortRange(uint32_t minPort, uint32_t maxPort) {
    mMinPort = minPort;
    mMaxPort = maxPort;
}

QString ServerInstance::makeServerCommand() {
    mServerProgram =
        ServerCommand(mDevice.remote(), mDevice.adbPath(), mDevice.serial(), mServerArguments);
    return mServerProgram;
}

unsigned int ServerInstance::generateFreePortNumber() {
    return FirstFreeLocalPort(mMinPort, mMaxPort);
}

void ServerInstance::startServerProcess(const QString& program, const QString& outputPath) {
    // The server's output goes into the log file this workbench holds (ClaimServerLog opened it
    // without following a link), reached through its descriptor: opened again by its name, the
    // file could be a link someone left in its place. Without a claim there is no log.
    QString output = QProcess::nullDevice();
    if (mLogClaim.logFor(port()) >= 0 && outputPath != QProcess::nullDevice()) {
        output = QStringLiteral("/proc/self/fd/%1").arg(mLogClaim.logFor(port()));
    }
    mServerProcess->setStandardOutputFile(output, QIODevice::Truncate);
    StartTiedProcess(*mServerProcess, program, mServerArguments);
}

bool ServerInstance::serverRunning() const {
    return mServerProcess != nullptr && mServerProcess->state() != QProcess::NotRunning;
}

// A start under way: its place among the starts, what it was asked for, and where its wait is.
// Its timers and connections are its own, so that nothing of it comes back once it has gone.
class ServerInstance::StartRun : public QObject {
public:
    StartPlace place;
    StartDone done;
    // startOnFreePort's: how, the process maker, the ports tried, a forward that failed.
    bool onFreePort = false;
    ServerStart how;
    std::function<void()> makeProcess;
    int attempt = 0;
    bool forwardFailed = false;
    // The wait for the server: its program, where the error log began, the log that says it
    // listens (-1: none), and the limit that runs from the first pause's end.
    QString program;
    StartWait wait;
    qint64 logStart = 0;
    int log = -1;
    QDeadlineTimer deadline;
    QTimer pause;
    QTimer pingLimit;
    std::unique_ptr<Messenger> ping;
    // How many pings were sent: the number of the one under way.
    int pings = 0;
    QMetaObject::Connection processEnd;
    QMetaObject::Connection processError;

    StartRun() {
        pause.setSingleShot(true);
        pingLimit.setSingleShot(true);
    }
    ~StartRun() override { cutPing(); }
    // The ping under way ends now: its thread owns the client's buffers until it has ended.
    void cutPing() {
        pingLimit.stop();
        if (ping) {
            ping->disconnect(this);
            ping->cancel();
            ping->wait();
            ping.reset();
        }
    }
    void stop() {
        pause.stop();
        cutPing();
        QObject::disconnect(processEnd);
        QObject::disconnect(processError);
    }
};

void ServerInstance::startServer(const QString& program, const QString& outputPath,
                                 const StartWait& wait, StartDone done) {
    cancelStart();
    mStart = std::make_unique<StartRun>();
    mStart->done = std::move(done);
    mStart->wait = wait;
    launchServer(program, outputPath);
}

void ServerInstance::launchServer(const QString& program, const QString& outputPath) {
    StartRun& run = *mStart;
    mStartFailure.clear();
    run.program = program;
    // Only what this server writes to its log tells why it ended; an earlier server on the port
    // may have left lines of its own.
    run.logStart = mDevice.remote() ? 0 : std::max<qint64>(ServerErrorLogSize(mPort), 0);
    mServerLogStart = run.logStart;
    run.log = outputPath == QProcess::nullDevice() ? -1 : mLogClaim.logFor(port());
    mServerStarting = true;
    QObject::disconnect(&run.pause, nullptr, &run, nullptr);
    QObject::connect(&run.pause, &QTimer::timeout, &run, [this] { startPauseOver(); });
    run.deadline = QDeadlineTimer(QDeadlineTimer::Forever);
    startServerProcess(program, outputPath);
    if (!serverRunning()) {
        // It could not even start: told from an event, as every outcome is.
        QTimer::singleShot(0, &run, [this] { concludeStart(false); });
        return;
    }
    // A process that ends, or turns out not to have started, ends the wait at once.
    run.processEnd = QObject::connect(mServerProcess, &QProcess::finished, &run,
                                      [this] { concludeStart(false); });
    run.processError = QObject::connect(mServerProcess, &QProcess::errorOccurred, &run,
                                        [this](QProcess::ProcessError error) {
                                            if (error == QProcess::FailedToStart) {
                                                concludeStart(false);
                                            }
                                        });
    run.pause.start(run.wait.firstPauseMs);
}

void ServerInstance::startPauseOver() {
    StartRun& run = *mStart;
    if (run.deadline.isForever()) {
        // The first pause is over: the limit runs from here.
        run.deadline = QDeadlineTimer(run.wait.limitMs);
    }
    // A device's server is reached through its forward, and a program of the device may hold
    // the port while this server has not bound it yet (and then fails to): there the answer is
    // this server's once its log says that it listens.
    if (mDevice.remote() && run.log >= 0 && !LogSaysListening(run.log)) {
        startPingOver(false);
        return;
    }
    run.ping = mPings.exchange(mPort);
    Messenger* messenger = run.ping.get();
    // Its end may already be on its way when the ping is cut: only the ping under way is taken.
    const int serial = ++run.pings;
    QObject::connect(
        messenger, &QThread::finished, &run,
        [this, owner = &run, serial] {
            if (mStart.get() != owner || !mStart->ping || mStart->pings != serial) {
                return;
            }
            mStart->ping->wait();
            const bool answered = mPings.answered();
            mStart->ping.reset();
            mStart->pingLimit.stop();
            startPingOver(answered);
        },
        Qt::SingleShotConnection);
    // A ping that a listener takes without answering is given up at the wait's limit (at least
    // the first pause's length), as a server that does not answer.
    QObject::disconnect(&run.pingLimit, nullptr, &run, nullptr);
    QObject::connect(&run.pingLimit, &QTimer::timeout, &run, [this] {
        mStart->cutPing();
        startPingOver(false);
    });
    run.pingLimit.start(
        static_cast<int>(std::max<qint64>(run.deadline.remainingTime(), kServerStartMs)));
    messenger->sendCommandToServer();
}

void ServerInstance::startPingOver(bool answered) {
    StartRun& run = *mStart;
    // Any server on the port answers a ping, another workbench's too (one that took the port
    // between the check and this server's bind): only an answer while this server's own process
    // holds the port is this server's.
    if (answered && !mDevice.remote()) {
        answered =
            serverRunning() && ListensOn(static_cast<pid_t>(mServerProcess->processId()), mPort);
    }
    if (answered && serverRunning()) {
        concludeStart(true);
        return;
    }
    if (!serverRunning() || run.deadline.hasExpired()) {
        concludeStart(false);
        return;
    }
    run.pause.start(run.wait.retryMs);
}

void ServerInstance::concludeStart(bool answered) {
    StartRun& run = *mStart;
    run.stop();
    mServerStarting = false;
    if (answered && serverRunning()) {
        finishStart(StartOutcome::Answered);
        return;
    }
    // The start tells what became of the server: its process reports to nobody any more.
    mServerProcess->disconnect();
    if (!serverRunning() && mDevice.remote()) {
        // Why a device's server ended is in its log on the device, which adb fetches: off the
        // window's thread.
        auto log = std::make_shared<std::string>();
        RunDeviceWork(
            &run, kDeviceWorkLimitMs,
            [log, port = mPort,
             device = DeviceLogSource{mDevice.adbPath(), mDevice.serial(), kServerEndTimeoutMs}] {
                *log = ServerErrorLogText(port, 0, &device);
            },
            [this, owner = &run, log] {
                if (mStart.get() == owner) {
                    endStart(log.get());
                }
            });
        return;
    }
    endStart(nullptr);
}

void ServerInstance::endStart(const std::string* deviceLog) {
    StartRun& run = *mStart;
    QProcess* process = mServerProcess;
    StartOutcome outcome = StartOutcome::Silent;
    if (serverRunning()) {
        mStartFailure = describeSilentStart(run.wait);
        endServerLater();
    } else {
        outcome = StartOutcome::Ended;
        mStartFailure = describeStartFailure(run.program, run.logStart, deviceLog);
        if (startFoundPortTaken()) {
            // No server ran there: its log holds nothing.
            mLogClaim.release(true);
        }
        removeForward();
    }
    // One that was killed has been handed over to its end; the others go once their last
    // signal has been delivered.
    if (mServerProcess == process) {
        process->deleteLater();
    }
    mServerProcess = nullptr;
    if (run.onFreePort && outcome == StartOutcome::Ended && startFoundPortTaken() &&
        ++run.attempt < kPortAttempts) {
        tryNextPort();
        return;
    }
    finishStart(outcome);
}

void ServerInstance::finishStart(StartOutcome outcome) {
    if (mStart->onFreePort) {
        setServerActive(outcome == StartOutcome::Answered);
    }
    // The place goes to the next start before this one's end is told, which may start another.
    std::unique_ptr<StartRun> run = std::move(mStart);
    run->stop();
    run->place.leave();
    const StartDone done = std::move(run->done);
    // It may be the sender of what brought the outcome: it goes once that has been delivered.
    run.release()->deleteLater();
    if (done) {
        done(outcome);
    }
}

void ServerInstance::cancelStart() {
    if (!mStart) {
        return;
    }
    std::unique_ptr<StartRun> run = std::move(mStart);
    run->stop();
    run->place.leave();
    if (mServerStarting) {
        mServerStarting = false;
        // Its server is nobody's: it goes without a word.
        QProcess* process = mServerProcess;
        if (process != nullptr) {
            process->disconnect();
        }
        endServerLater();
        if (process != nullptr && mServerProcess == process) {
            process->deleteLater();
        }
        mServerProcess = nullptr;
    }
}

void ServerInstance::beginStartOnFreePort(const ServerStart& how, std::function<void()> makeProcess,
                                          StartDone done) {
    cancelStart();
    // A server of an earlier start that is gone, or one that stopped answering, makes way first
    // (on a device it is asked to end through its forward, which goes with it): the new one gets
    // a port of its own.
    endServerLater();
    mStartFailure.clear();
    mStart = std::make_unique<StartRun>();
    StartRun& run = *mStart;
    run.onFreePort = true;
    run.how = how;
    run.wait = how.wait;
    run.makeProcess = std::move(makeProcess);
    run.done = std::move(done);
    run.place.enter(&run, [this] { tryNextPort(); });
}

void ServerInstance::tryNextPort() {
    StartRun& run = *mStart;
    if (run.attempt >= kPortAttempts) {
        finishStart(StartOutcome::Ended);
        return;
    }
    makeServerCommand();
    if (!mDevice.remote()) {
        choosePortAndForward();
        return;
    }
    // On a device the servers that killed workbenches left are ended first, so that their ports
    // are free again and no new server is handed a port an old one holds, and what their builds
    // staged goes. That waits on adb and on those servers: off the window's thread.
    RunDeviceWork(
        &run, kDeviceWorkLimitMs,
        [adb = mDevice.adbPath(), serial = mDevice.serial(), minPort = mMinPort,
         maxPort = mMaxPort] {
            EndOrphanedServers(adb, minPort, maxPort);
            RemoveStagingsLeftOnDevice(adb.toStdString(), serial.toStdString());
        },
        [this, owner = &run] {
            if (mStart.get() == owner) {
                choosePortAndForward();
            }
        });
}

namespace {

// A forward made off the window's thread for a start. One whose start went meanwhile is left as
// a killed workbench leaves its forward: its claim file stays for the next start to clear.
struct ForwardStep {
    ServerForward forward;
    std::string failure;
    bool made = false;
    ~ForwardStep() { forward.leave(); }
};

} // namespace

void ServerInstance::choosePortAndForward() {
    StartRun& run = *mStart;
    setPort(chooseServerPort(run.attempt == 0 ? 0 : port() + 1));
    if (port() == 0) {
        finishStart(run.forwardFailed ? StartOutcome::Ended : StartOutcome::NoPort);
        return;
    }
    if (run.how.portChosen) {
        run.how.portChosen(port());
    }
    if (!mDevice.remote()) {
        launchOnChosenPort();
        return;
    }
    // adb may not answer: the forward is made off the window's thread, and its result checked
    // here.
    auto step = std::make_shared<ForwardStep>();
    RunDeviceWork(
        &run, kDeviceWorkLimitMs,
        [step, adb = mDevice.adbPath(), serial = mDevice.serial(), port = port(),
         timeoutMs = run.how.forwardTimeoutMs] {
            step->made = step->forward.make(adb, serial, port, timeoutMs, step->failure);
        },
        [this, owner = &run, step] {
            if (mStart.get() != owner) {
                return;
            }
            if (!step->made) {
                // What listens on the port here is not this start's server: the next port is
                // tried, and the forward's failure is told when no port serves.
                mStartFailure = QStringLiteral("Vornak server could not start.\n") +
                                UserText(step->failure.c_str());
                mStart->forwardFailed = true;
                ++mStart->attempt;
                tryNextPort();
                return;
            }
            mForward.adopt(step->forward);
            launchOnChosenPort();
        });
}

void ServerInstance::launchOnChosenPort() {
    StartRun& run = *mStart;
    run.makeProcess();
    QString output;
    try {
        output = ServerLogPath(port());
    } catch (const KitError& failure) {
        if (run.how.logRequired) {
            removeForward();
            mStartFailure = QString::fromStdString(failure.text());
            finishStart(StartOutcome::NoLog);
            return;
        }
        output = QProcess::nullDevice();
    }
    setServerArguments(serverArguments() + QStringList{QString::number(port())});
    launchServer(mServerProgram, output);
}

QString ServerInstance::describeStartFailure(const QString& program, qint64 logStart,
                                             const std::string* deviceLog) {
    const QString start = QStringLiteral("Vornak server could not start.\n");
    const std::string step = mDevice.remote()
                                 ? "VNServer32 on the device " + mDevice.serial().toStdString()
                                 : "VNServer64";
    if (mServerProcess->error() == QProcess::FailedToStart) {
        if (program.isEmpty()) {
            return start + QStringLiteral("VNServer64 was not found beside the workbench.");
        }
        return start + program + QStringLiteral(": ") + mServerProcess->errorString();
    }
    std::string printed =
        TextUpToNul(mServerProcess->readAllStandardError()).trimmed().toStdString();
    // The server prints why it could not serve as well as logging it: said once.
    const std::string log = deviceLog != nullptr ? *deviceLog : serverLogText(logStart);
    if (!log.empty() && printed.find(log) == std::string::npos) {
        printed += (printed.empty() ? "" : "\n") + log;
    }
    if (mServerProcess->exitStatus() == QProcess::CrashExit) {
        printed = "it crashed" + (printed.empty() ? std::string() : ": " + printed);
        return start + UserText(DescribeAdbFailure(step, -1, printed).c_str());
    }
    return start + UserText(DescribeAdbFailure(step, mServerProcess->exitCode(), printed).c_str());
}

QString ServerInstance::describeSilentStart(const StartWait& wait) const {
    const QString server = mDevice.remote()
                               ? QStringLiteral("VNServer32 on the device ") + mDevice.serial()
                               : QStringLiteral("VNServer64");
    const int seconds = (wait.firstPauseMs + wait.limitMs + 999) / 1000;
    return QStringLiteral("Vornak server did not come up in time.\n") + server +
           QStringLiteral(" did not answer on port %1 within %2 s of its start, and was ended.\n"
                          "Please click \"Refresh Kernel(s)\" to start it again.")
               .arg(mPort)
               .arg(seconds);
}

qint64 ServerInstance::serverLogStart() const {
    // A log shorter than it was at the start was written anew (none at all: nothing to skip).
    return ServerErrorLogSize(mPort) < mServerLogStart ? 0 : mServerLogStart;
}

std::string ServerInstance::serverLogText(qint64 logStart) const {
    if (!mDevice.remote()) {
        return ServerErrorLogText(mPort, logStart);
    }
    const DeviceLogSource device{mDevice.adbPath(), mDevice.serial(), kServerEndTimeoutMs};
    return ServerErrorLogText(mPort, logStart, &device);
}

uint32_t ServerInstance::chooseServerPort(uint32_t from) {
    mLogClaim.release();
    for (from = std::max(from, mMinPort); from < mMaxPort;) {
        const unsigned int port = FirstFreeLocalPort(from, mMaxPort);
        if (port == 0) {
            return 0;
        }
        // A server left on a device that could not be ended yet may still hold the port there.
        if (mDevice.remote() && ForwardClaimed(port)) {
            from = port + 1;
            continue;
        }
        if (mLogClaim.take(port, mDevice.remote())) {
            return port;
        }
        // Another workbench of the user is starting a server there.
        from = port + 1;
    }
    return 0;
}

bool ServerInstance::startFoundPortTaken() const {
    return mStartFailure.contains(QStringLiteral("Address already in use"));
}

void ServerInstance::handOverServer(int graceMs, const QStringList& leftFiles, bool abortFirst,
                                    std::function<void(const QString&)> abortFailed) {
    ServerEnd end;
    end.process = mServerProcess;
    mServerProcess = nullptr;
    end.abortPort = abortFirst ? mPort : 0;
    end.abortFailed = std::move(abortFailed);
    end.graceMs = graceMs;
    end.killedWaitMs = kServerEndTimeoutMs;
    end.abortWaitMs = kServerAbortWaitMs;
    end.forward = std::move(mForward);
    end.leftFiles = leftFiles;
    // A device's server that does not hear its abort is this client's to end at its next start
    // or its end; once the client is gone, the end asks it to end itself.
    end.orphansAdb = mDevice.adbPath();
    end.serverLeft = mServerLeftByEnd;
    mLogClaim.release();
    if (end.process == nullptr && end.forward.port() == 0 && end.abortPort == 0 &&
        end.leftFiles.isEmpty()) {
        return;
    }
    RetireServerProcess(std::move(end));
}

void ServerInstance::endStartedServer(int graceMs) {
    handOverServer(graceMs, QStringList(), false, {});
}

void ServerInstance::endServerLater() {
    endStartedServer(0);
}

void ServerInstance::leaveServerForNextStart() {
    if (mForward.leave()) {
        mServerLeft = true;
    }
}

void ServerInstance::stopServerProcess(int graceMs) {
    if (!serverRunning()) {
        return;
    }
    ServerEnd end;
    end.process = mServerProcess;
    mServerProcess = nullptr;
    end.graceMs = graceMs;
    end.killedWaitMs = kServerEndTimeoutMs;
    RetireServerProcess(std::move(end));
}

int ServerInstance::endsUnderWay() {
    return ServerEndsUnderWay();
}

void ServerInstance::releaseServerProcess(QObject* client) {
    if (mServerProcess != nullptr) {
        mServerProcess->disconnect(client);
    }
}

void ServerInstance::dropServerProcess(QObject* client) {
    if (mServerProcess != nullptr) {
        releaseServerProcess(client);
        mServerProcess->deleteLater();
        mServerProcess = nullptr;
    }
}

void ServerInstance::endServer(QObject* client, int graceMs) {
    // A start under way is the client's too: it tells nothing more.
    cancelStart();
    releaseServerProcess(client);
    endStartedServer(graceMs);
}

void ServerInstance::retireServer(QObject* client, int graceMs, const QStringList& leftFiles,
                                  bool abortFirst,
                                  std::function<void(const QString&)> abortFailed) {
    cancelStart();
    releaseServerProcess(client);
    handOverServer(graceMs, leftFiles, abortFirst, std::move(abortFailed));
}

void ServerInstance::removeForward() {
    mLogClaim.release();
    if (mForward.port() == 0) {
        return;
    }
    // adb may take long, or hang: the forward goes off the window's thread.
    ServerEnd end;
    end.forward = std::move(mForward);
    RetireServerProcess(std::move(end));
}

} // namespace Zavik::OpenCL::Tools
