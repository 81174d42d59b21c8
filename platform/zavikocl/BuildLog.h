// BuildLog.h - build logs in the form the kit's tools read.
#pragma once

#include "BuildOptions.h"

#include <string>
#include <vector>

namespace Zavik::OpenCL::Driver {

// What a build knew that its log does not say: where included headers were looked for.
struct LogContext {
    std::string source; // the program's source
    std::vector<IncludeFolder> includeFolders;
};

// Rewrites the compiler's diagnostics into "<file>:<line>:<column>: <kind>: <message>", where
// <file> is 1 for the program's own source and the header's path (absolute, under the name the
// user gave its include folder) for an included header. A diagnostic inside a macro expansion is
// placed where the compiler's own report puts it: where the macro is used, with the place its
// text was written as a second line ("note: expanded from here"), or, for a macro argument, where
// the argument is written. A diagnostic in a header follows the lines "In file included from
// <file>:<line>:" of the includes that led to it, outermost first, when they can be found; as the
// compiler does, only when its file differs from the previous diagnostic's. All other lines are
// kept unchanged.
std::string rewriteBuildLog(const std::string& log, const LogContext& context = {});

} // namespace Zavik::OpenCL::Driver
