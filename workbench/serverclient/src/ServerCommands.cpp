#include "serverclient/ServerCommands.h"

#include "common/AdbCommand.h"
#include "common/Paths.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>

#include <algorithm>
#include <csignal>
#include <exception>
#include <functional>
#include <sstream>

#include <unistd.h>

namespace Zavik::OpenCL::Tools {

namespace {

constexpr int kListingTimeoutMs = 30000;

} // namespace

QString TextUpToNul(const QByteArray& bytes) {
    const qsizetype end = bytes.indexOf('\0');
    return QString::fromLocal8Bit(end < 0 ? bytes : bytes.left(end));
}

QString TempDirPath() {
    return QString::fromStdString(GetTempDir());
}

QString ServerFileName(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    return name == QStringLiteral(".") || name == QStringLiteral("..") ? QString() : name;
}

unsigned int FirstFreePort(const QString& listing, unsigned int minPort, unsigned int maxPort) {
    // A port is taken when a socket of the listing uses it: ":" and its digits, with no further
    // digit after them. Matching the digits anywhere would also take every port whose digits
    // occur inside another number (a longer port, an address, a socket inode), and on a busy
    // machine that leaves no port free at all.
    const auto taken = [&listing](const QString& port) {
        const QString socketPort = QStringLiteral(":") + port;
        for (qsizetype at = listing.indexOf(socketPort); at >= 0;
             at = listing.indexOf(socketPort, at + 1)) {
            const qsizetype after = at + socketPort.size();
            if (after >= listing.size() || !listing.at(after).isDigit()) {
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
    return FirstFreePort(TextUpToNul(output), minPort, maxPort);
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

void AddServerForward(const QString& adbPath, const QString& serial, unsigned int port,
                      int timeoutMs) {
    const std::string tcp = "tcp:" + std::to_string(port);
    RunAdbCommand(adbPath.toStdString(), {"-s", serial.toStdString(), "forward", tcp, tcp}, nullptr,
                  timeoutMs);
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

int ClaimForward(unsigned int port) {
    try {
        const QByteArray path = ForwardClaimPath(port).toLocal8Bit();
        const int claim = open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (claim >= 0 && flock(claim, LOCK_EX | LOCK_NB) != 0) {
            close(claim);
            return -1;
        }
        return claim;
    } catch (const std::string&) {
        return -1;
    }
}

void ReleaseForwardClaim(int claim, unsigned int port) {
    if (claim < 0) {
        return;
    }
    try {
        unlink(ForwardClaimPath(port).toLocal8Bit().constData());
    } catch (const std::string&) {
    }
    close(claim);
}

void RemoveStaleForwards(const QString& adbPath, unsigned int minPort, unsigned int maxPort) {
    std::string listing;
    std::string ignored;
    if (RunAdbCommand(adbPath.toStdString(), {"forward", "--list"}, &listing, kListingTimeoutMs,
                      &ignored) != 0) {
        return;
    }
    // One forward a line: the serial, the local and the remote socket.
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string serial;
        std::string local;
        std::string remote;
        if (!(words >> serial >> local >> remote) || local.compare(0, 4, "tcp:") != 0 ||
            local.size() > 9 || local.find_first_not_of("0123456789", 4) != std::string::npos ||
            local.size() == 4) {
            continue;
        }
        const unsigned int port = static_cast<unsigned int>(std::stoul(local.substr(4)));
        if (port < minPort || port >= maxPort) {
            continue;
        }
        QByteArray path;
        try {
            path = ForwardClaimPath(port).toLocal8Bit();
        } catch (const std::string&) {
            return;
        }
        const int claim = open(path.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (claim < 0) {
            continue;
        }
        // The lock is free: the workbench that made the forward has ended.
        if (flock(claim, LOCK_EX | LOCK_NB) == 0) {
            RemoveServerForward(adbPath, QString::fromStdString(serial), port);
            unlink(path.constData());
        }
        close(claim);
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
    } catch (const std::exception&) {
        return QString();
    } catch (const std::string&) {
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
