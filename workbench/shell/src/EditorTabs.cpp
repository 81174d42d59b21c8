// EditorTabs.cpp - the main window's commands on its editor tabs and their files.
#include "shell/EditorTabs.h"

#include "analysis/KernelAnalyzerFacade.h"
#include "debugpanel/DebuggerFacade.h"
#include "editor/RYXOpenCLEditor.h"
#include "shell/ApplicationSettings.h"
#include "shell/OutputViews.h"
#include "shell/RYXMainWindow.h"
#include "shell/RYXTab.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTabBar>
#include <QTimer>

namespace Zavik::OpenCL::Tools {

namespace {

bool isSourceFileName(const QString& name) {
    static const char* const kExtensions[] = {".c", ".h", ".cpp", ".hpp", ".cl", ".txt"};
    for (const char* extension : kExtensions) {
        if (name.endsWith(QLatin1String(extension), Qt::CaseSensitive)) {
            return true;
        }
    }
    return false;
}

} // namespace

EditorTabs::EditorTabs(RYXMainWindow& window, OutputViews& views) : mWindow(window), mViews(views) {
    mFileWatcher = new QFileSystemWatcher(&mWindow);
    QObject::connect(mFileWatcher, &QFileSystemWatcher::fileChanged, &mWindow,
                     &RYXMainWindow::tabFileChanged);
}

void EditorTabs::insertTab(RYXTab* tab) {
    RYXTabWidget* tabs = mWindow.tabWidget();
    tabs->insertTab(0, tab, QIcon(QStringLiteral(":images/code.png")), tab->getTabName());
    tabs->setTabToolTip(0, tab->getFileName());
    tabs->setCurrentIndex(0);
    // Both panels work on the window's lists; assignments the analysis panel cannot restore
    // are reported, and the tab is there all the same.
    mWindow.guarded([&] { tab->setVariableLists(&mWindow.mVariables); });
    QObject::connect(tab, qOverload<const QString&>(&RYXTab::codeEditorCursorPositionChanged),
                     &mWindow, &RYXMainWindow::updateCodeEditorCursorPosition);
}

void EditorTabs::watchFile(RYXTab* tab) {
    if (!tab->isUntitledTab()) {
        mFileWatcher->addPath(tab->getFileName());
    }
}

void EditorTabs::unwatchFile(RYXTab* tab) {
    if (!tab->isUntitledTab()) {
        mFileWatcher->removePath(tab->getFileName());
    }
}

bool EditorTabs::showOpenFile(const QString& path) {
    for (int i = 0; i < mWindow.tabWidget()->count(); ++i) {
        RYXTab* tab = mWindow.editorTabAt(i);
        if (!tab->isUntitledTab() && tab->getFileName() == path) {
            mWindow.tabWidget()->setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

QStringList EditorTabs::tabNames() const {
    QStringList names;
    for (int i = 0; i < mWindow.tabWidget()->count(); ++i) {
        if (const RYXTab* tab = mWindow.editorTabAt(i)) {
            names.append(tab->getTabName());
        }
    }
    return names;
}

void EditorTabs::newFile() {
    auto* tab = new RYXTab(&mWindow, mWindow.lastUsedDevice());
    tab->newFile(&mWindow, QString(), tabNames());
    insertTab(tab);
    mViews.setNeutralConsole();
    tab->setConsoleOutputColor(QStringLiteral("#ffffff"));
    mWindow.updateWindowTitle();
}

void EditorTabs::open() {
    const QString path = QFileDialog::getOpenFileName(
        &mWindow, RYXMainWindow::tr("Open File"), loadLastUsedDirectory(),
        RYXMainWindow::tr("OpenCL files (*.cl *.h);;All files (*)"));
    if (path.isEmpty() || showOpenFile(path)) {
        return;
    }
    saveLastUsedDirectoryOf(path);
    openInNewTab(path);
}

void EditorTabs::openDropped(const QString& path) {
    if (path.isEmpty() || !isSourceFileName(path) || showOpenFile(path)) {
        return;
    }
    openInNewTab(path);
}

bool EditorTabs::showOrOpen(const QString& path) {
    if (showOpenFile(path)) {
        return true;
    }
    openInNewTab(path);
    return showOpenFile(path);
}

void EditorTabs::openInNewTab(const QString& path) {
    auto* tab = new RYXTab(&mWindow, mWindow.lastUsedDevice());
    if (!tab->open(&mWindow, path, false)) {
        delete tab;
        return;
    }
    insertTab(tab);
    watchFile(tab);
    mWindow.updateWindowTitle();
}

// Saves one tab with `how` while its file is not watched, so that the write is not taken for a
// change made outside; the tab's title and tool tip follow its file. True when it was saved.
bool EditorTabs::saveTab(int index, bool (RYXTab::*how)()) {
    RYXTab* tab = mWindow.editorTabAt(index);
    unwatchFile(tab);
    const bool saved = (tab->*how)();
    if (saved) {
        showTabState(index);
        mWindow.tabWidget()->setTabToolTip(index, tab->getFileName());
    }
    watchFile(tab);
    return saved;
}

void EditorTabs::saveCurrentTab(bool (RYXTab::*how)()) {
    if (mWindow.currentEditorTab() == nullptr) {
        return;
    }
    if (saveTab(mWindow.tabWidget()->currentIndex(), how)) {
        mViews.showSaved();
    }
    mWindow.updateWindowTitle();
}

void EditorTabs::save() {
    saveCurrentTab(&RYXTab::save);
}

void EditorTabs::saveAs() {
    saveCurrentTab(&RYXTab::saveAs);
}

void EditorTabs::saveAll() {
    for (int i = 0; i < mWindow.tabWidget()->count(); ++i) {
        saveTab(i, &RYXTab::save);
    }
}

bool EditorTabs::askToSave(RYXTab* tab) {
    if (!tab->isModifiedTab()) {
        return true;
    }
    const auto answer = QMessageBox::warning(
        &mWindow, RYXMainWindow::tr("Save"),
        RYXMainWindow::tr("'%1' has been modified.\nDo you want to save your changes?")
            .arg(tab->getTabName()),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Yes) {
        const int index = mWindow.tabWidget()->indexOf(tab);
        return saveTab(index, &RYXTab::save);
    }
    return answer == QMessageBox::No;
}

void EditorTabs::removeTab(RYXTab* tab) {
    // The tab goes with the next events; a run of its board must not answer what comes before
    // (the program's windows closing on an Exit) with a box.
    tab->prepareToClose();
    unwatchFile(tab);
    mWindow.tabWidget()->removeTab(mWindow.tabWidget()->indexOf(tab));
    tab->deleteLater();
    mWindow.cursorPositionLabel()->clear();
}

bool EditorTabs::closeTabWithCheck(int index) {
    RYXTab* tab = mWindow.editorTabAt(index);
    if (index < 0 || tab == nullptr) {
        return true;
    }
    // The build driver works on the tab while the compiler runs: it must outlive the run.
    BuildDriver& driver = mWindow.buildDriver();
    if (driver.isRunning() && driver.runningTab() == tab) {
        mWindow.showWarning(
            QStringLiteral("Warning!"),
            QStringLiteral("A build is in progress.\nWait for it to end before closing."));
        return false;
    }
    if (!askToSave(tab)) {
        return false;
    }
    removeTab(tab);
    return true;
}

bool EditorTabs::closeAllForExit() {
    // Every question first, from the left: a Cancel (or a failed save) leaves every tab open,
    // with its panels and servers; what was saved before it stays saved.
    RYXTabWidget* tabs = mWindow.tabWidget();
    for (int i = 0; i < tabs->count(); ++i) {
        if (!askToSave(mWindow.editorTabAt(i))) {
            return false;
        }
    }
    // The tab widget goes over all its tabs each time the current one changes, and a shown tab
    // bar at each tab taken out: with the bar hidden and the tabs taken out from the right while
    // the leftmost one stays current, many tabs go in time that grows with their number only.
    QTabBar* bar = tabs->tabBar();
    const bool barHidden = bar->isHidden();
    bar->hide();
    tabs->setCurrentIndex(0);
    while (tabs->count() > 0) {
        removeTab(mWindow.editorTabAt(tabs->count() - 1));
    }
    bar->setHidden(barHidden);
    return true;
}

void EditorTabs::close(int index) {
    // A tab whose panel waits for its server is closed once the wait is over, and any tab once a
    // session's load has made its tabs.
    const QPointer<RYXTab> tab = mWindow.editorTabAt(index);
    if (mWindow.heldBack(&mWindow, [this, tab] { close(mWindow.tabWidget()->indexOf(tab)); })) {
        return;
    }
    closeTabWithCheck(index);
    mWindow.updateWindowTitle();
}

void EditorTabs::closeCurrent() {
    close(mWindow.tabWidget()->currentIndex());
}

void EditorTabs::closeAll() {
    if (mWindow.heldBack(&mWindow, [this] { closeAll(); })) {
        return;
    }
    // The tabs go from the left; the first one that stays (Cancel) ends the command.
    while (mWindow.tabWidget()->count() > 0) {
        if (!closeTabWithCheck(0)) {
            break;
        }
    }
    mWindow.updateWindowTitle();
}

void EditorTabs::closeAllButThis() {
    RYXTabWidget* tabs = mWindow.tabWidget();
    const QPointer<RYXTab> kept = mWindow.currentEditorTab();
    if (mWindow.heldBack(&mWindow, [this, tabs, kept] {
            if (kept != nullptr) {
                tabs->setCurrentWidget(kept);
                closeAllButThis();
            }
        })) {
        return;
    }
    RYXTab* current = mWindow.currentEditorTab();
    if (current != nullptr) {
        // Left of the current tab first, then right of it; a tab the user keeps stays and the
        // command goes on with the next one.
        int position = 0;
        while (position < tabs->count() && mWindow.editorTabAt(position) != current) {
            if (!closeTabWithCheck(position)) {
                ++position;
            }
        }
        position = tabs->indexOf(current) + 1;
        while (position < tabs->count()) {
            if (!closeTabWithCheck(position)) {
                ++position;
            }
        }
    }
    mWindow.updateWindowTitle();
}

void EditorTabs::restoreFileSource() {
    RYXTab* tab = mWindow.currentEditorTab();
    if (tab == nullptr) {
        return;
    }
    tab->restoreFromFile();
    showTabState(mWindow.tabWidget()->currentIndex());
}

void EditorTabs::showTabState(int index) {
    if (RYXTab* tab = mWindow.editorTabAt(index)) {
        mWindow.tabWidget()->setTabText(
            index, tab->getTabName() + (tab->isModifiedTab() ? QStringLiteral("*") : QString()));
    }
}

void EditorTabs::markTabModified(int index) {
    if (RYXTab* tab = mWindow.editorTabAt(index)) {
        tab->markModified();
        showTabState(index);
    }
}

void EditorTabs::showStateOf(const QObject* document) {
    // The tab whose state changed, which is not always the current one (a reload after a change
    // outside); the mark shows its modified state, so that a tab with the mark asks at close.
    for (int i = 0; i < mWindow.tabWidget()->count(); ++i) {
        RYXTab* tab = mWindow.editorTabAt(i);
        if (tab != nullptr && tab->editor()->document() == document) {
            showTabState(i);
            return;
        }
    }
}

// Files changed on disk.

void EditorTabs::fileChanged(const QString& path) {
    // The user is at the window when any of its widgets has the focus, the editor included.
    // One question at a time: a change reported while one is open waits for its answer.
    if (!mAskingAboutFiles && (mWindow.hasFocus() || mWindow.isActiveWindow())) {
        updateTabFile(path);
    } else if (!mChangedFiles.contains(path, Qt::CaseSensitive)) {
        mChangedFiles.append(path);
    }
}

void EditorTabs::updateChangedFiles() {
    const QStringList changed = mChangedFiles;
    mChangedFiles.clear();
    for (const QString& path : changed) {
        updateTabFile(path);
    }
}

void EditorTabs::updateTabFile(const QString& path) {
    mAskingAboutFiles = true;
    for (int i = 0; i < mWindow.tabWidget()->count(); ++i) {
        RYXTab* tab = mWindow.editorTabAt(i);
        if (tab->isUntitledTab() || tab->getFileName() != path) {
            continue;
        }
        // The editor's text stays unless the file is read in again: a tab whose file was
        // removed, whose reload failed or that keeps its text counts as modified, so that
        // Close and Exit ask before the text goes.
        if (!QFileInfo::exists(path)) {
            QMessageBox::warning(
                &mWindow, RYXMainWindow::tr("Update"),
                RYXMainWindow::tr("'%1' has been removed outside the source editor.\nIts text "
                                  "stays in the editor; save it to keep it.")
                    .arg(tab->getTabName()),
                QMessageBox::Ok);
            markTabModified(i);
            continue;
        }
        const auto answer = QMessageBox::warning(
            &mWindow, RYXMainWindow::tr("Update"),
            RYXMainWindow::tr("'%1' has been modified outside the source editor.\nDo you want "
                              "to update the changes?")
                .arg(tab->getTabName()),
            QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes && tab->open(&mWindow, path, true)) {
            showTabState(i);
        } else {
            markTabModified(i);
        }
        // A file replaced by a new one leaves the watch list; it goes back for the next change.
        if (QFile::exists(path) && !mFileWatcher->files().contains(path)) {
            mFileWatcher->addPath(path);
        }
    }
    mAskingAboutFiles = false;
    // A program often writes a file in several steps: the answer covers the changes of this
    // file reported while it was asked. Other files are asked about next.
    mChangedFiles.removeAll(path);
    if (!mChangedFiles.isEmpty() && mWindow.isActiveWindow()) {
        QTimer::singleShot(0, &mWindow, [this] { updateChangedFiles(); });
    }
}

} // namespace Zavik::OpenCL::Tools
