// MainWindowCommands.cpp - the main window's commands on tabs and files, the edit commands,
// find and replace, go to line, the console's jump to a diagnostic, and the output views with
// their exports.
#include "shell/RYXMainWindow.h"

#include "analysis/DebuggerFacade.h"
#include "analysis/KernelAnalyzerFacade.h"
#include "editor/FindDialog.h"
#include "editor/GotoLineDialog.h"
#include "editor/QConsoleTextEdit.h"
#include "editor/RYXOpenCLEditor.h"
#include "shell/ApplicationSettings.h"
#include "shell/RYXTab.h"
#include "support/EventWait.h"
#include "support/WaitCursor.h"

#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace Zavik::OpenCL::Tools {

namespace {

const QString kNeutralConsoleStyle =
    QStringLiteral("QTextEdit{background-color: #ffffff; font: 13px \"Courier New\"}");
constexpr int kStatusTime = 3000;

QString directoryPart(const QString& path) {
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The system's reason for refusing new files in `directory` (a read-only file system is no
// matter of permissions), empty when it takes them.
QString writeRefusal(const QString& directory) {
    if (::access(QFile::encodeName(directory).constData(), W_OK) == 0) {
        return QString();
    }
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

// Tabs and files.

void RYXMainWindow::insertTab(RYXTab* tab) {
    mTabWidget->insertTab(0, tab, QIcon(QStringLiteral(":images/code.png")), tab->getTabName());
    mTabWidget->setTabToolTip(0, tab->getFileName());
    mTabWidget->setCurrentIndex(0);
    // Both panels work on the window's lists; assignments the analysis panel cannot restore
    // are reported, and the tab is there all the same.
    tab->debuggerPanel()->setVariableLists(&mVariables);
    guarded([&] { tab->analyzerPanel()->setVariableLists(&mVariables); });
    connect(tab, qOverload<const QString&>(&RYXTab::codeEditorCursorPositionChanged), this,
            &RYXMainWindow::updateCodeEditorCursorPosition);
}

void RYXMainWindow::watchFile(RYXTab* tab) {
    if (!tab->isUntitledTab()) {
        mFileWatcher->addPath(tab->getFileName());
    }
}

void RYXMainWindow::unwatchFile(RYXTab* tab) {
    if (!tab->isUntitledTab()) {
        mFileWatcher->removePath(tab->getFileName());
    }
}

int RYXMainWindow::indexOfOpenFile(const QString& path) const {
    for (int i = 0; i < mTabWidget->count(); ++i) {
        RYXTab* tab = editorTabAt(i);
        if (!tab->isUntitledTab() && tab->getFileName() == path) {
            return i;
        }
    }
    return -1;
}

void RYXMainWindow::newFile() {
    auto* tab = new RYXTab(this, mLastUsedDevice);
    tab->newFile(this, QString());
    insertTab(tab);
    mConsole->setStyleSheet(kNeutralConsoleStyle);
    tab->setConsoleOutputColor(QStringLiteral("#ffffff"));
    updateWindowTitle();
}

void RYXMainWindow::open() {
    const QString path =
        QFileDialog::getOpenFileName(this, tr("Open File"), loadLastUsedDirectory(),
                                     tr("OpenCL files (*.cl *.h);;All files (*)"));
    if (path.isEmpty()) {
        return;
    }
    const int open = indexOfOpenFile(path);
    if (open >= 0) {
        mTabWidget->setCurrentIndex(open);
        return;
    }
    saveLastUsedDirectory(directoryPart(path));
    openInNewTab(path);
}

void RYXMainWindow::openDraggedFile(QString& path) {
    if (path.isEmpty() || !validateFileExtension(path)) {
        return;
    }
    const int open = indexOfOpenFile(path);
    if (open >= 0) {
        mTabWidget->setCurrentIndex(open);
        return;
    }
    openInNewTab(path);
}

void RYXMainWindow::openInNewTab(const QString& path) {
    auto* tab = new RYXTab(this, mLastUsedDevice);
    if (!tab->open(this, path, false)) {
        delete tab;
        return;
    }
    insertTab(tab);
    watchFile(tab);
    updateWindowTitle();
}

bool RYXMainWindow::validateFileExtension(QString& name) {
    static const char* const kExtensions[] = {".c", ".h", ".cpp", ".hpp", ".cl", ".txt"};
    for (const char* extension : kExtensions) {
        if (name.endsWith(QLatin1String(extension), Qt::CaseSensitive)) {
            return true;
        }
    }
    return false;
}

// Saves one tab with `how` while its file is not watched, so that the write is not taken for a
// change made outside; the tab's title and tool tip follow its file. True when it was saved.
bool RYXMainWindow::saveTab(int index, bool (RYXTab::*how)()) {
    RYXTab* tab = editorTabAt(index);
    unwatchFile(tab);
    const bool saved = (tab->*how)();
    if (saved) {
        showTabState(index);
        mTabWidget->setTabToolTip(index, tab->getFileName());
    }
    watchFile(tab);
    return saved;
}

void RYXMainWindow::saveCurrentTab(bool (RYXTab::*how)()) {
    if (currentEditorTab() == nullptr) {
        return;
    }
    if (saveTab(mTabWidget->currentIndex(), how)) {
        statusBar()->showMessage(QStringLiteral("File saved successfully!"), kStatusTime);
    }
    updateWindowTitle();
}

void RYXMainWindow::save() {
    saveCurrentTab(&RYXTab::save);
}

void RYXMainWindow::saveAs() {
    saveCurrentTab(&RYXTab::saveAs);
}

void RYXMainWindow::saveAll() {
    for (int i = 0; i < mTabWidget->count(); ++i) {
        saveTab(i, &RYXTab::save);
    }
}

bool RYXMainWindow::closeTabWithCheck(int index) {
    RYXTab* tab = editorTabAt(index);
    if (index < 0 || tab == nullptr) {
        return true;
    }
    // The build driver works on the tab while the compiler runs: it must outlive the run.
    if (mBuildDriver->isRunning() && mBuildDriver->runningTab() == tab) {
        showWarning(QStringLiteral("Warning!"),
                    QStringLiteral("A build is in progress.\nWait for it to end before closing."));
        return false;
    }
    if (tab->isModifiedTab()) {
        const auto answer = QMessageBox::warning(
            this, tr("Save"),
            tr("'%1' has been modified.\nDo you want to save your changes?").arg(tab->getTabName()),
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        if (answer == QMessageBox::Yes) {
            unwatchFile(tab);
            if (!tab->save()) {
                watchFile(tab);
                return false;
            }
        } else if (answer != QMessageBox::No) {
            return false;
        }
    }
    unwatchFile(tab);
    mTabWidget->removeTab(mTabWidget->indexOf(tab));
    tab->deleteLater();
    mCursorPositionLabel->clear();
    return true;
}

void RYXMainWindow::close(int index) {
    // A tab whose panel waits for its server is closed once the wait is over.
    const QPointer<RYXTab> tab = editorTabAt(index);
    if (HoldDuringEventWait(this, [this, tab] { close(mTabWidget->indexOf(tab)); })) {
        return;
    }
    closeTabWithCheck(index);
    updateWindowTitle();
}

void RYXMainWindow::close() {
    close(mTabWidget->currentIndex());
}

void RYXMainWindow::closeAll() {
    if (HoldDuringEventWait(this, [this] { closeAll(); })) {
        return;
    }
    // The tabs go from the left; the first one that stays (Cancel) ends the command.
    while (mTabWidget->count() > 0) {
        if (!closeTabWithCheck(0)) {
            break;
        }
    }
    updateWindowTitle();
}

void RYXMainWindow::closeAllButThis() {
    const QPointer<RYXTab> kept = currentEditorTab();
    if (HoldDuringEventWait(this, [this, kept] {
            if (kept != nullptr) {
                mTabWidget->setCurrentWidget(kept);
                closeAllButThis();
            }
        })) {
        return;
    }
    RYXTab* current = currentEditorTab();
    if (current != nullptr) {
        // Left of the current tab first, then right of it; a tab the user keeps stays and the
        // command goes on with the next one.
        int position = 0;
        while (position < mTabWidget->count() && editorTabAt(position) != current) {
            if (!closeTabWithCheck(position)) {
                ++position;
            }
        }
        position = mTabWidget->indexOf(current) + 1;
        while (position < mTabWidget->count()) {
            if (!closeTabWithCheck(position)) {
                ++position;
            }
        }
    }
    updateWindowTitle();
}

void RYXMainWindow::restoreFileSource() {
    RYXTab* tab = currentEditorTab();
    if (tab == nullptr) {
        return;
    }
    tab->open(this, tab->getFileName(), true);
    showTabState(mTabWidget->currentIndex());
}

void RYXMainWindow::showTabState(int index) {
    if (RYXTab* tab = editorTabAt(index)) {
        mTabWidget->setTabText(index, tab->getTabName() +
                                          (tab->isModifiedTab() ? QStringLiteral("*") : QString()));
    }
}

void RYXMainWindow::markTabModified(int index) {
    if (RYXTab* tab = editorTabAt(index)) {
        tab->markModified();
        showTabState(index);
    }
}

void RYXMainWindow::documentWasModified(int position, int charsRemoved, int charsAdded) {
    if (!RYXTab::isTextChange(position, charsRemoved, charsAdded)) {
        return;
    }
    // The tab whose text changed, which is not always the current one (a reload after a change
    // outside); the mark shows its modified state, so that a tab with the mark asks at close.
    for (int i = 0; i < mTabWidget->count(); ++i) {
        RYXTab* tab = editorTabAt(i);
        if (tab != nullptr && tab->editor()->document() == sender()) {
            showTabState(i);
            return;
        }
    }
}

// Files changed on disk.

void RYXMainWindow::tabFileChanged(const QString& path) {
    // The user is at the window when any of its widgets has the focus, the editor included.
    // One question at a time: a change reported while one is open waits for its answer.
    if (!mAskingAboutFiles && (hasFocus() || isActiveWindow())) {
        updateTabFile(path);
    } else if (!mChangedFiles.contains(path, Qt::CaseSensitive)) {
        mChangedFiles.append(path);
    }
}

void RYXMainWindow::focusInEvent(QFocusEvent* /*event*/) {
    updateChangedFiles();
}

void RYXMainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // However the user comes back (a click into the editor, the title bar, the keyboard), the
    // files changed meanwhile are told; after the activation, so that the boxes come over the
    // window.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !mChangedFiles.isEmpty()) {
        QTimer::singleShot(0, this, &RYXMainWindow::updateChangedFiles);
    }
}

void RYXMainWindow::updateChangedFiles() {
    const QStringList changed = mChangedFiles;
    mChangedFiles.clear();
    for (const QString& path : changed) {
        updateTabFile(path);
    }
}

void RYXMainWindow::updateTabFile(const QString& path) {
    mAskingAboutFiles = true;
    for (int i = 0; i < mTabWidget->count(); ++i) {
        RYXTab* tab = editorTabAt(i);
        if (tab->isUntitledTab() || tab->getFileName() != path) {
            continue;
        }
        // The editor's text stays unless the file is read in again: a tab whose file was
        // removed, whose reload failed or that keeps its text counts as modified, so that
        // Close and Exit ask before the text goes.
        if (!QFileInfo::exists(path)) {
            QMessageBox::warning(this, tr("Update"),
                                 tr("'%1' has been removed outside the source editor.\nIts text "
                                    "stays in the editor; save it to keep it.")
                                     .arg(tab->getTabName()),
                                 QMessageBox::Ok);
            markTabModified(i);
            continue;
        }
        const auto answer = QMessageBox::warning(
            this, tr("Update"),
            tr("'%1' has been modified outside the source editor.\nDo you want to update the "
               "changes?")
                .arg(tab->getTabName()),
            QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes && tab->open(this, path, true)) {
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
    if (!mChangedFiles.isEmpty() && isActiveWindow()) {
        QTimer::singleShot(0, this, &RYXMainWindow::updateChangedFiles);
    }
}

// Drag and drop.

void RYXMainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasFormat(QStringLiteral("text/uri-list"))) {
        event->acceptProposedAction();
    }
}

void RYXMainWindow::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    for (const QUrl& url : urls) {
        QString path = url.toLocalFile();
        QCoreApplication::processEvents();
        if (path.endsWith(QStringLiteral(".vnses"), Qt::CaseSensitive)) {
            performLoadSession(path);
        } else {
            openDraggedFile(path);
        }
    }
}

// Edit commands.

void RYXMainWindow::undo() {
    if (RYXTab* tab = currentEditorTab()) {
        tab->undo();
    }
}
void RYXMainWindow::redo() {
    if (RYXTab* tab = currentEditorTab()) {
        tab->redo();
    }
}
void RYXMainWindow::cut() {
    if (RYXTab* tab = currentEditorTab()) {
        tab->cut();
    }
}
void RYXMainWindow::copy() {
    if (RYXTab* tab = currentEditorTab()) {
        tab->copy();
    }
}
void RYXMainWindow::paste() {
    if (RYXTab* tab = currentEditorTab()) {
        tab->paste();
    }
}
void RYXMainWindow::selectAll() {
    if (RYXTab* tab = currentEditorTab()) {
        tab->selectAll();
        tab->editor()->setFocus();
    }
}

// Go to a line.

void RYXMainWindow::goToLineForError(QString& line) {
    RYXTab* tab = currentEditorTab();
    if (tab == nullptr) {
        return;
    }
    static const QRegularExpression pattern(QStringLiteral("^(.*):(\\d+):(\\d+):"));
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch()) {
        return;
    }
    bool lineOk = false;
    bool columnOk = false;
    const int lineNumber = match.captured(2).toInt(&lineOk);
    const int column = match.captured(3).toInt(&columnOk);
    if (!lineOk || !columnOk) {
        return;
    }
    RYXOpenCLEditor* editor = tab->editor();
    QTextCursor cursor(editor->document());
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::MoveAnchor, lineNumber - 1);
    cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, column - 1);
    editor->setTextCursor(cursor);
    editor->setFocus();
}

void RYXMainWindow::activateGoToDialog() {
    RYXTab* tab = currentEditorTab();
    if (tab == nullptr) {
        return;
    }
    const int lines = tab->editor()->getMaxLineNumber();
    mGotoLineDialog->setInstructionText(
        QStringLiteral("Please insert line number (1-%1):").arg(lines));
    mGotoLineDialog->lineBox()->setMaximum(lines);
    mGotoLineDialog->lineBox()->setValue(1);
    if (mGotoLineDialog->exec() != QDialog::Accepted) {
        return;
    }
    RYXOpenCLEditor* editor = tab->editor();
    QTextCursor cursor(editor->document());
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::Down, QTextCursor::MoveAnchor,
                        mGotoLineDialog->lineBox()->value() - 1);
    editor->setTextCursor(cursor);
}

// Find and replace.

void RYXMainWindow::activateFindDialog() {
    if (currentEditorTab() != nullptr) {
        mFindDialog->show();
    }
}

void RYXMainWindow::findText() {
    RYXTab* tab = currentEditorTab();
    if (tab == nullptr) {
        return;
    }
    tab->editor()->findExp(mFindDialog->findField()->text(), mFindDialog->findFlags());
}

void RYXMainWindow::replaceText() {
    RYXTab* tab = currentEditorTab();
    if (tab == nullptr) {
        return;
    }
    findText();
    QTextCursor cursor = tab->editor()->textCursor();
    if (cursor.hasSelection()) {
        cursor.insertText(mFindDialog->replaceField()->text());
        tab->editor()->setTextCursor(cursor);
    }
}

void RYXMainWindow::replaceAllText() {
    RYXTab* tab = currentEditorTab();
    if (tab == nullptr) {
        return;
    }
    const QString find = mFindDialog->findField()->text();
    const QString replacement = mFindDialog->replaceField()->text();
    if (find.isEmpty()) {
        return;
    }
    QTextDocument* document = tab->editor()->document();
    const int remembered = tab->editor()->textCursor().position();
    QTextCursor edit(document);
    edit.beginEditBlock();
    QTextCursor match = document->find(find, 0);
    while (!match.isNull() && match.hasSelection()) {
        match.insertText(replacement);
        match = document->find(find, match.position());
    }
    edit.endEditBlock();
    QTextCursor back(document);
    back.setPosition(qMin(remembered, document->characterCount() - 1));
    tab->editor()->setTextCursor(back);
}

// Output views.

void RYXMainWindow::updateViewsAndData(int index) {
    RYXTab* tab = editorTabAt(index);
    if (mTabWidget->count() == 0 || tab == nullptr) {
        mConsole->clear();
        mLlvmView->setPlainText(QString::fromStdString(BuildDriver::NoCodeAvailableStr(CODE_LLVM)));
        mSpir32View->setPlainText(
            QString::fromStdString(BuildDriver::NoCodeAvailableStr(CODE_SPIR32)));
        mSpir64View->setPlainText(
            QString::fromStdString(BuildDriver::NoCodeAvailableStr(CODE_SPIR64)));
        mAsmView->setPlainText(QString::fromStdString(BuildDriver::NoCodeAvailableStr(CODE_ASM)));
        mConsole->setStyleSheet(kNeutralConsoleStyle);
        mCursorPositionLabel->clear();
        return;
    }
    // The status bar shows where the cursor of the tab now shown stands, not of the one before.
    mCursorPositionLabel->setText(tab->editor()->getPositionText());
    mConsole->setPlainText(tab->getConsoleOutput());
    mLlvmView->setPlainText(tab->getCode(CODE_LLVM));
    mSpir32View->setPlainText(tab->getCode(CODE_SPIR32));
    mSpir64View->setPlainText(tab->getCode(CODE_SPIR64));
    mAsmView->setPlainText(tab->getCode(CODE_ASM));
    mConsole->setStyleSheet(QStringLiteral("QTextEdit{background-color: ") +
                            tab->getConsoleOutputColor() +
                            QStringLiteral("; font: 13px \"Courier New\"}"));
}

void RYXMainWindow::saveStringToFile(const QString& extension, const QString& filter,
                                     CodeTypes type) {
    RYXTab* tab = currentEditorTab();
    if (tab == nullptr) {
        return;
    }
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save As"),
                                                loadLastUsedDirectory(), filter);
    if (path.isEmpty()) {
        return;
    }
    if (!path.contains(extension, Qt::CaseSensitive)) {
        path += extension;
    }
    QSaveFile file(path);
    bool written = file.open(QFile::WriteOnly | QFile::Text);
    if (written) {
        WaitCursor cursor;
        QTextStream out(&file);
        out << tab->getCode(type);
        out.flush();
        written = out.status() == QTextStream::Ok && file.commit();
    }
    if (!written) {
        const QString error = file.errorString();
        file.cancelWriting();
        showWarning(QStringLiteral("Warning!"),
                    QStringLiteral("Cannot write file %1:\n%2.").arg(path, error));
        return;
    }
    saveLastUsedDirectory(directoryPart(path));
    statusBar()->showMessage(QStringLiteral("File saved successfully!"), kStatusTime);
}

void RYXMainWindow::saveBinaryDataToFile(const std::vector<char>& data, const QString& filter,
                                         const QString& extension) {
    if (data.empty()) {
        showWarning(
            QStringLiteral("Warning!"),
            QStringLiteral("No binary data found to save. Make sure you build/compile first."));
        return;
    }
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save IR File"),
                                                loadLastUsedDirectory(), filter);
    if (path.isEmpty()) {
        return;
    }
    if (!path.contains(extension, Qt::CaseSensitive)) {
        path += extension;
    }
    // The new content replaces the old file only once it is complete: a failed export keeps
    // the file that was there.
    const QFileInfo info(path);
    const QString refusal = info.exists() ? writeRefusal(info.absolutePath()) : QString();
    if (!refusal.isEmpty()) {
        showWarning(QStringLiteral("Warning!"),
                    QStringLiteral("Error overwriting File %1:\n%2.").arg(path, refusal));
        return;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        showWarning(QStringLiteral("Warning!"),
                    QStringLiteral("Error writing to file %1:\n%2.").arg(path, file.errorString()));
        return;
    }
    const qint64 size = static_cast<qint64>(data.size());
    if (file.write(data.data(), size) != size || !file.commit()) {
        const QString error = file.errorString();
        file.cancelWriting();
        showWarning(QStringLiteral("Warning!"),
                    QStringLiteral("Error saving file %1:\n%2.").arg(path, error));
        return;
    }
    statusBar()->showMessage(QStringLiteral("File saved successfully!"), kStatusTime);
}

void RYXMainWindow::saveLLVM() {
    saveStringToFile(QStringLiteral(".ll"), QStringLiteral("LLVM files (*.ll)"), CODE_LLVM);
}

void RYXMainWindow::saveSPIR32() {
    saveStringToFile(QStringLiteral(".ll"), QStringLiteral("LLVM files (*.ll)"), CODE_SPIR32);
}

void RYXMainWindow::saveSPIR64() {
    saveStringToFile(QStringLiteral(".ll"), QStringLiteral("LLVM files (*.ll)"), CODE_SPIR64);
}

void RYXMainWindow::saveASM() {
    saveStringToFile(QStringLiteral(".asm"), QStringLiteral("ASM files (*.asm)"), CODE_ASM);
}

void RYXMainWindow::createProgramBinary() {
    if (warnWithoutTab()) {
        return;
    }
    saveBinaryDataToFile(currentEditorTab()->getBinary(CODE_IR),
                         QStringLiteral("IR files (*.ir);;All files (*)"), QStringLiteral(".ir"));
}

void RYXMainWindow::createProgramSPIR() {
    if (warnWithoutTab()) {
        return;
    }
    saveBinaryDataToFile(currentEditorTab()->getBinary(CODE_SPIR32),
                         QStringLiteral("SPIR files (*.spir);;All files (*)"),
                         QStringLiteral(".spir"));
}

void RYXMainWindow::createProgramSPIR64() {
    if (warnWithoutTab()) {
        return;
    }
    saveBinaryDataToFile(currentEditorTab()->getBinary(CODE_SPIR64),
                         QStringLiteral("SPIR files (*.spir);;All files (*)"),
                         QStringLiteral(".spir"));
}

void RYXMainWindow::saveLastLinkBinary() {
    saveLinkBinary(QStringLiteral("IR files (*.ir);;All files (*)"), QStringLiteral(".ir"));
}

} // namespace Zavik::OpenCL::Tools
