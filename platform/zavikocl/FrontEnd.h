// FrontEnd.h - the compiler's front end on its own, run on a program's source for the build log
// it writes: the runtime keeps only a diagnostic's first line, without its notes, its warning
// option or the macros and includes it came through.
#pragma once

#include <string>
#include <vector>

namespace Zavik::OpenCL::Driver {

// What the runtime's compiler is told of the device, besides the user's options.
struct DeviceLanguage {
    // The -cl-std= option of a build whose options name none; empty otherwise.
    std::string defaultLanguageOption;
    std::string openclVersion; // the device's OpenCL version as __OPENCL_VERSION__ has it ("300")
    bool imageSupport = false;
    std::vector<std::string> extensions;
    std::vector<std::string> features; // OpenCL C 3.0 optional features
};

// The argument vector of the front end `compiler` checking the source read from its standard
// input as the runtime compiles it: in the language of the build (`compilerWords`, the user's
// option words, or else the default), with the device's extensions, macros and include folders,
// no header looked for in the working directory, and its report in plain lines (no source lines,
// carets or colours).
// With `sourceFile`, it reads that file where it is instead, from the working directory, with
// the words as the user wrote them: it names every file as the compiler names them given that
// command line.
std::vector<std::string> frontEndArguments(const std::string& compiler,
                                           const DeviceLanguage& device,
                                           const std::vector<std::string>& compilerWords,
                                           const std::string& sourceFile = std::string());

// The front end of the LLVM the runtime is built on; empty when it is not installed.
std::string frontEndCompiler();

// Runs the front end on `source`; its report (standard error) goes to `report`. False when it
// could not be run or ended by a signal.
bool runFrontEnd(const std::vector<std::string>& argv, const std::string& source,
                 std::string& report);

} // namespace Zavik::OpenCL::Driver
