// WireBench.h - what the benchmarks that drive a server over the wire share: checked calls, the
// analysis call, OpenCL results turned into exceptions, and the timing of runs.
#pragma once

#include "VariableBytes.h"
#include "WireClient.h"

#include "common/KitError.h"
#include "common/Platform.h"
#include "protocol/WireProtocol.h"

#include <CL/cl.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ServerTesting {

// A kernel "work" whose launch takes as long as its loop count `n` makes it.
inline const char* const kLoopKernel = R"CL(
__kernel void work(__global float* data, int n) {
    size_t i = get_global_id(0);
    float x = data[i];
    for (int k = 0; k < n; ++k) {
        x = x * 0.999f + 0.5f;
    }
    data[i] = x;
}
)CL";

inline void checkCl(cl_int code, const char* what) {
    if (code != CL_SUCCESS) {
        throw std::runtime_error(std::string(what) + " failed: " + std::to_string(code));
    }
}

// The loop kernel built straight on the kit's CPU device, beside the server: a profiling queue
// and a zeroed buffer of `items` floats bound as the kernel's first argument (its loop count,
// the second, is set by each user).
class LoopKernelOnCpu {
public:
    LoopKernelOnCpu(const std::string& source, unsigned items) {
        namespace tools = Zavik::OpenCL::Tools;
        cl_platform_id platform = nullptr;
        try {
            platform = tools::GetOCLPlatform(tools::kZavikPlatformName);
        } catch (const KitError& failure) {
            // The benchmarks report std::exception texts and end with 1.
            throw std::runtime_error(failure.text());
        }
        if (platform == nullptr) {
            throw std::runtime_error("the kit's platform was not found");
        }
        checkCl(clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &m_device, nullptr),
                "clGetDeviceIDs");
        cl_int code = CL_SUCCESS;
        m_context = clCreateContext(nullptr, 1, &m_device, nullptr, nullptr, &code);
        checkCl(code, "clCreateContext");
        m_queue = clCreateCommandQueue(m_context, m_device, CL_QUEUE_PROFILING_ENABLE, &code);
        checkCl(code, "clCreateCommandQueue");
        const char* text = source.c_str();
        m_program = clCreateProgramWithSource(m_context, 1, &text, nullptr, &code);
        checkCl(code, "clCreateProgramWithSource");
        checkCl(clBuildProgram(m_program, 1, &m_device, "", nullptr, nullptr), "clBuildProgram");
        m_kernel = clCreateKernel(m_program, "work", &code);
        checkCl(code, "clCreateKernel");
        std::vector<float> values(items, 0.0f);
        m_buffer = clCreateBuffer(m_context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                                  items * sizeof(float), values.data(), &code);
        checkCl(code, "clCreateBuffer");
        checkCl(clSetKernelArg(m_kernel, 0, sizeof m_buffer, &m_buffer), "clSetKernelArg");
    }
    ~LoopKernelOnCpu() {
        clReleaseMemObject(m_buffer);
        clReleaseKernel(m_kernel);
        clReleaseProgram(m_program);
        clReleaseCommandQueue(m_queue);
        clReleaseContext(m_context);
    }
    LoopKernelOnCpu(const LoopKernelOnCpu&) = delete;
    LoopKernelOnCpu& operator=(const LoopKernelOnCpu&) = delete;

    cl_command_queue queue() const { return m_queue; }
    cl_kernel kernel() const { return m_kernel; }

private:
    cl_device_id m_device = nullptr;
    cl_context m_context = nullptr;
    cl_command_queue m_queue = nullptr;
    cl_program m_program = nullptr;
    cl_kernel m_kernel = nullptr;
    cl_mem m_buffer = nullptr;
};

// A call whose result text must be `answer` (with `prefix`, start with it).
inline void expectAnswer(uint16_t port, int32_t code, const std::vector<Bytes>& arguments,
                         const std::string& answer, bool prefix = false) {
    const std::string text = call(port, code, arguments).resultText();
    if (prefix ? text.rfind(answer, 0) != 0 : text != answer) {
        throw std::runtime_error("call " + std::to_string(code) + " answered " + text);
    }
}

// Ends the server by its abort message and removes the error log every server leaves.
inline void stopServer(ServerProcess& server) {
    (void)server.stop();
    unlink((tempDir() + "VNError" + std::to_string(server.port()) + ".log").c_str());
}

// The analysis call on the CPU; its results block frame (the body after the frame type).
inline Bytes analyseOnCpu(uint16_t port) {
    const uint64_t cpu = CL_DEVICE_TYPE_CPU;
    using namespace Zavik::OpenCL::Tools;
    const CallReply reply = call(port, FUNC_AnalyzeGroupSizes, {u64Arg(cpu)});
    if (!reply.done(FUNC_AnalyzeGroupSizes) || reply.frames.size() < 2 ||
        reply.frames[reply.frames.size() - 2].type != MSG_ANALYSIS_RESULTS) {
        throw std::runtime_error("the analysis did not answer its results block");
    }
    return reply.frames[reply.frames.size() - 2].body;
}

inline double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The fastest of several runs: on a shared machine the other runs measure the other load.
inline double fastest(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

} // namespace ServerTesting
