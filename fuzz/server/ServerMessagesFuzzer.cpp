// ServerMessagesFuzzer.cpp - the server's message handling driven with short message sequences.
// One server runs on a thread of this process for the whole run, with a program built, a kernel
// of every argument kind chosen and the analyzer active. An input is a sequence of messages, each
// a length byte and that many bytes (or, after a length byte of 0, a message with a repeated
// part, as below), sent on a connection of its own; the sending side is then
// closed and every reply is read until the server closes the connection.
//
// Calls that start long work are not the message handling's to fuzz: the build (0) and the debug
// session start (12) are turned into a code without a handler, and the abort message into a ping,
// so that the server lives on. The analysis run (7) goes through: a run stops at its first launch
// once its client has gone, and this client ends its sending side right after each message.
#include "protocol/Frames.h"
#include "server/Server.h"
#include "server/ServerExit.h"

#include <CL/cl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

std::atomic<bool> g_serverEnded{false};
uint16_t g_port = 0;
// How long the latest message's connection took to be made, for the note on a slow message.
double g_connectSeconds = 0;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The fuzzer's crash handler saves the input being run.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "server messages: %s\n", what.c_str());
    __builtin_trap();
}

uint16_t freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Sends one message on a connection of its own and returns every byte the server wrote until it
// closed the connection; false when the server could not be reached.
bool sendMessage(const Bytes& message, Bytes* reply = nullptr) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(g_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto connecting = std::chrono::steady_clock::now();
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Interrupted by the fuzzer's timer, the connection goes on being made.
        pollfd wait{fd, POLLOUT, 0};
        int error = errno;
        socklen_t length = sizeof error;
        if (error == EINTR) {
            while (poll(&wait, 1, 15000) < 0 && errno == EINTR) {
            }
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        }
        if (error != 0 && error != EISCONN) {
            close(fd);
            return false;
        }
    }
    g_connectSeconds = secondsSince(connecting);
    std::size_t sent = 0;
    while (sent < message.size()) {
        const ssize_t n = send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break; // the server refused the rest
        }
        sent += static_cast<std::size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    uint8_t buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
        // The fuzzer's own timer interrupts the wait now and then.
        pollfd wait{fd, POLLIN, 0};
        int ready = 0;
        do {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            ready = poll(&wait, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        } while (ready < 0 && errno == EINTR);
        if (ready != 1) {
            fail("the server did not finish a message within 15 s");
        }
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        if (reply != nullptr) {
            reply->insert(reply->end(), buffer, buffer + n);
        }
    }
    close(fd);
    return true;
}

// One call as the workbench makes it; the text of its result frame.
std::string call(int32_t code, const std::vector<Bytes>& arguments) {
    Bytes reply;
    std::vector<char> frame;
    Zavik::OpenCL::Tools::AppendFunctionFrame(frame, code);
    sendMessage(Bytes(frame.begin(), frame.end()), &reply);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        frame.clear();
        Zavik::OpenCL::Tools::AppendArgumentFrame(frame, code, static_cast<uint8_t>(i),
                                                  arguments[i].data(), arguments[i].size());
        reply.clear();
        sendMessage(Bytes(frame.begin(), frame.end()), &reply);
    }
    // Acknowledgement (10 bytes), then a result frame {7, n, text}.
    if (reply.size() < 18 || reply[10] != 7) {
        return "<no result>";
    }
    return std::string(reply.begin() + 18, reply.end()).c_str();
}

Bytes text(const std::string& value) {
    const std::vector<char> payload = Zavik::OpenCL::Tools::TextPayload(value);
    return Bytes(payload.begin(), payload.end());
}

Bytes number(uint64_t value, int width) {
    Bytes out;
    for (int i = 0; i < width; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    return out;
}

const char* const kSource = R"CL(
typedef struct { char c; int i; } P;
__kernel void k(__global int* a, int n, __global P* s, P v, __read_only image2d_t img,
                sampler_t smp, __local float* l) {
    size_t i = get_global_id(0);
    l[get_local_id(0)] = n;
    a[i] += s[i].i + v.c + (int)read_imagef(img, smp, (int2)(0, 0)).x + (int)l[0];
}
)CL";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (int attempt = 0; attempt < 10 && g_port == 0; ++attempt) {
        const uint16_t port = freePort();
        g_serverEnded = false;
        std::thread([port] {
            try {
                boost::asio::io_context service;
                Zavik::OpenCL::Tools::server instance(service, static_cast<short>(port));
            } catch (const Zavik::OpenCL::Tools::ServerExit&) {
            }
            g_serverEnded = true;
        }).detach();
        g_port = port;
        while (!g_serverEnded) {
            Bytes reply;
            if (sendMessage({6, 0, 0, 0}, &reply) && reply == Bytes{6, 0, 0, 0}) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (g_serverEnded) {
            g_port = 0; // the port was taken meanwhile
        }
    }
    if (g_port == 0) {
        fail("the server did not start");
    }
    const std::string built = call(0, {text(kSource), number(CL_DEVICE_TYPE_CPU, 8), text("")});
    if (built.rfind("&", 0) != 0) {
        fail("the fuzzed server's program did not build: " + built);
    }
    for (const auto& [code, arguments] : std::vector<std::pair<int32_t, std::vector<Bytes>>>{
             {2, {text("k")}},
             {10, {number(0, 4)}},
             {3, {number(CL_DEVICE_TYPE_CPU, 8)}},
             {4, {number(2, 4)}},
             {5, {number(0, 4), text("64"), text("16")}}}) {
        const std::string answer = call(code, arguments);
        if (!answer.empty()) {
            fail("set-up call " + std::to_string(code) + " answered " + answer);
        }
    }
    return 0;
}

// The next piece of the input: a length byte and that many bytes (fewer at the input's end).
Bytes piece(const uint8_t* data, size_t size, std::size_t& at) {
    const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
    Bytes bytes(data + at + 1, data + at + 1 + length);
    at += 1 + length;
    return bytes;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::size_t at = 0;
    for (int count = 0; count < 16 && at < size; ++count) {
        Bytes message = piece(data, size, at);
        if (message.empty() && size - at >= 3) {
            // An empty piece starts a long message, such as a list of a million sizes: a byte k,
            // then a head and a part (two pieces), sent as the head and 2^k times the part.
            unsigned doublings = std::min(data[at++], uint8_t{20});
            message = piece(data, size, at);
            const Bytes part = at < size ? piece(data, size, at) : Bytes();
            // At most 8 MiB, so that the fuzzer goes on trying many inputs.
            while (doublings > 0 && (part.size() << doublings) > (std::size_t(8) << 20)) {
                --doublings;
            }
            for (std::size_t i = 0; i < (std::size_t(1) << doublings); ++i) {
                message.insert(message.end(), part.begin(), part.end());
            }
        }
        if (message.size() >= 4) {
            int32_t type = 0;
            std::memcpy(&type, message.data(), 4);
            if (type == 5) {
                message[0] = 6;
            }
            if ((type == 0 || type == 1) && message.size() >= 8) {
                int32_t code = 0;
                std::memcpy(&code, message.data() + 4, 4);
                if (code == 0 || code == 12) {
                    code += 100;
                    std::memcpy(message.data() + 4, &code, 4);
                }
            }
        }
        const auto sending = std::chrono::steady_clock::now();
        if (!sendMessage(message)) {
            fail("the server no longer accepts connections");
        }
        // A whole input has the fuzzer's timeout: a slow message is named, so that a timeout
        // says which message of the input held it and whether the connection or the answer did.
        const double took = secondsSince(sending);
        if (took > 2) {
            std::fprintf(stderr,
                         "server messages: message %d (%zu bytes) took %.1f s, %.1f s of it "
                         "to connect\n",
                         count, message.size(), took, g_connectSeconds);
        }
    }
    return 0;
}
