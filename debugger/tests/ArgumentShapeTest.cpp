// One reading of a kernel argument's type text: the typed values' element type and the debugger's
// argument kind agree with the argument's shape, for built-in types in both spellings, names of
// the program's own that look like built-in types, structs, images and samplers.

#include "debugger/FuncSplitterPass.h"

#include "engine/KernelArgTypes.h"
#include "typedvalues/VornakTypedVariable.h"

#include <gtest/gtest.h>

#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Type.h>

#include "IRFixtures.h"

using namespace Zavik::OpenCL::Tools;

namespace {

// The split's error code (0 for none).
int errorCodeOf(const FuncSplitterPass& pass) {
    std::string text;
    return pass.getLastError(text);
}

int32_t DebuggerKindOf(ArgumentKind kind) {
    switch (kind) {
    case ArgumentKind::Image:
        return ARG_KIND_IMAGE;
    case ArgumentKind::Sampler:
        return ARG_KIND_SAMPLER;
    case ArgumentKind::Buffer:
    case ArgumentKind::LocalBuffer:
        return ARG_KIND_BUFFER;
    default:
        return ARG_KIND_OTHER;
    }
}

TEST(ArgumentShapeTest, TypedValuesAndDebuggerReadTypeTextsAsTheShapeDoes) {
    llvm::LLVMContext context;
    llvm::Type* value = llvm::Type::getInt32Ty(context);
    // What clang-15 gives an image (a global pointer) and a sampler (a constant one).
    llvm::Type* image = llvm::PointerType::get(context, 1);
    llvm::Type* sampler = llvm::PointerType::get(context, 2);
    const struct {
        const char* text;
        llvm::Type* type;
        ArgumentKind kind;
        EVornakPrimitives primitive;
        unsigned width;
        const char* element;
    } cases[] = {
        {"int2", value, ArgumentKind::ByValue, VORNAK_INT, 2, "int"},
        {"uchar16", value, ArgumentKind::ByValue, VORNAK_UCHAR, 16, "uchar"},
        {"unsigned int", value, ArgumentKind::ByValue, VORNAK_UINT, 1, "uint"},
        // Names of the program's own that start like a built-in type are no built-in type.
        {"int2_t", value, ArgumentKind::ByValue, VORNAK_STRUCT, 1, "int2_t"},
        {"float4x", value, ArgumentKind::ByValue, VORNAK_STRUCT, 1, "float4x"},
        {"Pair", value, ArgumentKind::ByValue, VORNAK_STRUCT, 1, "Pair"},
        {"image2d_t", image, ArgumentKind::Image, VORNAK_STRUCT, 1, "image2d_t"},
        {"image1d_buffer_t", image, ArgumentKind::Image, VORNAK_STRUCT, 1, "image1d_buffer_t"},
        {"sampler_t", sampler, ArgumentKind::Sampler, VORNAK_STRUCT, 1, "sampler_t"},
    };
    for (const auto& c : cases) {
        const ArgumentShape shape = ShapeOfArgument(c.text, false);
        EXPECT_EQ(shape.kind, c.kind) << c.text;
        EXPECT_EQ(shape.primitive, c.primitive) << c.text;
        EXPECT_EQ(shape.width, c.width) << c.text;
        EXPECT_EQ(shape.element, c.element) << c.text;

        EVornakPrimitives primitive = VORNAK_CHAR;
        unsigned width = 0;
        VornakTypedVariable::BreakTypeToParts(c.text, primitive, width);
        EXPECT_EQ(primitive, shape.primitive) << c.text;
        EXPECT_EQ(width, shape.width) << c.text;

        EXPECT_EQ(argumentKindOf(c.text, c.type), DebuggerKindOf(shape.kind)) << c.text;
    }
}

// Every image type the runtime binds is an image to the debugger too, which passes it to the
// micro-kernels as an image.
TEST(ArgumentShapeTest, DebuggerTakesEveryImageTypeOfAClangKernelAsAnImage) {
    llvm::LLVMContext context;
    std::unique_ptr<llvm::Module> module = irfixtures::compileCl(
        context,
        "__kernel void k(read_only image1d_buffer_t b, read_only image2d_array_t a,\n"
        "                read_only image1d_array_t l, read_only image3d_t v,\n"
        "                __global float* out) {\n"
        "  out[0] = 1.0f;\n"
        "}\n",
        true);
    ASSERT_NE(module, nullptr);
    FuncSplitterPass pass("k", 2, DVT_RAW);
    pass.runOnModule(*module);
    ASSERT_EQ(errorCodeOf(pass), 0);
    for (const char* name : {"b", "a", "l", "v"})
        EXPECT_EQ(pass.plan().arguments.argInfosByName.at(name).kind, ARG_KIND_IMAGE) << name;
    EXPECT_EQ(pass.plan().arguments.argInfosByName.at("out").kind, ARG_KIND_BUFFER);
}

} // namespace
