// VariablesStateFile.h - the user's buffers, images, samplers and structs as the workbench keeps
// them from one run to the next, in groups "Variables" and "Structs" of its settings store
// (ApplicationSettings.h).
//
// The loaders never stop at a bad entry: every entry is tried and the failures come back as the
// one warning text the main window shows under "Warning!" (empty when all loaded). The writers
// return false when the store could not be written; the store is replaced in one step, so a
// failed write leaves the previous one as it was.
#pragma once

#include "engine/VornakStructDefinition.h"
#include "variables/CachedVariable.h"

#include <QList>
#include <QString>
#include <QVariantMap>

class QSettings;

namespace Zavik::OpenCL::Tools {

// An entry of the store's variables or structs that could not be loaded, as the file held it:
// its name and every key of the entry with its value.
struct UnloadedEntry {
    QString name;
    QVariantMap keys;
};

// The entries of one store that could not be loaded, by the array they came from. The writers
// put them back after the entries they write, except one whose name a variable (or a struct) of
// the run has taken since: that one replaced it.
struct UnloadedEntries {
    QList<UnloadedEntry> buffers;
    QList<UnloadedEntry> images;
    QList<UnloadedEntry> samplers;
    QList<UnloadedEntry> structs;
};

// Rewrites group "Variables"; the hidden "__local" buffers are left out, the unloaded entries
// follow the variables of their array.
bool saveVariablesStateFile(const QList<CachedVariable*>& buffers,
                            const QList<CachedVariable*>& images,
                            const QList<CachedVariable*>& samplers,
                            const UnloadedEntries& unloaded = UnloadedEntries());
// Appends what group "Variables" holds to the three lists, images first, then samplers, then
// buffers; struct buffers take their definitions from `structs`. The entries that fail go to
// `unloaded`. Returns the warning text: "Failed to load the following variables: " with their
// names, then a line for each with its reason.
QString loadVariablesStateFile(QList<CachedVariable*>& buffers, QList<CachedVariable*>& images,
                               QList<CachedVariable*>& samplers,
                               const QList<VornakStructDefinition*>& structs,
                               UnloadedEntries* unloaded = nullptr);

// Each rebuilds the entry `index` of the settings' current array and appends it to `list`; on
// failure the entry's name and ", " stay at the end of failedNames, and `reason` (when given)
// says why.
bool loadOneImageFromFile(QSettings& settings, int index, QString& failedNames,
                          QList<CachedVariable*>& list, QString* reason = nullptr);
bool loadOneSamplerFromFile(QSettings& settings, int index, QString& failedNames,
                            QList<CachedVariable*>& list, QString* reason = nullptr);
bool loadOneBufferFromFile(QSettings& settings, int index, QString& failedNames,
                           QList<CachedVariable*>& list,
                           const QList<VornakStructDefinition*>& structs,
                           QString* reason = nullptr);

// Rewrites group "Structs", every struct after the structs it contains, the unloaded struct
// entries after them.
bool saveStructsStateFile(const QList<VornakStructDefinition*>& structs,
                          const UnloadedEntries& unloaded = UnloadedEntries());
// Appends what group "Structs" holds to `structs`; the entries that fail go to `unloaded`.
// Returns the warning text.
QString loadStructsStateFile(QList<VornakStructDefinition*>& structs,
                             UnloadedEntries* unloaded = nullptr);
// Rebuilds entry `index` of the current array into `structs`; on failure its error line is
// appended to errors.
bool loadOneStructFromFile(QSettings& settings, int index, QString& errors,
                           QList<VornakStructDefinition*>& structs);

} // namespace Zavik::OpenCL::Tools
