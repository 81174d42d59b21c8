// ApplicationSettings.h - what the workbench keeps from one run to the next in its settings
// store: the window's place, the device of new tabs, the autosave switch and the adb path, the
// last directory of a file dialog, and the user's buffers, images, samplers and structs.
//
// Every function opens its own QSettings with the default constructor, so the application's
// organisation ("Zavik"), name ("Vornak") and the INI default format must be set before the
// first call. The loaders never stop at a bad entry: every entry is tried and the failures come
// back as the one warning text the main window shows under "Warning!" (empty when all loaded).
// The writers return false when the store could not be written; the store is replaced in one
// step, so a failed write leaves the previous one as it was.
#pragma once

#include "engine/VornakStructDefinition.h"
#include "variables/CachedVariable.h"

#include <QList>
#include <QString>

#include <functional>

class QSettings;
class QWidget;

namespace Zavik::OpenCL::Tools {

// Names the application ("Zavik", "Vornak") and makes INI the default format, so that every
// QSettings made with the default constructor opens the workbench's store. Called once, before
// anything below.
void UseWorkbenchSettingsStore();

// The end-of-run marker "ClosedSuccesfully": false while a run goes on, true once it ended
// normally; a store without it reads false.
bool readClosedSuccessfully();
bool writeClosedSuccessfully(bool closed);

// The six keys of group "RYXMainWindow": geometry of `window`, the device of new tabs and the
// options dialog's autosave switch and adb path.
bool writeWindowSettings(const QWidget& window, int lastUsedDevice);
// Applies the stored geometry to `window` (shown maximised when it was), sets lastUsedDevice and
// the options dialog's statics; an absent or empty adb path leaves the current one in place.
void readWindowSettings(QWidget& window, int& lastUsedDevice);

// The directory last used in a file dialog, else the user's home directory.
QString loadLastUsedDirectory();
// `directory` is the chosen file's path up to and including its last "/".
bool saveLastUsedDirectory(const QString& directory);
// Remembers the directory of the file at `path`.
bool saveLastUsedDirectoryOf(const QString& path);

// Rewrites group "Variables"; the hidden "__local" buffers are left out.
bool saveVariablesStateFile(const QList<CachedVariable*>& buffers,
                            const QList<CachedVariable*>& images,
                            const QList<CachedVariable*>& samplers);
// Appends what group "Variables" holds to the three lists, images first, then samplers, then
// buffers; struct buffers take their definitions from `structs`. Returns the warning text.
QString loadVariablesStateFile(QList<CachedVariable*>& buffers, QList<CachedVariable*>& images,
                               QList<CachedVariable*>& samplers,
                               const QList<VornakStructDefinition*>& structs);

// Each rebuilds the entry `index` of the settings' current array and appends it to `list`; on
// failure the entry's name and ", " stay at the end of failedNames.
bool loadOneImageFromFile(QSettings& settings, int index, QString& failedNames,
                          QList<CachedVariable*>& list);
bool loadOneSamplerFromFile(QSettings& settings, int index, QString& failedNames,
                            QList<CachedVariable*>& list);
bool loadOneBufferFromFile(QSettings& settings, int index, QString& failedNames,
                           QList<CachedVariable*>& list,
                           const QList<VornakStructDefinition*>& structs);

// Rewrites group "Structs", every struct after the structs it contains.
bool saveStructsStateFile(const QList<VornakStructDefinition*>& structs);
// Appends what group "Structs" holds to `structs`. Returns the warning text.
QString loadStructsStateFile(QList<VornakStructDefinition*>& structs);
// Rebuilds entry `index` of the current array into `structs`; on failure its error line is
// appended to errors.
bool loadOneStructFromFile(QSettings& settings, int index, QString& errors,
                           QList<VornakStructDefinition*>& structs);

// Changes the INI file at `path` through `edit` and writes it in one step: `edit` works on a
// copy beside the file, which takes the file's place only once it was written and read back
// whole. Keys that `edit` does not touch stay as they were. False, with the file on disk as it
// was, when the file does not parse or the copy cannot be written whole (no room, no right to
// write).
bool EditSettingsFile(const QString& path, const std::function<void(QSettings&)>& edit);

// The number of entries of the array just opened with beginReadArray that can be read: the
// stored size, but never beyond the highest entry the file really holds, so that a forged size
// cannot keep the loader busy for ever.
int StoredArraySize(QSettings& settings, int storedSize);

} // namespace Zavik::OpenCL::Tools
