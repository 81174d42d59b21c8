// AutoSave.h - where a run keeps its autosave file, and which session files are offered for
// restore after a run that did not end normally.
//
// Both live in the checked per-user temporary directory (GetTempDir), the only place whose
// files no other user can plant or read.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace Zavik::OpenCL::Tools {

// At most this many session files are offered for restore.
constexpr int kMaxRestoreCandidates = 5;

// The autosave file of a run started at `start`: the per-user temporary directory, then
// "vnautosave-", the date and time in the text date form, and ".vnses"; every ":" and blank of
// the file name is a "-". Throws the temporary directory's error text (std::string) when that
// directory cannot be trusted.
QString AutoSavePath(const QDateTime& start);

// The names of the "*.vnses" files of the per-user temporary directory, most recently modified
// first, at most kMaxRestoreCandidates of them. Throws as AutoSavePath.
QStringList RestoreCandidates();

// The mark that lies beside the session file at `path` while it is restored at start: a restore
// that ends the workbench (a crash, a kill) leaves it behind.
QString RestoreMarkPath(const QString& path);

// A session file of the per-user temporary directory whose restore ended the workbench, set
// aside under another name so that it is no longer offered for restore.
struct FailedRestore {
    QString path;
    QString keptAs;
};
// Sets aside every session file of the per-user temporary directory that a restore mark lies
// beside: it is renamed to its name and ".failed", and the mark removed. Throws as AutoSavePath.
QList<FailedRestore> SetAsideFailedRestores();

} // namespace Zavik::OpenCL::Tools
