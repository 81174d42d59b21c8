// DebuggerPanelView.h - the debugger panel's widgets: the kernel row, the two tabs (the "Assign
// Parameters" tab is a DebuggerArgumentsTab of its own) and the "Debug" tab's stepping tool bar,
// work item and work group selection, watch and buffer tables.
//
// It builds them onto the panel's widget and shows what it is handed. It talks to no server and
// connects no signal: the panel wires the controls to its slots.
#pragma once

#include "debugpanel/DebugSessionController.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QKeySequence;
class QLabel;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QToolBar;
class QVBoxLayout;
class QWidget;

namespace Zavik::OpenCL::Tools {

class DebuggerArgumentsTab;
class VornakBaseVariable;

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
    ~DebuggerPanelView();

    // A read-only table of single cells under `headers`, called `name` for assistive tools.
    static QTableWidget* makeTable(QWidget* parent, const QStringList& headers,
                                   const QString& name);

    QComboBox* kernelComboBox() const { return mKernelComboBox; }
    QPushButton* refreshButton() const { return mRefreshButton; }
    QPushButton* debugButton() const { return mDebugButton; }
    QTabWidget* tabWidget() const { return mTabWidget; }
    DebuggerArgumentsTab& arguments() const { return *mArguments; }
    QTableWidget* watchTable() const { return mWatchTable; }
    QTableWidget* buffersTable() const { return mBuffersTable; }
    QToolBar* toolBar() const { return mToolBar; }
    QAction* toolAction(Tool tool) const { return mToolActions[static_cast<int>(tool)]; }
    QGroupBox* workItemBox() const { return mWorkItemBox; }
    QGroupBox* workGroupBox() const { return mWorkGroupBox; }
    QPushButton* selectWorkItemButton() const { return mSelectWorkItemButton; }
    QPushButton* selectWorkGroupButton() const { return mSelectWorkGroupButton; }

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
    // A viewer of a buffer's or an image's content, which goes when it is closed; other kinds
    // show nothing. Throws the viewer's refusal, having closed it.
    void showBufferContent(std::unique_ptr<VornakBaseVariable> variable);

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
    std::unique_ptr<DebuggerArgumentsTab> mArguments;
    QTableWidget* mBuffersTable = nullptr;
    QTableWidget* mWatchTable = nullptr;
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
