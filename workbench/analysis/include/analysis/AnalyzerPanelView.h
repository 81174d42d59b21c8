// AnalyzerPanelView.h - the analysis panel's widgets: the kernel row, the argument table, the
// work-group size definitions, the results box with its three tables, and the run's progress
// dialog, with the operations that read or reset them as a whole.
//
// The widgets are children of the panel they are built on; the panel connects their signals.
#pragma once

#include <QString>

#include <array>
#include <string>

class QComboBox;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLineEdit;
class QProgressBar;
class QProgressDialog;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QWidget;

namespace Zavik::OpenCL::Tools {

class AnalyzerPanelView {
public:
    // Builds the widgets on `panel` and lays them out in it.
    explicit AnalyzerPanelView(QWidget* panel);
    ~AnalyzerPanelView();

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

    // The chosen kernel's name as the server and the kernel cache know it.
    std::string kernelName() const;

    // --- Work-group sizes ---
    // Simplifies `text`; throws for whitespace inside it or a minus sign.
    static void CheckWorkGroupSizes(QString& text);
    // Checks every global field and every local field that is not in Auto mode.
    void ValidateAllWorkGroupSizes() const;
    // "gx;gy;gz;lx;ly;lz", a local field in Auto mode giving "Auto".
    QString groupSizesText() const;
    // Throws "Could not load global/local group sizes" (fields unchanged) for a short text.
    void setGroupSizesFromText(const QString& text);
    // The text groupSizesText gives after setGroupSizesFromText(text) (throwing as it does), and
    // the one of a new panel; and the text of a new panel's iterations field.
    static QString GroupSizesTextOf(const QString& text);
    static QString NewGroupSizesText();
    static QString NewIterationsText();
    // Switches a local size field between Auto mode (disabled) and a number.
    void toggleAuto(int dimension);

    // --- Tables ---
    static void clearTable(QTableWidget* table);
    // Empties the argument, iteration and variable tables and the configuration chooser.
    void clearForm() const;
    // The statistics table with its five measurement rows and no times.
    void StartStatsTables() const;
    // The table of the results tab in view (null for none).
    QTableWidget* GetSelectedTable() const;

    // Disables Analyze while a run lasts. The keyboard focus it had, handed on to the control
    // after it, comes back to it when it is enabled again, unless the user moved it meanwhile.
    void disableAnalyzeForRun();

    // Shows the modal progress dialog of a run of the chosen kernel.
    void showRunProgress() const;
    // Shows `done` of `total` in the progress dialog and returns: nothing else is handled
    // meanwhile. (The dialog's own setValue handles every pending event of a modal dialog, the
    // run's results and the user's input included, in the middle of the update.)
    void showRunProgressValue(int total, int done) const;

private:
    void buildLayout(QWidget* panel);
    QHBoxLayout* CreateKernelSelectionLayout(QWidget* panel);
    QGroupBox* CreateKernelArgumentsTable(QWidget* panel);
    QGroupBox* CreateGroupSizeTable(QWidget* panel);
    QGroupBox* CreateAnalysisResultsBox(QWidget* panel);
    QGridLayout* CreateConfigurationChooser(QWidget* panel);
    QWidget* CreateIterationDetailsTable(QWidget* panel);
    QWidget* CreateVariableTimesTable(QWidget* panel);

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
    QProgressBar* mProgressBar = nullptr;
    // Where the focus went when Analyze was disabled with it; watched by a filter on Analyze.
    class FocusReturn;
    FocusReturn* mFocusReturn = nullptr;
};

} // namespace Zavik::OpenCL::Tools
