// first_run_bench.cpp - the first analysis of a new source against the second one, over the
// wire, on a runtime cache of its own that starts empty (the runtime compiles a kernel for each
// new work-group size, so a first run can time the compiler instead of the kernel). One
// iteration, automatic local sizes, a loop kernel of about 0.1 ms per launch over 16384 items.
// Prints, for each round and as the median over the rounds: the sum of the first run's
// per-configuration totals over the second run's (target <= 1.2), and the second run's time of
// the configuration the first run calls best over the second run's best (target <= 1.2). One
// timed launch of 0.1 ms is at the mercy of the machine's other load, so the same choice is also
// judged by each configuration's median over five warm runs (the second and four more), and
// beside it the same choice made by a warm run: the second run's best, timed by the third.
//
// Usage: first_run_bench <directory for the caches> [rounds]
#include "WireBench.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakUniformVariable.h"
#include "protocol/ResultsBlock.h"
#include "typedvalues/VornakTypedVariable.h"

#include <CL/cl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

using namespace ServerTesting;
using namespace Zavik::OpenCL::Tools;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint64_t kCpu = CL_DEVICE_TYPE_CPU;
constexpr unsigned kItems = 16384;
constexpr double kLaunchSeconds = 1e-4;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The loop count that makes one launch run about kLaunchSeconds, measured on a program of other
// bytes, so that nothing it compiles is found in the cache by the analysis.
int calibrateLoopCount() {
    const LoopKernelOnCpu loop(std::string(kLoopKernel) + "// calibration\n", kItems);
    cl_command_queue queue = loop.queue();
    cl_kernel kernel = loop.kernel();

    // Execution time of one launch (profiling start to end), the fastest of a few.
    const auto launchSeconds = [&](int n) {
        checkCl(clSetKernelArg(kernel, 1, sizeof n, &n), "clSetKernelArg");
        const size_t global = kItems;
        std::vector<double> times;
        for (int run = 0; run < 7; ++run) {
            cl_event event = nullptr;
            checkCl(clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, nullptr, 0, nullptr,
                                           &event),
                    "clEnqueueNDRangeKernel");
            checkCl(clFinish(queue), "clFinish");
            cl_ulong start = 0;
            cl_ulong end = 0;
            checkCl(clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_START, sizeof start, &start,
                                            nullptr),
                    "clGetEventProfilingInfo");
            checkCl(
                clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_END, sizeof end, &end, nullptr),
                "clGetEventProfilingInfo");
            clReleaseEvent(event);
            times.push_back(double(end - start) * 1e-9);
        }
        return *std::min_element(times.begin(), times.end());
    };
    int n = 100;
    for (int round = 0; round < 4; ++round) {
        const double seconds = std::max(launchSeconds(n), 1e-7);
        n = std::max(1, static_cast<int>(n * kLaunchSeconds / seconds));
    }
    return n;
}

struct Run {
    std::vector<KernelAnalysisResults> results;
    uint32_t best = 0;
    double wallSeconds = 0;
};

// One server on the given cache, set up once and analysing as often as asked.
class WireAnalysis {
public:
    explicit WireAnalysis(int n) {
        expect(0, {textArg(kLoopKernel), u64Arg(kCpu), textArg("")}, "&", true);
        expect(2, {textArg("work")}, "");
        expect(10, {i32Arg(0)}, "");
        expect(3, {u64Arg(kCpu)}, "");
        expect(4, {i32Arg(1)}, "");
        expect(5, {i32Arg(0), textArg(std::to_string(kItems)), textArg("AutoLocalGroupSizeTest")},
               "");
        VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30, CL_DEVICE_TYPE_CPU);
        VornakBufferVariable buffer("data", "__global", "NONE", VORNAK_FLOAT, 1, "float", kItems,
                                    "", false, true, ARG_INOUT, "CL_MEM_READ_WRITE", false);
        std::string error;
        buffer.Initialize(&error, true, 0);
        expect(6, {i32Arg(0), variableArg(buffer)}, "");
        VornakUniformVariable count("n", "__private", "NONE", VORNAK_INT, 1, "int");
        count.Initialize(std::to_string(n), 0);
        expect(6, {i32Arg(1), variableArg(count)}, "");
    }
    ~WireAnalysis() { stopServer(m_server); }
    WireAnalysis(const WireAnalysis&) = delete;
    WireAnalysis& operator=(const WireAnalysis&) = delete;

    Run analyse() {
        Run run;
        const auto start = Clock::now();
        const Bytes body = analyseOnCpu(m_server.port());
        run.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        uint32_t dimensions = 0;
        uint32_t worst = 0;
        DecodeAnalysisResultsBlock(reinterpret_cast<const char*>(body.data()) + 4, body.size() - 4,
                                   run.results, dimensions, run.best, worst);
        return run;
    }

private:
    void expect(int32_t code, const std::vector<Bytes>& arguments, const std::string& answer,
                bool prefix = false) {
        expectAnswer(m_server.port(), code, arguments, answer, prefix);
    }

    ServerProcess m_server;
};

double totals(const Run& run) {
    double sum = 0;
    for (const KernelAnalysisResults& record : run.results) {
        sum += record.totalMedian;
    }
    return sum;
}

double bestOf(const Run& run) {
    double best = run.results.at(0).totalMedian;
    for (const KernelAnalysisResults& record : run.results) {
        best = std::min(best, double(record.totalMedian));
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: first_run_bench <directory for the caches> [rounds]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    std::vector<double> sumRatios;
    std::vector<double> bestRatios;
    std::vector<double> warmRatios;
    std::vector<double> controlRatios;
    const auto freshDirectory = [&]() {
        std::string pattern = std::string(argv[1]) + "/first-run-cache-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a cache directory under " + std::string(argv[1]));
        }
        return pattern;
    };
    std::string calibrationCache;
    std::string roundCache;
    try {
        // The runtime in this process reads its cache directory once, at its start; each server
        // started later gets the directory set then.
        calibrationCache = freshDirectory();
        setenv("POCL_CACHE_DIR", calibrationCache.c_str(), 1);
        const int n = calibrateLoopCount();
        for (int round = 0; round < rounds; ++round) {
            roundCache = freshDirectory();
            setenv("POCL_CACHE_DIR", roundCache.c_str(), 1);
            Run first;
            std::vector<Run> warm;
            {
                WireAnalysis wire(n);
                first = wire.analyse();
                for (int run = 0; run < 5; ++run) {
                    warm.push_back(wire.analyse());
                }
            }
            const Run& second = warm.front();
            std::filesystem::remove_all(roundCache);
            roundCache.clear();
            if (first.results.size() != second.results.size() || first.results.empty()) {
                throw std::runtime_error("the two runs differ in their configurations");
            }
            const double sumRatio = totals(first) / totals(second);
            const double bestRatio = second.results.at(first.best).totalMedian / bestOf(second);
            std::vector<double> warmMedians;
            for (size_t c = 0; c < first.results.size(); ++c) {
                std::vector<double> times;
                for (const Run& run : warm) {
                    times.push_back(run.results.at(c).totalMedian);
                }
                warmMedians.push_back(median(times));
            }
            const double warmRatio = warmMedians.at(first.best) /
                                     *std::min_element(warmMedians.begin(), warmMedians.end());
            const double controlRatio =
                warm.at(1).results.at(second.best).totalMedian / bestOf(warm.at(1));
            controlRatios.push_back(controlRatio);
            sumRatios.push_back(sumRatio);
            bestRatios.push_back(bestRatio);
            warmRatios.push_back(warmRatio);
            std::printf("round %d: loop count %d, %zu configurations; totals first %.2f ms, second "
                        "%.2f ms (ratio %.3f); first's best (local %u) at %.3f ms in the second, "
                        "whose best is %.3f ms (ratio %.3f; over five warm runs %.3f); wall first "
                        "%.0f ms, second %.0f ms\n",
                        round + 1, n, first.results.size(), totals(first), totals(second), sumRatio,
                        first.results.at(first.best).localX,
                        second.results.at(first.best).totalMedian, bestOf(second), bestRatio,
                        warmRatio, first.wallSeconds * 1e3, second.wallSeconds * 1e3);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "first run benchmark: %s\n", error.what());
        for (const std::string& cache : {calibrationCache, roundCache}) {
            if (!cache.empty()) {
                std::filesystem::remove_all(cache);
            }
        }
        return 1;
    }
    std::filesystem::remove_all(calibrationCache);
    std::printf(
        "first-run totals / second-run totals: median %.3f over %d rounds (target <= 1.2)\n",
        median(sumRatios), rounds);
    std::printf("first run's best, timed by the second / second's best: median %.3f over %d rounds "
                "(target <= 1.2)\n",
                median(bestRatios), rounds);
    std::printf("first run's best, by its median over five warm runs / the best of those medians: "
                "median %.3f over %d rounds\n",
                median(warmRatios), rounds);
    std::printf("beside it, a warm run's choice: the second run's best, timed by the third / the "
                "third's best: median %.3f over %d rounds\n",
                median(controlRatios), rounds);
    return 0;
}
