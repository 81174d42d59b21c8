#include "debugpanel/Dispatcher.h"

#include "serverclient/ServerCommands.h"

#include "common/KitError.h"
#include "protocol/Frames.h"
#include "protocol/KernelCacheText.h"
#include "serverclient/BuildReply.h"
#include "serverclient/DeviceAdb.h"
#include "serverclient/DeviceWork.h"

#include <QPointer>

#include <cstdio>
#include <memory>

namespace Zavik::OpenCL::Tools {

namespace {

constexpr int kPingStoppedTimeoutMs = 60000;
constexpr int kDefaultTimeoutMs = 10000;
constexpr int kForwardTimeoutMs = 30000;
constexpr int kPingRetryMs = 200;

} // namespace

Dispatcher::Dispatcher()
    : QObject(nullptr), mClient(*this), mMessenger(mClient.newMessenger(0)),
      mMaxAckTimeout(kDefaultTimeoutMs) {
    mExchangeLimit.setSingleShot(true);
    // The cut connection ends the exchange's thread, whose end fails the call.
    connect(&mExchangeLimit, &QTimer::timeout, this, [this] { mMessenger->cancel(); });
}

Dispatcher::~Dispatcher() {
    mClient.server().cancelStart();
    mMessenger->cancel();
    mMessenger->wait();
    // No abort message: the server is killed at once.
    mClient.server().endServer(this, 0);
}

void Dispatcher::config(bool remote, QString serial, QString adbPath, int minPort, int maxPort) {
    mClient.device().choose(remote, serial);
    mClient.device().setAdbPath(adbPath);
    mClient.server().setPortRange(static_cast<uint32_t>(minPort), static_cast<uint32_t>(maxPort));
}

QString Dispatcher::buildVNServerExecuteCommand(int port) {
    const QString program = mClient.server().makeServerCommand();
    mClient.server().setServerArguments(mClient.server().serverArguments() +
                                        QStringList{QString::number(port)});
    return program;
}

void Dispatcher::init(std::function<void()> over) {
    if (mClient.server().serverActive()) {
        if (over) {
            over();
        }
        return;
    }
    if (over) {
        mStartWaiters.push_back(std::move(over));
    }
    if (mClient.server().serverStarting()) {
        return;
    }
    ServerInstance::ServerStart how;
    // A server slowed down by a busy machine gets until the wait limit to answer its first ping,
    // as long as its process runs. One that did not answer is ended, and started again by the
    // next start.
    how.wait = {ServerInstance::kServerStartMs, kPingRetryMs, mMaxAckTimeout};
    how.forwardTimeoutMs = kForwardTimeoutMs;
    // The exchanges follow the server to its port.
    how.portChosen = [this](uint32_t port) { mMessenger->changePort(port); };
    mClient.server().startOnFreePort(this, how,
                                     [this](ServerInstance::StartOutcome) { startOver(); });
}

void Dispatcher::startOver() {
    std::vector<std::function<void()>> waiting;
    waiting.swap(mStartWaiters);
    const QPointer<Dispatcher> alive(this);
    for (const std::function<void()>& over : waiting) {
        // A box shown by one of them may have seen the panel go.
        if (alive.isNull()) {
            return;
        }
        over();
    }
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

void Dispatcher::runExchange(Messenger&) {}

void Dispatcher::callLater(FunctionByIndex code, std::vector<std::vector<char>> arguments,
                           ServerClient::ResultCheck check, ServerClient::CallDone done) {
    callWhenStarted(code, std::move(arguments), check, std::move(done), 0);
}

void Dispatcher::callWhenStarted(FunctionByIndex code, std::vector<std::vector<char>> arguments,
                                 ServerClient::ResultCheck check, ServerClient::CallDone done,
                                 char firstIndex) {
    if (mCallUnderWay) {
        // The buffers are that call's until it is over.
        done("Another message to the server is still under way");
        return;
    }
    mCallUnderWay = true;
    auto send = [this, code, check, firstIndex, arguments = std::move(arguments),
                 done = std::move(done)]() mutable {
        if (!mClient.server().serverActive()) {
            // Nothing is sent where no server of this panel listens.
            mCallUnderWay = false;
            done("Failed sending function index to server");
            return;
        }
        mClient.callLater(
            *mMessenger, code, std::move(arguments), check,
            [this, done = std::move(done)](const std::string& failure) {
                mCallUnderWay = false;
                done(failure);
            },
            firstIndex);
    };
    // The call waits for the server's start as the panel waits in its queue: the window does not.
    init(std::move(send));
}

void Dispatcher::beginExchange(Messenger& messenger) {
    messenger.sendCommandToServer();
    mExchangeLimit.start(mMaxAckTimeout);
}

void Dispatcher::exchangeEnded(Messenger&) {
    mExchangeLimit.stop();
}

std::vector<std::vector<char>> Dispatcher::buildArguments(unsigned long deviceType,
                                                          std::string const& source,
                                                          std::string const& options) const {
    return {TextPayload(source), U64Payload(deviceType),
            TextPayload(mClient.device().serverBuildOptions(options))};
}

void Dispatcher::checkBuildReply(std::string& log) const {
    const std::string reply = mClient.resultText();
    const QString failure = mClient.device().hostPathsIn(
        BuildReplyFailure(!mClient.result().empty(), QString::fromStdString(reply), mSourceName));
    if (!failure.isEmpty()) {
        const std::string buildLog = BuildReplyLog(reply);
        if (!buildLog.empty()) {
            log = mClient.device().hostPathsIn(QString::fromStdString(buildLog)).toStdString();
        }
        throw KitError(failure.toStdString());
    }
}

void Dispatcher::setRange(const int* global, const int* local, ServerClient::CallDone done) {
    char text[101];
    std::snprintf(text, sizeof text, "%d:%d:%d:%d:%d:%d", global[0], global[1], global[2], local[0],
                  local[1], local[2]);
    callWhenStarted(FUNC_SetRange, {TextPayload(text)}, ServerClient::ResultCheck::None,
                    std::move(done), 1);
}

void Dispatcher::handleVNServerError(QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) {
        mClient.server().setServerActive(false);
    }
}

void Dispatcher::handleVNServerFinished(int, QProcess::ExitStatus) {
    // A server that is gone is started again by the next call instead of being sent to. Its
    // device gone, the server may still run there once it is back: the next start ends it.
    mClient.server().setServerActive(false);
    if (!mClient.device().remote()) {
        mClient.server().removeForward();
        return;
    }
    // adb is asked off the window's thread (it may not answer); the forward stays until then,
    // unless a start since has made way for a server of its own.
    auto online = std::make_shared<bool>(false);
    RunDeviceWork(
        this, kDeviceWorkLimitMs,
        [online, serial = mClient.device().serial(), adb = mClient.device().adbPath()] {
            *online = CheckRemoteDeviceIsOnline(serial, adb);
        },
        [this, online, process = mClient.server().serverProcess()] {
            if (mClient.server().serverStarting() || mClient.server().serverProcess() != process) {
                return;
            }
            if (!*online) {
                mClient.server().leaveServerForNextStart();
            }
            mClient.server().removeForward();
        });
}

} // namespace Zavik::OpenCL::Tools
