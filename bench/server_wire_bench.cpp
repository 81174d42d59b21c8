// server_wire_bench.cpp - VNServer64 against bare loopback sockets doing the same exchanges:
//   ping: connect, send the 4-byte ping, receive the 4-byte answer, close; against a plain
//         accept-read-write-close peer (ratio = server time / bare time, lower is better);
//   upload: one 256 MiB argument to its acknowledgement; against sending the same bytes to a
//         peer that only reads them and answers one byte (ratio = bare time / server time, the
//         share of loopback bandwidth the server reaches, higher is better);
//   buffer: a 256 MiB buffer variable bound by its call, from sending it to the server's answer;
//         against a peer that receives the same message into one fresh allocation of its
//         payload's size and answers one byte (ratio = peer time / server time, higher is
//         better). `server_wire_bench buffer` measures this one alone.
#include "BarePeer.h"
#include "WireClient.h"

#include "engine/VornakBufferVariable.h"
#include "protocol/Frames.h"
#include "typedvalues/VornakTypedVariable.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace ServerTesting;
namespace wire = Zavik::OpenCL::Tools;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Mean time of one ping exchange over `rounds` connections.
double pingTime(uint16_t port, int rounds) {
    const Bytes ping = signalMessage(wire::MSG_PING);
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

// The message that carries a serialised buffer of `bytes` uchar values as argument 1 of the
// binding call (code 6).
Bytes bufferArgument(std::size_t bytes) {
    using namespace Zavik::OpenCL::Tools;
    VornakTypedVariable::SetBufferMaxMemAllocSize(uint64_t(1) << 31, CL_DEVICE_TYPE_CPU);
    VornakBufferVariable buffer("big", "__global", "NONE", VORNAK_UCHAR, 1, "uchar",
                                static_cast<unsigned>(bytes), "", false, true, ARG_INPUT,
                                "CL_MEM_READ_WRITE", false);
    std::string error;
    buffer.Initialize(&error, true, 0);
    for (unsigned i = 0; i < bytes; i += 4096) {
        buffer.SetItemAt(i, 0, std::to_string(i / 4096 % 251));
    }
    buffer.serializeVariable();
    std::vector<char> record;
    buffer.copySerializedData(record);
    return argumentMessage(6, 1, Bytes(record.begin(), record.end()));
}

// The binding call of one buffer: its function message and position go first, untimed; the time
// runs from connecting for the variable to the server's done frame after its answer.
double bufferBindTime(uint16_t port, const Bytes& variableMessage) {
    {
        Connection start(port);
        start.send(functionMessage(6));
        start.read(wire::kAckFrameSize);
    }
    {
        Connection position(port);
        position.send(argumentMessage(6, 0, i32Arg(0)));
        position.read(wire::kAckFrameSize);
    }
    const auto start = Clock::now();
    Connection connection(port);
    if (!connection.send(variableMessage) || !connection.read(wire::kAckFrameSize)) {
        std::fprintf(stderr, "buffer upload failed\n");
        return -1;
    }
    for (int frames = 0; frames < 10; ++frames) {
        const auto frame = connection.readFrame();
        if (!frame) {
            break;
        }
        if (frame->type == 7 && frame->text() != "") {
            std::fprintf(stderr, "the server refused the buffer: %s\n", frame->text().c_str());
            return -1;
        }
        if (frame->type == 9) {
            return seconds(Clock::now() - start);
        }
    }
    std::fprintf(stderr, "no answer to the buffer upload\n");
    return -1;
}

void bufferBenchmark(const ServerProcess& server) {
    constexpr std::size_t kValues = 256u << 20;
    const Bytes message = bufferArgument(kValues);
    // The device choice sets the largest buffer the server accepts; the analyzer stays inactive,
    // so the call receives and rebuilds the variable and answers.
    const CallReply device = call(server.port(), 3, {u64Arg(2)});
    if (device.resultText() != "") {
        std::fprintf(stderr, "device choice failed: %s\n", device.resultText().c_str());
        return;
    }
    BarePeer peer(ReceiveArgumentIntoOneAllocation);
    std::vector<double> serverTimes, peerTimes;
    for (int run = 0; run < 7; ++run) {
        // Rounds alternate which side goes first.
        if (run % 2 == 0) {
            serverTimes.push_back(bufferBindTime(server.port(), message));
            peerTimes.push_back(uploadTime(peer.port(), message, 1));
        } else {
            peerTimes.push_back(uploadTime(peer.port(), message, 1));
            serverTimes.push_back(bufferBindTime(server.port(), message));
        }
    }
    const double serverTime = median(serverTimes);
    const double peerTime = median(peerTimes);
    std::printf("256 MiB buffer variable to the server's answer: server %.0f ms, one fresh "
                "allocation %.0f ms, ratio %.2f (target >= 0.9)\n",
                serverTime * 1e3, peerTime * 1e3, peerTime / serverTime);
}

} // namespace

int main(int argc, char** argv) {
    ServerProcess server;
    if (argc > 1 && std::string(argv[1]) == "buffer") {
        bufferBenchmark(server);
        server.stop();
        return 0;
    }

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
    std::printf(
        "ping round trip: server %.1f us, bare loopback %.1f us, ratio %.2f (target <= 1.3)\n",
        serverPing * 1e6, barePing * 1e6, serverPing / barePing);

    // Upload of 256 MiB as the first argument of a two-argument call, to its acknowledgement.
    constexpr std::size_t kPayload = 256u << 20;
    const Bytes message = argumentMessage(6, 0, Bytes(kPayload, 0x5A));
    BarePeer sink([](int fd) {
        std::vector<char> buffer(1 << 20);
        std::size_t total = 0;
        for (ssize_t n; (n = recv(fd, buffer.data(), buffer.size(), 0)) > 0;) {
            total += static_cast<std::size_t>(n);
            if (total >= (256u << 20) + wire::FrameHeadSize(wire::MSG_ARGUMENT)) {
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
            start.read(wire::kAckFrameSize);
        }
        serverUploads.push_back(uploadTime(server.port(), message, wire::kAckFrameSize));
        bareUploads.push_back(uploadTime(sink.port(), message, 1));
    }
    const double serverUpload = median(serverUploads);
    const double bareUpload = median(bareUploads);
    const double mib = double(kPayload) / (1 << 20);
    std::printf("256 MiB upload to its acknowledgement: server %.0f MiB/s, bare loopback %.0f "
                "MiB/s, ratio %.2f (target >= 0.5, stretch >= 0.8)\n",
                mib / serverUpload, mib / bareUpload, bareUpload / serverUpload);
    bufferBenchmark(server);
    server.stop();
    return 0;
}
