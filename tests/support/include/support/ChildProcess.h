// ChildProcess.h - runs a piece of a test in a child process.
//
// For state a process keeps once it is set (the start directory of the path searches, the
// usage-report program found on the first report, the environment): each case starts from the
// parent's state and leaves the parent untouched.
#pragma once

#include "common/KitError.h"

#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <string>

namespace kit_test {

struct ChildResult {
    bool exitedNormally = false;
    std::string output; // what the body returned, or "throw: <text>" for a thrown text
};

// Forks, runs `body` in the child and hands back the text it returned.
inline ChildResult RunInChild(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return {};
    }
    if (pid == 0) {
        close(fds[0]);
        std::string out;
        try {
            out = body();
        } catch (const KitError& text) {
            out = "throw: " + text.text();
        } catch (const std::exception& e) {
            out = std::string("exception: ") + e.what();
        }
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    ChildResult result;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) {
        result.output.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid) {
        result.exitedNormally = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return result;
}

} // namespace kit_test
