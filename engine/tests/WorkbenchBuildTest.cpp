// The workbench's build of the analyzer and its arguments: the workbench owns its variables,
// binds images as the server does, leaves struct values to the server, and prints progress
// instead of signalling it.
#include "AnalyzerProbe.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakImageVariable.h"
#include "engine/VornakSamplerVariable.h"
#include "engine/VornakStructDefinition.h"
#include "engine/VornakStructUniformVariable.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Zavik::OpenCL::Tools;
using enginetest::AnalyzerProbe;

namespace {

// Exercises binding, unbinding and progress output of the analyzer in the workbench's build, and
// refuses to compile in another one. The fixture builds a small program for the CPU and selects
// that device; each test then chooses a kernel and binds variables that it owns itself. One test
// follows the arguments through binding and unbinding, the other runs a group size analysis and
// parses what it printed.
static_assert(kWorkbenchBuild, "this test belongs to the workbench's build");

// The parameters of kinds cover a buffer, a struct value, an image and a sampler, while fill needs
// a single buffer, which keeps the analysis run simple.
const char* const kSource = R"CL(
typedef struct { float a; int b; } Pair;

__kernel void kinds(__global float* out, Pair p, __read_only image2d_t img, sampler_t smp) {
    out[get_global_id(0)] = read_imagef(img, smp, (int2)(0, 0)).x + p.a;
}

__kernel void fill(__global float* out) { out[get_global_id(0)] = 1.0f; }
)CL";

class WorkbenchBuildTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string log;
        std::string cache;
        ASSERT_TRUE(
            analyzer.VerifyProgramBuildFromString(kSource, log, cache, CL_DEVICE_TYPE_CPU, ""))
            << log;
        analyzer.SetAnalysisDevice(CL_DEVICE_TYPE_CPU);
    }

    // The caller keeps ownership, and the analyzer is given just the raw pointer, so the result
    // must stay alive while it is bound.
    static std::unique_ptr<VornakBufferVariable> Output(unsigned count) {
        auto buffer = std::make_unique<VornakBufferVariable>(
            "out", "__global", "NONE", VORNAK_FLOAT, 1, "float", count, "", false, true, ARG_OUTPUT,
            "CL_MEM_USE_HOST_PTR", true);
        std::string error;
        buffer->Initialize(&error, true, 0);
        EXPECT_EQ(error, "");
        return buffer;
    }

    AnalyzerProbe analyzer;
};

TEST_F(WorkbenchBuildTest, UnbindingReleasesTheObjectsButLeavesTheVariables) {
    analyzer.SetAnalyzedKernel("kinds");
    DataTypesDetailsStruct floatType{"float", VORNAK_FLOAT, 1};
    DataTypesDetailsStruct intType{"int", VORNAK_INT, 1};
    auto* pair = new VornakStructDefinition("Pair", {"a", "b"}, {&floatType, &intType}, {});
    {
        const std::unique_ptr<VornakBufferVariable> out = Output(16);
        VornakStructUniformVariable p("p", "__private", "NONE", pair);
        p.Initialize("1.5,7", 0);
        VornakImageVariable img("img", "__global", "READ_ONLY", "CL_UNORM_INT8", "CL_RGBA", 4, 4,
                                ARG_INPUT, "CL_MEM_USE_HOST_PTR", false);
        VornakSamplerVariable smp("smp", false, "CL_ADDRESS_CLAMP", "CL_FILTER_NEAREST");
        // The order follows the parameters of kinds, because the array index is also the argument
        // index.
        VornakBaseVariable* variables[] = {out.get(), &p, &img, &smp};
        for (unsigned i = 0; i < 4; ++i) {
            ASSERT_EQ(analyzer.SetKernelArgument(i, variables[i]), CL_SUCCESS) << i;
            EXPECT_TRUE(analyzer.Argument(i).IsSet());
        }
        // A struct value makes nothing here; the image was made and set as argument.
        EXPECT_EQ(analyzer.Argument(1).GetMemObject(), nullptr);
        EXPECT_NE(analyzer.Argument(2).GetMemObject(), nullptr);

        for (unsigned i = 0; i < 4; ++i) {
            analyzer.UnSetKernelArgument(i);
            EXPECT_FALSE(analyzer.Argument(i).IsSet());
            EXPECT_EQ(analyzer.Argument(i).GetMemObject(), nullptr);
            EXPECT_EQ(analyzer.Argument(i).GetSampler(), nullptr);
            // Unbinding clears the OpenCL objects but keeps the pointer to the variable, which
            // still belongs to this test.
            EXPECT_EQ(analyzer.Argument(i).GetVariable(), variables[i]);
        }
    }
    pair->Release(false);
}

TEST_F(WorkbenchBuildTest, ProgressIsPrintedBeforeEachRunThatIsDue) {
    analyzer.SetAnalyzedKernel("fill");
    const std::unique_ptr<VornakBufferVariable> out = Output(64);
    ASSERT_EQ(analyzer.SetKernelArgument(0, out.get()), CL_SUCCESS);
    // A global size of 64 with local sizes 16 and 32, both of which divide it, gives two
    // configurations. With 3 iterations each that makes 6 runs, and the output buffer has one
    // float per work item.
    analyzer.SetGroupSizes(DIM_X, "64", "16,32");
    analyzer.SetIterations(3);
    std::vector<KernelAnalysisResults> results;
    unsigned long dims = 0, best = 0, worst = 0;
    // Capturing spans just the analysis, so the lines counted below come from that call.
    testing::internal::CaptureStdout();
    analyzer.AnalyzeGroupSizes(CL_DEVICE_TYPE_CPU, results, dims, best, worst);
    std::istringstream printed(testing::internal::GetCapturedStdout());
    EXPECT_EQ(results.size(), 2u);

    std::vector<std::string> lines;
    for (std::string line; std::getline(printed, line);) {
        lines.push_back(line);
    }
    // Six runs print two lines each. The check is fatal because the loop below indexes up to
    // lines[11].
    ASSERT_EQ(lines.size(), 12u);
    for (unsigned run = 0; run < 6; ++run) {
        // Current counts from 0 to 5, the number of runs already finished, since the line is
        // printed before its run.
        EXPECT_EQ(lines[2 * run], "Total: 6 Current: " + std::to_string(run));
        // A match at position 0 means the line starts with this text. The unit is searched for as
        // a prefix, so further digits after 0.06 are accepted.
        EXPECT_EQ(lines[2 * run + 1].rfind("signalThreshold: ", 0), 0u);
        EXPECT_NE(lines[2 * run + 1].find(" signalThresholdUnit: 0.06"), std::string::npos);
    }
    // The analyzer belongs to the fixture and outlives the local buffer, so the argument is
    // unbound while the variable still exists.
    analyzer.UnSetKernelArgument(0);
}

} // namespace
