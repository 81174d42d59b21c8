// ResultsBoxes.cpp - the boxes of the analysis results.
#include "ResultsBoxes.h"

#include <QMessageBox>

namespace Zavik::OpenCL::Tools::ResultsBoxes {

void warning(QWidget* parent, const QString& text) {
    QMessageBox::warning(parent, QStringLiteral("Warning!"), text, QMessageBox::Ok);
}

void error(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, QStringLiteral("Error!"), text, QMessageBox::Ok);
}

void noResults(QWidget* parent) {
    // Goes through this namespace's own warning, so the title and the single Ok button are set in
    // one place; it returns once the user has closed the box.
    warning(parent, QStringLiteral("There are no analysis results\nPlease analyze a kernel first"));
}

} // namespace Zavik::OpenCL::Tools::ResultsBoxes
