// CpuChoice.h - the instruction set of the CPU code, chosen by the kit's CPU name variable.
#pragma once

#include <string>

namespace Zavik::OpenCL::Driver {

struct CpuChoice {
    std::string cpuName;       // code generator's CPU name; empty: the compiler's own pick
    std::string kernelLibrary; // the compiler's CPU variant for that level; empty: its own pick
};

// The kit's CPU name of the highest of its levels (SSSE3, SSE4.2, AVX, AVX2) that the host has;
// every level when the kit's CPU-detection bypass variable is set. Null below SSSE3.
const char* hostKitCpuName();

// The choice for a value of the CPU name variable (null when unset). Only the kit's four names
// are understood; an unset variable or any other value gives the level `hostCpuName` names (the
// kit's default, which the offline compiler's log names), and a null `hostCpuName` the compiler's
// own pick.
CpuChoice cpuChoiceFor(const char* cpuName, const char* hostCpuName);

// True when `cpu` is the code generator's name of a processor the runtime makes code for (one
// for each variant of its CPU library) and this processor runs that code.
bool hostRunsCodeFor(const std::string& cpu);

} // namespace Zavik::OpenCL::Driver
