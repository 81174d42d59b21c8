// server_stop_bench.cpp - how soon VNServer64 ends when it is asked to while it works, and how
// long a 1.2 GB buffer takes to bind, over the wire:
//   end: from the abort message sent (or SIGTERM) to the process's end, while a 256 MiB argument
//        arrives at 5 MiB/s, while the dump of 64 M floats (several hundred MB of text) is
//        written, and while a 16384 x 16384 image is bound; against the end of an idle server
//        (ratio = busy / idle; the target is an end within 2 s);
//   bind: a buffer of 300,000,000 ints (1.2 GB) from its first byte sent to the server's answer;
//        against the same message sent to a bare loopback peer that receives it into one fresh
//        allocation and answers one byte (ratio = server time / bare time, lower is better).
// Each figure is the median of three runs. `taskset -c 0 server_stop_bench` measures on one CPU.
#include "BarePeer.h"
#include "WireBench.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakImageVariable.h"
#include "engine/VornakUniformVariable.h"
#include "protocol/Frames.h"
#include "typedvalues/VornakTypedVariable.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace ServerTesting;
using namespace Zavik::OpenCL::Tools;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint64_t kCpu = CL_DEVICE_TYPE_CPU;

const char* const kSource = R"CL(
__kernel void last(__global const int* a, __global int* out, uint n) {
    out[0] = a[n - 1];
}
__kernel void corner(__read_only image2d_t img, __global uint4* out) {
    const sampler_t at = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_NONE | CLK_FILTER_NEAREST;
    out[0] = read_imageui(img, at, (int2)(0, 0));
}
__kernel void fill(__global float* c) {
    size_t i = get_global_id(0);
    c[i] = (float)i * 1.000123f + 0.123457f;
}
)CL";

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void prepare(uint16_t port, const char* kernel, const std::string& global,
             const std::string& local) {
    expectAnswer(port, FUNC_updateKernelAnalyzer, {textArg(kSource), u64Arg(kCpu), textArg("")},
                 "&", true);
    expectAnswer(port, FUNC_SetAnalyzedKernel, {textArg(kernel)}, "");
    expectAnswer(port, FUNC_ActivateComponent, {i32Arg(0)}, "");
    expectAnswer(port, FUNC_SetAnalysisDevice, {u64Arg(kCpu)}, "");
    expectAnswer(port, FUNC_SetIterations, {i32Arg(1)}, "");
    expectAnswer(port, FUNC_SetGroupSizes, {i32Arg(0), textArg(global), textArg(local)}, "");
}

// Starts the binding call of argument `index`: the function message and the index, then the
// record's head on `last`, whose payload `pieces` the caller sends.
void startBinding(uint16_t port, int32_t index) {
    Connection function(port);
    if (!function.send(functionMessage(FUNC_SetKernelArgument)) ||
        function.read(10) != ackBytes(FUNC_SetKernelArgument, 0xFF, 0)) {
        throw std::runtime_error("the binding call was not taken");
    }
    Connection first(port);
    if (!first.send(argumentMessage(FUNC_SetKernelArgument, 0, i32Arg(index))) ||
        first.read(10) != ackBytes(FUNC_SetKernelArgument, 0, 0xFF)) {
        throw std::runtime_error("the argument index was not taken");
    }
}

std::vector<Piece> piecesOf(VornakBaseVariable& variable) {
    std::vector<Piece> pieces;
    for (const SerializedPart& part : variable.serializedParts()) {
        pieces.push_back({part.data, part.size});
    }
    return pieces;
}

// Binds `variable` at `index`; the answer must be "".
void bind(uint16_t port, int32_t index, VornakBaseVariable& variable) {
    startBinding(port, index);
    Connection last(port);
    if (!sendArgumentPieces(last, FUNC_SetKernelArgument, 1, piecesOf(variable)) ||
        last.read(10) != ackBytes(FUNC_SetKernelArgument, 1, 1)) {
        throw std::runtime_error("the binding was not acknowledged");
    }
    const std::optional<Frame> answer = last.readFrame();
    if (!answer || answer->text() != "") {
        throw std::runtime_error("the binding answered " + (answer ? answer->text() : "nothing"));
    }
}

// The seconds from the abort message sent (or `signal` sent) to the end of `server`.
double endTime(ServerProcess& server, int signal = 0) {
    const auto start = Clock::now();
    if (signal != 0) {
        server.signal(signal);
    } else {
        Connection abort(server.port());
        abort.send(signalMessage(MSG_ABORT));
        abort.closedWithoutData();
    }
    if (!server.waitExit(60)) {
        throw std::runtime_error("the server did not end");
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    unlink((tempDir() + "VNError" + std::to_string(server.port()) + ".log").c_str());
    return seconds;
}

double idleEnd() {
    ServerProcess server;
    prepare(server.port(), "last", "1", "1");
    return endTime(server);
}

double endDuringTransfer() {
    ServerProcess server;
    startBinding(server.port(), 0);
    const std::vector<char> piece(1 << 20, 0);
    const std::vector<Piece> pieces((256u << 20) / piece.size(), {piece.data(), piece.size()});
    std::atomic<uint64_t> sent{0};
    Connection slow(server.port());
    std::thread sender([&] { sendArgumentPieces(slow, 6, 1, pieces, 5.0 * (1 << 20), &sent); });
    while (sent < (8u << 20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double seconds = endTime(server);
    slow.reset();
    sender.join();
    return seconds;
}

double endDuringDump(int signal) {
    constexpr unsigned kCount = 64u << 20;
    ServerProcess server;
    prepare(server.port(), "fill", std::to_string(kCount), "64");
    {
        VornakBufferVariable c("c", "__global", "NONE", VORNAK_FLOAT, 1, "float", kCount, "", false,
                               true, ARG_OUTPUT, "CL_MEM_READ_WRITE", true);
        std::string error;
        c.Initialize(&error, true, 0);
        bind(server.port(), 0, c);
    }
    std::unique_ptr<Connection> run =
        startCall(server.port(), FUNC_AnalyzeGroupSizes, u64Arg(kCpu));
    while (!dumpBegun(server.pid())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A moment into the dump, not at its first block.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return endTime(server, signal);
}

double endDuringImageBinding() {
    constexpr unsigned kSide = 16384;
    ServerProcess server;
    prepare(server.port(), "corner", "1", "1");
    VornakImageVariable image("img", "__global", "__read_only", "CL_UNSIGNED_INT8", "CL_RGBA",
                              kSide, kSide, ARG_INPUT, "CL_MEM_READ_ONLY", false);
    {
        const std::vector<unsigned char> pixels(std::size_t(kSide) * kSide * 4, 7);
        image.InitRawData(pixels.data(), static_cast<int>(pixels.size()));
    }
    startBinding(server.port(), 0);
    Connection last(server.port());
    sendArgumentPieces(last, FUNC_SetKernelArgument, 1, piecesOf(image));
    // The payload is all there: the server copies it and has the runtime make the image.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return endTime(server);
}

// From the first byte sent to the answer: the 1.2 GB buffer bound by the server, and the same
// bytes read by a bare peer.
double bindTime(VornakBufferVariable& buffer) {
    ServerProcess server;
    prepare(server.port(), "last", "1", "1");
    startBinding(server.port(), 0);
    Connection last(server.port());
    const auto start = Clock::now();
    if (!sendArgumentPieces(last, FUNC_SetKernelArgument, 1, piecesOf(buffer)) ||
        last.read(10) != ackBytes(FUNC_SetKernelArgument, 1, 1) || !last.readFrame()) {
        throw std::runtime_error("the 1.2 GB buffer was not bound");
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    stopServer(server);
    return seconds;
}

double bareTime(VornakBufferVariable& buffer) {
    BarePeer peer(ReceiveArgumentIntoOneAllocation);
    Connection connection(peer.port());
    const auto start = Clock::now();
    if (!sendArgumentPieces(connection, FUNC_SetKernelArgument, 1, piecesOf(buffer)) ||
        !connection.read(1)) {
        throw std::runtime_error("the bare peer took no 1.2 GB");
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(const char* what, const std::function<double()>& measure, double idle) {
    std::vector<double> runs;
    for (int i = 0; i < 3; ++i) {
        runs.push_back(measure());
    }
    const double busy = median(runs);
    std::printf("end %s: %.3f s (idle server: %.3f s), ratio %.1f (target: within 2 s)\n", what,
                busy, idle, busy / idle);
    std::fflush(stdout);
}

} // namespace

int main() {
    try {
        VornakTypedVariable::SetBufferMaxMemAllocSize(0xFFFFFFFFu, CL_DEVICE_TYPE_CPU);
        std::vector<double> idleRuns;
        for (int i = 0; i < 3; ++i) {
            idleRuns.push_back(idleEnd());
        }
        const double idle = median(idleRuns);
        report("while a 256 MiB argument arrives at 5 MiB/s", endDuringTransfer, idle);
        report(
            "on the abort while a dump of 64 M floats is written", [] { return endDuringDump(0); },
            idle);
        report(
            "on SIGTERM while a dump of 64 M floats is written",
            [] { return endDuringDump(SIGTERM); }, idle);
        report("while a 16384 x 16384 image is bound", endDuringImageBinding, idle);

        constexpr unsigned kCount = 300000000;
        VornakBufferVariable buffer("a", "__global", "NONE", VORNAK_INT, 1, "int", kCount, "",
                                    false, true, ARG_INPUT, "CL_MEM_READ_WRITE", false);
        std::string error;
        buffer.Initialize(&error, true, 0);
        auto* values = static_cast<int*>(buffer.itemAt(0));
        for (unsigned i = 0; i < kCount; ++i) {
            values[i] = static_cast<int>(i);
        }
        std::vector<double> bound;
        std::vector<double> bare;
        for (int i = 0; i < 3; ++i) {
            bound.push_back(bindTime(buffer));
            bare.push_back(bareTime(buffer));
        }
        std::printf("bind of a 1.2 GB int buffer: %.3f s (bare loopback transfer: %.3f s), ratio "
                    "%.2f\n",
                    median(bound), median(bare), median(bound) / median(bare));
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "server_stop_bench: %s\n", failure.what());
        return 1;
    }
}
