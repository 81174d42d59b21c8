// AutoSave.cpp - the autosave files' names and locks, and the autosaves of windows that are gone.
#include "shell/AutoSave.h"

#include "common/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>

namespace Zavik::OpenCL::Tools {

namespace {

const QString kRestoreMark = QStringLiteral(".restoring");
const QString kLock = QStringLiteral(".lock");

// The lock beside the autosave at `path`, taken; -1 when another window holds it (or it cannot be
// made).
int TakeLock(const QString& path) {
    const int lock = open(QFile::encodeName(path + kLock).constData(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0) {
        return -1;
    }
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
        close(lock);
        return -1;
    }
    return lock;
}

// Removes the lock file beside `path` and lets go of its lock: the file goes first, so that a
// start that opened it meanwhile finds the autosave gone once it has the lock.
void DropLock(const QString& path, int lock) {
    unlink(QFile::encodeName(path + kLock).constData());
    close(lock);
}

} // namespace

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
    // Without its lock (none could be made) the file is still this window's, to remove at its end.
    mHeld.push_back({path, TakeLock(path)});
    return path;
}

QStringList AutoSaveFiles::takeAbandoned(QList<FailedRestore>& failed) {
    const QString directory = QString::fromStdString(GetTempDir());
    QStringList taken;
    const QStringList names =
        QDir(directory).entryList({QStringLiteral("vnautosave-*.vnses")}, QDir::Files, QDir::Time);
    for (const QString& name : names) {
        if (taken.size() == kMaxRestoreCandidates) {
            break;
        }
        const QString path = directory + name;
        const int lock = TakeLock(path);
        if (lock < 0) {
            // Its window runs, or another start took it.
            continue;
        }
        // Its window may have ended normally between the listing and the lock.
        if (!QFileInfo(path).isFile()) {
            DropLock(path, lock);
            continue;
        }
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
        mHeld.push_back({path, lock});
        taken.append(name);
    }
    return taken;
}

void AutoSaveFiles::removeAll() {
    for (const Held& held : mHeld) {
        QFile::remove(held.path);
        if (held.lock >= 0) {
            DropLock(held.path, held.lock);
        }
    }
    mHeld.clear();
}

} // namespace Zavik::OpenCL::Tools
