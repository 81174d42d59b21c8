// Program builds, the kernel-cache text, device choice and kernel selection through the kit's
// OpenCL platform.
#include "AnalyzerProbe.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakStructDefinition.h"
#include "engine/VornakStructUniformVariable.h"
#include "engine/VornakUniformVariable.h"

#include "common/Paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Zavik::OpenCL::Tools;
using enginetest::AnalyzerProbe;
using enginetest::ThrownText;

namespace {

// Kernels out of name order; one with every kind of parameter, one without parameters.
const char* const kKindsSource = R"CL(
typedef struct { float a; int b; } Pair;

__kernel void scale(__global float* data, float f) {
    size_t i = get_global_id(0);
    data[i] = data[i] * f;
}

__kernel void kinds(__global const float4* in, __global Pair* pairs, __local float* scratch,
                    __read_only image2d_t img, sampler_t smp, int n, Pair p, uint4 v,
                    __constant float* table) {
    size_t i = get_global_id(0);
    scratch[get_local_id(0)] = in[i].x;
    float4 c = read_imagef(img, smp, (int2)(0, 0));
    pairs[i].a = scratch[get_local_id(0)] * n + p.a + c.x + v.x + table[0];
}

__kernel void empty() {}
)CL";

// Kernels are separated by #, the fields of a kernel by $ and its parameters by a semicolon. The
// fields are the kernel's name, then the parameters' names, types, address spaces and access
// qualifiers. A kernel without parameters keeps its four $ with nothing between them. Types lose
// their const, __constant is written as __const, an image counts as __global, and samplers and
// values count as __private.
const char* const kKindsCache =
    "empty$$$$"
    "#kinds$in;pairs;scratch;img;smp;n;p;v;table"
    "$float4*;Pair*;float*;image2d_t;sampler_t;int;Pair;uint4;float*"
    "$__global;__global;__local;__global;__private;__private;__private;__private;__const"
    "$NONE;NONE;NONE;READ_ONLY;NONE;NONE;NONE;NONE;NONE"
    "#scale$data;f$float*;float$__global;__private$NONE;NONE";

class AnalyzerBuildTest : public ::testing::Test {
protected:
    bool Build(const std::string& source, const std::string& options = "") {
        // Emptied so that a test sees only what this build wrote. Tests that check that a cache
        // text survives must call VerifyProgramBuildFromString themselves.
        cache = "";
        return analyzer.VerifyProgramBuildFromString(source, log, cache, CL_DEVICE_TYPE_CPU,
                                                     options);
    }

    AnalyzerProbe analyzer;
    std::string log;
    std::string cache;
};

TEST_F(AnalyzerBuildTest, BuildWritesTheKernelCacheTextSortedByName) {
    ASSERT_TRUE(Build(kKindsSource)) << log;
    EXPECT_EQ(log, "");
    EXPECT_EQ(cache, kKindsCache);
    // The list starts with an entry no program has, which shows that GetAllProgramKernels replaces
    // the contents and does not append.
    std::vector<std::string> names = {"stale"};
    analyzer.GetAllProgramKernels(names);
    EXPECT_EQ(names, (std::vector<std::string>{"empty", "kinds", "scale"}));
    EXPECT_GT(analyzer.GetBuildTime(), 0.0f);
}

// The same source fails or builds depending only on the option, so the result proves that the
// option reached the compiler. The parameter name in the cache text shows that argument info is
// still available with options given.
TEST_F(AnalyzerBuildTest, BuildOptionsReachTheCompilerAfterTheArgumentInfoOption) {
    const char* source = R"CL(
__kernel void k(__global int* out) {
#ifdef SHIFT
    out[0] = SHIFT;
#else
    #error SHIFT is not defined
#endif
})CL";
    EXPECT_FALSE(Build(source));
    EXPECT_NE(log.find("SHIFT is not defined"), std::string::npos) << log;
    ASSERT_TRUE(Build(source, "-DSHIFT=3")) << log;
    EXPECT_EQ(cache, "k$out$int*$__global$NONE");
}

// A failed build drops the program, the context, the queue and the kernel names of the one before,
// but leaves the caller's cache text and the stored device type alone. Code that runs after a
// failure must not count on any handle from the earlier build.
TEST_F(AnalyzerBuildTest, FailedBuildReturnsTheLogAndTheNextBuildStartsAfresh) {
    ASSERT_TRUE(Build(kKindsSource)) << log;
    analyzer.SetAnalyzedKernel("scale");

    const std::string broken = "__kernel void broken(__global int* p) { p[0] = undeclared; }";
    // Called without the Build helper, which would have emptied the text this test wants to find
    // unchanged.
    cache = "kept";
    EXPECT_FALSE(analyzer.VerifyProgramBuildFromString(broken, log, cache, CL_DEVICE_TYPE_CPU, ""));
    EXPECT_NE(log.find("undeclared"), std::string::npos) << log;
    EXPECT_EQ(cache, "kept");
    EXPECT_EQ(analyzer.mProgram.Handle(), nullptr);
    EXPECT_EQ(analyzer.mDevices.ContextOfType(CL_DEVICE_TYPE_CPU), nullptr);
    EXPECT_EQ(analyzer.mQueue, nullptr);
    EXPECT_EQ(analyzer.mDeviceType, cl_device_type(CL_DEVICE_TYPE_CPU)); // of the last success
    std::vector<std::string> names;
    analyzer.GetAllProgramKernels(names);
    EXPECT_TRUE(names.empty());
    // scale was selected before the failed build; afterwards even its name is unknown.
    EXPECT_EQ(ThrownText([&] { analyzer.SetAnalyzedKernel("scale"); }),
              "No kernel named scale found in this program");

    // The analyzer can be used again without any reset by the caller, and the cache text holds
    // only the new kernel.
    ASSERT_TRUE(Build("__kernel void again(__global int* p) { p[0] = 1; }")) << log;
    EXPECT_EQ(cache, "again$p$int*$__global$NONE");
}

// The runtime aborts the process on an empty source with some refused options; a source without
// code fails like a build before the runtime sees it, whatever the options.
TEST_F(AnalyzerBuildTest, SourceWithoutCodeFailsLikeABuild) {
    for (const char* source : {"", " ", "\n\t\r\n  "}) {
        for (const char* options : {"", "-cl-", "-cl-fast", "-cl-mad", "-cl-denorms-are"}) {
            // A good build comes first in every round, so the null handles checked below are the
            // work of the failed build and not a state left by the round before.
            ASSERT_TRUE(Build(kKindsSource)) << log;
            EXPECT_FALSE(Build(source, options)) << options;
            // This text does not come from the compiler, and it is the same for all fifteen pairs
            // of source and options.
            EXPECT_EQ(log, "No code available");
            EXPECT_EQ(analyzer.mProgram.Handle(), nullptr);
            EXPECT_EQ(analyzer.mDevices.ContextOfType(CL_DEVICE_TYPE_CPU), nullptr);
            std::vector<std::string> names;
            analyzer.GetAllProgramKernels(names);
            EXPECT_TRUE(names.empty());
        }
    }
}

// A program with only helper functions is a successful build, so the result alone does not tell
// whether the cache text was written.
TEST_F(AnalyzerBuildTest, ProgramWithoutKernelsLeavesTheCacheTextAlone) {
    cache = "as given";
    ASSERT_TRUE(analyzer.VerifyProgramBuildFromString("int helper(int x) { return x + 1; }", log,
                                                      cache, CL_DEVICE_TYPE_CPU, ""))
        << log;
    EXPECT_EQ(cache, "as given");
    std::vector<std::string> names = {"stale"};
    analyzer.GetAllProgramKernels(names);
    EXPECT_TRUE(names.empty());
}

// The three types fail at three different points: two device lookups with different messages, and
// the creation of the program. All of them throw, whereas a compile error returns false and fills
// the log.
TEST_F(AnalyzerBuildTest, DeviceTypesThePlatformLacksAreReportedWithTheRuntimeCode) {
    EXPECT_EQ(ThrownText([&] {
                  analyzer.VerifyProgramBuildFromString("__kernel void k() {}", log, cache,
                                                        CL_DEVICE_TYPE_GPU, "");
              }),
              "Failed to retrieve the number of devices: -1 (CL_DEVICE_NOT_FOUND)");
    EXPECT_EQ(ThrownText([&] {
                  analyzer.VerifyProgramBuildFromString("__kernel void k() {}", log, cache,
                                                        CL_DEVICE_TYPE_ACCELERATOR, "");
              }),
              "Failed to get the OpenCL Zavik(R) Quorix Tal(TM) Coprocessor devices: -1 "
              "(CL_DEVICE_NOT_FOUND)");
    // A device type with no context yet: nothing to create the program in.
    EXPECT_EQ(ThrownText([&] {
                  // No device lookup complains about this type, so the missing context is noticed
                  // only by the runtime when the program is created.
                  analyzer.VerifyProgramBuildFromString("__kernel void k() {}", log, cache,
                                                        CL_DEVICE_TYPE_DEFAULT, "");
              }),
              "Failed to create program from source...: -34 (CL_INVALID_CONTEXT)");
}

TEST_F(AnalyzerBuildTest, KernelSelectionCreatesOneArgumentPerParameter) {
    ASSERT_TRUE(Build(kKindsSource)) << log;
    // The failed selection does not spoil the build; kinds can still be selected right after it.
    EXPECT_EQ(ThrownText([&] { analyzer.SetAnalyzedKernel("nosuch"); }),
              "No kernel named nosuch found in this program");

    analyzer.SetAnalyzedKernel("kinds");
    const char* names[] = {"in", "pairs", "scratch", "img", "smp", "n", "p", "v", "table"};
    for (unsigned i = 0; i < 9; ++i) {
        ASSERT_NE(analyzer.GetKernelArg(i), nullptr);
        EXPECT_EQ(analyzer.GetKernelArg(i)->GetName(), names[i]);
        EXPECT_EQ(analyzer.GetKernelArg(i)->GetArgIndex(), i);
        // Lookup by name and lookup by index must give the same object, not two equal ones.
        EXPECT_EQ(analyzer.GetKernelArg(names[i]), analyzer.GetKernelArg(i));
    }
    // An unknown index or name gives a null pointer, so callers have to check it; ValidateIndex is
    // the one that throws.
    EXPECT_EQ(analyzer.GetKernelArg(9), nullptr);
    EXPECT_EQ(analyzer.GetKernelArg("nosuch"), nullptr);
    EXPECT_EQ(analyzer.GetKernelArg("in")->GetType(), "float4*");
    EXPECT_EQ(analyzer.GetKernelArg("scratch")->GetMemSpaceStr(), "__local");
    EXPECT_TRUE(analyzer.GetKernelArg("img")->IsImage());
    EXPECT_EQ(analyzer.GetKernelArg("img")->GetAccessStr(), "READ_ONLY");
    EXPECT_TRUE(analyzer.GetKernelArg("smp")->IsSampler());
    EXPECT_EQ(analyzer.GetKernelArg("table")->GetMemSpaceStr(), "__const");
    EXPECT_GT(analyzer.mPlan.MaxWorkGroupSize(), 0u);

    // With nine parameters the last valid index is 8, and 9 is the first refused.
    EXPECT_NO_THROW(analyzer.ValidateIndex(8));
    EXPECT_EQ(ThrownText([&] { analyzer.ValidateIndex(9); }),
              "Argument index too large - only 9 exist");

    analyzer.SetAnalyzedKernel("empty");
    // A kernel without parameters has a message of its own, since there is no count of arguments
    // to name. Even index 0 is refused.
    EXPECT_EQ(ThrownText([&] { analyzer.ValidateIndex(0); }),
              "Invalid index - The kernel has no aruments");
    EXPECT_EQ(ThrownText([&] { analyzer.UnSetKernelArgument(0); }),
              "Invalid index - The kernel has no aruments");
}

// Selecting a kernel wipes the sizes and the bound values, so both have to be given after the
// selection, never before it.
TEST_F(AnalyzerBuildTest, SelectionEmptiesTheSizeListsAndResetsTheBindingTime) {
    ASSERT_TRUE(Build(kKindsSource)) << log;
    analyzer.SetAnalysisDevice(CL_DEVICE_TYPE_CPU);
    analyzer.SetAnalyzedKernel("scale");
    analyzer.SetGroupSizes(DIM_X, "64", "AutoLocalGroupSizeTest");
    analyzer.SetGroupSizes(DIM_Y, "4", "2");
    auto* f = new VornakUniformVariable("f", "__private", "NONE", VORNAK_FLOAT, 1, "float");
    f->Initialize("2.5", 0);
    // One bound argument is enough to make the binding time positive; data stays unbound because
    // nothing is launched here.
    ASSERT_EQ(analyzer.SetKernelArgument(1, f), CL_SUCCESS);
    EXPECT_GT(analyzer.GetSetArgsTime(), 0.0f);

    // The same kernel is chosen again, which shows that the reset does not depend on a change of
    // kernel.
    analyzer.SetAnalyzedKernel("scale");
    EXPECT_EQ(analyzer.GetSetArgsTime(), 0.0f);
    EXPECT_TRUE(analyzer.mPlan.Axis(DIM_X).globals.empty());
    EXPECT_TRUE(analyzer.mPlan.Axis(DIM_X).locals.empty());
    EXPECT_FALSE(analyzer.mPlan.Axis(DIM_X).generate);
    EXPECT_TRUE(analyzer.mPlan.Axis(DIM_Y).globals.empty());
    EXPECT_TRUE(analyzer.mPlan.Axis(DIM_Y).locals.empty());
    EXPECT_FALSE(analyzer.GetKernelArg(1)->IsSet());
}

// A rebuild leaves the argument objects of the old selection reachable, as the last check reads
// one, but no kernel is selected. The refusal has to come from the missing selection and not from
// a missing argument.
TEST_F(AnalyzerBuildTest, BindingAfterABuildIsRefusedUntilAKernelIsSelected) {
    ASSERT_TRUE(Build(kKindsSource)) << log;
    analyzer.SetAnalysisDevice(CL_DEVICE_TYPE_CPU);
    analyzer.SetAnalyzedKernel("scale");
    ASSERT_TRUE(Build(kKindsSource)) << log;
    EXPECT_EQ(analyzer.mSelectedKernel, nullptr);
    // This variable can live on the stack only because the call is refused before the argument
    // takes it; the server's argument deletes the variables it holds.
    VornakUniformVariable f("f", "__private", "NONE", VORNAK_FLOAT, 1, "float");
    EXPECT_EQ(ThrownText([&] { analyzer.SetKernelArgument(1, &f); }),
              "Kernel was not set yet - cannot set its arguments");
    EXPECT_FALSE(analyzer.GetKernelArg(1)->IsSet());
}

TEST_F(AnalyzerBuildTest, AnalysisDeviceOfTheBuiltTypeKeepsTheProgramAndMakesAFreshQueue) {
    ASSERT_TRUE(Build(kKindsSource)) << log;
    analyzer.SetAnalysisDevice(CL_DEVICE_TYPE_CPU);
    analyzer.SetAnalyzedKernel("scale");
    const cl_program program = analyzer.mProgram.Handle();
    // The pointer to the selected kernel is kept, not the handle, so the check also covers that
    // the kernel stays where it was stored.
    const cl_kernel* selected = analyzer.mSelectedKernel;
    ASSERT_NE(analyzer.mQueue, nullptr);

    // The second call with the same type must not rebuild, since that would drop the program and
    // the selected kernel.
    analyzer.SetAnalysisDevice(CL_DEVICE_TYPE_CPU);
    EXPECT_EQ(analyzer.mProgram.Handle(), program);
    EXPECT_EQ(analyzer.mSelectedKernel, selected);
    ASSERT_NE(analyzer.mQueue, nullptr);
    cl_command_queue_properties properties = 0;
    ASSERT_EQ(clGetCommandQueueInfo(analyzer.mQueue, CL_QUEUE_PROPERTIES, sizeof(properties),
                                    &properties, nullptr),
              CL_SUCCESS);
    // Without this property the runtime records no event times, and the queue, submit and
    // execution times of a run could not be read.
    EXPECT_TRUE(properties & CL_QUEUE_PROFILING_ENABLE);

    // Another type rebuilds the stored source for it, which this platform cannot.
    EXPECT_EQ(ThrownText([&] { analyzer.SetAnalysisDevice(CL_DEVICE_TYPE_GPU); }),
              "Failed to retrieve the number of devices: -1 (CL_DEVICE_NOT_FOUND)");
}

// The checks come in a fixed order: a selected kernel, then sizes for X, then the arguments at the
// first launch. Each step below supplies what the message before asked for and runs into the next
// one.
TEST_F(AnalyzerBuildTest, AnalysisNeedsASelectedKernel) {
    std::vector<KernelAnalysisResults> results;
    unsigned long dims = 0, best = 0, worst = 0;
    ASSERT_TRUE(Build(kKindsSource)) << log;
    EXPECT_EQ(ThrownText([&] {
                  analyzer.AnalyzeGroupSizes(CL_DEVICE_TYPE_CPU, results, dims, best, worst);
              }),
              "Kernel was not set yet - cannot analyze");
    analyzer.SetAnalyzedKernel("scale");
    // Sizes for Y alone are refused, as X is the dimension every configuration needs.
    analyzer.SetGroupSizes(DIM_Y, "4", "0");
    EXPECT_EQ(ThrownText([&] {
                  analyzer.AnalyzeGroupSizes(CL_DEVICE_TYPE_CPU, results, dims, best, worst);
              }),
              "Failed to verify group sizes: Please supply group sizes for the X dimension");
    analyzer.SetGroupSizes(DIM_X, "1024", "0");
    // A global size of 0 takes Y out again, so the next message names only the sizes of X.
    analyzer.SetGroupSizes(DIM_Y, "0", "0");
    // Unbound arguments are noticed only inside the first configuration, so the message carries
    // its sizes and iteration 0.
    EXPECT_EQ(ThrownText([&] {
                  analyzer.AnalyzeGroupSizes(CL_DEVICE_TYPE_CPU, results, dims, best, worst);
              }),
              "Failed to analyze the kernel with global group size 1024, local group size 0, "
              "iteration 0:\nDidn't set data");
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(ThrownText([&] { analyzer.SetIterations(0); }),
              "Please set iterations to at least 1");
}

} // namespace

// Arguments declared through typedefs of built-in types, one typedef made by a macro and one read
// from a header of an include option: the kernel-cache text keeps each type as written and adds
// the type it binds as; the arguments bind as their built-in types and the kernel computes. A
// typedef of a struct stays the struct's name.
TEST_F(AnalyzerBuildTest, TypedefsOfBuiltInTypesBindAsTheirBuiltInTypes) {
    // mkdtemp needs the six X at the end and writes the real name over them, which is why it is
    // given the string's own characters and why dir is not const.
    std::string dir = GetTempDir() + "typedefs-XXXXXX";
    ASSERT_NE(mkdtemp(&dir[0]), nullptr);
    const std::string header = dir + "/types.h";
    // The temporary stream is destroyed at the end of the statement, so the header is flushed and
    // closed before the compiler reads it.
    std::ofstream(header) << "typedef int IDX;\n";
    const char* source = R"CL(#include "types.h"
#define REAL(name) typedef float name;
REAL(DATA_TYPE)
typedef DATA_TYPE floatT;
typedef float4 V4;
typedef struct { int a; } S;
__kernel void axpy(__global DATA_TYPE* y, floatT alpha, IDX n, V4 v, S s) {
    size_t i = get_global_id(0);
    if (i < n) y[i] = alpha * y[i] + v.w + s.a;
}
__kernel void plain(__global float* x) { x[0] = 1.0f; }
)CL";
    // The result is kept and checked only after the clean-up, so a failed build does not leave the
    // directory behind. The header goes first because rmdir removes only empty directories.
    const bool built = Build(source, "-I " + dir);
    std::remove(header.c_str());
    rmdir(dir.c_str());
    ASSERT_TRUE(built) << log;
    // axpy gets a fifth field with the types its parameters bind as, for example DATA_TYPE* as
    // float*. plain uses no typedef and keeps four fields, so a reader of this text must accept
    // both lengths.
    EXPECT_EQ(cache, "axpy$y;alpha;n;v;s$DATA_TYPE*;floatT;IDX;V4;S"
                     "$__global;__private;__private;__private;__private$NONE;NONE;NONE;NONE;NONE"
                     "$float*;float;int;float4;S"
                     "#plain$x$float*$__global$NONE");

    analyzer.SetAnalysisDevice(CL_DEVICE_TYPE_CPU);
    // ThrownText returns this text when nothing was thrown; comparing with it prints the message
    // of an unexpected error.
    ASSERT_EQ(ThrownText([&] { analyzer.SetAnalyzedKernel("axpy"); }), "<nothing thrown>");
    // The argument keeps the type as written for display, while its shape holds the resolved type.
    EXPECT_EQ(analyzer.GetKernelArg("alpha")->GetType(), "floatT");
    EXPECT_EQ(analyzer.GetKernelArg("alpha")->GetShape().primitive, VORNAK_FLOAT);
    auto* y = new VornakBufferVariable("y", "__global", "NONE", VORNAK_FLOAT, 1, "float", 4, "",
                                       false, true, ARG_INOUT, "CL_MEM_READ_WRITE", true);
    std::string error;
    y->Initialize(&error, true, 0);
    ASSERT_EQ(error, "");
    for (unsigned i = 0; i < 4; ++i) {
        y->SetItemAt(i, 0, std::to_string(i + 1));
    }
    auto* alpha = new VornakUniformVariable("alpha", "__private", "NONE", VORNAK_FLOAT, 1, "float");
    alpha->Initialize("2", 0);
    // n is 3 for a buffer of 4 elements, so the kernel must leave the last one alone; a wrongly
    // bound n would change it.
    auto* n = new VornakUniformVariable("n", "__private", "NONE", VORNAK_INT, 1, "int");
    n->Initialize("3", 0);
    auto* v = new VornakUniformVariable("v", "__private", "NONE", VORNAK_FLOAT, 4, "float4");
    v->Initialize("0,0,0,0.5", 0);
    // The definition is given the address of this local, so it must stay in scope until the
    // definition is released at the end.
    DataTypesDetailsStruct intType{"int", VORNAK_INT, 1};
    VornakStructDefinition* definition = new VornakStructDefinition("S", {"a"}, {&intType}, {});
    auto* s = new VornakStructUniformVariable("s", "__private", "NONE", definition);
    s->Initialize("10", 0);
    // The order follows the kernel's parameter list, since the position in this array is the
    // argument index.
    VornakBaseVariable* values[] = {y, alpha, n, v, s};
    for (unsigned i = 0; i < 5; ++i) {
        ASSERT_EQ(analyzer.SetKernelArgument(i, values[i]), CL_SUCCESS) << i;
    }
    analyzer.SetGroupSizes(DIM_X, "4", "4");
    std::vector<KernelAnalysisResults> results;
    unsigned long dimensions = 0, best = 0, worst = 0;
    analyzer.AnalyzeGroupSizes(CL_DEVICE_TYPE_CPU, results, dimensions, best, worst);
    ASSERT_EQ(results.size(), 1u);
    std::vector<float> out(4, 0.0f);
    ASSERT_EQ(clEnqueueReadBuffer(analyzer.mQueue, analyzer.GetKernelArg("y")->GetMemObject(),
                                  CL_TRUE, 0, sizeof(float) * 4, out.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    // Each written element is 2 * y + 0.5 + 10: 1 gives 12.5, 2 gives 14.5 and 3 gives 16.5. The
    // fourth has index 3, which is not below n, and keeps its 4. Every one of the five arguments
    // takes part in the result.
    EXPECT_EQ(out, (std::vector<float>{12.5f, 14.5f, 16.5f, 4.0f}));
    // The arguments are unset before the definition is released, because s was made from that
    // definition and must not outlive it.
    for (unsigned i = 0; i < 5; ++i) {
        analyzer.UnSetKernelArgument(i);
    }
    definition->Release(false);
}

// Arguments whose names read like other types bind as what they are: a float4 typedef'd as
// "image_px" is resolved and takes a value, and a struct called "interval" (which starts like
// "int") is described like any struct.
TEST_F(AnalyzerBuildTest, ArgumentsNamedLikeOtherTypesBindAsWhatTheyAre) {
    // The value is read from p.w, the last component, so the parameter really is a vector of four
    // and not an image.
    ASSERT_TRUE(Build("typedef float4 image_px;\n"
                      "__kernel void k(image_px p, __global float* out) { out[0] = p.w; }\n"))
        << log;
    // Only image_px is a typedef, but the added field lists every parameter, so float* appears in
    // it unchanged.
    EXPECT_EQ(cache, "k$p;out$image_px;float*$__private;__global$NONE;NONE$float4;float*");
    analyzer.SetAnalysisDevice(CL_DEVICE_TYPE_CPU);
    ASSERT_EQ(ThrownText([&] { analyzer.SetAnalyzedKernel("k"); }), "<nothing thrown>");
    auto* p = new VornakUniformVariable("p", "__private", "NONE", VORNAK_FLOAT, 4, "float4");
    p->Initialize("1,2,3,4", 0);
    EXPECT_EQ(analyzer.SetKernelArgument(0, p), CL_SUCCESS);
    // Drops p before the next build replaces the program it was bound for.
    analyzer.UnSetKernelArgument(0);

    ASSERT_TRUE(Build("typedef struct { int a; } interval;\n"
                      "__kernel void r(interval v, __global int* out) { out[0] = v.a; }\n"))
        << log;
    // No fifth field here: a typedef of a struct is the struct's own name and has no built-in type
    // to add.
    EXPECT_EQ(cache, "r$v;out$interval;int*$__private;__global$NONE;NONE");
    ASSERT_EQ(ThrownText([&] { analyzer.SetAnalyzedKernel("r"); }), "<nothing thrown>");
    // Taking the name for an int by its first letters would still give a value, so the cache text
    // above, which keeps interval, matters as much as this check.
    EXPECT_EQ(analyzer.GetKernelArg("v")->GetShape().kind, ArgumentKind::ByValue);
}
