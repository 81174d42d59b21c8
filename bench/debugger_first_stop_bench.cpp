// debugger_first_stop_bench.cpp - what the debugger's first stop costs on kernels of real size,
// each against one build of its whole source by the kit's OpenCL platform:
// - k, smooth and spmv of a four-kernel source (loops, branches, vector types, helpers;
//   bench/fixtures/debug_kernels.cl);
// - diffuse, a long kernel of nine arguments with a branch for every border
//   (bench/fixtures/diffusion_kernel.cl);
// - edge_flux, a flow solver's kernel of fourteen arguments with helpers and a loop over faces
//   (bench/fixtures/flux_kernel.cl);
// - reaction_rates, a chemistry kernel of some two hundred lines of rate expressions
//   (bench/fixtures/rates_kernel.cl);
// - md5_words and sha1_words, short kernels that hash private words with some thousand lines of
//   helper functions in included files, built with -I and -D options as hashing code is
//   (bench/fixtures/digest/).
//
// Each round starts from runtime kernel caches that are empty:
// - the baseline: one clBuildProgram of the source, in a process of its own;
// - the debugger: a VNServer64 of the kit, from the session start (code 12) through the bindings,
//   the range, the breakpoint and the first kernel continue (code 31) to the breakpoint.
// Prints both side by side for every kernel with their ratio (the first stop costs this many
// builds; the goal is 0.5 or less), and for the record, for k, a warm continue (a second session
// on the same source) beside the peer interpreter's interactive debugger continuing the same
// kernel to the same breakpoint (the Debian package oclgrind).
#include "DebugCalls.h"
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
constexpr int kRounds = 5;
constexpr double kGoal = 0.5;

// One kernel to stop in: its source, the arguments bound in order, the range and the line of the
// breakpoint the first continue runs to, and the program's build options.
struct FirstStopCase {
    const char* file;
    const char* kernel;
    std::vector<Bytes> arguments;
    const char* range;
    int line;
    std::string options;
};

std::vector<FirstStopCase> cases() {
    const auto floats = [](const char* name, unsigned count) {
        return bufferArg(name, VORNAK_FLOAT, 1, "float", count);
    };
    const auto ints = [](const char* name, unsigned count) {
        return bufferArg(name, VORNAK_INT, 1, "int", count);
    };
    const auto value = [](const char* name, EVornakPrimitives type, const char* typeName,
                          const char* text) { return valueArg(name, type, 1, typeName, text); };
    std::vector<FirstStopCase> all;
    all.push_back(
        {BENCH_SOURCE_DIR "/debug_kernels.cl", "k", {ints("a", 1024)}, "1024:1:1:64:1:1", 37, ""});
    all.push_back(
        {BENCH_SOURCE_DIR "/debug_kernels.cl",
         "smooth",
         {floats("in", 1024), floats("out", 1024), value("width", VORNAK_INT, "int", "32"),
          value("height", VORNAK_INT, "int", "32")},
         "32:32:1:8:8:1",
         56,
         ""});
    all.push_back({BENCH_SOURCE_DIR "/debug_kernels.cl",
                   "spmv",
                   {ints("rows", 1025), ints("cols", 1024), floats("vals", 1024), floats("x", 1024),
                    floats("y", 1024), value("n", VORNAK_INT, "int", "1024")},
                   "1024:1:1:64:1:1",
                   73,
                   ""});
    all.push_back(
        {BENCH_SOURCE_DIR "/diffusion_kernel.cl",
         "diffuse",
         {floats("dN", 4096), floats("dS", 4096), floats("dW", 4096), floats("dE", 4096),
          floats("image", 4096), floats("coeff", 4096), value("cols", VORNAK_INT, "int", "64"),
          value("rows", VORNAK_INT, "int", "64"), value("q0sqr", VORNAK_FLOAT, "float", "0.5")},
         "4096:1:1:64:1:1",
         90,
         ""});
    const auto float3s = [](const char* name, unsigned count) {
        return bufferArg(name, VORNAK_FLOAT, 3, "float3", count);
    };
    constexpr unsigned kCells = 4096;
    all.push_back(
        {BENCH_SOURCE_DIR "/flux_kernel.cl",
         "edge_flux",
         {value("cells", VORNAK_INT, "int", "4096"), ints("neighbour", 4 * kCells),
          floats("face_normal", 12 * kCells), floats("state", 5 * kCells),
          floats("flux_x", 3 * kCells), floats("flux_y", 3 * kCells), floats("flux_z", 3 * kCells),
          floats("flux_e", 3 * kCells), floats("residual", 5 * kCells), floats("far_state", 5),
          float3s("far_flux_x", 1), float3s("far_flux_y", 1), float3s("far_flux_z", 1),
          float3s("far_flux_e", 1)},
         "4096:1:1:64:1:1",
         171,
         ""});
    all.push_back({BENCH_SOURCE_DIR "/rates_kernel.cl",
                   "reaction_rates",
                   {floats("temperature", kCells), floats("rates", 206 * kCells),
                    value("scale", VORNAK_FLOAT, "float", "1.5")},
                   "4096:1:1:64:1:1",
                   231,
                   ""});
    // The hashing kernels' helpers come from their include folder, configured by definitions.
    const std::string digestOptions =
        "-I " BENCH_SOURCE_DIR "/digest -DKERNEL_STATIC -DVECT_SIZE=1 "
        "-DDGST_R0=0 -DDGST_R1=1 -DDGST_R2=2 -DDGST_R3=3";
    constexpr unsigned kMessages = 1024;
    const auto uints = [](const char* name, unsigned count) {
        return bufferArg(name, VORNAK_UINT, 1, "uint", count);
    };
    all.push_back({BENCH_SOURCE_DIR "/digest/digest_md5.cl",
                   "md5_words",
                   {uints("words", 32 * kMessages), uints("digests", 4 * kMessages),
                    value("count", VORNAK_UINT, "uint", "1024")},
                   "1024:1:1:64:1:1",
                   25,
                   digestOptions + " -DDGST_ELEM=4"});
    all.push_back({BENCH_SOURCE_DIR "/digest/digest_sha1.cl",
                   "sha1_words",
                   {uints("words", 32 * kMessages), uints("digests", 5 * kMessages),
                    value("count", VORNAK_UINT, "uint", "1024")},
                   "1024:1:1:64:1:1",
                   23,
                   digestOptions + " -DDGST_ELEM=5 -DDGST_R4=4"});
    return all;
}

std::string sourceText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One cold build of `source` with `options` on the kit's platform, in a child process whose
// runtime cache is `cache` (the platform reads its environment once per process); its
// milliseconds, or a negative number when it failed.
double coldBuild(const std::string& source, const std::string& options, const fs::path& cache) {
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
            if (program != nullptr && clBuildProgram(program, 1, &device, options.c_str(), nullptr,
                                                     nullptr) == CL_SUCCESS)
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

// A session of `test` from its start to the first stop at the breakpoint; the continue's
// milliseconds go to `continued`, the whole's are returned. `beforeContinue` runs just before
// the continue.
template <typename Hook>
double toFirstStop(uint16_t port, const FirstStopCase& test, double& continued,
                   Hook beforeContinue) {
    const double start = now();
    expect(answer(port, 12, {}), "", "the session start");
    for (size_t i = 0; i < test.arguments.size(); ++i)
        expect(answer(port, 6, {i32Arg(static_cast<int32_t>(i)), test.arguments[i]}), "",
               "a binding");
    expect(answer(port, 14, {textArg(test.range)}), "", "the range");
    expect(answer(port, 18, {i32Arg(test.line)}), "", "the breakpoint");
    beforeContinue();
    const double continueStart = now();
    expect(answer(port, 31, {}), "", "the continue");
    const double end = now();
    continued = end - continueStart;
    const std::string line = answer(port, 21, {});
    if (line.rfind(std::to_string(test.line) + ":", 0) != 0) {
        std::fprintf(stderr, "%s: the continue stopped at \"%s\"\n", test.kernel, line.c_str());
        std::exit(1);
    }
    return end - start;
}

// The peer's continue over the range of k to its breakpoint: the launch's time as the host
// program measured it (see debugger_bench_host.c), or a negative number when the peer could not
// run.
double peerContinue(const std::string& host, const fs::path& source, const fs::path& dir) {
    constexpr int kRange = 1024;
    std::string commands = "break 37\n";
    for (int i = 0; i < kRange; ++i)
        commands += "continue\n";
    commands += "delete 1\ncontinue\n";
    return peerRun(host, source.string(), kRange, 64, commands, dir);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

struct Figures {
    std::vector<double> builds;
    std::vector<double> firstStops;
    std::vector<double> firstContinues;
    std::vector<double> warmContinues;
    // Programs and kernels the runtime had compiled for the session when its first continue
    // began and when it stopped (the last round's).
    std::size_t compiledAtStart = 0;
    std::size_t compiledAtStop = 0;
};

} // namespace

int main(int argc, char** argv) {
    const std::string kit = argc > 1 ? argv[1] : BENCH_KIT_DIR;
    const std::string host = argc > 2 ? argv[2] : BENCH_HOST;
    const fs::path work =
        fs::temp_directory_path() / ("debugger_first_stop_bench_" + std::to_string(getpid()));
    fs::create_directories(work);

    setenv("OCL_ICD_VENDORS", (kit + "/etc/OpenCL/vendors").c_str(), 1);
    setenv("KIT_BIN_DIR", (kit + "/bin").c_str(), 1);
    const char* path = std::getenv("PATH");
    setenv("PATH", (kit + "/bin:" + (path ? path : "")).c_str(), 1);
    VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30, CL_DEVICE_TYPE_CPU);

    // A third argument names the kernels to run, separated by commas (all of them without it).
    std::vector<FirstStopCase> all = cases();
    if (argc > 3) {
        const std::string chosen = "," + std::string(argv[3]) + ",";
        all.erase(std::remove_if(all.begin(), all.end(),
                                 [&](const FirstStopCase& test) {
                                     return chosen.find("," + std::string(test.kernel) + ",") ==
                                            std::string::npos;
                                 }),
                  all.end());
    }
    if (all.empty()) {
        std::fprintf(stderr, "no kernel of the bench is named %s\n", argv[3]);
        return 1;
    }
    std::vector<Figures> figures(all.size());
    int cacheCount = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (size_t c = 0; c < all.size(); ++c) {
            const FirstStopCase& test = all[c];
            Figures& figure = figures[c];
            const std::string source = sourceText(test.file);
            if (source.empty()) {
                std::fprintf(stderr, "no source at %s\n", test.file);
                return 1;
            }
            const fs::path buildCache = work / ("build-cache-" + std::to_string(cacheCount));
            const fs::path sessionCache = work / ("session-cache-" + std::to_string(cacheCount));
            ++cacheCount;
            fs::create_directories(buildCache);
            fs::create_directories(sessionCache);
            const double build = coldBuild(source, test.options, buildCache);
            if (build < 0) {
                std::fprintf(stderr, "the platform's build of %s failed\n", test.file);
                return 1;
            }
            figure.builds.push_back(build);

            setenv("POCL_CACHE_DIR", sessionCache.c_str(), 1);
            ServerProcess server;
            const uint16_t port = server.port();
            expect(answer(port, 0, {textArg(source), u64Arg(kCpu), textArg(test.options)})
                       .substr(0, 1),
                   "&", "the program");
            expect(answer(port, 2, {textArg(test.kernel)}), "", "the kernel choice");
            expect(answer(port, 3, {u64Arg(kCpu)}), "", "the device choice");
            double continued = 0;
            figure.firstStops.push_back(toFirstStop(port, test, continued, [&] {
                figure.compiledAtStart = compiledUnder(sessionCache);
            }));
            figure.firstContinues.push_back(continued);
            figure.compiledAtStop = compiledUnder(sessionCache);
            answer(port, 13, {});
            toFirstStop(port, test, continued, [] {});
            figure.warmContinues.push_back(continued);
            answer(port, 13, {});
            server.stop();
            std::error_code ignored;
            fs::remove_all(buildCache, ignored);
            fs::remove_all(sessionCache, ignored);
        }
    }

    std::vector<double> peer;
    const bool peerRuns = std::any_of(all.begin(), all.end(), [](const FirstStopCase& test) {
        return std::string(test.kernel) == "k";
    });
    if (peerRuns && std::system("oclgrind --version > /dev/null 2>&1") == 0) {
        for (int round = 0; round < kRounds; ++round) {
            const double run = peerContinue(host, BENCH_SOURCE_DIR "/debug_kernels.cl", work);
            if (run > 0)
                peer.push_back(run);
        }
    }

    std::printf("first stop from empty runtime caches (median of %d rounds; goal: first stop / "
                "build %.1f or less)\n",
                kRounds, kGoal);
    std::printf("%-14s %-19s %6s %10s %12s %12s %8s %10s %10s\n", "kernel", "source", "break",
                "build ms", "1st stop ms", "continue ms", "ratio", "compiled", "warm ms");
    bool allMet = true;
    for (size_t c = 0; c < all.size(); ++c) {
        const Figures& figure = figures[c];
        const double build = median(figure.builds);
        const double firstStop = median(figure.firstStops);
        const double ratio = firstStop / build;
        allMet = allMet && ratio <= kGoal;
        const std::string compiled =
            std::to_string(figure.compiledAtStart) + "->" + std::to_string(figure.compiledAtStop);
        std::printf("%-14s %-19s %6d %10.1f %12.1f %12.1f %8.2f %10s %10.2f\n", all[c].kernel,
                    fs::path(all[c].file).filename().c_str(), all[c].line, build, firstStop,
                    median(figure.firstContinues), ratio, compiled.c_str(),
                    median(figure.warmContinues));
    }
    std::printf("every first stop within the goal: %s\n", allMet ? "yes" : "no");
    std::printf("(compiled: runtime compilations of the session before its first continue -> at "
                "its first stop)\n");
    if (peer.empty())
        std::printf("oclgrind continue of k to its breakpoint: not run (apt-get install "
                    "oclgrind)\n");
    else
        std::printf("oclgrind continue of k to its breakpoint: %.2f ms\n", median(peer));

    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
