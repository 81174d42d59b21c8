// VariablesStateFile.h - the user's buffers, images, samplers and structs as the workbench keeps
// them from one run to the next, in groups "Variables" and "Structs" of its settings store
// (ApplicationSettings.h).
//
// The loaders never stop at a bad entry: every entry is tried and the failures come back as the
// one warning text the main window shows under "Warning!" (empty when all loaded); the entries
// that failed stay in the store as they are.
//
// Every window of the user shares the store: a writer writes only what changed since the window
// last read or wrote it (an entry added, changed or deleted, by its name in its array), on what
// the store holds now, so that the entries of the other windows stay. The writers return false
// when the store could not be written; the store is replaced in one step, so a failed write
// leaves the previous one as it was.
#pragma once

#include "engine/VornakStructDefinition.h"
#include "variables/CachedVariable.h"
#include "variables/VariableKinds.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <array>

class QSettings;

namespace Zavik::OpenCL::Tools {

// One entry of the store's variables or structs: its name and every key of the entry with its
// value.
struct StoredEntry {
    QString name;
    QVariantMap keys;
};

// The entries of a window's variables and structs as it last read or wrote them, by array: the
// variables' by kind (VariableKinds.h).
struct StoredEntries {
    std::array<QList<StoredEntry>, kVariableKindCount> variables;
    QList<StoredEntry> structs;
};

// Writes to group "Variables", in each kind's array, what changed in the kind's list since
// `written` (what the window last read or wrote): an entry added or changed takes the place of its
// namesake in the store, or goes after the store's entries; one deleted leaves the store. The
// hidden "__local" buffers are left out. Once written, `written` holds the lists' entries.
bool saveVariablesStateFile(const ListsByKind& lists, StoredEntries& written);
// Appends what group "Variables" holds to the lists of the kinds, images first, then samplers,
// then buffers; struct buffers take their definitions from `structs`. Each entry is read by its
// kind's record (VariableKinds.h). `loaded` (when given) gets the entries of the variables that
// loaded. Returns the warning text: "Failed to load the following variables: " with their names,
// then a line for each with its reason.
QString loadVariablesStateFile(ListsByKind& lists, const QList<VornakStructDefinition*>& structs,
                               StoredEntries* loaded = nullptr);

// Writes to group "Structs" what changed in `structs` since `written.structs`, as
// saveVariablesStateFile does; every struct of the store then comes after the structs it
// contains.
bool saveStructsStateFile(const QList<VornakStructDefinition*>& structs, StoredEntries& written);
// Appends what group "Structs" holds to `structs`; `loaded` (when given) gets the entries of the
// structs that loaded. Returns the warning text.
QString loadStructsStateFile(QList<VornakStructDefinition*>& structs,
                             StoredEntries* loaded = nullptr);
// Rebuilds entry `index` of the current array into `structs`; on failure its error line is
// appended to errors.
bool loadOneStructFromFile(QSettings& settings, int index, QString& errors,
                           QList<VornakStructDefinition*>& structs);

} // namespace Zavik::OpenCL::Tools
