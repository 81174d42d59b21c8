#include "serverclient/OrphanedServers.h"

#include "common/KitError.h"

#include "LockedUserFile.h"
#include "serverclient/DeviceAdb.h"
#include "serverclient/PortClaims.h"
#include "serverclient/ServerFiles.h"
#include "serverclient/ServerSignals.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace Zavik::OpenCL::Tools {

namespace {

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
        SignalDeviceProcesses(adbPath, serial, signal, pids);
        if (waitDeviceServerGone(adbPath, serial, port, kOrphanEndWaitMs)) {
            return true;
        }
        pids = DeviceServerProcesses(adbPath, serial, port, known);
    }
    return false;
}

// The device a claim file names (empty when it names none yet: a claim being made, whose device
// is written right after its lock is taken).
std::string ClaimedDevice(int claim) {
    char text[256] = {};
    const ssize_t got = read(claim, text, sizeof text - 1);
    return std::string(text, got > 0 ? static_cast<std::size_t>(got) : 0);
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
        const QByteArray path = QFile::encodeName(dir + name);
        // Locked: the workbench that made the forward runs. Free: it has ended.
        const int claim = LockedUserFile(path.toStdString(), O_RDWR);
        if (claim < 0) {
            continue;
        }
        // A claim file removed since it was opened here (another start cleared it) may have been
        // made anew by a workbench that runs: the lock on the old one says nothing of that one,
        // whose server must not be taken for the one left.
        if (!StillAtPath(claim, path.constData())) {
            close(claim);
            continue;
        }
        const std::string serial = ClaimedDevice(claim);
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

} // namespace Zavik::OpenCL::Tools
