// KernelAnalyzerRuns.cpp - the analysis run over every valid (global, local) configuration, its
// timing statistics, output dumps and progress reports.
#include "engine/KernelAnalyzer.h"

#include "common/ClTexts.h"
#include "common/HostUtils.h"
#include "common/Paths.h"
#include "common/Stringify.h"

#include <algorithm>
#include <cmath>
#include <iostream>

using Zavik::OpenCL::Utils::HostTime;

namespace Zavik::OpenCL::Tools {

namespace {

float NanosecondsToMilliseconds(cl_ulong from, cl_ulong to) {
    return static_cast<float>(static_cast<float>(to - from) / 1000000.0);
}

} // namespace

void KernelAnalyzer::SetIterations(unsigned int iterations) {
    if (iterations == 0) {
        throw std::string("Please set iterations to at least 1");
    }
    mIterations = iterations;
}

void KernelAnalyzer::ReportProgress(ProgressPoint point, unsigned int total, unsigned int current,
                                    double& threshold, double step) {
    const bool due = total <= 100 || double(current) >= threshold;
#if VORNAK_WORKBENCH_BUILD
    // The workbench has no listener: it prints before each run that is due.
    if (point == ProgressPoint::BeforeRun && due) {
        std::cout << "Total: " << total << " Current: " << current << std::endl;
        std::cout << "signalThreshold: " << threshold << " signalThresholdUnit: " << step
                  << std::endl;
        threshold += step;
    }
#else
    if (point == ProgressPoint::ConfigurationStart) {
        mProgressSignal(0, current);
    } else if (point == ProgressPoint::AfterRun && due) {
        mProgressSignal(total, current);
        threshold += step;
    }
#endif
}

void KernelAnalyzer::AnalyzeGroupSizes(cl_device_type deviceType,
                                       std::vector<KernelAnalysisResults>& results,
                                       unsigned long& dimensions, unsigned long& best,
                                       unsigned long& worst) {
    const cl_device_type previousType = mDeviceType;
    SetAnalysisDevice(deviceType);
    if (!mKernelSet) {
        throw std::string("Kernel was not set yet - cannot analyze");
    }
    if (deviceType != previousType || mSelectedKernel == nullptr) {
        if (mKernelName.empty()) {
            throw std::string("Kernel to analyze was not set");
        }
        SetAnalyzedKernel(mKernelName);
    }
    best = 0;
    worst = 0;
    PrepareDimensionsToAnalyze(dimensions);
    results.clear();

    for (mGlobalIndex = 0; mGlobalIndex < mGlobalSizesX.size(); ++mGlobalIndex) {
        CreateValidLocalGroupSizes(dimensions, mLocalConfigurations);
        if (mLocalConfigurations.empty()) {
            throw std::string("All specified Global/Local configurations are invalid.");
        }
        const uint64_t configurationCount = mLocalConfigurations.size();
        const uint64_t iterations = mIterations;
        const auto total = static_cast<unsigned int>(configurationCount * iterations);
        const double step = double(configurationCount) * double(iterations) / 100.0;
        double threshold = step;

        for (mLocalIndex = 0; mLocalIndex < configurationCount; ++mLocalIndex) {
            KernelAnalysisResults record;
            try {
                for (mIteration = 0; mIteration < iterations; ++mIteration) {
                    const auto current =
                        static_cast<unsigned int>(iterations * mLocalIndex + mIteration);
                    if (mIteration == 0) {
                        ReportProgress(ProgressPoint::ConfigurationStart, total, current, threshold,
                                       step);
                    }
                    ReportProgress(ProgressPoint::BeforeRun, total, current, threshold, step);
                    const float hostTime = AnalyzeOneSizePair(static_cast<unsigned int>(dimensions),
                                                              mIteration == iterations - 1, record);
                    record.totalSamples.push_back(hostTime);
                    ReportProgress(ProgressPoint::AfterRun, total, current, threshold, step);
                }
                GetStatsOnVector(record.totalSamples, record.totalMean, record.totalMedian,
                                 record.totalStdDev, record.totalMin, record.totalMax);
                GetStatsOnVector(record.queueSamples, record.queueMean, record.queueMedian,
                                 record.queueStdDev, record.queueMin, record.queueMax);
                GetStatsOnVector(record.submitSamples, record.submitMean, record.submitMedian,
                                 record.submitStdDev, record.submitMin, record.submitMax);
                GetStatsOnVector(record.executionSamples, record.executionMean,
                                 record.executionMedian, record.executionStdDev,
                                 record.executionMin, record.executionMax);
                record.queueTime = record.queueMean;
                record.submitTime = record.submitMean;
                record.executionTime = record.executionMean;

                const KernelAnalysisLocalConfiguration& local = mLocalConfigurations[mLocalIndex];
                record.globalX = uint32_t(mGlobalSizesX[mGlobalIndex]);
                record.localX = local.x;
                if (dimensions >= 2) {
                    record.globalY = uint32_t(mGlobalSizesY[mGlobalIndex]);
                    record.localY = local.y;
                }
                if (dimensions == 3) {
                    record.globalZ = uint32_t(mGlobalSizesZ[mGlobalIndex]);
                    record.localZ = local.z;
                }
                results.push_back(record);
            } catch (const std::string& error) {
                const KernelAnalysisLocalConfiguration& local = mLocalConfigurations[mLocalIndex];
                std::string globals = stringify(mGlobalSizesX[mGlobalIndex]);
                std::string locals = stringify(local.x);
                if (dimensions >= 2) {
                    globals += "," + stringify(mGlobalSizesY[mGlobalIndex]);
                    locals += "," + stringify(local.y);
                }
                if (dimensions == 3) {
                    globals += "," + stringify(mGlobalSizesZ[mGlobalIndex]);
                    locals += "," + stringify(local.z);
                }
                throw "Failed to analyze the kernel with global group size " + globals +
                    ", local group size " + locals + ", iteration " + stringify(mIteration) +
                    ":\n" + error;
            }
        }
    }

    if (results.size() >= 2) {
        for (size_t i = 1; i < results.size(); ++i) {
            if (results[i].totalMedian < results[best].totalMedian) {
                best = i;
            }
            if (results[i].totalMedian > results[worst].totalMedian) {
                worst = i;
            }
        }
    }
}

float KernelAnalyzer::AnalyzeOneSizePair(unsigned int dimensions, bool dump,
                                         KernelAnalysisResults& record) {
    const std::vector<int>* globalLists[3] = {&mGlobalSizesX, &mGlobalSizesY, &mGlobalSizesZ};
    const KernelAnalysisLocalConfiguration& configuration = mLocalConfigurations.at(mLocalIndex);
    const uint32_t localValues[3] = {configuration.x, configuration.y, configuration.z};
    size_t global[3] = {0, 0, 0};
    size_t local[3] = {0, 0, 0};
    uint64_t localProduct = 1;
    for (unsigned int d = 0; d < dimensions && d < 3; ++d) {
        const int value = globalLists[d]->at(mGlobalIndex);
        // A size that is not positive would be widened to an enormous one, which some runtimes
        // accept and then crash on: refused here as the runtime should.
        if (value <= 0) {
            throw FormatClError("Failed to enqueue the kernel", CL_INVALID_GLOBAL_WORK_SIZE);
        }
        global[d] = size_t(value);
        local[d] = localValues[d];
        localProduct *= localValues[d];
    }

    const uint64_t start = HostTime();
    for (const auto& argument : mArguments) {
        if (!argument->IsSet()) {
            throw "Didn't set " + argument->GetName();
        }
    }
    if (mSelectedKernel == nullptr) {
        throw std::string("Kernel was not set yet - cannot analyze");
    }
    cl_event event = nullptr;
    cl_int code = clEnqueueNDRangeKernel(mQueue, *mSelectedKernel, dimensions, nullptr, global,
                                         localProduct == 0 ? nullptr : local, 0, nullptr, &event);
    if (code != CL_SUCCESS) {
        throw FormatClError("Failed to enqueue the kernel", code);
    }
    code = clFinish(mQueue);
    const uint64_t end = HostTime();
    if (code != CL_SUCCESS) {
        clReleaseEvent(event);
        throw FormatClError("Failed to finish the command queue", code);
    }

    cl_ulong queued = 0;
    cl_ulong submitted = 0;
    cl_ulong started = 0;
    cl_ulong ended = 0;
    cl_int codes = clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_QUEUED, sizeof(queued),
                                           &queued, nullptr);
    codes |= clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_SUBMIT, sizeof(submitted),
                                     &submitted, nullptr);
    codes |= clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_START, sizeof(started), &started,
                                     nullptr);
    codes |=
        clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_END, sizeof(ended), &ended, nullptr);
    codes |= clReleaseEvent(event);
    if (codes != CL_SUCCESS) {
        throw FormatClError("Failed to get profiling event info on the queue or release the event",
                            codes);
    }
    record.queueSamples.push_back(NanosecondsToMilliseconds(queued, submitted));
    record.submitSamples.push_back(NanosecondsToMilliseconds(submitted, started));
    record.executionSamples.push_back(NanosecondsToMilliseconds(started, ended));

    const std::string suffix = GetOutputFileSuffix(dimensions);
    cl_context& context = ContextOfType(mDeviceType);
    for (const auto& argument : mArguments) {
        if (argument->GetMemSpace() == CL_KERNEL_ARG_ADDRESS_LOCAL) {
            continue;
        }
        const std::string name = argument->GetName();
        record.readTimes[name] = argument->GetReadTime();
        record.readBackTimes[name] = 0;
        record.outputPaths[name] = "N/A";
        if (dump && argument->IsOutputNeeded()) {
            std::string path;
            record.readBackTimes[name] =
                argument->DumpOutputToFile(GetTempDir(), suffix, context, mQueue, path);
            record.outputPaths[name] = path;
        }
    }
    return GetTimeBetween(start, end);
}

void KernelAnalyzer::GetStatsOnVector(std::vector<float> values, float& mean, float& median,
                                      float& deviation, float& minimum, float& maximum) {
    if (values.empty()) {
        throw std::string("Cannot get statistics on an empty vector");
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
    median =
        count % 2 == 1 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) * 0.5f;
    float squares = 0;
    for (const float value : values) {
        squares += (mean - value) * (mean - value);
    }
    deviation = std::sqrt(squares / static_cast<float>(count));
}

std::string KernelAnalyzer::GetOutputFileSuffix(unsigned int dimensions) const {
    if (mLocalIndex >= mLocalConfigurations.size()) {
        throw std::string("No local configuration to name the output after");
    }
    const KernelAnalysisLocalConfiguration& local = mLocalConfigurations[mLocalIndex];
    std::string suffix = stringify(mGlobalSizesX.at(mGlobalIndex)) + "_" + stringify(local.x);
    if (dimensions >= 2) {
        suffix += "__" + stringify(mGlobalSizesY.at(mGlobalIndex)) + "_" + stringify(local.y);
    }
    if (dimensions == 3) {
        suffix += "__" + stringify(mGlobalSizesZ.at(mGlobalIndex)) + "_" + stringify(local.z);
    }
    return suffix;
}

} // namespace Zavik::OpenCL::Tools
