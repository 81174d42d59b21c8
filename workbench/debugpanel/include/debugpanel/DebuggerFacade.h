// DebuggerFacade.h - the debugger panel of an editor tab: its own server (through a Dispatcher),
// the kernel list and choice, the binding of variables, by-value values and local sizes to the
// chosen kernel's arguments, the stepping tool bar, the work-item and work-group selection, and
// the watch and buffer tables of a debug session.
//
// The panel knows nothing of the tab or the editor: the tab pushes its options, source and
// variable store in through the setters, and wires the breakpoint and current-line signals to
// its editor.
//
// The panel never waits for its server: what the user does starts the server's start or a
// sequence of exchanges and returns, and the replies are shown as they arrive. One start or
// sequence runs at a time; what the user does meanwhile waits its turn.
#pragma once

#include "debugpanel/DebugSessionController.h"
#include "debugpanel/DebuggerArgumentsTab.h"
#include "debugpanel/DebuggerPanelView.h"
#include "debugpanel/Dispatcher.h"

#include "engine/EVornakVariableType.h"
#include "options/VNOptions.h"

#include <QList>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QToolBar;

namespace Zavik::OpenCL::Tools {

class CachedVariable;
class KernelAnalyzerCache;
class KernelArgumentTable;
class LocalBufferLineEdit;
class UniformLineEdit;
class VariableStore;
class WaitCursor;

// The panel's public face: it wires its widgets (DebuggerPanelView) to its slots and turns what
// the user does into the exchanges of its DebugSessionController, showing their replies and
// failures.
class DebuggerFacade : public QWidget {
    Q_OBJECT

public:
    using VarValueType = DebugSessionController::WatchValue;

    explicit DebuggerFacade(QWidget* parent);
    ~DebuggerFacade() override;

    // --- What the tab and the main window push in ---
    // CPU 2, graphics 4, coprocessor 8 (the OpenCL device types); 1 for any other value.
    void setDeviceType(E_DeviceOptions device) { mSession->setDeviceType(device); }
    void setBuildOptions(const QString& options) { mSession->setBuildOptions(options); }
    // An empty serial means this machine.
    void setDeviceSerial(const QString& serial) { mSession->setDeviceSerial(serial); }
    void setPortsRange(unsigned int minPort, unsigned int maxPort) {
        mSession->setPortsRange(minPort, maxPort);
    }
    // An empty text leaves the panel's source as it is.
    void setSourceCode(const QString& source) { mSession->setSourceCode(source); }
    // The name a failed build's diagnostics give the source (the tab's file name).
    void setSourceName(const QString& name) { mSession->setSourceName(name); }
    void setAdbPath(const QString& path) { mSession->setAdbPath(path); }
    // All of the above from a tab's options and editor text.
    void setDebuggerFacadeData(const VNOptions& options, const QString& source);
    // The main window's variables, used in place; the panel appends its hidden __local
    // buffers.
    void setVariableLists(VariableStore* variables);

    // --- Session side, reached once a debug session runs ---
    // Each of these starts its exchanges (once the panel is idle) and returns; a failure is shown
    // in a warning box.
    // Starts a session on the server: device, source, session start, the lines that may hold
    // breakpoints (createValidBreakPoints), and the watch rows.
    void parseForDebuggingAndInitModel();
    void setWorkItem();
    // Reads the server's current work item and work group into the selection boxes.
    void updateWorkIdx();
    void addGlobalVariable(std::string name, std::string value);
    // Ends a running session on the server.
    void CleanOCLProgramModel();
    // Asks the server for the current lines of the followed work item and work group and emits
    // them (the tail of every step, continue and select).
    void updateCurrentLines();
    // Whether a sequence of exchanges runs or waits its turn; exchangesOver() when none is left.
    bool exchangeUnderWay() const { return mExchange != Exchange::Idle || !mWaiting.empty(); }

    // --- Kernel row and argument binding ---
    void addArgsToTable(const std::vector<ArgumentBinding>& arguments);
    void setDefaultRangeValues(EVornakVariableType type, const std::string& name);
    CachedVariable* GetVariable(const QString& category, const QString& name);
    void displayVarContent(QString type, QString name);

    // --- What tests and the tab look at ---
    Dispatcher& dispatcher() { return mSession->dispatcher(); }
    KernelAnalyzerCache* kernelCache() const { return mSession->kernelCache(); }
    // The panel's widgets.
    DebuggerPanelView& view() const { return *mView; }
    const std::list<unsigned int>& breakPoints() const { return mSession->breakPoints(); }
    const std::map<std::string, VarValueType>& watchVariables() const {
        return mSession->watchVariables();
    }
    bool kernelSelected() const { return mSession->kernelSelected(); }
    bool debugSessionStarted() const { return mSession->sessionStarted(); }

signals:
    void createValidBreakPoints(std::vector<bool> lines);
    void clearBreakPoints();
    void setBreakPoints(std::list<unsigned int> lines);
    void workItemLineNumberChanged(int line);
    void workGroupLineNumberChanged(int line);
    void ServerCreated();
    // The panel's exchanges are over and nothing waits its turn.
    void exchangesOver();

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
    using Call = DebugSessionController::Call;
    // What the panel's server is busy with. Only the refresh, runExchanges and exchangeOver
    // change it; once the panel is closing nothing more starts.
    enum class Exchange {
        Idle,
        Refreshing,
        StartingServer,
        ChoosingKernel,
        SettingBreakpoint,
        Starting,
        Stepping,
        Selecting,
        Reading,
        Ending,
        Closing,
    };
    // Runs `press` now when the panel is idle, else once the exchanges before it are over, in
    // the order of the presses (it reads what it needs of the form when it is pressed).
    void runWhenIdle(std::function<void()> press);
    void runWaiting();
    // Runs `calls` as `what`; `done` is told the failure ("" when none) before the panel is idle
    // again. With `waitCursor`, the wait cursor shows until then (put back before a box).
    void runExchanges(Exchange what, std::vector<Call> calls,
                      std::function<void(const std::string& failure)> done,
                      bool waitCursor = false);
    void exchangeOver();
    // A refresh that cannot go on (the device is not there or did not take the headers) is told
    // and ends. The start's end: a server that did not start is told of; with one that answered
    // the form is emptied for the kernel list. Then the build, the list and the choice of a sole
    // kernel.
    void refreshRefused(const QString& why);
    void serverStarted();
    void buildAndList();
    void chooseKernel(const QString& name);
    // The calls that end a running session (none without one).
    std::vector<Call> endSessionCalls();
    // The tails of the step, continue and select sequences: each shows what it read.
    Call watchValuesCall();
    Call currentLinesCall();
    // Connects the view's controls to the slots above.
    void connectView();
    // True while a session runs; otherwise the warning that nothing can proceed.
    bool sessionOrWarning();
    // The common frame of the step and continue slots: warns without a session, otherwise sends
    // `code` (with the ping stopped when `longWait`), then refreshes the watches and lines.
    void stepOrContinue(FunctionByIndex code, bool longWait);
    // The common frame of the two select slots.
    void selectOnServer(FunctionByIndex code, const std::string& text);
    void showCritical(const QString& text);
    void showWarning(const QString& text);

    std::unique_ptr<DebugSessionController> mSession;
    std::unique_ptr<DebuggerPanelView> mView;
    Exchange mExchange = Exchange::Idle;
    // Counts the sequences run: one that starts the next from its end leaves the state to it.
    unsigned mSequences = 0;
    std::deque<std::function<void()>> mWaiting;
    bool mRunningWaiting = false;
    std::unique_ptr<WaitCursor> mCursor;
};

} // namespace Zavik::OpenCL::Tools
