// BuildLog.h - build logs in the form the kit's tools read.
#pragma once

#include <string>

namespace Zavik::OpenCL::Driver {

// Rewrites every diagnostic about the program's own source into
// "1:<line>:<column>: <kind>: <message>" (1 stands for the program's source). Diagnostics about
// other files (included headers) and all other lines are kept unchanged.
std::string rewriteBuildLog(const std::string& log);

} // namespace Zavik::OpenCL::Driver
