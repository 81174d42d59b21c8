// VornakErrorBox.h - the one box in which the workbench reports an error that no handler of its
// own took care of: critical, without parent, titled "Vornak Error", with a single Ok button.
//
// The application's event filter shows it for an exception that escaped a slot; a slot that must
// not let an exception pass (Qt's signal delivery cannot carry one) shows it itself and stops.
// A wait cursor held by a WaitCursor in that slot is gone by then, so the box never shows under
// the wait cursor.
#pragma once

#include <QString>

#include <string>

namespace Zavik::OpenCL::Tools {

void ShowVornakError(const QString& text);
void ShowVornakError(const std::string& text);

} // namespace Zavik::OpenCL::Tools
