// KernelAnalyzer.h - builds an OpenCL program from source, selects a kernel, binds its arguments
// and runs it over every valid combination of global and local work-group sizes, with timing
// statistics per combination.
//
// The server owns one analyzer and drives it one request at a time; the workbench's profiler
// derives from it and works on its state directly, hence the protected fields. Every failure is
// thrown as the std::string the user sees, OpenCL failures worded by FormatClError; a failed
// program build is no failure and returns false with the build log.
#pragma once

#include "engine/EngineBuild.h"
#include "engine/KernelArgument.h"
#include "protocol/KernelAnalysisResults.h"

#include <CL/cl.h>

#if !VORNAK_WORKBENCH_BUILD
#include <boost/signals2/signal.hpp>
#endif

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

class NumericListParser;
class VornakBaseVariable;

class KernelAnalyzer {
public:
    // Finds the platform: "PowerVR Rogue" when present, else the maker's.
    KernelAnalyzer();
    virtual ~KernelAnalyzer();
    KernelAnalyzer(const KernelAnalyzer&) = delete;
    KernelAnalyzer& operator=(const KernelAnalyzer&) = delete;

#if !VORNAK_WORKBENCH_BUILD
    // Progress of an analysis run: (total, current).
    boost::signals2::signal<void(unsigned int, unsigned int)> mProgressSignal;
#endif
    // Called before every launch of an analysis run, compiling launches included; whoever owns
    // the run may throw from it to stop the run there (the exception leaves AnalyzeGroupSizes
    // as it was thrown). Empty: the run goes to its end.
    std::function<void()> mBetweenLaunches;
    // Told around the wait for every launch of an analysis run, compiling launches included: the
    // kernel and its configuration ("G(4,0,0):L(1,0,0)", every dimension, 0 for one not used)
    // before the launch, and when the wait is over. Told also of every output dump once it is
    // written. Whoever owns the run can so name a kernel that faults or never returns, and remove
    // the dumps, at any moment.
    std::function<void(const std::string& kernel, const std::string& configuration)> mLaunchStarts;
    std::function<void()> mLaunchEnded;
    std::function<void(const std::string& path)> mDumpWritten;
    // Told before each output dump of an analysis run is written: the argument and its
    // configuration, for whoever owns the run to name what it does while a large dump is written.
    std::function<void(const std::string& argument, const std::string& configuration)> mDumpStarts;
    // The directory output dumps are written to (ending in "/"), asked before each dump; it may
    // throw a text, which fails the configuration. Empty: the per-user temporary directory.
    std::function<std::string()> mDumpDirectory;

    // Devices, contexts and the program.
    int GetDevicesAndContextForCurrentDevice(cl_device_type deviceType);
    bool VerifyProgramBuildFromString(const std::string& source, std::string& log,
                                      std::string& cacheText, cl_device_type deviceType,
                                      const std::string& options);
    static std::string BuildFailLog(cl_program program, cl_device_id device);

    // Kernel tables and the kernel-cache text.
    void GetAllProgramKernels(std::vector<std::string>& names) const;
    cl_uint GetNumberOfKernelArguments(cl_kernel* kernel) const;
    static void GetOneKernelArgumentDetails(cl_kernel* kernel, unsigned int index,
                                            std::string& name, cl_uint& addressQualifier,
                                            cl_uint& accessQualifier, std::string& typeName);
    void UpdateKernelCache(std::string& cacheText) const;
    // A kernel whose list in `bindingTypes` is not empty gets it as a sixth field: the type each
    // argument binds as (see KernelArgTypes.h). Readers that know five fields ignore it.
    static void BuildCacheMsg(const std::vector<std::string>& kernels,
                              const std::vector<std::vector<std::string>>& argNames,
                              const std::vector<std::vector<std::string>>& argTypes,
                              const std::vector<std::vector<std::string>>& addressWords,
                              const std::vector<std::vector<std::string>>& accessWords,
                              std::string& cacheText,
                              const std::vector<std::vector<std::string>>& bindingTypes = {});
    // The types the arguments of `kernel` bind as, where one differs from the type as written
    // (an argument declared through a typedef of a built-in type); empty otherwise.
    std::vector<std::string> GetBindingTypes(const std::string& kernel) const;

    // Host-time difference (nanoseconds) in milliseconds; Utils::MillisecondsBetween.
    static float GetTimeBetween(uint64_t start, uint64_t end);
    float GetBuildTime() const { return mBuildTime; }

    void Cleanup_OpenCL_Program();
    void Cleanup_OpenCL_CommandQueues();
    void Cleanup_OpenCL_Contexts();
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

    // Work-group size lists.
    void SetGroupSizes(EKernelAnalyzerDimensions dimension, const std::string& globalText,
                       const std::string& localText);
    void PrepareDimensionsToAnalyze(unsigned long& dimensions);
    void CreateValidLocalGroupSizes(unsigned long dimensions,
                                    std::vector<KernelAnalysisLocalConfiguration>& configurations);
    static std::string SimplifyString(const std::string& text);
    void PopulateGlobalsVector(NumericListParser& parser, std::vector<int>& globals,
                               const std::string& text);
    void PopulateLocalsVector(NumericListParser& parser, std::vector<int>& globals,
                              std::vector<int>& locals, const std::string& text,
                              bool& generate) const;
    static bool CheckVectorForZeroValue(const std::vector<int>& values);
    static void ValidateGlobalLocalVectors(const std::vector<int>& globals,
                                           const std::vector<int>& locals);
    static std::string ComposeWorkGroupError(int global, int local);
    static bool CheckVectorLengths(std::vector<int>& x, std::vector<int>& y, std::vector<int>& z);
    static bool CheckVectorLengthsWithSingleNumber(std::vector<int>& reference, std::vector<int>& b,
                                                   std::vector<int>& c);
    std::vector<int> GetAllDeviceLocalGroupSizes() const;

    // Analysis runs. An iteration count whose timings could not travel in the results (every
    // iteration of a configuration adds one sample to its record) is refused with a text.
    void SetIterations(unsigned int iterations);
    void AnalyzeGroupSizes(cl_device_type deviceType, std::vector<KernelAnalysisResults>& results,
                           unsigned long& dimensions, unsigned long& best, unsigned long& worst);
    float AnalyzeOneSizePair(unsigned int dimensions, bool dump, KernelAnalysisResults& record);
    static void GetStatsOnVector(std::vector<float> values, float& mean, float& median,
                                 float& deviation, float& minimum, float& maximum);
    std::string GetOutputFileSuffix(unsigned int dimensions) const;
    // Removes every output dump the runs have written so far.
    void RemoveOutputDumps();

protected:
    // The devices and context of a type: 4 graphics, 8 coprocessor, anything else the CPU.
    std::vector<cl_device_id>& DevicesOfType(cl_device_type deviceType);
    cl_context& ContextOfType(cl_device_type deviceType);
    bool AnalysisDeviceSupportsKernelInfo();

    std::string mSource;
    cl_platform_id mPlatform = nullptr;
    cl_program mProgram = nullptr;
    std::vector<cl_device_id> mCpuDevices;
    std::vector<cl_device_id> mAcceleratorDevices;
    std::vector<cl_device_id> mGpuDevices;
    cl_context mCpuContext = nullptr;
    cl_context mAcceleratorContext = nullptr;
    cl_context mGpuContext = nullptr;
    cl_command_queue mQueue = nullptr;
    uint32_t mMinAlignment = 0;
    cl_device_type mDeviceType = 0xFFFFFFFF;
    uint64_t mMaxWorkGroupSize = 0;
    uint32_t mKernelCount = 0;
    std::vector<cl_kernel> mKernels;
    std::map<std::string, cl_kernel*> mKernelsByName;
    std::map<std::string, cl_kernel*> mInfoKernelsByName;
    bool mKernelSet = false;
    float mBuildTime = 0;
    float mSetArgsTime = 0;
    cl_kernel* mSelectedKernel = nullptr;
    uint32_t mIterations = 1;
    std::vector<int> mGlobalSizesX;
    std::vector<int> mLocalSizesX;
    bool mAutoLocalX = false;
    std::vector<int> mValidLocalSizesX;
    std::vector<int> mGlobalSizesY;
    std::vector<int> mLocalSizesY;
    bool mAutoLocalY = false;
    std::vector<int> mValidLocalSizesY;
    std::vector<int> mGlobalSizesZ;
    std::vector<int> mLocalSizesZ;
    bool mAutoLocalZ = false;
    std::vector<int> mValidLocalSizesZ;
    uint64_t mGlobalIndex = 0;
    uint64_t mIteration = 0;
    std::string mKernelName;
    std::vector<std::unique_ptr<KernelArgument>> mArguments;
    std::vector<KernelAnalysisLocalConfiguration> mLocalConfigurations;
    uint64_t mLocalIndex = 0;
    bool mUsePowerVR = false;

private:
    // The sizes of the current configuration's launches; throws when a global size is not
    // positive.
    struct LaunchSizes {
        size_t global[3] = {0, 0, 0};
        size_t local[3] = {0, 0, 0};
        bool runtimeChoosesLocal = false;
    };
    LaunchSizes ConfigurationSizes(unsigned int dimensions) const;
    // "G(4,0,0):L(1,0,0)": global, then local sizes of every dimension, 0 for one not used.
    static std::string ConfigurationText(const LaunchSizes& sizes);
    // The hooks around the wait for one launch at `sizes`: mLaunchStarts when made, mLaunchEnded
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
    bool mGivenValuesChanged = false;
    // The kernels and sizes the runtime has compiled for the current program; emptied when the
    // program goes.
    std::set<std::string> mCompiledConfigurations;
    // Per kernel of mKernelsByName, in map order, the texts of its arguments as the runtime
    // reports them: names, type names, address and access words.
    struct KernelTexts {
        std::vector<std::string> kernels;
        std::vector<std::vector<std::string>> names, types, addressWords, accessWords;
    };
    KernelTexts ReadKernelTexts() const;
    // Fills mBindingTypes and mStructArguments for the kernels of the program just built from
    // the LLVM text its build dumped (nothing when the text is empty).
    void ResolveBindingTypes(const std::string& llvmText);
    // Per kernel, the types its arguments bind as, for kernels where one differs from the type
    // as written; emptied by every build.
    std::map<std::string, std::vector<std::string>> mBindingTypes;
    // Per kernel, the compiled struct of each struct parameter (ReadKernelStructArguments), from
    // the same build; emptied by every build.
    std::map<std::string, std::vector<CompiledStructPtr>> mStructArguments;
    // The paths of the output dumps written, for RemoveOutputDumps.
    std::set<std::string> mOutputDumps;
    // VerifyProgramBuildFromString without its refusals of a source without code and of options
    // that cannot be split into words.
    bool BuildProgramFromString(const std::string& source, std::string& log, std::string& cacheText,
                                cl_device_type deviceType, const std::string& options);
    // The kernels of the program just built, and their names (also those of the kernels with
    // their argument information when the device gives it).
    void CreateKernels(bool kernelInfo);
    void DeleteArguments();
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

    // Throws the refusal of a run whose results would be larger than a reply may be, before
    // anything is launched.
    void CheckResultsFit(unsigned int dimensions);
    void BetweenLaunches() const {
        if (mBetweenLaunches) {
            mBetweenLaunches();
        }
    }

    // The steps of AnalyzeGroupSizes. Selects the analysis device and, when the device changed
    // or none is selected yet, the kernel; throws when no kernel was set.
    void SelectKernelToAnalyze(cl_device_type deviceType);
    // Compiles, then times every valid local configuration of the current global size,
    // appending one record per configuration.
    void AnalyzeGlobalSize(unsigned int dimensions, std::vector<KernelAnalysisResults>& results);
    // The iterations of the current configuration and their statistics.
    KernelAnalysisResults AnalyzeConfiguration(unsigned int dimensions, RunProgress& progress);
    void RecordConfigurationSizes(unsigned int dimensions, KernelAnalysisResults& record) const;
    // The text of a failed configuration: its sizes and iteration, then the failure.
    std::string ConfigurationFailure(unsigned int dimensions, const std::string& error) const;
};

} // namespace Zavik::OpenCL::Tools
