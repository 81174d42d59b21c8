// AdbCommand.cpp - adb started with posix_spawn from an argument vector, its output read through
// pipes while the time limit runs.
#include "common/AdbCommand.h"

#include "common/HostStrings.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Zavik::OpenCL::Tools {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for `pid` and turns its status into an exit code: -1 when it ended by a signal (named in
// `signal`), -2 while it still runs.
int reap(pid_t pid, bool block, int* signal) {
    int status = 0;
    pid_t waited = 0;
    do {
        waited = waitpid(pid, &status, block ? 0 : WNOHANG);
    } while (waited < 0 && errno == EINTR);
    if (waited == 0) {
        return -2; // still running
    }
    if (waited == pid && WIFSIGNALED(status)) {
        *signal = WTERMSIG(status);
    }
    if (waited != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// A pipe whose write end becomes the child's `target` descriptor; false when none could be made.
bool redirect(int ends[2], int target, posix_spawn_file_actions_t& actions) {
    if (pipe2(ends, O_CLOEXEC) != 0) {
        ends[0] = ends[1] = -1;
        return false;
    }
    posix_spawn_file_actions_adddup2(&actions, ends[1], target);
    return true;
}

void closeEnd(int& end) {
    if (end >= 0) {
        close(end);
        end = -1;
    }
}

// The limits of the calling thread's AdbCallLimits: its stop flag (null: none) and the longest
// wait of a command asked to wait as long as it takes (negative: none).
thread_local const std::atomic<bool>* tStop = nullptr;
thread_local int tLimitMs = -1;

// A command's time limit; a negative one never passes. It passes at once when the thread's stop
// flag is set.
class TimeLimit {
public:
    explicit TimeLimit(int ms)
        : mMs(ms), mDeadline(Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms)) {}
    // How long the next wait may block: at most 100 ms, so that the limit and the stop flag are
    // looked at often; 0 once it has passed.
    int nextWaitMs() const {
        if (stopped()) {
            return 0;
        }
        if (mMs < 0) {
            return 100;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(mDeadline - Clock::now()).count();
        return left <= 0 ? 0 : static_cast<int>(left < 100 ? left : 100);
    }
    bool passed() const { return stopped() || (mMs >= 0 && nextWaitMs() == 0); }
    bool stopped() const { return tStop != nullptr && tStop->load(); }

private:
    int mMs;
    Clock::time_point mDeadline;
};

// "adb" and, when the arguments name one ("-s" and a serial first), "for the device" and its
// serial.
std::string AdbFor(const std::vector<std::string>& arguments) {
    if (arguments.size() >= 2 && arguments[0] == "-s") {
        return "adb for the device " + arguments[1];
    }
    return "adb";
}

// A time limit as a message says it: whole seconds from a second up.
std::string LimitText(int ms) {
    if (ms < 1000) {
        return std::to_string(ms) + " ms";
    }
    return std::to_string((ms + 999) / 1000) + " s";
}

// Starts adb with `arguments`; its standard output and error go through a pipe each into
// `readEnds` where `sinks` has a string for them, and are left as the caller's otherwise.
// Returns 0 with `pid` set, or the errno of the failed start (no pipe is left open then).
int spawnAdb(const std::string& adbPath, const std::vector<std::string>& arguments,
             std::string* const sinks[2], int readEnds[2], pid_t& pid) {
    std::vector<std::string> argv;
    argv.reserve(arguments.size() + 1);
    argv.push_back(adbPath);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (std::string& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);

    // Each pipe's read end, write end.
    int ends[2][2] = {{-1, -1}, {-1, -1}};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    bool piped = true;
    for (int i = 0; i < 2; ++i) {
        if (sinks[i] != nullptr) {
            piped = piped && redirect(ends[i], i == 0 ? STDOUT_FILENO : STDERR_FILENO, actions);
        }
    }
    const int spawned =
        piped ? posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) : errno;
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 2; ++i) {
        closeEnd(ends[i][1]);
        if (spawned != 0) {
            closeEnd(ends[i][0]);
        }
        readEnds[i] = ends[i][0];
    }
    return spawned;
}

// Reads the pipes at `readEnds` into their sinks until adb closes them, so that a full pipe never
// stalls the command, closing each end it has read to its end. False when the limit passed
// first.
bool drainPipes(int readEnds[2], std::string* const sinks[2], const TimeLimit& limit) {
    while (readEnds[0] >= 0 || readEnds[1] >= 0) {
        pollfd readable[2];
        nfds_t count = 0;
        int which[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            if (readEnds[i] >= 0) {
                readable[count] = pollfd{readEnds[i], POLLIN, 0};
                which[count++] = i;
            }
        }
        const int ready = poll(readable, count, limit.nextWaitMs());
        if (ready < 0 && errno != EINTR) {
            return true;
        }
        for (nfds_t k = 0; ready > 0 && k < count; ++k) {
            if (readable[k].revents == 0) {
                continue;
            }
            const int i = which[k];
            char chunk[4096];
            const ssize_t got = read(readEnds[i], chunk, sizeof chunk);
            if (got > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                closeEnd(readEnds[i]);
            }
        }
        if (limit.passed()) {
            return false;
        }
    }
    return true;
}

} // namespace

AdbCallLimits::AdbCallLimits(const std::atomic<bool>* stop, int limitMs)
    : mOuterStop(tStop), mOuterLimitMs(tLimitMs) {
    tStop = stop;
    tLimitMs = limitMs;
}

AdbCallLimits::~AdbCallLimits() {
    tStop = mOuterStop;
    tLimitMs = mOuterLimitMs;
}

std::string QuoteForDeviceShell(const std::string& word) {
    const bool plain =
        !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                "0123456789@%_+=:,./-") == std::string::npos;
    if (plain) {
        return word;
    }
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::vector<std::string> DeviceShellCommand(const std::string& serial,
                                            const std::vector<std::string>& command) {
    std::vector<std::string> arguments{"-s", serial, "shell"};
    for (const std::string& word : command) {
        arguments.push_back(QuoteForDeviceShell(word));
    }
    return arguments;
}

int RunAdbCommand(const std::string& adbPath, const std::vector<std::string>& arguments,
                  std::string* output, int timeoutMs, std::string* errors) {
    if (errors != nullptr) {
        errors->clear();
    }
    if (output != nullptr) {
        output->clear();
    }
    if (adbPath.empty()) {
        if (errors != nullptr) {
            *errors = "no adb program is set";
        }
        return -1;
    }
    // [0]: standard output, [1]: standard error.
    std::string* sinks[2] = {output, errors};
    if (TimeLimit(0).stopped()) {
        if (errors != nullptr) {
            *errors = AdbFor(arguments) + " was stopped";
        }
        return -1;
    }
    int readEnds[2] = {-1, -1};
    pid_t pid = 0;
    const int spawned = spawnAdb(adbPath, arguments, sinks, readEnds, pid);
    if (spawned != 0) {
        if (errors != nullptr) {
            *errors = "adb could not be started (" + adbPath + ": " + std::strerror(spawned) + ")";
        }
        return -1;
    }
    if (timeoutMs < 0) {
        timeoutMs = tLimitMs;
    }
    const TimeLimit limit(timeoutMs);
    const bool drained = drainPipes(readEnds, sinks, limit);
    for (int& end : readEnds) {
        closeEnd(end);
    }
    int signal = 0;
    while (drained) {
        const int code = reap(pid, false, &signal);
        if (code != -2) {
            if (code == -1 && errors != nullptr) {
                *errors += AdbFor(arguments) + " ended by signal " + std::to_string(signal);
            }
            return code;
        }
        if (limit.passed()) {
            break;
        }
        usleep(10000);
    }
    kill(pid, SIGKILL);
    reap(pid, true, &signal);
    if (errors != nullptr) {
        *errors += AdbFor(arguments) + (limit.stopped()
                                            ? std::string(" was stopped")
                                            : " did not answer within " + LimitText(timeoutMs));
    }
    return -1;
}

std::string DescribeAdbFailure(const std::string& step, int exitCode, const std::string& printed) {
    const std::string text = TrimString(printed, " \t\r\n");
    if (exitCode < 0) {
        return step + " failed" + (text.empty() ? std::string() : ": " + text);
    }
    return step + " failed with exit code " + std::to_string(exitCode) +
           (text.empty() ? std::string() : ": " + text);
}

namespace {

// The last device listing that adb did not answer in time, and the device it was for: a check of
// that device that follows at once (a refresh asks whether the device is online, then why it is
// not) is told the same without waiting the limit again.
struct UnansweredListing {
    std::mutex lock;
    std::string adbPath;
    std::string serial;
    Clock::time_point at;
    std::string failure;
};
UnansweredListing& LastUnansweredListing() {
    static UnansweredListing last;
    return last;
}
constexpr auto kUnansweredListingKept = std::chrono::seconds(5);

} // namespace

std::string AdbDeviceState(const std::string& adbPath, const std::string& serial,
                           std::string* failure, int timeoutMs) {
    UnansweredListing& last = LastUnansweredListing();
    {
        const std::lock_guard<std::mutex> held(last.lock);
        if (!last.adbPath.empty() && last.adbPath == adbPath && last.serial == serial &&
            Clock::now() - last.at < kUnansweredListingKept) {
            if (failure != nullptr) {
                *failure = last.failure;
            }
            return std::string();
        }
    }
    std::string listing;
    std::string errors;
    const int code = RunAdbCommand(adbPath, {"devices"}, &listing, timeoutMs, &errors);
    if (code < 0 && errors.find(" did not answer within ") != std::string::npos) {
        const std::lock_guard<std::mutex> held(last.lock);
        last.adbPath = adbPath;
        last.serial = serial;
        last.at = Clock::now();
        last.failure = errors;
    }
    if (code != 0) {
        if (failure != nullptr) {
            *failure = code < 0 ? errors : "adb devices exited with code " + std::to_string(code);
        }
        return std::string();
    }
    // One device a line: its serial, a tab and its state ("no permissions (...)" included).
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos) {
            end = listing.size();
        }
        std::string line = listing.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const size_t tab = line.find('\t');
        if (tab != std::string::npos && line.compare(0, tab, serial) == 0) {
            return line.substr(tab + 1);
        }
    }
    return std::string();
}

namespace {

// DescribeAdbDevice's line for a listing that gave `state` or failed with `failure`.
std::string DeviceLine(const std::string& serial, const std::string& state,
                       const std::string& failure) {
    if (!failure.empty()) {
        return failure;
    }
    if (state.empty()) {
        return "adb does not list the device " + serial;
    }
    return "adb reports the device " + serial + " as \"" + state + "\"";
}

} // namespace

std::string DescribeAdbDevice(const std::string& adbPath, const std::string& serial, bool* online) {
    std::string failure;
    const std::string state = AdbDeviceState(adbPath, serial, &failure, kAdbListingTimeoutMs);
    if (online != nullptr) {
        *online = state == "device";
    }
    return DeviceLine(serial, state, failure);
}

std::string DescribeUnusableDevice(const std::string& adbPath, const std::string& serial) {
    std::string failure;
    const std::string state = AdbDeviceState(adbPath, serial, &failure, kAdbListingTimeoutMs);
    const std::string device = "Remote device \"" + serial + "\"";
    std::string first;
    if (!failure.empty()) {
        first = device + " cannot be reached: adb could not list the devices.";
    } else if (state.empty()) {
        first = device + " is not connected.";
    } else if (state == "offline" || state == "unauthorized") {
        first = device + " is " + state + ".";
    } else {
        first = device + " is not ready.";
    }
    return first + "\n" + DeviceLine(serial, state, failure);
}

} // namespace Zavik::OpenCL::Tools
