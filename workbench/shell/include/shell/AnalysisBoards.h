// AnalysisBoards.h - the analysis and debug boards of the current editor tab: at most one of
// them shows, the marks of their actions follow the tab shown, and the Analyze menu's commands
// reach the analysis board.
#pragma once

#include <QPointer>
#include <QWidget>

class QAction;

namespace Zavik::OpenCL::Tools {

class EditorTabs;
class KernelAnalyzerFacade;
class MainWindowActions;
class RYXTab;
class RYXTabWidget;

class AnalysisBoards {
public:
    // The boards of the current tab of `tabs`; without one, `files` warns the user. The marks
    // are the board actions of `actions`.
    AnalysisBoards(RYXTabWidget& tabs, EditorTabs& files, const MainWindowActions& actions);

    // Shows the board when hidden (hiding the other one), hides it when shown; without a tab
    // the user is warned and the mark goes off.
    void toggleAnalyzer();
    void toggleDebugger();
    // The marks show which board `tab` shows; both are off without a tab.
    void showMarksOf(const RYXTab* tab);
    // Runs `command` on the current tab's analysis board; without a tab the user is warned.
    void runOnAnalyzer(void (KernelAnalyzerFacade::*command)());

private:
    enum class Board { Analyzer, Debugger };

    // The tab shows the board.
    static bool shows(const RYXTab& tab, Board board);
    QAction* markOf(Board board) const;
    void toggle(Board board);
    // Shows or hides one board of `tab`, and with it the tab's record of it, the editor's mode
    // for it and the action's mark.
    void setShown(RYXTab& tab, Board board, bool shown);
    // The tab's board (made already) holds `widget`.
    static bool holds(RYXTab& tab, Board board, const QWidget* widget);

    RYXTabWidget& mTabs;
    EditorTabs& mFiles;
    const MainWindowActions& mActions;
    // Where the keys were before a board took them.
    QPointer<QWidget> mFocusBeforeBoard;
};

} // namespace Zavik::OpenCL::Tools
