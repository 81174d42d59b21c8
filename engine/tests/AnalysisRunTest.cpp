// Analysis runs through the kit's OpenCL platform: the results records and their statistics, the
// best and worst configuration, the progress signal, the output dump files and the errors of a
// run.
#include "AnalyzerProbe.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakImageVariable.h"
#include "engine/VornakUniformVariable.h"

#include "common/ClTexts.h"
#include "common/Paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

using namespace Zavik::OpenCL::Tools;
using enginetest::AnalyzerProbe;
using enginetest::ThrownText;

namespace {

const char* const kSource = R"CL(
__kernel void scale(__global const float* in, __global float* out, float a,
                    __local float* tmp) {
    size_t i = get_global_id(0);
    tmp[get_local_id(0)] = in[i];
    out[i] = a * tmp[get_local_id(0)];
}

__kernel void index2d(__global float* out) {
    size_t i = get_global_id(1) * get_global_size(0) + get_global_id(0);
    out[i] = (float)i;
}

__kernel void paint(__write_only image2d_t dst) {
    write_imagef(dst, (int2)(get_global_id(0), get_global_id(1)), (float4)(1.0f, 0.0f, 0.0f, 1.0f));
}
)CL";

using Emission = std::pair<unsigned, unsigned>;

class AnalysisRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string log;
        std::string cache;
        ASSERT_TRUE(
            analyzer.VerifyProgramBuildFromString(kSource, log, cache, CL_DEVICE_TYPE_CPU, ""))
            << log;
        analyzer.SetAnalysisDevice(CL_DEVICE_TYPE_CPU);
        tempDir = GetTempDir();
        analyzer.mProgressSignal.connect(
            [this](unsigned total, unsigned current) { emissions.emplace_back(total, current); });
    }

    static VornakBufferVariable* Buffer(const std::string& name, const std::string& space,
                                        unsigned count, ERYXArgIOMode mode) {
        auto* buffer =
            new VornakBufferVariable(name, space, "NONE", VORNAK_FLOAT, 1, "float", count, "",
                                     false, true, mode, "CL_MEM_READ_WRITE", mode != ARG_INPUT);
        std::string error;
        buffer->Initialize(&error, true, 0);
        EXPECT_EQ(error, "");
        return buffer;
    }

    void SelectScale(unsigned count) {
        analyzer.SetAnalyzedKernel("scale");
        VornakBufferVariable* in = Buffer("in", "__global", count, ARG_INPUT);
        for (unsigned i = 0; i < count; ++i) {
            in->SetItemAt(i, 0, std::to_string(i));
        }
        ASSERT_EQ(analyzer.SetKernelArgument(0, in), CL_SUCCESS);
        ASSERT_EQ(analyzer.SetKernelArgument(1, Buffer("out", "__global", count, ARG_OUTPUT)),
                  CL_SUCCESS);
        auto* a = new VornakUniformVariable("a", "__private", "NONE", VORNAK_FLOAT, 1, "float");
        a->Initialize("2", 0);
        ASSERT_EQ(analyzer.SetKernelArgument(2, a), CL_SUCCESS);
        ASSERT_EQ(analyzer.SetKernelArgument(3, Buffer("tmp", "__local", 64, ARG_INPUT)),
                  CL_SUCCESS);
    }

    void Analyze() { analyzer.AnalyzeGroupSizes(CL_DEVICE_TYPE_CPU, results, dims, best, worst); }

    std::string Output(const std::string& name) const { return tempDir + name; }

    AnalyzerProbe analyzer;
    std::string tempDir;
    std::vector<Emission> emissions;
    std::vector<KernelAnalysisResults> results;
    unsigned long dims = 0;
    unsigned long best = 99;
    unsigned long worst = 99;
};

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

void ExpectStatistics(const std::vector<float>& samples, float mean, float median, float minimum,
                      float maximum, size_t count) {
    ASSERT_EQ(samples.size(), count);
    std::vector<float> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    const double sum = std::accumulate(sorted.begin(), sorted.end(), 0.0);
    EXPECT_NEAR(mean, sum / count, 1e-4 + 1e-5 * sum);
    const float middle =
        count % 2 ? sorted[count / 2] : (sorted[count / 2 - 1] + sorted[count / 2]) / 2;
    EXPECT_FLOAT_EQ(median, middle);
    EXPECT_EQ(minimum, sorted.front());
    EXPECT_EQ(maximum, sorted.back());
}

TEST_F(AnalysisRunTest, TwoGlobalSizesGiveOneRecordPerLocalSizeWithItsStatistics) {
    const char* files[] = {"out_64_16.csv", "out_64_32.csv", "out_128_16.csv", "out_128_32.csv"};
    for (const char* file : files) {
        std::remove(Output(file).c_str());
    }
    ASSERT_NO_FATAL_FAILURE(SelectScale(128));
    analyzer.SetGroupSizes(DIM_X, "64, 128", "16,32");
    analyzer.SetIterations(3);
    Analyze();

    EXPECT_EQ(dims, 1u);
    ASSERT_EQ(results.size(), 4u);
    const uint32_t sizes[4][2] = {{64, 16}, {64, 32}, {128, 16}, {128, 32}};
    for (size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(i);
        const KernelAnalysisResults& r = results[i];
        EXPECT_EQ(r.globalX, sizes[i][0]);
        EXPECT_EQ(r.localX, sizes[i][1]);
        EXPECT_EQ(r.globalY + r.globalZ + r.localY + r.localZ, 0u);
        ExpectStatistics(r.totalSamples, r.totalMean, r.totalMedian, r.totalMin, r.totalMax, 3);
        ExpectStatistics(r.queueSamples, r.queueMean, r.queueMedian, r.queueMin, r.queueMax, 3);
        ExpectStatistics(r.submitSamples, r.submitMean, r.submitMedian, r.submitMin, r.submitMax,
                         3);
        ExpectStatistics(r.executionSamples, r.executionMean, r.executionMedian, r.executionMin,
                         r.executionMax, 3);
        EXPECT_EQ(r.queueTime, r.queueMean);
        EXPECT_EQ(r.submitTime, r.submitMean);
        EXPECT_EQ(r.executionTime, r.executionMean);

        // The __local argument has no entry; only the output was dumped.
        EXPECT_EQ(r.outputPaths.size(), 3u);
        EXPECT_EQ(r.readTimes.count("tmp"), 0u);
        EXPECT_EQ(r.readBackTimes.count("tmp"), 0u);
        EXPECT_EQ(r.outputPaths.at("in"), "N/A");
        EXPECT_EQ(r.outputPaths.at("a"), "N/A");
        EXPECT_EQ(r.readBackTimes.at("in"), 0.0f);
        EXPECT_EQ(r.readTimes.at("out"), analyzer.GetKernelArg("out")->GetReadTime());
        EXPECT_EQ(r.outputPaths.at("out"), Output(files[i]));
    }

    // Best and worst by total median, the first of equal ones keeping its place.
    size_t expectedBest = 0, expectedWorst = 0;
    for (size_t i = 1; i < results.size(); ++i) {
        if (results[i].totalMedian < results[expectedBest].totalMedian) {
            expectedBest = i;
        }
        if (results[i].totalMedian > results[expectedWorst].totalMedian) {
            expectedWorst = i;
        }
    }
    EXPECT_EQ(best, expectedBest);
    EXPECT_EQ(worst, expectedWorst);

    // Each global size starts its progress again; with 6 runs each run reports.
    const std::vector<Emission> perGlobal = {{0, 0}, {6, 0}, {6, 1}, {6, 2},
                                             {0, 3}, {6, 3}, {6, 4}, {6, 5}};
    std::vector<Emission> expected = perGlobal;
    expected.insert(expected.end(), perGlobal.begin(), perGlobal.end());
    EXPECT_EQ(emissions, expected);

    // Every configuration's last run was dumped: out[i] = 2 * i over the global size.
    for (size_t i = 0; i < 4; ++i) {
        const std::vector<std::string> lines = Lines(Output(files[i]));
        ASSERT_EQ(lines.size(), 128u) << files[i];
        for (unsigned j = 0; j < sizes[i][0]; ++j) {
            ASSERT_EQ(std::stof(lines[j]), 2.0f * j) << files[i] << " line " << j;
        }
    }
}

TEST_F(AnalysisRunTest, ManyRunsReportProgressOncePerHundredthAndAtEachConfigurationStart) {
    ASSERT_NO_FATAL_FAILURE(SelectScale(64));
    analyzer.SetGroupSizes(DIM_X, "64", "16,32");
    analyzer.SetIterations(100);
    Analyze();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].totalSamples.size(), 100u);

    // 200 runs: a step of 2.0, so every second run reports.
    std::vector<Emission> expected = {{0, 0}};
    for (unsigned done = 2; done < 200; done += 2) {
        if (done == 100) {
            expected.emplace_back(0, 100);
        }
        expected.emplace_back(200, done);
    }
    EXPECT_EQ(emissions, expected);
}

TEST_F(AnalysisRunTest, TwoDimensionsWithTheRuntimeChoosingOneLocalSize) {
    std::remove(Output("out_64_16__4_0.csv").c_str());
    analyzer.SetAnalyzedKernel("index2d");
    ASSERT_EQ(analyzer.SetKernelArgument(0, Buffer("out", "__global", 256, ARG_OUTPUT)),
              CL_SUCCESS);
    analyzer.SetGroupSizes(DIM_X, "64", "16");
    analyzer.SetGroupSizes(DIM_Y, "4", "0");
    Analyze();
    EXPECT_EQ(dims, 2u);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].globalX, 64u);
    EXPECT_EQ(results[0].localX, 16u);
    EXPECT_EQ(results[0].globalY, 4u);
    EXPECT_EQ(results[0].localY, 0u);
    EXPECT_EQ(best, 0u);
    EXPECT_EQ(worst, 0u);
    EXPECT_EQ(results[0].outputPaths.at("out"), Output("out_64_16__4_0.csv"));
    const std::vector<std::string> lines = Lines(Output("out_64_16__4_0.csv"));
    ASSERT_EQ(lines.size(), 256u);
    EXPECT_EQ(std::stof(lines[255]), 255.0f);
}

TEST_F(AnalysisRunTest, AnOutputImageIsDumpedAsItsRawPixels) {
    const std::string path = Output("dst_16_0__16_0.img");
    std::remove(path.c_str());
    analyzer.SetAnalyzedKernel("paint");
    auto* image = new VornakImageVariable("dst", "__global", "WRITE_ONLY", "CL_UNORM_INT8",
                                          "CL_RGBA", 16, 16, ARG_OUTPUT, "CL_MEM_WRITE_ONLY", true);
    ASSERT_EQ(analyzer.SetKernelArgument(0, image), CL_SUCCESS);
    analyzer.SetGroupSizes(DIM_X, "16", "0");
    analyzer.SetGroupSizes(DIM_Y, "16", "0");
    Analyze();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outputPaths.at("dst"), path);

    std::ifstream file(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                           std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 1024u);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        ASSERT_EQ(bytes[i], 255);
        ASSERT_EQ(bytes[i + 1], 0);
        ASSERT_EQ(bytes[i + 2], 0);
        ASSERT_EQ(bytes[i + 3], 255);
    }
}

TEST_F(AnalysisRunTest, FailuresInsideAConfigurationNameIt) {
    ASSERT_NO_FATAL_FAILURE(SelectScale(64));
    analyzer.SetIterations(3);

    // A by-value output cannot be read back: the dump of the last iteration fails.
    analyzer.UnSetKernelArgument(2);
    auto* a = new VornakUniformVariable("a", "__private", "NONE", VORNAK_FLOAT, 1, "float");
    a->Initialize("2", 0);
    a->UpdateProperties("a", "__private", "NONE", ARG_OUTPUT, "CL_MEM_USE_HOST_PTR", "float", true);
    ASSERT_EQ(analyzer.SetKernelArgument(2, a), CL_SUCCESS);
    analyzer.SetGroupSizes(DIM_X, "64", "16");
    EXPECT_EQ(ThrownText([&] { Analyze(); }),
              "Failed to analyze the kernel with global group size 64, local group size 16, "
              "iteration 2:\nArgument a is an output argument but is not a pointer/image - "
              "cannot read it");
    EXPECT_TRUE(results.empty());

    // A size that is not positive never reaches the runtime.
    analyzer.SetGroupSizes(DIM_X, "-64", "0");
    EXPECT_EQ(ThrownText([&] { Analyze(); }),
              "Failed to analyze the kernel with global group size -64, local group size 0, "
              "iteration 0:\n" +
                  FormatClError("Failed to enqueue the kernel", CL_INVALID_GLOBAL_WORK_SIZE));

    // No local size fits the kernel's maximum.
    analyzer.SetGroupSizes(DIM_X, "16384", "16384");
    EXPECT_EQ(ThrownText([&] { Analyze(); }),
              "All specified Global/Local configurations are invalid.");
}

} // namespace
