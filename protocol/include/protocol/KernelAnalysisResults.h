// KernelAnalysisResults.h - the outcome of one (global, local) work-group size configuration of
// an analysis run, and the small records that describe the configurations.
//
// The server turns a list of these records into its analysis reply and the workbench reads the
// reply back into the same records, so both builds share this plain, copyable form. All times
// are milliseconds.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

// The dimension a group-size call applies to; the number travels on the wire.
enum EKernelAnalyzerDimensions { DIM_X = 0, DIM_Y = 1, DIM_Z = 2 };

// One local work-group size per dimension; 0 lets the runtime choose in that dimension, and a
// dimension beyond those in use holds 0.
struct KernelAnalysisLocalConfiguration {
    KernelAnalysisLocalConfiguration() = default;
    KernelAnalysisLocalConfiguration(uint32_t x_, uint32_t y_, uint32_t z_) : x(x_), y(y_), z(z_) {}

    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t z = 0;
};

struct KernelAnalysisResults {
    uint32_t globalX = 0;
    uint32_t globalY = 0;
    uint32_t globalZ = 0;
    uint32_t localX = 0;
    uint32_t localY = 0;
    uint32_t localZ = 0;

    // Host time of every run, enqueue to finish.
    float totalMean = 0;
    float totalMedian = 0;
    float totalStdDev = 0;
    float totalMin = 0;
    float totalMax = 0;

    // Copies of the three means below, set once those are known.
    float queueTime = 0;
    float submitTime = 0;
    float executionTime = 0;

    // The profiling intervals: queued to submitted, submitted to started, started to ended.
    float queueMean = 0;
    float submitMean = 0;
    float executionMean = 0;
    float queueMedian = 0;
    float submitMedian = 0;
    float executionMedian = 0;
    float queueStdDev = 0;
    float submitStdDev = 0;
    float executionStdDev = 0;
    float queueMin = 0;
    float submitMin = 0;
    float executionMin = 0;
    float queueMax = 0;
    float submitMax = 0;
    float executionMax = 0;

    // One entry per run, in run order.
    std::vector<float> totalSamples;
    std::vector<float> queueSamples;
    std::vector<float> submitSamples;
    std::vector<float> executionSamples;

    // Keyed by the names of the kernel's arguments outside the __local address space.
    std::map<std::string, float> readTimes;         // creating and filling the argument's object
    std::map<std::string, float> readBackTimes;     // reading the output back; 0 when not dumped
    std::map<std::string, std::string> outputPaths; // the dump file, or "N/A"
};

} // namespace Zavik::OpenCL::Tools
