// debugger_first_stop_bench.cpp - what the debugger's first stop costs on a four-kernel source of
// real size (loops, branches, vector types, helpers; bench/fixtures/debug_kernels.cl), against
// one build of the same source by the kit's OpenCL platform.
//
// Each round starts from runtime kernel caches that are empty:
// - the baseline: one clBuildProgram of the source, in a process of its own;
// - the debugger: a VNServer64 of the kit, from the session start (code 12) through the binding,
//   the range, the breakpoint and the first kernel continue (code 31) to the breakpoint.
// Prints both, their ratio (the first stop costs this many builds), and for the record a warm
// continue (a second session on the same source) beside the peer interpreter's interactive
// debugger continuing the same kernel to the same breakpoint (the Debian package oclgrind).
#include "DebuggerWire.h"

#include "typedvalues/VornakTypedVariable.h"

#include <CL/cl.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace ServerTesting;
using namespace Zavik::OpenCL::Tools;

namespace {

constexpr uint64_t kCpu = 2;
constexpr int kRange = 1024;
constexpr int kLocal = 64;
// The kernel's last line, its store.
constexpr int kStoreLine = 37;
constexpr int kRounds = 3;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One cold build of `source` on the kit's platform, in a child process whose runtime cache is
// `cache` (the platform reads its environment once per process); its milliseconds, or a negative
// number when it failed.
double coldBuild(const std::string& source, const fs::path& cache) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        setenv("POCL_CACHE_DIR", cache.c_str(), 1);
        double elapsed = -1;
        cl_platform_id platform = nullptr;
        cl_device_id device = nullptr;
        cl_int status = clGetPlatformIDs(1, &platform, nullptr);
        if (status == CL_SUCCESS)
            status = clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &device, nullptr);
        cl_context context = status == CL_SUCCESS
                                 ? clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status)
                                 : nullptr;
        if (context != nullptr) {
            const char* text = source.c_str();
            cl_program program = clCreateProgramWithSource(context, 1, &text, nullptr, &status);
            const double start = now();
            if (program != nullptr &&
                clBuildProgram(program, 1, &device, "", nullptr, nullptr) == CL_SUCCESS)
                elapsed = now() - start;
            if (program != nullptr)
                clReleaseProgram(program);
            clReleaseContext(context);
        }
        const ssize_t written = write(pipeEnds[1], &elapsed, sizeof elapsed);
        _exit(written == sizeof elapsed ? 0 : 1);
    }
    close(pipeEnds[1]);
    double elapsed = -1;
    if (child < 0 || read(pipeEnds[0], &elapsed, sizeof elapsed) != sizeof elapsed)
        elapsed = -1;
    close(pipeEnds[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    return elapsed;
}

// A session from its start to the first stop at the breakpoint; the continue's milliseconds go
// to `continued`, the whole's are returned. `beforeContinue` runs just before the continue.
template <typename Hook> double toFirstStop(uint16_t port, double& continued, Hook beforeContinue) {
    const double start = now();
    expect(answer(port, 12, {}), "", "the session start");
    expect(answer(port, 6, {i32Arg(0), bufferArgument(kRange)}), "", "the binding");
    const std::string range = std::to_string(kRange) + ":1:1:" + std::to_string(kLocal) + ":1:1";
    expect(answer(port, 14, {textArg(range)}), "", "the range");
    expect(answer(port, 18, {i32Arg(kStoreLine)}), "", "the breakpoint");
    beforeContinue();
    const double continueStart = now();
    expect(answer(port, 31, {}), "", "the continue");
    const double end = now();
    continued = end - continueStart;
    const std::string line = answer(port, 21, {});
    if (line.rfind(std::to_string(kStoreLine) + ":", 0) != 0) {
        std::fprintf(stderr, "the continue stopped at \"%s\"\n", line.c_str());
        std::exit(1);
    }
    return end - start;
}

// The peer's continue over the range to the breakpoint: the launch's time as the host program
// measured it (see debugger_bench_host.c), or a negative number when the peer could not run.
double peerContinue(const std::string& host, const fs::path& source, const fs::path& dir) {
    std::string commands = "break " + std::to_string(kStoreLine) + "\n";
    for (int i = 0; i < kRange; ++i)
        commands += "continue\n";
    commands += "delete 1\ncontinue\n";
    return peerRun(host, source.string(), kRange, kLocal, commands, dir);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const std::string kit = argc > 1 ? argv[1] : BENCH_KIT_DIR;
    const std::string host = argc > 2 ? argv[2] : BENCH_HOST;
    const fs::path sourcePath = argc > 3 ? argv[3] : BENCH_SOURCE;
    const std::string source = readFile(sourcePath);
    if (source.empty()) {
        std::fprintf(stderr, "no source at %s\n", sourcePath.c_str());
        return 1;
    }
    const fs::path work =
        fs::temp_directory_path() / ("debugger_first_stop_bench_" + std::to_string(getpid()));
    fs::create_directories(work);

    setenv("OCL_ICD_VENDORS", (kit + "/etc/OpenCL/vendors").c_str(), 1);
    setenv("KIT_BIN_DIR", (kit + "/bin").c_str(), 1);
    const char* path = std::getenv("PATH");
    setenv("PATH", (kit + "/bin:" + (path ? path : "")).c_str(), 1);
    VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30, CL_DEVICE_TYPE_CPU);

    std::vector<double> builds;
    std::vector<double> firstStops;
    std::vector<double> firstContinues;
    std::vector<double> warmContinues;
    // Programs and kernels the runtime had compiled for the session when its first continue began
    // and when it stopped (the last round's).
    std::size_t compiledAtStart = 0;
    std::size_t compiledAtStop = 0;
    for (int round = 0; round < kRounds; ++round) {
        const fs::path buildCache = work / ("build-cache-" + std::to_string(round));
        const fs::path sessionCache = work / ("session-cache-" + std::to_string(round));
        fs::create_directories(buildCache);
        fs::create_directories(sessionCache);
        const double build = coldBuild(source, buildCache);
        if (build < 0) {
            std::fprintf(stderr, "the platform's build failed\n");
            return 1;
        }
        builds.push_back(build);

        setenv("POCL_CACHE_DIR", sessionCache.c_str(), 1);
        ServerProcess server;
        const uint16_t port = server.port();
        expect(answer(port, 0, {textArg(source), u64Arg(kCpu), textArg("")}).substr(0, 1), "&",
               "the program");
        expect(answer(port, 2, {textArg("k")}), "", "the kernel choice");
        expect(answer(port, 3, {u64Arg(kCpu)}), "", "the device choice");
        double continued = 0;
        firstStops.push_back(
            toFirstStop(port, continued, [&] { compiledAtStart = compiledUnder(sessionCache); }));
        firstContinues.push_back(continued);
        compiledAtStop = compiledUnder(sessionCache);
        answer(port, 13, {});
        toFirstStop(port, continued, [] {});
        warmContinues.push_back(continued);
        answer(port, 13, {});
        server.stop();
    }

    std::vector<double> peer;
    if (std::system("oclgrind --version > /dev/null 2>&1") == 0) {
        for (int round = 0; round < kRounds; ++round) {
            const double run = peerContinue(host, sourcePath, work);
            if (run > 0)
                peer.push_back(run);
        }
    }

    const double build = median(builds);
    const double firstStop = median(firstStops);
    std::printf("source: %s (%d work items, local size %d, breakpoint on line %d)\n",
                sourcePath.filename().c_str(), kRange, kLocal, kStoreLine);
    std::printf("cold clBuildProgram of the source:               %8.1f ms\n", build);
    std::printf(
        "cold session start to the first stop:            %8.1f ms (its continue %.1f ms)\n",
        firstStop, median(firstContinues));
    std::printf("first stop / build:                              %8.2f (target 1.5 or less)\n",
                firstStop / build);
    std::printf("runtime compilations of the session:             %zu before its first continue, "
                "%zu at its first stop\n",
                compiledAtStart, compiledAtStop);
    std::printf("warm continue to the breakpoint:                 %8.2f ms\n",
                median(warmContinues));
    if (peer.empty())
        std::printf("oclgrind continue to the breakpoint:             not run (apt-get install "
                    "oclgrind)\n");
    else
        std::printf("oclgrind continue to the breakpoint:             %8.2f ms\n", median(peer));

    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
