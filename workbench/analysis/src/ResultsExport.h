// ResultsExport.h - the analysis results written as CSV files: the file's name asked of the user,
// a file of that name replaced, and the text written off the window's thread. Every failure is
// told in one of the panel's boxes.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace Zavik::OpenCL::Tools {
class PanelHooks;
}

namespace Zavik::OpenCL::Tools::ResultsExport {

// The path of the CSV file to write, asked of the user, a file there already removed; empty when
// the user chose none or the file there cannot be removed. The file dialog has `parent` as its
// parent.
QString askTarget(QWidget* parent, PanelHooks& boxes);

// Writes the text `make` gives into the file at `path`, replacing what it held; `make` runs off
// the window's thread, so it must not touch widgets. Whether the whole text was written.
bool write(PanelHooks& boxes, const QString& path, const std::function<QString()>& make);

} // namespace Zavik::OpenCL::Tools::ResultsExport
