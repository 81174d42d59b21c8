// AutoSave.h - each window's autosave file, and the autosaves of windows that are gone, which a
// start offers for restore.
//
// They live in the checked per-user temporary directory (GetTempDir), the only place whose files
// no other user can plant or read. A window holds a lock on a file beside its autosave (its name
// and ".lock") for as long as it runs, and one beside each autosave it offered for restore: an
// autosave whose lock is free belongs to a window that did not end normally (a crash, a kill), and
// no two windows offer the same one. A window that ends normally removes its own autosave and the
// ones it offered.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

namespace Zavik::OpenCL::Tools {

// At most this many autosaves are offered for restore.
constexpr int kMaxRestoreCandidates = 5;

// The autosave file of the `window`th window (counted from 1) of this process, started at `start`:
// the per-user temporary directory, then "vnautosave-", the date and time in the text date form,
// "-" and the process id, for a later window of the process "-" and its number, and ".vnses";
// every ":" and blank of the file name is a "-". Throws the temporary directory's error text
// (std::string) when that directory cannot be trusted.
QString AutoSavePath(const QDateTime& start, int window = 1);

// The mark that lies beside the session file at `path` while it is restored at start: a restore
// that ends the workbench (a crash, a kill) leaves it behind.
QString RestoreMarkPath(const QString& path);

// An autosave whose restore ended the workbench, set aside under another name so that it is no
// longer offered for restore.
struct FailedRestore {
    QString path;
    QString keptAs;
};

// The autosave files one window holds: its own and the ones it offered for restore.
class AutoSaveFiles {
public:
    AutoSaveFiles() = default;
    // Lets go of the locks; the files stay, for the next start to offer.
    ~AutoSaveFiles();
    AutoSaveFiles(const AutoSaveFiles&) = delete;
    AutoSaveFiles& operator=(const AutoSaveFiles&) = delete;

    // Names this window's autosave file (AutoSavePath, now) and takes its lock. Throws as
    // AutoSavePath.
    QString start();
    // Takes the autosaves of the windows that are gone, the most recently modified first, at most
    // kMaxRestoreCandidates, and returns their names. One whose restore mark lies beside it (its
    // restore ended the workbench at an earlier start) is set aside instead: renamed to its name
    // and ".failed", its mark removed, and it goes to `failed`. Throws as AutoSavePath.
    QStringList takeAbandoned(QList<FailedRestore>& failed);
    // At the window's normal end: removes its autosave and the ones it took, with their locks.
    void removeAll();

private:
    struct Held {
        QString path;
        int lock;
    };
    std::vector<Held> mHeld;
};

} // namespace Zavik::OpenCL::Tools
