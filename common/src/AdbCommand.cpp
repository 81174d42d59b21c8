// AdbCommand.cpp - adb started with posix_spawn from an argument vector, its output read through
// a pipe while the time limit runs.
#include "common/AdbCommand.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Zavik::OpenCL::Tools {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for `pid` and turns its status into an exit code (-1 unless it exited).
int reap(pid_t pid, bool block) {
    int status = 0;
    pid_t waited = 0;
    do {
        waited = waitpid(pid, &status, block ? 0 : WNOHANG);
    } while (waited < 0 && errno == EINTR);
    if (waited == 0) {
        return -2; // still running
    }
    if (waited != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

} // namespace

int RunAdbCommand(const std::string& adbPath, const std::vector<std::string>& arguments,
                  std::string* output, int timeoutMs) {
    if (adbPath.empty()) {
        return -1;
    }
    std::vector<std::string> argv;
    argv.reserve(arguments.size() + 1);
    argv.push_back(adbPath);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (std::string& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);

    int pipeEnds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output != nullptr) {
        output->clear();
        if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return -1;
        }
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    }
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (pipeEnds[1] >= 0) {
        close(pipeEnds[1]);
    }
    if (spawned != 0) {
        if (pipeEnds[0] >= 0) {
            close(pipeEnds[0]);
        }
        return -1;
    }

    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    auto timeLeft = [&]() -> int {
        if (timeoutMs < 0) {
            return 100;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left <= 0 ? 0 : static_cast<int>(left < 100 ? left : 100);
    };
    bool timedOut = false;
    int code = -2;
    // The output is read until adb closes it, so that a full pipe never stalls the command.
    while (pipeEnds[0] >= 0) {
        pollfd readable{pipeEnds[0], POLLIN, 0};
        const int ready = poll(&readable, 1, timeLeft());
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready > 0) {
            char chunk[4096];
            const ssize_t got = read(pipeEnds[0], chunk, sizeof chunk);
            if (got > 0) {
                output->append(chunk, static_cast<std::size_t>(got));
                continue;
            }
            if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                break;
            }
        }
        if (timeoutMs >= 0 && timeLeft() == 0) {
            timedOut = true;
            break;
        }
    }
    if (pipeEnds[0] >= 0) {
        close(pipeEnds[0]);
    }
    while (!timedOut) {
        code = reap(pid, false);
        if (code != -2) {
            return code;
        }
        if (timeoutMs >= 0 && timeLeft() == 0) {
            timedOut = true;
            break;
        }
        usleep(10000);
    }
    kill(pid, SIGKILL);
    reap(pid, true);
    return -1;
}

} // namespace Zavik::OpenCL::Tools
