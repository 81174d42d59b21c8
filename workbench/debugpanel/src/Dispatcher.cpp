#include "debugpanel/Dispatcher.h"

#include "serverclient/ServerCommands.h"

#include "common/AndroidIncludes.h"
#include "protocol/Frames.h"
#include "support/EventWait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <exception>

namespace Zavik::OpenCL::Tools {

namespace {

constexpr int kPingStoppedTimeoutMs = 60000;
constexpr int kDefaultTimeoutMs = 10000;
constexpr int kForwardTimeoutMs = 30000;
constexpr int kPingRetryMs = 200;

// Blocks the caller for `ms` milliseconds while the window goes on repainting and its timers
// firing; user input waits, so that nothing the user does lands in the middle.
void pauseRepainting(int ms) {
    if (QCoreApplication::instance() == nullptr) {
        QThread::msleep(static_cast<unsigned long>(ms));
        return;
    }
    const EventWait waiting;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

int Dispatcher::mMaxAckTimeout = kDefaultTimeoutMs;
const std::string Dispatcher::kDeviceIncludeDir = "/data/tmp/include/";

Dispatcher::Dispatcher() : QObject(nullptr), mMessenger(newMessenger(0)) {}

Dispatcher::~Dispatcher() {
    mMessenger->cancel();
    mMessenger->wait();
    // No abort message: the server is killed at once.
    endServer(this, 0);
}

void Dispatcher::config(bool remote, QString serial, QString adbPath, int minPort, int maxPort) {
    setDevice(remote, serial);
    setAdbPath(adbPath);
    setPortRange(static_cast<uint32_t>(minPort), static_cast<uint32_t>(maxPort));
}

bool Dispatcher::checkRemoteDeviceIsOnline(QString const& serial, QString const& adbPath) {
    return CheckRemoteDeviceIsOnline(serial, adbPath);
}

QString Dispatcher::buildVNServerExecuteCommand(int port) {
    const QString program = makeServerCommand();
    setServerArguments(serverArguments() + QStringList{QString::number(port)});
    return program;
}

void Dispatcher::init() {
    if (serverActive()) {
        return;
    }
    // A server of an earlier start that is gone, or one that stopped answering, makes way first
    // (on a device it is asked to end through its forward, which goes with it): the new one gets
    // a port of its own, and the exchanges follow it there.
    endStartedServer(0);
    // A port taken between its choice and the server's bind is left for the next free one.
    StartOutcome outcome = StartOutcome::Ended;
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        setPort(chooseServerPort(attempt == 0 ? 0 : port() + 1));
        const QString program = buildVNServerExecuteCommand(static_cast<int>(port()));
        if (port() == 0) {
            return;
        }
        mMessenger->changePort(port());
        if (remoteDevice()) {
            forwardServerPort(deviceSerial(), port(), kForwardTimeoutMs);
        }
        makeServerProcess(this);
        QString output;
        try {
            output = ServerLogPath(port());
        } catch (const std::string&) {
            // Without a temporary directory the output is dropped; the server still runs.
            output = QProcess::nullDevice();
        }
        // A server slowed down by a busy machine gets until the wait limit to answer its first
        // ping, as long as its process runs; the window goes on repainting meanwhile. One that
        // did not answer is ended, and started again by the next call.
        outcome = startServer(program, output, {kServerStartMs, kPingRetryMs, mMaxAckTimeout},
                              pauseRepainting, [this] { return sendPingToServer(); });
        if (outcome != StartOutcome::Ended || !startFoundPortTaken()) {
            break;
        }
    }
    setServerActive(outcome == StartOutcome::Answered);
}

void Dispatcher::stop_ping() {
    mMaxAckTimeout = kPingStoppedTimeoutMs;
}

void Dispatcher::start_ping() {
    mMaxAckTimeout = kDefaultTimeoutMs;
}

void Dispatcher::pingHoldChanged(bool held) {
    if (held) {
        stop_ping();
    } else {
        start_ping();
    }
}

bool Dispatcher::waitForExchange() {
    if (QCoreApplication::instance() == nullptr) {
        return mMessenger->wait(QDeadlineTimer(mMaxAckTimeout));
    }
    return awaitExchangeEnd(*mMessenger, mMaxAckTimeout);
}

void Dispatcher::cutExchange() {
    // The thread owns the reply buffers until it ends: it is stopped and waited for, never
    // restarted or destroyed while it runs.
    mMessenger->cancel();
    mMessenger->wait();
}

void Dispatcher::runExchange(Messenger& messenger, bool wait) {
    // An exchange sent without waiting may still run; it gets the wait limit to end.
    if (messenger.isRunning() && !waitForExchange()) {
        cutExchange();
    }
    messenger.sendCommandToServer();
    if (!wait) {
        pauseRepainting(100);
        return;
    }
    // A cut exchange leaves no acknowledgement: the call's check tells the failure.
    if (!waitForExchange()) {
        cutExchange();
    }
}

void Dispatcher::call(FunctionByIndex code, std::initializer_list<Argument> arguments,
                      ResultCheck check) {
    if (!serverActive()) {
        init();
    }
    ServerClient::call(*mMessenger, code, arguments, check);
}

bool Dispatcher::sendPingToServer() {
    return exchangePing(*mMessenger);
}

void Dispatcher::build(unsigned long deviceType, std::string const& source,
                       std::string const& options, std::string& log) {
    std::string sentOptions = options;
    // The headers pushed for the build leave the device once the server's build is over, also
    // when it failed or the push did.
    struct HeadersOnDevice {
        const Dispatcher& dispatcher;
        const std::string& source;
        const std::string& options;
        ~HeadersOnDevice() {
            if (dispatcher.remoteDevice()) {
                RemoveIncludesFromAndroidDevice(source, options, dispatcher.adbPath().toStdString(),
                                                dispatcher.deviceSerial().toStdString(),
                                                kDeviceIncludeDir);
            }
        }
    } headers{*this, source, options};
    if (remoteDevice()) {
        // Without its headers the server's build would fail, and the result buffer would still
        // hold the reply of an earlier call.
        std::string failure;
        if (PushIncludesToAndroidDevice(source, options, adbPath().toStdString(),
                                        deviceSerial().toStdString(), kDeviceIncludeDir,
                                        &failure) != 0) {
            throw "Failed to push include files to Android device\n" + failure;
        }
        ConvertBuildOptionsToRemote(options, sentOptions, kDeviceIncludeDir);
    }
    call(FUNC_updateKernelAnalyzer, {{source.c_str(), source.size() + 1},
                                     U64Payload(deviceType),
                                     {sentOptions.c_str(), sentOptions.size() + 1}});
    if (result().empty()) {
        throw std::string("Could not read build results from server.");
    }
    const std::string reply = resultText();
    if (reply == "&") {
        throw std::string("No kernels found in the code, can't analyze");
    }
    // The log may itself hold "&": the kernel text follows the last one.
    const std::string buildLog = reply.substr(0, reply.rfind('&'));
    if (!buildLog.empty()) {
        log = buildLog;
        throw "Build failed, can't analyze kernels\nBuild fail log:\n" + buildLog;
    }
}

void Dispatcher::getKernelList(QStringList& names) {
    call(FUNC_GetAllProgramKernels);
    names = QString::fromStdString(resultText()).split(QLatin1Char(';'), Qt::KeepEmptyParts);
}

void Dispatcher::setRange(const int* global, const int* local) {
    char text[101];
    std::snprintf(text, sizeof text, "%d:%d:%d:%d:%d:%d", global[0], global[1], global[2], local[0],
                  local[1], local[2]);
    // The range is the function's argument 1: the server reads no argument 0 for it.
    call(FUNC_SetRange);
    if (!exchangeArgument(*mMessenger, FUNC_SetRange, 1, {text, std::strlen(text) + 1}, true)) {
        throwArgumentFailure(FUNC_SetRange, 1);
    }
}

void Dispatcher::handleVNServerError(QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) {
        setServerActive(false);
    }
}

void Dispatcher::handleVNServerFinished(int, QProcess::ExitStatus) {
    // A server that is gone is started again by the next call instead of being sent to. Its
    // device gone, the server may still run there once it is back: the next start ends it.
    setServerActive(false);
    if (remoteDevice() && !CheckRemoteDeviceIsOnline(deviceSerial(), adbPath())) {
        leaveServerForNextStart();
    }
    removeForward();
}

} // namespace Zavik::OpenCL::Tools
