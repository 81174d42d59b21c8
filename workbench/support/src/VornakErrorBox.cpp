/*
 * Shows an error text in a parentless critical box and returns once it is closed; std::string text
 * is read as UTF-8.
 */
#include "support/VornakErrorBox.h"

#include <QMessageBox>

namespace Zavik::OpenCL::Tools {

void ShowVornakError(const QString& text) {
    QMessageBox::critical(nullptr, QStringLiteral("Vornak Error"), text, QMessageBox::Ok);
}

void ShowVornakError(const std::string& text) {
    ShowVornakError(QString::fromStdString(text));
}

} // namespace Zavik::OpenCL::Tools
