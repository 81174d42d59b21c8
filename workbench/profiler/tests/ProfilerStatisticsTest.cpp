// The execution-unit statistics of aggregated IL reports: EU identities and their texts, the
// simple statistics, the collection and normalisation of reports and the busy ranges.
#include "common/KitError.h"
#include "profiler/HWThreadUtilization.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace Zavik::OpenCL::Tools;

namespace {

// Packs its arguments into the bit layout a hardware report has. The unit byte holds the EU in
// bits 0 to 3, the half slice in bit 4, the slice in bit 5 and the core in bit 6, so core 1, half
// slice 1, EU 3 gives 64 + 16 + 3 = 83. Nothing is masked or bounded: an EU above 15 would spill
// into the half slice bit, and the stamps must fit the report's timestamp array.
cl_profiling_kernel_aggregated_report_ZAVIK Report(int core, int slice, int halfSlice, int eu,
                                                   int thread, uint32_t start, uint32_t end,
                                                   std::vector<uint32_t> stamps = {},
                                                   int simd = 2) {
    cl_profiling_kernel_aggregated_report_ZAVIK report;
    // Timestamps that the caller leaves out, and the fields not set below, then read as zero.
    std::memset(&report, 0, sizeof report);
    // The SIMD code sits above the low four bits, and the default code 2 is read back as SIMD 16.
    // The bits around it are filled on purpose, so that a reader has to mask the code out: code 2
    // gives 0x1234523.
    report.header = static_cast<uint32_t>(simd << 4) | 0x1234500u | 3u;
    report.thread = static_cast<uint8_t>(thread);
    report.unit = static_cast<uint8_t>(eu | halfSlice << 4 | slice << 5 | core << 6);
    report.startCycle = start;
    report.endCycle = end;
    for (size_t i = 0; i < stamps.size(); ++i) {
        report.timestamps[i] = stamps[i];
    }
    return report;
}

class StatisticsTest : public ::testing::Test {};

} // namespace

TEST_F(StatisticsTest, EUNumbersOrderAndTexts) {
    // The number weighs core by 64, slice by 32 and half slice by 16 and adds the EU: 64 + 0 + 16
    // + 3 = 83.
    EXPECT_EQ(EUDetails(1, 0, 1, 3).AsNumber(), 83);
    EXPECT_EQ(EUDetails(0, 1, 0, 7).AsNumber(), 39);
    EXPECT_EQ(EUDetails(-1, 0, 0, 0).AsNumber(), -64); // signed fields

    // Core decides first, then slice, half slice and EU. The results are kept in a map keyed by
    // EUDetails, so this order is also the order of iteration.
    EXPECT_TRUE(EUDetails(0, 1, 0, 0) < EUDetails(1, 0, 0, 0));
    EXPECT_TRUE(EUDetails(0, 0, 1, 0) < EUDetails(0, 1, 0, 0));
    EXPECT_TRUE(EUDetails(0, 0, 0, 14) < EUDetails(0, 0, 1, 0));
    EXPECT_TRUE(EUDetails(-1, 5, 5, 5) < EUDetails(0, 0, 0, 0));
    // An EU must not be less than itself, or the map could not recognise equal keys.
    EXPECT_FALSE(EUDetails(0, 0, 0, 5) < EUDetails(0, 0, 0, 5));

    // A level is left out of the short text when the history holds exactly one value for it. Both
    // EUs noted here share core 0 and slice 0 but differ in half slice, so only the half slice and
    // the EU are named.
    EUHistory seen;
    seen.Note(EUDetails(0, 0, 0, 2));
    const EUDetails eu(0, 0, 1, 5);
    seen.Note(eu);
    EXPECT_EQ(eu.String(true, seen), "Half Slice 1, EU 5");
    EXPECT_EQ(eu.String(false, seen), "Core 0, Slice 0, Half Slice 1, EU 5");

    // Only the EUs noted make the history.
    const EUDetails copy = eu;
    const EUDetails none;
    EXPECT_EQ(seen.allCores.size(), 1u);
    EXPECT_EQ(none.String(true, seen), "Half Slice 0, EU 0");
    // Core and slice now have two values each, so the text of an EU created earlier grows. The
    // text depends on the history passed in, not on the moment the EU was made.
    seen.Note(EUDetails(1, 1, 1, 1));
    EXPECT_EQ(copy.String(true, seen), "Core 0, Slice 0, Half Slice 1, EU 5");
    EXPECT_EQ(copy.String(true, EUHistory()), "Core 0, Slice 0, Half Slice 1, EU 5"); // none
}

// The history is the run's: a run's EUs are named by the levels of its own reports only, however
// many runs came before.
TEST_F(StatisticsTest, EachRunNamesItsEUsByItsOwnHistory) {
    HWThreadUtilization stats;
    stats.SetNumberOfILPoints(0);
    stats.AddAggregeatedILProfilingResult(Report(0, 0, 0, 1, 0, 10, 20));
    // Core and slice differ between the two reports while the half slice is 0 in both, so just the
    // half slice is dropped from the text.
    stats.AddAggregeatedILProfilingResult(Report(1, 1, 0, 2, 0, 10, 20));
    EXPECT_EQ(EUDetails(0, 0, 0, 1).String(true, stats.history), "Core 0, Slice 0, EU 1");

    // Clear has to empty the history too. If cores 0 and 1 of the first run stayed in it, the text
    // below would still name the core instead of being a plain "EU 3".
    stats.Clear();
    stats.AddAggregeatedILProfilingResult(Report(1, 0, 1, 3, 0, 10, 20));
    stats.AddAggregeatedILProfilingResult(Report(1, 0, 1, 4, 0, 10, 20));
    const HWThreadUtilization copy = stats;
    EXPECT_EQ(copy.GetFullResults().begin()->second.details.String(true, copy.history), "EU 3");
    EXPECT_EQ(EUDetails(1, 0, 1, 3).String(true, HWThreadUtilization().history),
              "Core 1, Slice 0, Half Slice 1, EU 3");
}

TEST_F(StatisticsTest, SimpleStatistics) {
    SimpleStatisticsResult result;
    result.samples = {4, 1, 3, 2};
    HWThreadUtilization::DoSimpleStats(result);
    EXPECT_FLOAT_EQ(result.sum, 10);
    EXPECT_FLOAT_EQ(result.mean, 2.5f);
    EXPECT_FLOAT_EQ(result.min, 1);
    EXPECT_FLOAT_EQ(result.max, 4);
    EXPECT_FLOAT_EQ(result.median, 2); // (2 + 3) >> 1
    // The squared deviations 2.25, 2.25, 0.25 and 0.25 add up to 5 and are divided by the 4
    // samples, not by 3: this is the population deviation.
    EXPECT_FLOAT_EQ(result.stdDev, std::sqrt(1.25f));
    EXPECT_EQ(result.samples, (std::vector<uint32_t>{4, 1, 3, 2})); // left unsorted

    SimpleStatisticsResult based;
    based.samples = {107, 101, 103};
    // The base is taken off every sample before the figures are formed: 107, 101 and 103 count as
    // 7, 1 and 3, with sum 11 and median 3.
    based.base = 100;
    HWThreadUtilization::DoSimpleStats(based);
    EXPECT_FLOAT_EQ(based.median, 3);
    EXPECT_FLOAT_EQ(based.min, 1);
    EXPECT_FLOAT_EQ(based.max, 7);
    EXPECT_FLOAT_EQ(based.sum, 11);

    // The median of two large samples adds them as uint32, so it wraps.
    SimpleStatisticsResult large;
    // The sum is 2^32 + 2, which wraps to 2, and the shift halves that to 1.
    large.samples = {0x80000000u, 0x80000002u};
    HWThreadUtilization::DoSimpleStats(large);
    EXPECT_FLOAT_EQ(large.median, 1);

    SimpleStatisticsResult empty;
    // Preset values show that a result without samples is returned early and keeps what it held,
    // so a reused result would carry its old figures on.
    empty.max = 9;
    empty.mean = 8;
    empty.base = 5;
    HWThreadUtilization::DoSimpleStats(empty);
    EXPECT_FLOAT_EQ(empty.max, 9);
    EXPECT_FLOAT_EQ(empty.mean, 8);
    EXPECT_FLOAT_EQ(empty.min, 0);
}

TEST_F(StatisticsTest, ReportsAreCollectedAndFinalised) {
    HWThreadUtilization stats;
    // The highest uint32 is the starting value, so that the start of any report can lower it.
    EXPECT_EQ(stats.firstCycle, 0xFFFFFFFFu);
    // The point count decides how many timestamps are taken from each report added later, so it is
    // set first. With 2, the third stamp of the next report, 99, is ignored.
    stats.SetNumberOfILPoints(2);
    // Out of order, two EUs, two threads on the first.
    stats.AddAggregeatedILProfilingResult(Report(0, 0, 0, 1, 2, 1200, 1260, {1210, 1250, 99}));
    // This report has the earliest start but arrives second, and its SIMD code differs from that
    // of the first. The EU must take the lower start and still keep the width of the first report.
    stats.AddAggregeatedILProfilingResult(Report(0, 0, 0, 1, 0, 1000, 1100, {1010, 1090}, 1));
    stats.AddAggregeatedILProfilingResult(Report(1, 0, 1, 3, 5, 1050, 1070, {1055, 1065}));
    stats.AddAggregeatedILProfilingResult(Report(0, 0, 0, 1, 2, 1300, 1330, {1301, 1320}));

    unsigned int first = 0;
    unsigned int last = 0;
    stats.GetProfilingCycleRange(first, last);
    EXPECT_EQ(first, 1000u);
    EXPECT_EQ(last, 1330u);
    unsigned int eus = 0;
    unsigned int threads = 0;
    stats.GetHardwareDetails(eus, threads);
    EXPECT_EQ(eus, 2u);
    // Three distinct thread ids occur (0, 2 and 5), but the answer is 2, the number of threads on
    // the busier EU.
    EXPECT_EQ(threads, 2u);

    const OneEUStatisticsResults& unit = stats.GetFullResults().at(EUDetails(0, 0, 0, 1));
    EXPECT_EQ(unit.reportCount, 3u);
    EXPECT_EQ(unit.simdWidth, 16u); // from the first report of the EU
    EXPECT_EQ(unit.firstStart, 1000u);
    EXPECT_EQ(unit.lastEnd, 1330u);
    EXPECT_EQ(unit.reportsPerThread, (std::map<uint32_t, uint32_t>{{0, 1}, {2, 2}}));
    ASSERT_EQ(unit.points.size(), 2u);
    // The samples of a point stay in order of arrival and mix the threads of the EU. The entries
    // under threads hold the same stamps separated by thread.
    EXPECT_EQ(unit.points[0].samples, (std::vector<uint32_t>{1210, 1010, 1301}));
    EXPECT_EQ(unit.threads.at(2).starts, (std::vector<uint32_t>{1200, 1300}));
    EXPECT_EQ(unit.threads.at(2).points.at(1).samples, (std::vector<uint32_t>{1250, 1320}));
    EXPECT_FLOAT_EQ(unit.fullKernel.mean, 0); // nothing computed before finalising

    // Finalising subtracts the first cycle, 1000, from the starts and ends of all EUs, so 1330
    // becomes 330, and then computes the statistics from the durations.
    EXPECT_EQ(stats.FinalizeAggregatedILResultsStatistics(), 0u);
    const OneEUStatisticsResults& done = stats.GetFullResults().at(EUDetails(0, 0, 0, 1));
    EXPECT_EQ(done.firstStart, 0u);
    EXPECT_EQ(done.lastEnd, 330u);
    EXPECT_EQ(stats.lastCycle, 330u);
    EXPECT_EQ(done.threads.at(2).starts, (std::vector<uint32_t>{200, 300}));
    EXPECT_EQ(done.threads.at(2).ends, (std::vector<uint32_t>{260, 330}));
    // Durations in ascending thread id: thread 0 (100), thread 2 (60, 30).
    EXPECT_EQ(done.fullKernel.samples, (std::vector<uint32_t>{100, 60, 30}));
    EXPECT_FLOAT_EQ(done.fullKernel.mean, 190.0f / 3);
    EXPECT_FLOAT_EQ(done.fullKernel.median, 60);
    // Point timestamps are not normalised.
    EXPECT_FLOAT_EQ(done.points[0].min, 1010);
    EXPECT_FLOAT_EQ(done.points[0].max, 1301);
    EXPECT_FLOAT_EQ(done.threads.at(2).points.at(0).mean, (1210.0f + 1301.0f) / 2);

    // Finalising again changes nothing.
    const HWThreadUtilization before = stats;
    // Normalising has already moved the first cycle to 0, so a second pass subtracts nothing. The
    // other EU keeps its start of 1050 - 1000 = 50.
    stats.FinalizeAggregatedILResultsStatistics();
    EXPECT_EQ(stats.lastCycle, before.lastCycle);
    EXPECT_EQ(stats.GetFullResults().at(EUDetails(1, 0, 1, 3)).firstStart, 50u);
    EXPECT_FLOAT_EQ(stats.GetFullResults().at(EUDetails(1, 0, 1, 3)).fullKernel.mean, 20);

    stats.Clear();
    EXPECT_TRUE(stats.GetFullResults().empty());
    EXPECT_EQ(stats.firstCycle, 0xFFFFFFFFu);
    // Clear keeps the point count, so it need not be set again before the next run.
    EXPECT_EQ(stats.ilPointCount, 2u);
}

TEST_F(StatisticsTest, MorePointsThanAReportCarriesCountAsZero) {
    HWThreadUtilization stats;
    stats.SetNumberOfILPoints(22);
    // A report has room for 20 timestamps, and two more points are asked for. Points 20 and 21
    // still get one sample per report, a zero, and nothing is read beyond the array.
    std::vector<uint32_t> stamps(20, 7);
    stats.AddAggregeatedILProfilingResult(Report(0, 0, 0, 0, 0, 10, 20, stamps));
    const OneEUStatisticsResults& unit = stats.GetFullResults().begin()->second;
    ASSERT_EQ(unit.points.size(), 22u);
    EXPECT_EQ(unit.points[19].samples, (std::vector<uint32_t>{7}));
    EXPECT_EQ(unit.points[21].samples, (std::vector<uint32_t>{0}));
}

TEST_F(StatisticsTest, NormalisingNothing) {
    HWThreadUtilization stats;
    stats.Normalize();
    EXPECT_EQ(stats.firstCycle, 0u);
    // Without reports the first cycle is still 0xFFFFFFFF, and 0 minus that wraps to 1 in uint32.
    EXPECT_EQ(stats.lastCycle, 1u);
}

TEST_F(StatisticsTest, ThreadUtilizationOverARange) {
    HWThreadUtilization stats;
    stats.SetNumberOfILPoints(0);
    // EU 0: thread 0 covers the whole range 15..25; thread 1 runs 20..22 then 40..50.
    stats.AddAggregeatedILProfilingResult(Report(0, 0, 0, 0, 0, 10, 30));
    stats.AddAggregeatedILProfilingResult(Report(0, 0, 0, 0, 1, 20, 22));
    stats.AddAggregeatedILProfilingResult(Report(0, 0, 0, 0, 1, 40, 50));
    // Added after the 40..50 run of the same thread although it starts earlier. Reports of a
    // thread are expected in ascending order of start, and this one is never reached.
    stats.AddAggregeatedILProfilingResult(Report(0, 0, 0, 0, 1, 24, 26));
    // EU 1: only outside the range.
    stats.AddAggregeatedILProfilingResult(Report(0, 0, 0, 1, 0, 35, 45));

    std::map<EUDetails, std::vector<bool>> activity;
    std::map<EUDetails, float> utilization;
    // Each thread contributes its share of the range and the shares are added up, so an EU with
    // several threads can exceed 1: 10/10 + 2/10 = 1.2. The last argument chooses between
    // rejecting a range outside the known cycles (false) and clipping it (true).
    stats.GetThreadUtilization(15, 25, activity, utilization, false);
    const EUDetails busy(0, 0, 0, 0);
    const EUDetails idle(0, 0, 0, 1);
    EXPECT_EQ(activity.at(busy), (std::vector<bool>{true, true}));
    // Thread 0: 10 of 10; thread 1: 2, then the dispatch at 40 ends the walk before 24..26.
    EXPECT_FLOAT_EQ(utilization.at(busy), 1.2f);
    // The idle EU ran a single thread but has two entries, because the list is as long as the
    // highest thread count of any EU.
    EXPECT_EQ(activity.at(idle), (std::vector<bool>{false, false}));
    EXPECT_FLOAT_EQ(utilization.at(idle), 0);

    try {
        stats.GetThreadUtilization(5, 25, activity, utilization, false);
        FAIL();
    } catch (const KitError& error) {
        EXPECT_EQ(error.text(), "Asked for a range exceeding the known ones (10:50)");
    }
    try {
        stats.GetThreadUtilization(20, 60, activity, utilization, false);
        FAIL();
    } catch (const KitError& error) {
        EXPECT_EQ(error.text(), "Asked for a range exceeding the known ones (10:50)");
    }
    try {
        // Both ends lie within 10..50, so only their order can cause the error.
        stats.GetThreadUtilization(30, 20, activity, utilization, false);
        FAIL();
    } catch (const KitError& error) {
        EXPECT_EQ(error.text(), "Range boundaries are reversed (30>20)");
    }

    // Clipped, the range 0..12 becomes 10..12.
    stats.GetThreadUtilization(0, 12, activity, utilization, true);
    // The share is taken of the clipped range: thread 0 covers 2 of 2 cycles. Thread 1 first
    // starts at 20 and stays inactive.
    EXPECT_FLOAT_EQ(utilization.at(busy), 1);
    EXPECT_EQ(activity.at(busy), (std::vector<bool>{true, false}));

    // A range of no cycles divides nothing by zero.
    stats.GetThreadUtilization(21, 21, activity, utilization, false);
    // Cycle 21 lies inside 10..30 of thread 0 and inside 20..22 of thread 1, and each of them
    // counts as fully busy.
    EXPECT_FLOAT_EQ(utilization.at(busy), 2);
    EXPECT_FALSE(std::isnan(utilization.at(idle)));

    HWThreadUtilization empty;
    empty.Normalize();
    // The stale entry shows that the call empties both maps before filling them.
    activity[busy] = {true};
    empty.GetThreadUtilization(0, 10, activity, utilization, true);
    EXPECT_TRUE(activity.empty());
    EXPECT_TRUE(utilization.empty());
}
