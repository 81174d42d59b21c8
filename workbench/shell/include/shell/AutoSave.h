// AutoSave.h - where a run keeps its autosave file, and which session files are offered for
// restore after a run that did not end normally.
//
// Both live in the checked per-user temporary directory (GetTempDir), the only place whose
// files no other user can plant or read.
#pragma once

#include <QDateTime>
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

} // namespace Zavik::OpenCL::Tools
