// What a kernel parameter's type text makes of an argument, and the analyzer's pure helpers:
// statistics, the kernel-cache text, the divisibility message and the time conversion.
#include "engine/KernelAnalyzer.h"
#include "engine/KernelArgTypes.h"
#include "engine/KernelArgument.h"

#include <gtest/gtest.h>

#include <CL/cl.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace Zavik::OpenCL::Tools;

namespace {

std::string ThrownText(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::string& text) {
        return text;
    }
    return "<nothing thrown>";
}

KernelArgument MakeArgument(const std::string& type, cl_uint address = CL_KERNEL_ARG_ADDRESS_GLOBAL,
                            cl_uint access = CL_KERNEL_ARG_ACCESS_NONE) {
    return KernelArgument(3, "arg", address, access, type);
}

struct TypeCase {
    const char* type;
    const char* storedType; // GetType() gives it back with its '*'
    std::optional<EKA_CLType> kind;
    int quantity;
    bool pointer;
    bool isUnsigned;
};

TEST(KernelArgumentTest, TypeTextGivesKindWidthAndPointer) {
    const TypeCase cases[] = {
        {"float4*", "float4*", KA_FLOAT, 4, true, false},
        {"uchar16*", "uchar16*", KA_CHAR, 16, true, true},
        {"uint", "uint", KA_INT, 1, false, true},
        {"image2d_t", "image2d_t", KA_IMAGE2D, 1, false, false},
        {"sampler_t", "sampler_t", KA_SAMPLER, 1, false, false},
        {"half", "half", KA_HALF, 1, false, false},
        {"double3", "double3", KA_DOUBLE, 3, false, false},
        {"ulong8*", "ulong8*", KA_LONG, 8, true, true},
        {"short2", "short2", KA_SHORT, 2, false, false},
        // Types the table does not know have no kind and stay one wide.
        {"MyStruct*", "MyStruct*", std::nullopt, 1, true, false},
        {"size_t", "size_t", std::nullopt, 1, false, false},
        {"bool", "bool", std::nullopt, 1, false, false},
        {"image3d_t", "image3d_t", std::nullopt, 1, false, false},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.type);
        const KernelArgument argument = MakeArgument(c.type);
        EXPECT_EQ(argument.GetKAClType(), c.kind);
        EXPECT_EQ(argument.GetQuantity(), c.quantity);
        EXPECT_EQ(argument.IsPointer(), c.pointer);
        EXPECT_EQ(argument.IsUnsigned(), c.isUnsigned);
        EXPECT_EQ(argument.GetType(), c.storedType);
        EXPECT_EQ(argument.IsImage(), c.kind == KA_IMAGE2D);
        EXPECT_EQ(argument.IsSampler(), c.kind == KA_SAMPLER);
    }
}

TEST(KernelArgumentTest, SuffixThatIsNoWidthRefusesTheArgument) {
    EXPECT_EQ(ThrownText([] { MakeArgument("intptr_t"); }),
              "Failed to get variable array length from ptr_t");
    EXPECT_EQ(ThrownText([] { MakeArgument("long5"); }),
              "Failed to get variable array length from 5");
    EXPECT_EQ(ThrownText([] { MakeArgument("float4x"); }),
              "Failed to get variable array length from 4x");
}

// An argument declared through a typedef of a built-in type keeps its name as written and is
// classified by the type it binds as, even when the name would read as a type with a suffix.
TEST(KernelArgumentTest, ABindingTypeDecidesTheKindOfATypedefdArgument) {
    struct Case {
        const char* written;
        const char* binding;
        std::optional<EKA_CLType> kind;
        int quantity;
        bool isUnsigned;
    };
    const Case cases[] = {
        {"DATA_TYPE*", "float*", KA_FLOAT, 1, false},
        {"floatType", "float", KA_FLOAT, 1, false},
        {"uint_t", "uint", KA_INT, 1, true},
        {"V4", "float4", KA_FLOAT, 4, false},
        {"S", "", std::nullopt, 1, false}, // a struct: as written
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        const KernelArgument argument(0, "a", CL_KERNEL_ARG_ADDRESS_PRIVATE,
                                      CL_KERNEL_ARG_ACCESS_NONE, c.written, c.binding);
        EXPECT_EQ(argument.GetType(), c.written);
        EXPECT_EQ(argument.GetBindingType(), *c.binding != '\0' ? c.binding : c.written);
        EXPECT_EQ(argument.GetKAClType(), c.kind);
        EXPECT_EQ(argument.GetQuantity(), c.quantity);
        EXPECT_EQ(argument.IsUnsigned(), c.isUnsigned);
    }
}

TEST(KernelArgTypesTest, BuiltInTypesInTheKitsAndTheBuildsSpelling) {
    const std::pair<const char*, const char*> cases[] = {
        {"float", "float"},
        {"float*", "float*"},
        {"uint4", "uint4"},
        {"float __attribute__((ext_vector_type(4)))", "float4"},
        {"int __attribute__((ext_vector_type(3)))*", "int3*"},
        {"unsigned char", "uchar"},
        {"unsigned int __attribute__((ext_vector_type(16)))", "uint16"},
        {"signed char*", "char*"},
        {"double2", "double2"},
        {"half*", "half*"},
        // Not built-in scalar or vector types.
        {"S", ""},
        {"struct Q", ""},
        {"image2d_t", ""},
        {"sampler_t", ""},
        {"float5", ""},
        {"float __attribute__((ext_vector_type(5)))", ""},
        {"int __attribute__((ext_vector_type(4))", ""},
        {"intptr_t", ""},
        {"16", ""},
        {"", ""},
    };
    for (const auto& [type, name] : cases) {
        EXPECT_EQ(BuiltInTypeName(type), name) << type;
    }
    EXPECT_TRUE(MayNameAProgramType("DATA_TYPE*"));
    EXPECT_TRUE(MayNameAProgramType("size_t*"));
    EXPECT_TRUE(MayNameAProgramType("Pair"));
    EXPECT_FALSE(MayNameAProgramType("float4*"));
    EXPECT_FALSE(MayNameAProgramType("image2d_t"));
    EXPECT_FALSE(MayNameAProgramType("sampler_t"));
}

// The resolved types of each kernel come from its own metadata node; a pointer never takes a
// scalar's type nor a value a pointer's.
TEST(KernelArgTypesTest, ResolvedTypesOfEachKernelFromTheBuildsLlvm) {
    const std::string llvm =
        "; ModuleID = 'program'\n"
        "define void @helper(i32 %x) {\n"
        "define dso_local void @k(ptr addrspace(1) %a, float %alpha) #0 !kernel_arg_addr_space !3 "
        "!kernel_arg_base_type !6 !kernel_arg_type_qual !7 {\n"
        "define void @\"odd.name\"(<4 x float> %v) !kernel_arg_base_type !9 {\n"
        "define void @none() !kernel_arg_base_type !10 {\n"
        "define void @lost() !kernel_arg_base_type !44 {\n"
        "!llvm.ident = !{!2}\n"
        "!6 = !{!\"float*\", !\"float\"}\n"
        "!7 = !{!\"\", !\"\"}\n"
        "!9 = distinct !{!\"float __attribute__((ext_vector_type(4)))\"}\n"
        "!10 = !{}\n";
    const auto types = ReadKernelArgBaseTypes(llvm);
    using Lists = std::map<std::string, std::vector<std::string>>;
    EXPECT_EQ(types, (Lists{{"k", {"float*", "float"}},
                            {"odd.name", {"float __attribute__((ext_vector_type(4)))"}},
                            {"none", {}}}));
    EXPECT_TRUE(ReadKernelArgBaseTypes("").empty());

    EXPECT_EQ(BindingTypes({"DATA_TYPE*", "DATA_TYPE", "S", "V4", "n"},
                           {"float*", "float", "S", "float __attribute__((ext_vector_type(4)))"}),
              (std::vector<std::string>{"float*", "float", "S", "float4", "n"}));
    EXPECT_EQ(BindingTypes({"P*", "V"}, {"float", "int*"}), (std::vector<std::string>{"P*", "V"}));
}

// The types the layout test's kernels do not reach: packed, quoted and typed-pointer forms, and
// types the reader does not know (which tell no size rather than a wrong one).
TEST(KernelArgTypesTest, ByValueStructSizesFromTheBuildsLlvm) {
    const std::string llvm =
        "%struct.P = type <{ i8, i32, i16 }>\n"
        "%\"struct.odd name\" = type { i16, %struct.P, [2 x <3 x i8>] }\n"
        "%struct.T = type { i8, i32* }\n"
        "%struct.O = type opaque\n"
        "%struct.W = type { i8, x86_fp80 }\n"
        "define spir_kernel void @k(ptr addrspace(1) %o, ptr byval(%struct.P) align 1 %p, i32 "
        "%n, ptr byval(%\"struct.odd name\") align 2 %q) !kernel_arg_type !3 {\n"
        "define spir_kernel void @\"quoted k\"(%struct.T* byval(%struct.T) %t, ptr "
        "byval(%struct.O) %u, ptr byval({ double, i8 }) %v, ptr byval(%struct.W) %w) {\n"
        "define void @none() {\n"
        "define void @huge(ptr byval([999999999 x [999999999 x [999999999 x i64]]]) %h) {\n";
    using Sizes = std::map<std::string, std::vector<uint64_t>>;
    EXPECT_EQ(
        ReadKernelByValueSizes(llvm),
        (Sizes{{"k", {0, 7, 0, 20}}, {"quoted k", {16, 0, 16, 0}}, {"none", {}}, {"huge", {0}}}));
    EXPECT_TRUE(ReadKernelByValueSizes("").empty());
}

TEST(KernelArgumentTest, QualifierWordsAndFreshState) {
    const KernelArgument argument =
        MakeArgument("float*", CL_KERNEL_ARG_ADDRESS_PRIVATE, CL_KERNEL_ARG_ACCESS_NONE);
    EXPECT_EQ(argument.GetMemSpaceStr(), "__private");
    EXPECT_EQ(argument.GetAccessStr(), "NONE");
    EXPECT_EQ(MakeArgument("float*", CL_KERNEL_ARG_ADDRESS_LOCAL).GetMemSpaceStr(), "__local");
    EXPECT_EQ(
        MakeArgument("image2d_t", CL_KERNEL_ARG_ADDRESS_GLOBAL, CL_KERNEL_ARG_ACCESS_WRITE_ONLY)
            .GetAccessStr(),
        "WRITE_ONLY");
    EXPECT_EQ(ThrownText([] {
                  (void)MakeArgument("int", CL_KERNEL_ARG_ADDRESS_GLOBAL, 7).GetAccessStr();
              }),
              "Cannot figure out access type");

    EXPECT_EQ(argument.GetName(), "arg");
    EXPECT_EQ(argument.GetArgIndex(), 3u);
    EXPECT_FALSE(argument.IsOutput());
    EXPECT_FALSE(argument.IsOutputNeeded());
    EXPECT_FALSE(argument.IsSet());
    EXPECT_EQ(argument.GetReadTime(), 0.0f);
    EXPECT_EQ(argument.GetMemObject(), nullptr);
    EXPECT_EQ(argument.GetVariable(), nullptr);
}

TEST(KernelArgumentTest, UnboundArgumentHasNothingToReleaseOrDump) {
    KernelArgument input = MakeArgument("float*");
    EXPECT_NO_THROW(input.UnSetArgument());
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    std::string path = "stale";
    EXPECT_EQ(ThrownText([&] { input.DumpOutputToFile("/tmp/u/", "64_8", context, queue, path); }),
              "Argument arg is not an output one");
    EXPECT_EQ(path, "");
}

struct StatsCase {
    std::vector<float> samples;
    float mean, median, deviation, minimum, maximum;
};

TEST(AnalyzerStatisticsTest, MeanMedianPopulationDeviationAndRange) {
    const StatsCase cases[] = {
        {{4, 1, 3, 2}, 2.5f, 2.5f, std::sqrt(1.25f), 1, 4},
        {{5, 1, 3}, 3, 3, std::sqrt(8.0f / 3.0f), 1, 5},
        {{7}, 7, 7, 0, 7, 7},
        {{0.25f, 0.25f}, 0.25f, 0.25f, 0, 0.25f, 0.25f},
    };
    for (const StatsCase& c : cases) {
        float mean = -1, median = -1, deviation = -1, minimum = -1, maximum = -1;
        KernelAnalyzer::GetStatsOnVector(c.samples, mean, median, deviation, minimum, maximum);
        EXPECT_FLOAT_EQ(mean, c.mean);
        EXPECT_FLOAT_EQ(median, c.median);
        EXPECT_NEAR(deviation, c.deviation, 1e-6);
        EXPECT_FLOAT_EQ(minimum, c.minimum);
        EXPECT_FLOAT_EQ(maximum, c.maximum);
    }
    float a, b, c, d, e;
    EXPECT_EQ(ThrownText([&] { KernelAnalyzer::GetStatsOnVector({}, a, b, c, d, e); }),
              "Cannot get statistics on an empty vector");
}

TEST(AnalyzerTextsTest, KernelCacheTextJoinsEntriesFieldsAndLists) {
    std::string text = "left alone";
    KernelAnalyzer::BuildCacheMsg({}, {}, {}, {}, {}, text);
    EXPECT_EQ(text, "left alone");

    KernelAnalyzer::BuildCacheMsg({"fill", "none", "scale"}, {{"out"}, {}, {"data", "f"}},
                                  {{"int*"}, {}, {"float*", "float"}},
                                  {{"__global"}, {}, {"__global", "__private"}},
                                  {{"NONE"}, {}, {"NONE", "NONE"}}, text);
    EXPECT_EQ(text, "fill$out$int*$__global$NONE#none$$$$#"
                    "scale$data;f$float*;float$__global;__private$NONE;NONE");

    // Binding types make a sixth field, only for the kernels that have them.
    KernelAnalyzer::BuildCacheMsg({"k", "plain"}, {{"a", "n"}, {"x"}}, {{"T*", "I"}, {"int"}},
                                  {{"__global", "__private"}, {"__private"}},
                                  {{"NONE", "NONE"}, {"NONE"}}, text, {{"float*", "int"}, {}});
    EXPECT_EQ(text, "k$a;n$T*;I$__global;__private$NONE;NONE$float*;int#"
                    "plain$x$int$__private$NONE");
}

TEST(AnalyzerTextsTest, DivisibilityMessageAndTimeConversion) {
    const std::string message = KernelAnalyzer::ComposeWorkGroupError(10, 4);
    EXPECT_EQ(message.rfind("4 does not divide 10.\nThis is not allowed according to OpenCL "
                            "specification. \nSee ",
                            0),
              0u);
    EXPECT_EQ(message.substr(message.size() - 13), " for details.");
    EXPECT_FLOAT_EQ(KernelAnalyzer::GetTimeBetween(0, 1500000), 1.5f);
    EXPECT_FLOAT_EQ(KernelAnalyzer::GetTimeBetween(1000, 1000), 0.0f);
}

} // namespace
