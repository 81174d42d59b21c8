// KernelAnalyzerFacade.h - the analysis panel of one editor tab: kernel choice, argument binding,
// the work-group size definitions, the analysis run on the tab's own server and its results.
//
// The panel knows nothing of the main window: the tab pushes its source, options and device in
// (setKernelAnalyzerFacadeData), the main window hands over its variable store
// (setVariableLists) and adb path (setAdbPath), and the panel reports back by signals.
//
// The panel is the public face of its parts: the widgets are an AnalyzerPanelView's, the exchanges
// with the server and the run an AnalyzerPanelController's, the results and their exports an
// AnalysisResultsView's. The server connection and process live in an AnalyzerConnection; the
// argument table is the KernelArgumentTable both panels share.
#pragma once

#include "analysis/AnalysisResultsView.h"
#include "analysis/AnalyzerConnection.h"
#include "analysis/AnalyzerPanelController.h"
#include "analysis/AnalyzerPanelView.h"
#include "analysis/PanelHooks.h"

#include "arguments/KernelAnalyzerCache.h"
#include "options/VNOptions.h"
#include "variables/CachedVariable.h"

#include <QPoint>
#include <QString>
#include <QVector>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QLineEdit;
class QProgressDialog;
class QPushButton;
class QTabWidget;
class QTableWidget;

namespace Zavik::OpenCL::Tools {

class CachedVariable;
class KernelAnalyzerCache;
class KernelArgumentTable;
class Messenger;
class VariableStore;

class KernelAnalyzerFacade : public QWidget {
    Q_OBJECT

public:
    // `sharedWait`, when given, is the time-out wait of the window's panels (AckWait) and must
    // outlive the panel; without, the panel has one of its own.
    explicit KernelAnalyzerFacade(QWidget* parent, AckWait* sharedWait = nullptr);
    // Ends a running analysis, sends the abort message to an active server and waits for it.
    ~KernelAnalyzerFacade() override;

    // --- What the tab and the main window push in ---
    void setKernelAnalyzerFacadeData(E_DeviceOptions device, const QString& buildOptions,
                                     const QString& targetOs, const QString& source,
                                     const QString& serial, unsigned minPort, unsigned maxPort);
    void setAdbPath(const QString& path) { mConnection->client().device().setAdbPath(path); }
    // The name of the tab's file, which the build-failure box gives the source as the Console does.
    void setSourceName(const QString& name);
    // Stores the main window's variables, then restores a pending assignment text; the text of
    // the assignments that failed is thrown as std::string.
    void setVariableLists(VariableStore* variables);
    // The assignment text a session load keeps until the lists are handed over.
    void setPendingAssignments(const QString& text) { mVarsByKernelText = text; }
    // What a session kept of a panel whose server was not running: the cache text, the chosen
    // kernel and the assignment text (kept until the lists are handed over). The kernel list and
    // the table come from the cache, no server is started, and the panel says its server is not
    // running; the next Refresh or Analyze starts one and gives it the kernel and the bindings.
    // Throws the reason when the cache text cannot be read.
    void restoreWithoutServer(const QString& cacheText, const QString& selectedKernel,
                              const QString& varsByKernel);
    // The text the kernel chooser's tool tip gives while the panel's server is not running and
    // the panel holds kernels made on an earlier one.
    static const QString kServerDownNote;

    // --- Session form ---
    QString getGroupSizesAsString() const;
    // Throws "Could not load global/local group sizes" (fields unchanged) for a short text.
    void setGroupSizesFromString(const QString& text);
    QString getAssignedVariablesByKernels() const;
    // Applies the pending assignment text (a no-op without one or without the lists).
    void setAssignedVariablesByKernels();
    QString iterationsText() const;
    void setIterationsText(const QString& text);
    bool isServerActive() const { return mConnection->client().server().serverActive(); }
    QString selectedKernelText() const;
    KernelAnalyzerCache* kernelCache() const { return mKernelCache.get(); }
    void setSelectedKernel(const QString& name);

    // --- Commands of the main window ---
    void assignSelectedVar();
    void unAssignSelectedVar();
    void exportOneConfiguration();
    void exportAllConfigurations();
    void showAllConfigurations();
    void exportAllConfigData(bool show);
    void exportTable(QTableWidget* table);

    bool IsProfilingEnabledOnCurrentDevice() const { return false; }

    // --- Program calls ---
    void updateKernelAnalyzer();
    // Unbinds argument `index` on the server once the exchanges before it are over (see
    // AnalyzerPanelController::unsetKernelArgument); a failure is shown in a box.
    void UnSetKernelArgument(int index);

    // --- Results ---
    void fillConfigurationComboBox(unsigned int best, unsigned int worst, QString& bestConfig,
                                   QString& bestTime, QString& worstConfig, QString& worstTime);
    void updateGUIWithResults(unsigned int index, const QString& bestConfig,
                              const QString& bestTime, const QString& worstConfig,
                              const QString& worstTime);
    // Shows a results block as a finished run would (the block is decoded, kept and shown).
    void showResultsBlock(const std::vector<char>& block);

    // --- Output files ---
    QString ConvertKernelImgToBmp(const QString& path, int row);

    // The panel is between pressing Analyze and the end of the run.
    bool isAnalysisRunning() const { return mController->run().analysisUnderWay(); }
    // Something of the panel is under way: an exchange with its server, a run, or a command that
    // waits for one to end. exchangesOver comes when nothing is left.
    bool isBusy() const { return mController->run().busy(); }
    // The panel's tab is closing (the panel goes once the events of the moment are over): a
    // running analysis ends now, as it would with the panel, and nothing the panel still gets
    // meanwhile (its progress window closed with the program's windows) shows a box. What the
    // server could not stop is named in its error log.
    void prepareToClose() { mController->close(); }

    // The panel's widgets, for what the tests and the main window look at.
    AnalyzerPanelView& view() const { return *mView; }
    const std::vector<KernelAnalysisResults>& results() const { return mResults->results(); }
    AnalyzerConnection& connection() { return *mConnection; }
    bool kernelSelected() const { return mController->kernelSelected(); }

signals:
    void ILProfilingPointsChanged();
    void FinalILPointsNeeded();
    void ServerCreated();
    void NeedToSaveSession();
    void exchangesOver();

public slots:
    void refreshKernelAnalyzer();
    void ProfileILPoints() {}
    void setKernelToAnalyze();

private slots:
    void runAnalysis();
    void DoILProfiling();
    void assignVarToRow(int row, int col);
    void setConfigResults(int configIndex);
    void showItemData(int row, int col);
    void toggleXAuto() { toggleAuto(0); }
    void toggleYAuto() { toggleAuto(1); }
    void toggleZAuto() { toggleAuto(2); }
    void ShowContextMenu(const QPoint& pos);
    void unAssignVarFromRow(const QPoint& pos);
    void saveCellPressedInfo(int row, int col);
    void ClearDeletedVariable(const QVector<CachedVariable*>& variables);

private:
    class Hooks;
    friend class Hooks;

    // Connects the widgets' signals to the panel's slots.
    void connectWidgets();
    void toggleAuto(int dimension);
    // Shows or takes away the note that the panel's kernels wait for a server.
    void noteServerDown(bool down);
    // Applies the pending assignment text; `chooseAgain` shows the chosen kernel's table anew.
    // Throws the text of the assignments that failed.
    void restoreAssignments(const std::function<void()>& chooseAgain);
    // The assignments that waited for the kernels of a listing, once these are in; what failed
    // is shown in a box that names the tab.
    void restoreDeferredAssignments();

    // The panel's own wait, when it was given none to share.
    AckWait mOwnWait;
    std::unique_ptr<Hooks> mHooks;
    // Goes first when the panel goes (its end waits for the server): the other parts are still
    // there for what that wait delivers.
    std::unique_ptr<AnalyzerConnection> mConnection;
    std::unique_ptr<KernelAnalyzerCache> mKernelCache;
    std::unique_ptr<AnalyzerPanelView> mView;
    KernelArgumentTable* mArgumentTable = nullptr;
    std::unique_ptr<AnalysisResultsView> mResults;
    std::unique_ptr<AnalyzerPanelController> mController;

    VariableStore* mVariables = nullptr;
    // The tab's file, as the boxes about the panel's server name it.
    QString mSourceName;

    QString mVarsByKernelText;
    // The assignment text waits for the kernels being listed.
    bool mAssignmentsDeferred = false;
    int mPressedButtons = 0;
    QPoint mPressedPos;
};

} // namespace Zavik::OpenCL::Tools
