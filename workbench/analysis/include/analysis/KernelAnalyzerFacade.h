// KernelAnalyzerFacade.h - the analysis panel of one editor tab: kernel choice, argument binding,
// the work-group size definitions, the analysis run on the tab's own server and its results.
//
// The panel knows nothing of the main window: the tab pushes its source, options and device in
// (setKernelAnalyzerFacadeData), the main window hands over its variable store
// (setVariableLists) and adb path (setAdbPath), and the panel reports back by signals.
//
// The server connection and process live in an AnalyzerConnection; the argument table is the
// KernelArgumentTable both panels share; the results text and the exports are ResultsText's.
#pragma once

#include "analysis/AnalyzerConnection.h"
#include "analysis/PanelHooks.h"

#include "options/VNOptions.h"
#include "variables/CachedVariable.h"
#include "variables/KernelAnalyzerCache.h"

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QVector>
#include <QWidget>

#include <array>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QErrorMessage;
class QGroupBox;
class QGridLayout;
class QHBoxLayout;
class QLineEdit;
class QProgressDialog;
class QPushButton;
class QTabWidget;
class QTableWidget;

namespace Zavik::OpenCL::Tools {

class CachedVariable;
class KernelAnalyzerCache;
class KernelArgumentTable;
class KernelProfiler;
class LocalBufferLineEdit;
class Messenger;
class UniformLineEdit;
class VornakBaseVariable;
class VariableStore;

class KernelAnalyzerFacade : public QWidget {
    Q_OBJECT

public:
    explicit KernelAnalyzerFacade(QWidget* parent);
    // Ends a running analysis, sends the abort message to an active server and waits for it.
    ~KernelAnalyzerFacade() override;

    // --- What the tab and the main window push in ---
    void setKernelAnalyzerFacadeData(E_DeviceOptions device, const QString& buildOptions,
                                     const QString& targetOs, const QString& source,
                                     const QString& serial, unsigned minPort, unsigned maxPort);
    void setAdbPath(const QString& path) { mConnection.mAdbPath = path; }
    // Stores the main window's variables, then restores a pending assignment text; the text of
    // the assignments that failed is thrown as std::string.
    void setVariableLists(VariableStore* variables);
    // The assignment text a session load keeps until the lists are handed over.
    void setPendingAssignments(const QString& text) { mVarsByKernelText = text; }

    // --- Session form ---
    QString getGroupSizesAsString() const;
    // Throws "Could not load global/local group sizes" (fields unchanged) for a short text.
    void setGroupSizesFromString(const QString& text);
    QString getAssignedVariablesByKernels() const;
    // Applies the pending assignment text (a no-op without one or without the lists).
    void setAssignedVariablesByKernels();
    QString iterationsText() const;
    void setIterationsText(const QString& text);
    bool isServerActive() const { return mConnection.mServerActive; }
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
    void UnSetKernelArgument(Messenger* messenger, int index);

    // --- Table operations ---
    void clearTable(QTableWidget* table) const;
    void clearForm() const;
    void StartStatsTables() const;
    QTableWidget* GetSelectedTable() const;

    // --- Work-group sizes ---
    static void CheckWorkGroupSizes(QString& text);
    void ValidateAllWorkGroupSizes() const;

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
    bool isAnalysisRunning() const { return mRunning; }

    // What the tests and the main window look at.
    QComboBox* kernelComboBox() const { return mKernelComboBox; }
    QPushButton* refreshButton() const { return mRefreshButton; }
    QPushButton* analyzeButton() const { return mAnalyzeButton; }
    QPushButton* deepAnalysisButton() const { return mDeepAnalysisButton; }
    QTabWidget* mainTabs() const { return mMainTabs; }
    QTabWidget* resultsTabs() const { return mResultsTabs; }
    QTableWidget* argumentsTable() const { return mArgumentsTable; }
    QTableWidget* statisticsTable() const { return mStatisticsTable; }
    QTableWidget* iterationTable() const { return mIterationTable; }
    QTableWidget* variableTimesTable() const { return mVariableTimesTable; }
    QComboBox* configComboBox() const { return mConfigComboBox; }
    QLineEdit* globalSizeEdit(int dimension) const { return mGlobalSizeEdits.at(dimension); }
    QLineEdit* localSizeEdit(int dimension) const { return mLocalSizeEdits.at(dimension); }
    QPushButton* autoButton(int dimension) const { return mAutoButtons.at(dimension); }
    QLineEdit* iterationsEdit() const { return mIterationsEdit; }
    QLineEdit* bestConfigEdit() const { return mBestConfigEdit; }
    QLineEdit* bestTimeEdit() const { return mBestTimeEdit; }
    QLineEdit* worstConfigEdit() const { return mWorstConfigEdit; }
    QLineEdit* worstTimeEdit() const { return mWorstTimeEdit; }
    QProgressDialog* progressDialog() const { return mProgressDialog; }
    const std::vector<KernelAnalysisResults>& results() const { return mResults; }
    AnalyzerConnection& connection() { return mConnection; }
    bool kernelSelected() const { return mKernelSelected; }

signals:
    void ILProfilingPointsChanged();
    void FinalILPointsNeeded();
    void ServerCreated();
    void NeedToSaveSession();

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
    void updateProgressDialog(unsigned int max, unsigned int value);
    void handleAnalysisResults();
    // The run's thread ended: after an error the panel goes back to idle here.
    void analysisMessengerFinished();

private:
    class Hooks;
    friend class Hooks;

    // Layout.
    void buildLayout();
    QHBoxLayout* CreateKernelSelectionLayout();
    QGroupBox* CreateKernelArgumentsTable();
    QGroupBox* CreateGroupSizeTable();
    QGroupBox* CreateAnalysisResultsBox();
    QGridLayout* CreateConfigurationChooser();
    QWidget* CreateIterationDetailsTable();
    QWidget* CreateVariableTimesTable();
    void toggleAuto(int dimension);

    void GetProfilingPoints(const std::string& buildOptions, bool quiet = false);
    void addArgsToTable(std::vector<std::string>& accessQualifiers,
                        std::vector<std::string>& addressQualifiers,
                        std::vector<std::string>& types, std::vector<std::string>& names,
                        std::vector<CachedVariable*>& variables);
    // Device type bit for the server.
    unsigned long deviceTypeValue() const;
    std::string kernelName() const;

    // The run, its steps and its ending.
    // False when a warning ended the run early.
    bool runAnalysisSteps();
    bool sendArgumentRow(int row);
    void setGroupSizes(EKernelAnalyzerDimensions dimension, const std::string& global,
                       const std::string& local);
    void sendSerializedArgument(Messenger* messenger, int index, VornakBaseVariable* variable);
    void showRunProgressDialog();
    // Back to idle after a run ended early or failed: dialog closed, Analyze enabled.
    void endRun();
    // Deletes the run's Messenger once its thread has ended.
    void dropAnalysisMessenger();

    // Widgets.
    QComboBox* mKernelComboBox = nullptr;
    QPushButton* mRefreshButton = nullptr;
    QPushButton* mAnalyzeButton = nullptr;
    QPushButton* mDeepAnalysisButton = nullptr;
    QTabWidget* mMainTabs = nullptr;
    QTableWidget* mArgumentsTable = nullptr;
    std::array<QLineEdit*, 3> mGlobalSizeEdits{};
    std::array<QLineEdit*, 3> mLocalSizeEdits{};
    std::array<QPushButton*, 3> mAutoButtons{};
    QLineEdit* mIterationsEdit = nullptr;
    QTabWidget* mResultsTabs = nullptr;
    QTableWidget* mStatisticsTable = nullptr;
    QTableWidget* mIterationTable = nullptr;
    QTableWidget* mVariableTimesTable = nullptr;
    QComboBox* mConfigComboBox = nullptr;
    QLineEdit* mBestConfigEdit = nullptr;
    QLineEdit* mBestTimeEdit = nullptr;
    QLineEdit* mWorstConfigEdit = nullptr;
    QLineEdit* mWorstTimeEdit = nullptr;
    QProgressDialog* mProgressDialog = nullptr;
    std::unique_ptr<QErrorMessage> mErrorMessage;

    std::unique_ptr<Hooks> mHooks;
    AnalyzerConnection mConnection;
    std::unique_ptr<KernelAnalyzerCache> mKernelCache;
    KernelArgumentTable* mArgumentBinder = nullptr;
    std::vector<KernelAnalysisResults> mResults;
    std::vector<unsigned int> mProfilingPoints;
    KernelProfiler* mProfiler = nullptr;
    QPointer<Messenger> mAnalysisMessenger;

    VariableStore* mVariables = nullptr;

    bool mKernelSelected = false;
    QString mSelectedKernel;
    QString mVarsByKernelText;
    int mPressedButtons = 0;
    QPoint mPressedPos;
    E_DeviceOptions mDeviceType = DEVICE_CPU;
    QString mBuildOptions;
    QString mSourceCode;
    bool mSourceChanged = false;
    bool mDeviceChanged = false;
    bool mOptionsChanged = false;
    bool mRunning = false;
    // Set by the destructor: slots reached from a wait loop while the panel goes do nothing.
    bool mClosing = false;
};

} // namespace Zavik::OpenCL::Tools
