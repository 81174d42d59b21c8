// Analysis runs through the kit's OpenCL platform: the results records and their statistics, the
// best and worst configuration, the progress signal, the output dump files and the errors of a
// run.
#include "AnalyzerProbe.h"

#include "engine/AnalysisObserver.h"
#include "engine/VornakBufferVariable.h"
#include "engine/VornakImageVariable.h"
#include "engine/VornakSamplerVariable.h"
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

// gather adds to sum with +=, so a launch that started from an earlier launch's result would show
// a different value. It also writes the local size into the second channel of dst, which lets a
// dump prove which configuration made it. scale passes every element through its __local buffer,
// so that argument has to be bound for the output to be right.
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

__kernel void gather(__global float* sum, __constant float* weight, __read_only image2d_t src,
                     sampler_t smp, __write_only image2d_t dst, __local float* tile, float step) {
    size_t i = get_global_id(0);
    int2 at = (int2)((int)i, 0);
    tile[get_local_id(0)] = read_imagef(src, smp, at).x * weight[0];
    barrier(CLK_LOCAL_MEM_FENCE);
    sum[i] += tile[get_local_id(0)] + step;
    write_imagef(dst, at, (float4)(sum[i], (float)get_local_size(0), 0.0f, 1.0f));
}
)CL";

using Emission = std::pair<unsigned, unsigned>;

// Members are destroyed in reverse order of declaration, so analyzer goes before progress, which
// it reports to, and progress goes before emissions, which it refers to. Keep that order when
// adding members.
class AnalysisRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string log;
        std::string cache;
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs on a
        // program that did not build; the build log is printed with the failure.
        ASSERT_TRUE(
            analyzer.VerifyProgramBuildFromString(kSource, log, cache, CL_DEVICE_TYPE_CPU, ""))
            << log;
        analyzer.SetAnalysisDevice(CL_DEVICE_TYPE_CPU);
        tempDir = GetTempDir();
        analyzer.SetObserver(&progress);
    }

    // Returns a heap object because the server's KernelArgument deletes the variable it holds when
    // it drops it. The tests therefore never delete what they have bound.
    static VornakBufferVariable* Buffer(const std::string& name, const std::string& space,
                                        unsigned count, ERYXArgIOMode mode) {
        auto* buffer =
            new VornakBufferVariable(name, space, "NONE", VORNAK_FLOAT, 1, "float", count, "",
                                     false, true, mode, "CL_MEM_READ_WRITE", mode != ARG_INPUT);
        // The error text is checked with EXPECT because the ASSERT macros return without a value
        // and cannot be used in a function that returns a pointer.
        std::string error;
        buffer->Initialize(&error, true, 0);
        EXPECT_EQ(error, "");
        return buffer;
    }

    // Binds all four parameters of scale with in[i] = i and a = 2, so that out[i] must be 2 * i;
    // for example out[5] is 10. The ASSERTs only leave this helper, which is why callers wrap it
    // in ASSERT_NO_FATAL_FAILURE. The kernel has to be selected first, since binding without a
    // selected kernel is refused.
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
        // scale indexes tmp by local id, so 64 floats serve local sizes up to 64; the tests that
        // launch it successfully use 16 and 32.
        ASSERT_EQ(analyzer.SetKernelArgument(3, Buffer("tmp", "__local", 64, ARG_INPUT)),
                  CL_SUCCESS);
    }

    // Each call fills the fixture's own fields again. The records are replaced and not appended:
    // the gather test calls this twice and finds three records both times.
    void Analyze() { analyzer.AnalyzeGroupSizes(CL_DEVICE_TYPE_CPU, results, dims, best, worst); }

    // Adds no separator, so the name directly follows the text that GetTempDir returned.
    std::string Output(const std::string& name) const { return tempDir + name; }

    std::vector<Emission> emissions;
    // Records the progress the runs report.
    struct Progress : AnalysisObserver {
        // Keeps a reference to the fixture's list, so tests read the reported pairs from emissions
        // without asking the observer.
        explicit Progress(std::vector<Emission>& list) : emissions(list) {}
        void progress(unsigned total, unsigned current) override {
            emissions.emplace_back(total, current);
        }
        std::vector<Emission>& emissions;
    } progress{emissions};
    AnalyzerProbe analyzer;
    std::string tempDir;
    std::vector<KernelAnalysisResults> results;
    unsigned long dims = 0;
    // 99 is not the index of any record in these tests, so an analysis that left best or worst
    // unwritten would fail the comparison and not pass by chance with 0.
    unsigned long best = 99;
    unsigned long worst = 99;
};

// A file that cannot be opened gives an empty list, so a missing dump shows up as a wrong line
// count in the caller. A newline at the end of the file adds no extra line.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Recomputes the figures from the raw samples, because the times differ from run to run and cannot
// be compared with constants.
void ExpectStatistics(const std::vector<float>& samples, float mean, float median, float minimum,
                      float maximum, size_t count) {
    // Must stop here on a wrong count: front, back and the median's indices below need a list that
    // holds count samples.
    ASSERT_EQ(samples.size(), count);
    std::vector<float> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    const double sum = std::accumulate(sorted.begin(), sorted.end(), 0.0);
    // The tolerance has a fixed part and one that grows with the sum, since the mean may have been
    // added up in another order or precision. For a sum of 3000 it is 0.0001 + 0.03 = 0.0301.
    EXPECT_NEAR(mean, sum / count, 1e-4 + 1e-5 * sum);
    // With 3 samples the median is sorted[1]; with 4 it would be the average of sorted[1] and
    // sorted[2].
    const float middle =
        count % 2 ? sorted[count / 2] : (sorted[count / 2 - 1] + sorted[count / 2]) / 2;
    EXPECT_FLOAT_EQ(median, middle);
    // Minimum and maximum are compared exactly, as they are samples themselves and not the result
    // of arithmetic.
    EXPECT_EQ(minimum, sorted.front());
    EXPECT_EQ(maximum, sorted.back());
}

// Two global and two local sizes give four records, with the global size as the outer loop and the
// local size as the inner one. The space in "64, 128" also checks that the size list accepts
// blanks after a comma.
TEST_F(AnalysisRunTest, TwoGlobalSizesGiveOneRecordPerLocalSizeWithItsStatistics) {
    const char* files[] = {"out_64_16.csv", "out_64_32.csv", "out_128_16.csv", "out_128_32.csv"};
    for (const char* file : files) {
        // Dumps left by an earlier run would hold the same numbers and hide a run that wrote
        // nothing, so they are removed first.
        std::remove(Output(file).c_str());
    }
    // 128 elements cover the larger global size; the runs with global size 64 use only the first
    // half of the buffers.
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
        // Only X was given sizes, so the other two dimensions must be reported as 0.
        EXPECT_EQ(r.globalY + r.globalZ + r.localY + r.localZ, 0u);
        ExpectStatistics(r.totalSamples, r.totalMean, r.totalMedian, r.totalMin, r.totalMax, 3);
        ExpectStatistics(r.queueSamples, r.queueMean, r.queueMedian, r.queueMin, r.queueMax, 3);
        ExpectStatistics(r.submitSamples, r.submitMean, r.submitMedian, r.submitMin, r.submitMax,
                         3);
        ExpectStatistics(r.executionSamples, r.executionMean, r.executionMedian, r.executionMin,
                         r.executionMax, 3);
        // The plain time fields carry the mean, not the median, although best and worst are chosen
        // by the median.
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
        // The record has to repeat the read time the argument itself holds.
        EXPECT_EQ(r.readTimes.at("out"), analyzer.GetKernelArg("out")->GetReadTime());
        EXPECT_EQ(r.outputPaths.at("out"), Output(files[i]));
    }

    // Best and worst by total median, the first of equal ones keeping its place.
    size_t expectedBest = 0, expectedWorst = 0;
    // Strict comparisons keep the earlier index on a tie, so equal medians cannot move the
    // expected best or worst.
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
    // Two local sizes times 3 iterations make 6 runs for one global size. A pair with total 0
    // marks the start of a configuration and carries the runs done so far: {0, 0} before the first
    // local size, {0, 3} before the second. The sequence is appended from perGlobal, since
    // inserting a vector's own range into itself is not allowed.
    expected.insert(expected.end(), perGlobal.begin(), perGlobal.end());
    EXPECT_EQ(emissions, expected);

    // Every configuration's last run was dumped: out[i] = 2 * i over the global size.
    for (size_t i = 0; i < 4; ++i) {
        const std::vector<std::string> lines = Lines(Output(files[i]));
        // The dump covers the whole buffer of 128 elements, even for global size 64.
        ASSERT_EQ(lines.size(), 128u) << files[i];
        // Only the elements the kernel wrote are compared: 64 of the 128 lines for the first two
        // files. The values reach at most 254, which a float holds exactly, so no tolerance is
        // needed.
        for (unsigned j = 0; j < sizes[i][0]; ++j) {
            ASSERT_EQ(std::stof(lines[j]), 2.0f * j) << files[i] << " line " << j;
        }
    }
}

// Run 0 gives only the start pair here, unlike in the test with 6 runs, and at run 100 the second
// configuration's start pair comes before the progress pair. The list is {0, 0}, {200, 2} to {200,
// 98}, {0, 100}, {200, 100} and on to {200, 198}: 101 pairs.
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

// A local size of 0 stays 0 in the record and in the file name; the size the runtime picked is not
// reported there. The double underscore in the name separates the X sizes from the Y sizes.
TEST_F(AnalysisRunTest, TwoDimensionsWithTheRuntimeChoosingOneLocalSize) {
    std::remove(Output("out_64_16__4_0.csv").c_str());
    analyzer.SetAnalyzedKernel("index2d");
    // 256 elements are 64 * 4, one for each work item of both dimensions.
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
    // With a single record, best and worst are both its index.
    EXPECT_EQ(best, 0u);
    EXPECT_EQ(worst, 0u);
    EXPECT_EQ(results[0].outputPaths.at("out"), Output("out_64_16__4_0.csv"));
    const std::vector<std::string> lines = Lines(Output("out_64_16__4_0.csv"));
    ASSERT_EQ(lines.size(), 256u);
    // The last work item has ids 63 and 3, so it writes 3 * 64 + 63 = 255.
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
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function and not a vector. Binary mode keeps the pixel bytes as they were written.
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                           std::istreambuf_iterator<char>());
    // 16 * 16 pixels of 4 one-byte channels are 1024 bytes, so the dump has neither a header nor
    // row padding.
    ASSERT_EQ(bytes.size(), 1024u);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        // paint writes opaque red, and as a normalized 8-bit channel 1.0 is stored as 255 and 0.0
        // as 0.
        ASSERT_EQ(bytes[i], 255);
        ASSERT_EQ(bytes[i + 1], 0);
        ASSERT_EQ(bytes[i + 2], 0);
        ASSERT_EQ(bytes[i + 3], 255);
    }
}

// The runtime compiles each configuration at its first launch, which the analysis does before
// timing, and every configuration runs several times: what the user reads back must still be what
// one launch of the configuration produces from the values given, for every kind of argument, and
// the kernel must run on the user's objects again afterwards.
TEST_F(AnalysisRunTest, EveryLaunchStartsFromTheGivenValues) {
    // 32 is a multiple of each local size in the list, so none of the three configurations is
    // dropped as invalid.
    constexpr unsigned kWidth = 32;
    const unsigned locals[] = {4, 8, 16};
    constexpr unsigned kIterations = 2;
    analyzer.SetAnalyzedKernel("gather");

    // Made by hand and not through Buffer, which creates CL_MEM_READ_WRITE buffers; this one is
    // backed by host memory and is both read and written by the kernel.
    auto* sum =
        new VornakBufferVariable("sum", "__global", "NONE", VORNAK_FLOAT, 1, "float", kWidth, "",
                                 false, true, ARG_INOUT, "CL_MEM_USE_HOST_PTR", true);
    std::string error;
    sum->Initialize(&error, true, 0);
    ASSERT_EQ(error, "");
    for (unsigned i = 0; i < kWidth; ++i) {
        // The start value of sum[i] is i and not 0, so a launch that lost the given contents would
        // be noticed for every i but 0.
        sum->SetItemAt(i, 0, std::to_string(i));
    }
    ASSERT_EQ(analyzer.SetKernelArgument(0, sum), CL_SUCCESS);
    VornakBufferVariable* weight = Buffer("weight", "__const", 1, ARG_INPUT);
    weight->SetItemAt(0, 0, "2");
    ASSERT_EQ(analyzer.SetKernelArgument(1, weight), CL_SUCCESS);
    auto* src = new VornakImageVariable("src", "__global", "READ_ONLY", "CL_FLOAT", "CL_RGBA",
                                        kWidth, 1, ARG_INPUT, "CL_MEM_READ_ONLY", false);
    std::vector<float> pixels(kWidth * 4, 0.0f);
    for (unsigned i = 0; i < kWidth; ++i) {
        // A pixel takes 4 floats, and gather reads only the first channel, so only that one is
        // filled.
        pixels[i * 4] = float(i);
    }
    // The size is given in bytes: 128 floats are 512 bytes.
    src->InitRawData(reinterpret_cast<const unsigned char*>(pixels.data()),
                     int(pixels.size() * sizeof(float)));
    ASSERT_EQ(analyzer.SetKernelArgument(2, src), CL_SUCCESS);
    // gather reads src at integer coordinates, for which OpenCL C requires nearest filtering and
    // does not allow a repeating address mode.
    ASSERT_EQ(analyzer.SetKernelArgument(3, new VornakSamplerVariable("smp", false,
                                                                      "CL_ADDRESS_CLAMP_TO_EDGE",
                                                                      "CL_FILTER_NEAREST")),
              CL_SUCCESS);
    ASSERT_EQ(analyzer.SetKernelArgument(
                  4, new VornakImageVariable("dst", "__global", "WRITE_ONLY", "CL_FLOAT", "CL_RGBA",
                                             kWidth, 1, ARG_OUTPUT, "CL_MEM_WRITE_ONLY", true)),
              CL_SUCCESS);
    // tile is indexed by local id, so it needs 16 elements for the largest local size tried.
    ASSERT_EQ(analyzer.SetKernelArgument(5, Buffer("tile", "__local", 16, ARG_INPUT)), CL_SUCCESS);
    auto* step = new VornakUniformVariable("step", "__private", "NONE", VORNAK_FLOAT, 1, "float");
    step->Initialize("0.5", 0);
    ASSERT_EQ(analyzer.SetKernelArgument(6, step), CL_SUCCESS);
    analyzer.SetGroupSizes(DIM_X, std::to_string(kWidth), "4,8,16");
    analyzer.SetIterations(kIterations);

    // One launch adds 2 i + 0.5 to sum[i]; the image holds the sum and the local size.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // The arguments are not bound again between the two rounds, so the second analysis also
        // has to begin from the values given at first and not from what the first one left.
        Analyze();
        ASSERT_EQ(results.size(), 3u);
        for (size_t c = 0; c < 3; ++c) {
            SCOPED_TRACE(locals[c]);
            const std::string suffix = "32_" + std::to_string(locals[c]);
            ASSERT_EQ(results[c].outputPaths.at("sum"), Output("sum_" + suffix + ".csv"));
            ASSERT_EQ(results[c].outputPaths.at("dst"), Output("dst_" + suffix + ".img"));
            const std::vector<std::string> lines = Lines(Output("sum_" + suffix + ".csv"));
            ASSERT_EQ(lines.size(), kWidth);
            std::ifstream file(Output("dst_" + suffix + ".img"), std::ios::binary);
            // Filled with -1, which no expected value equals, as the smallest is 0.5.
            std::vector<float> image(kWidth * 4, -1.0f);
            // 32 pixels of 16 bytes are 512 bytes; the count check afterwards refuses a shorter
            // file.
            file.read(reinterpret_cast<char*>(image.data()), std::streamsize(kWidth * 16));
            ASSERT_EQ(file.gcount(), std::streamsize(kWidth * 16));
            for (unsigned i = 0; i < kWidth; ++i) {
                // For i = 3 this is 3 + 6 + 0.5 = 9.5. A second launch that went on from that
                // result would give 16, so both the iterations and the launch before timing are
                // covered by this one value.
                const float expected = float(i) + 2.0f * float(i) + 0.5f;
                ASSERT_EQ(std::stof(lines[i]), expected) << "sum " << i;
                ASSERT_EQ(image[i * 4], expected) << "dst " << i;
                ASSERT_EQ(image[i * 4 + 1], float(locals[c])) << "dst " << i;
            }
        }
    }
    // The user's buffer holds what the last launch left.
    std::vector<float> values(kWidth, -1.0f);
    // The blocking read returns only when values is filled. After every configuration and
    // iteration the buffer must still show the effect of a single launch.
    ASSERT_EQ(clEnqueueReadBuffer(analyzer.mQueue, analyzer.GetKernelArg("sum")->GetMemObject(),
                                  CL_TRUE, 0, kWidth * sizeof(float), values.data(), 0, nullptr,
                                  nullptr),
              CL_SUCCESS);
    for (unsigned i = 0; i < kWidth; ++i) {
        EXPECT_EQ(values[i], float(i) + 2.0f * float(i) + 0.5f) << i;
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
    // Iterations are counted from 0, so of 3 runs the last is iteration 2; the first two pass
    // because only the last run is dumped.
    EXPECT_EQ(ThrownText([&] { Analyze(); }),
              "Failed to analyze the kernel with global group size 64, local group size 16, "
              "iteration 2:\nArgument a is an output argument but is not a pointer/image - "
              "cannot read it");
    // A failed analysis leaves no partial record behind.
    EXPECT_TRUE(results.empty());

    // A size below 1 is refused with the sizes, so that no run ever tries it.
    EXPECT_EQ(ThrownText([&] { analyzer.SetGroupSizes(DIM_X, "-64", "0"); }),
              "Failed to parse global workgroup sizes - -64 is too small: the smallest size is 1");

    // No local size fits the kernel's maximum.
    analyzer.SetGroupSizes(DIM_X, "16384", "16384");
    // Argument a still cannot be read back, yet the message is a different one: the sizes are
    // sorted out before any configuration gets as far as the dump.
    EXPECT_EQ(ThrownText([&] { Analyze(); }),
              "All specified Global/Local configurations are invalid.");
}

} // namespace
