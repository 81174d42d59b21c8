// ScriptedServer.h - a loopback stand-in for a panel's server: it accepts one connection per
// message, reads one whole message, records it, and answers what the script gives for it.
//
// `Analyzer` answers like the kit's server: the acknowledgement of every message (ready on a
// function's last argument), then for a ready call the reply that the test scripted for that
// function, or an empty result, and the done record.
#pragma once

#include "ScriptedPeer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace AnalysisTesting {

// Reply pieces, little-endian as on the wire.
Bytes ackOf(int32_t code, uint8_t index, bool ready);
Bytes resultOf(const std::string& text);
Bytes resultWithNul(const std::string& text);
Bytes errorOf(const std::string& text);
Bytes progressOf(uint32_t total, uint32_t current);
Bytes analysisResultsOf(const Bytes& block);
Bytes doneRecord();
Bytes concat(std::initializer_list<Bytes> parts);

// Message builders: what the panel is expected to send.
Bytes functionMessage(int32_t code);
Bytes argumentMessage(int32_t code, uint8_t index, const Bytes& data);
Bytes textData(const std::string& text); // the bytes and a NUL
Bytes u32Data(uint32_t value);
Bytes u64Data(uint64_t value);

class ScriptedServer {
public:
    using Responder = std::function<Bytes(const Bytes& message)>;
    explicit ScriptedServer(Responder responder);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    uint16_t port() const { return m_port; }
    // The reply to an argument of function `code` stops after the acknowledgement (a server at
    // work); each releaseHeld() lets one such reply go on with the rest, and so does the end of
    // the server.
    void holdAfterAck(int32_t code) { m_holdCode = code; }
    void releaseHeld();
    std::vector<Bytes> messages();
    void clearMessages();

private:
    void serve();
    bool readMessage(int fd, Bytes& message);

    Responder m_responder;
    int m_listener = -1;
    int m_stopPipe[2] = {-1, -1};
    uint16_t m_port = 0;
    std::atomic<int32_t> m_holdCode{-1};
    std::mutex m_mutex;
    std::condition_variable m_holdEnded;
    int m_releases = 0;
    bool m_stopping = false;
    std::vector<Bytes> m_messages;
    std::thread m_thread;
};

// A responder in the manner of the kit's server. `replies` holds, per function code, what
// follows the last acknowledgement of a call (without the done record); a function without an
// entry answers with an empty result.
class Analyzer {
public:
    std::map<int32_t, Bytes> replies;
    ScriptedServer::Responder responder();

    static int argumentCount(int32_t code);
};

} // namespace AnalysisTesting
