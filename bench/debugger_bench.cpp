// debugger_bench.cpp - how the kit's debugger feels over the wire, next to the peer interpreter's
// interactive debugger running the same kernel (the Debian package oclgrind).
//
// Measured against a VNServer64 of the kit on loopback:
// - a warm work-item step (code 26) and work-group step (code 27) over a loop line, against the
//   peer's "next" on one work item (a group step is that many item steps for the peer);
// - the kernel continue (code 31) over 16384 work items to a breakpoint on the store line, at
//   local sizes 4, 64 and 256: the first one on a runtime kernel cache of its own that starts
//   empty, and a repeated one in a new session on the same source. The peer runs the same kernel
//   with a breakpoint on that line and continues until the last work item stops there (the
//   fastest of three runs);
// - a second session on the same source: whether the runtime compiled anything for it.
// Prints the figures and the ratios (ours / peer's; below 1 is faster).
#include "DebuggerWire.h"

#include "typedvalues/VornakTypedVariable.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace ServerTesting;
using namespace Zavik::OpenCL::Tools;

namespace {

constexpr uint64_t kCpu = 2;
constexpr int kRange = 16384;

const char* const kContinueKernel = "__kernel void k(__global int* a) {\n"
                                    "  int i = get_global_id(0);\n"
                                    "  a[i] = i * 2;\n"
                                    "}\n";
constexpr int kStoreLine = 3;

const char* const kStepKernel = "__kernel void k(__global int* a) {\n"
                                "  int i = get_global_id(0);\n"
                                "  for (int j = 0; j < 1000; j++)\n"
                                "    a[i] += j;\n"
                                "}\n";
constexpr int kLoopBodyLine = 4;
// Steps cost the same whatever the range; the peer runs the rest of the kernel after its steps.
constexpr int kStepRange = 64;

// Program, kernel and device for the server's debugger.
void giveProgram(uint16_t port, const char* source) {
    const std::string built = answer(port, 0, {textArg(source), u64Arg(kCpu), textArg("")});
    expect(built.substr(0, 1), "&", "the build");
    expect(answer(port, 2, {textArg("k")}), "", "the kernel choice");
    expect(answer(port, 3, {u64Arg(kCpu)}), "", "the device choice");
}

// A session on the program given, with the buffer bound and the range run.
void openSession(uint16_t port, int local, int global = kRange) {
    expect(answer(port, 12, {}), "", "the session start");
    expect(answer(port, 6, {i32Arg(0), bufferArgument(kRange)}), "", "the binding");
    const std::string range = std::to_string(global) + ":1:1:" + std::to_string(local) + ":1:1";
    expect(answer(port, 14, {textArg(range)}), "", "the range");
}

std::string ratioText(double ours, double peer) {
    if (peer <= 0)
        return "n/a (oclgrind not run)";
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", ours / peer);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    const std::string kit = argc > 1 ? argv[1] : BENCH_KIT_DIR;
    const std::string host = argc > 2 ? argv[2] : BENCH_HOST;
    const fs::path work =
        fs::temp_directory_path() / ("debugger_bench_" + std::to_string(getpid()));
    fs::create_directories(work);
    const fs::path cache = work / "pocl-cache";
    fs::create_directories(cache);

    // The kit's platform, its offline compiler on the search path, and a runtime kernel cache
    // that starts empty so that the first continue is a first one.
    setenv("OCL_ICD_VENDORS", (kit + "/etc/OpenCL/vendors").c_str(), 1);
    setenv("POCL_CACHE_DIR", cache.c_str(), 1);
    setenv("KIT_BIN_DIR", (kit + "/bin").c_str(), 1);
    const char* path = std::getenv("PATH");
    setenv("PATH", (kit + "/bin:" + (path ? path : "")).c_str(), 1);
    VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30, CL_DEVICE_TYPE_CPU);

    const bool peer = std::system("oclgrind --version > /dev/null 2>&1") == 0;
    if (!peer)
        std::printf("oclgrind is not installed (apt-get install oclgrind): no ratios\n");
    const fs::path continueSource = work / "continue.cl";
    const fs::path stepSource = work / "step.cl";
    std::ofstream(continueSource) << kContinueKernel;
    std::ofstream(stepSource) << kStepKernel;

    ServerProcess server;
    const uint16_t port = server.port();

    // Steps over the wire, warm: the session and its groups exist, the runtime has compiled.
    giveProgram(port, kStepKernel);
    openSession(port, kStepRange, kStepRange);
    expect(answer(port, 22, {textArg("0:0:0")}), "", "the selection");
    for (int i = 0; i < 4; ++i)
        answer(port, 26, {});
    constexpr int kItemSteps = 200;
    double start = now();
    for (int i = 0; i < kItemSteps; ++i)
        answer(port, 26, {});
    const double itemStep = (now() - start) / kItemSteps;
    for (int i = 0; i < 4; ++i)
        answer(port, 27, {});
    constexpr int kGroupSteps = 100;
    start = now();
    for (int i = 0; i < kGroupSteps; ++i)
        answer(port, 27, {});
    const double groupStep = (now() - start) / kGroupSteps;
    answer(port, 13, {});

    double peerItemStep = -1;
    if (peer) {
        // The launch's time with and without the steps, the rest of the kernel run in both; the
        // fastest of three each, so that the machine's other load does not decide.
        constexpr int kPeerSteps = 20000;
        const std::string stop = "break " + std::to_string(kLoopBodyLine) + "\ncontinue\n";
        const std::string finish = "delete 1\ncontinue\n";
        std::string steps;
        for (int i = 0; i < kPeerSteps; ++i)
            steps += "next\n";
        double base = -1;
        double stepped = -1;
        for (int round = 0; round < 3; ++round) {
            const double b = peerRun(host, stepSource, kStepRange, kStepRange, stop + finish, work);
            const double t =
                peerRun(host, stepSource, kStepRange, kStepRange, stop + steps + finish, work);
            if (b > 0 && (base < 0 || b < base))
                base = b;
            if (t > 0 && (stepped < 0 || t < stepped))
                stepped = t;
        }
        if (base > 0 && stepped > base)
            peerItemStep = (stepped - base) / kPeerSteps;
    }
    std::printf("warm work-item step:  %8.3f ms   oclgrind next %8.4f ms   ratio %s\n", itemStep,
                peerItemStep, ratioText(itemStep, peerItemStep).c_str());
    std::printf("warm work-group step: %8.3f ms   oclgrind 64 x next %8.4f ms   ratio %s\n",
                groupStep, peerItemStep * 64, ratioText(groupStep, peerItemStep * 64).c_str());

    // Kernel continues to the breakpoint, first and repeated, per local size.
    giveProgram(port, kContinueKernel);
    std::printf("\nkernel continue over %d work items to the breakpoint on line %d\n", kRange,
                kStoreLine);
    std::printf("%6s %12s %12s %12s %10s %10s\n", "local", "first ms", "repeated ms", "oclgrind ms",
                "first/og", "repeat/og");
    std::size_t cachedAfterFirst = 0;
    std::size_t cachedAfterSecond = 0;
    double firstStart = 0;
    double secondStart = 0;
    for (int local : {4, 64, 256}) {
        double continues[2] = {0, 0};
        for (double& elapsed : continues) {
            const double opened = now();
            openSession(port, local);
            const double opening = now() - opened;
            const bool first = &elapsed == &continues[0];
            if (local == 4)
                (first ? firstStart : secondStart) = opening;
            expect(answer(port, 18, {i32Arg(kStoreLine)}), "", "the breakpoint");
            start = now();
            expect(answer(port, 31, {}), "", "the continue");
            elapsed = now() - start;
            answer(port, 13, {});
            // What the runtime compiled for the first session at this local size, and whether
            // the second one added anything.
            if (local == 4)
                (first ? cachedAfterFirst : cachedAfterSecond) = compiledUnder(cache);
        }
        double peerContinue = -1;
        if (peer) {
            std::string commands = "break " + std::to_string(kStoreLine) + "\n";
            for (int i = 0; i < kRange; ++i)
                commands += "continue\n";
            commands += "delete 1\ncontinue\n";
            for (int round = 0; round < 3; ++round) {
                const double run = peerRun(host, continueSource, kRange, local, commands, work);
                if (run > 0 && (peerContinue < 0 || run < peerContinue))
                    peerContinue = run;
            }
        }
        std::printf("%6d %12.1f %12.1f %12.1f %10s %10s\n", local, continues[0], continues[1],
                    peerContinue, ratioText(continues[0], peerContinue).c_str(),
                    ratioText(continues[1], peerContinue).c_str());
    }
    std::printf("\nsession start: first %.1f ms, second on the same source %.1f ms\n", firstStart,
                secondStart);
    std::printf(
        "runtime kernel cache at local 4: %zu compiled files after the first session, %zu after "
        "the second (%s)\n",
        cachedAfterFirst, cachedAfterSecond,
        cachedAfterSecond == cachedAfterFirst ? "the second compiled nothing: cache hit"
                                              : "the second compiled again");

    server.stop();
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
