// ProfilingExtension.h - the records the OpenCL runtime's kernel-profiling extension exchanges
// with the kernel profiler, and the seam through which the profiler reaches that extension.
//
// The layouts are fixed by what the extension reads and writes (little-endian, byte offsets
// checked below); fields the profiler neither writes nor reads are padding here. The extension is
// optional: LookUpProfilingExtension gives null when the runtime does not offer it, and tests put
// a scripted ProfilingExtension in its place.
#pragma once

#include <CL/cl.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Zavik::OpenCL::Tools {

using cl_kernel_profiling_mode_ZAVIK = uint32_t;

// The profiling modes the extension knows.
constexpr cl_kernel_profiling_mode_ZAVIK CL_PROFILING_MODE_TRACING_ZAVIK = 1;
constexpr cl_kernel_profiling_mode_ZAVIK CL_PROFILING_MODE_IL_ZAVIK = 2;
constexpr cl_kernel_profiling_mode_ZAVIK CL_PROFILING_MODE_ISA_ZAVIK = 3;
constexpr cl_kernel_profiling_mode_ZAVIK CL_PROFILING_MODE_IL_AGGREGATED_ZAVIK = 4;
constexpr cl_kernel_profiling_mode_ZAVIK CL_PROFILING_MODE_ISA_AGGREGATED_ZAVIK = 5;

// clGetKernelInfo query that hands out the kernel's symbol records.
constexpr cl_kernel_info CL_KERNEL_IL_SYMBOLS_ZAVIK = 0x407C;

// Timestamps of IL profiling points one aggregated report carries.
constexpr unsigned int kReportPointCount = 20;

// One profiling point of the instrumented build.
struct cl_profiling_point_ZAVIK {
    uint32_t kind; // always 1: a point at an IL line
    uint32_t ilLine;
};

// What the instrumented program is built with.
struct cl_profiled_program_info_ZAVIK {
    uint32_t reserved0;
    uint32_t pad0;
    const char* kernelName;
    uint32_t mode;
    uint32_t pointCount;
    const cl_profiling_point_ZAVIK* points;
    uint32_t reserved1[5];
    uint32_t pad1;
};

// What the report buffers are made for; the extension fills the two buffer slots.
struct cl_profiling_resources_info_ZAVIK {
    uint32_t reserved0;
    uint32_t mode;
    uint32_t capacity;
    uint32_t reserved1;
    cl_mem* reportBuffer;
    cl_mem* reportCountBuffer;
};

// One IL line of a kernel: 0xFFFFFFFF marks a missing line number.
struct cl_il_symbol_record_ZAVIK {
    uint32_t ilLine;
    uint32_t pad0;
    const char* ilText;
    uint32_t oclLine;
    uint32_t pad1;
    const char* oclText;
    const char* functionName;
};

constexpr uint32_t kNoLine = 0xFFFFFFFF;

// The symbol query: the caller sets the first two fields, the runtime the last two.
struct cl_il_symbols_query_ZAVIK {
    uint32_t reserved0;
    uint32_t pad0;
    uint32_t one;
    uint32_t pad1;
    uint32_t count;
    uint32_t pad2;
    const cl_il_symbol_record_ZAVIK* records; // owned by the runtime
};

// One hardware-thread dispatch of an IL-aggregated run.
struct cl_profiling_kernel_aggregated_report_ZAVIK {
    uint32_t header; // bits 0-3 fixed-function unit, 4-7 SIMD width / 8, 8-31 kernel id
    uint8_t thread;  // bits 0-2 hardware thread
    uint8_t unit;    // bits 0-3 EU, 4 half slice, 5 slice, 6 core
    uint16_t dispatchMask;
    uint32_t startCycle;
    uint32_t endCycle;
    uint32_t timestamps[kReportPointCount];
};

// One dispatch of a tracing run.
struct cl_profiling_kernel_trace_report_ZAVIK {
    uint32_t timestampLowProlog;
    uint32_t timestampHighProlog;
    uint16_t simd;
    uint8_t eventProlog;
    uint8_t eventEpilog;
    uint32_t kernelWord; // bits 4-31 kernel id
    uint32_t timestampLowEpilog;
    uint32_t timestampHighEpilog;
    uint32_t dispatchMask;
    uint8_t thread;        // bits 0-2 hardware thread
    uint8_t unit;          // bits 0-3 EU, 4 half slice, 5 slice, 6 core
    uint8_t priority;      // bits 0-2 priority, bit 7 priority class
    uint8_t fixedFunction; // bits 0-3
};

// The description of one profiling mode of a device.
struct cl_profiling_info_ZAVIK {
    uint32_t reserved0;
    uint32_t mode;
    uint32_t reserved1[2];
    const char* name;
    uint32_t reportDataSize;
    uint32_t maxProfilePoints;
    uint32_t coresFilter;
    uint32_t partitionCount;
    uint32_t reserved2;
    uint32_t hardwareThreadCount;
    uint32_t gpuTimestamp;
    uint8_t pointKinds; // bit 0 timestamp, 1 stall counter, 2 sampler message, 3 data port message
    uint8_t pad[3];
};

static_assert(sizeof(void*) == 8, "the extension's records are laid out for 64-bit processes");
static_assert(sizeof(cl_profiling_point_ZAVIK) == 8);
static_assert(sizeof(cl_profiled_program_info_ZAVIK) == 56 &&
              offsetof(cl_profiled_program_info_ZAVIK, kernelName) == 8 &&
              offsetof(cl_profiled_program_info_ZAVIK, mode) == 16 &&
              offsetof(cl_profiled_program_info_ZAVIK, pointCount) == 20 &&
              offsetof(cl_profiled_program_info_ZAVIK, points) == 24 &&
              offsetof(cl_profiled_program_info_ZAVIK, reserved1) == 32);
static_assert(sizeof(cl_profiling_resources_info_ZAVIK) == 32 &&
              offsetof(cl_profiling_resources_info_ZAVIK, capacity) == 8 &&
              offsetof(cl_profiling_resources_info_ZAVIK, reportBuffer) == 16 &&
              offsetof(cl_profiling_resources_info_ZAVIK, reportCountBuffer) == 24);
static_assert(sizeof(cl_il_symbol_record_ZAVIK) == 40 &&
              offsetof(cl_il_symbol_record_ZAVIK, oclLine) == 16 &&
              offsetof(cl_il_symbol_record_ZAVIK, oclText) == 24 &&
              offsetof(cl_il_symbol_record_ZAVIK, functionName) == 32);
static_assert(sizeof(cl_il_symbols_query_ZAVIK) == 32 &&
              offsetof(cl_il_symbols_query_ZAVIK, one) == 8 &&
              offsetof(cl_il_symbols_query_ZAVIK, count) == 16 &&
              offsetof(cl_il_symbols_query_ZAVIK, records) == 24);
static_assert(sizeof(cl_profiling_kernel_aggregated_report_ZAVIK) == 96 &&
              offsetof(cl_profiling_kernel_aggregated_report_ZAVIK, dispatchMask) == 6 &&
              offsetof(cl_profiling_kernel_aggregated_report_ZAVIK, startCycle) == 8 &&
              offsetof(cl_profiling_kernel_aggregated_report_ZAVIK, timestamps) == 16);
static_assert(sizeof(cl_profiling_kernel_trace_report_ZAVIK) == 32 &&
              offsetof(cl_profiling_kernel_trace_report_ZAVIK, kernelWord) == 12 &&
              offsetof(cl_profiling_kernel_trace_report_ZAVIK, thread) == 28);
static_assert(offsetof(cl_profiling_info_ZAVIK, name) == 16 &&
              offsetof(cl_profiling_info_ZAVIK, hardwareThreadCount) == 44 &&
              offsetof(cl_profiling_info_ZAVIK, pointKinds) == 52);

// The fields of an aggregated report.
inline unsigned int ReportFixedFunction(const cl_profiling_kernel_aggregated_report_ZAVIK& r) {
    return r.header & 0xFu;
}
inline unsigned int ReportSimdWidth(const cl_profiling_kernel_aggregated_report_ZAVIK& r) {
    return ((r.header >> 4) & 0xFu) * 8;
}
inline unsigned int ReportKernelId(const cl_profiling_kernel_aggregated_report_ZAVIK& r) {
    return r.header >> 8;
}
inline unsigned int ReportThread(const cl_profiling_kernel_aggregated_report_ZAVIK& r) {
    return r.thread & 0x7u;
}
inline unsigned int ReportEU(const cl_profiling_kernel_aggregated_report_ZAVIK& r) {
    return r.unit & 0xFu;
}
inline unsigned int ReportHalfSlice(const cl_profiling_kernel_aggregated_report_ZAVIK& r) {
    return (r.unit >> 4) & 1u;
}
inline unsigned int ReportSlice(const cl_profiling_kernel_aggregated_report_ZAVIK& r) {
    return (r.unit >> 5) & 1u;
}
inline unsigned int ReportCore(const cl_profiling_kernel_aggregated_report_ZAVIK& r) {
    return (r.unit >> 6) & 1u;
}

// The extension's entry points and its symbol query.
class ProfilingExtension {
public:
    virtual ~ProfilingExtension() = default;

    virtual cl_program CreateProfiledProgram(cl_context context, cl_uint count,
                                             const char** strings, const size_t* lengths,
                                             cl_profiled_program_info_ZAVIK* info, cl_uint flags,
                                             cl_int* error) = 0;
    virtual cl_int CreateProfilingResources(cl_context context,
                                            cl_profiling_resources_info_ZAVIK* info) = 0;
    // Builds an instrumented program for all its devices; only the extension's runtime knows
    // the instrumentation options.
    virtual cl_int BuildProfiledProgram(cl_program program, const char* options) = 0;
    // Fills the query's count and records for a kernel of an instrumented program.
    virtual cl_int GetKernelSymbols(cl_kernel kernel, cl_il_symbols_query_ZAVIK* query) = 0;
};

// The runtime's extension on a platform, or null when the platform does not offer it.
std::unique_ptr<ProfilingExtension> LookUpProfilingExtension(cl_platform_id platform);

} // namespace Zavik::OpenCL::Tools
