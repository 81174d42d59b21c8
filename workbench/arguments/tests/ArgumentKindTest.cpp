// ArgumentKindTest.cpp - an argument's kind told from its type text, with the category and icon
// that go with it, and the kind of a typedef'd argument through the type the kernel cache binds
// it as.
#include "arguments/ArgumentKind.h"

#include "variables/KernelAnalyzerCache.h"
#include "variables/VariableStore.h"

#include <gtest/gtest.h>

using namespace Zavik::OpenCL::Tools;

namespace {

TEST(ArgumentKind, TellsTheKindCategoryAndIconByTypeText) {
    const struct {
        const char* type;
        const char* addressQualifier;
        ArgumentKind kind;
        const char* category;
        const char* icon;
    } cases[] = {
        {"float", "__private", ArgumentKind::ByValue, "Uniforms", ":images/kernel_arg.png"},
        {"int4", "", ArgumentKind::ByValue, "Uniforms", ":images/kernel_arg.png"},
        {"MyStruct", "__private", ArgumentKind::ByValue, "Uniforms", ":images/kernel_arg.png"},
        // A typedef'd value as written.
        {"real_t", "__private", ArgumentKind::ByValue, "Uniforms", ":images/kernel_arg.png"},
        {"float*", "__global", ArgumentKind::Buffer, "Buffers", ":images/buffer.png"},
        {"uchar4*", "__constant", ArgumentKind::Buffer, "Buffers", ":images/buffer.png"},
        {"MyStruct*", "__global", ArgumentKind::Buffer, "Buffers", ":images/buffer.png"},
        {"real_t*", "__global", ArgumentKind::Buffer, "Buffers", ":images/buffer.png"},
        // A local pointer is a buffer of the "Buffers" list, but sized in its cell.
        {"float*", "__local", ArgumentKind::LocalBuffer, "Buffers", ":images/buffer.png"},
        {"MyStruct*", "__local", ArgumentKind::LocalBuffer, "Buffers", ":images/buffer.png"},
        {"image2d_t", "__global", ArgumentKind::Image, "Images", ":images/image.png"},
        {"image3d_t", "", ArgumentKind::Image, "Images", ":images/image.png"},
        {"image1d_buffer_t", "", ArgumentKind::Image, "Images", ":images/image.png"},
        {"sampler_t", "__private", ArgumentKind::Sampler, "Samplers", ":images/sampler.png"},
        // The name decides before the pointer does.
        {"image2d_t*", "__local", ArgumentKind::Image, "Images", ":images/image.png"},
        {"sampler_t*", "__global", ArgumentKind::Sampler, "Samplers", ":images/sampler.png"},
        {"", "", ArgumentKind::ByValue, "Uniforms", ":images/kernel_arg.png"},
    };
    for (const auto& c : cases) {
        const ArgumentKind kind = ArgumentKindOf(c.type, c.addressQualifier);
        EXPECT_EQ(kind, c.kind) << c.type << " " << c.addressQualifier;
        EXPECT_EQ(VariableStore::CategoryOf(kind), QString::fromLatin1(c.category)) << c.type;
        EXPECT_EQ(IconOf(kind), QString::fromLatin1(c.icon)) << c.type;
        // Without an address qualifier (the tables' type cells) a local pointer is a buffer.
        const ArgumentKind unqualified = ArgumentKindOf(QString::fromLatin1(c.type));
        EXPECT_EQ(unqualified, c.kind == ArgumentKind::LocalBuffer ? ArgumentKind::Buffer : c.kind)
            << c.type;
    }
}

TEST(ArgumentKind, ATypedefIsToldByTheTypeTheCacheBindsItAs) {
    // As written, a typedef'd vector whose name holds "image" reads as an image; the built-in
    // type behind it, which the cache keeps, is a value. A typedef'd pointer stays a buffer.
    KernelAnalyzerCache cache;
    ASSERT_TRUE(cache.Update("&k$pixel;data;count$image_px;real_t*;counter_t$__private;__global;"
                             "__private$NONE;NONE;NONE$float4;float*;uint"));
    const std::vector<ArgumentBinding>& arguments = cache.GetDetails("k");
    ASSERT_EQ(arguments.size(), 3u);
    EXPECT_EQ(ArgumentKindOf(std::string("image_px")), ArgumentKind::Image);
    EXPECT_EQ(arguments[0].type, "image_px");
    EXPECT_EQ(arguments[0].bindingType, "float4");
    EXPECT_EQ(arguments[0].kind(), ArgumentKind::ByValue);
    EXPECT_EQ(arguments[1].kind(), ArgumentKind::Buffer);
    EXPECT_EQ(arguments[2].kind(), ArgumentKind::ByValue);
}

} // namespace
