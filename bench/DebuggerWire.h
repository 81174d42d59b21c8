// DebuggerWire.h - what the debugger benchmarks share: timing, calls to a kit server that must be
// answered, the int buffer they bind, the runtime's kernel cache count and the peer
// interpreter's interactive debugger running the same kernel.
#pragma once

#include "WireClient.h"

#include "engine/VornakBufferVariable.h"

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ServerTesting {

inline double now() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline std::string answer(uint16_t port, int32_t code, const std::vector<Bytes>& arguments) {
    const CallReply reply = call(port, code, arguments);
    if (!reply.done(code)) {
        std::fprintf(stderr, "code %d got no answer\n", code);
        std::exit(1);
    }
    return reply.resultText();
}

inline void expect(const std::string& got, const std::string& wanted, const char* what) {
    if (got != wanted) {
        std::fprintf(stderr, "%s answered \"%s\"\n", what, got.c_str());
        std::exit(1);
    }
}

// An output int buffer of `count` zeroes, as the panel binds it.
inline Bytes bufferArgument(int count) {
    Zavik::OpenCL::Tools::VornakBufferVariable buffer(
        "a", "__global", "NONE", Zavik::OpenCL::Tools::VORNAK_INT, 1, "int",
        static_cast<unsigned>(count), "", false, true, Zavik::OpenCL::Tools::ARG_OUTPUT,
        "CL_MEM_READ_WRITE", true);
    std::string error;
    buffer.Initialize(&error, true, 0);
    buffer.serializeVariable();
    std::vector<char> bytes;
    buffer.copySerializedData(bytes);
    return Bytes(bytes.begin(), bytes.end());
}

// What the runtime compiled into its kernel cache: programs and kernels' machine code (its own
// temporary files do not count).
inline std::size_t compiledUnder(const std::filesystem::path& dir) {
    std::size_t count = 0;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file() &&
            (it->path().extension() == ".so" || it->path().filename() == "program.bc"))
            ++count;
    return count;
}

// The peer's debugger: the host program under "oclgrind -i" reading `commands`; the launch's
// time as the host program measured it. Negative when the peer could not run.
inline double peerRun(const std::string& host, const std::string& source, int global, int local,
                      const std::string& commands, const std::filesystem::path& dir) {
    const std::filesystem::path script = dir / "commands.txt";
    const std::filesystem::path log = dir / "peer.txt";
    std::ofstream(script) << commands;
    const std::string command = "oclgrind -i '" + host + "' '" + source + "' " +
                                std::to_string(global) + " " + std::to_string(local) + " < '" +
                                script.string() + "' > '" + log.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) == 127)
        return -1;
    std::ifstream in(log);
    std::string line;
    double measured = -1;
    while (std::getline(in, line))
        if (line.rfind("ELAPSED ", 0) == 0)
            measured = std::atof(line.c_str() + 8);
    return measured;
}

} // namespace ServerTesting
