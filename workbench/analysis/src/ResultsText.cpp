/*
 * Builds the texts of analysis results: single times, configuration names and comma-separated
 * tables. allConfigurationsCsv picks one of three layouts by the tab's title, heads each row with
 * the configuration's six sizes and formats the times through number, whereas tableCsv copies the
 * texts a table already holds. No state is kept between calls, but tableCsv reads a widget and so
 * belongs on the window's thread.
 */
#include "ResultsText.h"

#include <QStringList>
#include <QTableWidget>

namespace Zavik::OpenCL::Tools::ResultsText {

const QString kStatisticsTitle = QStringLiteral("Execution Statistics");
const QString kIterationsTitle = QStringLiteral("Execution Iteration Times (ms)");
const QString kVariablesTitle = QStringLiteral("Variable Handling");
const QString kDeviceSuffix = QStringLiteral(" (Click to download from remote device)");
const QString kDevicePrefix = QStringLiteral("/data/tmp/");

namespace {

// The six sizes, read as signed as the export has always written them.
QString sizes(const KernelAnalysisResults& r) {
    // Each arg fills the lowest-numbered place left, so the order of the calls sets the columns. A
    // size of 4294967295 comes out as -1 here, while configurationName formats the fields without
    // this cast.
    return QStringLiteral("%0,%1,%2,%3,%4,%5")
        .arg(static_cast<int32_t>(r.globalX), 0, 10)
        .arg(static_cast<int32_t>(r.globalY), 0, 10)
        .arg(static_cast<int32_t>(r.globalZ), 0, 10)
        .arg(static_cast<int32_t>(r.localX), 0, 10)
        .arg(static_cast<int32_t>(r.localY), 0, 10)
        .arg(static_cast<int32_t>(r.localZ), 0, 10);
}

// Adds five fields to the six in head, which must come without a trailing comma, to fill the
// eleven columns of the statistics header: "8,1,1,4,1,1" and "Average" give
// "8,1,1,4,1,1,Average,2.5,0.5,0.25,1.75".
QString statisticLine(const QString& head, const char* word, float total, float queue, float submit,
                      float execution) {
    return head + QLatin1Char(',') + QLatin1String(word) + QLatin1Char(',') + number(total) +
           QLatin1Char(',') + number(queue) + QLatin1Char(',') + number(submit) + QLatin1Char(',') +
           number(execution) + QLatin1Char('\n');
}

// Gives 0 past the end, so a sample list shorter than the total times still fills its column.
float sampleAt(const std::vector<float>& samples, std::size_t i) {
    return i < samples.size() ? samples[i] : 0.0f;
}

} // namespace

QString number(double value) {
    // A precision of -1 means Qt's default of six digits: 0.1f, widened to double, prints as 0.1,
    // and 1234567 as 1.23457e+06. A plain %0 ignores the user's locale, so no decimal comma can
    // split a CSV field.
    return QStringLiteral("%0").arg(value, 0, 'g', -1);
}

QString configurationName(const KernelAnalysisResults& r) {
    return QStringLiteral("G(%0,%1,%2):L(%3,%4,%5)")
        .arg(r.globalX, 0, 10)
        .arg(r.globalY, 0, 10)
        .arg(r.globalZ, 0, 10)
        .arg(r.localX, 0, 10)
        .arg(r.localY, 0, 10)
        .arg(r.localZ, 0, 10);
}

QString allConfigurationsCsv(const QString& tabTitle,
                             const std::vector<KernelAnalysisResults>& results) {
    QString out;
    // The title is compared whole; one that matches no branch leaves the text empty, without even
    // a header line.
    if (tabTitle == kStatisticsTitle) {
        out += QStringLiteral("Gx,Gy,Gz,Lx,Ly,Lz,Measurement,Total,Queue,Submit,Execution\n");
        for (const KernelAnalysisResults& r : results) {
            const QString head = sizes(r);
            out += statisticLine(head, "Average", r.totalMean, r.queueMean, r.submitMean,
                                 r.executionMean);
            out += statisticLine(head, "Median", r.totalMedian, r.queueMedian, r.submitMedian,
                                 r.executionMedian);
            out += statisticLine(head, "StandardDeviation", r.totalStdDev, r.queueStdDev,
                                 r.submitStdDev, r.executionStdDev);
            out +=
                statisticLine(head, "Minimum", r.totalMin, r.queueMin, r.submitMin, r.executionMin);
            out +=
                statisticLine(head, "Maximum", r.totalMax, r.queueMax, r.submitMax, r.executionMax);
        }
    } else if (tabTitle == kIterationsTitle) {
        out += QStringLiteral("Gx,Gy,Gz,Lx,Ly,Lz,Iteration #,Total,Queue,Submit,Execution\n");
        for (const KernelAnalysisResults& r : results) {
            const QString head = sizes(r);
            // The total times set the number of rows, counted from 0; a configuration without any
            // adds none.
            for (std::size_t i = 0; i < r.totalSamples.size(); ++i) {
                out += head + QLatin1Char(',') + QString::number(static_cast<qulonglong>(i)) +
                       QLatin1Char(',') + number(r.totalSamples[i]) + QLatin1Char(',') +
                       number(sampleAt(r.queueSamples, i)) + QLatin1Char(',') +
                       number(sampleAt(r.submitSamples, i)) + QLatin1Char(',') +
                       number(sampleAt(r.executionSamples, i)) + QLatin1Char('\n');
            }
        }
    } else if (tabTitle == kVariablesTitle) {
        out += QStringLiteral("Gx,Gy,Gz,Lx,Ly,Lz,Name,Read Time,Read Back Time,Input/Output\n");
        for (const KernelAnalysisResults& r : results) {
            const QString head = sizes(r);
            for (const auto& [name, output] : r.outputPaths) {
                // A variable without an output file gets no row, even when it has a read time.
                if (output == "N/A") {
                    continue;
                }
                // A name missing from either map is written with a time of 0, so in the export it
                // looks the same as a measured 0.
                const auto read = r.readTimes.find(name);
                const auto back = r.readBackTimes.find(name);
                out += head + QLatin1Char(',') + QString::fromStdString(name) + QLatin1Char(',') +
                       number(read == r.readTimes.end() ? 0.0f : read->second) + QLatin1Char(',') +
                       number(back == r.readBackTimes.end() ? 0.0f : back->second) +
                       QLatin1Char(',') + QString::fromStdString(output) + QLatin1Char('\n');
            }
        }
    }
    return out;
}

QString tableCsv(const QTableWidget& table) {
    QStringList titles;
    for (int c = 0; c < table.columnCount(); ++c) {
        const QTableWidgetItem* header = table.horizontalHeaderItem(c);
        // A column or cell without an item gives an empty field, which keeps later fields in their
        // columns: "a", no item and "c" become "a,,c".
        titles << (header != nullptr ? header->text() : QString());
    }
    QString out = titles.join(QLatin1Char(',')) + QLatin1Char('\n');
    for (int r = 0; r < table.rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < table.columnCount(); ++c) {
            const QTableWidgetItem* item = table.item(r, c);
            cells << (item != nullptr ? item->text() : QString());
        }
        out += cells.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return out;
}

} // namespace Zavik::OpenCL::Tools::ResultsText
