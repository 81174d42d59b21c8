// TitleOptions.h - a tab's options as the window title tests vary them.
#pragma once

#include "options/VNOptions.h"

#include <string>

namespace Zavik::OpenCL::Tools {

// The options of a tab building for `device` with the current architecture or `instructionSet`
// for the target `os`, on the remote device `serial` when one is named.
inline VNOptions TitleOptions(int device, bool current, int instructionSet, const char* os,
                              const char* serial) {
    VNOptions options;
    options.device = device;
    options.useCurrentArchitecture = current;
    options.instructionSet = instructionSet;
    options.targetOS = os;
    options.deviceSerial = serial;
    options.remoteDevice = !std::string(serial).empty();
    return options;
}

} // namespace Zavik::OpenCL::Tools
