// sim_adb - stands in for adb in tests; no device is involved.
//
// Environment:
//   SIM_ADB_LOG        file that gets one line per run: the arguments (without the program
//                      name), separated by tabs
//   SIM_ADB_ROOT       directory standing for the device's file system: "push <host> <device>"
//                      copies <host> to SIM_ADB_ROOT/<device>, "pull <device> <host>" copies
//                      SIM_ADB_ROOT/<device> to <host> when it is there
//   SIM_ADB_EXIT       exit status of a failing run (default 1 when SIM_ADB_FAIL_MATCH is set)
//   SIM_ADB_FAIL_MATCH when set, only runs with an argument containing this text fail;
//                      otherwise every run fails when SIM_ADB_EXIT is set to a non-zero value
//   SIM_ADB_SIGNAL     a failing run ends by this signal (a crash) instead of an exit status
//   SIM_ADB_HANG_MATCH when set, a run with an argument containing this text (after it is logged)
//                      answers nothing and does not end until it is killed, as an adb whose
//                      device stopped answering; it ends by itself once the process that ran it
//                      has ended, so that a test that died leaves no such run behind
//   SIM_ADB_DEVICES    file whose content a "devices" run writes to standard output, as the
//                      device listing
//   SIM_ADB_RYX        program run in place of the device's compiler: "shell <dir>/ryx32 <args>"
//                      runs it with <args> (split as the device's shell splits them, see below),
//                      device paths in them ("/data/...", also after '=' or a space) turned into
//                      paths under SIM_ADB_ROOT, and ends with its exit status; without it such a
//                      run does nothing
// "shell rm|rmdir|mkdir|chmod ..." act on SIM_ADB_ROOT as the device's commands do (see the device
// mode below). The compiler's log names device paths as "/data/...", as on a device. A push or pull
// whose target is a directory (a device path ending in '/', or an existing host directory) copies
// into it under the source's own name. A failing run copies and lists nothing.
//
// Device mode, when SIM_ADB_DEVICE names a directory: one device as adb shows it (after the
// logging and the failures asked for above).
//   SIM_ADB_DEVICE/state  the device's state as "devices" lists it: device (when the file is
//                         missing), offline, unauthorized, or absent (not listed at all)
//   SIM_ADB_DEVICE/fs     the device's file system: device path /x is SIM_ADB_DEVICE/fs/x
//   SIM_ADB_SERIAL        its serial (default emulator-5554); "-s" with another one fails
//   push, pull            copy as adb does, with adb's messages and exit code 1 on failure
//   shell WORDS           the words joined by blanks and split again as the device's shell
//                         splits them (quotes, backslashes, ';'); any other shell syntax outside
//                         quotes fails the run with exit 2 and says so. Commands: cd, rm [-f],
//                         rmdir, mkdir [-p], chmod, and programs by path: a missing one is "not
//                         found" with exit 127; ryx32 runs SIM_ADB_RYX (device paths in its
//                         arguments mapped), VNServer32 runs SIM_ADB_SERVER with its port moved
//                         into the device's network: each device port stands on a free loopback
//                         port of this machine, listed in SIM_ADB_DEVICE/ports ("device host"
//                         lines). The server is a process of the device: adb passes on its
//                         output and exit status, but a killed adb leaves it running (as adb
//                         does), until the device directory is gone or the process that ran adb
//                         (or SIM_ADB_FORWARD_OWNER) has ended; once it has ended its error log
//                         is in /data/tmp/ of the device under the device's port. The adb client
//                         ends (exit 1) once adb lists the device no more ("absent"), as adb's
//                         connection to the device's shell goes with the device. "ps -A -o
//                         PID,ARGS" lists the running servers (their pids on this machine, their
//                         command lines as the device's shell ran them, listed in
//                         SIM_ADB_DEVICE/processes), and "kill [-9] pid..." signals them; a
//                         pid is taken for the recorded process only while its start time is
//                         the recorded one, as an ended process's pid goes to the next program
//   SIM_ADB_DEVICE/readonly  device directories (one a line; "*/name" for every directory of
//                         that name) the shell user may not write in: a push there fails with
//                         adb's "remote couldn't create file: Permission denied"
//   forward tcp:L tcp:R   a relay process listening on 127.0.0.1:L that connects each client to
//                         the device's port R; listed in SIM_ADB_DEVICE/forwards ("local remote
//                         pid start-time" lines) and ended by "forward --remove tcp:L" or
//                         --remove-all, or by itself once its line or the directory is gone, or
//                         once the process that ran adb has ended (unlike adb's, so that a test
//                         that died leaves nothing listening; SIM_ADB_FORWARD_OWNER names another
//                         process whose end it waits for instead, for a test in which the program
//                         that made the forward is killed); "forward --list" prints "serial local
//                         remote" lines. While the device is not online a relay accepts connections
//                         and leaves them hanging, as a stalled link does
//   SIM_ADB_FORWARD_HOOK  a shell command run with the local port as its last word before a
//                         forward binds that port (another program taking the port meanwhile);
//                         the forward fails when the command does
// A command for a device that is not online fails with adb's message and exit code 1.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace simadb {

int RunDevice(const std::vector<std::string>& args, const std::string& dir);
// The words adb hands the device's shell, joined by blanks and split again into commands as that
// shell splits them; false, with the reason printed, when they hold shell syntax.
bool SplitDeviceShell(const std::vector<std::string>& words,
                      std::vector<std::vector<std::string>>& commands);
// The device's file commands (rm [-f], rmdir, mkdir [-p], chmod) on the file system at `root`;
// -1 when `words` is no such command.
int RunFileCommand(const fs::path& root, const std::vector<std::string>& words,
                   const std::string& cwd);

// Device paths inside one argument of the compiler ("/data/..." at its start, after '=', a blank
// or a quote), turned into paths under the device root.
std::string MapDevicePaths(const std::string& arg, const std::string& root) {
    std::string out;
    for (size_t i = 0; i < arg.size(); ++i) {
        const bool starts = i == 0 || std::string("= '\"").find(arg[i - 1]) != std::string::npos;
        if (starts && arg.compare(i, 6, "/data/") == 0) {
            out += root;
        }
        out += arg[i];
    }
    return out;
}

// Runs `program` in place of the device's compiler with `args` (device paths mapped under
// `root`), and ends as it ended. Its log (-output=) names the device's paths as the device's own
// compiler would, not where they stand on this machine.
int RunInPlaceOfCompiler(const char* program, const std::vector<std::string>& args,
                         const std::string& root) {
    std::vector<std::string> mapped{program};
    std::string log;
    for (const std::string& arg : args) {
        mapped.push_back(MapDevicePaths(arg, root));
        if (mapped.back().compare(0, 8, "-output=") == 0) {
            log = mapped.back().substr(8);
        }
    }
    std::vector<char*> argv;
    for (std::string& arg : mapped) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::cout.flush();
    const pid_t child = fork();
    if (child == 0) {
        execv(program, argv.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return 1;
    }
    if (!log.empty() && !root.empty()) {
        std::ifstream in(log, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        const std::string local = root + "/data/";
        bool changed = false;
        for (size_t at = text.find(local); at != std::string::npos; at = text.find(local, at)) {
            text.replace(at, local.size(), "/data/");
            changed = true;
        }
        if (changed) {
            std::ofstream(log, std::ios::binary | std::ios::trunc) << text;
        }
    }
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        std::raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace simadb

namespace {

using simadb::RunInPlaceOfCompiler;

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const char* log = std::getenv("SIM_ADB_LOG")) {
        std::ofstream out(log, std::ios::app);
        for (size_t i = 0; i < args.size(); ++i) {
            out << (i ? "\t" : "") << args[i];
        }
        out << '\n';
    }

    if (const char* hangMatch = std::getenv("SIM_ADB_HANG_MATCH")) {
        for (const std::string& arg : args) {
            if (*hangMatch != '\0' && arg.find(hangMatch) != std::string::npos) {
                const pid_t caller = getppid();
                while (getppid() == caller) {
                    usleep(100000);
                }
                return 1;
            }
        }
    }

    const char* exitText = std::getenv("SIM_ADB_EXIT");
    const char* failMatch = std::getenv("SIM_ADB_FAIL_MATCH");
    int failStatus = exitText ? std::atoi(exitText) : 0;
    bool fail = failStatus != 0;
    if (failMatch) {
        fail = false;
        for (const std::string& arg : args) {
            fail = fail || arg.find(failMatch) != std::string::npos;
        }
        if (failStatus == 0) {
            failStatus = 1;
        }
    }
    if (fail) {
        if (const char* signalText = std::getenv("SIM_ADB_SIGNAL")) {
            std::signal(std::atoi(signalText), SIG_DFL);
            std::raise(std::atoi(signalText));
        }
        return failStatus;
    }

    if (const char* device = std::getenv("SIM_ADB_DEVICE")) {
        return simadb::RunDevice(args, device);
    }

    if (args.size() == 1 && args[0] == "devices") {
        if (const char* listing = std::getenv("SIM_ADB_DEVICES")) {
            std::ifstream in(listing, std::ios::binary);
            std::cout << in.rdbuf();
        }
        return 0;
    }

    const char* root = std::getenv("SIM_ADB_ROOT");
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "shell") {
            continue;
        }
        // What the device's shell makes of the words: its first command.
        std::vector<std::vector<std::string>> commands;
        if (!simadb::SplitDeviceShell({args.begin() + long(i) + 1, args.end()}, commands)) {
            return 2;
        }
        const std::vector<std::string>& words = commands.front();
        if (words.empty()) {
            return 0;
        }
        const std::string& command = words[0];
        if (root) {
            const int status = simadb::RunFileCommand(root, words, "/");
            if (status >= 0) {
                return status;
            }
        }
        const char* compiler = std::getenv("SIM_ADB_RYX");
        if (compiler && fs::path(command).filename() == "ryx32") {
            const std::vector<std::string> rest(words.begin() + 1, words.end());
            return RunInPlaceOfCompiler(compiler, rest, root ? root : "");
        }
        return 0;
    }

    for (size_t i = 0; i + 2 < args.size(); ++i) {
        if (args[i] != "push" && args[i] != "pull") {
            continue;
        }
        if (args[i] == "pull") {
            if (root) {
                const fs::path source = fs::path(root) / fs::path(args[i + 1]).relative_path();
                fs::path target = args[i + 2];
                if (fs::is_directory(target)) {
                    target /= source.filename();
                }
                std::error_code ec;
                fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
            }
            return 0;
        }
        if (!root) {
            return 1;
        }
        fs::path target = fs::path(root) / fs::path(args[i + 2]).relative_path();
        if (!args[i + 2].empty() && args[i + 2].back() == '/') {
            target /= fs::path(args[i + 1]).filename();
        }
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        fs::copy_file(args[i + 1], target, fs::copy_options::overwrite_existing, ec);
        return ec ? 1 : 0;
    }
    return 0;
}
