// KernelProfiler.h - profiles one kernel on the graphics device through the runtime's
// kernel-profiling extension: rebuilds the kernel's program with profiling points at chosen IL
// lines, runs it once over a single global and local size, reads back the per-hardware-thread
// reports and turns IL-aggregated reports into execution-unit statistics and CSV dumps.
//
// It works on the analyzer's own OpenCL state (graphics context, queue, source, program slot,
// argument binding and size lists). Without the extension every operation that needs it fails
// with the text the analysis panel shows for a device without deep analysis. Every failure is a
// thrown KitError.
#pragma once

#include "engine/KernelAnalyzer.h"
#include "profiler/HWThreadUtilization.h"
#include "profiler/ProfilingExtension.h"

#include <CL/cl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Zavik::OpenCL::Tools {

class VornakBaseVariable;

// What the profiled build reports about one OpenCL source line that has IL code.
struct ProfilingPointsInfo {
    uint32_t mOclLine = 0;
    uint32_t mOrdinal = 0;
    uint32_t mILLine = 0;
    uint32_t mPrevRecordCount = 0;
};

class KernelProfiler : public KernelAnalyzer {
public:
    // Opens the graphics devices and looks the extension up on the analyzer's platform.
    KernelProfiler();
    ~KernelProfiler() override;

    void InitializeProfiler(unsigned long deviceType);
    int SetAnalysisDevice(unsigned long deviceType);
    bool IsProfilingEnabled(unsigned long deviceType);
    bool IsModeSupported(unsigned int mode) const;
    void GetEnabledProfilingModes(std::set<unsigned int>& modes) const;
    std::string ProfilingModeToString(cl_kernel_profiling_mode_ZAVIK mode) const;
    void PrintProfilingMode(const cl_profiling_info_ZAVIK* info) const;
    void GetProfilingCycleRange(unsigned int& first, unsigned int& last) const;
    void GetFinalLocalGroupSizes(KernelAnalysisLocalConfiguration& global,
                                 KernelAnalysisLocalConfiguration& local) const;

    // Profiling points.
    void GetPossibleProfilingPointsForKernel(const std::string& source,
                                             const std::string& kernelName,
                                             std::vector<unsigned int>& oclLines,
                                             const std::string& buildOptions,
                                             cl_kernel_profiling_mode_ZAVIK mode);
    void SetProfilingLines(const std::vector<std::pair<unsigned int, unsigned int>>& pairs);
    void PrintProfilingPoints() const;
    unsigned int GetOCLLineForILLine(unsigned int line) const;

    // Arguments, recorded here and bound to the profiled kernel when a run starts.
    cl_int SetKernelArgument(unsigned int index, VornakBaseVariable* variable);
    size_t UnSetKernelArgument(unsigned int index);
    size_t FinalizeSetKernelArgs();
    static size_t FindLocalIndexForLocalSize(const std::vector<int>& values, int value);

    // Build, run and results.
    void BuildProfiledProgram(cl_kernel_profiling_mode_ZAVIK mode, const std::string& options);
    cl_int Profile(cl_kernel_profiling_mode_ZAVIK mode, bool dumpToFile);
    void DumpILProfilingResults(unsigned int count, unsigned int skipFirst,
                                const cl_profiling_kernel_aggregated_report_ZAVIK* reports,
                                const std::string& path) const;
    void DumpTracingResults(unsigned int count, unsigned int skipFirst,
                            const cl_profiling_kernel_trace_report_ZAVIK* reports,
                            const std::string& path) const;
    void ParseILProfilingResults(unsigned int skipFirst, unsigned int count,
                                 const cl_profiling_kernel_aggregated_report_ZAVIK* reports);
    void GetILProfilingResults(HWThreadUtilization& results);
    cl_int Cleanup_Profiler();

protected:
    // For callers that bring their own extension and open the devices themselves.
    struct WithoutDevices {};
    KernelProfiler(std::unique_ptr<ProfilingExtension> extension, WithoutDevices);

    std::unique_ptr<ProfilingExtension> mExtension; // null: the runtime has no such extension
    bool mProfilingEnabled = false;
    // The profiler's own kernel name and argument records; they hide the analyzer's.
    std::string mKernelName;
    cl_kernel mProfiledKernel = nullptr;
    uint32_t mLastMode = 0;
    cl_mem mReportBuffer = nullptr;
    cl_mem mReportCountBuffer = nullptr;
    cl_profiling_kernel_aggregated_report_ZAVIK* mReports = nullptr;
    uint32_t mReportCapacity = 0; // reports mReports holds
    std::set<uint32_t> mEnabledModes;
    std::map<uint32_t, ProfilingPointsInfo> mPointsByOclLine;
    std::vector<std::pair<uint32_t, uint32_t>> mLinePairs;
    std::set<uint32_t> mILLines;
    std::map<uint32_t, VornakBaseVariable*> mArguments; // not owned
    HWThreadUtilization mUtilization;
    KernelAnalysisLocalConfiguration mFinalGlobal;
    KernelAnalysisLocalConfiguration mFinalLocal;

private:
    ProfilingExtension& Extension() const;
    void QuerySymbols(cl_il_symbols_query_ZAVIK& query, const std::string& failure) const;
    void RunProfiledKernel(cl_kernel_profiling_mode_ZAVIK mode, unsigned long dimensions,
                           bool dumpToFile);
    // The steps of RunProfiledKernel.
    // The one global and local size of the run and the reports it can make (one per work-item).
    struct RunSizes {
        size_t global[3] = {0, 0, 0};
        size_t local[3] = {0, 0, 0};
        uint64_t capacity = 1;
    };
    // Throws when a dimension has no single valid size or the reports would not fit in memory.
    RunSizes SingleRunSizes(unsigned long dimensions) const;
    // The report buffers, their count zeroed, set as the kernel's arguments from `first` on.
    void PrepareReportBuffers(cl_kernel_profiling_mode_ZAVIK mode, uint64_t capacity, size_t first);
    void LaunchProfiledKernel(unsigned long dimensions, const RunSizes& sizes);
    // Reads the reports back into mReports; the count the kernel wrote.
    cl_uint ReadReports(uint64_t capacity);
    // Parses and dumps the reports as the mode lays them out.
    void DumpReports(cl_kernel_profiling_mode_ZAVIK mode, unsigned long dimensions, bool dumpToFile,
                     cl_uint reportCount);
};

} // namespace Zavik::OpenCL::Tools
