// WireBench.h - what the benchmarks that drive a server over the wire share: checked calls, the
// analysis call, and OpenCL results turned into exceptions.
#pragma once

#include "VariableBytes.h"
#include "WireClient.h"

#include "protocol/WireProtocol.h"

#include <CL/cl.h>

#include <unistd.h>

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

} // namespace ServerTesting
