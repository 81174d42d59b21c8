#include "serverclient/PortClaims.h"

#include "LockedUserFile.h"
#include "serverclient/DeviceAdb.h"
#include "serverclient/ServerFiles.h"
#include "serverclient/ServerLogs.h"

#include "common/KitError.h"
#include "common/UserFiles.h"
#include "support/UserText.h"

#include <QByteArray>
#include <QFile>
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

bool StillAtPath(int fd, const char* path) {
    struct stat opened {};
    struct stat named {};
    return fstat(fd, &opened) == 0 && lstat(path, &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

int ClaimForward(unsigned int port, const QString& serial) {
    try {
        const QByteArray path = QFile::encodeName(ForwardClaimPath(port));
        int claim = -1;
        // A few times at most: a claim file removed between its opening and its lock (a left
        // claim that another start cleared) is made anew.
        for (int attempt = 0; attempt < 3 && claim < 0; ++attempt) {
            bool held = false;
            claim = LockedUserFile(path.toStdString(), O_RDWR | O_CREAT, &held);
            if (claim < 0) {
                return held ? kForwardClaimed : -1;
            }
            if (!StillAtPath(claim, path.constData())) {
                close(claim);
                claim = -1;
            }
        }
        if (claim < 0) {
            return -1;
        }
        // The device, for a start after this workbench was killed to reach the server there.
        const std::string text = UserBytes(serial);
        if (ftruncate(claim, 0) != 0 ||
            write(claim, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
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
        unlink(QFile::encodeName(ForwardClaimPath(port)).constData());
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
        path = QFile::encodeName(ServerLogPath(port));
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
            unlink(QFile::encodeName(ServerLogPath(port)).constData());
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

bool ServerForward::make(const QString& adbPath, const QString& serial, unsigned int port,
                         int timeoutMs, std::string& failure) {
    constexpr int kForwardLimitMs = 30000;
    mClaim = ClaimForward(port, serial);
    if (mClaim == kForwardClaimed) {
        failure = "another workbench claims the forward of port " + std::to_string(port);
        mClaim = -1;
        return false;
    }
    if (!AddServerForward(adbPath, serial, port, timeoutMs < 0 ? kForwardLimitMs : timeoutMs,
                          &failure)) {
        // Nothing of this workbench is behind the port: whatever listens there is left alone.
        ReleaseForwardClaim(mClaim, port);
        mClaim = -1;
        return false;
    }
    mPort = port;
    mAdbPath = adbPath;
    mSerial = serial;
    return true;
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

void ServerForward::adopt(ServerForward& made) {
    mPort = made.mPort;
    mClaim = made.mClaim;
    mAdbPath = made.mAdbPath;
    mSerial = made.mSerial;
    made.mPort = 0;
    made.mClaim = -1;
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
