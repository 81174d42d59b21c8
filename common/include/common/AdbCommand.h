// AdbCommand.h - the one way the kit runs the Android Debug Bridge for a short command, and what
// it asks adb about a device.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

// How long a device listing may take.
constexpr int kAdbListingTimeoutMs = 30000;

// Runs the adb program at `adbPath` with `arguments`, straight from an argument vector (no shell
// ever sees a serial or a path), and waits for it. A negative `timeoutMs` waits as long as it
// takes; otherwise a command still running after that long is killed. With `output`, the
// command's standard output is collected there; without, it goes where the caller's goes. With
// `errors`, its standard error is collected there, followed by why adb did not end normally
// (not started, ended by a signal, killed at the time limit or stopped, AdbCallLimits), naming
// the device when the arguments start with "-s" and its serial. `output` and `errors` may be the
// same string: it then gets both, in the order adb wrote them.
// Returns the exit code, or -1 when adb did not start, did not end normally or was killed.
int RunAdbCommand(const std::string& adbPath, const std::vector<std::string>& arguments,
                  std::string* output = nullptr, int timeoutMs = -1, std::string* errors = nullptr);

// While it lives, every adb command run on the constructing thread can be stopped through `stop`
// (when given: adb is killed within a tenth of a second of it becoming true, and the command
// fails saying it was stopped), and a command asked to wait as long as it takes waits at most
// `limitMs` (when not negative). A thread that talks to adb for the window (a build's pushes,
// pulls and the device's compiler) opens one, so that no adb it runs can hold it for good.
class AdbCallLimits {
public:
    AdbCallLimits(const std::atomic<bool>* stop, int limitMs);
    ~AdbCallLimits();
    AdbCallLimits(const AdbCallLimits&) = delete;
    AdbCallLimits& operator=(const AdbCallLimits&) = delete;

private:
    const std::atomic<bool>* mOuterStop;
    int mOuterLimitMs;
};

// adb hands the words after "shell" to the device's shell joined by blanks, and that shell splits
// them again. A word quoted here comes out of that split as the same one word: words made only of
// characters no shell treats specially stay as they are, every other word is put in single
// quotes (a quote inside as '\'').
std::string QuoteForDeviceShell(const std::string& word);
// "-s", serial, "shell" and the words of `command`, each quoted for the device's shell.
std::vector<std::string> DeviceShellCommand(const std::string& serial,
                                            const std::vector<std::string>& command);

// One line telling that `step` failed: with the exit code and, when there is any, what was
// printed (trimmed), or for a negative code why the program did not end normally (`printed`).
std::string DescribeAdbFailure(const std::string& step, int exitCode, const std::string& printed);

// The state adb lists for the device `serial` ("device" when online, "offline", "unauthorized",
// ...); empty when the listing does not name it or could not be read, in which case `failure`
// (when given) tells why the listing failed, or stays empty when it was read.
// A listing that adb did not answer within its limit is told as such, without running adb
// again, to the checks of the same device with the same adb that follow within a few seconds.
std::string AdbDeviceState(const std::string& adbPath, const std::string& serial,
                           std::string* failure = nullptr, int timeoutMs = kAdbListingTimeoutMs);
// One line for a message: the device's state as adb lists it, that adb does not list it, or why
// adb could not list devices. `online` (when given) tells whether the state is "device".
std::string DescribeAdbDevice(const std::string& adbPath, const std::string& serial,
                              bool* online = nullptr);
// The message of a device that cannot be used: a first line naming the cause (the device is
// offline, unauthorized, in another state or not listed, or adb could not list the devices) and
// then DescribeAdbDevice's line.
std::string DescribeUnusableDevice(const std::string& adbPath, const std::string& serial);

} // namespace Zavik::OpenCL::Tools
