// DebugCalls.cpp - debug session calls with a trace, and argument payloads.
#include "DebugCalls.h"

#include "VariableBytes.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakImageVariable.h"
#include "engine/VornakSamplerVariable.h"
#include "engine/VornakUniformVariable.h"
#include "typedvalues/VornakTypedVariable.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>

namespace ServerTesting {

using namespace Zavik::OpenCL::Tools;

// The variable lives only inside this call. Initialize has to come before variableArg, which turns
// the filled variable into the payload.
Bytes bufferArg(const std::string& name, EVornakPrimitives primitive, unsigned width,
                const std::string& type, unsigned count) {
    VornakBufferVariable buffer(name, "__global", "NONE", primitive, width, type, count, "", false,
                                true, ARG_OUTPUT, "CL_MEM_READ_WRITE", true);
    std::string error;
    buffer.Initialize(&error, true, 0);
    return variableArg(buffer);
}

// Unsigned wrap-around does no harm, since 2^32 is a multiple of 256. Index 37 gives 259 % 256 =
// 3, and 256 successive indices give 256 different bytes.
unsigned char imagePixelByte(unsigned index) {
    return static_cast<unsigned char>(index * 7 % 256);
}

Bytes imageArg(const std::string& name, const std::string& access, unsigned width,
               unsigned height) {
    // Any access other than "WRITE_ONLY" makes a read-only input image.
    const bool output = access == "WRITE_ONLY";
    VornakImageVariable image(name, "__global", access, "CL_UNORM_INT8", "CL_RGBA", width, height,
                              output ? ARG_OUTPUT : ARG_INPUT,
                              output ? "CL_MEM_WRITE_ONLY" : "CL_MEM_READ_ONLY", output);
    // Four bytes a pixel, so 3 x 2 pixels take 24 bytes. The cast comes first so that the product
    // is computed as size_t.
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = imagePixelByte(static_cast<unsigned>(i));
    }
    image.InitRawData(pixels.data(), static_cast<int>(pixels.size()));
    return variableArg(image);
}

Bytes samplerArg(const std::string& name, bool normalized, const std::string& addressing,
                 const std::string& filter) {
    VornakSamplerVariable sampler(name, normalized, addressing, filter);
    return variableArg(sampler);
}

Bytes valueArg(const std::string& name, EVornakPrimitives primitive, unsigned width,
               const std::string& type, const std::string& text) {
    VornakUniformVariable value(name, "__private", "NONE", primitive, width, type);
    value.Initialize(text, 0);
    return variableArg(value);
}

// Has to stay in step with kLoopKernel, whose result it predicts. For n = 3 and gid = 2 the sum is
// 0 + 1 + 2, and the result 5; with n of 0 or less it is gid alone.
int loopKernelResult(int n, int gid) {
    int s = 0;
    for (int j = 0; j < n; j++) {
        s += j % 7;
    }
    return s + gid;
}

DebugSessionEnvironment::DebugSessionEnvironment() {
    const char* path = std::getenv("PATH");
    m_oldPath = path != nullptr ? path : "";
    const char* kit = std::getenv("KIT_BIN_DIR");
    // Processes started from here on inherit this PATH, so the object has to exist before the
    // server starts. Without KIT_BIN_DIR the current directory goes first.
    setenv("PATH", (std::string(kit != nullptr ? kit : ".") + ":" + m_oldPath).c_str(), 1);
    // The limit is 2^30 bytes; it is static state that the destructor leaves in place.
    VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30, CL_DEVICE_TYPE_CPU);
}

DebugSessionEnvironment::~DebugSessionEnvironment() {
    setenv("PATH", m_oldPath.c_str(), 1);
}

std::vector<std::string> sessionDirectories() {
    std::vector<std::string> found;
    if (DIR* dir = opendir(tempDir().c_str())) {
        while (const dirent* entry = readdir(dir)) {
            // rfind from position 0 can match only at the start, which makes it a prefix test. The
            // names are collected without their directory, in readdir's order.
            if (std::string(entry->d_name).rfind("dbg-", 0) == 0) {
                found.push_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    return found;
}

std::optional<int> stopServer(ServerProcess& server) {
    const std::optional<int> code = server.stop();
    // Removed only after the stop, so that a log written while the server shuts down goes too. A
    // missing log is fine, as unlink's result is ignored.
    unlink((tempDir() + "VNError" + std::to_string(server.port()) + ".log").c_str());
    return code;
}

std::string DebugCalls::answer(int32_t code, const std::vector<Bytes>& arguments,
                               const std::string& shown) {
    const CallReply reply = call(m_port, code, arguments);
    const std::string text = reply.done(code) ? reply.resultText() : "<no answer>";
    // The trace keeps at most 80 characters of an answer, while the caller gets it whole.
    m_trace += std::to_string(code) + (shown.empty() ? "" : " " + shown) + " -> \"" +
               (text == "<none>" ? "" : text.substr(0, 80)) + "\"\n";
    return text == "<none>" ? "" : text;
}

std::unique_ptr<VornakBaseVariable> DebugCalls::readBack(const std::string& name) {
    const CallReply reply = call(m_port, 32, {textArg(name)});
    // A body longer than 4 bytes keeps the size passed on below from wrapping under zero.
    const bool read =
        reply.frames.size() == 2u && reply.frames[0].type == 7 && reply.frames[0].body.size() > 4;
    m_trace += "32 " + name + (read ? " -> read back\n" : " -> nothing\n");
    if (!read) {
        return nullptr;
    }
    const Bytes& body = reply.frames[0].body;
    // Decoding starts after the first 4 bytes, so a body of 20 leaves 16. The caller owns the
    // result.
    return std::unique_ptr<VornakBaseVariable>(VornakBaseVariable::DeSerializeVariable(
        reinterpret_cast<const char*>(body.data()) + 4, body.size() - 4));
}

} // namespace ServerTesting
