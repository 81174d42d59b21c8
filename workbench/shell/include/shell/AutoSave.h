// AutoSave.h - each window's autosave file, and the autosaves of windows that are gone, which a
// start offers for restore.
//
// They live in the checked per-user temporary directory (GetTempDir), the only place whose files
// no other user can plant or read. A window holds a lock on a file beside its autosave (its name
// and ".lock") for as long as it runs: an autosave whose lock is free belongs to a window that
// did not end normally (a crash, a kill). Earlier builds wrote autosaves without a lock and without
// the process id in their names; such a file written within the last autosave period may belong
// to a window that still runs, and is left alone.
//
// An offered autosave is removed only once nothing of the user's is lost with it: once the window
// that restored it has autosaved what it brought back, or the user declined it and that window
// ended normally. Until then the window holds its lock, so that no other start offers it; an
// autosave offered but neither chosen nor declined is let go at once, for the next start.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace Zavik::OpenCL::Tools {

// At most this many autosaves are offered for restore.
constexpr int kMaxRestoreCandidates = 5;
// A window autosaves every this many milliseconds while autosave is on.
constexpr int kAutoSaveIntervalMs = 60000;
// kAutoSaveIntervalMs, or the milliseconds KIT_TEST_AUTOSAVE_MS gives: tests that wait for a
// timer's autosave set a short period instead of waiting a minute.
int AutoSaveIntervalMs();
// An autosave of an earlier build (no lock, no process id in its name) written less than this long
// ago may be a running window's: its timer may be late by a little on a busy machine.
constexpr int kMayStillRunMs = kAutoSaveIntervalMs + 30000;

// The autosave file of the `window`th window (counted from 1) of this process, started at `start`:
// the per-user temporary directory, then "vnautosave-", the date and time in the text date form,
// "-" and the process id, for a later window of the process "-" and its number, and ".vnses";
// every ":" and blank of the file name is a "-". Throws the temporary directory's error text
// (std::string) when that directory cannot be trusted.
QString AutoSavePath(const QDateTime& start, int window = 1);

// Whether the autosave file `name` carries the process id of its window (AutoSavePath): the
// builds that write such names hold a lock beside the file while their window runs.
bool NamesItsProcess(const QString& name);

// The mark that lies beside the session file at `path` while it is restored at start: a restore
// that ends the workbench (a crash, a kill) leaves it behind.
QString RestoreMarkPath(const QString& path);

// An autosave whose restore ended the workbench, set aside under another name so that it is no
// longer offered for restore.
struct FailedRestore {
    QString path;
    QString keptAs;
};

// An autosave offered for restore: when it was last written and the tabs it holds.
struct RestoreCandidate {
    QString path;
    QDateTime written;
    QStringList tabNames;
};

// The names of the tabs with the user's work that the session file at `path` holds; none (an empty
// optional) when it holds nothing to restore and was read whole. A file that cannot be read whole
// gives what it still names, possibly nothing, so that its restore says what is wrong with it.
using SessionTabNames = std::function<std::optional<QStringList>(const QString& path)>;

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
    // Takes the autosaves of the windows that are gone, the most recently written first, at most
    // kMaxRestoreCandidates that hold work of the user's (`tabNames` tells), and returns them.
    // Along the way it removes what is left of gone windows without any work in it: their
    // autosaves that hold nothing, and the locks of windows ended before their first autosave.
    // One whose restore mark lies beside it (its restore ended the workbench at an earlier start)
    // is set aside instead: renamed to its name and ".failed", its mark removed, and it goes to
    // `failed`. A running window's autosave, and an earlier build's written within kMayStillRunMs,
    // are neither taken nor removed. Throws as AutoSavePath.
    QList<RestoreCandidate> takeAbandoned(const SessionTabNames& tabNames,
                                          QList<FailedRestore>& failed);
    // The user chose `path` among those taken (its content is restored into this window) or
    // declined them all (`path` empty): the others are let go at once, for the next start.
    void answered(const QString& path);
    // This window's own autosave was written: a restored autosave, whose content it holds now,
    // goes.
    void ownWritten();
    // At the window's normal end: removes its autosave, the one it restored and the ones the user
    // declined, with their locks.
    void removeAll();

private:
    struct Held {
        QString path;
        int lock;
        // What became of it: this window's own, restored here, declined, or offered unanswered.
        enum Kind { Own, Restored, Declined, Offered } kind;
    };
    // Removes the lock files beside no autosave that no window holds (a window killed before its
    // first autosave).
    static void removeStaleLocks(const QString& directory);
    std::vector<Held> mHeld;
};

} // namespace Zavik::OpenCL::Tools
