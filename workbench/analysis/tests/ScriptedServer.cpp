#include "ScriptedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace AnalysisTesting {

namespace {

void putU32(Bytes& out, uint32_t value) {
    const char* bytes = reinterpret_cast<const char*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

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
        const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) {
            return;
        }
        done += static_cast<std::size_t>(sent);
    }
}

int32_t codeOf(const Bytes& message) {
    int32_t code = 0;
    std::memcpy(&code, message.data() + 4, sizeof code);
    return code;
}

} // namespace

Bytes ackOf(int32_t code, uint8_t index, bool ready) {
    Bytes out;
    putI32(out, 3);
    putI32(out, code);
    out.push_back(static_cast<char>(index));
    out.push_back(ready ? 1 : 0);
    return out;
}

Bytes resultOf(const std::string& text) {
    Bytes out;
    putI32(out, 7);
    putU32(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

Bytes resultWithNul(const std::string& text) {
    return resultOf(text + std::string(1, '\0'));
}

Bytes errorOf(const std::string& text) {
    Bytes out;
    putI32(out, 2);
    putU32(out, static_cast<uint32_t>(text.size() + 1));
    out.insert(out.end(), text.begin(), text.end());
    out.push_back('\0');
    return out;
}

Bytes progressOf(uint32_t total, uint32_t current) {
    Bytes out;
    putI32(out, 4);
    putU32(out, total);
    putU32(out, current);
    return out;
}

Bytes analysisResultsOf(const Bytes& block) {
    Bytes out;
    putI32(out, 8);
    putU32(out, static_cast<uint32_t>(block.size()));
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

Bytes doneRecord() {
    return i32s({9, 0});
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

Bytes functionMessage(int32_t code) {
    return i32s({0, code});
}

Bytes argumentMessage(int32_t code, uint8_t index, const Bytes& data) {
    Bytes out = i32s({1, code});
    out.push_back(static_cast<char>(index));
    putU32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes textData(const std::string& text) {
    Bytes out(text.begin(), text.end());
    out.push_back('\0');
    return out;
}

Bytes u32Data(uint32_t value) {
    Bytes out;
    putU32(out, value);
    return out;
}

Bytes u64Data(uint64_t value) {
    Bytes out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

ScriptedServer::ScriptedServer(Responder responder) : m_responder(std::move(responder)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (m_listener < 0 ||
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 16) != 0 || ::pipe(m_stopPipe) != 0) {
        throw std::runtime_error("scripted server: no listener");
    }
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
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
    int32_t type = 0;
    if (!readAll(fd, reinterpret_cast<char*>(&type), sizeof type)) {
        return false;
    }
    message = i32s({type});
    std::size_t rest = 0;
    if (type == 0) {
        rest = 4;
    } else if (type == 1) {
        rest = 9;
    }
    Bytes head(rest);
    if (rest > 0 && !readAll(fd, head.data(), rest)) {
        return false;
    }
    message.insert(message.end(), head.begin(), head.end());
    if (type == 1) {
        uint32_t size = 0;
        std::memcpy(&size, head.data() + 5, sizeof size);
        Bytes data(size);
        if (size > 0 && !readAll(fd, data.data(), size)) {
            return false;
        }
        message.insert(message.end(), data.begin(), data.end());
    }
    return true;
}

void ScriptedServer::serve() {
    for (;;) {
        pollfd waits[2] = {{m_listener, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            continue;
        }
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
                m_messages.push_back(message);
            }
            const Bytes reply = m_responder(message);
            const bool held =
                message.size() > 8 && message[0] == 1 && codeOf(message) == m_holdCode.load();
            if (held && reply.size() > 10) {
                writeAll(fd, Bytes(reply.begin(), reply.begin() + 10));
                {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    m_holdEnded.wait(lock, [this] { return m_releases > 0 || m_stopping; });
                    if (m_releases > 0) {
                        --m_releases;
                    }
                }
                writeAll(fd, Bytes(reply.begin() + 10, reply.end()));
            } else {
                writeAll(fd, reply);
            }
        }
        ::shutdown(fd, SHUT_WR);
        char drain[64];
        while (::recv(fd, drain, sizeof drain, 0) > 0) {
        }
        ::close(fd);
    }
}

int Analyzer::argumentCount(int32_t code) {
    switch (code) {
    case 0:
    case 5:
        return 3;
    case 6:
        return 2;
    case 1:
    case 12:
    case 13:
        return 0;
    default:
        return 1;
    }
}

ScriptedServer::Responder Analyzer::responder() {
    return [this](const Bytes& message) {
        int32_t type = 0;
        std::memcpy(&type, message.data(), sizeof type);
        if (type == 6) {
            return i32s({6});
        }
        if (type == 5) {
            return Bytes{};
        }
        int32_t code = 0;
        std::memcpy(&code, message.data() + 4, sizeof code);
        const int count = argumentCount(code);
        bool ready = false;
        Bytes out;
        if (type == 0) {
            ready = count == 0;
            out = ackOf(code, 0xFF, ready);
        } else {
            const auto index = static_cast<uint8_t>(message.at(8));
            ready = index + 1 == count;
            out = ackOf(code, index, ready);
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
