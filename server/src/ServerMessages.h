// ServerMessages.h - the messages read from the connection being served (a function, an
// argument, a ping), their acknowledgements, and the call run once its last argument is in.
#pragma once

#include "CallHandlers.h"
#include "Incoming.h"
#include "PendingCall.h"
#include "Replies.h"
#include "ServerConnections.h"
#include "ServerLog.h"

#include <cstdint>
#include <vector>

namespace Zavik::OpenCL::Tools {

class ServerMessages {
public:
    // `handlers` run the calls; a code none of them has (the run without a debugger session)
    // only collects its arguments and answers done.
    ServerMessages(ServerConnections& connections, PendingCall& call, Replies& replies,
                   ServerLog& log, std::vector<CallHandlers*> handlers);
    ServerMessages(const ServerMessages&) = delete;
    ServerMessages& operator=(const ServerMessages&) = delete;

    // Handles the whole message `message` of the connection being served (not an abort).
    void readType(Incoming& message);

private:
    struct AckFrame {
        int32_t function = -1;
        uint8_t index = kNoIndex;
        uint8_t ready = kNoIndex;
    };

    int readFunction(const Incoming& message);
    int readArgument(Incoming& message);
    void readData(Incoming& message);
    bool readyToRunFunction() const;
    void sendAck();
    void runFunctionByIndex();
    void refuseArgument();

    ServerConnections& m_connections;
    PendingCall& m_call;
    Replies& m_replies;
    ServerLog& m_log;
    std::vector<CallHandlers*> m_handlers;
    int32_t m_msgType = 0;
    char m_argIndex = 0;
    uint32_t m_argLength = 0;
    AckFrame m_ack;
};

} // namespace Zavik::OpenCL::Tools
