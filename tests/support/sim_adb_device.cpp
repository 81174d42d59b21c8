// The device mode of sim_adb: one Android device as adb shows it, with a file system of its own
// (a directory of the test), a state, a shell that splits the words adb hands it, programs that
// are the kit's own x86-64 ones, and a network of its own that "forward" reaches through a real
// loopback relay. See sim_adb.cpp for the environment that selects it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace simadb {

int RunInPlaceOfCompiler(const char* program, const std::vector<std::string>& args,
                         const std::string& root);

// A device path as a path under `root`, relative paths taken from `cwd`.
fs::path LocalPath(const fs::path& root, const std::string& devicePath, const std::string& cwd) {
    const fs::path absolute = !devicePath.empty() && devicePath[0] == '/'
                                  ? fs::path(devicePath)
                                  : fs::path(cwd) / devicePath;
    return root / absolute.lexically_normal().relative_path();
}

int RunFileCommand(const fs::path& root, const std::vector<std::string>& words,
                   const std::string& cwd) {
    if (words.empty()) {
        return -1;
    }
    const std::string& name = words[0];
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    auto fail = [](const std::string& text) {
        std::cerr << text << '\n';
        return 1;
    };
    if (name == "rmdir") {
        int status = 0;
        for (const std::string& target : rest) {
            const fs::path path = LocalPath(root, target, cwd);
            std::error_code ec;
            if (!fs::is_directory(path)) {
                status = fail("rmdir: '" + target + "': " +
                              (fs::exists(path) ? "Not a directory" : "No such file or directory"));
            } else if (!fs::is_empty(path, ec) || ec) {
                status = fail("rmdir: '" + target + "': Directory not empty");
            } else {
                fs::remove(path, ec);
            }
        }
        return status;
    }
    if (name != "rm" && name != "mkdir" && name != "chmod") {
        return -1;
    }
    bool force = false;
    bool parents = false;
    int status = 0;
    size_t first = 0;
    while (first < rest.size() && rest[first].size() > 1 && rest[first][0] == '-') {
        force = force || rest[first] == "-f";
        parents = parents || rest[first] == "-p";
        ++first;
    }
    if (name == "chmod") {
        ++first; // the mode
    }
    for (size_t i = first; i < rest.size(); ++i) {
        const fs::path path = LocalPath(root, rest[i], cwd);
        std::error_code ec;
        if (name == "mkdir") {
            if (parents) {
                fs::create_directories(path, ec);
            } else if (!fs::create_directory(path, ec) && !ec) {
                status = fail("mkdir: '" + rest[i] + "': File exists");
            }
        } else if (!fs::exists(path)) {
            if (name == "chmod" || !force) {
                status = fail(name + ": " + rest[i] + ": No such file or directory");
            }
        } else if (name == "rm") {
            if (fs::is_directory(path)) {
                status = fail("rm: " + rest[i] + ": is a directory");
            } else {
                fs::remove(path, ec);
            }
        }
        if (ec) {
            status = fail(name + ": " + rest[i] + ": " + ec.message());
        }
    }
    return status;
}

// POSIX word splitting of what adb hands the shell: blanks separate words, single quotes keep
// everything, double quotes keep all but \", \\, \$ and \`, a backslash outside quotes keeps the
// next character. ';' ends a command. Every other character a shell would act on, outside
// quotes, ends the run: something in the kit handed the device shell syntax.
bool SplitCommands(const std::string& line, std::vector<std::vector<std::string>>& commands,
                   std::string& refused) {
    commands.assign(1, {});
    std::string word;
    bool inWord = false;
    auto finish = [&] {
        if (inWord) {
            commands.back().push_back(word);
        }
        word.clear();
        inWord = false;
    };
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            finish();
        } else if (c == ';') {
            finish();
            commands.emplace_back();
        } else if (c == '\'') {
            const size_t end = line.find('\'', i + 1);
            if (end == std::string::npos) {
                refused = "unterminated quoted string";
                return false;
            }
            word += line.substr(i + 1, end - i - 1);
            inWord = true;
            i = end;
        } else if (c == '"') {
            size_t j = i + 1;
            for (; j < line.size() && line[j] != '"'; ++j) {
                if (line[j] == '$' || line[j] == '`') {
                    refused = std::string("'") + line[j] + "' inside double quotes";
                    return false;
                }
                if (line[j] == '\\' && j + 1 < line.size() &&
                    std::strchr("\"\\$`", line[j + 1]) != nullptr) {
                    ++j;
                }
                word += line[j];
            }
            if (j >= line.size()) {
                refused = "unterminated double-quoted string";
                return false;
            }
            inWord = true;
            i = j;
        } else if (c == '\\') {
            if (i + 1 < line.size()) {
                word += line[++i];
                inWord = true;
            }
        } else if (std::strchr("|&<>()$`*?[#~{}", c) != nullptr && (c != '#' || !inWord) &&
                   (c != '~' || !inWord)) {
            refused = std::string("'") + c + "'";
            return false;
        } else {
            word += c;
            inWord = true;
        }
    }
    finish();
    return true;
}

bool SplitDeviceShell(const std::vector<std::string>& words,
                      std::vector<std::vector<std::string>>& commands) {
    std::string line;
    for (size_t i = 0; i < words.size(); ++i) {
        line += (i > 0 ? " " : "") + words[i];
    }
    std::string refused;
    if (!SplitCommands(line, commands, refused)) {
        std::cerr << "sim_adb: the device shell was handed shell syntax (" << refused
                  << ") in: " << line << '\n';
        return false;
    }
    return true;
}

namespace {

struct Device {
    fs::path dir;  // SIM_ADB_DEVICE
    fs::path root; // its file system
    std::string serial;

    std::string state() const {
        std::ifstream in(dir / "state");
        std::string word;
        if (!(in >> word)) {
            return "device";
        }
        return word;
    }
    fs::path local(const std::string& devicePath, const std::string& cwd = "/") const {
        return LocalPath(root, devicePath, cwd);
    }
};

int Fail(const std::string& text, int code = 1) {
    std::cerr << text << '\n';
    return code;
}

// --- The device's shell ---

// The device's network is its own: each of its ports stands on a free loopback port of this
// machine, chosen when a device program first uses it and listed in the device directory
// ("device-port host-port" lines). 0 when `create` is off and the port is not in use.
int HostPortOf(const Device& device, int devicePort, bool create) {
    const int lock = open((device.dir / "ports.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    flock(lock, LOCK_EX);
    int found = 0;
    {
        std::ifstream in(device.dir / "ports");
        for (int from = 0, to = 0; in >> from >> to;) {
            if (from == devicePort) {
                found = to;
            }
        }
    }
    if (found == 0 && create) {
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            found = ntohs(address.sin_port);
            std::ofstream(device.dir / "ports", std::ios::app)
                << devicePort << ' ' << found << '\n';
        }
        close(probe);
    }
    close(lock);
    return found;
}

int Exec(const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::cout.flush();
    execv(program.c_str(), argv.data());
    return Fail("sim_adb: cannot run the stand-in " + program + ": " + std::strerror(errno), 126);
}

// A process of this machine as the simulated device keeps it: its pid and its start time (the
// 22nd field of /proc/PID/stat). The system hands an ended process's pid to the next process it
// starts, and under load that happens within seconds, so a pid alone read back from the device's
// files may be any other program's by now (a test's window manager, say); a signal goes only to
// the process that was recorded.
struct Process {
    pid_t pid = 0;
    unsigned long long started = 0;
};

// The start time of `pid`, and whether it has ended without being waited for (a zombie); a start
// time of 0 when there is no such process.
unsigned long long StartTime(pid_t pid, bool* zombie = nullptr) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold spaces and parentheses: the fields follow its
    // last closing one, the state first, the start time 20th.
    const std::size_t end = text.rfind(')');
    if (pid <= 0 || end == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(end + 1));
    std::string field;
    unsigned long long started = 0;
    for (int index = 0; index < 20 && fields >> field; ++index) {
        if (index == 0 && zombie != nullptr) {
            *zombie = field == "Z";
        }
        if (index == 19) {
            started = std::strtoull(field.c_str(), nullptr, 10);
        }
    }
    return started;
}

Process Recorded(pid_t pid) {
    return {pid, StartTime(pid)};
}

bool Runs(const Process& process) {
    bool zombie = false;
    return process.started != 0 && StartTime(process.pid, &zombie) == process.started && !zombie;
}

// Signals `process` if it is still the one recorded and has not ended.
void Signal(const Process& process, int signal) {
    if (Runs(process)) {
        kill(process.pid, signal);
    }
}

// The process whose end ends the device's own processes (besides the device directory's
// removal): SIM_ADB_FORWARD_OWNER, or the program that ran adb.
Process OwnerProcess() {
    const char* ownerText = std::getenv("SIM_ADB_FORWARD_OWNER");
    return Recorded(ownerText != nullptr ? static_cast<pid_t>(std::atol(ownerText)) : getppid());
}

// Copies what `from` delivers to `to` until its end.
void Pass(int from, int to) {
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(from, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return;
        }
        for (ssize_t sent = 0; sent < got;) {
            const ssize_t n = write(to, chunk + sent, size_t(got - sent));
            if (n <= 0) {
                return;
            }
            sent += n;
        }
    }
}

// The device's processes that its "ps" lists: the servers started through its shell, one
// "pid start-time command line" line each in SIM_ADB_DEVICE/processes, the pid being the
// stand-in's on this machine. Only a registration makes the file: a server's keeper takes its
// line out when the server has ended, which may be while the test removes the device directory,
// and a file it made anew there then would keep the directory from going.
void EditProcesses(const Device& device, const std::function<void(std::vector<std::string>&)>& edit,
                   bool registration = false) {
    const int flags = O_RDWR | O_CLOEXEC | (registration ? O_CREAT : 0);
    const int lock = open((device.dir / "processes.lock").c_str(), flags, 0600);
    if (lock < 0) {
        return;
    }
    flock(lock, LOCK_EX);
    const int file = open((device.dir / "processes").c_str(), flags, 0600);
    if (file < 0) {
        close(lock);
        return;
    }
    std::string text;
    char chunk[4096];
    for (ssize_t got; (got = read(file, chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<std::size_t>(got));
    }
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    edit(lines);
    text.clear();
    for (const std::string& line : lines) {
        text += line + '\n';
    }
    // Written through the descriptor: a file unlinked meanwhile takes the bytes with it.
    (void)!ftruncate(file, 0);
    (void)!pwrite(file, text.data(), text.size(), 0);
    close(file);
    close(lock);
}

void RegisterProcess(const Device& device, const Process& process, const std::string& commandLine) {
    EditProcesses(
        device,
        [&](std::vector<std::string>& lines) {
            lines.push_back(std::to_string(process.pid) + " " + std::to_string(process.started) +
                            " " + commandLine);
        },
        true);
}

void UnregisterProcess(const Device& device, pid_t pid) {
    EditProcesses(device, [&](std::vector<std::string>& lines) {
        const std::string prefix = std::to_string(pid) + " ";
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }),
                    lines.end());
    });
}

// The registered processes that still run, each with its command line.
std::vector<std::pair<Process, std::string>> RunningProcesses(const Device& device) {
    std::vector<std::pair<Process, std::string>> running;
    EditProcesses(device, [&](std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            std::istringstream fields(line);
            Process process;
            fields >> process.pid >> process.started;
            std::string commandLine;
            std::getline(fields >> std::ws, commandLine);
            if (fields && Runs(process)) {
                running.emplace_back(process, commandLine);
            }
        }
    });
    return running;
}

// "ps -A -o PID,ARGS", as the device's toybox ps answers it; any other form is refused.
int ListProcesses(const Device& device, const std::vector<std::string>& args) {
    if (args != std::vector<std::string>{"-A", "-o", "PID,ARGS"}) {
        return Fail("ps: unsupported options in the simulated device");
    }
    std::cout << "  PID ARGS\n";
    for (const auto& [process, commandLine] : RunningProcesses(device)) {
        std::cout << process.pid << ' ' << commandLine << '\n';
    }
    return 0;
}

// "kill [-SIGNAL] pid...": the device's processes only.
int KillProcesses(const Device& device, const std::vector<std::string>& args) {
    int signal = SIGTERM;
    int status = 0;
    const auto running = RunningProcesses(device);
    for (const std::string& arg : args) {
        if (!arg.empty() && arg[0] == '-') {
            signal = arg == "-9" || arg == "-KILL" ? SIGKILL : SIGTERM;
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::atol(arg.c_str()));
        const auto known = std::find_if(running.begin(), running.end(),
                                        [pid](const auto& p) { return p.first.pid == pid; });
        if (known == running.end() || !Runs(known->first) || kill(pid, signal) != 0) {
            status = Fail("kill: " + arg + ": No such process");
        }
    }
    return status;
}

// The device's server runs as a process of the device, not of the adb client that started it:
// the client passes on its output and ends with its exit status, but a client that is killed
// leaves the server running, as on a device (adb cannot end a program it started, it only stops
// listening to it). The server ends with the device: once the directory is gone or the owner
// process has ended. When it has ended, its error log (which the stand-in writes in this
// machine's temporary directory, under its own port) is moved to /data/tmp/ of the device,
// named after the device's port, where the device's server keeps it.
int RunDeviceServer(const Device& device, const char* standIn, const std::vector<std::string>& args,
                    int devicePort, int hostPort, const std::string& commandLine) {
    int out[2];
    int err[2];
    int status[2];
    if (pipe(out) != 0 || pipe(err) != 0 || pipe(status) != 0) {
        return Fail("sim_adb: no pipe for the device's server", 1);
    }
    const Process owner = OwnerProcess();
    std::cout.flush();
    const pid_t keeper = fork();
    if (keeper == 0) {
        // The device's side: it keeps the server, and outlives this adb client if need be.
        std::signal(SIGPIPE, SIG_IGN);
        prctl(PR_SET_PDEATHSIG, 0);
        close(out[0]);
        close(err[0]);
        close(status[0]);
        const pid_t server = fork();
        if (server == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            close(out[1]);
            close(err[1]);
            close(status[1]);
            _exit(Exec(standIn, args));
        }
        if (server > 0) {
            RegisterProcess(device, Recorded(server), commandLine);
        }
        close(out[1]);
        close(err[1]);
        int code = 1;
        for (;;) {
            int ended = 0;
            const pid_t done = waitpid(server, &ended, WNOHANG);
            if (done == server) {
                code = WIFEXITED(ended) ? WEXITSTATUS(ended) : 128 + WTERMSIG(ended);
                UnregisterProcess(device, server);
                break;
            }
            if (done < 0 || !fs::exists(device.dir) || !Runs(owner)) {
                kill(server, SIGKILL);
                waitpid(server, &ended, 0);
                if (fs::exists(device.dir)) {
                    UnregisterProcess(device, server);
                }
                _exit(0);
            }
            usleep(100000);
        }
        const char* user = std::getenv("USER");
        const fs::path hostLog = fs::path("/tmp") / (user != nullptr ? user : "") /
                                 ("VNError" + std::to_string(hostPort) + ".log");
        const fs::path deviceDir = device.local("/data/tmp");
        std::error_code ec;
        if (hostPort != 0 && fs::is_directory(deviceDir) && fs::exists(hostLog)) {
            fs::copy_file(hostLog, deviceDir / ("VNError" + std::to_string(devicePort) + ".log"),
                          fs::copy_options::overwrite_existing, ec);
            fs::remove(hostLog, ec);
        }
        const unsigned char byte = static_cast<unsigned char>(code);
        (void)!write(status[1], &byte, 1);
        _exit(0);
    }
    close(out[1]);
    close(err[1]);
    close(status[1]);
    if (keeper < 0) {
        return Fail("sim_adb: cannot start the device's server", 1);
    }
    // A device that goes away (adb lists it no more) takes adb's connection to its shell with
    // it: the client ends, the server runs on in the device. One that stalls (offline) leaves the
    // client waiting.
    std::thread([&device] {
        while (fs::exists(device.dir) && device.state() != "absent") {
            usleep(100000);
        }
        std::cerr << "adb: error: device '" << device.serial << "' not found" << std::endl;
        _exit(1);
    }).detach();
    // The server's output, both streams at once (either may fill its pipe while the other is
    // read), until both have ended.
    std::thread errors([&err] { Pass(err[0], STDERR_FILENO); });
    Pass(out[0], STDOUT_FILENO);
    errors.join();
    unsigned char byte = 1;
    const bool told = read(status[0], &byte, 1) == 1;
    waitpid(keeper, nullptr, 0);
    return told ? byte : 1;
}

// One command of the device's shell; `last` lets a device program take over the process.
int RunCommand(const Device& device, const std::vector<std::string>& words, std::string& cwd,
               bool last) {
    if (words.empty()) {
        return 0;
    }
    const std::string& name = words[0];
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (name == "cd") {
        const std::string target = rest.empty() ? "/" : rest[0];
        if (!fs::is_directory(device.local(target, cwd))) {
            return Fail("/system/bin/sh: cd: " + target + ": No such file or directory", 2);
        }
        cwd = (fs::path(cwd) / target).lexically_normal().string();
        return 0;
    }
    const int fileStatus = RunFileCommand(device.root, words, cwd);
    if (fileStatus >= 0) {
        return fileStatus;
    }
    if (name == "ps") {
        return ListProcesses(device, rest);
    }
    if (name == "kill") {
        return KillProcesses(device, rest);
    }
    if (name.find('/') == std::string::npos) {
        return Fail("/system/bin/sh: " + name + ": not found", 127);
    }
    if (!fs::is_regular_file(device.local(name, cwd))) {
        return Fail("/system/bin/sh: " + name + ": not found", 127);
    }
    const std::string base = fs::path(name).filename().string();
    const char* standIn = nullptr;
    std::vector<std::string> args;
    if (base == "ryx32") {
        standIn = std::getenv("SIM_ADB_RYX");
        if (standIn != nullptr) {
            return RunInPlaceOfCompiler(standIn, rest, device.root.string());
        }
    } else if (base == "VNServer32") {
        standIn = std::getenv("SIM_ADB_SERVER");
        // The server's port is one of the device's network.
        int devicePort = 0;
        int hostPort = 0;
        for (const std::string& arg : rest) {
            const bool number =
                !arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos;
            if (number) {
                devicePort = std::stoi(arg);
                hostPort = HostPortOf(device, devicePort, true);
            }
            args.push_back(number ? std::to_string(hostPort) : arg);
        }
        if (standIn != nullptr) {
            std::string commandLine = name;
            for (const std::string& arg : rest) {
                commandLine += " " + arg;
            }
            return RunDeviceServer(device, standIn, args, devicePort, hostPort, commandLine);
        }
    }
    if (standIn == nullptr) {
        return Fail("/system/bin/sh: " + name + ": can't execute: Exec format error", 126);
    }
    if (last) {
        return Exec(standIn, args);
    }
    const pid_t child = fork();
    if (child == 0) {
        _exit(Exec(standIn, args));
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int Shell(const Device& device, const std::vector<std::string>& words) {
    std::vector<std::vector<std::string>> commands;
    if (!SplitDeviceShell(words, commands)) {
        return 2;
    }
    std::string cwd = "/";
    int status = 0;
    for (size_t i = 0; i < commands.size(); ++i) {
        status = RunCommand(device, commands[i], cwd, i + 1 == commands.size());
    }
    return status;
}

// --- push and pull ---

// Whether the device's shell user may not write at `path`: it lies in a directory listed in
// SIM_ADB_DEVICE/readonly (one device path a line).
bool ReadOnly(const Device& device, const fs::path& path) {
    std::ifstream in(device.dir / "readonly");
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) {
            continue;
        }
        // "*/name": every directory of that name.
        if (line.compare(0, 2, "*/") == 0) {
            for (const fs::path& part : path.lexically_relative(device.root).parent_path()) {
                if (part == line.substr(2)) {
                    return true;
                }
            }
            continue;
        }
        const fs::path dir = device.local(line);
        const auto rel = path.lexically_relative(dir);
        if (!rel.empty() && *rel.begin() != "..") {
            return true;
        }
    }
    return false;
}

int Push(const Device& device, const std::string& from, const std::string& to) {
    if (!fs::is_regular_file(from)) {
        return Fail("adb: error: cannot stat '" + from + "': No such file or directory");
    }
    fs::path target = device.local(to);
    if (to.back() == '/' || fs::is_directory(target)) {
        target /= fs::path(from).filename();
    }
    if (ReadOnly(device, target)) {
        return Fail("adb: error: failed to copy '" + from + "' to '" + to +
                    "': remote couldn't create file: Permission denied");
    }
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (!ec) {
        fs::copy_file(from, target, fs::copy_options::overwrite_existing, ec);
    }
    if (ec) {
        return Fail("adb: error: failed to copy '" + from + "' to '" + to +
                    "': remote couldn't create file: " + ec.message());
    }
    std::cout << from << ": 1 file pushed, 0 skipped.\n";
    return 0;
}

int Pull(const Device& device, const std::string& from, const std::string& to) {
    const fs::path source = device.local(from);
    if (!fs::is_regular_file(source)) {
        return Fail("adb: error: failed to stat remote object '" + from +
                    "': No such file or directory");
    }
    fs::path target = to;
    if (fs::is_directory(target)) {
        target /= source.filename();
    }
    std::error_code ec;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        return Fail("adb: error: cannot create '" + to + "': " + ec.message());
    }
    std::cout << from << ": 1 file pulled, 0 skipped.\n";
    return 0;
}

// --- forward: a relay process per local port, listed in the device directory ---

struct Forward {
    std::string local;
    std::string remote;
    // The relay that listens on the local port.
    Process relay;
};

std::vector<Forward> ReadForwards(const Device& device) {
    std::vector<Forward> forwards;
    std::ifstream in(device.dir / "forwards");
    Forward f;
    while (in >> f.local >> f.remote >> f.relay.pid >> f.relay.started) {
        forwards.push_back(f);
    }
    return forwards;
}

// Replaced in one step: a relay reading the list meanwhile never sees it half written.
void WriteForwards(const Device& device, const std::vector<Forward>& forwards) {
    const fs::path next = device.dir / "forwards.next";
    {
        std::ofstream out(next, std::ios::trunc);
        for (const Forward& f : forwards) {
            out << f.local << ' ' << f.remote << ' ' << f.relay.pid << ' ' << f.relay.started
                << '\n';
        }
    }
    std::error_code ec;
    fs::rename(next, device.dir / "forwards", ec);
}

// The port of a "tcp:N" socket name; -1 for any other name.
int TcpPort(const std::string& name) {
    if (name.compare(0, 4, "tcp:") != 0 || name.size() == 4 ||
        name.find_first_not_of("0123456789", 4) != std::string::npos) {
        return -1;
    }
    return std::atoi(name.c_str() + 4);
}

bool Listed(const Device& device, pid_t pid) {
    for (const Forward& f : ReadForwards(device)) {
        if (f.relay.pid == pid) {
            return true;
        }
    }
    return false;
}

// Copies both ways between two sockets until both sides have ended.
void Relay(int a, int b) {
    bool open[2] = {true, true};
    const int fds[2] = {a, b};
    while (open[0] || open[1]) {
        pollfd waits[2];
        nfds_t count = 0;
        int which[2];
        for (int i = 0; i < 2; ++i) {
            if (open[i]) {
                waits[count] = pollfd{fds[i], POLLIN, 0};
                which[count++] = i;
            }
        }
        if (poll(waits, count, -1) < 0 && errno != EINTR) {
            return;
        }
        for (nfds_t k = 0; k < count; ++k) {
            if (waits[k].revents == 0) {
                continue;
            }
            const int i = which[k];
            char chunk[65536];
            const ssize_t got = read(fds[i], chunk, sizeof chunk);
            if (got <= 0) {
                open[i] = false;
                shutdown(fds[1 - i], SHUT_WR);
                continue;
            }
            for (ssize_t sent = 0; sent < got;) {
                const ssize_t n = write(fds[1 - i], chunk + sent, size_t(got - sent));
                if (n <= 0) {
                    return;
                }
                sent += n;
            }
        }
    }
}

// The relay's life: accept on the local port, connect each client to the device's port, and end
// once the forward is no longer listed (removed, or the device directory gone), or once the
// process that asked for it is gone, so that a test that died leaves nothing listening.
[[noreturn]] void RunRelay(const Device& device, int listener, int devicePort,
                           const Process& owner) {
    std::signal(SIGCHLD, SIG_IGN);
    for (;;) {
        pollfd wait{listener, POLLIN, 0};
        const int ready = poll(&wait, 1, 300);
        if (!Listed(device, getpid()) || !Runs(owner)) {
            _exit(0);
        }
        if (ready <= 0) {
            continue;
        }
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0) {
            continue;
        }
        if (fork() == 0) {
            close(listener);
            // A device that is not online leaves the connection hanging, as a stalled link
            // does, until it is back or the client gives up.
            while (device.state() != "device" && Listed(device, getppid())) {
                pollfd closed{client, POLLIN, 0};
                if (poll(&closed, 1, 200) > 0) {
                    char byte = 0;
                    if (recv(client, &byte, 1, MSG_PEEK) <= 0) {
                        _exit(0);
                    }
                    usleep(200000);
                }
            }
            const int hostPort = HostPortOf(device, devicePort, false);
            const int server = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(hostPort));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (hostPort != 0 &&
                connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                Relay(client, server);
            }
            _exit(0);
        }
        close(client);
    }
}

// adb's server closes a removed forward's listener before the command returns; a relay ends on
// its signal a moment later, so the command waits until the local port can be bound again (at
// most 3 s), as a caller that takes the port next relies on.
void WaitLocalPortFree(int port) {
    for (int attempt = 0; attempt < 300; ++attempt) {
        const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool free = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(probe);
        if (free) {
            return;
        }
        usleep(10000);
    }
}

int ForwardCommand(const Device& device, const std::vector<std::string>& args, bool online) {
    const int lock =
        open((device.dir / "forwards.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    flock(lock, LOCK_EX);
    std::vector<Forward> forwards = ReadForwards(device);
    if (args.size() == 1 && args[0] == "--list") {
        for (const Forward& f : forwards) {
            std::cout << device.serial << ' ' << f.local << ' ' << f.remote << '\n';
        }
        return 0;
    }
    std::vector<int> dropped;
    auto drop = [&](const std::string& local) {
        for (auto it = forwards.begin(); it != forwards.end(); ++it) {
            if (it->local == local) {
                Signal(it->relay, SIGTERM);
                dropped.push_back(TcpPort(local));
                forwards.erase(it);
                return true;
            }
        }
        return false;
    };
    auto awaitDropped = [&] {
        for (const int port : dropped) {
            if (port > 0) {
                WaitLocalPortFree(port);
            }
        }
        dropped.clear();
    };
    if (args.size() == 1 && args[0] == "--remove-all") {
        while (!forwards.empty()) {
            drop(forwards.front().local);
        }
        WriteForwards(device, forwards);
        awaitDropped();
        return 0;
    }
    if (args.size() == 2 && args[0] == "--remove") {
        if (!drop(args[1])) {
            return Fail("adb: error: listener '" + args[1] + "' not found");
        }
        WriteForwards(device, forwards);
        awaitDropped();
        return 0;
    }
    if (args.size() != 2 || TcpPort(args[0]) <= 0 || TcpPort(args[1]) <= 0) {
        return Fail("adb: usage: adb forward [--no-rebind] LOCAL REMOTE");
    }
    if (!online) {
        return -1;
    }
    if (drop(args[0])) {
        awaitDropped();
    }
    // Another program of this machine taking the local port between the caller's look at it and
    // the forward.
    if (const char* hook = std::getenv("SIM_ADB_FORWARD_HOOK")) {
        const std::string command = std::string(hook) + " " + std::to_string(TcpPort(args[0]));
        if (std::system(command.c_str()) != 0) {
            return Fail("sim_adb: SIM_ADB_FORWARD_HOOK failed");
        }
    }
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(TcpPort(args[0])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0) {
        WriteForwards(device, forwards);
        return Fail(std::string("adb: error: cannot bind listener: ") + std::strerror(errno));
    }
    std::cout.flush();
    // adb's forwards outlive the program that asked for them; the simulated ones end with it
    // unless a longer-living owner is named.
    const Process owner = OwnerProcess();
    const pid_t relay = fork();
    if (relay == 0) {
        // Detached, as adb's own server is: nothing of the caller's stays open in it.
        setsid();
        for (int fd = 0; fd < 1024; ++fd) {
            if (fd != listener) {
                close(fd);
            }
        }
        RunRelay(device, listener, TcpPort(args[1]), owner);
    }
    close(listener);
    forwards.push_back({args[0], args[1], Recorded(relay)});
    WriteForwards(device, forwards);
    return 0;
}

int NotOnline(const Device& device, const std::string& state, bool serialGiven) {
    if (state == "offline") {
        return Fail("adb: device offline");
    }
    if (state == "unauthorized") {
        return Fail("adb: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\n"
                    "Try 'adb kill-server' if that seems wrong.\nOtherwise check for a "
                    "confirmation dialog on your device.");
    }
    if (state == "absent") {
        return Fail(serialGiven ? "adb: device '" + device.serial + "' not found"
                                : "adb: no devices/emulators found");
    }
    return Fail("adb: device still " + state);
}

} // namespace

int RunDevice(const std::vector<std::string>& all, const std::string& dir) {
    Device device;
    device.dir = dir;
    device.root = device.dir / "fs";
    const char* serial = std::getenv("SIM_ADB_SERIAL");
    device.serial = serial ? serial : "emulator-5554";
    std::vector<std::string> args = all;
    bool serialGiven = false;
    if (args.size() >= 2 && args[0] == "-s") {
        if (args[1] != device.serial) {
            return Fail("adb: device '" + args[1] + "' not found");
        }
        serialGiven = true;
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) {
        return Fail("adb: no command given");
    }
    const std::string command = args[0];
    args.erase(args.begin());
    const std::string state = device.state();
    if (command == "devices") {
        std::cout << "List of devices attached\n";
        if (state != "absent") {
            std::cout << device.serial << '\t' << state << '\n';
        }
        std::cout << '\n';
        return 0;
    }
    const bool online = state == "device";
    if (command == "forward") {
        const int status = ForwardCommand(device, args, online);
        return status < 0 ? NotOnline(device, state, serialGiven) : status;
    }
    if (!online) {
        return NotOnline(device, state, serialGiven);
    }
    if (command == "push" && args.size() == 2) {
        return Push(device, args[0], args[1]);
    }
    if (command == "pull" && args.size() == 2) {
        return Pull(device, args[0], args[1]);
    }
    if (command == "shell" && !args.empty()) {
        return Shell(device, args);
    }
    return Fail("adb: unknown command " + command);
}

} // namespace simadb
