// RunTool.h - running a kit program as a user would, for the offline compiler's tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace compiler_test {

// Starts a program in a child process and gathers its exit code and both output streams. RunTool
// reads standard output through a pipe while the child runs, but sends standard error to a
// temporary file read after the child has ended, so a child that writes much to both cannot block
// on an undrained pipe. RunRyx is the same call with the program taken from KIT_BIN_DIR.
struct ToolRun {
    int exitCode = -1; // -1 when the program did not end normally
    std::string out;
    std::string err;
};

inline std::string EnvOr(const char* name, const char* fallback) {
    // A variable that is set but empty yields the empty text, not the fallback.
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

inline std::string KitBin() {
    return EnvOr("KIT_BIN_DIR", "");
}
inline std::string SourceDir() {
    return EnvOr("KIT_SOURCE_DIR", "");
}
inline std::string FixtureDir() {
    return SourceDir() + "/compiler/tests/fixtures";
}

inline std::string ReadFile(const std::string& path) {
    // A file that cannot be opened reads as empty text.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& text) {
    // The unnamed stream closes at the end of the statement, so the text is written out before a
    // child is started.
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh directory under /tmp, removed by the destructor.
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/compiler_test.XXXXXX";
        if (mkdtemp(name) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_path = name;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    // A copy would delete the directory while the other object still names it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Runs `program` with `args` in `cwd` (unchanged when empty), with the environment of the test
// plus `env` ("NAME=value" sets, "NAME" alone removes). With `seconds` above 0 a program still
// running after that long is killed (and reported with exit code -1).
inline ToolRun RunTool(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd = "", const std::vector<std::string>& env = {},
                       const std::string& argv0 = "", int seconds = 0) {
    char errName[] = "/tmp/compiler_test_err.XXXXXX";
    const int errFd = mkstemp(errName);
    int fds[2];
    if (errFd < 0 || pipe(fds) != 0) {
        throw std::runtime_error("cannot set up the child's output");
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(errFd, 2);
        close(fds[0]);
        close(fds[1]);
        close(errFd);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            // _exit skips the exit handlers and buffered output inherited from the test. The
            // caller sees 126 for a failed chdir and 127 for a failed exec.
            _exit(126);
        }
        for (const std::string& e : env) {
            // Only the first '=' splits, so "A=b=c" sets A to "b=c".
            const auto eq = e.find('=');
            if (eq == std::string::npos) {
                unsetenv(e.c_str());
            } else {
                setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
            }
        }
        std::vector<std::string> all{argv0.empty() ? program : argv0};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) {
            // These pointers lead into the strings of `all`, which must stay unchanged until the
            // exec.
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        // A bare name is searched for on PATH, as already changed by `env`.
        if (program.find('/') == std::string::npos) {
            execvp(program.c_str(), argv.data());
        } else {
            execv(program.c_str(), argv.data());
        }
        _exit(127);
    }
    // While the parent holds the write end, read would never report end of file.
    close(fds[1]);
    close(errFd);
    ToolRun run;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (bool bounded = seconds > 0;;) {
        if (bounded) {
            // The time left is worked out anew each round, so steady output cannot extend the
            // limit: with 5 seconds allowed and 3.2 gone, poll waits at most 1800 ms.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd wait{fds[0], POLLIN, 0};
            const int ready = left.count() > 0 ? poll(&wait, 1, static_cast<int>(left.count())) : 0;
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready == 0) {
                kill(pid, SIGKILL); // what it wrote so far is still read below
                bounded = false;
            }
        }
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        run.out.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal, such as the SIGKILL above, keeps the initial -1.
    if (WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    run.err = ReadFile(errName);
    unlink(errName);
    return run;
}

inline ToolRun RunRyx(const std::vector<std::string>& args, const std::string& cwd = "",
                      const std::vector<std::string>& env = {}) {
    return RunTool(KitBin() + "/ryx64", args, cwd, env);
}

} // namespace compiler_test
