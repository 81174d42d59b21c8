// DebuggerFacade.h - the debugger panel of an editor tab: its own server (through a Dispatcher),
// the kernel list and choice, the binding of variables, by-value values and local sizes to the
// chosen kernel's arguments, the stepping tool bar, the work-item and work-group selection, and
// the watch and buffer tables of a debug session.
//
// The panel knows nothing of the tab or the editor: the tab pushes its options, source and
// variable store in through the setters, and wires the breakpoint and current-line signals to
// its editor.
#pragma once

#include "analysis/Dispatcher.h"

#include "engine/EVornakVariableType.h"
#include "options/VNOptions.h"

#include <QList>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <list>
#include <map>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QToolBar;
class QVBoxLayout;

namespace Zavik::OpenCL::Tools {

class CachedVariable;
class KernelAnalyzerCache;
class KernelArgumentTable;
class LocalBufferLineEdit;
class UniformLineEdit;
class VariableStore;

class DebuggerFacade : public QWidget {
    Q_OBJECT

public:
    // The last value text received for a watched variable, and whether it differs from the one
    // before and has not been shown yet.
    struct VarValueType {
        std::string value;
        bool changed = false;
    };

    explicit DebuggerFacade(QWidget* parent);
    ~DebuggerFacade() override;

    // --- What the tab and the main window push in ---
    // CPU 2, graphics 4, coprocessor 8 (the OpenCL device types); 1 for any other value.
    void setDeviceType(E_DeviceOptions device);
    void setBuildOptions(const QString& options) { mBuildOptions = options; }
    // An empty serial means this machine.
    void setDeviceSerial(const QString& serial);
    void setPortsRange(unsigned int minPort, unsigned int maxPort);
    // An empty text leaves the panel's source as it is.
    void setSourceCode(const QString& source);
    void setAdbPath(const QString& path) { mAdbPath = path; }
    // All of the above from a tab's options and editor text.
    void setDebuggerFacadeData(const VNOptions& options, const QString& source);
    // The main window's variables, used in place; the panel appends its hidden __local
    // buffers.
    void setVariableLists(VariableStore* variables);

    // --- Session side, reached once a debug session runs ---
    // Starts a session on the server: device, source, session start, the lines that may hold
    // breakpoints, and the watch rows. Throws the server's refusal.
    void parseForDebuggingAndInitModel();
    void setWorkItem();
    // Reads the server's current work item and work group into the selection boxes.
    void updateWorkIdx();
    void addGlobalVariable(std::string name, std::string value);
    void disalbeWorkItemSelection();
    // Ends a running session on the server.
    void CleanOCLProgramModel();
    // Asks the server for the current lines of the followed work item and work group and emits
    // them (the tail of every step, continue and select).
    void updateCurrentLines();

    // --- Kernel row and argument binding ---
    void updateKernelList();
    int sendBreakPointMessage(unsigned int line, bool set);
    void addArgsToTable(std::vector<std::string>& accessQualifiers,
                        std::vector<std::string>& addressQualifiers,
                        std::vector<std::string>& types, std::vector<std::string>& names,
                        std::vector<CachedVariable*>& variables);
    void resetRangeValues();
    void setDefaultRangeValues(EVornakVariableType type, const std::string& name);
    CachedVariable* GetVariable(const QString& category, const QString& name);
    void displayVarContent(QString type, QString name);

    void clearTable(QTableWidget* table) const;
    void clearDebugTab() const;
    void clearForm() const;

    // --- What tests and the tab look at ---
    Dispatcher& dispatcher() { return mDispatcher; }
    KernelAnalyzerCache* kernelCache() const { return mKernelCache; }
    KernelArgumentTable* argumentBinding() const { return mArgumentBinding; }
    QComboBox* kernelComboBox() const { return mKernelComboBox; }
    QPushButton* refreshButton() const { return mRefreshButton; }
    QPushButton* debugButton() const { return mDebugButton; }
    QTabWidget* tabWidget() const { return mTabWidget; }
    QTableWidget* argumentsTable() const { return mArgumentsTable; }
    QTableWidget* watchTable() const { return mWatchTable; }
    QTableWidget* buffersTable() const { return mBuffersTable; }
    QToolBar* toolBar() const { return mToolBar; }
    QGroupBox* workItemBox() const { return mWorkItemBox; }
    QGroupBox* workGroupBox() const { return mWorkGroupBox; }
    // Global X, Y, Z, then local X, Y, Z.
    QLineEdit* rangeField(int index) const { return mRangeFields[index]; }
    const std::list<unsigned int>& breakPoints() const { return mBreakPoints; }
    const std::map<std::string, VarValueType>& watchVariables() const { return mWatchVariables; }
    bool kernelSelected() const { return mKernelSelected; }
    bool debugSessionStarted() const { return mDebugSessionStarted; }

signals:
    void createValidBreakPoints(std::vector<bool> lines);
    void clearBreakPoints();
    void setBreakPoints(std::list<unsigned int> lines);
    void workItemLineNumberChanged(int line);
    void workGroupLineNumberChanged(int line);
    void ServerCreated();

public slots:
    void setBreakPoint(unsigned int line, bool state);
    void assignVarToRow(int row, int col);
    void showItemData(int row, int col);
    void showArgsContextMenu(QPoint pos);
    void setKernelArgumentsAndBegin();
    void selectWorkItemSlot();
    void selectLocalWorkGroupSlot();
    void stepWorkItemSlot();
    void stepLocalWorkGroupSlot();
    void stepGlobalWorkGroupSlot();
    void continueWorkItemSlot();
    void continueLocalWorkGroupSlot();
    void continueGlobalWorkGroupSlot();
    void stopDebuggerSlot();
    void updateWatchVariableValues();
    void updateGlobalVariablesTable();
    void toggelGlobalWorkItem(bool on);
    void toggelLocalWorkGroup(bool on);
    void refreshKernelAnalyzer();
    void setKernelToAnalyze();
    void unAssignVarFromRow(QPoint pos);
    void autoCompleteUniform(UniformLineEdit* edit);
    void LocalBufferSizeChanged(LocalBufferLineEdit* edit);

private:
    void CreateDebuggerLayout();
    QHBoxLayout* CreateKernelSelectionLayout();
    QGroupBox* CreateKernelArgumentsTable();
    QGroupBox* CreateGroupSizeTable();
    QGroupBox* CreateWorkItemSelectionGroupBox();
    QGroupBox* CreateWorkGroupSelectionGroupBox();
    QVBoxLayout* CreateDebugToolBar();
    QGroupBox* CreateWatchVariableTable();
    QGroupBox* CreateGlobalVariablesTable();
    // A spin box of the selection boxes at (row, column) with its value label to the right.
    void addIndexCell(QGridLayout* grid, int index, int row, int column, int maximum,
                      const QString& name);
    QAction* addToolButton(const char* icon, const QString& tip, const QKeySequence& shortcut,
                           void (DebuggerFacade::*slot)());

    // True while a session runs; otherwise the warning that nothing can proceed.
    bool sessionOrWarning();
    // The selection boxes' values as the server reads them.
    std::string workItemText() const;
    std::string workGroupText() const;
    // The common frame of the step and continue slots: warns without a session, otherwise sends
    // `code` (with the ping stopped when `longWait`), then refreshes the watches and lines.
    void stepOrContinue(FunctionByIndex code, bool longWait);
    // The common frame of the two select slots.
    void selectOnServer(FunctionByIndex code, const std::string& text);
    // Function `code` with one argument; true when both were acknowledged.
    void sendCall(FunctionByIndex code);
    void sendCall(FunctionByIndex code, const void* data, unsigned long size);
    std::string replyText();
    // The argument table's menu for its current row at `pos` of `table`'s viewport.
    void runArgumentsMenu(QTableWidget* table, QPoint pos, bool withShowContent);
    void showCritical(const QString& text);
    void showWarning(const QString& text);

    unsigned long mDeviceType = 2;
    QString mBuildOptions;
    QString mSourceCode;
    bool mDebugSessionStarted = false;
    bool mRemoteDevice = false;
    bool mSourceChanged = false;
    int mWatchVariableCount = 0;
    QString mDeviceSerial;
    QString mAdbPath;
    unsigned int mMinPort = 5010;
    unsigned int mMaxPort = 5999;
    std::string mSelectedKernelName;
    QComboBox* mKernelComboBox = nullptr;
    QPushButton* mRefreshButton = nullptr;
    bool mKernelSelected = false;
    KernelAnalyzerCache* mKernelCache = nullptr;
    Dispatcher mDispatcher;
    int mGlobalRange[3] = {0, 0, 0};
    int mLocalRange[3] = {0, 0, 0};
    std::map<std::string, VarValueType> mWatchVariables;
    std::list<unsigned int> mBreakPoints;

    VariableStore* mVariables = nullptr;

    QPushButton* mDebugButton = nullptr;
    QTabWidget* mTabWidget = nullptr;
    QTableWidget* mArgumentsTable = nullptr;
    // The binding of values to the argument table's rows, shared with the analysis panel.
    KernelArgumentTable* mArgumentBinding = nullptr;
    QTableWidget* mBuffersTable = nullptr;
    QTableWidget* mWatchTable = nullptr;
    QLineEdit* mRangeFields[6] = {};
    // Work item X, Y, Z; group X, Y, Z; local item X, Y, Z.
    QLabel* mIndexLabels[9] = {};
    QSpinBox* mIndexBoxes[9] = {};
    QPushButton* mSelectWorkItemButton = nullptr;
    QPushButton* mSelectWorkGroupButton = nullptr;
    QToolBar* mToolBar = nullptr;
    QVBoxLayout* mToolBarLayout = nullptr;
    QGroupBox* mWorkItemBox = nullptr;
    QGroupBox* mWorkGroupBox = nullptr;
};

} // namespace Zavik::OpenCL::Tools
