// analysis_wire_bench.cpp - a whole analysis over the wire (VNServer64, function 7: every
// iteration's launch, wait and profiling read-out, progress frames and the results block) against
// a hand-written OpenCL loop doing the same launches on the same platform, for a kernel of about
// 1 ms per launch and for a trivial one (ratio = wire time / loop time, lower is better).
#include "WireBench.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakUniformVariable.h"
#include "typedvalues/VornakTypedVariable.h"

#include <CL/cl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

using namespace ServerTesting;
using namespace Zavik::OpenCL::Tools;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint64_t kCpu = CL_DEVICE_TYPE_CPU;
constexpr unsigned kItems = 4096;
constexpr unsigned kLocal = 64;

// The hand-written side: the same program, buffer and launches on the kit's platform.
class OpenCLLoop {
public:
    OpenCLLoop() : m_loop(kLoopKernel, kItems) {}

    // Seconds for `iterations` launches, each waited for and read out as the analysis does.
    double run(int n, unsigned iterations) {
        checkCl(clSetKernelArg(m_loop.kernel(), 1, sizeof n, &n), "clSetKernelArg");
        const size_t global = kItems;
        const size_t local = kLocal;
        const auto start = Clock::now();
        for (unsigned i = 0; i < iterations; ++i) {
            cl_event event = nullptr;
            checkCl(clEnqueueNDRangeKernel(m_loop.queue(), m_loop.kernel(), 1, nullptr, &global,
                                           &local, 0, nullptr, &event),
                    "clEnqueueNDRangeKernel");
            checkCl(clFinish(m_loop.queue()), "clFinish");
            cl_ulong stamps[4] = {};
            const cl_profiling_info points[4] = {
                CL_PROFILING_COMMAND_QUEUED, CL_PROFILING_COMMAND_SUBMIT,
                CL_PROFILING_COMMAND_START, CL_PROFILING_COMMAND_END};
            for (int p = 0; p < 4; ++p) {
                checkCl(clGetEventProfilingInfo(event, points[p], sizeof stamps[p], &stamps[p],
                                                nullptr),
                        "clGetEventProfilingInfo");
            }
            clReleaseEvent(event);
        }
        return seconds(Clock::now() - start);
    }

private:
    LoopKernelOnCpu m_loop;
};

// The wire side: one server with the program built, the kernel chosen and the buffer bound.
class WireAnalysis {
public:
    WireAnalysis() {
        expect(0, {textArg(kLoopKernel), u64Arg(kCpu), textArg("")}, "&", true);
        expect(2, {textArg("work")}, "");
        expect(10, {i32Arg(0)}, "");
        expect(3, {u64Arg(kCpu)}, "");
        expect(5, {i32Arg(0), textArg(std::to_string(kItems)), textArg(std::to_string(kLocal))},
               "");
        VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30, CL_DEVICE_TYPE_CPU);
        VornakBufferVariable buffer("data", "__global", "NONE", VORNAK_FLOAT, 1, "float", kItems,
                                    "", false, true, ARG_INPUT, "CL_MEM_READ_WRITE", false);
        std::string error;
        buffer.Initialize(&error, true, 0);
        expect(6, {i32Arg(0), variableArg(buffer)}, "");
    }
    ~WireAnalysis() { stopServer(m_server); }

    // Seconds for the analysis call of `iterations` launches, from its function message to its
    // done frame.
    double run(int n, unsigned iterations) {
        VornakUniformVariable count("n", "__private", "NONE", VORNAK_INT, 1, "int");
        count.Initialize(std::to_string(n), 0);
        expect(6, {i32Arg(1), variableArg(count)}, "");
        expect(4, {i32Arg(static_cast<int32_t>(iterations))}, "");
        const auto start = Clock::now();
        (void)analyseOnCpu(m_server.port());
        return seconds(Clock::now() - start);
    }

private:
    void expect(int32_t code, const std::vector<Bytes>& arguments, const std::string& answer,
                bool prefix = false) {
        expectAnswer(m_server.port(), code, arguments, answer, prefix);
    }

    ServerProcess m_server;
};

} // namespace

int main() {
    try {
        OpenCLLoop loop;
        WireAnalysis wire;
        // Warm-up: the first launch at a size compiles the kernel for it.
        loop.run(10, 3);
        wire.run(10, 3);

        // A loop count that makes one launch take about 1 ms.
        int n = 1000;
        for (int round = 0; round < 3; ++round) {
            const double perLaunch = loop.run(n, 50) / 50;
            n = std::max(1, static_cast<int>(n * 1e-3 / perLaunch));
        }

        struct Case {
            const char* label;
            int n;
            unsigned iterations;
            const char* target;
        } cases[] = {{"~1 ms kernel", n, 500, " (target <= 1.05)"},
                     {"trivial kernel", 0, 2000, ""}};
        for (const Case& c : cases) {
            std::vector<double> wireTimes, loopTimes;
            for (int run = 0; run < 7; ++run) {
                wireTimes.push_back(wire.run(c.n, c.iterations));
                loopTimes.push_back(loop.run(c.n, c.iterations));
            }
            const double wireTime = fastest(wireTimes);
            const double loopTime = fastest(loopTimes);
            std::printf("analysis of %u launches, %s: over the wire %.1f us, OpenCL loop %.1f us "
                        "per launch, ratio %.3f%s\n",
                        c.iterations, c.label, wireTime / c.iterations * 1e6,
                        loopTime / c.iterations * 1e6, wireTime / loopTime, c.target);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "analysis benchmark: %s\n", error.what());
        return 1;
    }
    return 0;
}
