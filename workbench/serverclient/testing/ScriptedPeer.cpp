/*
 * Gives tests a loopback peer that plays one scripted exchange on its own thread, and a port that
 * is bound but never listens. The peer's constructor listens before it starts the thread, so
 * clients can connect as soon as it returns. serve() then accepts, reads, publishes what it read
 * under the mutex, and only after that replies. The destructor ends the thread through a pipe that
 * each poll watches beside its socket.
 */
#include "ScriptedPeer.h"

#include "protocol/Frames.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace AnalysisTesting {

namespace {
// Every wait of the peer is bounded so that a faulty client cannot hang the test run.
constexpr int kPollMs = 60000;
} // namespace

void putI32(Bytes& out, int32_t value) {
    Zavik::OpenCL::Tools::AppendI32(out, value);
}

Bytes i32s(std::initializer_list<int32_t> values) {
    Bytes out;
    for (int32_t value : values) {
        putI32(out, value);
    }
    return out;
}

RefusingPort::RefusingPort(uint16_t port) {
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    const int reuse = 1;
    // Only a port named by the caller can still have old connections lingering on it; with 0 the
    // system picks a free one.
    if (port != 0) {
        ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(m_socket);
        throw std::runtime_error("bind " + std::to_string(port) + ": " + std::strerror(errno));
    }
    socklen_t length = sizeof address;
    ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
    // The system may have picked the port, so the number comes from the bound socket and not from
    // the argument.
    m_port = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() {
    ::close(m_socket);
}

ScriptedPeer::ScriptedPeer(std::size_t readCount, Bytes reply, bool keepOpen) {
    if (::pipe(m_stopPipe) != 0) {
        throw std::runtime_error("pipe");
    }
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Its connections' ends may then linger without keeping a RefusingPort off the port.
    const int reuse = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 4) != 0) {
        throw std::runtime_error("listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // The thread starts last because serve() uses the listener and the pipe at once.
    m_thread = std::thread(&ScriptedPeer::serve, this, readCount, std::move(reply), keepOpen);
}

ScriptedPeer::~ScriptedPeer() {
    const char stop = 1;
    // serve() never reads this byte, so the pipe stays readable and also ends polls that begin
    // later.
    [[maybe_unused]] const ssize_t written = ::write(m_stopPipe[1], &stop, 1);
    // The descriptors may be closed only once the thread that polls them has ended.
    m_thread.join();
    ::close(m_listener);
    ::close(m_stopPipe[0]);
    ::close(m_stopPipe[1]);
}

Bytes ScriptedPeer::received() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // If the peer ended without accepting a connection, the flag is never set, and after the
    // timeout the result is empty.
    m_readDone.wait_for(lock, std::chrono::milliseconds(kPollMs),
                        [this] { return m_haveReceived; });
    return m_received;
}

bool ScriptedPeer::clientClosed() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clientClosed;
}

void ScriptedPeer::serve(std::size_t readCount, Bytes reply, bool keepOpen) {
    pollfd waitAccept[2] = {{m_listener, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
    if (::poll(waitAccept, 2, kPollMs) <= 0 || (waitAccept[1].revents & POLLIN)) {
        return;
    }
    const int fd = ::accept(m_listener, nullptr, nullptr);
    if (fd < 0) {
        return;
    }
    Bytes got;
    while (got.size() < readCount) {
        pollfd waitData[2] = {{fd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (::poll(waitData, 2, kPollMs) <= 0 || (waitData[1].revents & POLLIN)) {
            break;
        }
        char buffer[4096];
        // Asks for no more than is still missing: with readCount 8 and 5 bytes in, at most 3 are
        // taken. Surplus bytes stay in the socket.
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, readCount - got.size()), 0);
        if (n <= 0) {
            break;
        }
        got.insert(got.end(), buffer, buffer + n);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Also reached after a timeout, a stop or an early close, so received() then returns the
        // part that did arrive.
        m_received = got;
        m_haveReceived = true;
    }
    m_readDone.notify_all();
    if (!reply.empty()) {
        // With MSG_NOSIGNAL a client that has already gone makes the send fail instead of raising
        // SIGPIPE, which would end the test program.
        [[maybe_unused]] const ssize_t sent = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    if (keepOpen) {
        pollfd waitEnd[2] = {{fd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (::poll(waitEnd, 2, kPollMs) > 0 && (waitEnd[0].revents & (POLLIN | POLLHUP))) {
            char byte;
            const ssize_t n = ::recv(fd, &byte, 1, 0);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_clientClosed = n == 0;
        }
    }
    ::close(fd);
}

} // namespace AnalysisTesting
