// ArgumentKindTest.cpp - the kind, element type and width the kernel cache keeps in each
// argument's record, told once from the type the argument binds as, with the category and icon
// that go with the kind.
#include "arguments/ArgumentKind.h"
#include "arguments/ArgumentBinding.h"

#include "arguments/KernelAnalyzerCache.h"
#include "variables/VariableStore.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zavik::OpenCL::Tools;

namespace {

TEST(ArgumentKind, TheCacheKeepsEachArgumentsShapeWithItsCategoryAndIcon) {
    const struct {
        const char* type;
        const char* addressQualifier;
        // What the server reported the argument binds as ("" when nothing).
        const char* reported;
        ArgumentKind kind;
        EVornakPrimitives primitive;
        unsigned width;
        const char* category;
        const char* icon;
    } cases[] = {
        {"float", "__private", "", ArgumentKind::ByValue, VORNAK_FLOAT, 1, "Uniforms",
         ":images/kernel_arg.png"},
        {"int4", "__private", "", ArgumentKind::ByValue, VORNAK_INT, 4, "Uniforms",
         ":images/kernel_arg.png"},
        {"MyStruct", "__private", "", ArgumentKind::ByValue, VORNAK_STRUCT, 1, "Uniforms",
         ":images/kernel_arg.png"},
        // A typedef'd value by the built-in type behind it, also when its name holds "image".
        {"real_t", "__private", "double2", ArgumentKind::ByValue, VORNAK_DOUBLE, 2, "Uniforms",
         ":images/kernel_arg.png"},
        {"image_px", "__private", "float4", ArgumentKind::ByValue, VORNAK_FLOAT, 4, "Uniforms",
         ":images/kernel_arg.png"},
        // A struct whose name holds "image" or "sampler" takes a value.
        {"image_info", "__private", "", ArgumentKind::ByValue, VORNAK_STRUCT, 1, "Uniforms",
         ":images/kernel_arg.png"},
        {"sampler_setup", "__private", "", ArgumentKind::ByValue, VORNAK_STRUCT, 1, "Uniforms",
         ":images/kernel_arg.png"},
        {"float*", "__global", "", ArgumentKind::Buffer, VORNAK_FLOAT, 1, "Buffers",
         ":images/buffer.png"},
        {"uchar4*", "__constant", "", ArgumentKind::Buffer, VORNAK_UCHAR, 4, "Buffers",
         ":images/buffer.png"},
        {"real_t*", "__global", "float*", ArgumentKind::Buffer, VORNAK_FLOAT, 1, "Buffers",
         ":images/buffer.png"},
        {"image_info*", "__global", "", ArgumentKind::Buffer, VORNAK_STRUCT, 1, "Buffers",
         ":images/buffer.png"},
        // A local pointer is a buffer of the "Buffers" list, but sized in its cell.
        {"float*", "__local", "", ArgumentKind::LocalBuffer, VORNAK_FLOAT, 1, "Buffers",
         ":images/buffer.png"},
        {"MyStruct*", "__local", "", ArgumentKind::LocalBuffer, VORNAK_STRUCT, 1, "Buffers",
         ":images/buffer.png"},
        {"image2d_t", "__global", "", ArgumentKind::Image, VORNAK_STRUCT, 1, "Images",
         ":images/image.png"},
        {"image3d_t", "__global", "", ArgumentKind::Image, VORNAK_STRUCT, 1, "Images",
         ":images/image.png"},
        {"sampler_t", "__private", "", ArgumentKind::Sampler, VORNAK_STRUCT, 1, "Samplers",
         ":images/sampler.png"},
    };
    std::string names;
    std::string types;
    std::string spaces;
    std::string access;
    std::string reported;
    for (const auto& c : cases) {
        const std::string separator = names.empty() ? "" : ";";
        names += separator + "a" + std::to_string(&c - cases);
        types += separator + c.type;
        spaces += separator + c.addressQualifier;
        access += separator + "NONE";
        reported += separator + (*c.reported != '\0' ? c.reported : c.type);
    }
    KernelAnalyzerCache cache;
    ASSERT_TRUE(cache.Update(QString::fromStdString("&k$" + names + "$" + types + "$" + spaces +
                                                    "$" + access + "$" + reported)));
    const std::vector<ArgumentBinding>& arguments = cache.GetDetails("k");
    ASSERT_EQ(arguments.size(), std::size(cases));
    for (const auto& c : cases) {
        const ArgumentBinding& argument = arguments[static_cast<size_t>(&c - cases)];
        SCOPED_TRACE(std::string(c.type) + " " + c.addressQualifier);
        EXPECT_EQ(argument.type, c.type);
        EXPECT_EQ(argument.kind(), c.kind);
        EXPECT_EQ(argument.shape.primitive, c.primitive);
        EXPECT_EQ(argument.shape.width, c.width);
        EXPECT_EQ(VariableStore::CategoryOf(argument.kind()), QString::fromLatin1(c.category));
        EXPECT_EQ(IconOf(argument.kind()), QString::fromLatin1(c.icon));
    }
}

} // namespace
