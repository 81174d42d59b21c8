// server_wire_bench.cpp - VNServer64 against bare loopback sockets doing the same exchanges:
//   ping: connect, send the 4-byte ping, receive the 4-byte answer, close; against a plain
//         accept-read-write-close peer (ratio = server time / bare time, lower is better);
//   upload: one 256 MiB argument to its acknowledgement; against sending the same bytes to a
//         peer that only reads them and answers one byte (ratio = bare time / server time, the
//         share of loopback bandwidth the server reaches, higher is better).
#include "WireClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

using namespace ServerTesting;
using Clock = std::chrono::steady_clock;

namespace {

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

bool readAll(int fd, void* bytes, std::size_t count) {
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

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Mean time of one ping exchange over `rounds` connections.
double pingTime(uint16_t port, int rounds) {
    const Bytes ping = {6, 0, 0, 0};
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        Connection connection(port);
        if (!connection.send(ping) || connection.read(4) != ping) {
            std::fprintf(stderr, "ping %d failed\n", i);
            return -1;
        }
    }
    return seconds(Clock::now() - start) / rounds;
}

// Time from connecting to the acknowledgement of `message`, whose answer is `answerBytes` long.
double uploadTime(uint16_t port, const Bytes& message, std::size_t answerBytes) {
    const auto start = Clock::now();
    Connection connection(port);
    if (!connection.send(message) || !connection.read(answerBytes)) {
        std::fprintf(stderr, "upload failed\n");
        return -1;
    }
    return seconds(Clock::now() - start);
}

} // namespace

int main() {
    ServerProcess server;

    // Ping round trip.
    BarePeer echo([](int fd) {
        char bytes[4];
        if (readAll(fd, bytes, sizeof bytes)) {
            send(fd, bytes, sizeof bytes, MSG_NOSIGNAL);
        }
    });
    constexpr int kRounds = 2000;
    pingTime(server.port(), 200); // warm-up
    pingTime(echo.port(), 200);
    std::vector<double> serverPings, barePings;
    for (int run = 0; run < 5; ++run) {
        serverPings.push_back(pingTime(server.port(), kRounds));
        barePings.push_back(pingTime(echo.port(), kRounds));
    }
    const double serverPing = median(serverPings);
    const double barePing = median(barePings);
    std::printf("ping round trip: server %.1f us, bare loopback %.1f us, ratio %.2f (target <= 1.3)\n",
                serverPing * 1e6, barePing * 1e6, serverPing / barePing);

    // Upload of 256 MiB as the first argument of a two-argument call, to its acknowledgement.
    constexpr std::size_t kPayload = 256u << 20;
    const Bytes message = argumentMessage(6, 0, Bytes(kPayload, 0x5A));
    BarePeer sink([](int fd) {
        std::vector<char> buffer(1 << 20);
        std::size_t total = 0;
        for (ssize_t n; (n = recv(fd, buffer.data(), buffer.size(), 0)) > 0;) {
            total += static_cast<std::size_t>(n);
            if (total >= (256u << 20) + 13) {
                break;
            }
        }
        send(fd, "k", 1, MSG_NOSIGNAL);
    });
    std::vector<double> serverUploads, bareUploads;
    for (int run = 0; run < 5; ++run) {
        // The call is started afresh each time (another code drops what the last one held), so
        // the argument is its first.
        for (int32_t code : {4, 6}) {
            Connection start(server.port());
            start.send(functionMessage(code));
            start.read(10);
        }
        serverUploads.push_back(uploadTime(server.port(), message, 10));
        bareUploads.push_back(uploadTime(sink.port(), message, 1));
    }
    const double serverUpload = median(serverUploads);
    const double bareUpload = median(bareUploads);
    const double mib = double(kPayload) / (1 << 20);
    std::printf("256 MiB upload to its acknowledgement: server %.0f MiB/s, bare loopback %.0f "
                "MiB/s, ratio %.2f (target >= 0.5, stretch >= 0.8)\n",
                mib / serverUpload, mib / bareUpload, bareUpload / serverUpload);
    server.stop();
    return 0;
}
