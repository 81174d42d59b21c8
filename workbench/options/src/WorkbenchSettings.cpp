/*
 * Gives the stored adb path, or searches afresh when none is set.
 */
#include "options/WorkbenchSettings.h"

#include "options/TargetMachinePicker.h"

namespace Zavik::OpenCL::Tools {

QString WorkbenchSettings::adb() const {
    return adbPath.isEmpty() ? FindAdbOnSearchPath() : adbPath;
}

} // namespace Zavik::OpenCL::Tools
