#include "serverclient/PortClaims.h"

#include "LockedUserFile.h"
#include "serverclient/DeviceAdb.h"
#include "serverclient/ServerFiles.h"
#include "serverclient/ServerLogs.h"

#include "common/KitError.h"
#include "common/UserFiles.h"

#include <QByteArray>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace Zavik::OpenCL::Tools {

int LockedUserFile(const std::string& path, int flags, bool* held) {
    if (held != nullptr) {
        *held = false;
    }
    const int fd = OpenUserFile(path, flags, ForeignEntry::Remove);
    if (fd < 0) {
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (held != nullptr) {
            *held = errno == EWOULDBLOCK;
        }
        close(fd);
        return -1;
    }
    return fd;
}

QString ForwardClaimPath(unsigned int port) {
    return TempDirPath() + QStringLiteral("VNForward") + QString::number(port) +
           QStringLiteral(".lock");
}

int ClaimForward(unsigned int port, const QString& serial) {
    try {
        const QByteArray path = ForwardClaimPath(port).toLocal8Bit();
        const int claim = LockedUserFile(path.toStdString(), O_RDWR | O_CREAT);
        if (claim < 0) {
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
        bool held = false;
        const int claim = LockedUserFile(path.toStdString(), O_RDWR | O_CREAT, &held);
        if (claim < 0) {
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

bool ServerLogClaim::take(unsigned int port, bool remote) {
    const int claim = ClaimServerLog(port);
    if (claim == kPortClaimed) {
        return false;
    }
    mClaim = claim;
    mPort = port;
    mRemote = remote;
    return true;
}

void ServerLogClaim::release(bool removeLog) {
    ReleaseServerLog(mClaim, mPort, removeLog || mRemote);
    mClaim = kNoLogClaim;
}

void ServerForward::make(const QString& adbPath, const QString& serial, unsigned int port,
                         int timeoutMs) {
    mClaim = ClaimForward(port, serial);
    AddServerForward(adbPath, serial, port, timeoutMs);
    mPort = port;
    mAdbPath = adbPath;
    mSerial = serial;
}

void ServerForward::remove() {
    if (mPort == 0) {
        return;
    }
    RemoveServerForward(mAdbPath, mSerial, mPort);
    ReleaseForwardClaim(mClaim, mPort);
    mClaim = -1;
    mPort = 0;
}

bool ServerForward::leave() {
    if (mPort == 0 || mClaim < 0) {
        return false;
    }
    close(mClaim);
    mClaim = -1;
    return true;
}

} // namespace Zavik::OpenCL::Tools
