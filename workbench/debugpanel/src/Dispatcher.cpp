#include "debugpanel/Dispatcher.h"

#include "serverclient/ServerCommands.h"

#include "common/KitError.h"
#include "protocol/Frames.h"
#include "protocol/KernelCacheText.h"
#include "serverclient/BuildReply.h"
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

Dispatcher::Dispatcher()
    : QObject(nullptr), mMessenger(newMessenger(0)), mMaxAckTimeout(kDefaultTimeoutMs) {
    mExchangeLimit.setSingleShot(true);
    // The cut connection ends the exchange's thread, whose end fails the call.
    connect(&mExchangeLimit, &QTimer::timeout, this, [this] { mMessenger->cancel(); });
}

Dispatcher::~Dispatcher() {
    cancelStart();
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
    ServerStart how;
    // A server slowed down by a busy machine gets until the wait limit to answer its first ping,
    // as long as its process runs. One that did not answer is ended, and started again by the
    // next call.
    how.wait = {kServerStartMs, kPingRetryMs, mMaxAckTimeout};
    how.forwardTimeoutMs = kForwardTimeoutMs;
    // The exchanges follow the server to its port.
    how.portChosen = [this](uint32_t port) { mMessenger->changePort(port); };
    // The debugger panel's calls still wait for their server: the window goes on repainting
    // meanwhile, and user input waits.
    const EventWait waiting;
    QEventLoop loop;
    startOnFreePort(this, how, [&loop](StartOutcome) { loop.quit(); });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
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
    if (mCallUnderWay) {
        // The buffers are that call's until it is over.
        throw KitError("Another message to the server is still under way");
    }
    if (!serverActive()) {
        init();
    }
    ServerClient::call(*mMessenger, code, arguments, check);
}

void Dispatcher::callLater(FunctionByIndex code, std::vector<std::vector<char>> arguments,
                           ResultCheck check, CallDone done) {
    if (mCallUnderWay) {
        done("Another message to the server is still under way");
        return;
    }
    if (!serverActive()) {
        init();
    }
    mCallUnderWay = true;
    ServerClient::callLater(*mMessenger, code, std::move(arguments), check,
                            [this, done = std::move(done)](const std::string& failure) {
                                mCallUnderWay = false;
                                done(failure);
                            });
}

void Dispatcher::beginExchange(Messenger& messenger) {
    messenger.sendCommandToServer();
    mExchangeLimit.start(mMaxAckTimeout);
}

void Dispatcher::exchangeEnded(Messenger&) {
    mExchangeLimit.stop();
}

bool Dispatcher::sendPingToServer() {
    return exchangePing(*mMessenger);
}

std::vector<std::vector<char>> Dispatcher::buildArguments(unsigned long deviceType,
                                                          std::string const& source,
                                                          std::string const& options) const {
    return {TextPayload(source), U64Payload(deviceType), TextPayload(serverBuildOptions(options))};
}

void Dispatcher::build(unsigned long deviceType, std::string const& source,
                       std::string const& options, std::string& log) {
    const std::vector<std::vector<char>> arguments = buildArguments(deviceType, source, options);
    call(FUNC_updateKernelAnalyzer, {arguments[0], arguments[1], arguments[2]});
    checkBuildReply(log);
}

void Dispatcher::checkBuildReply(std::string& log) const {
    const std::string reply = resultText();
    const QString failure = hostPathsIn(
        BuildReplyFailure(!result().empty(), QString::fromStdString(reply), mSourceName));
    if (!failure.isEmpty()) {
        const std::string buildLog = BuildReplyLog(reply);
        if (!buildLog.empty()) {
            log = hostPathsIn(QString::fromStdString(buildLog)).toStdString();
        }
        throw KitError(failure.toStdString());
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
