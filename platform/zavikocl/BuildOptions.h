// BuildOptions.h - the driver's own build options, taken out before the compiler sees them.
#pragma once

#include <string>

namespace Zavik::OpenCL::Driver {

// What a build, compile or link asked of the driver beyond the compiler's options.
struct BuildRequest {
    std::string forwarded; // the option text with the driver's own options cut out
    std::string llvmDumpPath;
    std::string asmDumpPath;
    bool valid = true; // false when a dump option has no path or an unclosed quote
};

// Splits `options` (may be null) into the compiler's options and the dump paths of
// -dump-opt-llvm=PATH and -dump-opt-asm=PATH. A path may be written between double quotes (and
// then hold blanks); quotes inside a path group too, as a shell would read them. A later
// occurrence of an option replaces an earlier one. Everything else is kept byte for byte.
BuildRequest splitBuildOptions(const char* options);

} // namespace Zavik::OpenCL::Driver
