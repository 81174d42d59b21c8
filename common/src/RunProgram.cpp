// RunProgram.cpp - external programs run from an argument vector; no shell ever sees the data.
#include "common/RunProgram.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Zavik::OpenCL::Tools {

namespace {
// What a shell reports when it cannot run the command: exit code 127.
constexpr int kNotRunStatus = 127 << 8;

// A file in memory that holds `text`, read from its start; -1 when it cannot be made.
int InputFile(const std::string& text) {
    const int fd = memfd_create("input", MFD_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int RunProgram(const std::vector<std::string>& argv, std::string* errors,
               const std::string* input) {
    if (argv.empty()) {
        return -1;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    int ends[2] = {-1, -1}; // read end, write end of the pipe of the standard error
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int inputFd = input != nullptr ? InputFile(*input) : -1;
    if (input != nullptr) {
        if (inputFd < 0) {
            posix_spawn_file_actions_destroy(&actions);
            return kNotRunStatus;
        }
        posix_spawn_file_actions_adddup2(&actions, inputFd, STDIN_FILENO);
    }
    if (errors != nullptr) {
        errors->clear();
        if (pipe2(ends, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            if (inputFd >= 0) {
                close(inputFd);
            }
            return kNotRunStatus;
        }
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
    }
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (inputFd >= 0) {
        close(inputFd);
    }
    if (ends[1] >= 0) {
        close(ends[1]);
    }
    if (spawned == 0 && ends[0] >= 0) {
        char chunk[4096];
        for (;;) {
            const ssize_t got = read(ends[0], chunk, sizeof chunk);
            if (got > 0) {
                errors->append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                break;
            }
        }
    }
    if (ends[0] >= 0) {
        close(ends[0]);
    }
    if (spawned != 0) {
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
