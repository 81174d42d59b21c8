// The kernel profiler through a scripted profiling extension: the mode texts, the selection of
// profiling lines, the CSV dumps and the IL results, and - with the kit's CPU device standing in
// for the graphics device - the profiling points of a build and a whole profiled run.
#include "profiler/KernelProfiler.h"

#include "common/KitError.h"
#include "common/Paths.h"
#include "engine/VornakBufferVariable.h"
#include "typedvalues/VornakTypedVariable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

using namespace Zavik::OpenCL::Tools;

namespace {

// Turns the outcome of an action into text, so that success and failure are compared the same way.
// Only KitError is caught; another exception leaves the helper and fails the test.
std::string Thrown(const std::function<void()>& action) {
    try {
        action();
    } catch (const KitError& text) {
        return text.text();
    }
    return "<nothing thrown>";
}

// A file that cannot be opened gives an empty list, which the tests use to tell that no dump was
// written. Blank lines are kept as empty strings.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The extension as a test scripts it: programs from a source of the test, report buffers of the
// asked capacity, and symbol records of the test.
class ScriptedExtension : public ProfilingExtension {
public:
    std::string instrumentedSource;
    // Any value but CL_SUCCESS makes the matching call below fail, and it stays in force until a
    // test resets it.
    cl_int programError = CL_SUCCESS;
    cl_int resourcesError = CL_SUCCESS;
    // GetKernelSymbols hands out a pointer into this vector, so it must not be changed while the
    // profiler is still reading the records.
    std::vector<cl_il_symbol_record_ZAVIK> symbols;

    // What the profiler passed.
    std::string kernelName;
    uint32_t mode = 0;
    std::vector<cl_profiling_point_ZAVIK> points;
    uint32_t capacity = 0;
    int programs = 0;
    std::string buildOptions;

    // Records what the profiler asked for, ignores the source it passed and makes a program from
    // instrumentedSource instead. The caller owns the program returned.
    cl_program CreateProfiledProgram(cl_context context, cl_uint count, const char** strings,
                                     const size_t* lengths, cl_profiled_program_info_ZAVIK* info,
                                     cl_uint, cl_int* error) override {
        // Counted before the scripted error is looked at, so failed attempts are included. A test
        // can then prove that the profiler gave up before it came this far.
        ++programs;
        kernelName = info->kernelName;
        mode = info->mode;
        // The points are copied because the array belongs to the caller and may be gone when the
        // test looks at them.
        points.assign(info->points, info->points + info->pointCount);
        *error = programError;
        if (programError != CL_SUCCESS) {
            return nullptr;
        }
        (void)count;
        (void)strings;
        (void)lengths;
        const char* text = instrumentedSource.c_str();
        return clCreateProgramWithSource(context, 1, &text, nullptr, error);
    }
    // Makes one buffer with room for the asked number of reports and one for a single counter.
    // Neither is filled here, and the instrumented kernel uses the counter as its write index, so
    // the profiler has to zero it before the run.
    cl_int CreateProfilingResources(cl_context context,
                                    cl_profiling_resources_info_ZAVIK* info) override {
        capacity = info->capacity;
        if (resourcesError != CL_SUCCESS) {
            return resourcesError;
        }
        cl_int code = CL_SUCCESS;
        *info->reportBuffer = clCreateBuffer(
            context, CL_MEM_READ_WRITE,
            info->capacity * sizeof(cl_profiling_kernel_aggregated_report_ZAVIK), nullptr, &code);
        *info->reportCountBuffer =
            clCreateBuffer(context, CL_MEM_READ_WRITE, sizeof(cl_uint), nullptr, &code);
        return code;
    }
    // The kit's runtime knows no instrumentation: the build goes without the profiling options.
    cl_int BuildProfiledProgram(cl_program program, const char* options) override {
        buildOptions = options;
        // The prefix is cut off by its length of 13 characters without being compared. Options
        // shorter than that would make substr throw, so the profiler must put the prefix first.
        const std::string plain = buildOptions.substr(std::strlen("-profiler -g "));
        return clBuildProgram(program, 0, nullptr, plain.c_str(), nullptr, nullptr);
    }
    cl_int GetKernelSymbols(cl_kernel, cl_il_symbols_query_ZAVIK* query) override {
        // The caller has to set this field to 1; anything else is refused, so a query that was not
        // prepared shows up as an error.
        if (query->one != 1) {
            return CL_INVALID_VALUE;
        }
        query->count = static_cast<uint32_t>(symbols.size());
        query->records = symbols.data();
        return CL_SUCCESS;
    }
};

// Starts the profiler without looking for devices, which lets it run on a machine that has no
// graphics device, and opens the internal state that the tests set and check.
class ProfilerProbe : public KernelProfiler {
public:
    explicit ProfilerProbe(std::unique_ptr<ProfilingExtension> extension)
        : KernelProfiler(std::move(extension), WithoutDevices{}) {}

    // The kit's CPU device takes the graphics device's place, with a queue of its own.
    void UseCpuAsGraphics() {
        KernelAnalyzer::SetAnalysisDevice(CL_DEVICE_TYPE_CPU);
        // The same devices are entered under both types, so code that asks for the graphics device
        // gets the CPU.
        mDevices.DevicesOfType(CL_DEVICE_TYPE_GPU) = mDevices.DevicesOfType(CL_DEVICE_TYPE_CPU);
        cl_context& graphics = mDevices.ContextOfType(CL_DEVICE_TYPE_GPU);
        graphics = mDevices.ContextOfType(CL_DEVICE_TYPE_CPU);
        // Two slots now hold one context handle. The additional reference lets each of them
        // release it once without the context vanishing under the other.
        clRetainContext(graphics);
    }

    using KernelProfiler::mILLines;
    using KernelProfiler::mLastMode;
    using KernelProfiler::mLinePairs;
    using KernelProfiler::mPlan;
    using KernelProfiler::mPointsByOclLine;
    using KernelProfiler::mProgram;
    using KernelProfiler::mUtilization;
};

// Makes a report on core 1, slice 0, half slice 1. The timestamps count up from the given stamp,
// so that every column of a dump has its own value and a shifted column would show.
cl_profiling_kernel_aggregated_report_ZAVIK Report(int eu, int thread, uint32_t start, uint32_t end,
                                                   uint32_t stamp) {
    cl_profiling_kernel_aggregated_report_ZAVIK report;
    std::memset(&report, 0, sizeof report);
    report.header = 0xABCD00u | 2u << 4 | 5u; // kernel 0xABCD, SIMD 16, unit 5
    report.thread = static_cast<uint8_t>(thread);
    report.unit = static_cast<uint8_t>(eu | 1 << 4 | 1 << 6);
    report.dispatchMask = 0xFFFF;
    report.startCycle = start;
    report.endCycle = end;
    for (uint32_t k = 0; k < kReportPointCount; ++k) {
        report.timestamps[k] = stamp + k;
    }
    return report;
}

class ProfilerTest : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration, so the raw pointer is set before
    // the profiler takes ownership of the same object. It stays usable for as long as the profiler
    // lives.
    ProfilerTest()
        : extension(new ScriptedExtension),
          profiler(std::unique_ptr<ScriptedExtension>(extension)) {}

    void SetUp() override {
        VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30, CL_DEVICE_TYPE_CPU);
        // The process id keeps parallel test processes from overwriting each other's files. The
        // string is a prefix for file names, not a directory.
        dir = GetTempDir() + "profiler_test_" + std::to_string(getpid()) + "_";
    }

    // Points of OpenCL lines 3, 5 and 8 at IL lines 30, 50 and 80.
    void SetPoints() {
        for (uint32_t line : {3u, 5u, 8u}) {
            // Fills the map that a profiled build would fill, so that lines can be selected
            // without building anything.
            profiler.mPointsByOclLine[line] = {line, 0, line * 10, 0};
        }
    }

    ScriptedExtension* extension; // owned by the profiler
    ProfilerProbe profiler;
    std::string dir;
};

} // namespace

TEST_F(ProfilerTest, ModesAndState) {
    const std::vector<std::pair<uint32_t, std::string>> table = {
        {1, "CL_PROFILING_MODE_TRACING_ZAVIK"},
        {2, "CL_PROFILING_MODE_IL_ZAVIK"},
        {3, "CL_PROFILING_MODE_ISA_ZAVIK"},
        {4, "CL_PROFILING_MODE_IL_AGGREGATED_ZAVIK"},
        {5, "CL_PROFILING_MODE_ISA_AGGREGATED_ZAVIK"}};
    for (const auto& row : table) {
        EXPECT_EQ(profiler.ProfilingModeToString(row.first), row.second);
    }
    // 0 and 6 are the neighbours of the valid range 1 to 5.
    EXPECT_EQ(Thrown([&] { profiler.ProfilingModeToString(0); }), "Unknown mode 0");
    EXPECT_EQ(Thrown([&] { profiler.ProfilingModeToString(6); }), "Unknown mode 6");

    for (unsigned long type :
         {CL_DEVICE_TYPE_CPU, CL_DEVICE_TYPE_GPU, CL_DEVICE_TYPE_ACCELERATOR}) {
        EXPECT_FALSE(profiler.IsProfilingEnabled(type));
    }
    // The 9 must disappear: the call replaces the content of the set and does not add to it.
    std::set<unsigned int> modes = {9};
    profiler.GetEnabledProfilingModes(modes);
    EXPECT_TRUE(modes.empty());
    for (unsigned int mode = 0; mode <= 6; ++mode) {
        EXPECT_FALSE(profiler.IsModeSupported(mode));
    }

    // Before any IL-aggregated run there are no IL results.
    EXPECT_EQ(Thrown([&] {
                  HWThreadUtilization results;
                  profiler.GetILProfilingResults(results);
              }),
              "Unknown mode 0");
    // The refusal quotes the name of the last mode. Mode 0 has no name, so naming it threw first
    // and gave the other text above; mode 1 can be named.
    profiler.mLastMode = 1;
    EXPECT_EQ(Thrown([&] {
                  HWThreadUtilization results;
                  profiler.GetILProfilingResults(results);
              }),
              "Cannot retrieve IL profiling results as the last profiling mode was "
              "CL_PROFILING_MODE_TRACING_ZAVIK");

    // The value occurs twice and the index of the first match, 1, is returned.
    EXPECT_EQ(KernelProfiler::FindLocalIndexForLocalSize({4, 8, 8}, 8), 1u);
    EXPECT_EQ(Thrown([] {
                  KernelProfiler::FindLocalIndexForLocalSize({4, 8}, 16);
              }),
              "Failed to find 16 in the list of values");
}

TEST_F(ProfilerTest, ProfilingLines) {
    SetPoints();
    // Start and end of each pair become IL lines: 3 gives 30, 8 gives 80 and 5 gives 50 twice. The
    // set merges the duplicate, so two pairs make three IL lines.
    profiler.SetProfilingLines({{3, 8}, {5, 5}});
    EXPECT_EQ(profiler.mLinePairs.size(), 2u);
    EXPECT_EQ(profiler.mILLines, (std::set<uint32_t>{30, 50, 80}));
    EXPECT_EQ(profiler.GetOCLLineForILLine(5), 5u);
    EXPECT_EQ(Thrown([&] { profiler.GetOCLLineForILLine(4); }),
              "Failed to find information on IL line #4");

    // A failure leaves no partial selection.
    EXPECT_EQ(Thrown([&] {
                  profiler.SetProfilingLines({{3, 5}, {5, 9}});
              }),
              "Failed to find profiling info for OpenCL start line 9 - cannot use it");
    EXPECT_TRUE(profiler.mLinePairs.empty());
    EXPECT_TRUE(profiler.mILLines.empty());
    EXPECT_EQ(Thrown([&] {
                  profiler.SetProfilingLines({{4, 5}});
              }),
              "Failed to find profiling info for OpenCL start line 4 - cannot use it");

    // The limit counts pairs as they are given; repeated ones are neither merged nor refused.
    std::vector<std::pair<unsigned, unsigned>> pairs(20, {3, 5});
    profiler.SetProfilingLines(pairs);
    EXPECT_EQ(profiler.mLinePairs.size(), 20u);
    pairs.push_back({3, 5});
    EXPECT_EQ(Thrown([&] { profiler.SetProfilingLines(pairs); }),
              "Please select no more than 20 lines to profile");
    // The 20 pairs accepted by the previous call are gone as well: a refused call does not bring
    // back the earlier selection.
    EXPECT_TRUE(profiler.mLinePairs.empty());
    EXPECT_TRUE(profiler.mILLines.empty());

    profiler.SetProfilingLines({{3, 5}});
    profiler.SetProfilingLines({});
    EXPECT_TRUE(profiler.mLinePairs.empty());
    EXPECT_TRUE(profiler.mILLines.empty());

    profiler.SetProfilingLines({{3, 8}});
    testing::internal::CaptureStdout();
    profiler.PrintProfilingPoints();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Set the following profiling points:\nOpenCL Line pairs\n\t3 -> 8\nIL lines\n\t30\n"
              "\t80\n");
}

TEST_F(ProfilerTest, ILDumpAndResults) {
    SetPoints();
    profiler.SetProfilingLines({{3, 5}});
    // The third report has the earliest start, 990, and the first the latest end, 1100, so the
    // range must be found over all of them: 1100 - 990 = 110.
    const std::vector<cl_profiling_kernel_aggregated_report_ZAVIK> reports = {
        Report(2, 1, 1000, 1100, 1010), Report(2, 3, 1050, 1070, 1060),
        Report(4, 1, 990, 995, 991)};
    // The arguments run first report, then count, while the dump below takes the count, then the
    // first report. The lines have to be selected beforehand, since their number decides how many
    // timestamps are used.
    profiler.ParseILProfilingResults(0, 3, reports.data());
    const std::string path = dir + "il.csv";
    profiler.DumpILProfilingResults(3, 0, reports.data(), path);
    const std::vector<std::string> lines = Lines(path);
    // Two heading lines, one line per report, then a blank line and three summary lines.
    ASSERT_EQ(lines.size(), 2u + 3u + 4u);
    EXPECT_EQ(lines[0],
              "FFID,SIMD,IP,DM,TMProlog,TMEpilog,KED,TID,EUID,HSID,SID,CID,T0,T1,T2,T3,T4,"
              "T5,T6,T7,T8,T9,T10,T11,T12,T13,T14,T15,T16,T17,T18,T19");
    EXPECT_EQ(lines[1],
              "Fixed Function ID,SIMD,Kernel ID,Dispatch Mask,Kernel Start timestamp,Kernel end "
              "timestamp,Total execution time,Thread ID,EUID,Half Slice ID,Slice ID,Core ID,"
              "Timestamp0,Timestamp1,Timestamp2,Timestamp3,Timestamp4,Timestamp5,Timestamp6,"
              "Timestamp7,Timestamp8,Timestamp9,Timestamp10,Timestamp11,Timestamp12,Timestamp13,"
              "Timestamp14,Timestamp15,Timestamp16,Timestamp17,Timestamp18,Timestamp19");
    // The packed fields come out decoded: 43981 is kernel 0xABCD, 65535 the full dispatch mask,
    // 100 the duration, followed by thread 1, EU 2, half slice 1, slice 0 and core 1.
    EXPECT_EQ(lines[2], "5,16,43981,65535,1000,1100,100,1,2,1,0,1,1010,1011,1012,1013,1014,1015,"
                        "1016,1017,1018,1019,1020,1021,1022,1023,1024,1025,1026,1027,1028,1029");
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6], "Absolute first cycle,990");
    EXPECT_EQ(lines[7], "Absolute last cycle,1100");
    EXPECT_EQ(lines[8], "Range,110");

    // Skipping the first report; a wrapped duration stays unsigned.
    std::vector<cl_profiling_kernel_aggregated_report_ZAVIK> wrapped = {Report(0, 0, 5, 3, 0)};
    wrapped.insert(wrapped.begin(), reports[0]);
    profiler.DumpILProfilingResults(2, 1, wrapped.data(), path);
    const std::vector<std::string> again = Lines(path);
    ASSERT_EQ(again.size(), 2u + 1u + 4u);
    EXPECT_EQ(again[2].substr(0, 38), "5,16,43981,65535,5,3,4294967294,0,0,1,");

    // Nothing for an empty path; an unwritable one is reported.
    profiler.DumpILProfilingResults(3, 0, reports.data(), "");
    EXPECT_EQ(
        Thrown([&] { profiler.DumpILProfilingResults(3, 0, reports.data(), dir + "none/il.csv"); }),
        "Failed to open output file");

    // The IL results: two points per report, two EUs.
    profiler.mLastMode = 4;
    HWThreadUtilization results;
    profiler.GetILProfilingResults(results);
    EXPECT_EQ(results.ilPointCount, 2u);
    EXPECT_EQ(results.lastCycle, 110u);
    ASSERT_EQ(results.GetFullResults().size(), 2u);
    const OneEUStatisticsResults& unit = results.GetFullResults().begin()->second;
    EXPECT_EQ(unit.details.eu, 2);
    // Both EUs share core, slice and half slice, so the EU number is all that is left of the text.
    EXPECT_EQ(unit.details.String(true, results.history), "EU 2");
    // Starts are relative to the first cycle, 1050 - 990 = 60, while the point stamps below keep
    // their absolute values.
    EXPECT_EQ(unit.threads.at(3).starts, (std::vector<uint32_t>{60}));
    EXPECT_EQ(unit.points[1].samples, (std::vector<uint32_t>{1011, 1061}));
    // Both variables start with wrong values to prove that they are written. The range reads 0 to
    // 110 here, no longer 990 to 1100.
    unsigned int first = 1;
    unsigned int last = 0;
    profiler.GetProfilingCycleRange(first, last);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 110u);
    std::remove(path.c_str());
}

TEST_F(ProfilerTest, TracingDump) {
    std::vector<cl_profiling_kernel_trace_report_ZAVIK> reports(3);
    std::memset(reports.data(), 0, reports.size() * sizeof reports[0]);
    cl_profiling_kernel_trace_report_ZAVIK& r = reports[1];
    r.timestampLowProlog = 11;
    r.timestampHighProlog = 12;
    r.simd = 16;
    r.eventProlog = 200;
    r.eventEpilog = 201;
    // The low four bits are filled to show that they are dropped: the kernel column reads 0x123 =
    // 291.
    r.kernelWord = 0x123u << 4 | 0xF;
    r.timestampLowEpilog = 21;
    r.timestampHighEpilog = 22;
    r.dispatchMask = 0xFF;
    r.thread = 0xF6;   // thread 6
    r.unit = 0x2B;     // EU 11, slice 1
    r.priority = 0x85; // priority 5, class 1
    // Only the low bits count here: 0x37 is printed as 7.
    r.fixedFunction = 0x37;
    const std::string path = dir + "trace.csv";
    // The dump starts at report 1 of 3. The all-zero report after it is still written, as a line
    // of zeros.
    profiler.DumpTracingResults(3, 1, reports.data(), path);
    const std::vector<std::string> lines = Lines(path);
    ASSERT_EQ(lines.size(), 3u); // the header and n - 1 reports
    EXPECT_EQ(lines[0], "TimestampLowProlog,TimestampHighProlog,SIMD,TEventProlog,TEventEpilog,"
                        "Kernel ID,TimestampLowEpilog,TimestampHighEpilog,DispatchMask,TID,EUID,"
                        "HSID,SID,CID,Priority,PriorityClass,FFID");
    EXPECT_EQ(lines[1], "11,12,16,200,201,291,21,22,255,6,11,0,1,0,5,1,7");
    EXPECT_EQ(lines[2], "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0");
    std::remove(path.c_str());
}

TEST_F(ProfilerTest, PrintedMode) {
    cl_profiling_info_ZAVIK info;
    // Fields that are not set below, such as the one for the cores filter, then print as false.
    std::memset(&info, 0, sizeof info);
    info.mode = 4;
    info.name = "aggregated";
    info.reportDataSize = 96;
    info.maxProfilePoints = 20;
    info.partitionCount = 2;
    info.hardwareThreadCount = 7;
    info.gpuTimestamp = 1;
    // Bits 0 and 2 are set, so timestamp and sampler message print as true, and stall counter and
    // data port message, on bits 1 and 3, as false.
    info.pointKinds = 0x5;
    testing::internal::CaptureStdout();
    // A null mode prints nothing: the captured text starts with the mode printed after it.
    profiler.PrintProfilingMode(nullptr);
    profiler.PrintProfilingMode(&info);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n\nProfiling mode nr: 4\n\tName: aggregated\n\tReport data size: 96\n"
              "\tMax profile points:\t20\n\tPartition count: 2\tHardware thread count: 7\n"
              "\tIs cores filter avaiable: false\n\tIs GPU timestamp available:\ttrue\n"
              "\tIs profiling point - timstamp available: true\n"
              "\tIs profiling point - stall counter available: false\n"
              "\tIs profiling point - sampler message available: true\n"
              "\tIs profiling point - data port message available: false\n");
}

namespace {

// No argument of its own: the analyzer cannot select kernels on a graphics device that is the
// CPU in disguise, so nothing is bound but the two report buffers.
const char* const kSource = "__kernel void k() {}\n";

// The instrumented kernel: each work item writes one report (thread = item % 4, EU 1, start
// 100 + 10 * item, end 150 + 10 * item, every timestamp 1000 + item) and counts it.
const char* const kInstrumented =
    "__kernel void k(__global uint* reports, __global uint* count) {\n"
    "  uint i = (uint)get_global_id(0);\n"
    "  __global uint* r = reports + atomic_inc(count) * 24;\n"
    "  r[0] = (2u << 4) | (i << 8);\n"
    "  r[1] = (i & 3u) | (1u << 8);\n"
    "  r[2] = 100u + 10u * i;\n"
    "  r[3] = 150u + 10u * i;\n"
    "  for (int p = 0; p < 20; ++p) r[4 + p] = 1000u + i;\n"
    "}\n";

// Runs real OpenCL kernels on the CPU device, with kInstrumented in place of what a driver would
// have instrumented. All statistics that the tests expect follow from its formulas for start, end
// and timestamps.
class ProfiledRunTest : public ProfilerTest {
protected:
    void SetUp() override {
        ProfilerTest::SetUp();
        profiler.UseCpuAsGraphics();
        // A record is 24 words: header, thread and unit, start, end and 20 timestamps. The atomic
        // counter gives each work item its own slot, so the order of the reports is not fixed, and
        // the tests check counts, means and ranges instead of single rows.
        extension->instrumentedSource = kInstrumented;
        // OpenCL lines 7, 7, none, 9, 7 at IL lines 70, 71, 72, 90, 75.
        extension->symbols = {{70, 0, nullptr, 7, 0, nullptr, nullptr},
                              {71, 0, nullptr, 7, 0, nullptr, nullptr},
                              {72, 0, nullptr, kNoLine, 0, nullptr, nullptr},
                              {90, 0, nullptr, 9, 0, nullptr, nullptr},
                              {75, 0, nullptr, 7, 0, nullptr, nullptr}};
    }

    void PreparePoints() {
        // The preset 1 must be replaced by the lines found. They come back sorted and without
        // duplicates, and the record without a line adds none.
        std::vector<unsigned int> lines = {1};
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(Thrown([&] {
                      profiler.GetPossibleProfilingPointsForKernel(kSource, "k", lines, "", 4);
                  }),
                  "<nothing thrown>");
        EXPECT_EQ(lines, (std::vector<unsigned int>{7, 9}));
    }
};

} // namespace

TEST_F(ProfiledRunTest, ProfilingPointsOfABuild) {
    PreparePoints();
    EXPECT_EQ(extension->kernelName, "k");
    EXPECT_EQ(extension->mode, 4u);
    // This build only looks for possible points, so none are requested yet.
    EXPECT_TRUE(extension->points.empty());
    EXPECT_EQ(extension->buildOptions, "-profiler -g ");
    const ProfilingPointsInfo& seven = profiler.mPointsByOclLine.at(7);
    EXPECT_EQ(seven.mOclLine, 7u);
    EXPECT_EQ(seven.mOrdinal, 2u);
    EXPECT_EQ(seven.mILLine, 75u);
    EXPECT_EQ(seven.mPrevRecordCount, 1u);
    const ProfilingPointsInfo& nine = profiler.mPointsByOclLine.at(9);
    EXPECT_EQ(nine.mOrdinal, 1u);
    EXPECT_EQ(nine.mILLine, 90u);
    EXPECT_EQ(nine.mPrevRecordCount, 3u);

    extension->programError = CL_OUT_OF_RESOURCES;
    std::vector<unsigned int> lines;
    // The full text goes on after this beginning, so only the start is compared: rfind with
    // position 0 returns 0 just when the text begins with the pattern.
    EXPECT_EQ(Thrown([&] {
                  profiler.GetPossibleProfilingPointsForKernel(kSource, "k", lines, "", 4);
              }).rfind("Failed to create profiled program", 0),
              0u);
    // Has to be reset, or the creation would fail again before the kernel name is looked up. The
    // instrumented source defines only k, so "other" cannot be found.
    extension->programError = CL_SUCCESS;
    EXPECT_EQ(Thrown([&] {
                  profiler.GetPossibleProfilingPointsForKernel(kSource, "other", lines, "", 4);
              }).rfind("Failed to get a kernel named 'other' from the profiled program", 0),
              0u);
}

TEST_F(ProfiledRunTest, WithoutTheExtension) {
    // This machine has no graphics device: the profiler cannot be made for real.
    EXPECT_EQ(Thrown([] { KernelProfiler real; }),
              "Failed to retrieve the number of devices: -1 (CL_DEVICE_NOT_FOUND)");

    // With the device in place, the missing extension is the only reason left for the refusal.
    ProfilerProbe bare(nullptr);
    bare.UseCpuAsGraphics();
    std::vector<unsigned int> lines;
    EXPECT_EQ(Thrown([&] { bare.GetPossibleProfilingPointsForKernel(kSource, "k", lines, "", 4); }),
              "Deep kernel analysis is not supported on the current device");
    EXPECT_TRUE(lines.empty());
}

TEST_F(ProfiledRunTest, AnAggregatedRunIsReadDumpedAndReleased) {
    PreparePoints();
    profiler.mPlan.SetMaxWorkGroupSize(256); // what selecting the kernel would have found
    // Four work items in groups of two: the kernel writes four reports, and both sizes appear in
    // the name of the dump file.
    profiler.SetGroupSizes(DIM_X, "4", "2");
    profiler.SetProfilingLines({{7, 9}});
    EXPECT_EQ(Thrown([&] { profiler.SetKernelArgument(0, nullptr); }),
              "Invalid index - The kernel has no aruments");

    // On this platform the backslash is an ordinary character of the file name, not a separator.
    // Kernel name, global size 4 and local size 2 make up the rest.
    const std::string path = GetTempDir() + "\\k_IL_Profiling_Dump__4_2.csv";
    // A file left from an earlier run must not pass for the dump of this one.
    std::remove(path.c_str());
    ASSERT_EQ(Thrown([&] { EXPECT_EQ(profiler.Profile(4, true), CL_SUCCESS); }),
              "<nothing thrown>");
    EXPECT_EQ(extension->points.size(), 2u);
    EXPECT_EQ(extension->points[0].kind, 1u);
    EXPECT_EQ(extension->points[0].ilLine, 75u);
    EXPECT_EQ(extension->points[1].ilLine, 90u);
    // The kernel takes one slot per work item without checking a limit, so the buffer must hold at
    // least four reports.
    EXPECT_EQ(extension->capacity, 4u);
    EXPECT_EQ(profiler.mProgram.Handle(), nullptr); // released with the run
    KernelAnalysisLocalConfiguration global;
    KernelAnalysisLocalConfiguration local;
    profiler.GetFinalLocalGroupSizes(global, local);
    EXPECT_EQ(global.x, 4u);
    EXPECT_EQ(local.x, 2u);
    // A dimension that was not given stays 0; it is not filled up to 1.
    EXPECT_EQ(global.y, 0u);

    const std::vector<std::string> lines = Lines(path);
    ASSERT_EQ(lines.size(), 2u + 4u + 4u);
    EXPECT_EQ(lines[7], "Absolute first cycle,100");
    // Items 0 to 3 start at 100 to 130 and end at 150 to 180, so the range is 180 - 100 = 80.
    EXPECT_EQ(lines[9], "Range,80");

    HWThreadUtilization results;
    profiler.GetILProfilingResults(results);
    ASSERT_EQ(results.GetFullResults().size(), 1u);
    const OneEUStatisticsResults& unit = results.GetFullResults().begin()->second;
    EXPECT_EQ(unit.details.eu, 1);
    EXPECT_EQ(unit.reportCount, 4u);
    EXPECT_EQ(unit.simdWidth, 16u);
    EXPECT_EQ(unit.threads.size(), 4u);
    EXPECT_FLOAT_EQ(unit.fullKernel.mean, 50);
    EXPECT_EQ(results.lastCycle, 80u);
    ASSERT_EQ(unit.points.size(), 2u);
    // The stamps are 1000 to 1003, with mean 1001.5.
    EXPECT_FLOAT_EQ(unit.points[0].mean, 1001.5f);
    std::remove(path.c_str());

    // Without a dump file the statistics are still filled.
    ASSERT_EQ(Thrown([&] { profiler.Profile(4, false); }), "<nothing thrown>");
    profiler.GetILProfilingResults(results);
    // Still 4 and not 8: each run starts its statistics afresh, and the object passed in is
    // overwritten.
    EXPECT_EQ(results.GetFullResults().begin()->second.reportCount, 4u);
    EXPECT_TRUE(Lines(path).empty());

    // A tracing run dumps every report but the first, and has no IL results.
    ASSERT_EQ(Thrown([&] { profiler.Profile(1, true); }), "<nothing thrown>");
    const std::vector<std::string> traced = Lines(path);
    // One heading line and three of the four reports; a trace has no summary.
    ASSERT_EQ(traced.size(), 1u + 3u);
    EXPECT_EQ(traced[0].substr(0, 19), "TimestampLowProlog,");
    EXPECT_EQ(Thrown([&] { profiler.GetILProfilingResults(results); }),
              "Cannot retrieve IL profiling results as the last profiling mode was "
              "CL_PROFILING_MODE_TRACING_ZAVIK");
    std::remove(path.c_str());

    // A mode that cannot be dumped runs, then fails and releases the run.
    EXPECT_EQ(Thrown([&] { profiler.Profile(2, false); }),
              "Unknown profiling mode - cannot dump results");
    EXPECT_EQ(profiler.mProgram.Handle(), nullptr);
    EXPECT_EQ(profiler.mLastMode, 2u);

    // The program already exists when the resources fail, so it has to be released on this path
    // too.
    extension->resourcesError = CL_OUT_OF_HOST_MEMORY;
    EXPECT_EQ(Thrown([&] {
                  profiler.Profile(4, false);
              }).rfind("Failed to create kernel profiling resources.", 0),
              0u);
    EXPECT_EQ(profiler.mProgram.Handle(), nullptr);

    // Two local sizes are given. The scripted resource error is still set, yet the text is about
    // the group size, so this check comes before any call to the extension.
    profiler.SetGroupSizes(DIM_X, "4", "1,2");
    const int programs = extension->programs;
    EXPECT_EQ(Thrown([&] { profiler.Profile(4, false); }),
              "Profiling can only take place on a single local group size");
    EXPECT_EQ(extension->programs, programs); // nothing built
}
