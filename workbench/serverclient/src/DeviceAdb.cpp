/*
 * Drives adb to reach a server on an Android device: it checks the device's state, manages the
 * port forwards to it, finds and signals the server's processes, and pulls its files. Each
 * operation is an adb command run to its end or its timeout, so the calling thread waits. Nothing
 * is remembered between calls; forwards and processes are read afresh from adb's listings.
 */
#include "serverclient/DeviceAdb.h"

#include "serverclient/ServerPorts.h"

#include "common/AdbCommand.h"
#include "common/UserFiles.h"

#include <QFile>

#include <sstream>

namespace Zavik::OpenCL::Tools {

namespace {

// In milliseconds, the limit for the commands whose callers pass no timeout of their own, not just
// for listings.
constexpr int kListingTimeoutMs = 30000;
// The device's server program, as the device's process list names it.
constexpr char kDeviceServerProgram[] = "VNServer32";

// The port of a "tcp:N" socket name; 0 for any other name.
unsigned int TcpPort(const std::string& name) {
    // "tcp:8080" gives 8080. The size limit of 9 leaves at most five digits, so stoul below can
    // neither overflow nor throw; the digit check rules out signs and trailing text.
    if (name.compare(0, 4, "tcp:") != 0 || name.size() == 4 || name.size() > 9 ||
        name.find_first_not_of("0123456789", 4) != std::string::npos) {
        return 0;
    }
    return static_cast<unsigned int>(std::stoul(name.substr(4)));
}

} // namespace

bool CheckRemoteDeviceIsOnline(const QString& serial, const QString& adbPath) {
    // An empty serial would match the listing's title line.
    if (serial.isEmpty()) {
        return false;
    }
    // The serial's own line: a serial inside another one ("emulator-555" in "emulator-5554"),
    // or a state whose text holds the word ("no permissions ... device.html"), is no match.
    return AdbDeviceState(adbPath.toStdString(), serial.toStdString(), nullptr,
                          kListingTimeoutMs) == "device";
}

// The port has the same number on this machine and on the device. `failure` may be null, and is
// written only when adb returns a nonzero code.
bool AddServerForward(const QString& adbPath, const QString& serial, unsigned int port,
                      int timeoutMs, std::string* failure) {
    const std::string tcp = "tcp:" + std::to_string(port);
    std::string said;
    const int code =
        RunAdbCommand(adbPath.toStdString(), {"-s", serial.toStdString(), "forward", tcp, tcp},
                      &said, timeoutMs, &said);
    if (code != 0 && failure != nullptr) {
        *failure = DescribeAdbFailure("adb forward " + tcp + " " + tcp + " to the device " +
                                          serial.toStdString(),
                                      code, said);
    }
    return code == 0;
}

void RemoveServerForward(const QString& adbPath, const QString& serial, unsigned int port) {
    // A forward that is already gone makes adb complain; there is nothing to tell the user.
    std::string ignored;
    RunAdbCommand(
        adbPath.toStdString(),
        {"-s", serial.toStdString(), "forward", "--remove", "tcp:" + std::to_string(port)},
        &ignored, kListingTimeoutMs, &ignored);
}

// An empty result means either no usable forward or a failed listing; callers can't tell the two
// apart. Forwards of all listed devices are returned, so the serial has to be compared by the
// caller.
std::vector<ListedForward> ListForwards(const std::string& adbPath) {
    std::vector<ListedForward> forwards;
    std::string listing;
    std::string ignored;
    if (RunAdbCommand(adbPath, {"forward", "--list"}, &listing, kListingTimeoutMs, &ignored) != 0) {
        return forwards;
    }
    // One forward a line: the serial, the local and the remote socket.
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        ListedForward forward;
        std::string local;
        std::string remote;
        // A line "emulator-5554 tcp:6000 tcp:7000" gives local 6000 and remote 7000. A forward
        // with an end that is not a TCP port comes out of TcpPort as 0 and is left out.
        if (words >> forward.serial >> local >> remote) {
            forward.local = TcpPort(local);
            forward.remote = TcpPort(remote);
            if (forward.local != 0 && forward.remote != 0) {
                forwards.push_back(forward);
            }
        }
    }
    return forwards;
}

// Returns the local port that now leads to `port` on the device, or 0 after three failed attempts.
// The forward stays in place until someone removes it.
unsigned int ForwardFromFreePort(const std::string& adbPath, const std::string& serial,
                                 unsigned int port) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The port is only free at the moment it is handed out; another program may take it before
        // adb binds it, so each attempt asks for a new one.
        const unsigned int local = SystemFreeLoopbackPort();
        std::string ignored;
        if (local != 0 && RunAdbCommand(adbPath,
                                        {"-s", serial, "forward", "tcp:" + std::to_string(local),
                                         "tcp:" + std::to_string(port)},
                                        &ignored, kListingTimeoutMs, &ignored) == 0) {
            return local;
        }
    }
    return 0;
}

// The pids of the servers started with `port` as their first argument. `known` tells an empty
// answer that means no such server from one where the device could not be asked or its listing was
// not understood.
std::vector<std::string> DeviceServerProcesses(const std::string& adbPath,
                                               const std::string& serial, unsigned int port,
                                               bool& known) {
    std::vector<std::string> pids;
    std::string listing;
    std::string ignored;
    known = RunAdbCommand(adbPath, DeviceShellCommand(serial, {"ps", "-A", "-o", "PID,ARGS"}),
                          &listing, kListingTimeoutMs, &ignored) == 0;
    std::istringstream lines(listing);
    std::string line;
    // A listing without its heading is not the one asked for (an older device's ps).
    known = known && std::getline(lines, line) && line.find("PID") != std::string::npos &&
            line.find("ARGS") != std::string::npos;
    while (known && std::getline(lines, line)) {
        std::istringstream words(line);
        std::string pid;
        std::string program;
        std::string argument;
        // For port 5555, "1234 /data/tmp/VNServer32 5555" matches and gives pid 1234. The program
        // is either the bare name or a path ending in it; sizeof counts the closing NUL, so 11 is
        // also the length of the name with its leading slash, which keeps a name such as
        // "MyVNServer32" from matching.
        if (words >> pid >> program >> argument && argument == std::to_string(port) &&
            (program == kDeviceServerProgram ||
             (program.size() > sizeof kDeviceServerProgram &&
              program.compare(program.size() - sizeof kDeviceServerProgram,
                              sizeof kDeviceServerProgram,
                              std::string("/") + kDeviceServerProgram) == 0))) {
            pids.push_back(pid);
        }
    }
    return pids;
}

// One kill command takes all the pids. Its outcome is dropped, so a caller that must know whether
// the processes ended has to list them again.
void SignalDeviceProcesses(const std::string& adbPath, const std::string& serial,
                           const char* signal, const std::vector<std::string>& pids) {
    std::vector<std::string> command{"kill", signal};
    command.insert(command.end(), pids.begin(), pids.end());
    std::string ignored;
    RunAdbCommand(adbPath, DeviceShellCommand(serial, command), &ignored, kListingTimeoutMs,
                  &ignored);
}

// Copies `name` from the device's /data/tmp to `path` here. The local path is encoded the same way
// for ClearUserEntry and for adb, so that both mean the same file; the clearing comes first and
// happens even when the pull then fails.
bool PullServerFile(const QString& adbPath, const QString& serial, const QString& name,
                    const QString& path, int timeoutMs, std::string* failure) {
    ClearUserEntry(QFile::encodeName(path).toStdString());
    const std::string remote = "/data/tmp/" + name.toStdString();
    std::string said;
    const int code = RunAdbCommand(
        adbPath.toStdString(),
        {"-s", serial.toStdString(), "pull", remote, QFile::encodeName(path).toStdString()}, &said,
        timeoutMs, &said);
    if (code != 0 && failure != nullptr) {
        *failure = DescribeAdbFailure("adb pull of " + remote, code, said);
    }
    return code == 0;
}

} // namespace Zavik::OpenCL::Tools
