// ScriptedPeer.h - a loopback peer for one connection: it reads what the client writes, answers
// with fixed bytes and then either closes the connection or keeps it open until it is stopped.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

namespace AnalysisTesting {

using Bytes = std::vector<char>;

void putI32(Bytes& out, int32_t value);
Bytes i32s(std::initializer_list<int32_t> values);

class ScriptedPeer {
public:
    // Listens on a free loopback port. After accepting, reads `readCount` bytes, writes `reply`,
    // and closes unless `keepOpen`; a kept connection ends when the client closes it or the peer
    // is destroyed.
    ScriptedPeer(std::size_t readCount, Bytes reply, bool keepOpen = false);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    uint16_t port() const { return m_port; }
    // What the client wrote: waits until the peer has finished reading (the client may end its
    // exchange without waiting for any answer, before the peer thread has read).
    Bytes received();
    // True when the client wrote more bytes than `readCount` or closed its side (seen only for a
    // kept connection).
    bool clientClosed();

private:
    void serve(std::size_t readCount, Bytes reply, bool keepOpen);

    int m_listener = -1;
    int m_stopPipe[2] = {-1, -1};
    uint16_t m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_readDone;
    bool m_haveReceived = false;
    Bytes m_received;
    bool m_clientClosed = false;
    std::thread m_thread;
};

// A loopback port that refuses every connection for as long as the object lives: it is bound,
// so no other socket on the machine gets it, but never listened on. (A port merely closed a
// moment ago may be taken at once by another process on a busy machine.)
class RefusingPort {
public:
    // Port 0 takes any free port; another port is taken over even while a connection that ended
    // on it still waits out its close. Throws when the port cannot be had.
    explicit RefusingPort(uint16_t port = 0);
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    uint16_t port() const { return m_port; }

private:
    int m_socket = -1;
    uint16_t m_port = 0;
};

} // namespace AnalysisTesting
