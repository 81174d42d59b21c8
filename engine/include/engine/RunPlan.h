// RunPlan.h - what an analysis run launches: per axis the global and local sizes the user gave,
// the iterations, and the configuration the run is at (the global sizes' index, the valid local
// configurations of that global size and the one being run).
#pragma once

#include "protocol/KernelAnalysisResults.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

// The sizes of one axis (X, Y or Z).
struct AxisSizes {
    std::vector<int> globals;
    std::vector<int> locals;
    // The local sizes were generated from the device's limit ("AutoLocalGroupSizeTest").
    bool generate = false;
    // The local sizes that divide the current global size (0: the runtime chooses).
    std::vector<int> validLocals;
};

// The sizes of the current configuration's launches.
struct LaunchSizes {
    size_t global[3] = {0, 0, 0};
    size_t local[3] = {0, 0, 0};
    bool runtimeChoosesLocal = false;
};

class RunPlan {
public:
    const AxisSizes& Axis(EKernelAnalyzerDimensions axis) const { return mAxes[axis]; }
    // Forgets every axis's sizes: a newly selected kernel starts without any.
    void Reset();
    void SetMaxWorkGroupSize(uint64_t size) { mMaxWorkGroupSize = size; }
    uint64_t MaxWorkGroupSize() const { return mMaxWorkGroupSize; }

    // Sets one axis's lists from the user's texts, all or nothing; throws the text of a refusal.
    void SetGroupSizes(EKernelAnalyzerDimensions axis, const std::string& globalText,
                       const std::string& localText);
    // Checks the global lists' lengths (extending a single size to the others' length) and
    // returns the dimensions in use in `dimensions`.
    void PrepareDimensionsToAnalyze(unsigned long& dimensions);
    // The valid local configurations of the current global size.
    void CreateValidLocalGroupSizes(unsigned long dimensions,
                                    std::vector<KernelAnalysisLocalConfiguration>& configurations);
    // The powers of two up to the kernel's largest work-group.
    std::vector<int> GetAllDeviceLocalGroupSizes() const;
    static std::string ComposeWorkGroupError(int global, int local);

    // An iteration count whose timings could not travel in the results (every iteration of a
    // configuration adds one sample to its record) is refused with a text.
    void SetIterations(unsigned int iterations);
    uint32_t Iterations() const { return mIterations; }
    // Throws the refusal of a run whose results would be larger than a reply may be.
    void CheckResultsFit(unsigned int dimensions);

    // Where the run is: the global size, its local configurations, the one run, its iteration.
    size_t GlobalCount() const { return mAxes[DIM_X].globals.size(); }
    void SetGlobalIndex(uint64_t index) { mGlobalIndex = index; }
    // Makes the valid local configurations of the current global size the ones the run goes
    // through.
    void PlanConfigurations(unsigned int dimensions);
    const std::vector<KernelAnalysisLocalConfiguration>& Configurations() const {
        return mLocalConfigurations;
    }
    void SetConfigurationIndex(uint64_t index) { mLocalIndex = index; }
    uint64_t ConfigurationIndex() const { return mLocalIndex; }
    void SetIteration(uint64_t iteration) { mIteration = iteration; }

    // The current configuration's sizes; throws when a global size is not positive.
    LaunchSizes ConfigurationSizes(unsigned int dimensions) const;
    // "G(4,0,0):L(1,0,0)": global, then local sizes of every dimension, 0 for one not used.
    static std::string ConfigurationText(const LaunchSizes& sizes);
    void RecordConfigurationSizes(unsigned int dimensions, KernelAnalysisResults& record) const;
    // The text of a failed configuration: its sizes and iteration, then the failure.
    std::string ConfigurationFailure(unsigned int dimensions, const std::string& error) const;
    // "4_2__8_0": the global and local sizes of each dimension, for an output file's name.
    std::string OutputFileSuffix(unsigned int dimensions) const;

private:
    AxisSizes mAxes[3];
    uint64_t mMaxWorkGroupSize = 0;
    uint32_t mIterations = 1;
    uint64_t mGlobalIndex = 0;
    std::vector<KernelAnalysisLocalConfiguration> mLocalConfigurations;
    uint64_t mLocalIndex = 0;
    uint64_t mIteration = 0;
};

} // namespace Zavik::OpenCL::Tools
