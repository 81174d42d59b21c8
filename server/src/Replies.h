// Replies.h - the frames a call answers with on the connection being served.
#pragma once

#include "ServerConnections.h"

#include "protocol/KernelAnalysisResults.h"
#include "protocol/WireProtocol.h"

#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

class Replies {
public:
    explicit Replies(ServerConnections& connections) : m_connections(connections) {}
    Replies(const Replies&) = delete;
    Replies& operator=(const Replies&) = delete;

    void SendString(const std::string& text, MSGType type = MSG_RESULT);
    // "Error! " and `text`.
    void SendErrorMessage(const std::string& text);
    void SendProgressReport(unsigned first, unsigned second);
    // The items joined by ';' (no items: an empty reply).
    void SendItems(const std::vector<std::string>& items);
    // An analysis run's results.
    void SendResults(const std::vector<KernelAnalysisResults>& results, unsigned dimensions,
                     unsigned best, unsigned worst);
    // A result of these bytes as they are.
    void SendBytes(const std::vector<char>& bytes);
    // The call's done frame, for a call that ends with the process before its handler returns.
    void SendDone(int32_t code);

    // The running call's client is gone: the call's end is not written to it.
    void loseReply() { m_replyLost = true; }
    bool replyLost() const { return m_replyLost; }
    // A call starts, with a client to answer.
    void expectReply() { m_replyLost = false; }

private:
    void buildResultMsg(const std::string& text, MSGType type);
    void buildResultMsg(const std::vector<std::string>& items);
    void buildResultMsg(const std::vector<KernelAnalysisResults>& results, unsigned dimensions,
                        unsigned best, unsigned worst);

    ServerConnections& m_connections;
    std::vector<char> m_output;
    bool m_replyLost = false;
};

} // namespace Zavik::OpenCL::Tools
