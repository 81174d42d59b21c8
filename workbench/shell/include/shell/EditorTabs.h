// EditorTabs.h - the main window's commands on its editor tabs and their files: new, open, save,
// close, the tab texts that show a tab's modified state, and the watch on the tabs' files with
// the questions about files changed or removed outside.
#pragma once

#include "options/VNOptions.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QFileSystemWatcher;
class QLabel;

namespace Zavik::OpenCL::Tools {

class BuildDriver;
class OutputViews;
class RYXTab;
class RYXTabWidget;
class VariableStore;

class EditorTabs : public QObject {
    Q_OBJECT
public:
    // Holds a command that closes tabs while the window cannot lose them (true); it runs once
    // that is over, unless `context` is gone by then.
    using HeldBack = std::function<bool(QObject* context, const std::function<void()>& command)>;

    // What the commands work on, all the window's: the window itself is the parent of their
    // boxes and of the file watcher, and its activation decides when changed files are asked
    // about; new tabs are made for `newTabDevice` as it is at the time; a tab's close waits for
    // a build of it in `builds`, and the closing commands are held back by `heldBack`.
    struct Parts {
        QWidget& window;
        RYXTabWidget& tabs;
        OutputViews& views;
        VariableStore& variables;
        QLabel& cursorPosition;
        const E_DeviceOptions& newTabDevice;
        const BuildDriver& builds;
        HeldBack heldBack;
    };

    // Makes the file watcher; a fresh tab's console is made neutral in the views.
    explicit EditorTabs(const Parts& parts);

    // Inserts `tab` at position 0 and makes it current; it gets the window's variables and its
    // cursor position goes to the status bar.
    void insertTab(RYXTab* tab);
    void watchFile(RYXTab* tab);
    // The tab's text: its name, with "*" exactly when it is modified (and so asks at close).
    void showTabState(int index);

    void newFile();
    // The names of the open tabs, in tab order.
    QStringList tabNames() const;
    void open();
    // A file dropped on the window: only sources are opened, an open one is shown.
    void openDropped(const QString& path);
    // Makes the tab of the file at `path` current, opening the file in a new tab when no tab
    // holds it; false when it cannot be opened (the user is told why).
    bool showOrOpen(const QString& path);
    void restoreFileSource();
    void save();
    void saveAs();
    void saveAll();
    void close(int index);
    void closeCurrent();
    void closeAll();
    void closeAllButThis();
    // Exit: asks every modified tab's question before any tab is closed, then closes them all;
    // false, with every tab left open, when one is cancelled or its save fails.
    bool closeAllForExit();

    // A watched file changed: asked about at once while the user is at the window, else kept
    // for when the user comes back.
    void fileChanged(const QString& path);
    // The files changed on disk while the user was away, told in the order they changed.
    void updateChangedFiles();
    bool hasChangedFiles() const { return !mChangedFiles.isEmpty(); }

    // With no tab open, tells the user so (true): the commands on the current tab do nothing.
    bool warnWithoutTab();

signals:
    // A command changed the tabs, the current one or its file: the window's title follows.
    void tabsChanged();

private:
    void unwatchFile(RYXTab* tab);
    // Makes the tab of the file at `path` current; false when no tab holds that file.
    bool showOpenFile(const QString& path);
    void openInNewTab(const QString& path);
    bool saveTab(int index, bool (RYXTab::*how)());
    void saveCurrentTab(bool (RYXTab::*how)());
    // False when the tab stays open (Cancel, a failed save, or a build of it still running).
    bool closeTabWithCheck(int index);
    // The save question of a modified tab, and the save when answered Yes; true when the tab
    // may go (not modified, No, or saved).
    bool askToSave(RYXTab* tab);
    void removeTab(RYXTab* tab);
    void markTabModified(int index);
    void updateTabFile(const QString& path);

    QWidget& mWindow;
    RYXTabWidget& mTabs;
    OutputViews& mViews;
    VariableStore& mVariables;
    QLabel& mCursorPosition;
    const E_DeviceOptions& mNewTabDevice;
    const BuildDriver& mBuilds;
    HeldBack mHeldBack;
    QFileSystemWatcher* mFileWatcher = nullptr;
    QStringList mChangedFiles;
    // A question about a file changed outside is open.
    bool mAskingAboutFiles = false;
};

} // namespace Zavik::OpenCL::Tools
