// RYXMainWindow.h - the workbench's main window: editor tabs, the console and output docks, the
// actions, menus and tool bar, the file and tab commands, the build commands over BuildDriver,
// the output exports and the option, variable, struct, device, about and help commands.
#pragma once

#include "engine/VornakStructDefinition.h"
#include "options/VNOptions.h"
#include "shell/BuildDriver.h"
#include "variables/VariableStore.h"

#include <QList>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QDockWidget;
class QFileSystemWatcher;
class QLabel;
class QMenu;
class QTabWidget;
class QTextEdit;
class QTimer;
class QToolBar;

namespace Zavik::OpenCL::Tools {

class FindDialog;
class GotoLineDialog;
class QConsoleTextEdit;
class RYXTab;
class RYXTabWidget;
struct VNTabSession;

class RYXMainWindow : public QMainWindow, public BuildWindow {
    Q_OBJECT
    friend class RYXTab;
    friend class RYXTabWidget;

public:
    explicit RYXMainWindow(QWidget* parent = nullptr);
    ~RYXMainWindow() override;

    // The kit's own documentation, which the help command opens: it is installed beside the
    // programs, so it is there whenever the workbench is, with or without a network.
    static QString helpDocument(const QString& programDirectory);

    // The widgets and the state the commands work on, for the workbench's own tests.
    RYXTabWidget* tabWidget() const { return mTabWidget; }
    RYXTab* currentEditorTab() const;
    RYXTab* editorTabAt(int index) const;
    RYXTab* linkEditorTab() const { return mLinkTab; }
    QConsoleTextEdit* console() const { return mConsole; }
    QTextEdit* llvmView() const { return mLlvmView; }
    QTextEdit* spir32View() const { return mSpir32View; }
    QTextEdit* spir64View() const { return mSpir64View; }
    QTextEdit* asmView() const { return mAsmView; }
    FindDialog* findDialog() const { return mFindDialog; }
    GotoLineDialog* gotoLineDialog() const { return mGotoLineDialog; }
    QLabel* cursorPositionLabel() const { return mCursorPositionLabel; }
    BuildDriver& buildDriver() { return *mBuildDriver; }
    int lastUsedDevice() const { return mLastUsedDevice; }
    QString autoSavePath() const { return mAutoSavePath; }
    QTimer* autoSaveTimer() const { return mAutoSaveTimer; }

    // The link tab first, then every editor tab in tab-bar order.
    QList<const RYXTab*> getAllTabs() const;
    // Writes every tab to the session file at `path`; false (the file as it was) when it could
    // not be written.
    bool performSaveSession(const QString& path);
    // Loads the session file at `path`: its tabs go in front of the open ones, and everything
    // that could not be restored is shown in one log at the end.
    void performLoadSession(const QString& path);

    // BuildWindow: what the build driver needs of the window.
    BuildTab* currentTab() override;
    BuildTab* linkTab() override;
    QString applicationFilePath() const override;
    QString adbPath() const override;
    void clearStatusMessage() override;
    void showWarning(const QString& title, const QString& text) override;
    void showCritical(const QString& title, const QString& text) override;
    void setConsole(const QString& text, const QString& styleSheet) override;
    void setViews(const QString& llvm, const QString& spir32, const QString& spir64,
                  const QString& assembly) override;
    bool chooseLinkFiles(QString& files, VNOptions& options) override;
    void setLinkTabOptions(const VNOptions& options) override;
    void saveLinkBinary(const QString& filter, const QString& extension) override;

public slots:
    void showStatusMessage(const QString& message) override;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private slots:
    void close(int index);
    void updateWindowTitle();
    void newFile();
    void open();
    void restoreFileSource();
    void save();
    void saveLLVM();
    void saveSPIR32();
    void saveSPIR64();
    void saveASM();
    void saveAs();
    void saveAll();
    void close();
    void closeAll();
    void closeAllButThis();
    void saveSession();
    void autoSaveSession();
    void loadSession();
    void undo();
    void redo();
    void cut();
    void copy();
    void paste();
    void selectAll();
    void exitApplication();
    void documentWasModified(int position, int charsRemoved, int charsAdded);
    void tabFileChanged(const QString& path);
    void updateViewsAndData(int index);
    void saveVariablesStateFile();
    void saveStructsStateFile();
    void buildFile();
    void compileFile();
    void linkFile();
    void createProgramBinary();
    void createProgramSPIR();
    void createProgramSPIR64();
    void saveLastLinkBinary();
    void editBuildOptions();
    void editLinkOptions();
    void showAnalyzeBoard();
    void showDebugBoard();
    void createVariable();
    void createStruct();
    void DeviceInfo();
    void ShowVNHelp();
    void activateGoToDialog();
    void activateFindDialog();
    void findText();
    void replaceText();
    void replaceAllText();
    void showAboutScreen();
    void updateCodeEditorCursorPosition(const QString& text);
    void goToLineForError(QString& line);
    void kaAssignVariable();
    void kaUnAssignVariable();
    void kaExportConfiguration();
    void kaExportAllConfigurations();
    void kaShowAllConfigurations();

private:
    void createActions();
    void createMenus();
    void createToolBars();
    QTextEdit* createOutputView(const QString& styleSheet);
    QDockWidget* createDock(const QString& title, QWidget* content, Qt::DockWidgetArea area);

    // Making a tab: insert at position 0, hand it the variables, wire it, update the title.
    void insertTab(RYXTab* tab);
    void openDraggedFile(QString& path);
    void openInNewTab(const QString& path);
    bool validateFileExtension(QString& name);
    bool saveTab(int index, bool (RYXTab::*how)());
    void saveCurrentTab(bool (RYXTab::*how)());
    // False when the tab stays open (Cancel, a failed save, or a build of it still running).
    bool closeTabWithCheck(int index);
    void updateTabFile(const QString& path);
    // The files changed on disk while the user was away, told in the order they changed.
    void updateChangedFiles();
    // The tab's text: its name, with "*" exactly when it is modified (and so asks at close).
    void showTabState(int index);
    void markTabModified(int index);
    void watchFile(RYXTab* tab);
    void unwatchFile(RYXTab* tab);
    int indexOfOpenFile(const QString& path) const;

    void saveStringToFile(const QString& extension, const QString& filter, CodeTypes type);
    void saveBinaryDataToFile(const std::vector<char>& data, const QString& filter,
                              const QString& extension);

    // At start: offers the newest session files for restore after a run that did not end
    // normally (when autosave is on), else opens one untitled tab; then sets up the autosave.
    void restoreOrStartSession();
    // A new tab holding what the session record keeps; what cannot be restored is appended to
    // errors, and the tab is made all the same.
    RYXTab* restoreTab(const VNTabSession& record, QString& errors);
    void showSessionLog(const QString& log);

    void writeWindowSettings();
    void readWindowSettings();
    void loadVariablesStateFile();
    void loadStructsStateFile();

    // Runs a slot's work; a text it throws is shown as the workbench's error and the window
    // goes on in the state it reached.
    void guarded(const std::function<void()>& work);
    bool warnWithoutTab();

    RYXTabWidget* mTabWidget = nullptr;
    QDockWidget* mConsoleDock = nullptr;
    QDockWidget* mLlvmDock = nullptr;
    QDockWidget* mAsmDock = nullptr;
    QConsoleTextEdit* mConsole = nullptr;
    QTabWidget* mOutputTabs = nullptr;
    QTextEdit* mLlvmView = nullptr;
    QTextEdit* mSpir32View = nullptr;
    QTextEdit* mSpir64View = nullptr;
    QTextEdit* mAsmView = nullptr;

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
    QAction* mToolBarViewAction = nullptr;
    QAction* mBuildAction = nullptr;
    QAction* mCompileAction = nullptr;
    QAction* mLinkAction = nullptr;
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

    QMenu* mFileMenu = nullptr;
    QMenu* mEditMenu = nullptr;
    QMenu* mViewMenu = nullptr;
    QMenu* mToolsMenu = nullptr;
    QMenu* mBuildMenu = nullptr;
    QMenu* mAnalyzeMenu = nullptr;
    QMenu* mHelpMenu = nullptr;
    QToolBar* mToolBar = nullptr;

    QLabel* mStatusLabel = nullptr;
    QLabel* mCursorPositionLabel = nullptr;
    FindDialog* mFindDialog = nullptr;
    GotoLineDialog* mGotoLineDialog = nullptr;
    QFileSystemWatcher* mFileWatcher = nullptr;
    QStringList mChangedFiles;
    // A question about a file changed outside is open.
    bool mAskingAboutFiles = false;
    RYXTab* mLinkTab = nullptr;
    QTimer* mAutoSaveTimer = nullptr;
    QString mAutoSavePath;
    // A failed autosave is told once, until one succeeds again.
    bool mAutoSaveFailed = false;
    E_DeviceOptions mLastUsedDevice = DEVICE_CPU;

    // The buffers, images, samplers and user structs: the dialogs and every tab's panels work on
    // them in place.
    VariableStore mVariables;

    std::unique_ptr<BuildDriver> mBuildDriver;
};

} // namespace Zavik::OpenCL::Tools
