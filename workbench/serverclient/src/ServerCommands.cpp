#include "serverclient/ServerCommands.h"

#include "common/AdbCommand.h"
#include "common/KitError.h"
#include "common/Paths.h"
#include "common/UserFiles.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include "protocol/Frames.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <exception>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include <unistd.h>

namespace Zavik::OpenCL::Tools {

namespace {

constexpr int kListingTimeoutMs = 30000;
// The device's server program, as the device's process list names it.
constexpr char kDeviceServerProgram[] = "VNServer32";

} // namespace

QString TextUpToNul(const QByteArray& bytes) {
    const qsizetype end = bytes.indexOf('\0');
    return QString::fromLocal8Bit(end < 0 ? bytes : bytes.left(end));
}

QString TempDirPath() {
    return QString::fromStdString(GetTempDir());
}

QString ServerFileName(const QString& path) {
    const QStringList parts = path.split(QLatin1Char('/'));
    const QString name = parts.last();
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..")) {
        return QString();
    }
    // Each server writes its dumps into a folder of its own, so that two servers never show
    // each other's files.
    static const QRegularExpression dumpFolder(QStringLiteral("^VNDumps[0-9]+$"));
    if (parts.size() > 1 && dumpFolder.match(parts.at(parts.size() - 2)).hasMatch()) {
        return parts.at(parts.size() - 2) + QLatin1Char('/') + name;
    }
    return name;
}

void RemoveServerFiles(const QStringList& files) {
    for (const QString& file : files) {
        if (!QFile::remove(file)) {
            QDir().rmdir(file);
        }
    }
}

unsigned int FirstFreePort(const QString& listing, unsigned int minPort, unsigned int maxPort) {
    // A port is taken when a socket of the listing uses it: ":" and its digits, with no further
    // digit after them. Matching the digits anywhere would also take every port whose digits
    // occur inside another number (a longer port, an address, a socket inode), and on a busy
    // machine that leaves no port free at all.
    // A connection that only waits out its last packets (TIME_WAIT) holds no port: a server or a
    // forward binds it all the same. It would otherwise keep the port of a server that has just
    // ended from the next one for a minute.
    QString holding;
    for (const QString& line : listing.split(QLatin1Char('\n'))) {
        if (!line.contains(QStringLiteral("TIME_WAIT"))) {
            holding += line + QLatin1Char('\n');
        }
    }
    const auto taken = [&holding](const QString& port) {
        const QString socketPort = QStringLiteral(":") + port;
        for (qsizetype at = holding.indexOf(socketPort); at >= 0;
             at = holding.indexOf(socketPort, at + 1)) {
            const qsizetype after = at + socketPort.size();
            if (after >= holding.size() || !holding.at(after).isDigit()) {
                return true;
            }
        }
        return false;
    };
    for (unsigned int port = minPort; port < maxPort; ++port) {
        if (!taken(QString::number(port))) {
            return port;
        }
    }
    return 0;
}

namespace {

// Whether a listening socket can be bound to 127.0.0.1:`port` now, as the server and adb's forward
// bind theirs. A connection waiting out its end on that port as a client's own port (the system
// gives clients ports of its own range) keeps it taken although the listing cannot tell.
bool Bindable(unsigned int port) {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return true; // nothing to tell by
    }
    const int yes = 1;
    setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound =
        bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return bound;
}

} // namespace

unsigned int FirstFreeLocalPort(unsigned int minPort, unsigned int maxPort) {
    QProcess netstat;
    netstat.start(QStringLiteral("netstat"), {QStringLiteral("-an")});
    QByteArray output;
    if (netstat.waitForStarted()) {
        if (netstat.waitForFinished(kListingTimeoutMs)) {
            output = netstat.readAllStandardOutput();
        } else {
            netstat.kill();
            netstat.waitForFinished();
        }
    }
    const QString listing = TextUpToNul(output);
    for (unsigned int from = minPort; from < maxPort;) {
        const unsigned int port = FirstFreePort(listing, from, maxPort);
        if (port == 0 || Bindable(port)) {
            return port;
        }
        from = port + 1;
    }
    return 0;
}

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

bool AddServerForward(const QString& adbPath, const QString& serial, unsigned int port,
                      int timeoutMs) {
    const std::string tcp = "tcp:" + std::to_string(port);
    return RunAdbCommand(adbPath.toStdString(), {"-s", serial.toStdString(), "forward", tcp, tcp},
                         nullptr, timeoutMs) == 0;
}

namespace {

// A connection to 127.0.0.1:`port` with `message` written to it; -1 when none could be made.
int sendTo(unsigned int port, const std::vector<char>& message) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int result =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    if (result == EINTR) {
        // A signal ends only the wait: the connection goes on being made, and its outcome is
        // awaited.
        pollfd writable{fd, POLLOUT, 0};
        while (poll(&writable, 1, -1) < 0 && errno == EINTR) {
        }
        socklen_t size = sizeof result;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) != 0) {
            result = errno;
        }
    }
    for (std::size_t sent = 0; result == 0 && sent < message.size();) {
        const ssize_t n = send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            result = -1;
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    if (result != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads what the peer sends into `got` until it has `want` bytes or the peer has closed, at most
// `waitMs`; whether the peer closed (or reset) the connection.
bool readUntil(int fd, std::vector<char>& got, std::size_t want, int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (got.size() < want || want == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            return false;
        }
        pollfd readable{fd, POLLIN, 0};
        const int ready = poll(&readable, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char chunk[64];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return true;
        }
        got.insert(got.end(), chunk, chunk + n);
    }
    return false;
}

// How long the abort's connection to a server that killed workbench left is held open for the
// server to close it, and how long the server is then given to stop answering.
constexpr int kOrphanAbortWaitMs = 3000;
constexpr int kOrphanEndWaitMs = 5000;

// Pings the server on `port` until none answers, at most `waitMs`; whether none does.
bool waitServerGone(unsigned int port, int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (PingServerAt(port, 1000)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

} // namespace

bool AbortServerAt(unsigned int port, int waitMs) {
    std::vector<char> abort;
    AppendSignalFrame(abort, MSG_ABORT);
    const int fd = sendTo(port, abort);
    if (fd < 0) {
        return false;
    }
    std::vector<char> ignored;
    readUntil(fd, ignored, 0, waitMs);
    close(fd);
    return true;
}

bool PingServerAt(unsigned int port, int waitMs) {
    std::vector<char> ping;
    AppendSignalFrame(ping, MSG_PING);
    const int fd = sendTo(port, ping);
    if (fd < 0) {
        return false;
    }
    std::vector<char> answer;
    readUntil(fd, answer, ping.size(), waitMs);
    close(fd);
    return answer == ping;
}

void RemoveServerForward(const QString& adbPath, const QString& serial, unsigned int port) {
    // A forward that is already gone makes adb complain; there is nothing to tell the user.
    std::string ignored;
    RunAdbCommand(
        adbPath.toStdString(),
        {"-s", serial.toStdString(), "forward", "--remove", "tcp:" + std::to_string(port)},
        &ignored, kListingTimeoutMs, &ignored);
}

QString ForwardClaimPath(unsigned int port) {
    return TempDirPath() + QStringLiteral("VNForward") + QString::number(port) +
           QStringLiteral(".lock");
}

int ClaimForward(unsigned int port, const QString& serial) {
    try {
        const QByteArray path = ForwardClaimPath(port).toLocal8Bit();
        const int claim = OpenUserFile(path.toStdString(), O_RDWR | O_CREAT, ForeignEntry::Remove);
        if (claim < 0) {
            return -1;
        }
        if (flock(claim, LOCK_EX | LOCK_NB) != 0) {
            close(claim);
            return -1;
        }
        // The device, for a start after this workbench was killed to reach the server there.
        const QByteArray text = serial.toLocal8Bit();
        if (ftruncate(claim, 0) != 0 ||
            write(claim, text.constData(), text.size()) != text.size()) {
            // A claim without its device is still a claim while it is held.
        }
        return claim;
    } catch (const KitError&) {
        // No temporary directory (told on standard error): no claim, as when another holds it.
        return -1;
    }
}

void ReleaseForwardClaim(int claim, unsigned int port) {
    if (claim < 0) {
        return;
    }
    try {
        unlink(ForwardClaimPath(port).toLocal8Bit().constData());
    } catch (const KitError&) {
        // Best effort: without the temporary directory (told on standard error) there is no claim
        // file.
    }
    close(claim);
}

namespace {

// One forward adb keeps: the device, the local port and the device's port.
struct ListedForward {
    std::string serial;
    unsigned int local = 0;
    unsigned int remote = 0;
};

// The port of a "tcp:N" socket name; 0 for any other name.
unsigned int TcpPort(const std::string& name) {
    if (name.compare(0, 4, "tcp:") != 0 || name.size() == 4 || name.size() > 9 ||
        name.find_first_not_of("0123456789", 4) != std::string::npos) {
        return 0;
    }
    return static_cast<unsigned int>(std::stoul(name.substr(4)));
}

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

// The processes of the device's server on `port`, as the device lists them ("ps -A -o PID,ARGS":
// the server's program, then the port); `known` is false when the device could not list them.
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

// A forward to the device's `port` from a free port of this machine (the port the device uses
// may be taken here meanwhile); that local port, 0 when none could be made.
unsigned int ForwardFromFreePort(const std::string& adbPath, const std::string& serial,
                                 unsigned int port) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A port the system hands out is free at that moment.
        const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        unsigned int local = 0;
        if (probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            local = ntohs(address.sin_port);
        }
        if (probe >= 0) {
            close(probe);
        }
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

// Waits until the device lists no server on `port`, at most `waitMs`; whether it does not.
bool waitDeviceServerGone(const std::string& adbPath, const std::string& serial, unsigned int port,
                          int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        bool known = false;
        if (DeviceServerProcesses(adbPath, serial, port, known).empty() && known) {
            return true;
        }
        if (!known || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// Ends the server a gone workbench left on the device `serial`, on the device's `port`; whether
// it is known gone: the device lists no such process, or it answered and then stopped
// answering, or it was ended by a signal from the device's shell (a server that does not listen
// yet hears no abort). Through the forward adb lists to that port (`local`, 0 when none), or
// one made from a free port of this machine, removed again.
bool EndLeftServer(const std::string& adbPath, const std::string& serial, unsigned int port,
                   unsigned int local) {
    bool known = false;
    std::vector<std::string> pids = DeviceServerProcesses(adbPath, serial, port, known);
    if (known && pids.empty()) {
        return true;
    }
    const unsigned int made = local == 0 ? ForwardFromFreePort(adbPath, serial, port) : 0;
    const unsigned int through = local != 0 ? local : made;
    bool gone = false;
    if (through != 0 && PingServerAt(through, 1000)) {
        AbortServerAt(through, kOrphanAbortWaitMs);
        gone = known ? waitDeviceServerGone(adbPath, serial, port, kOrphanEndWaitMs)
                     : waitServerGone(through, kOrphanEndWaitMs);
    }
    if (made != 0) {
        RemoveServerForward(QString::fromStdString(adbPath), QString::fromStdString(serial), made);
    }
    if (gone || !known) {
        return gone;
    }
    // Still there without listening: ended as the device's shell ends a program of its own,
    // which lets it remove its files; killed when that does not end it.
    for (const char* signal : {"-TERM", "-KILL"}) {
        std::vector<std::string> command{"kill", signal};
        command.insert(command.end(), pids.begin(), pids.end());
        std::string ignored;
        RunAdbCommand(adbPath, DeviceShellCommand(serial, command), &ignored, kListingTimeoutMs,
                      &ignored);
        if (waitDeviceServerGone(adbPath, serial, port, kOrphanEndWaitMs)) {
            return true;
        }
        pids = DeviceServerProcesses(adbPath, serial, port, known);
    }
    return false;
}

} // namespace

void EndOrphanedServers(const QString& adbPath, unsigned int minPort, unsigned int maxPort) {
    QString dir;
    try {
        dir = TempDirPath();
    } catch (const KitError&) {
        // GetTempDir has told why on standard error; without the directory there is nothing here.
        return;
    }
    const QStringList claims =
        QDir(dir).entryList({QStringLiteral("VNForward*.lock")}, QDir::Files | QDir::System);
    if (claims.isEmpty()) {
        return;
    }
    const std::string adb = adbPath.toStdString();
    std::vector<ListedForward> forwards;
    bool listed = false;
    for (const QString& name : claims) {
        bool number = false;
        // "VNForward", the port, ".lock".
        const unsigned int port = name.mid(9, name.size() - 9 - 5).toUInt(&number);
        if (!number || port < minPort || port >= maxPort ||
            name != QFileInfo(ForwardClaimPath(port)).fileName()) {
            continue;
        }
        const QByteArray path = (dir + name).toLocal8Bit();
        const int claim = OpenUserFile(path.toStdString(), O_RDWR, ForeignEntry::Remove);
        if (claim < 0) {
            continue;
        }
        // Held: the workbench that made the forward runs. Free: it has ended.
        if (flock(claim, LOCK_EX | LOCK_NB) != 0) {
            close(claim);
            continue;
        }
        char text[256] = {};
        const ssize_t got = read(claim, text, sizeof text - 1);
        const std::string serial(text, got > 0 ? static_cast<std::size_t>(got) : 0);
        // A claim that names no device is one being made (its device is written right after its
        // lock is taken): left alone.
        if (serial.empty()) {
            close(claim);
            continue;
        }
        if (!listed) {
            forwards = ListForwards(adb);
            listed = true;
        }
        unsigned int local = 0;
        for (const ListedForward& forward : forwards) {
            if (forward.serial == serial && forward.remote == port) {
                local = forward.local;
            }
        }
        // The claim stays until the server is known gone: a device that is away, or a server
        // that cannot be ended now, is tried again by the next start.
        if (EndLeftServer(adb, serial, port, local)) {
            for (const ListedForward& forward : forwards) {
                if (forward.serial == serial && forward.remote == port) {
                    RemoveServerForward(adbPath, QString::fromStdString(serial), forward.local);
                }
            }
            unlink(path.constData());
        }
        close(claim);
    }
}

bool ForwardClaimed(unsigned int port) {
    try {
        return QFileInfo::exists(ForwardClaimPath(port));
    } catch (const KitError&) {
        // No temporary directory (told on standard error): no claim file either.
        return false;
    }
}

int ClaimServerLog(unsigned int port) {
    QByteArray path;
    try {
        path = ServerLogPath(port).toLocal8Bit();
    } catch (const KitError&) {
        // No temporary directory (told on standard error): the start goes on without a log claim.
        return kNoLogClaim;
    }
    // Twice at most: a log removed as left over between its opening and its lock is made anew.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A link or another user's file left at the name goes (with a word): the server's
        // output is written into the file held here, never through what someone planted.
        const int claim = OpenUserFile(path.toStdString(), O_RDWR | O_CREAT, ForeignEntry::Remove);
        if (claim < 0) {
            return kNoLogClaim;
        }
        if (flock(claim, LOCK_EX | LOCK_NB) != 0) {
            const bool held = errno == EWOULDBLOCK;
            close(claim);
            return held ? kPortClaimed : kNoLogClaim;
        }
        struct stat opened {};
        struct stat named {};
        if (fstat(claim, &opened) == 0 && lstat(path.constData(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            if (ftruncate(claim, 0) != 0) {
                // The server's start writes it anew all the same.
            }
            return claim;
        }
        close(claim);
    }
    return kNoLogClaim;
}

void ReleaseServerLog(int claim, unsigned int port, bool remove) {
    if (claim < 0) {
        return;
    }
    if (remove) {
        try {
            unlink(ServerLogPath(port).toLocal8Bit().constData());
        } catch (const KitError&) {
            // Best effort: without the temporary directory (told on standard error) there is no
            // log.
        }
    }
    close(claim);
}

void RemoveLogsOfEndedServers() {
    QString dir;
    try {
        dir = TempDirPath();
    } catch (const KitError&) {
        // GetTempDir has told why on standard error; without the directory there is nothing here.
        return;
    }
    static const QRegularExpression logName(QStringLiteral("^VNLog[0-9]+\\.txt$"));
    for (const QString& name : QDir(dir).entryList({QStringLiteral("VNLog*.txt")}, QDir::Files)) {
        if (!logName.match(name).hasMatch()) {
            continue;
        }
        const QByteArray path = (dir + name).toLocal8Bit();
        // What the kit did not make there goes too, with a word.
        const int log = OpenUserFile(path.toStdString(), O_RDONLY, ForeignEntry::Remove);
        if (log < 0) {
            continue;
        }
        // Held: a workbench's server runs with it. Free: nobody's any more, unless a server still
        // listens on its port: a workbench of an earlier build holds no lock on its server's log.
        const unsigned int port = name.mid(5, name.size() - 5 - 4).toUInt();
        if (flock(log, LOCK_EX | LOCK_NB) == 0 && Bindable(port)) {
            unlink(path.constData());
        }
        close(log);
    }
}

QString ServerCommand(bool remote, const QString& adbPath, const QString& serial,
                      QStringList& arguments) {
    arguments.clear();
    if (remote) {
        // The device's shell splits what adb hands it; the port that follows is a plain number.
        arguments << QStringLiteral("-s") << serial << QStringLiteral("shell")
                  << QString::fromStdString(
                         QuoteForDeviceShell("/data/zavik/OpenCL/tools/VNServer32"));
        return adbPath;
    }
    try {
        return QString::fromStdString(GetProgramFullPath(
            "VNServer64", QCoreApplication::applicationFilePath().toStdString(), true));
    } catch (const KitError&) {
        // No server program found: the start that runs it fails and says so.
        return QString();
    } catch (const std::exception&) {
        return QString();
    }
}

void StartTiedProcess(QProcess& process, const QString& program, const QStringList& arguments) {
    // The kernel sends the parent-death signal when the thread that forked the child ends, not
    // when its process does: only a start on the main thread, which ends with the process, is
    // bound that way (the panels start their servers on the GUI thread). A server started on
    // any other thread would die with that thread while the workbench still needs it. For a
    // device the bound process is the adb client: when it ends, adb ends the device's shell,
    // and with it the server.
    const pid_t workbench = getpid();
    if (gettid() == workbench) {
        process.setChildProcessModifier([workbench] {
            // In the child between fork and exec: plain system calls only. SIGTERM, which the
            // server takes as a request to end: it stops a kernel that runs (ending all the same
            // when the kernel does not return) and removes its output dumps on the way out, as
            // SIGKILL would not let it.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // A workbench that ended before the signal was asked for never sends it.
            if (getppid() != workbench) {
                _exit(1);
            }
        });
    } else {
        process.setChildProcessModifier(std::function<void()>());
    }
    process.start(program, arguments, QIODevice::ReadWrite);
}

QString ServerLogPath(unsigned int port) {
    return TempDirPath() + QStringLiteral("/VNLog") + QString::number(port) +
           QStringLiteral(".txt");
}

QString ServerErrorLogPath(unsigned int port) {
    return TempDirPath() + QStringLiteral("VNError") + QString::number(port) +
           QStringLiteral(".log");
}

} // namespace Zavik::OpenCL::Tools
