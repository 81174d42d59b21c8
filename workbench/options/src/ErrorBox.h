// ErrorBox.h - how the dialogs of this folder report an error that would otherwise leave one of
// their slots: the box the application shows for an error no handler caught. Qt's signal
// delivery cannot carry an exception, so the slot reports it itself and stops there.
#pragma once

#include <QMessageBox>
#include <QString>

#include <string>

namespace Zavik::OpenCL::Tools::detail {

inline void ShowEscapedError(const std::string& text) {
    QMessageBox::critical(nullptr, "Vornak Error", QString::fromStdString(text));
}

} // namespace Zavik::OpenCL::Tools::detail
