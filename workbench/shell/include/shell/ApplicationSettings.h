// ApplicationSettings.h - what the workbench keeps from one run to the next in its settings
// store: the window's place, the device of new tabs, the autosave switch and the adb path, the
// last directory of a file dialog (the user's buffers, images, samplers and structs are in
// VariablesStateFile.h); and the safe editing and checking of an INI file the store and the
// session files share.
//
// Every function opens its own QSettings with the default constructor, so the application's
// organisation ("Zavik"), name ("Vornak") and the INI default format must be set before the
// first call. The writers return false when the store could not be written; the store is
// replaced in one step, so a failed write leaves the previous one as it was.
#pragma once

// A stored place is kept on a screen (KeepWindowOnScreen): one stored under another screen
// layout, or edited by hand, would otherwise open the window out of reach.
#include "support/WindowPlace.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class QSettings;
class QWidget;

namespace Zavik::OpenCL::Tools {

// Names the application ("Zavik", "Vornak") and makes INI the default format, so that every
// QSettings made with the default constructor opens the workbench's store. Called once, before
// anything below. A store that is no plain file (a pipe, a directory) is never opened: the
// QSettings of the run then work on an empty store of the run's own, and the store is left as
// it is (SettingsStoreProblem says so).
void UseWorkbenchSettingsStore();
// The store's file: "Zavik/Vornak.ini" in the user's settings directory.
QString SettingsStorePath();

// The settings of the whole workbench that a window may change while it runs, in group
// "RYXMainWindow": the device of new tabs, the options dialog's autosave switch and adb path.
struct WindowChoices {
    int lastUsedDevice = 0;
    bool autoSave = true;
    QString adbPath;
};
// Writes each choice of `now` that differs from `before` (what the window read or last wrote),
// and only those, so that what another window of the user wrote since stays; `before` takes the
// written values. False when the store could not be written (`before` is then as it was).
bool writeChangedChoices(WindowChoices& before, const WindowChoices& now);

// `known` with the adb path and the autosave switch the store holds now (where it holds them):
// what another window of the user may have written since.
WindowChoices readStoredChoices(const WindowChoices& known);

// The window's place and size in group "RYXMainWindow": "size", "pos" and "isMax" of `window`.
bool writeWindowSettings(const QWidget& window);
// Applies the stored geometry to `window` (shown maximised when it was), kept on a screen, and
// sets lastUsedDevice. Returns the choices as the store holds them: the autosave switch (on where
// the store holds none) and the adb path, `adbPath` (the window's current one) where the store
// holds none or an empty one.
WindowChoices readWindowSettings(QWidget& window, int& lastUsedDevice,
                                 const QString& adbPath = QString());

// The directory last used in a file dialog, else the user's home directory.
QString loadLastUsedDirectory();
// `directory` is the chosen file's path up to and including its last "/".
bool saveLastUsedDirectory(const QString& directory);
// Remembers the directory of the file at `path`.
bool saveLastUsedDirectoryOf(const QString& path);

// Changes the INI file at `path` through `edit` and writes it in one step: `edit` works on a
// copy beside the file, which takes the file's place only once it was written and read back
// whole. Keys that `edit` does not touch stay as they were. False, with the file on disk as it
// was, when the file does not parse or the copy cannot be written whole (no room, no right to
// write).
bool EditSettingsFile(const QString& path, const std::function<void(QSettings&)>& edit);

// Edits the file the workbench's settings open (the store, or the run's stand-in for a store
// that is no plain file) as EditSettingsFile does. Every window of the user edits the one store:
// the edits of all of them are taken one at a time, each on what the one before left.
bool EditSettingsStore(const std::function<void(QSettings&)>& edit);
// Every key under the current group of `settings` (an array entry, once one is chosen) with its
// value.
QVariantMap SettingsContents(const QSettings& settings);

// The number of entries of the array just opened with beginReadArray that can be read: the
// stored size, but never beyond the highest entry the file really holds, so that a forged size
// cannot keep the loader busy for ever. The size is written after the entries, so a file cut
// short inside the array has none: then the entries it still holds are read, and `cutShort`
// (when given) is set.
int StoredArraySize(QSettings& settings, int storedSize, bool* cutShort = nullptr);

// What keeps an INI file (the store, a session file) from being read whole.
struct SettingsFileState {
    // Why the file cannot be read at all (also when it is no plain file: a directory, a pipe);
    // empty when it can, or does not exist.
    QString unreadable;
    // Lines of it do not parse.
    bool damaged = false;
    // It is not UTF-8 text: it holds NUL bytes (text in UTF-16, for one) or bytes that are not
    // UTF-8.
    bool notText = false;
    // The first of the arrays asked about that the file was cut short inside.
    QString cutShortIn;
};
// Checks the file at `path` and the arrays named by their group paths ("Variables/Buffers").
SettingsFileState CheckSettingsFile(const QString& path, const QStringList& arrays);

// What is wrong with the store at SettingsStorePath, as the warning the window shows at start with
// what the workbench does about it; empty when nothing is.
QString SettingsStoreProblem();

} // namespace Zavik::OpenCL::Tools
