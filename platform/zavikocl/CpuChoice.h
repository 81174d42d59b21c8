// CpuChoice.h - the instruction set of the CPU code, chosen by the kit's CPU name variable.
#pragma once

#include <string>

namespace Zavik::OpenCL::Driver {

struct CpuChoice {
    std::string cpuName;       // code generator's CPU name; empty: the host's best
    std::string kernelLibrary; // the compiler's CPU variant for that level; empty: its own pick
};

// The choice for a value of the CPU name variable (null when unset). Only the kit's four names
// are understood; any other value leaves the choice to the host, as an unset variable does.
CpuChoice cpuChoiceFor(const char* cpuName);

} // namespace Zavik::OpenCL::Driver
