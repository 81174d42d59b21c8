#include "serverclient/ServerClient.h"

#include "ServerProcess.h"
#include "serverclient/Messenger.h"
#include "serverclient/ServerCommands.h"
#include "serverclient/ServerLogs.h"

#include "common/KitError.h"
#include "protocol/Frames.h"

#include <QTimer>

#include <algorithm>

namespace Zavik::OpenCL::Tools {

namespace {

// Arguments up to this size are copied into the message (one buffer, one write); larger ones are
// sent from where they are.
constexpr std::size_t kCopiedArgumentBytes = 1 << 16;

} // namespace

ServerClient::ServerClient(Owner& owner) : mOwner(owner) {}

ServerClient::FailureCapture::FailureCapture(ServerClient& client)
    : mClient(client), mOuter(client.mFailureCapture) {
    mClient.mFailureCapture = this;
    if (!mClient.mDevice.remote()) {
        // No temporary directory (-1): no log to read either.
        mLogStart = ServerErrorLogSize(mClient.mServer.port());
    }
}

ServerClient::FailureCapture::~FailureCapture() {
    mClient.mFailureCapture = mOuter;
}

std::string ServerClient::FailureCapture::why() const {
    std::string reasons;
    const auto add = [&reasons](const std::string& reason) {
        reasons += (reasons.empty() ? "" : "\n") + reason;
    };
    for (const std::string& text : mTexts) {
        add(text);
    }
    if (mLogStart < 0) {
        return reasons;
    }
    // The server names what it refused, and why, in its log.
    for (const std::string& line : ServerErrorLogLines(mClient.mServer.port(), mLogStart)) {
        add("The server: " + line);
    }
    return reasons;
}

bool ServerClient::captureFailure(const QString& text) {
    if (mFailureCapture == nullptr) {
        return false;
    }
    // A connection that failed says how, without the words every such failure begins with.
    QString reason = text;
    const QString transport = QStringLiteral("Exception sending message to server:\n ");
    if (reason.startsWith(transport)) {
        reason =
            QStringLiteral("The connection to the server failed: ") + reason.mid(transport.size());
    }
    mFailureCapture->mTexts.push_back(reason.trimmed().toStdString());
    return true;
}

std::size_t ServerClient::Argument::size() const {
    std::size_t total = 0;
    for (const MessagePart& part : parts) {
        total += part.size;
    }
    return total;
}

void ServerClient::startMessage() {
    // The ping's thread may still be sending the message buffer.
    mPing.cut();
    // A message that carried a large argument does not keep its memory for the small ones after
    // it (the next call or ping comes within seconds).
    if (mMessage.capacity() > kCopiedArgumentBytes) {
        std::vector<char>().swap(mMessage);
    } else {
        mMessage.clear();
    }
    mMessageParts.clear();
}

void ServerClient::buildFuncMsg(FunctionByIndex code) {
    startMessage();
    AppendFunctionFrame(mMessage, code);
}

void ServerClient::buildArgumentMsg(int32_t function, char index, const Argument& argument,
                                    bool inPlace) {
    startMessage();
    const std::size_t size = argument.size();
    AppendArgumentHead(mMessage, function, static_cast<uint8_t>(index), size);
    if (inPlace && size > kCopiedArgumentBytes) {
        mMessageParts = argument.parts;
        return;
    }
    mMessage.reserve(mMessage.size() + size);
    for (const MessagePart& part : argument.parts) {
        mMessage.insert(mMessage.end(), part.data, part.data + part.size);
    }
}

void ServerClient::buildPingMsg() {
    startMessage();
    AppendSignalFrame(mMessage, MSG_PING);
}

std::unique_ptr<Messenger> ServerClient::newPingExchange(unsigned int port) {
    buildPingMsg();
    mAck.clear();
    return newMessenger(port);
}

void ServerClient::CreateExpectedAck(std::vector<char>& expected, FunctionByIndex code,
                                     char index) {
    AppendAckFrame(expected, code, static_cast<uint8_t>(index), 0);
}

std::vector<char> ServerClient::expectedPingAnswer() {
    std::vector<char> expected;
    AppendSignalFrame(expected, MSG_PING);
    expected.resize(kAckFrameSize, 0);
    return expected;
}

bool ServerClient::validateAck(const std::vector<char>& received,
                               const std::vector<char>& expected) {
    if (received.size() != expected.size()) {
        return false;
    }
    return received.empty() || std::equal(received.begin(), received.end() - 1, expected.begin());
}

bool ServerClient::acknowledges(const std::vector<char>& received, FunctionByIndex code,
                                char index) {
    std::vector<char> expected;
    CreateExpectedAck(expected, code, index);
    return validateAck(received, expected);
}

std::string ServerClient::argumentFailure(FunctionByIndex code, char index) {
    return "Error sending arg index " +
           std::to_string(static_cast<int>(static_cast<unsigned char>(index))) + " in function " +
           FunctionText(code);
}

std::string ServerClient::endOfCall(ResultCheck check) {
    const std::string text = resultText();
    if (!text.empty() && check == ResultCheck::Refusal) {
        // A refusal is the answer of a server that is well: it is pinged again while the user
        // reads why.
        mPing.start();
        return text;
    }
    if (!text.empty() && check == ResultCheck::Error) {
        return "Error received from server: " + text;
    }
    mPing.start();
    return std::string();
}

void ServerClient::callLater(Messenger& messenger, FunctionByIndex code,
                             std::vector<std::vector<char>> arguments, ResultCheck check,
                             CallDone done, char firstIndex) {
    auto pending = std::make_shared<PendingCall>(
        PendingCall{&messenger, code, std::move(arguments), {}, check, std::move(done)});
    pending->firstIndex = firstIndex;
    for (const std::vector<char>& bytes : pending->owned) {
        pending->arguments.emplace_back(bytes);
    }
    startPending(pending);
}

void ServerClient::callLaterInPlace(Messenger& messenger, FunctionByIndex code,
                                    std::vector<Argument> arguments, ResultCheck check,
                                    CallDone done) {
    startPending(std::make_shared<PendingCall>(
        PendingCall{&messenger, code, {}, std::move(arguments), check, std::move(done)}));
}

void ServerClient::startPending(const std::shared_ptr<PendingCall>& pending) {
    mPing.stop();
    buildFuncMsg(pending->code);
    mAck.clear();
    mResult.clear();
    sendPending(pending);
}

void ServerClient::sendPending(const std::shared_ptr<PendingCall>& pending) {
    Messenger* messenger = pending->messenger;
    // Connected before the thread starts, so that its end cannot come first; with the messenger
    // as its context, a call whose messenger went takes nothing further.
    const QMetaObject::Connection over = QObject::connect(
        messenger, &QThread::finished, messenger, [this, pending] { pendingExchangeOver(pending); },
        Qt::SingleShotConnection);
    try {
        mOwner.beginExchange(*messenger);
    } catch (const KitError& failure) {
        QObject::disconnect(over);
        pending->done(failure.text());
    }
}

void ServerClient::pendingExchangeOver(std::shared_ptr<PendingCall> pending) {
    Messenger& messenger = *pending->messenger;
    // The thread has said its last: what it wrote is read once it is gone.
    messenger.wait();
    mOwner.exchangeEnded(messenger);
    const FunctionByIndex code = pending->code;
    const char index = pending->sent < 0 ? static_cast<char>(kNoIndex)
                                         : static_cast<char>(pending->firstIndex + pending->sent);
    if (!acknowledges(mAck, code, index)) {
        pending->done(pending->sent < 0 ? std::string("Failed sending function index to server")
                                        : argumentFailure(code, index));
        return;
    }
    const auto next = static_cast<std::size_t>(pending->sent + 1);
    if (next < pending->arguments.size()) {
        pending->sent = static_cast<int>(next);
        // The call owns its arguments until it is over: they go from where they are.
        buildArgumentMsg(code, static_cast<char>(pending->firstIndex + next),
                         pending->arguments[next], true);
        sendPending(pending);
        return;
    }
    pending->done(endOfCall(pending->check));
}

void ServerClient::startCallLater(Messenger& messenger, FunctionByIndex code,
                                  std::vector<char> argument, std::function<void()> sending,
                                  CallDone done) {
    Messenger* on = &messenger;
    // The function message is a call of no arguments; the argument's exchange goes on with the
    // replies.
    auto pending = std::make_shared<PendingCall>(
        PendingCall{on,
                    code,
                    {},
                    {},
                    ResultCheck::None,
                    [this, on, code, argument = std::move(argument), sending = std::move(sending),
                     done](const std::string& failure) {
                        if (!failure.empty()) {
                            done(failure);
                            return;
                        }
                        sendUnwaitedArgument(*on, code, argument, sending, done);
                    }});
    startPending(pending);
}

void ServerClient::sendUnwaitedArgument(Messenger& messenger, FunctionByIndex code,
                                        const std::vector<char>& argument,
                                        const std::function<void()>& sending,
                                        const CallDone& done) {
    // Its acknowledgement, the exchange's end (without one) or the limit decides, whichever comes
    // first, as an event; the exchange goes on with its replies. With the messenger as their
    // context, nothing of it comes once the messenger has gone.
    Messenger* on = &messenger;
    auto* limit = new QTimer(on);
    limit->setSingleShot(true);
    const auto decided = std::make_shared<bool>(false);
    const auto decide = [this, on, code, done, limit, decided] {
        if (*decided) {
            return;
        }
        *decided = true;
        limit->stop();
        limit->deleteLater();
        done(acknowledges(on->acknowledgement(), code, 0) ? std::string()
                                                          : argumentFailure(code, 0));
    };
    const QMetaObject::Connection read =
        QObject::connect(on, &Messenger::acknowledgementRead, on, decide, Qt::SingleShotConnection);
    const QMetaObject::Connection ended =
        QObject::connect(on, &QThread::finished, on, decide, Qt::SingleShotConnection);
    QObject::connect(limit, &QTimer::timeout, on, decide);
    // What the caller connects to the exchange's end comes after the call's own end.
    sending();
    // The exchange outlasts the argument's bytes: they are copied.
    buildArgumentMsg(code, 0, Argument(argument), false);
    try {
        mOwner.runExchange(messenger);
    } catch (const KitError& failed) {
        QObject::disconnect(read);
        QObject::disconnect(ended);
        *decided = true;
        limit->deleteLater();
        done(failed.text());
        return;
    }
    const int limitMs = mOwner.acknowledgementWaitMs();
    if (limitMs >= 0) {
        limit->start(limitMs);
    }
}

std::string ServerClient::FunctionText(FunctionByIndex code) {
    switch (code) {
    case FUNC_updateKernelAnalyzer:
        return "updateKernelAnalyzer";
    case FUNC_GetAllProgramKernels:
        return "GetAllProgramKernels";
    case FUNC_SetAnalyzedKernel:
        return "SetAnalyzedKernel";
    case FUNC_SetAnalysisDevice:
        return "SetAnalysisDevice";
    case FUNC_SetIterations:
        return "SetIterations";
    case FUNC_SetGroupSizes:
        return "SetGroupSizes";
    case FUNC_SetKernelArgument:
        return "SetKernelArgument";
    case FUNC_AnalyzeGroupSizes:
        return "AnalyzeGroupSizes";
    case FUNC_UnSetKernelArgument:
        return "UnSetKernelArgument";
    default:
        return "Invalid function code";
    }
}

std::unique_ptr<Messenger> ServerClient::newMessenger(unsigned int port) {
    return std::make_unique<Messenger>(nullptr, mMessage, mAck, mResult, port, &mMessageParts);
}

void ServerClient::pingLater() {
    buildPingMsg();
    mPing.send(newMessenger(mServer.port()), [this] { return pingAnswered(); });
}

void ServerClient::abortLater(QObject* context, std::function<void(const QString&)> over) {
    SendAbortLater(mServer.port(), context, std::move(over));
}

std::string ServerClient::resultText() const {
    const auto end = std::find(mResult.begin(), mResult.end(), '\0');
    return std::string(mResult.begin(), end);
}

} // namespace Zavik::OpenCL::Tools
