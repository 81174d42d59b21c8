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
    // The name of the file the source was read from, as the front end was given it; empty when
    // the front end read the source from its standard input.
    std::string sourceName;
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

// True when the runtime's build log holds a diagnostic with a place in a file: a log the
// compiler's front end can tell in its own words.
bool holdsDiagnostics(const std::string& runtimeLog);

// The build log of a source the runtime built with `runtimeLog`, told the way the compiler's
// front end tells it on its own (`frontEndReport`: what it wrote on its standard error for the
// same source and options, the source read from standard input): every diagnostic in source
// order, with its notes, the macros it came through, its warning option and the includes that
// led to it, in the kit's form (the source named 1). The front end decides how a diagnostic
// reads, the runtime whether the build failed: the front end's errors are left out of a build
// the runtime did not fail, and the runtime's errors are kept where the front end saw none. The
// runtime's lines that are no diagnostic of the source (its linker's, for instance) follow. Null
// `frontEndReport` (no front end ran) or one whose front end refused its own command line gives
// the runtime's log rewritten, with the runtime's internal names of built-in functions and its
// own headers left out.
std::string composeBuildLog(const std::string& runtimeLog, const std::string* frontEndReport,
                            const LogContext& context = {});

} // namespace Zavik::OpenCL::Driver
