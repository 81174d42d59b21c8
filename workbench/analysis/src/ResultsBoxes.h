// ResultsBoxes.h - the boxes in which the results of the analysis panel tell the user what went
// wrong: each with the panel as its parent and a single Ok button.
#pragma once

#include <QString>

class QWidget;

namespace Zavik::OpenCL::Tools::ResultsBoxes {

// A warning titled "Warning!".
void warning(QWidget* parent, const QString& text);
// A critical box titled "Error!".
void error(QWidget* parent, const QString& text);
// The warning that there are no results to export or show yet.
void noResults(QWidget* parent);

} // namespace Zavik::OpenCL::Tools::ResultsBoxes
