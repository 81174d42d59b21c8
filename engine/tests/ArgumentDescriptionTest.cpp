// What a kernel parameter's type text makes of an argument, and the analyzer's pure helpers:
// statistics, the kernel-cache text, the divisibility message and the time conversion.
#include "common/HostClock.h"
#include "common/KitError.h"
#include "engine/KernelAnalyzer.h"
#include "engine/KernelArgTypes.h"
#include "engine/KernelArgument.h"
#include "typedvalues/BuiltInType.h"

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
    } catch (const KitError& text) {
        return text.text();
    }
    return "<nothing thrown>";
}

KernelArgument MakeArgument(const std::string& type, cl_uint address = CL_KERNEL_ARG_ADDRESS_GLOBAL,
                            cl_uint access = CL_KERNEL_ARG_ACCESS_NONE) {
    return KernelArgument(3, "arg", address, access, type);
}

// One rule tells what an argument's type makes of it, for the workbench's records and for the
// engine's arguments alike.
TEST(KernelArgTypesTest, OneRuleTellsKindElementTypeAndWidth) {
    struct Case {
        const char* type;
        bool local;
        ArgumentKind kind;
        EVornakPrimitives primitive;
        unsigned width;
    };
    const Case cases[] = {
        {"float", false, ArgumentKind::ByValue, VORNAK_FLOAT, 1},
        {"uint", false, ArgumentKind::ByValue, VORNAK_UINT, 1},
        {"half", false, ArgumentKind::ByValue, VORNAK_HALF, 1},
        {"double3", false, ArgumentKind::ByValue, VORNAK_DOUBLE, 3},
        {"short2", false, ArgumentKind::ByValue, VORNAK_SHORT, 2},
        {"float4*", false, ArgumentKind::Buffer, VORNAK_FLOAT, 4},
        {"uchar16*", false, ArgumentKind::Buffer, VORNAK_UCHAR, 16},
        {"ulong8*", true, ArgumentKind::LocalBuffer, VORNAK_ULONG, 8},
        {"MyStruct*", false, ArgumentKind::Buffer, VORNAK_STRUCT, 1},
        {"MyStruct*", true, ArgumentKind::LocalBuffer, VORNAK_STRUCT, 1},
        {"image2d_t", false, ArgumentKind::Image, VORNAK_STRUCT, 1},
        {"image3d_t", false, ArgumentKind::Image, VORNAK_STRUCT, 1},
        {"image1d_buffer_t", false, ArgumentKind::Image, VORNAK_STRUCT, 1},
        {"sampler_t", false, ArgumentKind::Sampler, VORNAK_STRUCT, 1},
        // Types that are no built-in scalar or vector: a struct's value, one wide, also when the
        // name starts like a built-in type or holds "image" or "sampler".
        {"MyStruct", false, ArgumentKind::ByValue, VORNAK_STRUCT, 1},
        {"size_t", false, ArgumentKind::ByValue, VORNAK_STRUCT, 1},
        {"bool", false, ArgumentKind::ByValue, VORNAK_STRUCT, 1},
        {"intptr_t", false, ArgumentKind::ByValue, VORNAK_STRUCT, 1},
        {"interval", false, ArgumentKind::ByValue, VORNAK_STRUCT, 1},
        {"float4x", false, ArgumentKind::ByValue, VORNAK_STRUCT, 1},
        {"long5", false, ArgumentKind::ByValue, VORNAK_STRUCT, 1},
        {"image_info", false, ArgumentKind::ByValue, VORNAK_STRUCT, 1},
        {"sampler_setup", false, ArgumentKind::ByValue, VORNAK_STRUCT, 1},
        {"image_info*", false, ArgumentKind::Buffer, VORNAK_STRUCT, 1},
        {"", false, ArgumentKind::ByValue, VORNAK_STRUCT, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const ArgumentShape shape = ShapeOfArgument(c.type, c.local);
        EXPECT_EQ(shape.kind, c.kind);
        EXPECT_EQ(shape.primitive, c.primitive);
        EXPECT_EQ(shape.width, c.width);
        // An argument of the engine asks the same rule, with its own address space.
        const KernelArgument argument = MakeArgument(
            c.type, c.local ? CL_KERNEL_ARG_ADDRESS_LOCAL : CL_KERNEL_ARG_ADDRESS_GLOBAL);
        EXPECT_EQ(argument.GetShape().kind, c.kind);
        EXPECT_EQ(argument.GetShape().width, c.width);
        EXPECT_EQ(argument.GetType(), c.type);
        EXPECT_EQ(argument.IsPointer(),
                  c.kind == ArgumentKind::Buffer || c.kind == ArgumentKind::LocalBuffer);
        EXPECT_EQ(argument.IsImage(), c.kind == ArgumentKind::Image);
        EXPECT_EQ(argument.IsSampler(), c.kind == ArgumentKind::Sampler);
    }
}

// The shape names the type of an argument's values as its binding type spells it (a local buffer
// is made of that type), and tells the one image type whose image the kit makes.
TEST(KernelArgTypesTest, TheShapeNamesTheValuesTypeAndTheTwoDimensionalImage) {
    struct Case {
        const char* type;
        const char* valueType;
        bool twoDimensionalImage;
    };
    const Case cases[] = {
        {"float4*", "float4", false},
        {"int2_t*", "int2_t", false},             // a struct whose name reads like a vector
        {"unsigned int*", "unsigned int", false}, // spelt as written, not as the kit would
        {"MyStruct", "MyStruct", false},
        {"float", "float", false},
        {"image2d_t", "image2d_t", true},
        {"image3d_t", "image3d_t", false},
        {"image2d_array_t", "image2d_array_t", false},
        {"image2d_t*", "image2d_t", false}, // a buffer, not an image
        {"", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        for (bool local : {false, true}) {
            const ArgumentShape shape = ShapeOfArgument(c.type, local);
            EXPECT_EQ(shape.valueType, c.valueType);
            EXPECT_EQ(shape.twoDimensionalImage(), c.twoDimensionalImage);
        }
    }
}

// An argument declared through a typedef of a built-in type keeps its name as written and is
// classified by the type it binds as, even when the name would read as a type with a suffix.
TEST(KernelArgumentTest, ABindingTypeDecidesTheShapeOfATypedefdArgument) {
    struct Case {
        const char* written;
        const char* binding;
        ArgumentKind kind;
        EVornakPrimitives primitive;
        unsigned width;
    };
    const Case cases[] = {
        {"DATA_TYPE*", "float*", ArgumentKind::Buffer, VORNAK_FLOAT, 1},
        {"floatType", "float", ArgumentKind::ByValue, VORNAK_FLOAT, 1},
        {"uint_t", "uint", ArgumentKind::ByValue, VORNAK_UINT, 1},
        {"V4", "float4", ArgumentKind::ByValue, VORNAK_FLOAT, 4},
        {"image_px", "float4", ArgumentKind::ByValue, VORNAK_FLOAT, 4},
        {"S", "", ArgumentKind::ByValue, VORNAK_STRUCT, 1}, // a struct: as written
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        const KernelArgument argument(0, "a", CL_KERNEL_ARG_ADDRESS_PRIVATE,
                                      CL_KERNEL_ARG_ACCESS_NONE, c.written, c.binding);
        EXPECT_EQ(argument.GetType(), c.written);
        EXPECT_EQ(argument.GetBindingType(), *c.binding != '\0' ? c.binding : c.written);
        EXPECT_EQ(argument.GetShape().kind, c.kind);
        EXPECT_EQ(argument.GetShape().primitive, c.primitive);
        EXPECT_EQ(argument.GetShape().width, c.width);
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

// A compiled struct in one line: its size, then each member's kind (i, f, or b for a run of
// bytes), component bytes, "x" and the width where it is a vector or run, and "@" its offset.
std::string Described(const CompiledStructPtr& compiled) {
    if (compiled == nullptr) {
        return "-";
    }
    std::string text = std::to_string(compiled->size) + ":";
    for (const CompiledMember& member : compiled->members) {
        text += member.kind == CompiledMember::Kind::Integer ? "i"
                : member.kind == CompiledMember::Kind::Float ? "f"
                                                             : "b";
        if (member.kind != CompiledMember::Kind::Bytes) {
            text += std::to_string(member.componentBytes);
        }
        if (member.count != 1 || member.kind == CompiledMember::Kind::Bytes) {
            text += "x" + std::to_string(member.count);
        }
        text += "@" + std::to_string(member.offset) + ",";
    }
    text.pop_back();
    return text;
}

// The compiled struct of each struct parameter: a by-value struct from the definition's byval
// type (packed, quoted, nested and literal forms), a pointer's from the kernel's resolved types
// and the module's named struct (under the name LLVM gives it when another build of the process
// took the name first), its explicit padding as runs of bytes. A type a struct value cannot hold
// (a pointer member), a union, a type the reader does not know, or one that two structs of one
// name leave open, describes nothing rather than something wrong.
TEST(KernelArgTypesTest, CompiledStructsOfTheParametersFromTheBuildsLlvm) {
    const std::string llvm =
        "%struct.P = type <{ i8, i32, i16 }>\n"
        "%\"struct.odd name\" = type { i16, %struct.P, [2 x <3 x i8>] }\n"
        "%struct.T = type { i8, i32* }\n"
        "%struct.O = type opaque\n"
        "%struct.W = type { i8, x86_fp80 }\n"
        "%struct.A = type { i32, [12 x i8], i32, [12 x i8] }\n"
        "%struct.Pair = type { i32, float }\n"
        "%struct.R = type { [2 x <4 x float>], [3 x %struct.Pair] }\n"
        "%struct.Again.2 = type { i16 }\n"
        "%struct.Two = type { i8 }\n"
        "%struct.Two.1 = type { i32 }\n"
        "%union.U = type { i32 }\n"
        "define spir_kernel void @k(ptr addrspace(1) %o, ptr byval(%struct.P) align 1 %p, i32 "
        "%n, ptr byval(%\"struct.odd name\") align 2 %q) !kernel_arg_type !3 {\n"
        "define spir_kernel void @\"quoted k\"(%struct.T* byval(%struct.T) %t, ptr "
        "byval(%struct.O) %u, ptr byval({ double, i8 }) %v, ptr byval(%struct.W) %w, ptr "
        "byval(%union.U) %x) {\n"
        "define spir_kernel void @pointers(ptr %a, ptr %b, ptr %c, ptr %d, ptr %e, ptr %f, ptr %g) "
        "!kernel_arg_base_type !5 {\n"
        "define void @none() {\n"
        "define void @huge(ptr byval([999999999 x [999999999 x [999999999 x i64]]]) %h) {\n"
        "!5 = !{!\"A*\", !\"struct Pair*\", !\"float*\", !\"struct Gone*\", !\"R*\", "
        "!\"Again*\", !\"Two*\"}\n";
    const auto structs = ReadKernelStructArguments(llvm);
    std::map<std::string, std::vector<std::string>> described;
    for (const auto& [function, parameters] : structs) {
        for (const CompiledStructPtr& parameter : parameters) {
            described[function].push_back(Described(parameter));
        }
    }
    using Texts = std::map<std::string, std::vector<std::string>>;
    EXPECT_EQ(
        described,
        (Texts{{"k", {"-", "7:i1@0,i4@1,i2@5", "-", "20:i2@0,i1@2,i4@3,i2@7,i1x3@12,i1x3@16"}},
               {"quoted k", {"-", "-", "16:f8@0,i1@8", "-", "-"}},
               {"pointers",
                {"32:i4@0,bx12@4,i4@16,bx12@20", "8:i4@0,f4@4", "-", "-",
                 "64:f4x4@0,f4x4@16,i4@32,f4@36,i4@40,f4@44,i4@48,f4@52", "2:i2@0", "-"}},
               {"huge", {"-"}}}));
    EXPECT_EQ(structs.count("none"), 1u);
    EXPECT_TRUE(structs.at("none").empty());
    EXPECT_TRUE(ReadKernelStructArguments("").empty());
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
    AnalyzerProgram::BuildCacheMsg({}, {}, {}, {}, {}, text);
    EXPECT_EQ(text, "left alone");

    AnalyzerProgram::BuildCacheMsg({"fill", "none", "scale"}, {{"out"}, {}, {"data", "f"}},
                                   {{"int*"}, {}, {"float*", "float"}},
                                   {{"__global"}, {}, {"__global", "__private"}},
                                   {{"NONE"}, {}, {"NONE", "NONE"}}, text);
    EXPECT_EQ(text, "fill$out$int*$__global$NONE#none$$$$#"
                    "scale$data;f$float*;float$__global;__private$NONE;NONE");

    // Binding types make a sixth field, only for the kernels that have them.
    AnalyzerProgram::BuildCacheMsg({"k", "plain"}, {{"a", "n"}, {"x"}}, {{"T*", "I"}, {"int"}},
                                   {{"__global", "__private"}, {"__private"}},
                                   {{"NONE", "NONE"}, {"NONE"}}, text, {{"float*", "int"}, {}});
    EXPECT_EQ(text, "k$a;n$T*;I$__global;__private$NONE;NONE$float*;int#"
                    "plain$x$int$__private$NONE");
}

TEST(AnalyzerTextsTest, DivisibilityMessageAndTimeConversion) {
    const std::string message = RunPlan::ComposeWorkGroupError(10, 4);
    EXPECT_EQ(message.rfind("4 does not divide 10.\nThis is not allowed according to OpenCL "
                            "specification. \nSee ",
                            0),
              0u);
    EXPECT_EQ(message.substr(message.size() - 13), " for details.");
    EXPECT_FLOAT_EQ(Zavik::OpenCL::Utils::MillisecondsBetween(0, 1500000), 1.5f);
    EXPECT_FLOAT_EQ(Zavik::OpenCL::Utils::MillisecondsBetween(1000, 1000), 0.0f);
}

} // namespace
