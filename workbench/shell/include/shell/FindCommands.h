// FindCommands.h - the commands that find a place in the current editor tab's text: find and
// replace, go to a line, and the jump from a diagnostic of the console to its line and column.
#pragma once

#include <QString>

class QStatusBar;
class QWidget;

namespace Zavik::OpenCL::Tools {

class EditorTabs;
class FindDialog;
class GotoLineDialog;
class RYXTabWidget;

class FindCommands {
public:
    // Makes the find and the go-to dialogs, children of `window`; the find dialog's buttons
    // run the find commands. The commands work in the current tab of `tabs`; a diagnostic of
    // another file is shown in its tab through `files`, one of no file is told on `status`.
    FindCommands(QWidget& window, RYXTabWidget& tabs, EditorTabs& files, QStatusBar& status);

    FindDialog* findDialog() const { return mFindDialog; }

    void showFindDialog();
    void findText();
    void replaceText();
    void replaceAllText();
    // Asks for a line number and puts the cursor at the start of that line.
    void goToLine();
    // A console line "file:line:column: ..." puts the cursor there, in the tab of that file
    // (opened when no tab holds it) when it is not the current tab's; a place in no file the
    // window can open is told on the status bar. Other lines do nothing.
    void goToDiagnostic(const QString& line);

private:
    RYXTabWidget& mTabs;
    EditorTabs& mFiles;
    QStatusBar& mStatus;
    FindDialog* mFindDialog = nullptr;
    GotoLineDialog* mGotoLineDialog = nullptr;
};

} // namespace Zavik::OpenCL::Tools
