// DebuggerPanelView.h - the debugger panel's widgets: the kernel row, the "Assign Parameters" tab
// (the argument table with its binding and the work sizes) and the "Debug" tab (the stepping tool
// bar, the work item and work group selection, the watch and buffer tables).
//
// It builds them onto the panel's widget and shows what it is handed. It talks to no server and
// connects no signal: the panel wires the controls to its slots.
#pragma once

#include "analysis/DebugSessionController.h"

#include "engine/EVornakVariableType.h"

#include <QCoreApplication>
#include <QString>

#include <array>
#include <map>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QKeySequence;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QToolBar;
class QVBoxLayout;
class QWidget;

namespace Zavik::OpenCL::Tools {

class KernelArgumentTable;
class VariableStore;

class DebuggerPanelView {
    Q_DECLARE_TR_FUNCTIONS(DebuggerPanelView)

public:
    // The tool bar's actions, in their order on it.
    enum class Tool {
        StepWorkItem,
        StepWorkGroup,
        StepKernel,
        ContinueWorkItem,
        ContinueWorkGroup,
        ContinueKernel,
        Stop,
        Count
    };
    // The kernel list's first entry, which stands for no kernel.
    static const char kPleaseSelect[];

    // Builds the widgets onto `panel`, which owns them.
    explicit DebuggerPanelView(QWidget* panel);

    QComboBox* kernelComboBox() const { return mKernelComboBox; }
    QPushButton* refreshButton() const { return mRefreshButton; }
    QPushButton* debugButton() const { return mDebugButton; }
    QTabWidget* tabWidget() const { return mTabWidget; }
    QTableWidget* argumentsTable() const { return mArgumentsTable; }
    KernelArgumentTable* argumentBinding() const { return mArgumentBinding; }
    QTableWidget* watchTable() const { return mWatchTable; }
    QTableWidget* buffersTable() const { return mBuffersTable; }
    QToolBar* toolBar() const { return mToolBar; }
    QAction* toolAction(Tool tool) const { return mToolActions[static_cast<int>(tool)]; }
    QGroupBox* workItemBox() const { return mWorkItemBox; }
    QGroupBox* workGroupBox() const { return mWorkGroupBox; }
    QPushButton* selectWorkItemButton() const { return mSelectWorkItemButton; }
    QPushButton* selectWorkGroupButton() const { return mSelectWorkGroupButton; }
    // Global X, Y, Z, then local X, Y, Z.
    QLineEdit* rangeField(int index) const { return mRangeFields[index]; }

    // --- Tables ---
    void clearTable(QTableWidget* table) const;
    void clearDebugTab() const;
    void clearForm() const;
    // "--Please Select--" and the kernels.
    void showKernels(const std::vector<std::string>& names);
    // One row per variable, sorted by name, with no value yet.
    void showWatchNames(const std::vector<std::string>& names);
    // Each watched row's value, red when it changed since it was last shown; the change is then
    // counted as shown.
    void showWatchValues(std::map<std::string, DebugSessionController::WatchValue>& values);
    void addBuffer(const std::string& name);

    // --- Work sizes ---
    void resetRangeValues();
    // The sizes an input buffer or image `name` of `variables` suggests; others change nothing.
    void setDefaultRangeValues(EVornakVariableType type, const std::string& name,
                               const VariableStore* variables);

    // --- Selection boxes ---
    void disableWorkItemSelection();
    // A checked box unchecks the other and enables its own spin boxes.
    void followWorkItem();
    void followWorkGroup();
    bool workItemFollowed() const;
    // The selection boxes' values as the server reads them.
    std::string workItemText() const;
    std::string workGroupText() const;
    void showWorkItem(const std::array<int, 3>& item);
    void showWorkGroup(const std::array<unsigned, 6>& group);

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
    void addToolButton(Tool tool, const char* icon, const QString& tip,
                       const QKeySequence& shortcut);

    QWidget* mPanel;
    QComboBox* mKernelComboBox = nullptr;
    QPushButton* mRefreshButton = nullptr;
    QPushButton* mDebugButton = nullptr;
    QTabWidget* mTabWidget = nullptr;
    QTableWidget* mArgumentsTable = nullptr;
    // The binding of values to the argument table's rows, shared with the analysis panel.
    KernelArgumentTable* mArgumentBinding = nullptr;
    QTableWidget* mBuffersTable = nullptr;
    QTableWidget* mWatchTable = nullptr;
    QLineEdit* mRangeFields[6] = {};
    // The sizes the selection boxes allow; no work size ever reaches them, so their spin boxes
    // stay disabled.
    int mGlobalRange[3] = {0, 0, 0};
    int mLocalRange[3] = {0, 0, 0};
    // Work item X, Y, Z; group X, Y, Z; local item X, Y, Z.
    QLabel* mIndexLabels[9] = {};
    QSpinBox* mIndexBoxes[9] = {};
    QPushButton* mSelectWorkItemButton = nullptr;
    QPushButton* mSelectWorkGroupButton = nullptr;
    QToolBar* mToolBar = nullptr;
    QAction* mToolActions[static_cast<int>(Tool::Count)] = {};
    QGroupBox* mWorkItemBox = nullptr;
    QGroupBox* mWorkGroupBox = nullptr;
};

} // namespace Zavik::OpenCL::Tools
