// AnalyzerPanelController.h - what the analysis panel asks of its server: the kernel list built
// from the tab's source, the chosen kernel, unbinding an argument, and an analysis run stepped
// through from its checks to its results.
//
// The controller keeps the tab's build inputs (device, options, source) and whether they changed
// since the kernel list was built; its boxes are the panel's (PanelHooks).
#pragma once

#include "analysis/AnalyzerConnection.h"
#include "analysis/PanelRun.h"

#include "options/VNOptions.h"
#include "protocol/KernelAnalysisResults.h"
#include "protocol/WireProtocol.h"
#include "support/WaitCursor.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace Zavik::OpenCL::Tools {

class AnalysisResultsView;
struct ArgumentBinding;
class AnalyzerPanelView;
struct ArgumentBinding;
class ArgumentUpload;
class KernelAnalyzerCache;
class KernelArgumentTable;
class Messenger;

class AnalyzerPanelController : public QObject {
    Q_OBJECT

public:
    // The panel is the parent of the upload's progress window; its boxes go through `boxes`.
    AnalyzerPanelController(QWidget* panel, PanelHooks& boxes, AnalyzerPanelView& view,
                            AnalyzerConnection& connection, KernelAnalyzerCache& cache,
                            KernelArgumentTable& argumentTable, AnalysisResultsView& results);
    ~AnalyzerPanelController() override;

    // The panel goes: a running analysis ends (its thread is cut and waited for before the
    // buffers it writes go, its hold of the ping let go before the connection goes), an exchange
    // under way ends with its connection, and nothing of what was under way comes back.
    void close();

    void setBuildInputs(E_DeviceOptions device, const QString& buildOptions, const QString& source,
                        const QString& serial, unsigned minPort, unsigned maxPort);
    // The name the build log gives the source, as the Console names it (the tab's file).
    void setSourceName(const QString& name) { mSourceName = name; }

    // --- Kernels ---
    // The exchanges below start their work and return: what the server answers comes as an
    // event, and the panel is back to Idle (exchangesOver) once nothing is left under way.
    // Starts the server when needed and builds the kernel list anew. Asked while the kernels are
    // being listed or chosen, or while a run ends, it comes once that is over.
    void refreshKernelAnalyzer();
    // Builds the source on the server and fills the kernel chooser; a failure is shown.
    void updateKernelAnalyzer();
    // Makes the chooser's kernel the server's, and fills the argument table and the results.
    // Asked while another choice is under way, the chooser's kernel of then is chosen after it.
    void setKernelToAnalyze();
    // Chooses `name`; while the kernels are being listed, it is chosen once they are.
    void setSelectedKernel(const QString& name);
    // Fills the kernel chooser from the cache alone, no server asked (the kernels a session kept
    // of a tab whose server was not running), and chooses `name` when the cache holds it. The
    // next Refresh or Analyze gives them to a new server.
    void showStoredKernels(const QString& name);
    // Unbinds argument `index` on the server, after the unbindings asked before it; a failure is
    // shown. Nothing is sent while kernels are listed or chosen (the server binds anew then) or a
    // run holds its own bindings. `failed` shows the failure's text, unless the device's loss
    // has been told.
    void unsetKernelArgument(int index, std::function<void(const std::string&)> failed);

    // --- The run ---
    // Starts a new server first when the one the kernel list was made on has ended.
    void runAnalysis();
    // The user closed the run's progress window: the run stops with its server (see
    // AnalyzerConnection::stopRunningServer), and what the server said of a kernel it could not
    // stop is shown in the Error Log.
    void stopRun();
    // The stopped run's server has ended: back to idle, and what it said of a kernel it could
    // not stop (`unstopped`, when anything) in the Error Log.
    void runStopped(const QString& unstopped);
    // The server has ended: the kernel chosen on it is chosen on the next one again.
    void serverGone() { mKernelSelected = false; }

    // Where the panel's work stands: what a command does while a run is under way (another
    // press, a stop, the panel's end) follows from it.
    const PanelRun& run() const { return mRun; }
    bool kernelSelected() const { return mKernelSelected; }

signals:
    void ILProfilingPointsChanged();
    void ServerCreated();
    void NeedToSaveSession();
    // The panel is back to Idle with nothing left under way or asked for.
    void exchangesOver();
    // A listing is over: its kernels are in the cache and the chooser is filled next, or it
    // failed (and said why) and the cache holds the kernels it held before.
    void kernelsListed();

private slots:
    void updateProgressDialog(unsigned int max, unsigned int value);
    void handleAnalysisResults();
    // The run's thread ended: its results, when they came, are shown and the arguments unbound;
    // after an error the panel goes back to idle here.
    void analysisMessengerFinished();

private:
    // Device type bit for the server.
    unsigned long deviceTypeValue() const;
    // The source as the server builds it, after the warning about a packing it ignores.
    QString sourceForServer() const;
    // The build options as the server sees them, given to `build` once the headers are on the
    // remote device (staged off the window's thread; at once on this machine). A push that
    // failed is shown instead, and the panel is back to Idle.
    void buildOptionsForServer(std::function<void(const std::string&)> build);
    // The refresh once its device is known online (on a device, asked off the window's thread):
    // the headers staged, then the kernels listed, after a start of the server when none is
    // active (startServerThenList).
    void refreshOnlineDevice();
    void startServerThenList(const std::string& options);
    // Removes the headers the build pushed to the remote device (none on this machine).
    void removeIncludesFromDevice();
    // Builds the source on the server with `options` (as buildOptionsForServer made them, the
    // headers on the device), then lists its kernels into the chooser; the headers go and the
    // panel is back to Idle once the server has answered.
    void buildOnServer(const std::string& options);
    // The end of a refresh: the headers go, the ping runs again after a success, and `failure`
    // (when any) is shown.
    void endRefresh(const std::string& failure);
    // Runs one call on the panel's connection for its exchanges without waiting; `then` gets
    // its failure ("" when none) unless the panel is closing by then.
    void callThen(FunctionByIndex code, std::vector<std::vector<char>> arguments,
                  ServerClient::ResultCheck check, std::function<void(const std::string&)> then);
    // Sends the next unbinding the user asked for; back to Idle after the last.
    void unsetNextArgument();
    // Back to Idle from an exchange: what was asked meanwhile comes now, in the order of a choice,
    // a refresh, a run; otherwise exchangesOver.
    void exchangeDone();
    void fillKernelChooser(const QStringList& names);
    // The form emptied, and the kernel's arguments shown in it. The value editors go with the
    // table's rows: one that has the keys hands them to the table first (what was typed is kept,
    // and keys typed while the table is empty reach no other field), and the editor of its row
    // has them again once the table is made anew while the table still holds them.
    void clearForm();
    void showArguments(const std::vector<ArgumentBinding>& arguments);
    // The refresh's part once its server is up: the build on the server with `options` (as
    // buildOptionsForServer made them) and the kernel chooser.
    void listKernels(const std::string& options);
    // The failure of a call, in an "Error!" box; nothing when the call failed by the loss of the
    // server's device, which has been told.
    void showCallFailure(const std::string& failure);
    // The arguments the cache holds for `kernel`; throws the cache's text for a kernel it does not
    // hold, followed by the tab and its server's port.
    const std::vector<ArgumentBinding>& kernelDetails(const std::string& kernel) const;
    void GetProfilingPoints(const std::string& buildOptions, bool quiet = false);

    // False when the run may not start (its warnings were shown).
    bool checkBeforeRun();
    // The run's set-up, one call after the other without a wait, each started once the one
    // before it has been answered: the settings, the arguments, then the start, whose replies
    // end in the results. A failure ends the run and is shown; a warning that ends it early has
    // been shown.
    void startRunSetUp();
    struct RunSetting {
        FunctionByIndex code;
        std::vector<std::vector<char>> arguments;
    };
    void sendRunSetting(const std::shared_ptr<std::vector<RunSetting>>& settings, std::size_t next,
                        unsigned long device);
    void uploadArgument(int row, unsigned long device);
    void startRun(unsigned long device);
    void failRun(const std::string& failure);
    // `step` as a continuation of the run's set-up: nothing of it runs once the panel has gone or
    // the run is no longer starting.
    std::function<void(const std::string&)> runStep(std::function<void(const std::string&)> step);
    // The results of a run whose thread has ended are shown, then the arguments unbound.
    void showRunResults();
    // Unbinds the arguments from `row` on after the results were shown, one call after the
    // other without a wait; the run ends after the last one, or at a failure, which is shown.
    void unsetArgumentAfterRun(int row);
    // Back to idle after a run ended early or failed: dialog closed, Analyze enabled.
    void endRun();
    // Deletes the run's Messenger once its thread has ended.
    void dropAnalysisMessenger();

    PanelHooks& mBoxes;
    AnalyzerPanelView& mView;
    AnalyzerConnection& mConnection;
    KernelAnalyzerCache& mCache;
    KernelArgumentTable& mArgumentTable;
    AnalysisResultsView& mResults;
    std::unique_ptr<ArgumentUpload> mArguments;
    QPointer<Messenger> mAnalysisMessenger;
    // The results of the run, from their arrival until the run's thread has ended.
    std::optional<std::vector<char>> mRunResults;
    // The connection of the unbinding after a run.
    std::unique_ptr<Messenger> mUnbinding;
    // The connection of the kernel list, the kernel choice and the user's unbindings.
    std::unique_ptr<Messenger> mExchange;
    // Holds the ping while the kernels are listed, and shows the wait cursor meanwhile.
    std::optional<ServerPing::Hold> mRefreshPingHold;
    std::optional<WaitCursor> mRefreshCursor;
    // The arguments the user unassigned, to be unbound one after the other.
    std::vector<std::pair<int, std::function<void(const std::string&)>>> mUnsetRows;
    // The wait cursor while a stopped run's server ends.
    std::optional<WaitCursor> mStopCursor;
    // Holds the ping from a run's first call until the run has ended.
    std::optional<ServerPing::Hold> mRunPingHold;
    std::vector<unsigned int> mProfilingPoints;

    bool mKernelSelected = false;
    QString mSelectedKernel;
    E_DeviceOptions mDeviceType = DEVICE_CPU;
    QString mBuildOptions;
    QString mSourceCode;
    QString mSourceName;
    bool mSourceChanged = false;
    bool mDeviceChanged = false;
    bool mOptionsChanged = false;
    // The run state and the presses held for after the work under way.
    PanelRun mRun;
    // The run waits for a rebuild the user asked for before it: no kernel after it, no run.
    bool mRunAfterRebuild = false;
    // exchangeDone's look at what was asked is on its way.
    bool mSettlePosted = false;
    // The row whose value editor had the keys when the table was emptied (-1: none).
    int mKeysRow = -1;
    // Where the server's error log stood when the run started.
    qint64 mRunLogStart = 0;
};

} // namespace Zavik::OpenCL::Tools
