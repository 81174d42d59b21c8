// KernelProfiler.cpp - the profiled build, its profiling points, the profiled run and the dumps.
#include "profiler/KernelProfiler.h"

#include "common/ClTexts.h"
#include "common/KitError.h"
#include "common/Paths.h"
#include "common/Stringify.h"
#include "common/UserFiles.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include <unistd.h>

namespace Zavik::OpenCL::Tools {

namespace {

// Builds an OpenCL kernel with profiling instrumentation, runs it once and turns its reports into
// statistics and CSV dumps. GetPossibleProfilingPointsForKernel comes first: it stores the source
// and kernel name and maps OpenCL lines to IL lines. SetProfilingLines picks points from that map,
// SetKernelArgument collects arguments, and Profile builds again with those points, launches,
// reads back and releases what the run held. Aggregated IL reports go into mUtilization, which is
// kept after the run for GetILProfilingResults. The runtime's extension is reached through
// ProfilingExtension, and Extension throws when there is none.
constexpr cl_device_type kGraphics = CL_DEVICE_TYPE_GPU;
const char* const kNotSupported = "Deep kernel analysis is not supported on the current device";

// The extension as the runtime offers it, through the addresses of its two entry points.
class RuntimeProfilingExtension : public ProfilingExtension {
public:
    using CreateProgram = cl_program(CL_API_CALL*)(cl_context, cl_uint, const char**, const size_t*,
                                                   cl_profiled_program_info_ZAVIK*, cl_uint,
                                                   cl_int*);
    using CreateResources = cl_int(CL_API_CALL*)(cl_context, cl_profiling_resources_info_ZAVIK*);

    RuntimeProfilingExtension(CreateProgram program, CreateResources resources)
        : mProgram(program), mResources(resources) {}

    cl_program CreateProfiledProgram(cl_context context, cl_uint count, const char** strings,
                                     const size_t* lengths, cl_profiled_program_info_ZAVIK* info,
                                     cl_uint flags, cl_int* error) override {
        return mProgram(context, count, strings, lengths, info, flags, error);
    }
    cl_int CreateProfilingResources(cl_context context,
                                    cl_profiling_resources_info_ZAVIK* info) override {
        return mResources(context, info);
    }
    // A device count of 0 with a null list makes clBuildProgram build for the devices the program
    // is associated with, and without a callback the call returns when the build is done.
    cl_int BuildProfiledProgram(cl_program program, const char* options) override {
        return clBuildProgram(program, 0, nullptr, options, nullptr, nullptr);
    }
    cl_int GetKernelSymbols(cl_kernel kernel, cl_il_symbols_query_ZAVIK* query) override {
        return clGetKernelInfo(kernel, CL_KERNEL_IL_SYMBOLS_ZAVIK, sizeof *query, query, nullptr);
    }

private:
    CreateProgram mProgram;
    CreateResources mResources;
};

// Clearing the handle makes a second call harmless, which matters because Cleanup_Profiler runs at
// the end of Profile and again in the destructor. The result tells whether there was anything to
// release.
bool ReleaseHeld(cl_mem& memory) {
    if (memory == nullptr) {
        return false;
    }
    clReleaseMemObject(memory);
    memory = nullptr;
    return true;
}

// A dump's text, written into its file when it goes, as a file stream flushes when it closes. The
// file lies in the per-user directory: it is opened without following a link someone left at its
// name (OpenFileForWriting).
class DumpFile : public std::ostringstream {
public:
    DumpFile() = default;
    DumpFile(const DumpFile&) = delete;
    DumpFile& operator=(const DumpFile&) = delete;
    // With no file open the text is simply dropped. Closing the FILE also closes the descriptor
    // that fdopen took over.
    ~DumpFile() override {
        if (mFile != nullptr) {
            const std::string text = str();
            std::fwrite(text.data(), 1, text.size(), mFile);
            std::fclose(mFile);
        }
    }
    // When fdopen fails, the descriptor still belongs to this function and has to be closed here,
    // or it would leak.
    bool open(const std::string& path) {
        const int fd = OpenFileForWriting(path, false);
        mFile = fd < 0 ? nullptr : fdopen(fd, "wb");
        if (mFile == nullptr && fd >= 0) {
            close(fd);
        }
        return mFile != nullptr;
    }

private:
    FILE* mFile = nullptr;
};

// Opens a dump for writing; an empty path writes nothing.
bool OpenDump(DumpFile& out, const std::string& path) {
    // False means that no dump was asked for and the caller returns quietly; a path that cannot be
    // opened throws instead.
    if (path.empty()) {
        return false;
    }
    if (!out.open(path)) {
        throw KitError("Failed to open output file");
    }
    return true;
}

} // namespace

// Both entry points are needed, one for the instrumented program and one for the report buffers,
// so a runtime that offers just one of them counts as not having the extension.
std::unique_ptr<ProfilingExtension> LookUpProfilingExtension(cl_platform_id platform) {
    if (platform == nullptr) {
        return nullptr;
    }
    void* program =
        clGetExtensionFunctionAddressForPlatform(platform, "clCreateProfiledProgramZAVIK");
    void* resources =
        clGetExtensionFunctionAddressForPlatform(platform, "clCreateProfilingResourcesZAVIK");
    if (program == nullptr || resources == nullptr) {
        return nullptr;
    }
    return std::make_unique<RuntimeProfilingExtension>(
        reinterpret_cast<RuntimeProfilingExtension::CreateProgram>(program),
        reinterpret_cast<RuntimeProfilingExtension::CreateResources>(resources));
}

// The devices are opened first because the lookup needs their platform. A null extension is not an
// error yet: the object can be constructed, and Extension throws at the first use.
KernelProfiler::KernelProfiler() {
    mDevices.Open(kGraphics);
    InitializeProfiler(kGraphics);
    mExtension = LookUpProfilingExtension(mDevices.Platform());
}

KernelProfiler::KernelProfiler(std::unique_ptr<ProfilingExtension> extension, WithoutDevices)
    : mExtension(std::move(extension)) {
    InitializeProfiler(kGraphics);
}

// Profile releases what a run made; whatever a failed build left goes here, so that nothing
// outlives the profiler.
KernelProfiler::~KernelProfiler() {
    Cleanup_Profiler();
}

ProfilingExtension& KernelProfiler::Extension() const {
    if (mExtension == nullptr) {
        throw KitError(kNotSupported);
    }
    return *mExtension;
}

void KernelProfiler::InitializeProfiler(unsigned long /*deviceType*/) {
    mProfilingEnabled = false;
}

int KernelProfiler::SetAnalysisDevice(unsigned long deviceType) {
    mDevices.Open(deviceType);
    InitializeProfiler(deviceType);
    return 0;
}

bool KernelProfiler::IsProfilingEnabled(unsigned long deviceType) {
    InitializeProfiler(deviceType);
    return mProfilingEnabled;
}

bool KernelProfiler::IsModeSupported(unsigned int mode) const {
    return mEnabledModes.count(mode) != 0;
}

void KernelProfiler::GetEnabledProfilingModes(std::set<unsigned int>& modes) const {
    modes = mEnabledModes;
}

std::string KernelProfiler::ProfilingModeToString(cl_kernel_profiling_mode_ZAVIK mode) const {
    switch (mode) {
    case CL_PROFILING_MODE_TRACING_ZAVIK:
        return "CL_PROFILING_MODE_TRACING_ZAVIK";
    case CL_PROFILING_MODE_IL_ZAVIK:
        return "CL_PROFILING_MODE_IL_ZAVIK";
    case CL_PROFILING_MODE_ISA_ZAVIK:
        return "CL_PROFILING_MODE_ISA_ZAVIK";
    case CL_PROFILING_MODE_IL_AGGREGATED_ZAVIK:
        return "CL_PROFILING_MODE_IL_AGGREGATED_ZAVIK";
    case CL_PROFILING_MODE_ISA_AGGREGATED_ZAVIK:
        return "CL_PROFILING_MODE_ISA_AGGREGATED_ZAVIK";
    default:
        throw KitError("Unknown mode " + stringify(mode));
    }
}

// The point kinds are tested bit by bit: a value of 5 (binary 0101) prints true for the timestamp
// and the sampler message and false for the other two. A null name is printed as an empty text,
// since %s must not be given null.
void KernelProfiler::PrintProfilingMode(const cl_profiling_info_ZAVIK* info) const {
    if (info == nullptr) {
        return;
    }
    const auto flag = [](bool value) { return value ? "true" : "false"; };
    std::printf("\n\nProfiling mode nr: %d\n", static_cast<int>(info->mode));
    std::printf("\tName: %s\n", info->name != nullptr ? info->name : "");
    std::printf("\tReport data size: %d\n", static_cast<int>(info->reportDataSize));
    std::printf("\tMax profile points:\t%d\n", static_cast<int>(info->maxProfilePoints));
    std::printf("\tPartition count: %d", static_cast<int>(info->partitionCount));
    std::printf("\tHardware thread count: %d\n", static_cast<int>(info->hardwareThreadCount));
    std::printf("\tIs cores filter avaiable: %s\n", flag(info->coresFilter != 0));
    std::printf("\tIs GPU timestamp available:\t%s\n", flag(info->gpuTimestamp != 0));
    std::printf("\tIs profiling point - timstamp available: %s\n", flag(info->pointKinds & 1));
    std::printf("\tIs profiling point - stall counter available: %s\n", flag(info->pointKinds & 2));
    std::printf("\tIs profiling point - sampler message available: %s\n",
                flag(info->pointKinds & 4));
    std::printf("\tIs profiling point - data port message available: %s\n",
                flag(info->pointKinds & 8));
}

void KernelProfiler::GetProfilingCycleRange(unsigned int& first, unsigned int& last) const {
    mUtilization.GetProfilingCycleRange(first, last);
}

// These are the sizes LaunchProfiledKernel noted before it enqueued the kernel. A local size of 0
// stays 0 here, even though the runtime then picked one itself.
void KernelProfiler::GetFinalLocalGroupSizes(KernelAnalysisLocalConfiguration& global,
                                             KernelAnalysisLocalConfiguration& local) const {
    global = mFinalGlobal;
    local = mFinalLocal;
}

// Needs the profiled kernel, so it has to run between BuildProfiledProgram and Cleanup_Profiler.
// The records belong to the runtime, and the query holds just a pointer to them.
void KernelProfiler::QuerySymbols(cl_il_symbols_query_ZAVIK& query,
                                  const std::string& failure) const {
    std::memset(&query, 0, sizeof query);
    query.reserved0 = 0;
    query.one = 1;
    const cl_int code = Extension().GetKernelSymbols(mProfiledKernel, &query);
    if (code != CL_SUCCESS) {
        throw KitError(FormatClError(failure, code));
    }
    // A count without records would make the caller's loop read through null, so it is reported
    // like a failed query.
    if (query.count != 0 && query.records == nullptr) {
        throw KitError(FormatClError(failure, CL_INVALID_VALUE));
    }
}

// Starts a new analysis: the stored source and name are what Profile later builds from, and
// arguments set earlier are dropped, so SetKernelArgument and SetProfilingLines belong after this
// call. The point map is emptied before the build, so a failure leaves no points of the previous
// kernel behind. The lines handed out are ascending and without duplicates.
void KernelProfiler::GetPossibleProfilingPointsForKernel(const std::string& source,
                                                         const std::string& kernelName,
                                                         std::vector<unsigned int>& oclLines,
                                                         const std::string& buildOptions,
                                                         cl_kernel_profiling_mode_ZAVIK mode) {
    mPointsByOclLine.clear();
    mSource = source;
    mKernelName = kernelName;
    mArguments.clear();

    BuildProfiledProgram(mode, buildOptions);
    cl_il_symbols_query_ZAVIK query;
    QuerySymbols(query, "Failed to get kernel symbols data");

    oclLines.clear();
    std::set<unsigned int> lines;
    uint32_t previous = kNoLine;
    uint32_t ordinal = 0;
    uint32_t runCount = 0;
    for (uint32_t i = 0; i < query.count; ++i) {
        const cl_il_symbol_record_ZAVIK& record = query.records[i];
        if (record.oclLine == kNoLine || record.oclLine == previous) {
            ++runCount;
            continue;
        }
        previous = record.oclLine;
        lines.insert(record.oclLine);
        mPointsByOclLine[record.oclLine] = {record.oclLine, ordinal, record.ilLine, runCount};
        ++ordinal;
        runCount = 1;
    }
    oclLines.assign(lines.begin(), lines.end());
}

// The lines must be among those the last GetPossibleProfilingPointsForKernel found. The choice is
// replaced as a whole, and the IL lines gathered here become the points of the next build.
void KernelProfiler::SetProfilingLines(
    const std::vector<std::pair<unsigned int, unsigned int>>& pairs) {
    mLinePairs.clear();
    mILLines.clear();
    try {
        if (pairs.size() > kReportPointCount) {
            throw KitError("Please select no more than 20 lines to profile");
        }
        for (const auto& pair : pairs) {
            const auto start = mPointsByOclLine.find(pair.first);
            if (start == mPointsByOclLine.end()) {
                throw KitError("Failed to find profiling info for OpenCL start line " +
                               stringify(pair.first) + " - cannot use it");
            }
            const auto end = mPointsByOclLine.find(pair.second);
            if (end == mPointsByOclLine.end()) {
                throw KitError("Failed to find profiling info for OpenCL start line " +
                               stringify(pair.second) + " - cannot use it");
            }
            mLinePairs.emplace_back(pair.first, pair.second);
            mILLines.insert(start->second.mILLine);
            mILLines.insert(end->second.mILLine);
        }
    } catch (...) {
        // Pairs accepted before the bad one are dropped too, so a failed call leaves no selection
        // rather than half of one.
        mLinePairs.clear();
        mILLines.clear();
        throw;
    }
}

void KernelProfiler::PrintProfilingPoints() const {
    std::cout << "Set the following profiling points:\n"
              << "OpenCL Line pairs\n";
    for (const auto& pair : mLinePairs) {
        std::cout << '\t' << pair.first << " -> " << pair.second << '\n';
    }
    std::cout << "IL lines\n";
    for (uint32_t line : mILLines) {
        std::cout << '\t' << line << '\n';
    }
    std::cout.flush();
}

unsigned int KernelProfiler::GetOCLLineForILLine(unsigned int line) const {
    const auto found = mPointsByOclLine.find(line);
    if (found == mPointsByOclLine.end()) {
        throw KitError("Failed to find information on IL line #" + stringify(line));
    }
    return found->second.mOclLine;
}

// Only keeps the pointer; the value reaches the kernel in FinalizeSetKernelArgs, because Profile
// creates that kernel anew. The variable therefore has to stay alive until Profile has run.
// Setting an index again replaces the earlier variable.
cl_int KernelProfiler::SetKernelArgument(unsigned int index, VornakBaseVariable* variable) {
    ValidateIndex(index);
    mArguments[index] = variable;
    return CL_SUCCESS;
}

// Returns how many stored arguments went, 1 or 0 when the index was not set.
size_t KernelProfiler::UnSetKernelArgument(unsigned int index) {
    ValidateIndex(index);
    KernelAnalyzer::UnSetKernelArgument(index);
    return mArguments.erase(index);
}

// Applies the stored arguments to the selected kernel, which BuildProfiledProgram has just made
// the profiled one. The returned count serves as the index of the first extra argument in
// PrepareReportBuffers.
size_t KernelProfiler::FinalizeSetKernelArgs() {
    for (const auto& argument : mArguments) {
        const cl_int result = KernelAnalyzer::SetKernelArgument(argument.first, argument.second);
        if (result != CL_SUCCESS) {
            throw KitError(FormatClError("Failed to set kernel argument #" +
                                             stringify(argument.first) + " on the profiled kernel",
                                         result));
        }
    }
    return mArguments.size();
}

// Gives the position of the first match: 16 in the list 8, 16, 32 gives 1. A missing value throws,
// so no index has to be reserved to mean not found.
size_t KernelProfiler::FindLocalIndexForLocalSize(const std::vector<int>& values, int value) {
    const auto found = std::find(values.begin(), values.end(), value);
    if (found == values.end()) {
        throw KitError("Failed to find " + stringify(value) + " in the list of values");
    }
    return static_cast<size_t>(found - values.begin());
}

// Builds the source normally first, then creates and builds the instrumented program in its place
// and selects its kernel. It can be called repeatedly, since the kernel and program of the
// previous build are let go on the way.
void KernelProfiler::BuildProfiledProgram(cl_kernel_profiling_mode_ZAVIK mode,
                                          const std::string& options) {
    std::string log;
    std::string cacheText;
    VerifyProgramBuildFromString(mSource, log, cacheText, kGraphics, options);
    ProfilingExtension& extension = Extension();

    std::vector<cl_profiling_point_ZAVIK> points;
    for (uint32_t line : mILLines) {
        points.push_back({1, line});
    }
    cl_profiled_program_info_ZAVIK info;
    std::memset(&info, 0, sizeof info);
    // The info borrows its pointers from the member string and the local vector, so both must stay
    // unchanged until CreateProfiledProgram has returned.
    info.kernelName = mKernelName.c_str();
    info.mode = mode;
    info.pointCount = static_cast<uint32_t>(points.size());
    info.points = points.empty() ? nullptr : points.data();

    if (mProfiledKernel != nullptr) {
        // The selection is a pointer to the member, not to the kernel itself, so it has to be
        // dropped before the member is released and set to null.
        if (mSelectedKernel == &mProfiledKernel) {
            mSelectedKernel = nullptr;
        }
        clReleaseKernel(mProfiledKernel);
        mProfiledKernel = nullptr;
    }
    // The verification build's kernels keep their program alive and stay selectable in the
    // analyzer; only its program handle gives way to the profiled program.
    mProgram.ReplaceHandle(nullptr);
    const char* text = mSource.c_str();
    cl_int code = CL_SUCCESS;
    mProgram.ReplaceHandle(extension.CreateProfiledProgram(mDevices.ContextOfType(kGraphics), 1,
                                                           &text, nullptr, &info, 1, &code));
    if (code != CL_SUCCESS) {
        throw KitError(FormatClError("Failed to create profiled program", code));
    }

    // The caller's options follow the profiling ones: "-DN=4" becomes "-profiler -g -DN=4". An
    // empty text leaves a trailing space.
    const std::string buildOptions = "-profiler -g " + options;
    code = extension.BuildProfiledProgram(mProgram.Handle(), buildOptions.c_str());
    if (code != CL_SUCCESS) {
        throw KitError(FormatClError("Failed to build the OpenCL program for profiling", code));
    }
    mProfiledKernel = clCreateKernel(mProgram.Handle(), mKernelName.c_str(), &code);
    if (code != CL_SUCCESS) {
        mProfiledKernel = nullptr;
        throw KitError(FormatClError(
            "Failed to get a kernel named '" + mKernelName + "' from the profiled program", code));
    }
    mDeviceType = kGraphics;
    // From here on the analyzer's own calls, such as setting arguments, work on the profiled
    // kernel.
    mSelectedKernel = &mProfiledKernel;
}

// Runs exactly one configuration, builds with the points chosen earlier and cleans up whether the
// run succeeds or throws. Errors of the run arrive as exceptions; the returned code is that of
// releasing the program.
cl_int KernelProfiler::Profile(cl_kernel_profiling_mode_ZAVIK mode, bool dumpToFile) {
    unsigned long dimensions = 0;
    mPlan.PrepareDimensionsToAnalyze(dimensions);
    mPlan.PlanConfigurations(static_cast<unsigned int>(dimensions));
    // With no configuration there are no sizes to run with either.
    if (mPlan.Configurations().size() != 1) {
        throw KitError("Profiling can only take place on a single local group size");
    }
    BuildProfiledProgram(mode, "");
    try {
        RunProfiledKernel(mode, dimensions, dumpToFile);
    } catch (...) {
        Cleanup_Profiler();
        throw;
    }
    return Cleanup_Profiler();
}

// The steps depend on each other: the user's arguments come before the two report buffers, whose
// indices follow them, and the reports are read after the launch has finished. The mode is noted
// before dumping, so an aggregated run whose dump file cannot be opened still leaves results to
// fetch.
void KernelProfiler::RunProfiledKernel(cl_kernel_profiling_mode_ZAVIK mode,
                                       unsigned long dimensions, bool dumpToFile) {
    const size_t first = FinalizeSetKernelArgs();
    const RunSizes sizes = SingleRunSizes(dimensions);
    PrepareReportBuffers(mode, sizes.capacity, first);
    LaunchProfiledKernel(dimensions, sizes);
    const cl_uint reportCount = ReadReports(sizes.capacity);
    cl_il_symbols_query_ZAVIK query;
    QuerySymbols(query, "Failed to get the symbols data from the kernel");
    mLastMode = mode;
    DumpReports(mode, dimensions, dumpToFile, reportCount);
}

// Takes the first global and first local size of the axes in use, which is the whole plan once
// Profile has seen a single configuration. A local size of 0 is let through, a global size of 0 is
// not.
KernelProfiler::RunSizes KernelProfiler::SingleRunSizes(unsigned long dimensions) const {
    RunSizes sizes;
    for (unsigned long d = 0; d < dimensions && d < 3; ++d) {
        const AxisSizes& axis = mPlan.Axis(EKernelAnalyzerDimensions(d));
        if (axis.globals.empty() || axis.validLocals.empty() || axis.globals.front() <= 0 ||
            axis.validLocals.front() < 0) {
            throw KitError("Profiling can only take place on a single local group size");
        }
        sizes.global[d] = static_cast<uint32_t>(axis.globals.front());
        sizes.local[d] = static_cast<uint32_t>(axis.validLocals.front());
        sizes.capacity *= sizes.global[d];
    }
    // The limit is 4294967295 / 96 = 44739242 reports. It keeps the byte size within 32 bits, so
    // the later casts of the capacity to uint32_t lose nothing.
    if (sizes.capacity > 0xFFFFFFFFu / sizeof(cl_profiling_kernel_aggregated_report_ZAVIK)) {
        throw KitError("Failed to allocate memory for profiling report");
    }
    return sizes;
}

// The extension writes the buffers straight into the members, so a throw further down still lets
// Cleanup_Profiler release them.
void KernelProfiler::PrepareReportBuffers(cl_kernel_profiling_mode_ZAVIK mode, uint64_t capacity,
                                          size_t first) {
    cl_profiling_resources_info_ZAVIK resources;
    std::memset(&resources, 0, sizeof resources);
    resources.mode = mode;
    resources.capacity = static_cast<uint32_t>(capacity);
    resources.reportBuffer = &mReportBuffer;
    resources.reportCountBuffer = &mReportCountBuffer;
    cl_int code =
        Extension().CreateProfilingResources(mDevices.ContextOfType(kGraphics), &resources);
    if (code != CL_SUCCESS) {
        throw KitError(FormatClError("Failed to create kernel profiling resources.", code));
    }

    const cl_uint zero = 0;
    // The write blocks because its source is a local variable.
    code = clEnqueueWriteBuffer(mQueue, mReportCountBuffer, CL_TRUE, 0, sizeof zero, &zero, 0,
                                nullptr, nullptr);
    if (code != CL_SUCCESS) {
        throw KitError(FormatClError("Failed to enqueue results buffer write", code));
    }
    // The instrumented kernel takes two more arguments after the user's own. With three arguments
    // at 0 to 2, the report buffer goes to 3 and the count buffer to 4, which requires the user's
    // indices to run from 0 without a gap.
    const cl_int reportArg = clSetKernelArg(mProfiledKernel, static_cast<cl_uint>(first),
                                            sizeof(cl_mem), &mReportBuffer);
    const cl_int countArg = clSetKernelArg(mProfiledKernel, static_cast<cl_uint>(first + 1),
                                           sizeof(cl_mem), &mReportCountBuffer);
    if (reportArg != CL_SUCCESS || countArg != CL_SUCCESS) {
        throw KitError(
            FormatClError("Failed to set profiling arguments to the kernel", reportArg | countArg));
    }
}

void KernelProfiler::LaunchProfiledKernel(unsigned long dimensions, const RunSizes& sizes) {
    mFinalGlobal = {static_cast<uint32_t>(sizes.global[0]), static_cast<uint32_t>(sizes.global[1]),
                    static_cast<uint32_t>(sizes.global[2])};
    mFinalLocal = {static_cast<uint32_t>(sizes.local[0]), static_cast<uint32_t>(sizes.local[1]),
                   static_cast<uint32_t>(sizes.local[2])};
    // A local size of 0 leaves the choice to the runtime.
    const bool runtimeLocal =
        std::find(sizes.local, sizes.local + dimensions, 0) != sizes.local + dimensions;
    cl_event event = nullptr;
    // A single 0 among the local sizes drops the whole array, since OpenCL takes either a size for
    // each dimension or null: locals 8 and 0 both leave the choice to the runtime.
    cl_int code = clEnqueueNDRangeKernel(mQueue, mProfiledKernel, static_cast<cl_uint>(dimensions),
                                         nullptr, sizes.global,
                                         runtimeLocal ? nullptr : sizes.local, 0, nullptr, &event);
    if (code != CL_SUCCESS) {
        throw KitError(FormatClError("Failed to enqueue the profiled kernel", code));
    }
    code = clWaitForEvents(1, &event);
    // Released before the code is checked, so that a failed wait does not leak the event.
    clReleaseEvent(event);
    if (code != CL_SUCCESS) {
        throw KitError(FormatClError("Failed to get the profiling event", code));
    }
    code = clFinish(mQueue);
    if (code != CL_SUCCESS) {
        throw KitError(FormatClError("Failed to execute the profiled kernel", code));
    }
}

// Copies the report buffer to the host and returns the count the kernel noted, which can be larger
// than the capacity; DumpReports limits it before use.
cl_uint KernelProfiler::ReadReports(uint64_t capacity) {
    const size_t bytes = capacity * sizeof(cl_profiling_kernel_aggregated_report_ZAVIK);
    // Held in a member rather than a local, so that Cleanup_Profiler frees it when one of the
    // reads below throws.
    mReports = static_cast<cl_profiling_kernel_aggregated_report_ZAVIK*>(std::malloc(bytes));
    if (mReports == nullptr) {
        throw KitError("Failed to allocate memory for profiling report");
    }
    mReportCapacity = static_cast<uint32_t>(capacity);
    std::memset(mReports, 0, bytes);
    cl_int code = clEnqueueReadBuffer(mQueue, mReportBuffer, CL_TRUE, 0, bytes, mReports, 0,
                                      nullptr, nullptr);
    if (code != CL_SUCCESS) {
        throw KitError(FormatClError("Failed to obtain profiling results", code));
    }
    cl_uint reportCount = 0;
    code = clEnqueueReadBuffer(mQueue, mReportCountBuffer, CL_TRUE, 0, sizeof reportCount,
                               &reportCount, 0, nullptr, nullptr);
    if (code != CL_SUCCESS) {
        throw KitError(FormatClError("Failed to obtain report count", code));
    }
    return reportCount;
}

// With dumpToFile off the path stays empty and OpenDump skips the file, but aggregated reports are
// still parsed into mUtilization.
void KernelProfiler::DumpReports(cl_kernel_profiling_mode_ZAVIK mode, unsigned long dimensions,
                                 bool dumpToFile, cl_uint reportCount) {
    std::string path;
    if (dumpToFile) {
        // Profile has let one configuration through, so index 0 is the one that ran, and the file
        // suffix is taken from it.
        mPlan.SetConfigurationIndex(0);
        path = GetTempDir() + "\\" + mKernelName + "_IL_Profiling_Dump__" +
               mPlan.OutputFileSuffix(static_cast<unsigned int>(dimensions)) + ".csv";
    }
    if (mode == CL_PROFILING_MODE_TRACING_ZAVIK) {
        // Trace reports share the host array at their own stride.
        const size_t bytes =
            size_t(mReportCapacity) * sizeof(cl_profiling_kernel_aggregated_report_ZAVIK);
        // A trace report takes 32 bytes against 96 for an aggregated one, so room for 100
        // aggregated reports holds 300 traces.
        const uint32_t traces =
            static_cast<uint32_t>(bytes / sizeof(cl_profiling_kernel_trace_report_ZAVIK));
        DumpTracingResults(
            std::min(reportCount, traces), 1,
            reinterpret_cast<const cl_profiling_kernel_trace_report_ZAVIK*>(mReports), path);
    } else if (mode == CL_PROFILING_MODE_IL_AGGREGATED_ZAVIK) {
        // The kernel may report more dispatches than the array was made for; only those read
        // back are used.
        const uint32_t count = std::min(reportCount, mReportCapacity);
        // Parsing comes first because the dump ends with the cycle range that parsing collects.
        // Mind the arguments: skipFirst precedes the count in this call and follows it in the
        // next.
        ParseILProfilingResults(0, count, mReports);
        DumpILProfilingResults(count, 0, mReports, path);
    } else {
        // The other modes are turned down here, after the kernel has run; Profile then cleans up
        // and passes the error on.
        throw KitError("Unknown profiling mode - cannot dump results");
    }
}

// Writes two heading rows, short names and then long ones, and a row per report. Headings and rows
// have the same 32 columns, 12 fields and 20 timestamps, so a new field has to be added in three
// places.
void KernelProfiler::DumpILProfilingResults(
    unsigned int count, unsigned int skipFirst,
    const cl_profiling_kernel_aggregated_report_ZAVIK* reports, const std::string& path) const {
    DumpFile out;
    if (!OpenDump(out, path)) {
        return;
    }
    out << "FFID,SIMD,IP,DM,TMProlog,TMEpilog,KED,TID,EUID,HSID,SID,CID";
    for (unsigned int k = 0; k < kReportPointCount; ++k) {
        out << ",T" << k;
    }
    out << "\nFixed Function ID,SIMD,Kernel ID,Dispatch Mask,Kernel Start timestamp,Kernel end "
           "timestamp,Total execution time,Thread ID,EUID,Half Slice ID,Slice ID,Core ID";
    for (unsigned int k = 0; k < kReportPointCount; ++k) {
        out << ",Timestamp" << k;
    }
    out << '\n';
    // skipFirst works as a flag: any value but 0 leaves out one report, not that many.
    for (unsigned int i = skipFirst ? 1 : 0; i < count; ++i) {
        const cl_profiling_kernel_aggregated_report_ZAVIK& r = reports[i];
        // The execution time is an unsigned 32-bit difference, so it stays right when the cycle
        // counter wraps during a dispatch: start 0xFFFFFFF0 and end 0x10 give 32.
        out << ReportFixedFunction(r) << ',' << ReportSimdWidth(r) << ',' << ReportKernelId(r)
            << ',' << r.dispatchMask << ',' << r.startCycle << ',' << r.endCycle << ','
            << static_cast<uint32_t>(r.endCycle - r.startCycle) << ',' << ReportThread(r) << ','
            << ReportEU(r) << ',' << ReportHalfSlice(r) << ',' << ReportSlice(r) << ','
            << ReportCore(r);
        for (uint32_t stamp : r.timestamps) {
            out << ',' << stamp;
        }
        out << '\n';
    }
    unsigned int firstCycle = 0;
    unsigned int lastCycle = 0;
    // The range still holds raw cycles here, because the statistics are finalized later, in
    // GetILProfilingResults.
    mUtilization.GetProfilingCycleRange(firstCycle, lastCycle);
    out << "\nAbsolute first cycle," << firstCycle << "\nAbsolute last cycle," << lastCycle
        << "\nRange," << static_cast<uint32_t>(lastCycle - firstCycle) << '\n';
}

// Writes one heading and a row of 17 columns per trace. The timestamps stay split into low and
// high words, and no statistics are drawn from them.
void KernelProfiler::DumpTracingResults(unsigned int count, unsigned int skipFirst,
                                        const cl_profiling_kernel_trace_report_ZAVIK* reports,
                                        const std::string& path) const {
    DumpFile out;
    if (!OpenDump(out, path)) {
        return;
    }
    out << "TimestampLowProlog,TimestampHighProlog,SIMD,TEventProlog,TEventEpilog,Kernel ID,"
           "TimestampLowEpilog,TimestampHighEpilog,DispatchMask,TID,EUID,HSID,SID,CID,Priority,"
           "PriorityClass,FFID\n";
    for (unsigned int i = skipFirst ? 1 : 0; i < count; ++i) {
        const cl_profiling_kernel_trace_report_ZAVIK& r = reports[i];
        // The two event bytes are widened to unsigned because a stream prints a uint8_t as a
        // character: 65 would come out as A. The kernel id sits above the low four bits, so a word
        // of 0x120 prints 18.
        out << r.timestampLowProlog << ',' << r.timestampHighProlog << ',' << r.simd << ','
            << unsigned{r.eventProlog} << ',' << unsigned{r.eventEpilog} << ','
            << (r.kernelWord >> 4) << ',' << r.timestampLowEpilog << ',' << r.timestampHighEpilog
            << ',' << r.dispatchMask << ',' << (r.thread & 7u) << ',' << (r.unit & 0xFu) << ','
            << ((r.unit >> 4) & 1u) << ',' << ((r.unit >> 5) & 1u) << ',' << ((r.unit >> 6) & 1u)
            << ',' << (r.priority & 7u) << ',' << ((r.priority >> 7) & 1u) << ','
            << (r.fixedFunction & 0xFu) << '\n';
    }
}

// Replaces the results of the previous run. The point count is set after Clear and before the
// first report, as adding a report sizes its sample lists by it.
void KernelProfiler::ParseILProfilingResults(
    unsigned int skipFirst, unsigned int count,
    const cl_profiling_kernel_aggregated_report_ZAVIK* reports) {
    mUtilization.Clear();
    mUtilization.SetNumberOfILPoints(static_cast<unsigned int>(mILLines.size()));
    for (unsigned int i = skipFirst ? 1 : 0; i < count; ++i) {
        mUtilization.AddAggregeatedILProfilingResult(reports[i]);
    }
}

// Valid after an aggregated IL run; Profile's cleanup does not touch mUtilization, so the results
// are still there. Finalizing happens in place, so from then on GetProfilingCycleRange answers
// with a range that starts at 0. The caller receives a copy.
void KernelProfiler::GetILProfilingResults(HWThreadUtilization& results) {
    if (mLastMode != CL_PROFILING_MODE_IL_AGGREGATED_ZAVIK) {
        throw KitError("Cannot retrieve IL profiling results as the last profiling mode was " +
                       ProfilingModeToString(mLastMode));
    }
    mUtilization.FinalizeAggregatedILResultsStatistics();
    results = mUtilization;
}

// Lets go of what a run holds and can be called again at any time, since what is released is also
// set to null. The statistics, the last mode and the final sizes are kept for the getters.
cl_int KernelProfiler::Cleanup_Profiler() {
    std::free(mReports);
    mReports = nullptr;
    mReportCapacity = 0;
    ReleaseHeld(mReportBuffer);
    ReleaseHeld(mReportCountBuffer);
    if (mProfiledKernel != nullptr) {
        clReleaseKernel(mProfiledKernel);
        mProfiledKernel = nullptr;
    }
    // The member is null by now, and a selection still pointing at it would hand the analyzer a
    // null kernel.
    if (mSelectedKernel == &mProfiledKernel) {
        mSelectedKernel = nullptr;
    }
    cl_int result = CL_SUCCESS;
    if (mProgram.Handle() != nullptr) {
        result = mProgram.ReplaceHandle(nullptr);
    }
    return result;
}

} // namespace Zavik::OpenCL::Tools
