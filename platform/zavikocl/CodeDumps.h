// CodeDumps.h - the optimised LLVM text and the assembly of a built program, for the user.
#pragma once

#include "LlvmApi.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Driver {

// Every file each dump is asked for in (none: not asked for).
struct DumpRequestPaths {
    std::vector<std::string> llvmPaths;
    std::vector<std::string> asmPaths;
};

// Gives every function of the module that names a CPU the CPU `cpu` and drops its feature and
// tuning lists, which would otherwise override the CPU the code generator is given.
void retargetModule(const LlvmApi& llvm, LLVMModuleRef module, const std::string& cpu);

// Removes the definitions of module-local functions and variables that nothing refers to, again
// and again until none is left. The compiler leaves its library's unused tables and strings in the
// module; the dumps should show the program, not them.
void removeUnreferencedDefinitions(const LlvmApi& llvm, LLVMModuleRef module);

// Writes the module's LLVM text and its x86-64 assembly (for `cpu`, or the CPU the module names
// when `cpu` is empty) to the paths asked for, both without unreferenced local definitions. A dump
// that fails leaves no file and does not keep the others from being made. Returns an empty text
// on success, else one line for each file that failed, saying which dump and why.
std::string writeCodeDumps(const LlvmApi& llvm, const unsigned char* bitcode, size_t size,
                           const DumpRequestPaths& paths, const std::string& cpu);

// The lines writeCodeDumps gives when neither dump could be made, for the reason `why`.
std::string unmadeDumps(const DumpRequestPaths& paths, const std::string& why);

} // namespace Zavik::OpenCL::Driver
