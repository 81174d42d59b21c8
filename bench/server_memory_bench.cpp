// server_memory_bench.cpp - the server's own memory for big buffers, over the wire, as the
// analysis panel drives it: c = a + b on 67,108,864 floats (three buffers of 256 MiB), bound,
// analysed (one configuration, two iterations, c's dump written) and unbound. Printed:
//   peak: the server's highest resident memory from before the bindings to the end of the
//         analysis, against the bytes of the bound buffers (an in-out buffer counted twice: its
//         values and the copy a run starts from); ratio = peak ÷ buffers (target <= 1.2);
//   after: its resident memory once the analysis is done and its arguments unbound, against
//         before the bindings (target: within 64 MiB).
// One round binds c as an output buffer, the next as an in-out one. Then an image of 8192 x 8192
// RGBA8 pixels (256 MiB) read by a kernel, once with its pixels and once as a record with no
// pixels (the image all zero): its peak above before the binding against the image's bytes
// (target <= 1.2). `server_memory_bench output`, `inout`, `image` or `empty-image` runs one of
// them alone.
#include "WireBench.h"

#include "common/KitError.h"
#include "engine/VornakBufferVariable.h"
#include "engine/VornakImageVariable.h"
#include "protocol/Frames.h"
#include "protocol/ResultsBlock.h"
#include "typedvalues/VornakTypedVariable.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace ServerTesting;
using namespace Zavik::OpenCL::Tools;

namespace {

constexpr unsigned kCount = 1u << 26;
constexpr double kMiB = 1024.0 * 1024.0;

const char* const kAddKernel = R"CL(
__kernel void add(__global const float* a, __global const float* b, __global float* c) {
    size_t i = get_global_id(0);
    c[i] = a[i] + b[i];
}
)CL";

// A field of /proc/<pid>/status in bytes ("VmRSS", "VmHWM").
double statusBytes(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string key = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, key.size(), key) == 0) {
            return std::stod(line.substr(key.size())) * 1024.0;
        }
    }
    throw std::runtime_error(std::string("no ") + field + " for the server");
}

// The server's highest resident size while it lives: the kernel's own high-water mark, set back
// at the start, and a sample every millisecond beside it (whichever is higher).
class ServerPeak {
public:
    explicit ServerPeak(pid_t pid) : m_pid(pid) {
        std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
        m_peak = statusBytes(pid, "VmRSS");
        m_thread = std::thread([this] {
            while (!m_done.load()) {
                try {
                    m_peak = std::max(m_peak.load(), statusBytes(m_pid, "VmRSS"));
                } catch (const std::exception&) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~ServerPeak() {
        m_done = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    double stop() {
        m_done = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return std::max(m_peak.load(), statusBytes(m_pid, "VmHWM"));
    }

private:
    pid_t m_pid;
    std::atomic<double> m_peak{0};
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// Binds a float buffer of kCount values at `index`: `fill(i)` for each value, or zeroes.
void bindBuffer(uint16_t port, int32_t index, const char* name, ERYXArgIOMode mode,
                float (*fill)(unsigned)) {
    Bytes payload;
    {
        VornakBufferVariable buffer(name, "__global", "NONE", VORNAK_FLOAT, 1, "float", kCount, "",
                                    false, true, mode, "CL_MEM_READ_WRITE", mode != ARG_INPUT);
        std::string error;
        buffer.Initialize(&error, true, 0);
        if (!error.empty()) {
            throw std::runtime_error(error);
        }
        if (fill != nullptr) {
            auto* values = static_cast<float*>(buffer.itemAt(0));
            for (unsigned i = 0; i < kCount; ++i) {
                values[i] = fill(i);
            }
        }
        payload = variableArg(buffer);
    }
    expectAnswer(port, FUNC_SetKernelArgument, {i32Arg(index), payload}, "");
}

struct Figures {
    double before = 0;
    double peak = 0;
    // After the analysis, the arguments still bound.
    double between = 0;
    double after = 0;
};

// Builds the kernel on the server and runs it once on small buffers at the local size of the
// measured analysis: the runtime's first launch sets up more than the buffers (and compiles the
// kernel, unless its cache holds it), so that what is measured afterwards is the buffers' memory.
void prepare(uint16_t port, ERYXArgIOMode outputMode) {
    const uint64_t cpu = CL_DEVICE_TYPE_CPU;
    expectAnswer(port, FUNC_updateKernelAnalyzer, {textArg(kAddKernel), u64Arg(cpu), textArg("")},
                 "&", true);
    expectAnswer(port, FUNC_SetAnalyzedKernel, {textArg("add")}, "");
    expectAnswer(port, FUNC_ActivateComponent, {i32Arg(0)}, "");
    expectAnswer(port, FUNC_SetAnalysisDevice, {u64Arg(cpu)}, "");
    expectAnswer(port, FUNC_SetIterations, {i32Arg(2)}, "");
    expectAnswer(port, FUNC_SetGroupSizes, {i32Arg(0), textArg("256"), textArg("256")}, "");
    for (int32_t index = 0; index < 3; ++index) {
        VornakBufferVariable small("s", "__global", "NONE", VORNAK_FLOAT, 1, "float", 256, "",
                                   false, true, index == 2 ? outputMode : ARG_INPUT,
                                   "CL_MEM_READ_WRITE", false);
        std::string error;
        small.Initialize(&error, true, 0);
        expectAnswer(port, FUNC_SetKernelArgument, {i32Arg(index), variableArg(small)}, "");
    }
    (void)analyseOnCpu(port);
    for (int32_t index = 0; index < 3; ++index) {
        expectAnswer(port, FUNC_UnSetKernelArgument, {i32Arg(index)}, "");
    }
}

// The kernel compiled into the runtime's cache by a server of its own: the measured server then
// loads it instead of holding what compiling it took.
void warmCache() {
    ServerProcess server;
    prepare(server.port(), ARG_OUTPUT);
    stopServer(server);
}

Figures round(ERYXArgIOMode outputMode) {
    ServerProcess server;
    const uint16_t port = server.port();
    prepare(port, outputMode);
    expectAnswer(port, FUNC_SetGroupSizes,
                 {i32Arg(0), textArg(std::to_string(kCount)), textArg("256")}, "");

    Figures figures;
    figures.before = statusBytes(server.pid(), "VmRSS");
    ServerPeak peak(server.pid());
    bindBuffer(port, 0, "a", ARG_INPUT, [](unsigned i) { return float(i % 1000); });
    bindBuffer(port, 1, "b", ARG_INPUT, [](unsigned i) { return 0.5f * float(i % 7); });
    bindBuffer(port, 2, "c", outputMode,
               outputMode == ARG_INOUT ? +[](unsigned i) { return float(i % 3); } : nullptr);
    const Bytes block = analyseOnCpu(port);
    figures.peak = peak.stop();
    figures.between = statusBytes(server.pid(), "VmRSS");
    // As the panel does after its results.
    for (int32_t index = 0; index < 3; ++index) {
        expectAnswer(port, FUNC_UnSetKernelArgument, {i32Arg(index)}, "");
    }
    figures.after = statusBytes(server.pid(), "VmRSS");

    std::vector<KernelAnalysisResults> results;
    uint32_t dimensions = 0, best = 0, worst = 0;
    DecodeAnalysisResultsBlock(reinterpret_cast<const char*>(block.data()) + 4, block.size() - 4,
                               results, dimensions, best, worst);
    for (const KernelAnalysisResults& record : results) {
        for (const auto& output : record.outputPaths) {
            if (output.second != "N/A") {
                std::remove(output.second.c_str());
            }
        }
    }
    stopServer(server);
    return figures;
}

void report(const char* what, ERYXArgIOMode outputMode) {
    const Figures figures = round(outputMode);
    const double buffer = double(kCount) * sizeof(float);
    const double bound = buffer * (outputMode == ARG_INOUT ? 4 : 3);
    std::printf("c = a + b on %u floats, c %s: server before the bindings %.0f MiB, peak %.0f MiB "
                "(%.0f MiB above before) for %.0f MiB of bound buffers%s, ratio %.2f (target <= "
                "1.2); after the analysis %+.0f MiB from before with the buffers still bound "
                "(%.0f MiB); after the unbinding %.0f MiB, %+.0f MiB from before "
                "(target within 64 MiB)\n",
                kCount, what, figures.before / kMiB, figures.peak / kMiB,
                (figures.peak - figures.before) / kMiB, bound / kMiB,
                outputMode == ARG_INOUT ? " (c counted twice)" : "", figures.peak / bound,
                (figures.between - figures.before) / kMiB, bound / kMiB, figures.after / kMiB,
                (figures.after - figures.before) / kMiB);
}

constexpr unsigned kImageSide = 8192;

const char* const kImageKernel = R"CL(
__kernel void corner(__read_only image2d_t img, __global uint4* out) {
    const sampler_t at = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_NONE | CLK_FILTER_NEAREST;
    out[get_global_id(0)] = read_imageui(img, at, (int2)(get_image_width(img) - 1, 0));
}
)CL";

// An RGBA8 image record of side x side pixels: `pixels` of them, or none.
Bytes imageRecord(unsigned side, bool pixels) {
    VornakImageVariable image("img", "__global", "READ_ONLY", "CL_UNSIGNED_INT8", "CL_RGBA", side,
                              side, ARG_INPUT, "CL_MEM_READ_ONLY", false);
    if (pixels) {
        std::vector<unsigned char> bytes(std::size_t(side) * side * 4);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<unsigned char>(i * 7);
        }
        image.InitRawData(bytes.data(), static_cast<int>(bytes.size()));
    }
    return variableArg(image);
}

Bytes outRecord() {
    VornakBufferVariable out("out", "__global", "NONE", VORNAK_UINT, 4, "uint4", 1, "", false, true,
                             ARG_OUTPUT, "CL_MEM_READ_WRITE", false);
    std::string error;
    out.Initialize(&error, true, 0);
    return variableArg(out);
}

Figures imageRound(bool pixels) {
    ServerProcess server;
    const uint16_t port = server.port();
    const uint64_t cpu = CL_DEVICE_TYPE_CPU;
    expectAnswer(port, FUNC_updateKernelAnalyzer, {textArg(kImageKernel), u64Arg(cpu), textArg("")},
                 "&", true);
    expectAnswer(port, FUNC_SetAnalyzedKernel, {textArg("corner")}, "");
    expectAnswer(port, FUNC_ActivateComponent, {i32Arg(0)}, "");
    expectAnswer(port, FUNC_SetAnalysisDevice, {u64Arg(cpu)}, "");
    expectAnswer(port, FUNC_SetIterations, {i32Arg(2)}, "");
    expectAnswer(port, FUNC_SetGroupSizes, {i32Arg(0), textArg("1"), textArg("1")}, "");
    // A first run on a small image, as the buffers' rounds prepare theirs.
    expectAnswer(port, FUNC_SetKernelArgument, {i32Arg(0), imageRecord(16, true)}, "");
    expectAnswer(port, FUNC_SetKernelArgument, {i32Arg(1), outRecord()}, "");
    (void)analyseOnCpu(port);
    expectAnswer(port, FUNC_UnSetKernelArgument, {i32Arg(0)}, "");

    const Bytes record = imageRecord(kImageSide, pixels);
    Figures figures;
    figures.before = statusBytes(server.pid(), "VmRSS");
    ServerPeak peak(server.pid());
    expectAnswer(port, FUNC_SetKernelArgument, {i32Arg(0), record}, "");
    (void)analyseOnCpu(port);
    figures.peak = peak.stop();
    figures.between = statusBytes(server.pid(), "VmRSS");
    expectAnswer(port, FUNC_UnSetKernelArgument, {i32Arg(0)}, "");
    figures.after = statusBytes(server.pid(), "VmRSS");
    stopServer(server);
    return figures;
}

void reportImage(bool pixels) {
    const Figures figures = imageRound(pixels);
    const double bytes = double(kImageSide) * kImageSide * 4;
    std::printf("image of %u x %u RGBA8 pixels (%.0f MiB), %s: server before the binding %.0f MiB, "
                "peak %.0f MiB above before, ratio %.2f (target <= 1.2); bound %.0f MiB above "
                "before; after the unbinding %+.0f MiB from before (target within 64 MiB)\n",
                kImageSide, kImageSide, bytes / kMiB, pixels ? "with its pixels" : "no pixels",
                figures.before / kMiB, (figures.peak - figures.before) / kMiB,
                (figures.peak - figures.before) / bytes, (figures.between - figures.before) / kMiB,
                (figures.after - figures.before) / kMiB);
}

} // namespace

int main(int argc, char** argv) {
    try {
        VornakTypedVariable::SetBufferMaxMemAllocSize(uint64_t(1) << 31, CL_DEVICE_TYPE_CPU);
        const std::string only = argc > 1 ? argv[1] : "";
        warmCache();
        if (only.empty() || only == "output") {
            report("output", ARG_OUTPUT);
        }
        if (only.empty() || only == "inout") {
            report("in-out", ARG_INOUT);
        }
        if (only.empty() || only == "image") {
            reportImage(true);
        }
        if (only.empty() || only == "empty-image") {
            reportImage(false);
        }
    } catch (const KitError& error) {
        std::fprintf(stderr, "server memory benchmark: %s\n", error.text().c_str());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "server memory benchmark: %s\n", error.what());
        return 1;
    }
    return 0;
}
