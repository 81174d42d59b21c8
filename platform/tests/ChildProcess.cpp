// ChildProcess.cpp - runs a program for a test, with changed environment, and collects its output.
#include "ChildProcess.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Builds the child's environment and argument arrays, starts it with both output streams on one
// pipe, reads that pipe to its end and then reaps the child. Reading comes before waiting because
// a child that fills the pipe would block and never exit.
extern char** environ;

namespace Zavik::OpenCL::Driver::Testing {

ChildResult runChild(const std::vector<std::string>& argv,
                     const std::map<std::string, std::string>& environment) {
    ChildResult result;
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // Variables named in `environment` are dropped here, so an override never sits beside the
        // inherited entry: for PATH=/bin the key looked up is PATH.
        if (environment.count(text.substr(0, text.find('='))) == 0) {
            env.push_back(text);
        }
    }
    for (const auto& [name, value] : environment) {
        if (!value.empty()) {
            env.push_back(name + "=" + value);
        }
    }
    std::vector<char*> envp;
    // The pointers aim into the strings of `env`, so it must be complete by now: growing it could
    // move them.
    for (std::string& text : env) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) {
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds this write end open, read cannot return 0 and the loop below would
    // not finish.
    close(fds[1]);
    if (spawned == 0) {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(fds[0], buffer, sizeof buffer)) != 0) {
            if (n > 0) {
                result.output.append(buffer, static_cast<size_t>(n));
            } else if (errno != EINTR) {
                break;
            }
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A child ended by a signal leaves exitCode at -1.
        if (WIFEXITED(status)) {
            result.exitCode = WEXITSTATUS(status);
        }
    }
    close(fds[0]);
    return result;
}

} // namespace Zavik::OpenCL::Driver::Testing
