// MainWindowActions.cpp - the main window's actions, menus and tool bar.
#include "shell/MainWindowActions.h"

#include "analysis/KernelAnalyzerFacade.h"
#include "debugpanel/DebuggerFacade.h"
#include "shell/AnalysisBoards.h"
#include "shell/BuildDriver.h"
#include "shell/EditorTabs.h"
#include "shell/FindCommands.h"
#include "shell/OutputViews.h"
#include "shell/RYXMainWindow.h"
#include "shell/RYXTab.h"
#include "shell/SessionController.h"
#include "shell/VornakApplication.h"

#include <QAction>
#include <QDockWidget>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>

namespace Zavik::OpenCL::Tools {

namespace {

// The texts are the window's, as translations would look them up.
QString tr(const char* text) {
    return RYXMainWindow::tr(text);
}

// Passed to make() as the icon it gives an action without a picture, and as the tip it leaves the
// status tip unset.
const QString kNone;

} // namespace

// The order matters: the menus and the tool bar insert the action pointers that the first five
// calls set, so a new create step belongs before createMenus(). The docks in views must exist
// already, since createViewActions() takes their own toggle actions. Commands that belong to the
// window's parts stay unconnected here; connectParts() wires them once those parts exist.
MainWindowActions::MainWindowActions(RYXMainWindow& window, const OutputViews& views)
    : mWindow(window) {
    createFileActions();
    createEditActions();
    createViewActions(views);
    createBuildActions();
    createToolActions();
    createMenus();
    createToolBar();
}

// Builds a plain action owned by the window. With a command, a member function of the window, it
// is connected at once; with a null one the action does nothing when triggered until
// connectParts() gives it a job. An action must get its job in one of the two places only, or a
// click runs both.
QAction* MainWindowActions::make(const QString& text, const QString& icon, const QString& tip,
                                 Command command) {
    auto* action =
        icon.isEmpty() ? new QAction(text, &mWindow) : new QAction(QIcon(icon), text, &mWindow);
    if (!tip.isEmpty()) {
        action->setStatusTip(tip);
    }
    if (command != nullptr) {
        QObject::connect(action, &QAction::triggered, &mWindow, command);
    }
    return action;
}

// A board follows its mark, whatever sets it: a click or the menu (which trigger the action), or
// a screen reader or GUI test tool toggling the tool button (which sets the mark and triggers
// nothing). A mark set to what the board already shows does nothing; what the tab shows counts,
// also while the window is not on the screen yet.
QAction* MainWindowActions::makeBoard(const QString& text, const QString& icon,
                                      const QString& tip) {
    auto* action = new QAction(QIcon(icon), text, &mWindow);
    action->setStatusTip(tip);
    // Needed for the mark to work at all: Qt ignores setChecked() on an action that is not
    // checkable, so toggled would not be emitted. No command is connected here; followMark() does
    // that later.
    action->setCheckable(true);
    return action;
}

// Turns a change of the mark into a call of the board's toggle, but only when mark and tab
// disagree. If the tab hides the board and the mark goes on, true != false and the toggle runs; if
// the mark is then set on to match a board already shown, true != true fails and nothing happens.
// Without this test, updating the mark from the tab's state would flip the board back.
void MainWindowActions::followMark(QAction* board, RYXTabWidget& tabs,
                                   void (AnalysisBoards::*toggle)(), AnalysisBoards& boards,
                                   Shows shows) {
    QObject::connect(board, &QAction::toggled, &mWindow,
                     [&tabs, toggle, &boards, shows](bool checked) {
                         // The tab is looked up at each change, so the mark applies to the one
                         // current then. With no tab the board counts as not shown: clearing the
                         // mark does nothing, while setting it still calls the toggle.
                         RYXTab* tab = tabs.currentTab();
                         if (checked != (tab != nullptr && shows(tab))) {
                             (boards.*toggle)();
                         }
                     });
}

// Gives the actions made without a command their jobs. Call it once: a second call would connect
// each job again, and one click would run it twice. The Parts object is needed only during the
// call, but the objects it refers to are captured by reference and must stay alive as long as the
// actions can be triggered.
void MainWindowActions::connectParts(const Parts& parts) {
    // The window is the context of each connection, so Qt drops the connection when the window is
    // destroyed. The jobs take no argument; the checked flag that triggered carries is left out.
    const auto on = [this](QAction* action, auto job) {
        QObject::connect(action, &QAction::triggered, &mWindow, job);
    };
    EditorTabs& files = parts.files;
    on(mNewAction, [&files] { files.newFile(); });
    on(mOpenAction, [&files] { files.open(); });
    on(mSaveAction, [&files] { files.save(); });
    on(mSaveAsAction, [&files] { files.saveAs(); });
    on(mSaveAllAction, [&files] { files.saveAll(); });
    on(mCloseAction, [&files] { files.closeCurrent(); });
    on(mCloseAllAction, [&files] { files.closeAll(); });
    on(mCloseAllButThisAction, [&files] { files.closeAllButThis(); });
    on(mRestoreSourceAction, [&files] { files.restoreFileSource(); });

    SessionController& sessions = parts.sessions;
    on(mSaveSessionAction, [&sessions] { sessions.saveSession(); });
    on(mLoadSessionAction, [&sessions] { sessions.loadSession(); });

    RYXTabWidget& tabs = parts.tabs;
    OutputViews& views = parts.views;
    // Each row pairs an action with the kind of code it saves, so another kind needs a row here as
    // well as its action in createFileActions() and its places in the menu and the tool bar.
    const std::pair<QAction*, CodeTypes> codes[] = {{mSaveLlvmAction, CODE_LLVM},
                                                    {mSaveSpir32Action, CODE_SPIR32},
                                                    {mSaveSpir64Action, CODE_SPIR64},
                                                    {mSaveAsmAction, CODE_ASM}};
    for (const auto& [action, type] : codes) {
        // The init capture copies the type into the job, which outlives the loop; a structured
        // binding cannot be captured by its plain name in C++17. The current tab, by contrast, is
        // read when the action is triggered.
        on(action, [&views, &tabs, type = type] { views.saveCode(tabs.currentTab(), type); });
    }
    // Same pattern for binaries of the current tab. The binary of the last link is not in this
    // table: its action goes to the window's saveLastLinkBinary(), which reads the link tab
    // instead.
    const std::pair<QAction*, CodeTypes> binaries[] = {{mCreateBinaryAction, CODE_IR},
                                                       {mCreateSpir32Action, CODE_SPIR32},
                                                       {mCreateSpir64Action, CODE_SPIR64}};
    for (const auto& [action, type] : binaries) {
        on(action, [&views, &tabs, &files, type = type] {
            // A true result means there is no tab to work on and ends the job. The check has to
            // come first, because the next line calls getBinary() through the tab pointer.
            if (!files.warnWithoutTab()) {
                views.saveBinary(tabs.currentTab()->getBinary(type), type);
            }
        });
    }

    FindCommands& find = parts.find;
    on(mFindAction, [&find] { find.showFindDialog(); });
    on(mGoToAction, [&find] { find.goToLine(); });

    // A run goes on after its command has returned; what the command throws before is shown,
    // and the window goes on.
    BuildDriver& builds = parts.builds;
    // These three share one guarded path, so an exception from any of them is handled in
    // runGuarded() and does not leave the slot and enter Qt's event loop. Stop is connected apart,
    // without that guard.
    const std::pair<QAction*, void (BuildDriver::*)()> runs[] = {
        {mBuildAction, &BuildDriver::buildFile},
        {mCompileAction, &BuildDriver::compileFile},
        {mLinkAction, &BuildDriver::linkFile}};
    for (const auto& [action, command] : runs) {
        on(action, [&builds, command = command] {
            VornakApplication::runGuarded([&builds, command] { (builds.*command)(); });
        });
    }
    on(mStopAction, [&builds] { builds.stop(); });

    AnalysisBoards& boards = parts.boards;
    // Both boards use the same rule and differ only in the toggle they call and the question they
    // ask the tab. The two must match: asking about one board while toggling the other would break
    // the comparison in followMark().
    followMark(mAnalyzeBoardAction, tabs, &AnalysisBoards::toggleAnalyzer, boards,
               [](const RYXTab* tab) { return tab->showsAnalyzer(); });
    followMark(mDebugBoardAction, tabs, &AnalysisBoards::toggleDebugger, boards,
               [](const RYXTab* tab) { return tab->showsDebugger(); });
    // These commands are members of the analyzer, not of the boards, so runOnAnalyzer() receives
    // the member pointer. Assign Variable is missing here because make() already connected it to
    // the window's kaAssignVariable().
    const std::pair<QAction*, void (KernelAnalyzerFacade::*)()> analyzer[] = {
        {mUnassignAction, &KernelAnalyzerFacade::unAssignSelectedVar},
        {mExportConfigurationAction, &KernelAnalyzerFacade::exportOneConfiguration},
        {mExportAllConfigurationsAction, &KernelAnalyzerFacade::exportAllConfigurations},
        {mShowAllConfigurationsAction, &KernelAnalyzerFacade::showAllConfigurations}};
    for (const auto& [action, command] : analyzer) {
        on(action, [&boards, command = command] { boards.runOnAnalyzer(command); });
    }
}

void MainWindowActions::createFileActions() {
    mNewAction = make(tr("&New"), QStringLiteral(":/images/new.png"), tr("Create a new file"));
    // setShortcut() with a standard key takes just the platform's first binding for it, while
    // setShortcuts(), used for the edit commands, takes the whole list. On Windows, for example,
    // Copy then answers to both Ctrl+C and Ctrl+Ins.
    mNewAction->setShortcut(QKeySequence(QKeySequence::New));
    mOpenAction = make(tr("&Open"), QStringLiteral(":/images/open.png"), tr("Open a file"));
    mOpenAction->setShortcut(QKeySequence(QKeySequence::Open));
    mSaveAction = make(tr("&Save Source"), kNone, tr("Save Source"));
    mSaveAction->setShortcut(QKeySequence(QKeySequence::Save));
    mSaveLlvmAction = make(tr("Save LLVM As..."), kNone, kNone);
    mSaveSpir32Action = make(tr("Save SPIR LLVM (32-bit) As..."), kNone, kNone);
    mSaveSpir64Action = make(tr("Save SPIR LLVM (64-bit) As..."), kNone, kNone);
    mSaveAsmAction = make(tr("Save ASM As..."), kNone, kNone);
    mSaveAsAction = make(tr("Save Source &As..."), kNone, kNone);
    // The File menu's access letters are N, O, S, A, E, C, L, B and X. A new entry needs a letter
    // outside this set, or Alt navigation becomes ambiguous.
    mSaveAllAction = make(tr("Sav&e All"), kNone, kNone);
    mSaveAllAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    mCloseAction = make(tr("&Close"), kNone, kNone);
    mCloseAction->setShortcut(QKeySequence(QKeySequence::Close));
    mCloseAllAction = make(tr("Close A&ll"), kNone, kNone);
    mCloseAllButThisAction = make(tr("Close All &But This"), kNone, kNone);
    mExitAction = make(tr("E&xit"), kNone, kNone, &RYXMainWindow::exitApplication);
    // The platform decides the keys; where it defines none for Quit, the action has no shortcut.
    mExitAction->setShortcuts(QKeySequence::Quit);
    mSaveSessionAction = make(tr("Save Session..."), kNone, kNone);
    mLoadSessionAction = make(tr("Load Session..."), kNone, kNone);
}

void MainWindowActions::createEditActions() {
    // Undo, redo, cut, copy, paste and select all go through the window, which passes them to the
    // current editor tab and does nothing when there is none. Restore File Source is made without
    // a command, as its job belongs to the editor tabs.
    mUndoAction = make(tr("&Undo"), kNone, kNone, &RYXMainWindow::undo);
    mUndoAction->setShortcuts(QKeySequence::Undo);
    mRedoAction = make(tr("&Redo"), kNone, kNone, &RYXMainWindow::redo);
    mRedoAction->setShortcuts(QKeySequence::Redo);
    mRestoreSourceAction = make(tr("Restore File Source"), kNone, tr("Restore code from file"));
    mCutAction = make(tr("Cu&t"), kNone, kNone, &RYXMainWindow::cut);
    mCutAction->setShortcuts(QKeySequence::Cut);
    mCopyAction = make(tr("&Copy"), kNone, kNone, &RYXMainWindow::copy);
    mCopyAction->setShortcuts(QKeySequence::Copy);
    mPasteAction = make(tr("&Paste"), kNone, kNone, &RYXMainWindow::paste);
    mPasteAction->setShortcuts(QKeySequence::Paste);
    mSelectAllAction = make(tr("&Select All"), kNone, kNone, &RYXMainWindow::selectAll);
    mSelectAllAction->setShortcuts(QKeySequence::SelectAll);
}

// These actions are not made here: each belongs to its dock, which also supplies the text and
// keeps the mark in step with its visibility. Only status tips, icons and the extra connection
// below are added.
void MainWindowActions::createViewActions(const OutputViews& views) {
    mConsoleViewAction = views.consoleDock()->toggleViewAction();
    mLlvmViewAction = views.llvmDock()->toggleViewAction();
    mLlvmViewAction->setStatusTip(tr("Show LLVM Code"));
    mLlvmViewAction->setIcon(QIcon(QStringLiteral(":images/llvm.png")));
    mAsmViewAction = views.asmDock()->toggleViewAction();
    mAsmViewAction->setStatusTip(tr("Show ASM Code"));
    mAsmViewAction->setIcon(QIcon(QStringLiteral(":images/asm.png")));
    // A dock follows its mark when assistive tools toggle its tool button, which triggers
    // nothing; after a click or a show or hide of the dock the two agree already.
    for (QDockWidget* dock : {views.consoleDock(), views.llvmDock(), views.asmDock()}) {
        QObject::connect(dock->toggleViewAction(), &QAction::toggled, dock, [dock](bool checked) {
            // isHidden() tells the dock's own state, whereas isVisible() would also be false for a
            // shown dock while the window is not on the screen. Mark on and dock hidden gives true
            // == true, so the dock is shown; mark on and dock not hidden gives false == true, and
            // nothing is done.
            if (dock->isHidden() == checked) {
                dock->setVisible(checked);
            }
        });
    }
}

void MainWindowActions::createBuildActions() {
    mBuildAction =
        make(tr("&Build File"), QStringLiteral(":/images/build.png"), tr("Build Kernel"));
    mCompileAction =
        make(tr("Compile File"), QStringLiteral(":/images/compile.png"), tr("Compile Kernel"));
    mLinkAction = make(tr("Link Files"), QStringLiteral(":/images/link.png"), tr("Link Files"));
    mStopAction = make(tr("&Stop"), kNone, tr("Stop the running build, compile or link"));
    // It starts disabled, since no build, compile or link has been started when the actions are
    // made.
    mStopAction->setEnabled(false);
    mCreateBinaryAction =
        make(tr("Create Program Binary..."), kNone, tr("Create Program Binary..."));
    mCreateSpir32Action = make(tr("Create SPIR Binary (32-bit)..."), kNone, kNone);
    mCreateSpir64Action = make(tr("Create SPIR Binary (64-bit)..."), kNone, kNone);
    mSaveLinkBinaryAction = make(tr("Create linked program's binary IR..."), kNone, kNone,
                                 &RYXMainWindow::saveLastLinkBinary);
    mOptionsAction = make(tr("Options..."), kNone, kNone, &RYXMainWindow::editBuildOptions);
    mLinkOptionsAction = make(tr("Link Options..."), kNone, kNone, &RYXMainWindow::editLinkOptions);
}

void MainWindowActions::createToolActions() {
    // The boards come from makeBoard() because they carry a mark; the other tools are plain
    // commands.
    mAnalyzeBoardAction =
        makeBoard(tr("Analyze Board"), QStringLiteral(":/images/analyze.png"), tr("Analyze Board"));
    mDebugBoardAction =
        makeBoard(tr("&Debug Board"), QStringLiteral(":/images/debug.png"), tr("Debug Board"));
    mDeviceInfoAction = make(tr("Device Info"), QStringLiteral(":/images/info.png"),
                             tr("Device Information"), &RYXMainWindow::DeviceInfo);
    mVariablesAction =
        make(tr("Variable management"), kNone, kNone, &RYXMainWindow::createVariable);
    mStructsAction = make(tr("Struct management"), kNone, kNone, &RYXMainWindow::createStruct);
    mAboutAction = make(tr("About"), kNone, kNone, &RYXMainWindow::showAboutScreen);
    mFindAction = make(tr("&Find and Replace"), kNone, kNone);
    mFindAction->setShortcuts(QKeySequence::Find);
    mGoToAction = make(tr("&Go To..."), kNone, kNone);
    mGoToAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    mHelpAction = make(tr("&Help"), kNone, kNone, &RYXMainWindow::ShowVNHelp);
    mHelpAction->setShortcut(QKeySequence(Qt::Key_F1));
    mAssignAction = make(tr("Assign Variable"), kNone, kNone, &RYXMainWindow::kaAssignVariable);
    // This action and the three exporting or showing configurations get their jobs in
    // connectParts(), which runs them on the analyzer.
    mUnassignAction = make(tr("Un-assign Variable"), kNone, kNone);
    mExportConfigurationAction = make(tr("Export Selected Configuration"), kNone, kNone);
    mExportAllConfigurationsAction = make(tr("Export All Configurations"), kNone, kNone);
    mShowAllConfigurationsAction = make(tr("Show All Configurations"), kNone, kNone);
}

// Menus and tool bar hold the same action objects, so enabling, disabling or marking one shows in
// both places. The menus do not own the actions; the window does, or the dock for the view
// actions.
void MainWindowActions::createMenus() {
    QMenuBar* bar = mWindow.menuBar();
    QMenu* file = bar->addMenu(tr("&File"));
    file->addActions({mNewAction, mOpenAction, mSaveAction, mSaveAsAction, mSaveAllAction,
                      mSaveLlvmAction, mSaveSpir32Action, mSaveSpir64Action, mSaveAsmAction});
    file->addSeparator();
    file->addActions({mCloseAction, mCloseAllAction, mCloseAllButThisAction});
    file->addSeparator();
    file->addActions({mSaveSessionAction, mLoadSessionAction});
    file->addSeparator();
    file->addAction(mExitAction);

    QMenu* edit = bar->addMenu(tr("&Edit"));
    edit->addActions({mUndoAction, mRedoAction, mRestoreSourceAction});
    edit->addSeparator();
    edit->addActions({mCutAction, mCopyAction, mPasteAction});
    edit->addSeparator();
    edit->addAction(mSelectAllAction);
    edit->addSeparator();
    edit->addActions({mFindAction, mGoToAction});

    // Kept in a member because addToolBarToggle() appends to this menu later.
    mViewMenu = bar->addMenu(tr("&View"));
    mViewMenu->addActions({mConsoleViewAction, mLlvmViewAction, mAsmViewAction});

    bar->addMenu(tr("&Tools"))->addActions({mOptionsAction, mLinkOptionsAction});
    QMenu* build = bar->addMenu(tr("&Build"));
    build->addActions({mBuildAction, mCompileAction, mLinkAction});
    build->addSeparator();
    build->addAction(mStopAction);

    QMenu* analyze = bar->addMenu(tr("&Analyze"));
    analyze->addActions({mAnalyzeBoardAction, mDebugBoardAction, mVariablesAction, mStructsAction});
    analyze->addSeparator();
    analyze->addActions({mAssignAction, mUnassignAction, mExportConfigurationAction,
                         mExportAllConfigurationsAction, mShowAllConfigurationsAction});

    bar->addMenu(tr("&Help"))->addActions({mDeviceInfoAction, mAboutAction, mHelpAction});
}

void MainWindowActions::addDropDown(const QString& icon, const QString& name,
                                    const QList<QAction*>& actions) {
    // The window owns the menu, because QToolButton::setMenu() does not take ownership.
    auto* menu = new QMenu(&mWindow);
    menu->addActions(actions);
    auto* button = new QToolButton(&mWindow);
    button->setIcon(QIcon(icon));
    button->setMenu(menu);
    // The button has no action of its own: a click opens the menu at once, instead of only after a
    // long press.
    button->setPopupMode(QToolButton::InstantPopup);
    // The button shows just an icon, so the name is what assistive tools can read out.
    button->setAccessibleName(name);
    button->setToolTip(name);
    mToolBar->addWidget(button);
}

void MainWindowActions::createToolBar() {
    mToolBar = mWindow.addToolBar(tr("RYX Toolbar"));
    // QMainWindow::saveState() and restoreState() find a tool bar by its object name. It is
    // therefore a fixed text, unlike the title, which goes through tr() and may change with the
    // language.
    mToolBar->setObjectName(QStringLiteral("RYX Toolbar"));
    mToolBar->setStyleSheet(QStringLiteral("background-color : white;"));
    mToolBar->setIconSize(QSize(37, 37));
    mToolBar->setAllowedAreas(Qt::TopToolBarArea);

    mToolBar->addAction(mNewAction);
    addDropDown(QStringLiteral(":images/open.png"), tr("Open"), {mOpenAction, mLoadSessionAction});
    addDropDown(QStringLiteral(":images/save.png"), tr("Save"),
                {mSaveAction, mSaveLlvmAction, mSaveSpir32Action, mSaveSpir64Action, mSaveAsmAction,
                 mSaveSessionAction});
    mToolBar->addSeparator();
    mToolBar->addActions({mBuildAction, mCompileAction, mLinkAction});
    // The four binary actions are offered only in this drop-down; createMenus() does not list
    // them.
    addDropDown(
        QStringLiteral(":/images/save_ir.png"), tr("Save Binaries"),
        {mCreateBinaryAction, mCreateSpir32Action, mCreateSpir64Action, mSaveLinkBinaryAction});
    mToolBar->addActions({mLlvmViewAction, mAsmViewAction});
    mToolBar->addSeparator();
    mToolBar->addActions({mAnalyzeBoardAction, mDebugBoardAction, mDeviceInfoAction});
}

// Adds the tool bar's own show and hide action at the end of the View menu. It needs both mToolBar
// and mViewMenu, which the constructor has set, and whatever joins that menu before this call
// stands above the entry.
void MainWindowActions::addToolBarToggle() {
    QAction* toggle = mToolBar->toggleViewAction();
    toggle->setStatusTip(tr("Show Toolbar"));
    toggle->setEnabled(true);
    mViewMenu->addAction(toggle);
}

} // namespace Zavik::OpenCL::Tools
