// HWThreadUtilization.cpp - per-EU and per-thread statistics of the aggregated IL reports.
#include "profiler/HWThreadUtilization.h"

#include "common/KitError.h"
#include "common/Stringify.h"

#include <algorithm>
#include <cmath>

namespace Zavik::OpenCL::Tools {

// Files aggregated IL reports by EU and hardware thread, and turns them into statistics and busy
// fractions over a range of cycles. A report's EUDetails is the key of the results map, its thread
// number the key inside that entry, and the overall cycle range and the EU and thread maxima are
// kept alongside. The calls run in order: Clear, the point count, the reports, then
// FinalizeAggregatedILResultsStatistics, which shifts the cycles to start at 0 and computes the
// statistics. Range queries compare against the cycles as they stand, raw before that step and
// shifted after it.
EUDetails::EUDetails(short core_, short slice_, short halfSlice_, short eu_)
    : core(core_), slice(slice_), halfSlice(halfSlice_), eu(eu_) {}

// Remembers where the reports came from, so that String can drop a part of the name that is the
// same for the whole run.
void EUHistory::Note(const EUDetails& unit) {
    allCores.insert(unit.core);
    allSlices.insert(unit.slice);
    allHalfSlices.insert(unit.halfSlice);
}

// A later part decides only when the earlier ones are equal. The results map uses this order for
// its keys, so two reports that agree in all four parts share one entry.
bool EUDetails::operator<(const EUDetails& other) const {
    if (core != other.core) {
        return core < other.core;
    }
    if (slice != other.slice) {
        return slice < other.slice;
    }
    if (halfSlice != other.halfSlice) {
        return halfSlice < other.halfSlice;
    }
    return eu < other.eu;
}

// The weights put the parts where a report's unit byte has them: core 1, slice 0, half slice 1, EU
// 5 gives 64 + 0 + 16 + 5 = 85. The number stays unique as long as the EU is below 16 and slice
// and half slice are 0 or 1, as the report accessors deliver them.
int EUDetails::AsNumber() const {
    return core * 64 + slice * 32 + halfSlice * 16 + eu;
}

// The compact form leaves out a part for which the history holds exactly one value: with reports
// from core 0, slice 0 and both half slices it gives "Half Slice 1, EU 5". An empty history has
// size 0, not 1, so the full text comes out.
std::string EUDetails::String(bool compact, const EUHistory& seen) const {
    std::string text;
    if (!compact || seen.allCores.size() != 1) {
        text += "Core " + stringify(static_cast<int>(core)) + ", ";
    }
    if (!compact || seen.allSlices.size() != 1) {
        text += "Slice " + stringify(static_cast<int>(slice)) + ", ";
    }
    if (!compact || seen.allHalfSlices.size() != 1) {
        text += "Half Slice " + stringify(static_cast<int>(halfSlice)) + ", ";
    }
    return text + "EU " + stringify(static_cast<int>(eu));
}

HWThreadUtilization::HWThreadUtilization() {
    Clear();
}

// The range starts reversed, first at the highest value and last at 0, so that the min and max of
// the first report replace both. The point count is kept and has to be set anew when the next run
// uses another number of points.
void HWThreadUtilization::Clear() {
    results.clear();
    history = EUHistory();
    firstCycle = 0xFFFFFFFF;
    lastCycle = 0;
    euCount = 0;
    maxThreadsPerEU = 0;
}

void HWThreadUtilization::SetNumberOfILPoints(unsigned int count) {
    ilPointCount = count;
}

// Takes raw cycles. After finalizing, the stored cycles are shifted, so reports of a new run
// belong after a Clear or both kinds would mix in one entry.
void HWThreadUtilization::AddAggregeatedILProfilingResult(
    const cl_profiling_kernel_aggregated_report_ZAVIK& report) {
    const uint32_t start = report.startCycle;
    const uint32_t end = report.endCycle;
    firstCycle = std::min(firstCycle, start);
    lastCycle = std::max(lastCycle, end);

    // A report carries 20 timestamps; points beyond them have none and count as 0.
    std::vector<uint32_t> stamps(std::max<uint32_t>(ilPointCount, kReportPointCount), 0);
    // Stops at the shorter of the points in use and the report's own array, so nothing is read
    // past its 20 slots.
    for (uint32_t i = 0; i < std::min<uint32_t>(ilPointCount, kReportPointCount); ++i) {
        stamps[i] = report.timestamps[i];
    }

    const EUDetails details(
        static_cast<short>(ReportCore(report)), static_cast<short>(ReportSlice(report)),
        static_cast<short>(ReportHalfSlice(report)), static_cast<short>(ReportEU(report)));
    const uint32_t threadId = ReportThread(report);
    history.Note(details);

    auto found = results.find(details);
    if (found == results.end()) {
        OneEUStatisticsResults created;
        created.details = details;
        created.simdWidth = ReportSimdWidth(report);
        created.reportsPerThread[threadId] = 0;
        created.points.resize(ilPointCount);
        created.firstStart = start;
        created.lastEnd = end;
        found = results.emplace(details, std::move(created)).first;
    }
    OneEUStatisticsResults& unit = found->second;
    OneHWThreadOutput& thread = unit.threads[threadId];

    unit.firstStart = std::min(unit.firstStart, start);
    unit.lastEnd = std::max(unit.lastEnd, end);
    // Start and end are pushed together, so index k in both lists means the same dispatch; the
    // statistics and the range query pair them that way.
    thread.starts.push_back(start);
    thread.ends.push_back(end);
    if (unit.points.size() < ilPointCount) {
        unit.points.resize(ilPointCount);
    }
    // The stamp goes into two sample lists, one for the thread alone and one for the EU across its
    // threads.
    for (uint32_t i = 0; i < ilPointCount; ++i) {
        thread.points[i].samples.push_back(stamps[i]);
        unit.points[i].samples.push_back(stamps[i]);
    }
    ++unit.reportsPerThread[threadId];
    ++unit.reportCount;

    euCount = std::max<uint32_t>(euCount, static_cast<uint32_t>(results.size()));
    for (const auto& entry : results) {
        maxThreadsPerEU =
            std::max<uint32_t>(maxThreadsPerEU, static_cast<uint32_t>(entry.second.threads.size()));
    }
}

// Shifts the cycles so that the earliest start becomes 0: a range of 1000 to 5000 turns into 0 to
// 4000. A repeated call subtracts 0 and changes nothing, so finalizing twice keeps the cycles
// right. The IL point timestamps are not shifted.
void HWThreadUtilization::Normalize() {
    const uint32_t base = firstCycle;
    for (auto& entry : results) {
        OneEUStatisticsResults& unit = entry.second;
        unit.firstStart -= base;
        unit.lastEnd -= base;
        for (auto& thread : unit.threads) {
            for (uint32_t& start : thread.second.starts) {
                start -= base;
            }
            for (uint32_t& end : thread.second.ends) {
                end -= base;
            }
        }
    }
    lastCycle -= base;
    firstCycle = 0;
}

// Computes over the samples less the base, and leaves the result as it was when there are none.
// Samples 4, 8, 6, 2 with base 0 give sum 20, mean 5 and a deviation of sqrt(20 / 4), about 2.24,
// since the squares are divided by n and not n - 1.
void HWThreadUtilization::DoSimpleStats(SimpleStatisticsResult& result) {
    const std::vector<uint32_t>& samples = result.samples;
    if (samples.empty()) {
        return;
    }
    const size_t n = samples.size();
    std::vector<float> values(n);
    for (size_t i = 0; i < n; ++i) {
        values[i] = static_cast<float>(samples[i] - result.base);
    }
    float sum = 0;
    float low = values[0];
    float high = values[0];
    for (float value : values) {
        sum += value;
        low = std::min(low, value);
        high = std::max(high, value);
    }
    const float mean = sum / static_cast<float>(n);
    float squares = 0;
    for (float value : values) {
        squares += (value - mean) * (value - mean);
    }
    std::vector<uint32_t> sorted(samples);
    std::sort(sorted.begin(), sorted.end());
    // An even count takes the two middle values and halves their sum as an integer: 2, 4, 6, 8
    // gives 5, but 3, 4 gives 3. The base comes off afterwards.
    const uint32_t middle =
        n % 2 == 1 ? sorted[n / 2] : static_cast<uint32_t>(sorted[n / 2 - 1] + sorted[n / 2]) >> 1;

    result.sum = sum;
    result.mean = mean;
    result.min = low;
    result.max = high;
    result.stdDev = std::sqrt(squares / static_cast<float>(n));
    result.median = static_cast<float>(middle - result.base);
}

void HWThreadUtilization::ILStatsPerHWThread(Results::iterator entry, unsigned int threadId) {
    auto thread = entry->second.threads.find(threadId);
    if (thread == entry->second.threads.end()) {
        return;
    }
    for (auto& point : thread->second.points) {
        point.second.base = 0;
        DoSimpleStats(point.second);
    }
}

// Rebuilds the samples from the dispatch lengths of the EU's threads. Start and end are shifted by
// the same amount, so the lengths are the same before and after Normalize.
void HWThreadUtilization::FullKernelExecutionStats(Results::iterator entry) {
    SimpleStatisticsResult& full = entry->second.fullKernel;
    full.samples.clear();
    for (const auto& thread : entry->second.threads) {
        const OneHWThreadOutput& output = thread.second;
        for (size_t k = 0; k < output.starts.size() && k < output.ends.size(); ++k) {
            full.samples.push_back(output.ends[k] - output.starts[k]);
        }
    }
    full.base = 0;
    DoSimpleStats(full);
}

// Returns the first cycle after the shift, which is 0 and not the raw value; a caller that needs
// the raw range has to ask for it before this call.
uint32_t HWThreadUtilization::FinalizeAggregatedILResultsStatistics() {
    Normalize();
    for (auto entry = results.begin(); entry != results.end(); ++entry) {
        OneEUStatisticsResults& unit = entry->second;
        unit.points.resize(ilPointCount);
        unit.fullKernel.samples.clear();
        FullKernelExecutionStats(entry);
        for (const auto& thread : unit.threads) {
            ILStatsPerHWThread(entry, thread.first);
            for (SimpleStatisticsResult& point : unit.points) {
                point.base = 0;
                DoSimpleStats(point);
            }
        }
    }
    for (auto entry = results.begin(); entry != results.end();) {
        // Erasing invalidates the iterator, so the loop goes on from the one erase returns.
        entry = entry->second.threads.empty() ? results.erase(entry) : std::next(entry);
    }
    return firstCycle;
}

// Fills activity with one flag per thread and utilization with the sum of the threads' busy
// shares, so an EU can exceed 1. For the range 100 to 200, a thread running 50 to 150 adds 0.5 and
// one running 90 to 210 adds 1, giving 1.5.
void HWThreadUtilization::GetThreadUtilization(unsigned int rangeStart, unsigned int rangeEnd,
                                               std::map<EUDetails, std::vector<bool>>& activity,
                                               std::map<EUDetails, float>& utilization,
                                               bool clip) const {
    if (clip) {
        // Clipping can turn the range round: 500 to 600 against a last cycle of 300 becomes 500 to
        // 300 and ends in the reversed-range error below.
        rangeStart = std::max(rangeStart, firstCycle);
        rangeEnd = std::min(rangeEnd, lastCycle);
    } else if (rangeStart < firstCycle || rangeEnd > lastCycle) {
        throw KitError("Asked for a range exceeding the known ones (" + stringify(firstCycle) +
                       ":" + stringify(lastCycle) + ")");
    }
    if (rangeEnd < rangeStart) {
        throw KitError("Range boundaries are reversed (" + stringify(rangeStart) + ">" +
                       stringify(rangeEnd) + ")");
    }
    activity.clear();
    utilization.clear();
    if (results.empty()) {
        return;
    }
    const uint32_t span = rangeEnd - rangeStart;

    for (const auto& entry : results) {
        const OneEUStatisticsResults& unit = entry.second;
        float& busyFraction = utilization[entry.first];
        busyFraction = 0;
        std::vector<bool> flags(maxThreadsPerEU, false);
        for (const auto& threadEntry : unit.threads) {
            const uint32_t id = threadEntry.first;
            const OneHWThreadOutput& thread = threadEntry.second;
            bool active = false;
            if (thread.starts.empty() ||
                *std::max_element(thread.ends.begin(), thread.ends.end()) < rangeStart ||
                *std::min_element(thread.starts.begin(), thread.starts.end()) > rangeEnd) {
                if (id < flags.size()) {
                    flags[id] = false;
                }
                continue;
            }
            uint32_t busy = 0;
            for (size_t k = 0; k < thread.starts.size() && k < thread.ends.size(); ++k) {
                const uint32_t start = thread.starts[k];
                const uint32_t end = thread.ends[k];
                const bool startInside = start >= rangeStart && start <= rangeEnd;
                const bool endInside = end >= rangeStart && end <= rangeEnd;
                // One end in the range is enough. The part outside is cut off, and a dispatch that
                // merely touches a boundary marks the thread active while adding 0 cycles.
                if (startInside || endInside) {
                    active = true;
                    const uint32_t from = std::max(start, rangeStart);
                    const uint32_t to = std::min(end, rangeEnd);
                    busy += to > from ? to - from : 0;
                } else if (start <= rangeStart && end >= rangeEnd) {
                    active = true;
                    busy += span;
                } else if (start > rangeEnd) {
                    // Leaving the loop here relies on the thread's starts having been added in
                    // ascending order.
                    break;
                }
            }
            if (id < flags.size()) {
                flags[id] = active;
            }
            // A range of no cycles: a thread running at that cycle counts as fully busy rather
            // than dividing by zero.
            const double fraction =
                span == 0 ? (active ? 1.0 : 0.0) : static_cast<double>(busy) / span;
            busyFraction = static_cast<float>(busyFraction + fraction);
        }
        activity[entry.first] = flags;
    }
}

void HWThreadUtilization::GetHardwareDetails(unsigned int& euCountOut,
                                             unsigned int& maxThreadsOut) const {
    euCountOut = euCount;
    maxThreadsOut = maxThreadsPerEU;
}

void HWThreadUtilization::GetProfilingCycleRange(unsigned int& first, unsigned int& last) const {
    first = firstCycle;
    last = lastCycle;
}

} // namespace Zavik::OpenCL::Tools
