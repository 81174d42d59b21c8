// RYXMainWindow.h - the workbench's main window: it holds the editor tabs and the variables, and
// wires each command to the part that owns it. Its parts do most of the work: MainWindowActions
// (actions, menus, tool bar), OutputViews (console, output views and docks, output exports),
// EditorTabs (file and tab commands), SessionController (sessions and autosave), FindCommands
// (find, replace, go to), AnalysisBoards (the analysis and debug boards) and BuildDriver
// (builds). The window itself keeps its title, the edit commands, the option, variable, struct,
// device, about and help commands, closing, and the settings.
#pragma once

#include "analysis/AckWait.h"
#include "options/VNOptions.h"
#include "options/WorkbenchSettings.h"
#include "shell/AnalysisBoards.h"
#include "shell/ApplicationSettings.h"
#include "shell/BuildDriver.h"
#include "shell/EditorTabs.h"
#include "shell/FindCommands.h"
#include "shell/OutputViews.h"
#include "shell/SessionController.h"
#include "shell/VariablesStateFile.h"
#include "variables/VariableStore.h"

#include <QList>
#include <QMainWindow>
#include <QString>

#include <functional>
#include <memory>

class QLabel;

namespace Zavik::OpenCL::Tools {

class MainWindowActions;
class RYXTab;
class RYXTabWidget;

class RYXMainWindow : public QMainWindow, public BuildWindow {
    Q_OBJECT
    // The actions trigger its slots.
    friend class MainWindowActions;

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
    QLabel* cursorPositionLabel() const { return mCursorPositionLabel; }
    // The parts, for the workbench's own tests: the console and the output views, the find
    // dialog, the sessions and the autosave, and the builds.
    OutputViews& outputs() { return *mOutputs; }
    FindCommands& findCommands() { return *mFind; }
    SessionController& sessions() { return *mSessions; }
    BuildDriver& buildDriver() { return *mBuildDriver; }
    E_DeviceOptions lastUsedDevice() const { return mLastUsedDevice; }
    // The time-out wait the analysis panels of the window's tabs share.
    AckWait& analysisWait() { return mAnalysisWait; }
    // The adb path and the autosave switch of the whole workbench as this window holds them (read
    // from the store, changed in its options dialog), with the devices adb listed last.
    WorkbenchSettings& workbenchSettings() { return mSettings; }
    const WorkbenchSettings& workbenchSettings() const { return mSettings; }

    // BuildWindow: what the build driver needs of the window.
    BuildTab* currentTab() override;
    BuildTab* linkTab() override;
    QString applicationFilePath() const override;
    QString adbPath() const override;
    void clearStatusMessage() override;
    void showWarning(const QString& title, const QString& text) override;
    void showCritical(const QString& title, const QString& text) override;
    void showTabOutputs(BuildTab& tab) override;
    void buildRunning(bool running) override;
    bool chooseLinkFiles(QString& files, VNOptions& options) override;
    void saveLinkBinary(const QString& filter, const QString& extension) override;

public slots:
    void showStatusMessage(const QString& message) override;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private slots:
    // The parts' commands are connected to the parts (see MainWindowActions::connectParts and
    // the window's set-up).
    // The output views follow the current tab; the last link's binary is exported.
    void updateViewsAndData(int index);
    void saveLastLinkBinary();

    // With the debug board shown, on its table; else on the analysis board.
    void kaAssignVariable();

    // The window's own.
    void updateWindowTitle();
    void undo();
    void redo();
    void cut();
    void copy();
    void paste();
    void selectAll();
    void exitApplication();
    // False (with a status message) when the store could not be written.
    bool saveVariablesStateFile();
    bool saveStructsStateFile();
    void editBuildOptions();
    void editLinkOptions();
    void createVariable();
    void createStruct();
    void DeviceInfo();
    void ShowVNHelp();
    void showAboutScreen();

private:
    // Connects a tab the window holds (in the tab widget, or the link tab) to the parts that
    // follow it: its mark on the tab bar, and the autosave.
    void wireTab(RYXTab* tab);
    bool writeWindowSettings();
    // Writes the choices of the options dialog and the device of new tabs that this window changed.
    bool writeChangedChoices();
    // Takes up the adb path and the autosave switch another window wrote since this one read or
    // wrote them, so that the options dialog shows them and writes back only what the user
    // changes in it.
    void takeUpStoredChoices();
    void readWindowSettings();
    void loadVariablesStateFile();
    void loadStructsStateFile();

    // Holds a command that closes tabs or ends the window while a panel waits for its server or
    // a session's load makes its tabs (true); it runs once they are over, unless `context` is
    // gone by then.
    bool heldBack(QObject* context, const std::function<void()>& command);

    RYXTabWidget* mTabWidget = nullptr;
    std::unique_ptr<OutputViews> mOutputs;
    std::unique_ptr<MainWindowActions> mActions;
    std::unique_ptr<AnalysisBoards> mBoards;
    QLabel* mStatusLabel = nullptr;
    QLabel* mCursorPositionLabel = nullptr;
    std::unique_ptr<EditorTabs> mTabs;
    std::unique_ptr<FindCommands> mFind;
    RYXTab* mLinkTab = nullptr;
    std::unique_ptr<SessionController> mSessions;
    E_DeviceOptions mLastUsedDevice = DEVICE_CPU;
    WorkbenchSettings mSettings;
    // The window was fitted to the screen with the window manager's frame.
    bool mFittedWithFrame = false;
    // The user has been told that the settings of this run are not saved.
    bool mUnsavedSettingsTold = false;
    // The user chose to stop the running build and exit: the exit goes on once the run has ended.
    bool mExitAfterBuild = false;

    // The buffers, images, samplers and user structs: the dialogs and every tab's panels work on
    // them in place.
    VariableStore mVariables;
    // The variables and structs as this window last read them from the settings or wrote them
    // there: what it writes is what changed since (the store is shared with the user's other
    // windows).
    StoredEntries mWritten;
    // The same for the workbench-wide choices of the options dialog and the device of new tabs.
    WindowChoices mWrittenChoices;

    std::unique_ptr<BuildDriver> mBuildDriver;
    AckWait mAnalysisWait;
};

} // namespace Zavik::OpenCL::Tools
