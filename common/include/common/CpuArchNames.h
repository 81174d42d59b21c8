// CpuArchNames.h - the CPU names that stand for each instruction-set level.
//
// The offline compiler puts one of these into TORVANE_CPU_ARCH (or TORVANE_ARCH) before it
// loads the OpenCL runtime; the runtime reads the variable to choose the instruction set of the
// CPU code it generates. Both sides include this header so that they always agree. The names are
// the LLVM code generator's names of processors that have exactly that level.
#pragma once

namespace Zavik::OpenCL::Tools {

inline constexpr const char kCpuArchVariable[] = "TORVANE_CPU_ARCH";
inline constexpr const char kCpuArchVariableOldRuntime[] = "TORVANE_ARCH";

// Set (to any value, the empty one included), it declares every instruction-set level supported,
// whatever the processor reports.
inline constexpr const char kCpuDetectBypassVariable[] = "OCL_CFG_BYPASS_CPU_DETECT";

inline constexpr const char kCpuNameSSSE3[] = "core2";
inline constexpr const char kCpuNameSSE42[] = "corei7";
inline constexpr const char kCpuNameAVX[] = "corei7-avx";
inline constexpr const char kCpuNameAVX2[] = "core-avx2";

} // namespace Zavik::OpenCL::Tools
