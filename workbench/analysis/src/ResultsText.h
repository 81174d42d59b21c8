// ResultsText.h - the texts of analysis results: numbers and configuration names as the panel
// shows them, and the comma-separated exports.
#pragma once

#include "arguments/KernelAnalyzerCache.h"

#include <QString>

#include <vector>

class QTableWidget;

namespace Zavik::OpenCL::Tools::ResultsText {

extern const QString kStatisticsTitle; // "Execution Statistics"
extern const QString kIterationsTitle; // "Execution Iteration Times (ms)"
extern const QString kVariablesTitle;  // "Variable Handling"
extern const QString kDeviceSuffix;    // " (Click to download from remote device)"
extern const QString kDevicePrefix;    // "/data/tmp/"

// A time: the shortest general form with 6 significant digits.
QString number(double value);
// "G(x,y,z):L(x,y,z)".
QString configurationName(const KernelAnalysisResults& record);
// Every configuration's lines of the kind named by a results tab title, after the kind's header
// line; empty for any other title.
QString allConfigurationsCsv(const QString& tabTitle,
                             const std::vector<KernelAnalysisResults>& results);
// The column titles, then every row's cell texts, each line ending with a line feed.
QString tableCsv(const QTableWidget& table);

} // namespace Zavik::OpenCL::Tools::ResultsText
