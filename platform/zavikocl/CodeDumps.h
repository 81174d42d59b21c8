// CodeDumps.h - the optimised LLVM text and the assembly of a built program, for the user.
#pragma once

#include <cstddef>
#include <string>

namespace Zavik::OpenCL::Driver {

struct DumpTools {
    std::string disassembler;  // LLVM bitcode to text
    std::string codeGenerator; // LLVM module to assembly
};

struct DumpRequestPaths {
    std::string llvmPath; // empty: not asked for
    std::string asmPath;  // empty: not asked for
};

// Gives every function of the module text the CPU `cpu` and drops its feature and tuning lists,
// which would otherwise override the CPU named to the code generator.
std::string retargetModuleText(const std::string& text, const std::string& cpu);

// Writes the module's LLVM text and its x86-64 assembly (for `cpu`, or the CPU the module names
// when `cpu` is empty) to the paths asked for. The tools run on private temporary files, which
// are removed again. Returns an empty text on success, else what failed.
std::string writeCodeDumps(const unsigned char* bitcode, size_t size, const DumpRequestPaths& paths,
                           const std::string& cpu, const DumpTools& tools);

} // namespace Zavik::OpenCL::Driver
