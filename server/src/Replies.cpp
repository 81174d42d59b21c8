// Replies.cpp - the reply frames of a call.
#include "Replies.h"

#include "protocol/Frames.h"
#include "protocol/ResultsBlock.h"

namespace Zavik::OpenCL::Tools {

// Builds the reply frames of a call and writes them to the connection. The buildResultMsg
// overloads only fill m_output; the Send methods then pass it to the connection's writeAll. The
// buffer is shared and refilled for the next reply, so a frame has to be written before another is
// built. Progress frames are built in a local buffer and leave m_output as it was.
void Replies::buildResultMsg(const std::string& text, MSGType type) {
    m_output.clear();
    AppendTextFrame(m_output, type, text);
}

void Replies::buildResultMsg(const std::vector<std::string>& items) {
    std::string joined;
    for (const std::string& item : items) {
        // The separator goes in front of an item once the text holds something, so "a", "b"
        // becomes "a;b" with none at the end.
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
    // A list of one empty item gets here too and is sent as an empty text, which keeps it apart
    // from no items.
    AppendTextFrame(m_output, MSG_RESULT, joined);
}

void Replies::buildResultMsg(const std::vector<KernelAnalysisResults>& results, unsigned dimensions,
                             unsigned best, unsigned worst) {
    BuildAnalysisResultsBlock(m_output, results, dimensions, best, worst);
}

void Replies::SendString(const std::string& text, MSGType type) {
    buildResultMsg(text, type);
    m_connections.writeAll(m_output.data(), m_output.size());
}

// Goes out with SendString's default type, MSG_RESULT, so the prefix is what marks it as an error.
void Replies::SendErrorMessage(const std::string& text) {
    SendString("Error! " + text);
}

void Replies::SendProgressReport(unsigned first, unsigned second) {
    std::vector<char> frame;
    AppendProgressFrame(frame, first, second);
    m_connections.writeAll(frame.data(), frame.size());
}

void Replies::SendItems(const std::vector<std::string>& items) {
    buildResultMsg(items);
    m_connections.writeAll(m_output.data(), m_output.size());
}

void Replies::SendResults(const std::vector<KernelAnalysisResults>& results, unsigned dimensions,
                          unsigned best, unsigned worst) {
    buildResultMsg(results, dimensions, best, worst);
    m_connections.writeAll(m_output.data(), m_output.size());
}

void Replies::SendDone(int32_t code) {
    m_output.clear();
    AppendDoneFrame(m_output, code);
    m_connections.writeAll(m_output.data(), m_output.size());
}

// The length goes with the bytes, so zero bytes among them are kept.
void Replies::SendBytes(const std::vector<char>& bytes) {
    m_output.clear();
    AppendReplyFrame(m_output, MSG_RESULT, bytes.data(), bytes.size());
    m_connections.writeAll(m_output.data(), m_output.size());
}

} // namespace Zavik::OpenCL::Tools
