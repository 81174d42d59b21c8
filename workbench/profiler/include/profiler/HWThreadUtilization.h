// HWThreadUtilization.h - statistics of one profiled run per execution unit (EU) and per hardware
// thread, built from the aggregated IL reports of the kernel profiler.
//
// Reports are added one by one in any order; FinalizeAggregatedILResultsStatistics then makes the
// cycle counts relative to the first cycle seen and computes every statistic. The statistics keep
// the history of the cores, slices and half slices their reports named (EUHistory), so that an EU
// can be printed without the levels every EU of the run shares.
#pragma once

#include "profiler/ProfilingExtension.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

struct EUHistory;

class EUDetails {
public:
    EUDetails() = default;
    EUDetails(short core, short slice, short halfSlice, short eu);

    bool operator<(const EUDetails& other) const;
    int AsNumber() const;
    // "Core c, Slice s, Half Slice h, EU e"; compact, without each level on which all the EUs of
    // `seen` are one (a level of which `seen` holds no value is shown).
    std::string String(bool compact, const EUHistory& seen) const;

    int16_t core = 0;
    int16_t slice = 0;
    int16_t halfSlice = 0;
    int16_t eu = 0;
};

// The cores, slices and half slices of the EUs that one run's reports named.
struct EUHistory {
    void Note(const EUDetails& unit);

    std::set<int16_t> allCores;
    std::set<int16_t> allSlices;
    std::set<int16_t> allHalfSlices;
};

struct SimpleStatisticsResult {
    float max = 0;
    float min = 0;
    float mean = 0;
    float median = 0;
    float stdDev = 0;
    float sum = 0;
    uint32_t base = 0;
    std::vector<uint32_t> samples;
};

struct OneHWThreadOutput {
    std::vector<uint32_t> starts;
    std::vector<uint32_t> ends;
    std::map<uint32_t, SimpleStatisticsResult> points;
};

struct OneEUStatisticsResults {
    uint32_t reportCount = 0;
    uint32_t simdWidth = 0;
    EUDetails details;
    uint32_t firstStart = 0;
    uint32_t lastEnd = 0;
    std::map<uint32_t, uint32_t> reportsPerThread;
    std::vector<SimpleStatisticsResult> points;
    std::map<uint32_t, OneHWThreadOutput> threads;
    SimpleStatisticsResult fullKernel;
};

class HWThreadUtilization {
public:
    using Results = std::map<EUDetails, OneEUStatisticsResults>;

    HWThreadUtilization();

    // Forgets the reports added and the history of their EUs.
    void Clear();
    void SetNumberOfILPoints(unsigned int count);
    void AddAggregeatedILProfilingResult(const cl_profiling_kernel_aggregated_report_ZAVIK& report);
    void Normalize();
    uint32_t FinalizeAggregatedILResultsStatistics();
    static void DoSimpleStats(SimpleStatisticsResult& result);
    void ILStatsPerHWThread(Results::iterator entry, unsigned int threadId);
    void FullKernelExecutionStats(Results::iterator entry);
    void GetThreadUtilization(unsigned int rangeStart, unsigned int rangeEnd,
                              std::map<EUDetails, std::vector<bool>>& activity,
                              std::map<EUDetails, float>& utilization, bool clip) const;
    const Results& GetFullResults() const { return results; }
    void GetHardwareDetails(unsigned int& euCount, unsigned int& maxThreadsPerEU) const;
    void GetProfilingCycleRange(unsigned int& first, unsigned int& last) const;

    uint32_t ilPointCount = 0;
    uint32_t firstCycle = 0xFFFFFFFF;
    uint32_t lastCycle = 0;
    uint32_t euCount = 0;
    uint32_t maxThreadsPerEU = 0;
    Results results;
    // The levels of the EUs of the reports added since the last Clear.
    EUHistory history;
};

} // namespace Zavik::OpenCL::Tools
