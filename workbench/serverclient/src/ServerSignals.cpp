#include "serverclient/ServerSignals.h"

#include "LoopbackAddress.h"
#include "protocol/Frames.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <vector>

namespace Zavik::OpenCL::Tools {

namespace {

// A connection to 127.0.0.1:`port` with `message` written to it; -1 when none could be made.
int sendTo(unsigned int port, const std::vector<char>& message) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    const sockaddr_in address = LoopbackAddress(port);
    int result =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    if (result == EINTR) {
        // A signal ends only the wait: the connection goes on being made, and its outcome is
        // awaited.
        pollfd writable{fd, POLLOUT, 0};
        while (poll(&writable, 1, -1) < 0 && errno == EINTR) {
        }
        socklen_t size = sizeof result;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) != 0) {
            result = errno;
        }
    }
    for (std::size_t sent = 0; result == 0 && sent < message.size();) {
        const ssize_t n = send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            result = -1;
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    if (result != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads what the peer sends into `got` until it has `want` bytes or the peer has closed, at most
// `waitMs`; whether the peer closed (or reset) the connection.
bool readUntil(int fd, std::vector<char>& got, std::size_t want, int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (got.size() < want || want == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            return false;
        }
        pollfd readable{fd, POLLIN, 0};
        const int ready = poll(&readable, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char chunk[64];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return true;
        }
        got.insert(got.end(), chunk, chunk + n);
    }
    return false;
}

// Sends the signal frame `signal` to the server on `port` and reads its answer into `answer`
// until it has `want` bytes (0: until the server closes), at most `waitMs`. Whether a connection
// was made.
bool signalServerAt(unsigned int port, MSGType signal, std::size_t want, int waitMs,
                    std::vector<char>& answer) {
    std::vector<char> message;
    AppendSignalFrame(message, signal);
    const int fd = sendTo(port, message);
    if (fd < 0) {
        return false;
    }
    readUntil(fd, answer, want, waitMs);
    close(fd);
    return true;
}

} // namespace

bool AbortServerAt(unsigned int port, int waitMs) {
    std::vector<char> ignored;
    return signalServerAt(port, MSG_ABORT, 0, waitMs, ignored);
}

bool PingServerAt(unsigned int port, int waitMs) {
    std::vector<char> ping;
    AppendSignalFrame(ping, MSG_PING);
    std::vector<char> answer;
    return signalServerAt(port, MSG_PING, ping.size(), waitMs, answer) && answer == ping;
}

} // namespace Zavik::OpenCL::Tools
