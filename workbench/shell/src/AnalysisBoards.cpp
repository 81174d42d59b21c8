// AnalysisBoards.cpp - the analysis and debug boards of the current editor tab.
#include "shell/AnalysisBoards.h"

#include "analysis/KernelAnalyzerFacade.h"
#include "debugpanel/DebuggerFacade.h"
#include "editor/RYXOpenCLEditor.h"
#include "shell/EditorTabs.h"
#include "shell/MainWindowActions.h"
#include "shell/RYXTab.h"
#include "shell/VornakApplication.h"

#include <QAction>
#include <QApplication>

namespace Zavik::OpenCL::Tools {

namespace {

// The first control of `board` as it reads (top down, left to right) that takes the keys, or
// none.
QWidget* FirstControlOf(QWidget* board) {
    QWidget* first = nullptr;
    QPoint firstPlace;
    // Children come in tree order, not screen order, so each candidate's place is compared instead
    // of taking the first match.
    for (QWidget* widget : board->findChildren<QWidget*>()) {
        // The mask needs the whole TabFocus bit: StrongFocus passes, ClickFocus and NoFocus don't.
        // A widget with a focus proxy is passed over because focus given to it would land on the
        // proxy.
        if (!widget->isVisible() || !widget->isEnabled() ||
            (widget->focusPolicy() & Qt::TabFocus) != Qt::TabFocus ||
            widget->focusProxy() != nullptr) {
            continue;
        }
        // Positions are relative to the direct parent, so they are mapped to the board to compare
        // widgets nested at different depths.
        const QPoint place = widget->mapTo(board, QPoint(0, 0));
        // Height decides before the left edge: a control at x 200, y 10 beats one at x 5, y 12; x
        // counts only when the y values are equal.
        if (first == nullptr || place.y() < firstPlace.y() ||
            (place.y() == firstPlace.y() && place.x() < firstPlace.x())) {
            first = widget;
            firstPlace = place;
        }
    }
    return first;
}

} // namespace

AnalysisBoards::AnalysisBoards(RYXTabWidget& tabs, EditorTabs& files,
                               const MainWindowActions& actions)
    : mTabs(tabs), mFiles(files), mActions(actions) {}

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
    // Triggering a checkable action has already flipped its mark, so without a tab it is taken
    // back.
    if (mFiles.warnWithoutTab()) {
        markOf(board)->setChecked(false);
        return;
    }
    RYXTab* tab = mTabs.currentTab();
    // Read before any panel is hidden, since hiding the focused widget's parent moves the focus.
    QWidget* focused = QApplication::focusWidget();
    const bool focusInBoard = focused != nullptr && (holds(*tab, Board::Analyzer, focused) ||
                                                     holds(*tab, Board::Debugger, focused));
    // Focus inside either board is not remembered, so going from the editor to one board and then
    // the other still leads back to the editor.
    if (focused != nullptr && !focusInBoard) {
        mFocusBeforeBoard = focused;
    }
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
    // The direction comes from the tab's own state, not from the action's mark.
    const bool shown = !shows(*tab, board);
    setShown(*tab, board, shown);
    // The keys go to the board that opens, and back where they were when it hides (never to
    // the window itself, which is no control).
    if (shown) {
        QWidget* panel = board == Board::Analyzer ? static_cast<QWidget*>(tab->analyzerPanel())
                                                  : static_cast<QWidget*>(tab->debuggerPanel());
        // Searched only after setShown, as the controls of a hidden panel are not visible and
        // would all be skipped.
        if (QWidget* first = FirstControlOf(panel)) {
            first->setFocus(Qt::OtherFocusReason);
        }
    } else if (focusInBoard || QApplication::focusWidget() == nullptr) {
        QWidget* back = mFocusBeforeBoard;
        // The remembered widget may since have been hidden or disabled, for instance with another
        // tab; the current editor takes the keys then.
        if (back == nullptr || !back->isVisible() || !back->isEnabled()) {
            back = tab->editor();
        }
        back->setFocus(Qt::OtherFocusReason);
    }
}

bool AnalysisBoards::holds(RYXTab& tab, Board board, const QWidget* widget) {
    // A board not created yet holds nothing, so its panel is not asked for.
    if (board == Board::Analyzer ? !tab.analyzerCreated : !tab.debuggerCreated) {
        return false;
    }
    const QWidget* panel = board == Board::Analyzer
                               ? static_cast<const QWidget*>(tab.analyzerPanel())
                               : static_cast<const QWidget*>(tab.debuggerPanel());
    return panel->isAncestorOf(widget);
}

// Panel, tab flag, editor and action mark change together here; the board must have been created
// before.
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

// With no tab, both marks are cleared.
void AnalysisBoards::showMarksOf(const RYXTab* tab) {
    mActions.analyzeBoardAction()->setChecked(tab != nullptr && shows(*tab, Board::Analyzer));
    mActions.debugBoardAction()->setChecked(tab != nullptr && shows(*tab, Board::Debugger));
}

// An error thrown by the command is shown to the user and does not reach the caller.
void AnalysisBoards::runOnAnalyzer(void (KernelAnalyzerFacade::*command)()) {
    if (!mFiles.warnWithoutTab()) {
        VornakApplication::runGuarded([&] { (mTabs.currentTab()->analyzerPanel()->*command)(); });
    }
}

} // namespace Zavik::OpenCL::Tools
