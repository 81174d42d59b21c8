// Translate.h - from the command line the offline compiler gives the SPIR generator to the
// argument vector of clang-15's front end.
#pragma once

#include <string>
#include <vector>

namespace halvex {

// What the generator runs: clang's arguments (without the program path) and the file the module
// goes to. `error` is non-empty when the command line cannot be run; the other fields are then
// meaningless.
struct ClangCommand {
    std::vector<std::string> args;
    std::string outputPath;
    // The file the input's text was read from (the build's -source-file=, the last one), which
    // the front end is to read where it is in place of the input; empty when none is named.
    std::string sourceFile;
    std::string error;
};

// Translates the generator's arguments (argv without argv[0]) into a `clang -cc1` run.
//
// The front end always runs unoptimised, keeps value names and has __OPENCL_VERSION__ defined as
// the runtime's builds have it. The OpenCL build options that reach
// the generator are spelled for the runtime's compiler: "-g" becomes cc1's debug-information
// options, options the front end does not know are dropped (a successful runtime build has
// accepted them already), and the copy of the options in -cl-spir-compile-options= is dropped.
// The OpenCL C version is the one a -cl-std= option names, else the one the offline compiler's
// definition of __OPENCL_C_VERSION__ states (120 gives -cl-std=CL1.2); that definition itself is
// dropped, as the front end defines the macro from its language. Options that change the language
// the precompiled header was made for (fast or finite math, single-precision constants, another
// OpenCL C version) replace the header by the front end's own OpenCL declarations, since clang
// refuses a header built under other language options.
ClangCommand TranslateCommandLine(const std::vector<std::string>& args);

// The first of `candidates` that is an executable regular file; empty when none is.
std::string FindExecutable(const std::vector<std::string>& candidates);

} // namespace halvex
