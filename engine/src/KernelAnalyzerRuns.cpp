// KernelAnalyzerRuns.cpp - the analysis run over every valid (global, local) configuration, its
// timing statistics, output dumps and progress reports.
#include "engine/KernelAnalyzer.h"

#include "engine/AnalysisObserver.h"

#include "engine/GuardedMemory.h"

#include "common/ClTexts.h"
#include "common/HostClock.h"
#include "common/KitError.h"
#include "common/Paths.h"
#include "common/Stringify.h"
#include "protocol/ResultsBlock.h"
#include "protocol/WireProtocol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <vector>

using Zavik::OpenCL::Utils::HostTime;
using Zavik::OpenCL::Utils::MillisecondsBetween;

namespace Zavik::OpenCL::Tools {

namespace {

// The statistics of each kind of sample of a finished configuration; the queue, submit and
// execution times shown are the means.
void SummariseSamples(KernelAnalysisResults& record) {
    // Each sample list needs at least one entry, or GetStatsOnVector throws. AnalyzeConfiguration
    // adds one of each kind per iteration, so this holds from one iteration up.
    KernelAnalyzer::GetStatsOnVector(record.totalSamples, record.totalMean, record.totalMedian,
                                     record.totalStdDev, record.totalMin, record.totalMax);
    KernelAnalyzer::GetStatsOnVector(record.queueSamples, record.queueMean, record.queueMedian,
                                     record.queueStdDev, record.queueMin, record.queueMax);
    KernelAnalyzer::GetStatsOnVector(record.submitSamples, record.submitMean, record.submitMedian,
                                     record.submitStdDev, record.submitMin, record.submitMax);
    KernelAnalyzer::GetStatsOnVector(record.executionSamples, record.executionMean,
                                     record.executionMedian, record.executionStdDev,
                                     record.executionMin, record.executionMax);
    record.queueTime = record.queueMean;
    record.submitTime = record.submitMean;
    record.executionTime = record.executionMean;
}

// The indices of the fastest and slowest configurations by median total time; the first of
// equals wins, and both stay 0 with fewer than two results.
void FindBestAndWorst(const std::vector<KernelAnalysisResults>& results, unsigned long& best,
                      unsigned long& worst) {
    if (results.size() < 2) {
        return;
    }
    for (size_t i = 1; i < results.size(); ++i) {
        // The comparisons are strict, so an equal later result does not replace an earlier one:
        // medians 5, 3, 3, 9 give best 1 and worst 3. The caller sets both indices to 0
        // beforehand.
        if (results[i].totalMedian < results[best].totalMedian) {
            best = i;
        }
        if (results[i].totalMedian > results[worst].totalMedian) {
            worst = i;
        }
    }
}

} // namespace

void KernelAnalyzer::ReportProgress(ProgressPoint point, unsigned int current,
                                    RunProgress& progress) {
    // Up to 100 runs, each one is due. Beyond that, about one in a hundredth of the total is: 250
    // runs give a step of 2.5, so run 3 is the first one due and the threshold moves to 5. Run
    // numbers start at 0.
    const bool due = progress.total <= 100 || double(current) >= progress.threshold;
#if VORNAK_WORKBENCH_BUILD
    // The workbench has no listener: it prints before each run that is due.
    if (point == ProgressPoint::BeforeRun && due) {
        std::cout << "Total: " << progress.total << " Current: " << current << std::endl;
        std::cout << "signalThreshold: " << progress.threshold
                  << " signalThresholdUnit: " << progress.step << std::endl;
        progress.threshold += progress.step;
    }
#else
    // A configuration's start is reported with a total of 0, which sets it apart from the reports
    // made after a run.
    if (point == ProgressPoint::ConfigurationStart) {
        if (mObserver != nullptr) {
            mObserver->progress(0, current);
        }
    } else if (point == ProgressPoint::AfterRun && due) {
        if (mObserver != nullptr) {
            mObserver->progress(progress.total, current);
        }
        // The threshold moves on even without an observer.
        progress.threshold += progress.step;
    }
#endif
}

// Runs the whole analysis: the kernel and device are settled first, then the plan is checked, then
// each global configuration is run in turn. The results are cleared only after those checks, so a
// refused call keeps the earlier records, though best and worst are already 0. A failure during
// the runs leaves the records finished so far.
void KernelAnalyzer::AnalyzeGroupSizes(cl_device_type deviceType,
                                       std::vector<KernelAnalysisResults>& results,
                                       unsigned long& dimensions, unsigned long& best,
                                       unsigned long& worst) {
    SelectKernelToAnalyze(deviceType);
    best = 0;
    worst = 0;
    mPlan.PrepareDimensionsToAnalyze(dimensions);
    mPlan.CheckResultsFit(static_cast<unsigned int>(dimensions));
    results.clear();
    for (size_t global = 0; global < mPlan.GlobalCount(); ++global) {
        mPlan.SetGlobalIndex(global);
        AnalyzeGlobalSize(static_cast<unsigned int>(dimensions), results);
    }
    FindBestAndWorst(results, best, worst);
}

// Makes the device, its queue and the kernel ready. The previous type must be read before
// SetAnalysisDevice, which changes mDeviceType when it rebuilds the program. Selecting the kernel
// again creates its arguments anew, so bindings made for another device type do not survive the
// switch.
void KernelAnalyzer::SelectKernelToAnalyze(cl_device_type deviceType) {
    const cl_device_type previousType = mDeviceType;
    SetAnalysisDevice(deviceType);
    if (!mKernelSet) {
        throw KitError("Kernel was not set yet - cannot analyze");
    }
    if (deviceType != previousType || mSelectedKernel == nullptr) {
        if (mKernelName.empty()) {
            throw KitError("Kernel to analyze was not set");
        }
        SetAnalyzedKernel(mKernelName);
    }
}

// Makes two passes over the local configurations of the current global size: one to compile, one
// to time. Progress is counted for this global size alone and starts afresh with the next.
void KernelAnalyzer::AnalyzeGlobalSize(unsigned int dimensions,
                                       std::vector<KernelAnalysisResults>& results) {
    mPlan.PlanConfigurations(dimensions);
    if (mPlan.Configurations().empty()) {
        throw KitError("All specified Global/Local configurations are invalid.");
    }
    const uint64_t configurationCount = mPlan.Configurations().size();
    const uint64_t iterations = mPlan.Iterations();
    RunProgress progress;
    progress.total = static_cast<unsigned int>(configurationCount * iterations);
    progress.step = double(configurationCount) * double(iterations) / 100.0;
    progress.threshold = progress.step;

    // Every configuration is compiled before any is timed, so that the timed launches follow
    // one another as on a later run rather than each after a compilation. One that fails here
    // fails again in its own turn below, where the run has always reported it.
    for (uint64_t local = 0; local < configurationCount; ++local) {
        mPlan.SetConfigurationIndex(local);
        if (mObserver != nullptr) {
            mObserver->betweenLaunches();
        }
        try {
            CompileConfiguration(dimensions);
        } catch (const KitError&) {
            // Reported by the timed run below, which compiles it again.
        }
    }
    // The first failure ends the analysis, and the error is extended with the configuration it
    // happened in. Records already added to the results stay there.
    for (uint64_t local = 0; local < configurationCount; ++local) {
        mPlan.SetConfigurationIndex(local);
        try {
            results.push_back(AnalyzeConfiguration(dimensions, progress));
        } catch (const KitError& error) {
            throw KitError(mPlan.ConfigurationFailure(dimensions, error.text()));
        }
    }
}

// Runs one configuration for all its iterations and returns its record. AnalyzeOneSizePair adds
// the queue, submit and execution samples, while the host time it returns is added here, so the
// four lists grow together.
KernelAnalysisResults KernelAnalyzer::AnalyzeConfiguration(unsigned int dimensions,
                                                           RunProgress& progress) {
    const uint64_t iterations = mPlan.Iterations();
    const uint64_t local = mPlan.ConfigurationIndex();
    KernelAnalysisResults record;
    for (uint64_t iteration = 0; iteration < iterations; ++iteration) {
        mPlan.SetIteration(iteration);
        // Runs are numbered across configurations: with 10 iterations, iteration 3 of
        // configuration 2 is run 23.
        const auto current = static_cast<unsigned int>(iterations * local + iteration);
        if (iteration == 0) {
            ReportProgress(ProgressPoint::ConfigurationStart, current, progress);
            // This returns early if the first pass compiled the configuration. If that pass
            // failed, the launch is repeated here and its error reaches the caller.
            CompileConfiguration(dimensions);
        }
        ReportProgress(ProgressPoint::BeforeRun, current, progress);
        if (mObserver != nullptr) {
            mObserver->betweenLaunches();
        }
        // Every timed launch starts from the values the user gave, outside the timed span.
        RestoreGivenValues();
        // Only the last iteration asks for output dumps, so each configuration writes its outputs
        // once.
        const float hostTime = AnalyzeOneSizePair(dimensions, iteration == iterations - 1, record);
        record.totalSamples.push_back(hostTime);
        ReportProgress(ProgressPoint::AfterRun, current, progress);
    }
    mPlan.SetIteration(iterations);
    SummariseSamples(record);
    mPlan.RecordConfigurationSizes(dimensions, record);
    return record;
}

// Tells the observer that a launch is under way for as long as the object lives. Because the end
// is signalled from the destructor, it is also sent when an enqueue fails and throws. Keep its
// scope to the launch and the wait for it, so that later checks and dumps are not counted as part
// of the launch.
class KernelAnalyzer::LaunchWait {
public:
    LaunchWait(const KernelAnalyzer& analyzer, const LaunchSizes& sizes) : mAnalyzer(analyzer) {
        if (mAnalyzer.mObserver != nullptr) {
            mAnalyzer.mObserver->launchStarts(mAnalyzer.mKernelName,
                                              RunPlan::ConfigurationText(sizes));
        }
    }
    ~LaunchWait() {
        if (mAnalyzer.mObserver != nullptr) {
            mAnalyzer.mObserver->launchEnded();
        }
    }
    LaunchWait(const LaunchWait&) = delete;
    LaunchWait& operator=(const LaunchWait&) = delete;

private:
    const KernelAnalyzer& mAnalyzer;
};

// Must follow each completed launch, timed or not. The flag is set before anything can throw, so
// the arguments are restored even after a launch that is reported as a failure. Violations are
// gathered from all arguments first, so that one error describes them together.
void KernelAnalyzer::CheckBoundsAfterLaunch(const LaunchSizes& sizes) {
    // Whatever the launch did to the arguments is put back before the next timed one.
    mGivenValuesChanged = true;
    std::vector<BoundsViolation> violations;
    for (const auto& argument : mArguments) {
        argument->TakeBoundsViolations(violations);
    }
    if (!violations.empty()) {
        throw KitError(DescribeBoundsViolations(
            violations, mKernelName, "configuration " + RunPlan::ConfigurationText(sizes)));
    }
}

// Does nothing unless a launch has run since the last restore. The flag is cleared only after the
// last argument, so a restore that throws part way is done again in full next time.
void KernelAnalyzer::RestoreGivenValues() {
    if (!mGivenValuesChanged) {
        return;
    }
    for (const auto& argument : mArguments) {
        if (argument->RestoresValues()) {
            argument->RestoreValues(mQueue);
        }
    }
    mGivenValuesChanged = false;
}

// Refuses a launch while an argument is unset or no kernel is selected. The kernel test must come
// before CheckLocalMemory, which dereferences the pointer.
void KernelAnalyzer::CheckReadyToLaunch() {
    for (const auto& argument : mArguments) {
        if (!argument->IsSet()) {
            throw KitError("Didn't set " + argument->GetName());
        }
    }
    if (mSelectedKernel == nullptr) {
        throw KitError("Kernel was not set yet - cannot analyze");
    }
    CheckLocalMemory();
}

void KernelAnalyzer::CheckLocalMemory() {
    // A runtime that is asked for more local memory than the device has may end the process
    // rather than fail the launch. What the kernel takes (its __local variables and, once they
    // are set, its __local arguments) is therefore compared with the device's before each launch.
    const std::vector<cl_device_id>& devices = mDevices.DevicesOfType(mDeviceType);
    if (devices.empty()) {
        return;
    }
    cl_ulong needed = 0;
    cl_ulong offered = 0;
    // If either figure cannot be had, the check is skipped and the launch goes ahead. Needing
    // exactly what the device offers is accepted.
    if (clGetKernelWorkGroupInfo(*mSelectedKernel, devices[0], CL_KERNEL_LOCAL_MEM_SIZE,
                                 sizeof needed, &needed, nullptr) != CL_SUCCESS ||
        clGetDeviceInfo(devices[0], CL_DEVICE_LOCAL_MEM_SIZE, sizeof offered, &offered, nullptr) !=
            CL_SUCCESS) {
        return;
    }
    if (needed > offered) {
        throw KitError("Kernel " + mKernelName + " needs " + std::to_string(needed) +
                       " bytes of local memory; the device has " + std::to_string(offered) +
                       " bytes");
    }
}

void KernelAnalyzer::CompileConfiguration(unsigned int dimensions) {
    // The runtime compiles a kernel for each new work-group size at its first launch, so timing
    // that launch would time the compiler. One untimed launch at the configuration's sizes comes
    // first; the values it leaves are put back before the timed launches, as after each of them.
    // A configuration compiled for this program before is not launched again.
    const LaunchSizes sizes = mPlan.ConfigurationSizes(dimensions);
    CheckReadyToLaunch();
    // The key joins the kernel name with the global and local size of each dimension, for example
    // "blur 1024/16 1024/16" in two dimensions. The name keeps kernels of one program apart, and
    // releasing the program empties the set.
    std::string key = mKernelName;
    for (unsigned int d = 0; d < dimensions && d < 3; ++d) {
        key += " " + stringify(sizes.global[d]) + "/" + stringify(sizes.local[d]);
    }
    if (mCompiledConfigurations.count(key) != 0) {
        return;
    }
    cl_int code = CL_SUCCESS;
    cl_int finished = CL_SUCCESS;
    {
        const LaunchWait wait(*this, sizes);
        code = clEnqueueNDRangeKernel(mQueue, *mSelectedKernel, dimensions, nullptr, sizes.global,
                                      sizes.runtimeChoosesLocal ? nullptr : sizes.local, 0, nullptr,
                                      nullptr);
        // The queue is finished even after a failed enqueue, and both calls stay within the wait's
        // scope. The enqueue error is reported first.
        finished = clFinish(mQueue);
    }
    if (code != CL_SUCCESS) {
        throw KitError(FormatClError("Failed to enqueue the kernel", code));
    }
    if (finished != CL_SUCCESS) {
        throw KitError(FormatClError("Failed to finish the command queue", finished));
    }
    CheckBoundsAfterLaunch(sizes);
    // Recorded only after the launch and the bounds check have succeeded, so a failing
    // configuration is launched again and reports its error in the timed pass.
    mCompiledConfigurations.insert(key);
}

// Launches the kernel once, adds the device's profiling times to the record and returns the host
// time in milliseconds. The record's other fields are filled from the arguments, with outputs
// written to files only when a dump is asked for.
float KernelAnalyzer::AnalyzeOneSizePair(unsigned int dimensions, bool dump,
                                         KernelAnalysisResults& record) {
    const LaunchSizes sizes = mPlan.ConfigurationSizes(dimensions);

    CheckReadyToLaunch();
    cl_event event = nullptr;
    cl_int code = CL_SUCCESS;
    uint64_t start = 0;
    uint64_t end = 0;
    {
        const LaunchWait wait(*this, sizes);
        // The clock starts after the observer has been told and stops before it is told of the
        // end, so neither call is part of the measured time.
        start = HostTime();
        code = clEnqueueNDRangeKernel(mQueue, *mSelectedKernel, dimensions, nullptr, sizes.global,
                                      sizes.runtimeChoosesLocal ? nullptr : sizes.local, 0, nullptr,
                                      &event);
        if (code != CL_SUCCESS) {
            throw KitError(FormatClError("Failed to enqueue the kernel", code));
        }
        // Waiting here completes the event, which its profiling times require. They also need the
        // queue to have profiling enabled, as SetAnalysisDevice does.
        code = clFinish(mQueue);
        end = HostTime();
    }
    if (code != CL_SUCCESS) {
        // The event exists once the enqueue has succeeded, so it has to be released on this path
        // too.
        clReleaseEvent(event);
        throw KitError(FormatClError("Failed to finish the command queue", code));
    }

    cl_ulong queued = 0;
    cl_ulong submitted = 0;
    cl_ulong started = 0;
    cl_ulong ended = 0;
    // CL_SUCCESS is 0, so the combined value is nonzero as soon as one call fails. All the queries
    // and the release run before it is tested, so the event is not leaked.
    cl_int codes = clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_QUEUED, sizeof(queued),
                                           &queued, nullptr);
    codes |= clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_SUBMIT, sizeof(submitted),
                                     &submitted, nullptr);
    codes |= clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_START, sizeof(started), &started,
                                     nullptr);
    codes |=
        clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_END, sizeof(ended), &ended, nullptr);
    codes |= clReleaseEvent(event);
    // Comes before the test of the profiling codes, so a bounds violation is reported in
    // preference to a profiling failure.
    CheckBoundsAfterLaunch(sizes);
    if (codes != CL_SUCCESS) {
        throw KitError(FormatClError(
            "Failed to get profiling event info on the queue or release the event", codes));
    }
    // The three samples are consecutive spans of the device's own clock: waiting in the queue,
    // waiting to start, and running. The host time returned below comes from a different clock.
    record.queueSamples.push_back(MillisecondsBetween(queued, submitted));
    record.submitSamples.push_back(MillisecondsBetween(submitted, started));
    record.executionSamples.push_back(MillisecondsBetween(started, ended));

    const std::string suffix = mPlan.OutputFileSuffix(dimensions);
    cl_context& context = mDevices.ContextOfType(mDeviceType);
    for (const auto& argument : mArguments) {
        // Local memory has no contents the host could read back, so these arguments get no
        // entries.
        if (argument->GetMemSpace() == CL_KERNEL_ARG_ADDRESS_LOCAL) {
            continue;
        }
        const std::string name = argument->GetName();
        // Entries are keyed by argument name and overwritten at each iteration, so the record
        // keeps those of the last one, the iteration that may also dump.
        record.readTimes[name] = argument->GetReadTime();
        record.readBackTimes[name] = 0;
        record.outputPaths[name] = "N/A";
        if (dump && argument->IsOutputNeeded()) {
            std::string path;
            std::string directory = mObserver != nullptr ? mObserver->dumpDirectory() : "";
            if (directory.empty()) {
                directory = GetTempDir();
            }
            if (mObserver != nullptr) {
                mObserver->dumpStarts(name, RunPlan::ConfigurationText(sizes));
            }
            // The dump runs after the end time was taken, so it does not count in the launch's
            // time; its own duration is recorded separately. The call also fills in the path.
            record.readBackTimes[name] =
                argument->DumpOutputToFile(directory, suffix, context, mQueue, path);
            // The insertion stands first in the condition so that the path is remembered for
            // RemoveOutputDumps even without an observer. A path written before is not announced
            // again.
            if (mOutputDumps.insert(path).second && mObserver != nullptr) {
                mObserver->dumpWritten(path);
            }
            record.outputPaths[name] = path;
        }
    }
    return MillisecondsBetween(start, end);
}

// Takes its values by copy because it sorts them; the caller's samples keep their order. An empty
// list is refused, since it has no first or last value and would divide by zero.
void KernelAnalyzer::GetStatsOnVector(std::vector<float> values, float& mean, float& median,
                                      float& deviation, float& minimum, float& maximum) {
    if (values.empty()) {
        throw KitError("Cannot get statistics on an empty vector");
    }
    std::sort(values.begin(), values.end());
    const size_t count = values.size();
    float sum = 0;
    for (const float value : values) {
        sum += value;
    }
    mean = sum / static_cast<float>(count);
    minimum = values.front();
    maximum = values.back();
    // An even count takes the mean of the two middle values: 1, 2, 3, 4 gives (2 + 3) / 2 = 2.5.
    median =
        count % 2 == 1 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) * 0.5f;
    float squares = 0;
    for (const float value : values) {
        squares += (mean - value) * (mean - value);
    }
    // Divides by the count, not by the count less one: 1, 2, 3, 4 has squares summing to 5, so the
    // deviation is the root of 5 / 4, about 1.118. A single sample gives 0.
    deviation = std::sqrt(squares / static_cast<float>(count));
}

// Deletes the files dumped since the last call. A file that cannot be removed is passed over, and
// its path is forgotten with the rest, so a later dump to the same path is announced as new.
void KernelAnalyzer::RemoveOutputDumps() {
    for (const std::string& path : mOutputDumps) {
        std::remove(path.c_str());
    }
    mOutputDumps.clear();
}

} // namespace Zavik::OpenCL::Tools
