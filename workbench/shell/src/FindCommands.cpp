// FindCommands.cpp - find and replace, go to a line, and the jump to a diagnostic.
#include "shell/FindCommands.h"

#include "editor/FindDialog.h"
#include "editor/GotoLineDialog.h"
#include "editor/RYXOpenCLEditor.h"
#include "shell/EditorTabs.h"
#include "shell/RYXTab.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextCursor>
#include <QTextDocument>

namespace Zavik::OpenCL::Tools {

FindCommands::FindCommands(QWidget& window, RYXTabWidget& tabs, EditorTabs& files,
                           QStatusBar& status)
    : mTabs(tabs), mFiles(files), mStatus(status) {
    mFindDialog = new FindDialog(&window);
    QObject::connect(mFindDialog, &FindDialog::findRequested, mFindDialog, [this] { findText(); });
    QObject::connect(mFindDialog, &FindDialog::replaceRequested, mFindDialog,
                     [this] { replaceText(); });
    QObject::connect(mFindDialog, &FindDialog::replaceAllRequested, mFindDialog,
                     [this] { replaceAllText(); });
    mGotoLineDialog = new GotoLineDialog(&window);
}

void FindCommands::goToDiagnostic(const QString& line) {
    RYXTab* tab = mTabs.currentTab();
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
    // A diagnostic of another file (a header the source includes) is shown in that file, in
    // its own tab; one of a file the window cannot open is told, the cursor left where it is.
    const QString file = match.captured(1);
    if (file != tab->getFileName()) {
        const QFileInfo info(file);
        if (!info.isFile()) {
            mStatus.showMessage(QStringLiteral("The diagnostic is in another file: %1").arg(file));
            return;
        }
        if (!mFiles.showOrOpen(QDir::cleanPath(info.absoluteFilePath()))) {
            return;
        }
        tab = mTabs.currentTab();
    }
    RYXOpenCLEditor* editor = tab->editor();
    QTextCursor cursor(editor->document());
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::MoveAnchor, lineNumber - 1);
    cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, column - 1);
    editor->setTextCursor(cursor);
    editor->setFocus();
}

void FindCommands::goToLine() {
    RYXTab* tab = mTabs.currentTab();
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
    tab->editor()->goToLine(mGotoLineDialog->lineBox()->value());
}

void FindCommands::showFindDialog() {
    if (mTabs.currentTab() != nullptr) {
        mFindDialog->show();
        mFindDialog->raise();
        mFindDialog->activateWindow();
        // Opening Find is for finding: the keys go to what is searched for, ready to be typed
        // over.
        mFindDialog->findField()->setFocus(Qt::OtherFocusReason);
        mFindDialog->findField()->selectAll();
    }
}

void FindCommands::findText() {
    RYXTab* tab = mTabs.currentTab();
    if (tab == nullptr) {
        return;
    }
    tab->editor()->findExp(mFindDialog->findField()->text(), mFindDialog->findFlags());
    // A box the search showed (the start reached, nothing found) gave the keyboard to the main
    // window as it closed: it goes back to Find, so that the next Return finds on and is never
    // typed into the code over the selected match.
    if (mFindDialog->isVisible()) {
        mFindDialog->activateWindow();
    }
}

void FindCommands::replaceText() {
    RYXTab* tab = mTabs.currentTab();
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

void FindCommands::replaceAllText() {
    RYXTab* tab = mTabs.currentTab();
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
    tab->editor()->replaceAll(find, replacement);
    QTextCursor back(document);
    back.setPosition(qMin(remembered, document->characterCount() - 1));
    tab->editor()->setTextCursor(back);
}

} // namespace Zavik::OpenCL::Tools
