/*
 * Builds protocol frames for tests and runs a loopback TCP server on its own thread. For each
 * connection that thread reads a message, records it, asks the responder for the reply bytes,
 * writes them and waits for the client to close before accepting the next. The test thread shares
 * the recorded messages, the release count and the stop flag with it under one mutex. Analyzer
 * supplies a responder that builds its replies from the same frame functions, so it runs on the
 * server's thread.
 */
#include "ScriptedServer.h"

#include "protocol/Frames.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace AnalysisTesting {

using namespace Zavik::OpenCL::Tools;

namespace {

// Loops because recv may return fewer bytes than asked for. False means the peer closed or recv
// failed before `count` bytes came; a count of 0 succeeds without touching the socket.
bool readAll(int fd, char* out, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::recv(fd, out + done, count - done, 0);
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

void writeAll(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the test process.
        const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) {
            return;
        }
        done += static_cast<std::size_t>(sent);
    }
}

} // namespace

Bytes ackOf(int32_t code, uint8_t index, bool ready) {
    Bytes out;
    AppendAckFrame(out, code, index, ready ? 1 : 0);
    return out;
}

Bytes resultOf(const std::string& text) {
    Bytes out;
    AppendReplyFrame(out, MSG_RESULT, text.data(), text.size());
    return out;
}

Bytes resultWithNul(const std::string& text) {
    // The NUL is added by count, since appending the literal "\0" would add nothing. "ab" gives a
    // payload of 3 bytes.
    return resultOf(text + std::string(1, '\0'));
}

Bytes errorOf(const std::string& text) {
    Bytes out;
    AppendTextFrame(out, MSG_ERROR, text);
    return out;
}

Bytes progressOf(uint32_t total, uint32_t current) {
    Bytes out;
    AppendProgressFrame(out, total, current);
    return out;
}

Bytes analysisResultsOf(const Bytes& block) {
    Bytes out;
    AppendReplyFrame(out, MSG_ANALYSIS_RESULTS, block.data(), block.size());
    return out;
}

Bytes doneRecord() {
    Bytes out;
    AppendDoneFrame(out, 0);
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

Bytes functionMessage(int32_t code) {
    Bytes out;
    AppendFunctionFrame(out, code);
    return out;
}

Bytes argumentMessage(int32_t code, uint8_t index, const Bytes& data) {
    Bytes out;
    AppendArgumentFrame(out, code, index, data.data(), data.size());
    return out;
}

Bytes textData(const std::string& text) {
    return TextPayload(text);
}

Bytes u32Data(uint32_t value) {
    return U32Payload(value);
}

Bytes u64Data(uint64_t value) {
    return U64Payload(value);
}

ScriptedServer::ScriptedServer(Responder responder) : m_responder(std::move(responder)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname below reads back which one it was.
    address.sin_port = 0;
    if (m_listener < 0 ||
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 16) != 0 || ::pipe(m_stopPipe) != 0) {
        throw std::runtime_error("scripted server: no listener");
    }
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, since serve() uses the listener and the stop pipe at once.
    m_thread = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    // The thread can be blocked in two places: the notify ends a held reply, the byte in the pipe
    // ends the poll. The descriptors are closed only after the join, because the thread uses them
    // until then.
    m_holdEnded.notify_all();
    const char stop = 1;
    (void)!::write(m_stopPipe[1], &stop, 1);
    m_thread.join();
    ::close(m_listener);
    ::close(m_stopPipe[0]);
    ::close(m_stopPipe[1]);
}

void ScriptedServer::releaseHeld() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counted rather than flagged, so a release given before a reply is held is kept and lets
        // the next held one pass at once.
        ++m_releases;
    }
    m_holdEnded.notify_all();
}

std::vector<Bytes> ScriptedServer::messages() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

void ScriptedServer::clearMessages() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.clear();
}

bool ScriptedServer::readMessage(int fd, Bytes& message) {
    message.assign(4, 0);
    if (!readAll(fd, message.data(), message.size())) {
        return false;
    }
    // The calls' frames are read whole; any other type is taken as its type alone.
    const int32_t type = ReadI32(message.data());
    const std::size_t headSize =
        type == MSG_FUNCTION || type == MSG_ARGUMENT ? FrameHeadSize(type) : message.size();
    // Resizing keeps the four type bytes already read. For the types taken alone headSize is 4, so
    // the next read asks for nothing and succeeds.
    message.resize(headSize);
    if (!readAll(fd, message.data() + 4, headSize - 4)) {
        return false;
    }
    FrameHead head;
    DecodeFrameHead(message.data(), message.size(), head);
    if (type == MSG_ARGUMENT) {
        message.resize(headSize + head.length);
        if (!readAll(fd, message.data() + headSize, head.length)) {
            return false;
        }
    }
    return true;
}

void ScriptedServer::serve() {
    for (;;) {
        pollfd waits[2] = {{m_listener, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            continue;
        }
        // The stop is looked at before the listener, so a connection still waiting is not accepted
        // once the server is ending.
        if ((waits[1].revents & POLLIN) != 0) {
            return;
        }
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd < 0) {
            continue;
        }
        Bytes message;
        if (readMessage(fd, message)) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Recorded before the reply is made, so a client that has its answer will find the
                // message in messages().
                m_messages.push_back(message);
            }
            const Bytes reply = m_responder(message);
            FrameHead head;
            DecodeFrameHead(message.data(), message.size(), head);
            const bool held = head.type == MSG_ARGUMENT && head.function == m_holdCode.load();
            // An argument that is not the last gets the acknowledgement alone from Analyzer, which
            // is not longer than kAckFrameSize: it is neither held nor uses up a release.
            if (held && reply.size() > kAckFrameSize) {
                writeAll(fd, Bytes(reply.begin(), reply.begin() + kAckFrameSize));
                {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    m_holdEnded.wait(lock, [this] { return m_releases > 0 || m_stopping; });
                    if (m_releases > 0) {
                        --m_releases;
                    }
                }
                writeAll(fd, Bytes(reply.begin() + kAckFrameSize, reply.end()));
            } else {
                writeAll(fd, reply);
            }
        }
        ::shutdown(fd, SHUT_WR);
        // Reads until the client closes. Closing with unread input could reset the connection and
        // lose the reply, for instance after a message of which only the type was read.
        char drain[64];
        while (::recv(fd, drain, sizeof drain, 0) > 0) {
        }
        ::close(fd);
    }
}

int Analyzer::argumentCount(int32_t code) {
    // A number that is no function code waits for one argument.
    return IsFunctionCode(code) ? static_cast<int>(kFunctions[code].argumentCount) : 1;
}

ScriptedServer::Responder Analyzer::responder() {
    // Captures the Analyzer itself, which must therefore outlive the server. `replies` is looked
    // up at each ready call without a lock, so an entry must be set before the call that needs it.
    return [this](const Bytes& message) {
        FrameHead head;
        DecodeFrameHead(message.data(), message.size(), head);
        if (head.type == MSG_PING) {
            Bytes out;
            AppendSignalFrame(out, MSG_PING);
            return out;
        }
        if (head.type == MSG_ABORT) {
            return Bytes{};
        }
        const int32_t code = head.function;
        const int count = argumentCount(code);
        bool ready = false;
        Bytes out;
        if (head.type == MSG_FUNCTION) {
            ready = count == 0;
            out = ackOf(code, kNoIndex, ready);
        } else {
            // Indexes count from 0: with 3 arguments, index 2 completes the call. Only the index
            // is checked, not whether the earlier arguments came.
            ready = head.index + 1 == count;
            out = ackOf(code, head.index, ready);
        }
        if (ready) {
            const auto scripted = replies.find(code);
            const Bytes reply = scripted != replies.end() ? scripted->second : resultOf("");
            out.insert(out.end(), reply.begin(), reply.end());
            const Bytes done = doneRecord();
            out.insert(out.end(), done.begin(), done.end());
        }
        return out;
    };
}

} // namespace AnalysisTesting
