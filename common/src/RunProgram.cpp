// RunProgram.cpp - external programs run from an argument vector; no shell ever sees the data.
#include "common/RunProgram.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

extern char** environ;

namespace Zavik::OpenCL::Tools {

namespace {
// What a shell reports when it cannot run the command: exit code 127.
constexpr int kNotRunStatus = 127 << 8;

// The programs the calls wait for. A program leaves the set before it is reaped, so that its
// number is never signalled once the system may have given it to another process.
std::mutex g_runningLock;
std::set<pid_t> g_running;

struct ProcessEntry {
    pid_t parent = 0;
    char state = '?';
};

// Every process's parent and state, from the system's table.
std::map<pid_t, ProcessEntry> ReadProcessTable() {
    std::map<pid_t, ProcessEntry> table;
    DIR* processes = opendir("/proc");
    if (processes == nullptr) {
        return table;
    }
    while (const dirent* entry = readdir(processes)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        if (pid <= 0 || !std::getline(stat, line)) {
            continue;
        }
        // "pid (name) state ppid ...": the name may hold anything but ends at the last ')'.
        const std::size_t nameEnd = line.rfind(')');
        if (nameEnd != std::string::npos && nameEnd + 4 < line.size()) {
            table[pid] = {static_cast<pid_t>(std::atoi(line.c_str() + nameEnd + 4)),
                          line[nameEnd + 2]};
        }
    }
    closedir(processes);
    return table;
}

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

// Appends what `fd` gives to `text` until its end.
void ReadToEnd(int fd, std::string& text) {
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got > 0) {
            text.append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
}

// The status of the program `pid` that the calls wait for, once it has ended: its end, then its
// leaving the set, then its reaping.
int WaitForEnd(pid_t pid) {
    siginfo_t ended{};
    while (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    {
        const std::lock_guard<std::mutex> lock(g_runningLock);
        g_running.erase(pid);
    }
    int status = 0;
    pid_t waited = 0;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited == pid ? status : kNotRunStatus;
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
    int spawned = 0;
    {
        const std::lock_guard<std::mutex> lock(g_runningLock);
        spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        if (spawned == 0) {
            g_running.insert(pid);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    if (inputFd >= 0) {
        close(inputFd);
    }
    if (ends[1] >= 0) {
        close(ends[1]);
    }
    if (spawned == 0 && ends[0] >= 0) {
        ReadToEnd(ends[0], *errors);
    }
    if (ends[0] >= 0) {
        close(ends[0]);
    }
    if (spawned != 0) {
        return kNotRunStatus;
    }
    return WaitForEnd(pid);
}

void StopRunningPrograms(int signal) {
    const std::lock_guard<std::mutex> lock(g_runningLock);
    if (g_running.empty()) {
        return;
    }
    // A program may have started programs of its own (the SPIR generator runs the compiler),
    // which would hold the output its caller reads: the whole tree is stopped first, so that none
    // starts another or leaves one behind, then ended.
    std::set<pid_t> tree(g_running.begin(), g_running.end());
    for (const pid_t pid : tree) {
        kill(pid, SIGSTOP);
    }
    for (int round = 0; round < 100; ++round) {
        bool settled = true;
        for (const auto& [pid, process] : ReadProcessTable()) {
            if (tree.count(process.parent) != 0 && tree.insert(pid).second) {
                kill(pid, SIGSTOP);
                settled = false;
            }
            // Stopped, or already gone.
            if (tree.count(pid) != 0 && process.state != 'T' && process.state != 'Z' &&
                process.state != 'X') {
                settled = false;
            }
        }
        if (settled) {
            break;
        }
        usleep(1000);
    }
    for (const pid_t pid : tree) {
        kill(pid, signal);
        kill(pid, SIGCONT);
    }
}

} // namespace Zavik::OpenCL::Tools
