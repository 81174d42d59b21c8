// DebugCalls.h - the calls of debug sessions as the wire tests make them: kernel arguments as the
// payloads of the binding call, and each call's answer kept in a trace of the session, so that a
// session that takes the server down can be told call by call.
#pragma once

#include "WireClient.h"

#include "engine/VornakBaseVariable.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ServerTesting {

// A buffer of `count` elements of `width` components of `primitive` (`type` as the kernel writes
// it), every value 0.
Bytes bufferArg(const std::string& name, Zavik::OpenCL::Tools::EVornakPrimitives primitive,
                unsigned width, const std::string& type, unsigned count);
// An RGBA / UNORM_INT8 image with `access` "READ_ONLY" or "WRITE_ONLY", pixel byte i being
// (i * 7) % 256.
Bytes imageArg(const std::string& name, const std::string& access, unsigned width, unsigned height);
Bytes samplerArg(const std::string& name, bool normalized, const std::string& addressing,
                 const std::string& filter);
// A by-value argument of `width` components from its value text ("1,2.5,-3,4").
Bytes valueArg(const std::string& name, Zavik::OpenCL::Tools::EVornakPrimitives primitive,
               unsigned width, const std::string& type, const std::string& text);
// The byte of the pixels of imageArg at `index`.
unsigned char imagePixelByte(unsigned index);

// A kernel that loops n times, two lines a round: a step or continue over it launches about 2 n
// times. A plain run leaves loopKernelResult(n, gid) in out[gid].
inline constexpr const char* kLoopKernel = "__kernel void k(__global int* out, int n) {\n"
                                           "  int gid = get_global_id(0);\n"
                                           "  int s = 0;\n"
                                           "  for (int j = 0; j < n; j++)\n"
                                           "    s += j % 7;\n"
                                           "  out[gid] = s + gid;\n"
                                           "}\n";
int loopKernelResult(int n, int gid);

// What a test that starts debug sessions needs while the object lives: the kit's bin directory
// first on PATH (the debugger runs the offline compiler by name, as the kit's run script
// arranges) and the engine's buffer limit. PATH is as it was afterwards.
class DebugSessionEnvironment {
public:
    DebugSessionEnvironment();
    ~DebugSessionEnvironment();
    DebugSessionEnvironment(const DebugSessionEnvironment&) = delete;
    DebugSessionEnvironment& operator=(const DebugSessionEnvironment&) = delete;

private:
    std::string m_oldPath;
};

// The debug sessions' directories ("dbg-...") in the per-user temporary directory.
std::vector<std::string> sessionDirectories();

// Ends the server with the abort message and removes the error log it may have left; its exit
// code as ServerProcess::stop gives it.
std::optional<int> stopServer(ServerProcess& server);

class DebugCalls {
public:
    explicit DebugCalls(uint16_t port) : m_port(port) {}

    // The text of the call's result ("" for none); "<no answer>" when the server did not end the
    // call. `shown` stands for the arguments in the trace.
    std::string answer(int32_t code, const std::vector<Bytes>& arguments = {},
                       const std::string& shown = "");
    // The variable of argument `name` as the server reads it back (call 32), null when none came.
    std::unique_ptr<Zavik::OpenCL::Tools::VornakBaseVariable> readBack(const std::string& name);
    // Every call so far with its answer, one a line.
    const std::string& trace() const { return m_trace; }

private:
    uint16_t m_port;
    std::string m_trace;
};

} // namespace ServerTesting
