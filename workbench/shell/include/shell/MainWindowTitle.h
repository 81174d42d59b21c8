// MainWindowTitle.h - the text of the workbench window's title bar.
#pragma once

#include "options/VNOptions.h"

#include <QString>

namespace Zavik::OpenCL::Tools {

// The title while no editor tab is open.
QString MainWindowTitle();

// The title for the current editor tab: where its kernels run (local, or the remote device's
// serial), the device, the bitness of the build (the instruction set of a CPU build that names
// one), then the tab's name.
QString MainWindowTitle(const VNOptions& options, const QString& tabName);

} // namespace Zavik::OpenCL::Tools
