// BarePeer.h - a bare loopback peer for the benchmarks that compare the server with the plain
// transfer of the same bytes.
#pragma once

#include "WireClient.h"

#include "protocol/Frames.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace ServerTesting {

// A loopback listener on a port of the system's choice, served by `serve` on its own thread for
// each accepted connection until stopped.
class BarePeer {
public:
    explicit BarePeer(std::function<void(int)> serve) : m_serve(std::move(serve)) {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_listener, 128);
        socklen_t length = sizeof address;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            for (;;) {
                const int fd = accept(m_listener, nullptr, nullptr);
                if (fd < 0 || m_stop) {
                    if (fd >= 0) {
                        close(fd);
                    }
                    return;
                }
                m_serve(fd);
                close(fd);
            }
        });
    }
    ~BarePeer() {
        m_stop = true;
        { Connection wake(m_port); }
        m_thread.join();
        close(m_listener);
    }
    uint16_t port() const { return m_port; }

private:
    std::function<void(int)> m_serve;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

inline bool readAll(int fd, void* bytes, std::size_t count) {
    auto* at = static_cast<char*>(bytes);
    while (count > 0) {
        const ssize_t n = recv(fd, at, count, 0);
        if (n <= 0) {
            return false;
        }
        at += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads an argument message's head, then its payload into one fresh allocation, and answers one
// byte: what a server does at the least with an argument.
inline void ReceiveArgumentIntoOneAllocation(int fd) {
    namespace wire = Zavik::OpenCL::Tools;
    std::vector<char> head(wire::FrameHeadSize(wire::MSG_ARGUMENT));
    wire::FrameHead frame;
    // The frame's own limit is not the peer's: it takes any length the field can say, as the
    // server takes what the device can allocate.
    if (!readAll(fd, head.data(), head.size()) ||
        wire::DecodeFrameHead(head.data(), head.size(), frame) == wire::FrameStatus::Truncated) {
        return;
    }
    const uint32_t length = frame.length;
    std::unique_ptr<char[]> payload(new char[length]);
    if (readAll(fd, payload.get(), length)) {
        send(fd, "k", 1, MSG_NOSIGNAL);
    }
}

} // namespace ServerTesting
