// ServerMessages.cpp - the messages read from a connection (function, argument, ping), their
// acknowledgements, and the call run through the function table's handlers.
#include "ServerMessages.h"
#include "common/KitError.h"

#include "protocol/Frames.h"
#include "server/RunningKernel.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>

namespace Zavik::OpenCL::Tools {

namespace asio = boost::asio;
using asio::ip::tcp;

ServerMessages::ServerMessages(ServerConnections& connections, PendingCall& call, Replies& replies,
                               ServerLog& log, std::vector<CallHandlers*> handlers)
    : m_connections(connections), m_call(call), m_replies(replies), m_log(log),
      m_handlers(std::move(handlers)) {}

void ServerMessages::readType(Incoming& message) {
    m_msgType = message.type();
    int acknowledge = 1;
    switch (m_msgType) {
    case MSG_FUNCTION:
        acknowledge = readFunction(message);
        break;
    case MSG_ARGUMENT:
        acknowledge = readArgument(message);
        break;
    case MSG_PING: {
        std::vector<char> answer;
        AppendSignalFrame(answer, MSG_PING);
        m_connections.writeAll(answer.data(), answer.size());
        break;
    }
    default:
        break;
    }

    const bool ready = readyToRunFunction();
    if (ready) {
        m_ack.ready = 1;
    }
    if ((m_msgType == MSG_FUNCTION || m_msgType == MSG_ARGUMENT) && acknowledge == 0) {
        sendAck();
    }
    if (ready) {
        runFunctionByIndex();
        GiveThreadsSignalStacks();
    }
}

int ServerMessages::readFunction(const Incoming& message) {
    const int32_t code = message.frameHead().function;
    // The client sends a call's arguments after its function message: a payload still on its
    // way belongs to an earlier call, and must not keep the budget of this one.
    m_connections.endUploads();
    m_call.begin(code);
    m_ack.function = code;
    m_ack.index = kNoIndex;
    m_ack.ready = 0;
    std::stringstream trace;
    trace << "Read function: " << FunctionName(code);
    m_log.DebugPrint(trace);
    return 0;
}

int ServerMessages::readArgument(Incoming& message) {
    const FrameHead frame = message.frameHead();
    const int32_t code = frame.function;
    // Refused when its head came, or since then another call began on another connection.
    if (message.refused || code != m_call.function()) {
        if (!message.refused) {
            m_connections.logArgumentOfNoCall(frame);
        }
        refuseArgument();
        return 1;
    }
    m_argIndex = static_cast<char>(frame.index);
    m_argLength = frame.length;
    if (message.payload && m_call.count() >= kMaxPendingArguments) {
        m_connections.logRefusedArgument(m_argLength);
        refuseArgument();
        return 1;
    }
    readData(message);
    m_ack.function = code;
    m_ack.index = static_cast<uint8_t>(m_argIndex);
    return 0;
}

void ServerMessages::refuseArgument() {
    m_connections.served().shutdown(tcp::socket::shutdown_receive);
}

void ServerMessages::readData(Incoming& message) {
    // A payload read away (a code without a handler) is not kept.
    if (message.payload) {
        m_call.add(std::move(message.payload));
    }
}

bool ServerMessages::readyToRunFunction() const {
    return IsFunctionCode(m_call.function()) &&
           m_call.count() == kFunctions[m_call.function()].argumentCount;
}

void ServerMessages::sendAck() {
    std::vector<char> frame;
    AppendAckFrame(frame, m_ack.function, m_ack.index, m_ack.ready);
    m_ack = AckFrame{};
    m_connections.writeAll(frame.data(), frame.size());
}

void ServerMessages::runFunctionByIndex() {
    const int32_t code = m_call.function();
    std::stringstream trace;
    trace << "running function: " << FunctionName(code);
    m_log.DebugPrint(trace);
    m_replies.expectReply();
    try {
        for (CallHandlers* handlers : m_handlers) {
            if (handlers->run(code)) {
                break;
            }
        }
    } catch (const KitError& text) {
        // An error text no handler turned into a reply: the call ends with the debugger's
        // error answer (a read-back ends with nothing) and the server keeps serving.
        m_log.LOGERROR("Exception in thread: " + text.text());
        if (code != FUNC_GetBufferContent && code != FUNC_SetSourceCode) {
            m_replies.SendErrorMessage(text.text());
        }
    }
    if (!m_replies.replyLost()) {
        std::vector<char> frame;
        AppendDoneFrame(frame, code);
        m_connections.writeAll(frame.data(), frame.size());
    }
    m_call.end();
}

} // namespace Zavik::OpenCL::Tools
