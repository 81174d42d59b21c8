// KernelAnalyzer.h - builds an OpenCL program from source, selects a kernel, binds its arguments
// and runs it over every valid combination of global and local work-group sizes, with timing
// statistics per combination.
//
// The analyzer composes its parts: the devices and their contexts (AnalyzerDevices), the program
// and its kernel tables (AnalyzerProgram) and what a run launches (RunPlan); it keeps the kernel
// selection, the arguments' binding and the run itself. Whoever owns a run learns of its course
// through one AnalysisObserver.
//
// The server owns one analyzer and drives it one request at a time; the workbench's profiler
// derives from it and works on its parts directly, hence the protected fields. Every failure is
// thrown as the KitError the user sees, OpenCL failures worded by FormatClError; a failed program
// build is no failure and returns false with the build log.
#pragma once

#include "engine/AnalyzerDevices.h"
#include "engine/AnalyzerProgram.h"
#include "engine/EngineBuild.h"
#include "engine/KernelArgument.h"
#include "engine/RunPlan.h"
#include "protocol/KernelAnalysisResults.h"

#include <CL/cl.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

class AnalysisObserver;
class VornakBaseVariable;

class KernelAnalyzer {
public:
    // Finds the platform: "PowerVR Rogue" when present, else the maker's.
    KernelAnalyzer() = default;
    virtual ~KernelAnalyzer();
    KernelAnalyzer(const KernelAnalyzer&) = delete;
    KernelAnalyzer& operator=(const KernelAnalyzer&) = delete;

    // The observer of the runs (not owned), null for none; the one set before is returned.
    AnalysisObserver* SetObserver(AnalysisObserver* observer);
    AnalysisObserver* Observer() const { return mObserver; }

    // The program.
    bool VerifyProgramBuildFromString(const std::string& source, std::string& log,
                                      std::string& cacheText, cl_device_type deviceType,
                                      const std::string& options);
    void GetAllProgramKernels(std::vector<std::string>& names) const {
        mProgram.KernelNames(names);
    }
    float GetBuildTime() const { return mBuildTime; }
    void Cleanup_OpenCL();

    // Analysis device, kernel selection and argument binding.
    void SetAnalysisDevice(cl_device_type deviceType);
    void SetAnalyzedKernel(const std::string& name);
#if !VORNAK_WORKBENCH_BUILD
    KernelArgument* GetKernelArg(unsigned int index);
    KernelArgument* GetKernelArg(const std::string& name);
#endif
    void ValidateIndex(unsigned int index) const;
    cl_int SetKernelArgument(unsigned int index, VornakBaseVariable* variable);
    void UnSetKernelArgument(unsigned int index);
    float GetSetArgsTime() const { return mSetArgsTime; }

    // What a run launches (see RunPlan).
    void SetGroupSizes(EKernelAnalyzerDimensions dimension, const std::string& globalText,
                       const std::string& localText) {
        mPlan.SetGroupSizes(dimension, globalText, localText);
    }
    void SetIterations(unsigned int iterations) { mPlan.SetIterations(iterations); }

    // Analysis runs.
    void AnalyzeGroupSizes(cl_device_type deviceType, std::vector<KernelAnalysisResults>& results,
                           unsigned long& dimensions, unsigned long& best, unsigned long& worst);
    static void GetStatsOnVector(std::vector<float> values, float& mean, float& median,
                                 float& deviation, float& minimum, float& maximum);
    // Removes every output dump the runs have written so far.
    void RemoveOutputDumps();

protected:
    AnalyzerDevices mDevices;
    AnalyzerProgram mProgram;
    RunPlan mPlan;
    // The source of the last build, built again for another device.
    std::string mSource;
    cl_command_queue mQueue = nullptr;
    cl_device_type mDeviceType = 0xFFFFFFFF;
    cl_kernel* mSelectedKernel = nullptr;
    std::string mKernelName;
    std::vector<std::unique_ptr<KernelArgument>> mArguments;

private:
    void Cleanup_OpenCL_Program();
    void Cleanup_OpenCL_CommandQueues();
    // Runs `step`, a part of the build; when it throws, releases every OpenCL object first.
    template <typename Step> void ReleasingOnFailure(Step step);
    // VerifyProgramBuildFromString without its refusals of a source without code and of options
    // that cannot be split into words.
    bool BuildProgramFromString(const std::string& source, std::string& log, std::string& cacheText,
                                cl_device_type deviceType, const std::string& options);
    void DeleteArguments();

    // The hooks around the wait for one launch at `sizes`: launchStarts when made, launchEnded
    // when gone.
    class LaunchWait;
    // Throws when an argument is unset or no kernel is selected.
    void CheckReadyToLaunch();
    // Refuses a launch whose local memory is beyond the device's, naming both sizes.
    void CheckLocalMemory();
    // Has the runtime compile the current configuration before it is timed.
    void CompileConfiguration(unsigned int dimensions);
    // After every launch: throws the text naming each buffer the kernel reached outside of, and
    // notes that the arguments' values are to be put back.
    void CheckBoundsAfterLaunch(const LaunchSizes& sizes);
    // Puts back the values the user gave into every output and in-out argument, when a launch
    // has run since they were last put back.
    void RestoreGivenValues();

    // The progress of the runs of one global size: how many runs it has, how many runs lie
    // between two reports and the run at which the next report is due.
    struct RunProgress {
        unsigned int total = 0;
        double step = 0;
        double threshold = 0;
    };
    // The progress report of one point of a run; the two builds report differently.
    enum class ProgressPoint { ConfigurationStart, BeforeRun, AfterRun };
    void ReportProgress(ProgressPoint point, unsigned int current, RunProgress& progress);

    // The steps of AnalyzeGroupSizes. Selects the analysis device and, when the device changed
    // or none is selected yet, the kernel; throws when no kernel was set.
    void SelectKernelToAnalyze(cl_device_type deviceType);
    // Compiles, then times every valid local configuration of the current global size,
    // appending one record per configuration.
    void AnalyzeGlobalSize(unsigned int dimensions, std::vector<KernelAnalysisResults>& results);
    // The iterations of the current configuration and their statistics.
    KernelAnalysisResults AnalyzeConfiguration(unsigned int dimensions, RunProgress& progress);
    // One timed launch at the current configuration, its dumps when `dump`; the host time.
    float AnalyzeOneSizePair(unsigned int dimensions, bool dump, KernelAnalysisResults& record);

    AnalysisObserver* mObserver = nullptr;
    uint32_t mMinAlignment = 0;
    bool mKernelSet = false;
    float mBuildTime = 0;
    float mSetArgsTime = 0;
    bool mGivenValuesChanged = false;
    // The kernels and sizes the runtime has compiled for the current program; emptied when the
    // program goes.
    std::set<std::string> mCompiledConfigurations;
    // The paths of the output dumps written, for RemoveOutputDumps.
    std::set<std::string> mOutputDumps;
};

} // namespace Zavik::OpenCL::Tools
