// The analysis results: the results block read and kept, the configuration chooser and the three
// result tables, the exports, and the output files the results name.
#include "analysis/AnalysisResultsView.h"

#include "analysis/AnalyzerConnection.h"
#include "analysis/AnalyzerPanelView.h"
#include "serverclient/ServerCommands.h"

#include "DumpPicture.h"
#include "ResultsExport.h"
#include "ResultsText.h"

#include "common/KitError.h"
#include "common/Paths.h"

#include "protocol/ResultsBlock.h"
#include "support/EventWait.h"
#include "support/VornakErrorBox.h"

#include "arguments/ArgumentBinding.h"
#include "variables/CachedVariable.h"
#include "variables/ShowBufferContentDialog.h"
#include "variables/ShowImageContentDialog.h"
#include "variables/VariableStore.h"

#include "engine/VornakImageVariable.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryFile>

#include <algorithm>
#include <optional>

namespace Zavik::OpenCL::Tools {

namespace {

// Marks a "Input/Output" cell that names a file to open as it is named rather than a server
// output: an input image's own file, or a file the workbench made (a copy fetched from a device,
// the picture of an image dump).
constexpr int kUserFileRole = Qt::UserRole + 1;

// Shared by the context menu and both exports, so that asking for results before there are any
// gives the same words everywhere.
const QString kNoResults =
    QStringLiteral("There are no analysis results\nPlease analyze a kernel first");

// QTableWidget gives a null item for a cell that was never set, so such a cell reads as empty text
// here and callers need no null check.
QString cellText(const QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item != nullptr ? item->text() : QString();
}

// A viewer opened from the results goes when it is closed.
template <typename Viewer> Viewer* newViewer(QWidget* parent) {
    // The parent deletes a viewer still open when the panel goes, and the attribute below deletes
    // one the user closes. A viewer whose content failed to load is neither, so the catch blocks
    // of the callers delete it themselves.
    auto* viewer = new Viewer(parent);
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    return viewer;
}

// Widens `viewer` to show all its table's columns, within the screen it is on.
void FitToColumns(ShowBufferContentDialog* viewer) {
    // The width wanted for the table is the row header, all columns together, the frame on both
    // sides and room for a vertical scroll bar.
    QTableWidget* table = viewer->table();
    const int columns = table->verticalHeader()->sizeHint().width() +
                        table->horizontalHeader()->length() + 2 * table->frameWidth() +
                        table->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // What the dialog needs beside its table: with a dialog hint of 700 and a table hint of 600,
    // `around` is 100. Columns of 900 then ask for a width of 1000.
    const int around = viewer->sizeHint().width() - table->sizeHint().width();
    const QRect screen = viewer->screen()->availableGeometry();
    // The viewer is never made narrower than it is, except to fit the screen: a wish for 1000
    // gives 1000 on a screen 1920 wide, but 800 on one 800 wide. The height only ever shrinks.
    viewer->resize(std::min(std::max(viewer->width(), around + columns), screen.width()),
                   std::min(viewer->height(), screen.height()));
}

} // namespace

// `panel` becomes the Qt parent of the viewers and of the temporary files made here, so these last
// at most as long as the panel does.
AnalysisResultsView::AnalysisResultsView(QWidget* panel, PanelHooks& boxes,
                                         const AnalyzerPanelView& view, KernelAnalyzerCache& cache,
                                         AnalyzerConnection& connection)
    : mPanel(panel), mBoxes(boxes), mView(view), mCache(cache), mConnection(connection) {}

// --- Results ---

void AnalysisResultsView::showResultsBlock(const std::vector<char>& block) {
    // Decoded into a local first, so mResults keeps the earlier records until the whole block has
    // been read.
    std::vector<KernelAnalysisResults> decoded;
    uint32_t dimensions = 0;
    uint32_t best = 0;
    uint32_t worst = 0;
    DecodeAnalysisResultsBlock(block.data(), block.size(), decoded, dimensions, best, worst);
    for (KernelAnalysisResults& record : decoded) {
        // `output` is a reference into the record, so the suffix is added in place. It has to be
        // there before the records are handed on below: the connection, the cache and the table
        // cell that showItemData later fetches by must all hold the same text.
        for (auto& [name, output] : record.outputPaths) {
            if (QString::fromStdString(output).startsWith(ResultsText::kDevicePrefix)) {
                output += ResultsText::kDeviceSuffix.toStdString();
            }
        }
    }
    // Comes before the move on the next line, which leaves `decoded` without its records.
    mConnection.noteServerOutputs(decoded);
    mResults = std::move(decoded);
    // Saved before the display is updated, because setConfigResults then notes the chosen
    // configuration for this same kernel in the cache.
    mCache.SaveResultsToCache(mView.kernelName(), mResults, best, worst);
    // These defaults are what the user sees when `best` or `worst` names no record, for example
    // with an empty block, where no index matches: the name stays NONE and the time stays empty.
    QString bestConfig = QStringLiteral("NONE");
    QString bestTime;
    QString worstConfig = QStringLiteral("NONE");
    QString worstTime;
    fillConfigurationComboBox(best, worst, bestConfig, bestTime, worstConfig, worstTime);
    updateGUIWithResults(best, bestConfig, bestTime, worstConfig, worstTime);
}

// Rebuilds the chooser from mResults and picks out the names and median total times of the best
// and worst records on the way. The four strings are written only when their index is met, so the
// caller must set them to defaults first.
void AnalysisResultsView::fillConfigurationComboBox(unsigned int best, unsigned int worst,
                                                    QString& bestConfig, QString& bestTime,
                                                    QString& worstConfig, QString& worstTime) {
    QComboBox* chooser = mView.configComboBox();
    chooser->clear();
    // A heading takes entry 0, which shifts the results by one: record i is entry i + 1.
    // updateGUIWithResults and setConfigResults both convert by this rule.
    chooser->addItem(QStringLiteral("G (X , Y , Z) : L (X , Y , Z)"));
    for (std::size_t i = 0; i < mResults.size(); ++i) {
        const QString name = ResultsText::configurationName(mResults[i]);
        chooser->addItem(name);
        if (i == best) {
            bestConfig = name;
            bestTime = ResultsText::number(mResults[i].totalMedian);
        }
        // A test of its own rather than an else, since one record can be both: with a single
        // configuration, best and worst are both 0.
        if (i == worst) {
            worstConfig = name;
            worstTime = ResultsText::number(mResults[i].totalMedian);
        }
    }
}

// `index` counts records, not chooser entries, and it need not be the best one: showCachedResults
// passes the configuration last chosen for the kernel. The chooser must have been filled before
// this is called.
void AnalysisResultsView::updateGUIWithResults(unsigned int index, const QString& bestConfig,
                                               const QString& bestTime, const QString& worstConfig,
                                               const QString& worstTime) {
    // Record 2 is selected as entry 3. The tables are then filled by a direct call from the entry
    // the chooser really took, so an index it has no entry for goes through the range check there.
    mView.configComboBox()->setCurrentIndex(static_cast<int>(index) + 1);
    setConfigResults(mView.configComboBox()->currentIndex());
    mView.bestConfigEdit()->setText(bestConfig);
    mView.bestTimeEdit()->setText(bestTime);
    mView.worstConfigEdit()->setText(worstConfig);
    mView.worstTimeEdit()->setText(worstTime);
}

// Brings back a kernel's earlier results without a run. With nothing cached for the kernel it
// returns at once, leaving the chooser, the tables and mResults as they were.
void AnalysisResultsView::showCachedResults() {
    const std::string kernel = mView.kernelName();
    if (!mCache.DoesKernelHaveResults(kernel)) {
        return;
    }
    unsigned long best = 0;
    unsigned long worst = 0;
    mCache.GetResultsFromCache(kernel, mResults, best, worst);
    QString bestConfig = QStringLiteral("NONE");
    QString bestTime;
    QString worstConfig = QStringLiteral("NONE");
    QString worstTime;
    fillConfigurationComboBox(static_cast<unsigned>(best), static_cast<unsigned>(worst), bestConfig,
                              bestTime, worstConfig, worstTime);
    // The selection comes from the cache, while the best and worst fields still describe the best
    // and worst records.
    updateGUIWithResults(static_cast<unsigned>(mCache.GetKernelSelectedConfig(kernel)), bestConfig,
                         bestTime, worstConfig, worstTime);
}

// Takes a chooser entry, not a record index. Entry 0 clears the tables, and any entry with a
// record behind it fills all three and is remembered as the kernel's choice.
void AnalysisResultsView::setConfigResults(int configIndex) {
    QComboBox* chooser = mView.configComboBox();
    // Covers the -1 that a combo box gives when nothing is selected. It falls back to the heading
    // entry, and this call itself fills or clears nothing.
    if (configIndex < 0 || configIndex >= chooser->count()) {
        chooser->setCurrentIndex(0);
        return;
    }
    if (configIndex == 0) {
        AnalyzerPanelView::clearTable(mView.iterationTable());
        AnalyzerPanelView::clearTable(mView.variableTimesTable());
        AnalyzerPanelView::clearTable(mView.statisticsTable());
        return;
    }
    // Entry 3 becomes record 2. The subtraction cannot go below zero, as entry 0 has already
    // returned.
    const auto r = static_cast<std::size_t>(configIndex - 1);
    if (r >= mResults.size()) {
        return;
    }
    const KernelAnalysisResults& record = mResults[r];
    fillStatistics(record);
    fillIterations(record);
    fillVariableTimes(record);
    // Stored as a record index, the form in which showCachedResults passes it to
    // updateGUIWithResults.
    mCache.SetKernelSelectedConfig(mView.kernelName(), r);
}

void AnalysisResultsView::fillStatistics(const KernelAnalysisResults& record) const {
    mView.StartStatsTables();
    // Rows are mean, median, standard deviation, minimum and maximum; columns are total, queue,
    // submit and execution. The order has to match the headings of the table, as cells are placed
    // by position alone.
    const float stats[5][4] = {
        {record.totalMean, record.queueMean, record.submitMean, record.executionMean},
        {record.totalMedian, record.queueMedian, record.submitMedian, record.executionMedian},
        {record.totalStdDev, record.queueStdDev, record.submitStdDev, record.executionStdDev},
        {record.totalMin, record.queueMin, record.submitMin, record.executionMin},
        {record.totalMax, record.queueMax, record.submitMax, record.executionMax}};
    QTableWidget* table = mView.statisticsTable();
    for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 4; ++column) {
            // Column 0 is left as StartStatsTables made it, so the values move one to the right:
            // stats[1][1], the queue median, lands in row 1, column 2. The table owns each item it
            // is given.
            table->setItem(row, column + 1,
                           new QTableWidgetItem(ResultsText::number(stats[row][column])));
        }
    }
}

void AnalysisResultsView::fillIterations(const KernelAnalysisResults& record) const {
    using ResultsText::number;
    QTableWidget* table = mView.iterationTable();
    AnalyzerPanelView::clearTable(table);
    // Each fill takes a number, because another may begin while this one waits for its worker. If
    // fill 4 waits and the user picks another configuration, fill 5 raises the counter, and fill 4
    // sees that it has been overtaken.
    const unsigned fill = ++mIterationFills;
    // A run of tens of thousands of iterations: the cells are made off the window's thread, from
    // a copy (results that arrive meanwhile replace the panel's), and go into the table at once.
    const std::vector<float> samples[] = {record.totalSamples, record.queueSamples,
                                          record.submitSamples, record.executionSamples};
    constexpr int kColumns = 5;
    // One flat list, row after row, five cells to a row: the iteration's number, then its total,
    // queue, submit and execution samples.
    std::vector<QTableWidgetItem*> cells;
    RunOnWorker([&] {
        // The total samples decide the number of rows. A shorter column reads as 0 past its end
        // instead of being indexed out of range.
        auto sample = [](const std::vector<float>& column, std::size_t i) {
            return i < column.size() ? column[i] : 0.0f;
        };
        cells.reserve(samples[0].size() * kColumns);
        for (std::size_t i = 0; i < samples[0].size(); ++i) {
            cells.push_back(new QTableWidgetItem(QString::number(static_cast<qulonglong>(i))));
            for (const std::vector<float>& column : samples) {
                cells.push_back(new QTableWidgetItem(number(sample(column, i))));
            }
        }
    });
    // A later fill owns the table now. These cells were never given to a table, so nothing else
    // would delete them.
    if (fill != mIterationFills) {
        qDeleteAll(cells);
        return;
    }
    const int rows = static_cast<int>(samples[0].size());
    // The rows must exist before the items are set, and the view must hear of them, so this stays
    // ahead of the signal blocker.
    table->setRowCount(rows);
    // Without rows, the last index below would be row -1, and there is no change to announce.
    if (rows == 0) {
        return;
    }
    {
        // One change for the view (and an assistive tool) instead of one for every cell.
        const QSignalBlocker quiet(table->model());
        // The position follows from the place in the list: cell 12 goes to row 12 / 5 = 2 and
        // column 12 % 5 = 2, which is the queue sample of iteration 2.
        for (std::size_t i = 0; i < cells.size(); ++i) {
            table->setItem(static_cast<int>(i / kColumns), static_cast<int>(i % kColumns),
                           cells[i]);
        }
    }
    // Sent by hand for the whole range, since the single changes were silenced. It has to come
    // after the block above, as the blocker would swallow this signal too.
    emit table->model()->dataChanged(table->model()->index(0, 0),
                                     table->model()->index(rows - 1, kColumns - 1));
}

void AnalysisResultsView::fillVariableTimes(const KernelAnalysisResults& record) const {
    using ResultsText::number;
    // The records know arguments only by name, so their kinds and variables are looked up in the
    // details of the kernel chosen now. An output whose name is not among them gets no row.
    const std::vector<ArgumentBinding>& arguments = mCache.GetDetails(mView.kernelName());
    QTableWidget* table = mView.variableTimesTable();
    AnalyzerPanelView::clearTable(table);
    for (const auto& [name, output] : record.outputPaths) {
        const QString argument = QString::fromStdString(name);
        const auto found =
            std::find_if(arguments.begin(), arguments.end(),
                         [&name = name](const ArgumentBinding& each) { return each.name == name; });
        if (found == arguments.end()) {
            continue;
        }
        const ArgumentKind kind = found->kind();
        const bool image = kind == ArgumentKind::Image;
        // Only images, buffers and local buffers are listed; other kinds of argument are passed
        // over.
        if (!image && kind != ArgumentKind::Buffer && kind != ArgumentKind::LocalBuffer) {
            continue;
        }
        QString shown = QString::fromStdString(output);
        bool userFile = false;
        // Only an image's variable is looked at. For buffers, and for an image with no variable,
        // the path the server gave is shown.
        const CachedVariable* holder = image ? found->variable : nullptr;
        // An input image is shown by its own source file, and the flag makes localOutputPath use
        // that path whole instead of looking for its file name in the temporary directory.
        if (holder != nullptr && holder->getVariable()->IOMode() == ARG_INPUT) {
            shown = QString::fromStdString(holder->getVariable()->SourceValue());
            userFile = true;
        }
        // Either time may be missing for an argument; it is then shown as 0.
        const auto read = record.readTimes.find(name);
        const auto back = record.readBackTimes.find(name);
        const int row = table->rowCount();
        table->insertRow(row);
        table->setItem(row, 0, new QTableWidgetItem(argument));
        table->setItem(
            row, 1,
            new QTableWidgetItem(number(read == record.readTimes.end() ? 0 : read->second)));
        table->setItem(
            row, 2,
            new QTableWidgetItem(number(back == record.readBackTimes.end() ? 0 : back->second)));
        auto* outputItem = new QTableWidgetItem(shown);
        // The flag travels with the cell, so a later opening can tell how to read its path from
        // the cell alone.
        outputItem->setData(kUserFileRole, userFile);
        table->setItem(row, 3, outputItem);
    }
    // The path's column takes the room left (AnalyzerPanelView): sized to its path, it would
    // push the path out of the view.
    for (int column = 0; column < 3; ++column) {
        table->resizeColumnToContents(column);
    }
}

// --- Export ---

void AnalysisResultsView::ShowContextMenu(const QPoint& pos) {
    QTableWidget* table = mView.GetSelectedTable();
    // A click on an empty part of the table opens no menu.
    if (table == nullptr || table->itemAt(pos) == nullptr) {
        return;
    }
    QMenu menu;
    menu.addAction(QStringLiteral("Export Selected Configuration"));
    menu.addAction(QStringLiteral("Export All Configurations"));
    menu.addAction(QStringLiteral("Show All Configurations"));
    QAction* chosen = menu.exec(table->viewport()->mapToGlobal(pos));
    // The menu was closed without a choice.
    if (chosen == nullptr) {
        return;
    }
    if (mResults.empty()) {
        mBoxes.warning(kNoResults);
        return;
    }
    // The choice is told by the action's text, so these strings must stay the same as those the
    // menu was built with above.
    if (chosen->text() == QStringLiteral("Export Selected Configuration")) {
        exportTable(table);
    } else if (chosen->text() == QStringLiteral("Export All Configurations")) {
        exportAllConfigData(false);
    } else if (chosen->text() == QStringLiteral("Show All Configurations")) {
        exportAllConfigData(true);
    }
}

// Writes all configurations as CSV, for the results tab now in front. With `show` the text goes to
// a temporary file and opens in a viewer; otherwise the user is asked for a target, and an empty
// answer ends the export.
void AnalysisResultsView::exportAllConfigData(bool show) {
    if (mResults.empty()) {
        mBoxes.warning(kNoResults);
        return;
    }
    QString path;
    if (show) {
        // The file shown stays as long as the panel.
        QFile* file = new QTemporaryFile(mPanel);
        // The temporary file gets its name when it is first opened.
        if (!file->open(QIODevice::WriteOnly)) {
            return;
        }
        // Only the name was needed: the export writes to the file by its path. Closing does not
        // remove it; that happens when the object is destroyed with the panel.
        file->close();
        path = file->fileName();
    } else {
        path = ResultsExport::askTarget(mPanel, mBoxes);
        if (path.isEmpty()) {
            return;
        }
    }
    // Read here, on the window's thread, as the worker must not touch widgets.
    const QString shown = mView.resultsTabs()->tabText(mView.resultsTabs()->currentIndex());
    // The worker has a copy: results that arrive meanwhile replace the panel's.
    const std::vector<KernelAnalysisResults> results = mResults;
    if (!ResultsExport::write(mBoxes, path,
                              [&] { return ResultsText::allConfigurationsCsv(shown, results); })) {
        return;
    }
    if (!show) {
        return;
    }
    auto* viewer = newViewer<ShowBufferContentDialog>(mPanel);
    viewer->setHeaderLine(true);
    try {
        viewer->showContent(path);
        // Named after what it shows: the temporary file's name tells the user nothing.
        viewer->setWindowTitle(QStringLiteral("All Configurations - ") + shown);
        // Measured after the content is loaded, since the width is taken from the columns the
        // table has by then.
        FitToColumns(viewer);
        viewer->show();
    } catch (const KitError& failure) {
        delete viewer;
        mBoxes.warning(QString::fromStdString(failure.text()));
    }
}

void AnalysisResultsView::exportTable(QTableWidget* table) {
    if (table == nullptr) {
        mBoxes.showWarning(QStringLiteral("Internal error"),
                           QStringLiteral("Developer error - table parameter is invalid"));
        return;
    }
    if (table->rowCount() == 0) {
        mBoxes.warning(kNoResults);
        return;
    }
    const QString name = ResultsExport::askTarget(mPanel, mBoxes);
    if (name.isEmpty()) {
        return;
    }
    // The text is made before the write starts, because it is read from a widget, which only the
    // window's thread may do. The function passed on just hands over the finished text.
    const QString text = ResultsText::tableCsv(*table);
    ResultsExport::write(mBoxes, name, [&] { return text; });
}

// --- Output files ---

std::optional<QString> AnalysisResultsView::localOutputPath(QTableWidgetItem& cell) const {
    const QString path = cell.text();
    // An argument without an output file: there is nothing to open and nothing to tell the user.
    if (path == QStringLiteral("N/A")) {
        return std::nullopt;
    }
    if (cell.data(kUserFileRole).toBool()) {
        return path;
    }
    // The server writes its outputs into the temporary directory: only the file name of the
    // path it sent is used, so that a path naming anything else is never opened.
    const QString file = ServerFileName(path);
    // No file name could be taken from the path, so the user is told and the callers stop at the
    // empty result.
    if (file.isEmpty()) {
        mBoxes.warning(QStringLiteral("Source File doesn't exist.\n"));
        return std::nullopt;
    }
    try {
        // The name is joined on as it is, with no separator added, so the directory's text has to
        // end in one.
        return QString::fromStdString(GetTempDir()) + file;
    } catch (const KitError& failure) {
        mBoxes.error(QString::fromStdString(failure.text()));
        return std::nullopt;
    }
}

// Opens what the path cell of `row` names. A device file takes the longer way, fetched first and
// opened in the callback; other paths are turned into a local one and opened directly.
void AnalysisResultsView::showItemData(int row) {
    QTableWidgetItem* cell = mView.variableTimesTable()->item(row, 3);
    if (cell == nullptr) {
        return;
    }
    const QString named = cell->text();
    if (named.startsWith(ResultsText::kDevicePrefix)) {
        // A file on the device is fetched off the window's thread; it opens once it is here,
        // while the cell still names it (results that came meanwhile have replaced it).
        mConnection.convertAndroidFileToLocal(
            named.toStdString(), [this, row, named](const QString& local) {
                QTableWidgetItem* fetched = mView.variableTimesTable()->item(row, 3);
                if (fetched == nullptr || fetched->text() != named) {
                    return;
                }
                // The cell names the local copy from here on, and the flag has its path used
                // whole. Opening the row again therefore needs no second fetch.
                fetched->setText(local);
                fetched->setData(kUserFileRole, true);
                showOutput(row, *fetched, local);
            });
        return;
    }
    std::optional<QString> local = localOutputPath(*cell);
    if (!local) {
        return;
    }
    showOutput(row, *cell, *local);
}

// The ending of the path decides the viewer: csv opens as a table of values, img is an image dump
// that must first be turned into a picture, and any other file goes to the image viewer as it is.
void AnalysisResultsView::showOutput(int row, QTableWidgetItem& shown, const QString& local) {
    QTableWidgetItem* cell = &shown;
    QString path = local;
    if (path.endsWith(QStringLiteral("csv"))) {
        showCsvOutput(path, cellText(mView.variableTimesTable(), row, 0));
        return;
    }
    auto* viewer = newViewer<ShowImageContentDialog>(mPanel);
    try {
        if (!path.endsWith(QStringLiteral("img"))) {
            viewer->showContent(path);
            return;
        }
        int reduction = 1;
        const QImage picture = imageDumpPicture(path, row, reduction);
        // There is no picture to show, for example because the dump is gone, which
        // imageDumpPicture has already told the user.
        if (picture.isNull()) {
            delete viewer;
            return;
        }
        const QString saved = DumpPicture::saveAsBmp(path, picture, reduction);
        // The picture is the workbench's own file, opened as the cell then names it.
        if (saved != path) {
            cell->setData(kUserFileRole, true);
        }
        cell->setText(saved);
        path = saved;
        viewer->showPicture(picture, path, reduction);
    } catch (const KitError& failure) {
        delete viewer;
        ShowVornakError(failure.text());
    }
}

// `argument` is the name in column 0 of the results row; it finds the element type by which the
// viewer reads the values.
void AnalysisResultsView::showCsvOutput(const QString& path, const QString& argument) {
    auto* viewer = newViewer<ShowBufferContentDialog>(mPanel);
    // The values' element type is the argument's, as the one rule tells it from the type it
    // binds as (a typedef of uchar holds uchars; a struct named "charge" holds no chars).
    for (const ArgumentBinding& record : mCache.GetDetails(mView.kernelName())) {
        if (record.name == argument.toStdString()) {
            // Set before showContent, so the type is known when the values are loaded. Without a
            // matching argument the viewer keeps its default.
            viewer->setCharElements(record.shape.primitive, QString::fromStdString(record.type));
        }
    }
    try {
        viewer->showContent(path);
        viewer->show();
    } catch (const KitError& failure) {
        delete viewer;
        // Qt stacks override cursors; one is taken off, if there is one, before the error box
        // comes up.
        if (QApplication::overrideCursor() != nullptr) {
            QApplication::restoreOverrideCursor();
        }
        mBoxes.error(QString::fromStdString(failure.text()));
    }
}

// Gives back `path` unchanged when there is no picture. The KitError that imageDumpPicture throws
// for an unknown variable is left to the caller.
QString AnalysisResultsView::ConvertKernelImgToBmp(const QString& path, int row) {
    int reduction = 1;
    const QImage picture = imageDumpPicture(path, row, reduction);
    return picture.isNull() ? path : DumpPicture::saveAsBmp(path, picture, reduction);
}

// Reads a dump with the help of the image variable bound to the argument. It goes from the
// argument's name in results row `row` to the same name in the arguments table, from there to the
// variable's name, and then to the variable in the store. A missing file gives a warning and a
// null picture; a break in that chain throws KitError.
QImage AnalysisResultsView::imageDumpPicture(const QString& path, int row, int& reduction) {
    if (!QFile::exists(path)) {
        mBoxes.warning(QStringLiteral("Source File doesn't exist.\n") + path);
        return {};
    }
    const QString name = cellText(mView.variableTimesTable(), row, 0);
    QString variableName;
    for (int i = 0; i < mView.argumentsTable()->rowCount(); ++i) {
        // In the arguments table, column 4 is compared with the argument's name and column 5 gives
        // its variable. The search does not stop at a match, so the last matching row counts.
        if (cellText(mView.argumentsTable(), i, 4) == name) {
            variableName = cellText(mView.argumentsTable(), i, 5);
        }
    }
    if (variableName.isEmpty()) {
        throw KitError("Could not find the variable in the table to get the image size");
    }
    VornakImageVariable* image = nullptr;
    if (CachedVariable* holder = VariableStore::Find(mVariables, VariableStore::ImagesCategory,
                                                     variableName.toStdString())) {
        // The cast gives null for a variable that is not an image, so that case and a variable
        // missing from the store end in the same error below.
        image = dynamic_cast<VornakImageVariable*>(holder->getVariable());
    }
    if (image == nullptr) {
        throw KitError("Failed to find the image parameters");
    }
    return DumpPicture::read(mBoxes, path, *image, reduction);
}

} // namespace Zavik::OpenCL::Tools
