// MainWindowActions.h - the main window's actions, its menus and its tool bar: each action
// triggers a slot of the window or a command of the window's part that owns the job; the boards'
// actions carry the boards' marks.
#pragma once

#include <QList>
#include <QString>

class QAction;
class QMenu;
class QToolBar;
class QWidget;

namespace Zavik::OpenCL::Tools {

class AnalysisBoards;
class BuildDriver;
class EditorTabs;
class FindCommands;
class OutputViews;
class RYXMainWindow;
class RYXTab;
class RYXTabWidget;
class SessionController;

class MainWindowActions {
public:
    // Makes the actions (children of `window`), its menu bar and its tool bar; the view
    // actions are those of the docks of `views`.
    MainWindowActions(RYXMainWindow& window, const OutputViews& views);

    // The tool bar's own show/hide action, last in the View menu.
    void addToolBarToggle();

    // The window's parts, made after the menus: the commands they own are connected to them.
    struct Parts {
        RYXTabWidget& tabs;
        EditorTabs& files;
        SessionController& sessions;
        OutputViews& views;
        FindCommands& find;
        AnalysisBoards& boards;
        BuildDriver& builds;
    };
    void connectParts(const Parts& parts);

    QAction* analyzeBoardAction() const { return mAnalyzeBoardAction; }
    QAction* debugBoardAction() const { return mDebugBoardAction; }
    // Build > Stop, enabled only while a build, compile or link runs.
    QAction* stopAction() const { return mStopAction; }

private:
    using Command = void (RYXMainWindow::*)();
    using Shows = bool (*)(const RYXTab*);

    // An action that triggers `command` of the window; with none, a part's command is connected
    // to it in connectParts.
    QAction* make(const QString& text, const QString& icon, const QString& tip,
                  Command command = nullptr);
    QAction* makeBoard(const QString& text, const QString& icon, const QString& tip);
    void followMark(QAction* board, RYXTabWidget& tabs, void (AnalysisBoards::*toggle)(),
                    AnalysisBoards& boards, Shows shows);
    void createFileActions();
    void createEditActions();
    void createViewActions(const OutputViews& views);
    void createBuildActions();
    void createToolActions();
    void createMenus();
    void createToolBar();
    void addDropDown(const QString& icon, const QString& name, const QList<QAction*>& actions);

    RYXMainWindow& mWindow;

    QAction* mNewAction = nullptr;
    QAction* mOpenAction = nullptr;
    QAction* mSaveAction = nullptr;
    QAction* mSaveLlvmAction = nullptr;
    QAction* mSaveSpir32Action = nullptr;
    QAction* mSaveSpir64Action = nullptr;
    QAction* mSaveAsmAction = nullptr;
    QAction* mSaveAsAction = nullptr;
    QAction* mSaveAllAction = nullptr;
    QAction* mCloseAction = nullptr;
    QAction* mCloseAllAction = nullptr;
    QAction* mCloseAllButThisAction = nullptr;
    QAction* mExitAction = nullptr;
    QAction* mSaveSessionAction = nullptr;
    QAction* mLoadSessionAction = nullptr;
    QAction* mUndoAction = nullptr;
    QAction* mRedoAction = nullptr;
    QAction* mRestoreSourceAction = nullptr;
    QAction* mCutAction = nullptr;
    QAction* mCopyAction = nullptr;
    QAction* mPasteAction = nullptr;
    QAction* mSelectAllAction = nullptr;
    QAction* mConsoleViewAction = nullptr;
    QAction* mLlvmViewAction = nullptr;
    QAction* mAsmViewAction = nullptr;
    QAction* mBuildAction = nullptr;
    QAction* mCompileAction = nullptr;
    QAction* mLinkAction = nullptr;
    QAction* mStopAction = nullptr;
    QAction* mCreateBinaryAction = nullptr;
    QAction* mCreateSpir32Action = nullptr;
    QAction* mCreateSpir64Action = nullptr;
    QAction* mSaveLinkBinaryAction = nullptr;
    QAction* mOptionsAction = nullptr;
    QAction* mLinkOptionsAction = nullptr;
    QAction* mAnalyzeBoardAction = nullptr;
    QAction* mDebugBoardAction = nullptr;
    QAction* mDeviceInfoAction = nullptr;
    QAction* mVariablesAction = nullptr;
    QAction* mStructsAction = nullptr;
    QAction* mAboutAction = nullptr;
    QAction* mFindAction = nullptr;
    QAction* mGoToAction = nullptr;
    QAction* mHelpAction = nullptr;
    QAction* mAssignAction = nullptr;
    QAction* mUnassignAction = nullptr;
    QAction* mExportConfigurationAction = nullptr;
    QAction* mExportAllConfigurationsAction = nullptr;
    QAction* mShowAllConfigurationsAction = nullptr;

    QMenu* mViewMenu = nullptr;
    QToolBar* mToolBar = nullptr;
};

} // namespace Zavik::OpenCL::Tools
