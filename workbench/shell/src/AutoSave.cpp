// AutoSave.cpp - the autosave files' names and locks, and the autosaves of windows that are gone.
#include "shell/AutoSave.h"

#include "common/Paths.h"
#include "common/UserFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace Zavik::OpenCL::Tools {

namespace {

const QString kRestoreMark = QStringLiteral(".restoring");
const QString kLock = QStringLiteral(".lock");
// A lock being made: taken before it gets its name.
const QString kNewLock = QStringLiteral(".lock.new");

std::string Local(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// The lock at `lockPath` taken (made when missing); -1 when another window holds it (or it
// cannot be made).
int TakeLockFile(const QString& lockPath, int create) {
    const int lock = OpenUserFile(Local(lockPath), O_RDWR | create, ForeignEntry::Remove);
    if (lock < 0) {
        return -1;
    }
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
        close(lock);
        return -1;
    }
    return lock;
}

// The lock beside the autosave at `path`, taken.
int TakeLock(const QString& path) {
    return TakeLockFile(path + kLock, O_CREAT);
}

// Removes the lock file beside `path` and lets go of its lock: the file goes first, so that a
// start that opened it meanwhile finds the autosave gone once it has the lock.
void DropLock(const QString& path, int lock) {
    unlink(QFile::encodeName(path + kLock).constData());
    close(lock);
}

} // namespace

int AutoSaveIntervalMs() {
    bool given = false;
    const int ms = qEnvironmentVariableIntValue("KIT_TEST_AUTOSAVE_MS", &given);
    return given && ms > 0 ? ms : kAutoSaveIntervalMs;
}

QString AutoSavePath(const QDateTime& start, int window) {
    QString name = "vnautosave-" + start.toString(Qt::TextDate) + "-" +
                   QString::number(QCoreApplication::applicationPid());
    if (window > 1) {
        name += "-" + QString::number(window);
    }
    name += ".vnses";
    // Only the file's own name is touched: the directory is the checked one as it is, also for
    // a user name with a blank.
    name.replace(':', '-').replace(' ', '-');
    return QString::fromStdString(GetTempDir()) + name;
}

bool NamesItsProcess(const QString& name) {
    // "vnautosave-", the day and month names, day, hours, minutes, seconds, year, then the
    // process id (and a window's number): an earlier build's name ends with the year.
    const QString prefix = QStringLiteral("vnautosave-");
    const QString extension = QStringLiteral(".vnses");
    if (!name.startsWith(prefix) || !name.endsWith(extension)) {
        return false;
    }
    const QStringList parts =
        name.mid(prefix.size(), name.size() - prefix.size() - extension.size()).split('-');
    bool number = false;
    return parts.size() >= 8 && parts.size() <= 9 && (parts.at(7).toUInt(&number), number);
}

QString RestoreMarkPath(const QString& path) {
    return path + kRestoreMark;
}

AutoSaveFiles::~AutoSaveFiles() {
    for (const Held& held : mHeld) {
        if (held.lock >= 0) {
            close(held.lock);
        }
    }
}

QString AutoSaveFiles::start() {
    // Two windows of one process started within the same second differ by their number.
    static std::atomic<int> windows{0};
    const QString path = AutoSavePath(QDateTime::currentDateTime(), ++windows);
    // The lock is held before it has its name, so that no start finds it free and takes it for
    // the lock of a window ended before its first autosave.
    int lock = TakeLockFile(path + kNewLock, O_CREAT | O_EXCL);
    if (lock >= 0 && std::rename(QFile::encodeName(path + kNewLock).constData(),
                                 QFile::encodeName(path + kLock).constData()) != 0) {
        unlink(QFile::encodeName(path + kNewLock).constData());
        close(lock);
        lock = -1;
    }
    // Without its lock (none could be made) the file is still this window's, to remove at its end.
    mHeld.push_back({path, lock, Held::Own});
    return path;
}

void AutoSaveFiles::removeStaleLocks(const QString& directory) {
    const QStringList names = QDir(directory).entryList(
        {QStringLiteral("vnautosave-*") + kLock, QStringLiteral("vnautosave-*") + kNewLock},
        QDir::Files | QDir::System | QDir::Hidden);
    for (const QString& name : names) {
        const bool made = name.endsWith(kLock);
        const QString path = directory + name;
        const QString autosave = path.left(path.size() - (made ? kLock : kNewLock).size());
        const int lock = TakeLockFile(path, 0);
        if (lock < 0) {
            continue;
        }
        // A lock still being made is held by its maker: a free one is left of a killed start.
        if (!made || !QFileInfo::exists(autosave)) {
            unlink(QFile::encodeName(path).constData());
        }
        close(lock);
    }
}

QList<RestoreCandidate> AutoSaveFiles::takeAbandoned(const SessionTabNames& tabNames,
                                                     QList<FailedRestore>& failed) {
    const QString directory = QString::fromStdString(GetTempDir());
    removeStaleLocks(directory);
    QList<RestoreCandidate> taken;
    const QDateTime now = QDateTime::currentDateTime();
    const QFileInfoList entries = QDir(directory).entryInfoList(
        {QStringLiteral("vnautosave-*.vnses")}, QDir::Files | QDir::System, QDir::Time);
    for (const QFileInfo& entry : entries) {
        if (taken.size() == kMaxRestoreCandidates) {
            break;
        }
        // An earlier build's window takes no lock: one that autosaved lately may still run.
        if (!NamesItsProcess(entry.fileName()) &&
            entry.lastModified().msecsTo(now) < kMayStillRunMs) {
            continue;
        }
        const QString path = entry.filePath();
        const int lock = TakeLock(path);
        if (lock < 0) {
            // Its window runs, or another start took it.
            continue;
        }
        // Its window may have ended normally between the listing and the lock; what else is at
        // the name (a link, another user's file) is no autosave, and goes.
        const int file = OpenUserFile(Local(path), O_RDONLY, ForeignEntry::Remove);
        if (file < 0) {
            DropLock(path, lock);
            continue;
        }
        close(file);
        const QString mark = RestoreMarkPath(path);
        if (QFileInfo::exists(mark)) {
            const QString keptAs = path + QStringLiteral(".failed");
            if ((!QFile::exists(keptAs) || QFile::remove(keptAs)) && QFile::rename(path, keptAs)) {
                failed.append({path, keptAs});
            }
            QFile::remove(mark);
            DropLock(path, lock);
            continue;
        }
        const std::optional<QStringList> names = tabNames(path);
        if (!names) {
            // Nothing of the user's is in it (a window that never held any work).
            QFile::remove(path);
            DropLock(path, lock);
            continue;
        }
        mHeld.push_back({path, lock, Held::Offered});
        taken.append({path, QFileInfo(path).lastModified(), *names});
    }
    return taken;
}

void AutoSaveFiles::answered(const QString& path) {
    for (auto held = mHeld.begin(); held != mHeld.end();) {
        if (held->kind != Held::Offered) {
            ++held;
        } else if (path.isEmpty() || held->path == path) {
            held->kind = path.isEmpty() ? Held::Declined : Held::Restored;
            ++held;
        } else {
            if (held->lock >= 0) {
                close(held->lock);
            }
            held = mHeld.erase(held);
        }
    }
}

void AutoSaveFiles::ownWritten() {
    for (auto held = mHeld.begin(); held != mHeld.end();) {
        if (held->kind == Held::Restored) {
            QFile::remove(held->path);
            DropLock(held->path, held->lock);
            held = mHeld.erase(held);
        } else {
            ++held;
        }
    }
}

void AutoSaveFiles::removeAll() {
    for (const Held& held : mHeld) {
        // Offered ones were let go when the question was answered; a window whose question was
        // never answered has restored and declined nothing.
        if (held.kind != Held::Offered) {
            QFile::remove(held.path);
        }
        if (held.lock >= 0) {
            if (held.kind != Held::Offered) {
                DropLock(held.path, held.lock);
            } else {
                close(held.lock);
            }
        }
    }
    mHeld.clear();
}

} // namespace Zavik::OpenCL::Tools
