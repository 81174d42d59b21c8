// AnalysisResultsView.h - the analysis panel's results: the configurations of the latest run (or of
// the kernel cache), the chooser and the three result tables they fill, the exports of those
// tables, and the output files the variable table names.
#pragma once

#include "arguments/KernelAnalyzerCache.h"

#include <QString>

#include <optional>
#include <vector>

class QImage;
class QPoint;
class QTableWidget;
class QTableWidgetItem;
class QWidget;

namespace Zavik::OpenCL::Tools {

class AnalyzerConnection;
class AnalyzerPanelView;
class PanelHooks;
class VariableStore;

class AnalysisResultsView {
public:
    // The viewers opened have `panel` as their parent, the boxes go through `boxes`; the kernel
    // is the one the view's chooser names.
    AnalysisResultsView(QWidget* panel, PanelHooks& boxes, const AnalyzerPanelView& view,
                        KernelAnalyzerCache& cache, AnalyzerConnection& connection);

    void setVariableLists(VariableStore* variables) { mVariables = variables; }
    const std::vector<KernelAnalysisResults>& results() const { return mResults; }

    // Decodes a run's results block, keeps it in the cache for the chosen kernel and shows it.
    void showResultsBlock(const std::vector<char>& block);
    // Shows the results the cache holds for the chosen kernel (nothing when it holds none).
    void showCachedResults();
    void fillConfigurationComboBox(unsigned int best, unsigned int worst, QString& bestConfig,
                                   QString& bestTime, QString& worstConfig, QString& worstTime);
    void updateGUIWithResults(unsigned int index, const QString& bestConfig,
                              const QString& bestTime, const QString& worstConfig,
                              const QString& worstTime);
    // Fills the tables with configuration `configIndex` of the chooser (0: its header, which
    // empties them).
    void setConfigResults(int configIndex);

    // --- Exports ---
    void ShowContextMenu(const QPoint& pos);
    void exportAllConfigData(bool show);
    void exportTable(QTableWidget* table);

    // --- Output files ---
    // Opens the output file named in row `row` of the variable table; one on the device once it
    // has been fetched (the window goes on meanwhile).
    void showItemData(int row);
    // The picture of the image dump at `path` written as a BMP file (DumpPicture), whose
    // path is returned; `path` itself when none was written (the dump cannot be shown, or only
    // reduced).
    QString ConvertKernelImgToBmp(const QString& path, int row);

private:
    void fillStatistics(const KernelAnalysisResults& record) const;
    void fillIterations(const KernelAnalysisResults& record) const;
    void fillVariableTimes(const KernelAnalysisResults& record) const;
    // The local file an output cell names (not one on the device); none when there is nothing
    // to open (a box said why where there is a reason to give).
    std::optional<QString> localOutputPath(QTableWidgetItem& cell) const;
    // Opens the output `local` that `cell` of row `row` names.
    void showOutput(int row, QTableWidgetItem& cell, const QString& local);
    // The picture of the image dump at `path` of the image that row `row`'s argument is bound
    // to, reduced by `reduction` when too large to show whole; a null picture, after one box
    // saying why, when it cannot be shown. Throws when the row's image is not found.
    QImage imageDumpPicture(const QString& path, int row, int& reduction);
    void showCsvOutput(const QString& path, const QString& argument);

    QWidget* mPanel;
    PanelHooks& mBoxes;
    const AnalyzerPanelView& mView;
    KernelAnalyzerCache& mCache;
    AnalyzerConnection& mConnection;
    VariableStore* mVariables = nullptr;
    std::vector<KernelAnalysisResults> mResults;
    // Counts the fills of the iteration table: a fill whose cells are still being made gives way
    // to one that began meanwhile.
    mutable unsigned mIterationFills = 0;
};

} // namespace Zavik::OpenCL::Tools
