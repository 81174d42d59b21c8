// AnalysisBoards.cpp - the analysis and debug boards of the current editor tab.
#include "shell/AnalysisBoards.h"

#include "analysis/KernelAnalyzerFacade.h"
#include "debugpanel/DebuggerFacade.h"
#include "editor/RYXOpenCLEditor.h"
#include "shell/MainWindowActions.h"
#include "shell/RYXMainWindow.h"
#include "shell/RYXTab.h"

#include <QAction>

namespace Zavik::OpenCL::Tools {

AnalysisBoards::AnalysisBoards(RYXMainWindow& window, const MainWindowActions& actions)
    : mWindow(window), mActions(actions) {}

void AnalysisBoards::toggleAnalyzer() {
    toggle(Board::Analyzer);
}

void AnalysisBoards::toggleDebugger() {
    toggle(Board::Debugger);
}

bool AnalysisBoards::shows(const RYXTab& tab, Board board) {
    return board == Board::Analyzer ? tab.showsAnalyzer() : tab.showsDebugger();
}

QAction* AnalysisBoards::markOf(Board board) const {
    return board == Board::Analyzer ? mActions.analyzeBoardAction() : mActions.debugBoardAction();
}

void AnalysisBoards::toggle(Board board) {
    if (mWindow.warnWithoutTab()) {
        markOf(board)->setChecked(false);
        return;
    }
    RYXTab* tab = mWindow.currentEditorTab();
    // One board at a time: two side by side would make the window wider than a screen.
    const Board other = board == Board::Analyzer ? Board::Debugger : Board::Analyzer;
    if (shows(*tab, other)) {
        setShown(*tab, other, false);
    }
    if (board == Board::Analyzer) {
        tab->createKernelAnalyzer();
    } else {
        tab->createDebugger();
    }
    setShown(*tab, board, !shows(*tab, board));
}

void AnalysisBoards::setShown(RYXTab& tab, Board board, bool shown) {
    if (board == Board::Analyzer) {
        tab.analyzerPanel()->setVisible(shown);
        tab.analyzerShown = shown;
        tab.editor()->setAnalyzerActive(shown);
    } else {
        tab.debuggerPanel()->setVisible(shown);
        tab.debuggerShown = shown;
        tab.editor()->setDebbugerActive(shown);
    }
    markOf(board)->setChecked(shown);
}

void AnalysisBoards::showMarksOf(const RYXTab* tab) {
    mActions.analyzeBoardAction()->setChecked(tab != nullptr && shows(*tab, Board::Analyzer));
    mActions.debugBoardAction()->setChecked(tab != nullptr && shows(*tab, Board::Debugger));
}

void AnalysisBoards::runOnAnalyzer(void (KernelAnalyzerFacade::*command)()) {
    if (!mWindow.warnWithoutTab()) {
        mWindow.guarded([&] { (mWindow.currentEditorTab()->analyzerPanel()->*command)(); });
    }
}

} // namespace Zavik::OpenCL::Tools
