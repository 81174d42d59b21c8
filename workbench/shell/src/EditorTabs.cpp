// EditorTabs.cpp - the main window's commands on its editor tabs and their files.
#include "shell/EditorTabs.h"

#include "analysis/KernelAnalyzerFacade.h"
#include "debugpanel/DebuggerFacade.h"
#include "editor/RYXOpenCLEditor.h"
#include "shell/ApplicationSettings.h"
#include "shell/BuildDriver.h"
#include "shell/OutputViews.h"
#include "shell/RYXMainWindow.h"
#include "shell/RYXTab.h"
#include "shell/VornakApplication.h"

#include <QApplication>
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

// A tab closed while a box or a menu is open (a screen reader's action reaches the window's
// commands then) may have its own code waiting in that box's loop, the box itself a child of the
// tab: the tab is deleted once no box or menu is open any more, never under one. (A deferred
// delete posted inside a nested loop is carried out by that loop.)
void DeleteOnceUnwound(QObject* tab) {
    if (QApplication::activeModalWidget() == nullptr &&
        QApplication::activePopupWidget() == nullptr) {
        tab->deleteLater();
        return;
    }
    QTimer::singleShot(50, tab, [tab] { DeleteOnceUnwound(tab); });
}

} // namespace

EditorTabs::EditorTabs(const Parts& parts)
    : mWindow(parts.window), mTabs(parts.tabs), mViews(parts.views), mVariables(parts.variables),
      mCursorPosition(parts.cursorPosition), mNewTabDevice(parts.newTabDevice),
      mBuilds(parts.builds), mHeldBack(parts.heldBack) {
    mFileWatcher = new QFileSystemWatcher(&mWindow);
    connect(mFileWatcher, &QFileSystemWatcher::fileChanged, this, &EditorTabs::fileChanged);
}

void EditorTabs::insertTab(RYXTab* tab) {
    mTabs.insertTab(0, tab, QIcon(QStringLiteral(":images/code.png")), tab->getTabName());
    mTabs.setTabToolTip(0, tab->getFileName());
    mTabs.setCurrentIndex(0);
    // Both panels work on the window's lists; assignments the analysis panel cannot restore
    // are reported, and the tab is there all the same.
    try {
        tab->setVariableLists(&mVariables);
    } catch (...) {
        VornakApplication::reportCurrentException();
    }
    connect(tab, qOverload<const QString&>(&RYXTab::codeEditorCursorPositionChanged),
            &mCursorPosition, &QLabel::setText);
}

bool EditorTabs::warnWithoutTab() {
    if (mTabs.count() > 0) {
        return false;
    }
    QMessageBox::warning(&mWindow, QStringLiteral("Warning!"), QStringLiteral("No tabs are open"),
                         QMessageBox::Ok);
    return true;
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
    for (int i = 0; i < mTabs.count(); ++i) {
        RYXTab* tab = mTabs.tabAt(i);
        if (!tab->isUntitledTab() && tab->getFileName() == path) {
            mTabs.setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

QStringList EditorTabs::tabNames() const {
    QStringList names;
    for (int i = 0; i < mTabs.count(); ++i) {
        if (const RYXTab* tab = mTabs.tabAt(i)) {
            names.append(tab->getTabName());
        }
    }
    return names;
}

void EditorTabs::newFile() {
    auto* tab = new RYXTab(&mWindow, mNewTabDevice);
    tab->newFile(&mWindow, QString(), tabNames());
    insertTab(tab);
    mViews.setNeutralConsole();
    tab->setConsoleOutputColor(QStringLiteral("#ffffff"));
    emit tabsChanged();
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
    auto* tab = new RYXTab(&mWindow, mNewTabDevice);
    if (!tab->open(&mWindow, path, false)) {
        delete tab;
        return;
    }
    insertTab(tab);
    watchFile(tab);
    emit tabsChanged();
}

// Saves one tab with `how` while its file is not watched, so that the write is not taken for a
// change made outside; the tab's title and tool tip follow its file. True when it was saved.
bool EditorTabs::saveTab(int index, bool (RYXTab::*how)()) {
    RYXTab* tab = mTabs.tabAt(index);
    unwatchFile(tab);
    const bool saved = (tab->*how)();
    if (saved) {
        showTabState(index);
        mTabs.setTabToolTip(index, tab->getFileName());
    }
    watchFile(tab);
    return saved;
}

void EditorTabs::saveCurrentTab(bool (RYXTab::*how)()) {
    if (mTabs.currentTab() == nullptr) {
        return;
    }
    if (saveTab(mTabs.currentIndex(), how)) {
        mViews.showSaved();
    }
    emit tabsChanged();
}

void EditorTabs::save() {
    saveCurrentTab(&RYXTab::save);
}

void EditorTabs::saveAs() {
    saveCurrentTab(&RYXTab::saveAs);
}

void EditorTabs::saveAll() {
    for (int i = 0; i < mTabs.count(); ++i) {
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
        const int index = mTabs.indexOf(tab);
        return saveTab(index, &RYXTab::save);
    }
    return answer == QMessageBox::No;
}

void EditorTabs::removeTab(RYXTab* tab) {
    // The tab goes with the next events; a run of its board must not answer what comes before
    // (the program's windows closing on an Exit) with a box.
    tab->prepareToClose();
    unwatchFile(tab);
    mTabs.removeTab(mTabs.indexOf(tab));
    DeleteOnceUnwound(tab);
    mCursorPosition.clear();
}

bool EditorTabs::closeTabWithCheck(int index) {
    RYXTab* tab = mTabs.tabAt(index);
    if (index < 0 || tab == nullptr) {
        return true;
    }
    // The build driver works on the tab while the compiler runs: it must outlive the run.
    if (mBuilds.isRunning() && mBuilds.runningTab() == tab) {
        QMessageBox::warning(
            &mWindow, QStringLiteral("Warning!"),
            QStringLiteral("A build is in progress.\nWait for it to end before closing."),
            QMessageBox::Ok);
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
    RYXTabWidget* tabs = &mTabs;
    for (int i = 0; i < tabs->count(); ++i) {
        if (!askToSave(mTabs.tabAt(i))) {
            return false;
        }
    }
    // A shown tab widget lays out all its tabs each time the current one changes and at each tab
    // taken out (its frame asks for the current tab's place), even with its bar hidden: hidden
    // itself, and with the tabs taken out from the right while the leftmost one stays current,
    // many tabs go in time that grows with their number only.
    const bool tabsHidden = tabs->isHidden();
    tabs->hide();
    tabs->setCurrentIndex(0);
    while (tabs->count() > 0) {
        removeTab(mTabs.tabAt(tabs->count() - 1));
    }
    tabs->setHidden(tabsHidden);
    return true;
}

void EditorTabs::close(int index) {
    // A tab whose panel waits for its server is closed once the wait is over, and any tab once a
    // session's load has made its tabs.
    const QPointer<RYXTab> tab = mTabs.tabAt(index);
    if (mHeldBack(&mWindow, [this, tab] { close(mTabs.indexOf(tab)); })) {
        return;
    }
    closeTabWithCheck(index);
    emit tabsChanged();
}

void EditorTabs::closeCurrent() {
    close(mTabs.currentIndex());
}

void EditorTabs::closeAll() {
    if (mHeldBack(&mWindow, [this] { closeAll(); })) {
        return;
    }
    // The tabs go from the left; the first one that stays (Cancel) ends the command.
    while (mTabs.count() > 0) {
        if (!closeTabWithCheck(0)) {
            break;
        }
    }
    emit tabsChanged();
}

void EditorTabs::closeAllButThis() {
    RYXTabWidget* tabs = &mTabs;
    const QPointer<RYXTab> kept = mTabs.currentTab();
    if (mHeldBack(&mWindow, [this, tabs, kept] {
            if (kept != nullptr) {
                tabs->setCurrentWidget(kept);
                closeAllButThis();
            }
        })) {
        return;
    }
    RYXTab* current = mTabs.currentTab();
    if (current != nullptr) {
        // Left of the current tab first, then right of it; a tab the user keeps stays and the
        // command goes on with the next one.
        int position = 0;
        while (position < tabs->count() && mTabs.tabAt(position) != current) {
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
    emit tabsChanged();
}

void EditorTabs::restoreFileSource() {
    RYXTab* tab = mTabs.currentTab();
    if (tab == nullptr) {
        return;
    }
    tab->restoreFromFile();
    showTabState(mTabs.currentIndex());
}

void EditorTabs::showTabState(int index) {
    if (RYXTab* tab = mTabs.tabAt(index)) {
        mTabs.setTabText(index, tab->getTabName() +
                                    (tab->isModifiedTab() ? QStringLiteral("*") : QString()));
    }
}

void EditorTabs::markTabModified(int index) {
    if (RYXTab* tab = mTabs.tabAt(index)) {
        tab->markModified();
        showTabState(index);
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
    for (int i = 0; i < mTabs.count(); ++i) {
        RYXTab* tab = mTabs.tabAt(i);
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
        QTimer::singleShot(0, this, [this] { updateChangedFiles(); });
    }
}

} // namespace Zavik::OpenCL::Tools
