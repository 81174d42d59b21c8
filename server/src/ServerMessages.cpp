// ServerMessages.cpp - the function table, the messages read from a connection (function,
// argument, ping, abort), the pending call's arguments and the replies.
#include "server/Server.h"

#include "Transfer.h"

#include "common/KitError.h"
#include "protocol/Frames.h"
#include "protocol/ResultsBlock.h"
#include "server/RunningKernel.h"

#include <algorithm>
#include <cstdint>

namespace Zavik::OpenCL::Tools {

namespace asio = boost::asio;
using asio::ip::tcp;

server::Handler server::handlerOf(int32_t code) {
    // Keyed by code; a code without an entry (the run without a debugger session) only
    // collects its arguments and answers done.
    static const struct {
        FunctionByIndex code;
        Handler handler;
    } kHandlers[] = {
        {FUNC_updateKernelAnalyzer, &server::updateKernelAnalyzer},
        {FUNC_GetAllProgramKernels, &server::GetAllProgramKernels},
        {FUNC_SetAnalyzedKernel, &server::SetAnalyzedKernel},
        {FUNC_SetAnalysisDevice, &server::SetAnalysisDevice},
        {FUNC_SetIterations, &server::SetIterations},
        {FUNC_SetGroupSizes, &server::SetGroupSizes},
        {FUNC_SetKernelArgument, &server::SetKernelArgument},
        {FUNC_AnalyzeGroupSizes, &server::AnalyzeGroupSizes},
        {FUNC_UnSetKernelArgument, &server::UnSetKernelArgument},
        {FUNC_SetSourceCode, &server::setSourceCode},
        {FUNC_ActivateComponent, &server::ActivateComponent},
        {FUNC_DeactivateComponent, &server::DeactivateComponent},
        {FUNC_StartDebugSession, &server::startDebugSession},
        {FUNC_EndDebugSession, &server::endDebugSession},
        {FUNC_SetRange, &server::setRange},
        {FUNC_GetAllVariables, &server::getVarNames},
        {FUNC_GetAllVariableValues, &server::getVarValues},
        {FUNC_GetLineNums, &server::getLineNums},
        {FUNC_SetBreakpoint, &server::setBreakPoint},
        {FUNC_UnsetBreakpoint, &server::unsetBreakPoint},
        {FUNC_GetCurrLineNum, &server::getCurrLine},
        {FUNC_selectWorkItem, &server::setWorkItem},
        {FUNC_selectWorkGroup, &server::setWorkGroup},
        {FUNC_getWorkItem, &server::getWorkItemIdx},
        {FUNC_getWorkGroup, &server::getWorkGroupIdx},
        {FUNC_StepWorkItem, &server::step},
        {FUNC_StepWorkGroup, &server::stepGroup},
        {FUNC_StepKernel, &server::stepKernel},
        {FUNC_ContinueWorkItem, &server::continueWorkItem},
        {FUNC_ContinueLocalWorkGroup, &server::continueLocal},
        {FUNC_ContinueGlobalWorkGroup, &server::continueGlobal},
        {FUNC_GetBufferContent, &server::getBufferVariable},
    };
    for (const auto& entry : kHandlers) {
        if (entry.code == code) {
            return entry.handler;
        }
    }
    return nullptr;
}

void server::writeAll(const void* bytes, std::size_t count) {
    writeAllTo(m_service, *m_socket, bytes, count, m_stallLimit, &m_abortRequested);
}

void server::readType(Incoming& message) {
    m_msgType = message.type();
    int acknowledge = 1;
    switch (m_msgType) {
    case MSG_ABORT:
        endOnAbort();
    case MSG_FUNCTION:
        acknowledge = readFunction(message);
        break;
    case MSG_ARGUMENT:
        acknowledge = readArgument(message);
        break;
    case MSG_PING: {
        std::vector<char> answer;
        AppendSignalFrame(answer, MSG_PING);
        writeAll(answer.data(), answer.size());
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

int server::readFunction(const Incoming& message) {
    const int32_t code = frameHead(message).function;
    if (code != m_currFunction) {
        clearArgsVector();
    }
    m_currFunction = code;
    m_ack.function = code;
    m_ack.index = kNoIndex;
    m_ack.ready = 0;
    std::stringstream trace;
    trace << "Read function: " << FunctionName(code);
    DebugPrint(trace);
    return 0;
}

int server::readArgument(Incoming& message) {
    const FrameHead frame = frameHead(message);
    const int32_t code = frame.function;
    // Refused when its head came, or since then another call began on another connection.
    if (message.refused || code != m_currFunction) {
        refuseArgument();
        return 1;
    }
    m_argIndex = static_cast<char>(frame.index);
    m_argLength = frame.length;
    if (message.payload && m_args.size() >= kMaxPendingArguments) {
        logRefusedArgument(m_argLength);
        refuseArgument();
        return 1;
    }
    readData(message);
    m_ack.function = code;
    m_ack.index = static_cast<uint8_t>(m_argIndex);
    return 0;
}

void server::refuseArgument() {
    m_socket->shutdown(tcp::socket::shutdown_receive);
}

void server::readData(Incoming& message) {
    // A payload read away (a code without a handler) is not kept.
    if (message.payload) {
        m_args.push_back(std::move(message.payload));
    }
}

bool server::readyToRunFunction() const {
    return IsFunctionCode(m_currFunction) &&
           m_args.size() == kFunctions[m_currFunction].argumentCount;
}

void server::sendAck() {
    std::vector<char> frame;
    AppendAckFrame(frame, m_ack.function, m_ack.index, m_ack.ready);
    m_ack = AckFrame{};
    writeAll(frame.data(), frame.size());
}

void server::runFunctionByIndex() {
    const int32_t code = m_currFunction;
    std::stringstream trace;
    trace << "running function: " << FunctionName(code);
    DebugPrint(trace);
    m_replyLost = false;
    if (Handler handler = handlerOf(code)) {
        try {
            (this->*handler)();
        } catch (const KitError& text) {
            // An error text no handler turned into a reply: the call ends with the debugger's
            // error answer (a read-back ends with nothing) and the server keeps serving.
            LOGERROR("Exception in thread: " + text.text());
            if (code != FUNC_GetBufferContent && code != FUNC_SetSourceCode) {
                SendErrorMessage(text.text());
            }
        }
    }
    if (!m_replyLost) {
        std::vector<char> frame;
        AppendDoneFrame(frame, code);
        writeAll(frame.data(), frame.size());
    }
    clearArgsVector();
    m_currFunction = kNoFunction;
}

void server::clearArgsVector() {
    m_args.clear();
}

void server::buildResultMsg(const std::string& text, MSGType type) {
    m_output.clear();
    AppendTextFrame(m_output, type, text);
}

void server::buildResultMsg(const std::vector<std::string>& items) {
    std::string joined;
    for (const std::string& item : items) {
        if (!joined.empty()) {
            joined += ';';
        }
        joined += item;
    }
    m_output.clear();
    if (items.empty()) {
        // No items is an empty reply, not an empty text.
        AppendReplyFrame(m_output, MSG_RESULT, nullptr, 0);
        return;
    }
    AppendTextFrame(m_output, MSG_RESULT, joined);
}

void server::SendString(const std::string& text, MSGType type) {
    buildResultMsg(text, type);
    writeAll(m_output.data(), m_output.size());
}

void server::SendErrorMessage(const std::string& text) {
    SendString("Error! " + text);
}

void server::SendProgressReport(unsigned first, unsigned second) {
    std::vector<char> frame;
    AppendProgressFrame(frame, first, second);
    writeAll(frame.data(), frame.size());
}

void server::buildResultMsg(const std::vector<KernelAnalysisResults>& results, unsigned dimensions,
                            unsigned best, unsigned worst) {
    BuildAnalysisResultsBlock(m_output, results, dimensions, best, worst);
}

const argument& server::argAt(std::size_t position, std::size_t needed) const {
    if (position >= m_args.size()) {
        throw KitError("Missing argument " + std::to_string(position + 1));
    }
    const argument& held = *m_args[position];
    if (held.data.size() < needed) {
        throw KitError("Argument " + std::to_string(position + 1) + " holds " +
                       std::to_string(held.data.size()) + " bytes where " + std::to_string(needed) +
                       " are needed");
    }
    return held;
}

std::string server::argText(std::size_t position) const {
    const argument& held = argAt(position, 0);
    const auto end = std::find(held.data.begin(), held.data.end(), '\0');
    return std::string(held.data.begin(), end);
}

int32_t server::argInt32(std::size_t position) const {
    const argument& held = argAt(position, 4);
    return ReadI32(held.data.data());
}

uint32_t server::argUInt32(std::size_t position) const {
    return static_cast<uint32_t>(argInt32(position));
}

uint64_t server::argUInt64(std::size_t position) const {
    const argument& held = argAt(position, 8);
    return ReadU64(held.data.data());
}

} // namespace Zavik::OpenCL::Tools
