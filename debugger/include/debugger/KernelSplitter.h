// KernelSplitter.h - the one entry point of the kernel splitter: a program binary built with
// debug information in, the program of per-line micro-kernels in the same kind of container out,
// with the records the execution model needs.
#pragma once

#include "debugger/DebuggerRecords.h"
#include "debugger/ProgramBinary.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

// Codes of a refused split (also kept with their text by KfcSetLastError).
constexpr int SPLIT_ERROR_LOCAL_MEMORY = -10;   // __local variables or buffers
constexpr int SPLIT_ERROR_LINE_CROSSING = -11;  // a call takes a value computed on another line
constexpr int SPLIT_ERROR_INVALID_MODULE = -12; // the split module fails LLVM's verifier
constexpr int SPLIT_ERROR_RECURSION = -13;      // a function the kernel calls calls itself again

// Splits kernel `kernelName` (empty: the module's first function) of the binary of `size` bytes
// in the container `driverVersion`. On success `*error` is 0, `size` receives the new length, the
// records are appended to the three lists (micro-kernels by id, variables in the splitter's
// order, scopes by identity) and the new binary is returned; the caller owns the variables' type
// trees (releaseTypeInfo). On failure the result is null, `*error` holds the code, and `size` and
// the lists are untouched: -1 when the binary yields no module (the last split's outcome is kept),
// else the splitter's code with its text in the last-error store. `memoryObjectArgs`, when given,
// receives on success the kernel argument behind each memory-object parameter of the line
// micro-kernels, in parameter order. `layoutSizes`, when given, receives on success the sizes of
// the state buffers the micro-kernels address, and `arraySites` the places where they index a
// private array, in the order a launch's fault word counts them (kArrayFaultWord).
std::unique_ptr<char[]>
splitKernel(const char* binary, unsigned long& size, const std::string& kernelName, int deviceType,
            DriverVersionType driverVersion, std::list<MicroFunctionInfo>& microFunctions,
            std::list<VarInfo>& variables, std::list<ScopeInfo>& scopes, int* error,
            std::vector<int>* memoryObjectArgs = nullptr, StateLayoutSizes* layoutSizes = nullptr,
            std::vector<ArrayAccessSite>* arraySites = nullptr);

} // namespace Zavik::OpenCL::Tools
