// RunProgram.cpp - external programs run from an argument vector; no shell ever sees the data.
#include "common/RunProgram.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace Zavik::OpenCL::Tools {

namespace {
// What a shell reports when it cannot run the command: exit code 127.
constexpr int kNotRunStatus = 127 << 8;
} // namespace

int RunProgram(const std::vector<std::string>& argv) {
    if (argv.empty()) {
        return -1;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        return kNotRunStatus;
    }
    int status = 0;
    pid_t waited = 0;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited == pid ? status : kNotRunStatus;
}

} // namespace Zavik::OpenCL::Tools
