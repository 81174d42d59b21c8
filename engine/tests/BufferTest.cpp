// BufferTest.cpp - buffer, uniform, image and sampler variables as the workbench fills and edits
// them.
#include "common/KitError.h"
#include "engine/VornakBufferVariable.h"
#include "engine/VornakImageVariable.h"
#include "engine/VornakSamplerVariable.h"
#include "engine/VornakUniformVariable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>

using namespace Zavik::OpenCL::Tools;

namespace {

// Builds the small buffer the first two tests share: two elements of two ints each, so four ints
// or 16 bytes. Memory space and source text are the parts that vary. Nothing is filled until
// Initialize is called.
VornakBufferVariable MakeBuffer(const std::string& memSpace, const std::string& source) {
    return VornakBufferVariable("b", memSpace, "READ_WRITE", VORNAK_INT, 2, "int2", 2, source,
                                false, false, ARG_INPUT, "CL_MEM_READ_WRITE", true);
}

} // namespace

TEST(BufferVariable, UncreatedValuesAnswerWithTheirTexts) {
    VornakBufferVariable buffer = MakeBuffer("__global", "1,2");
    // Pairs each call with the exact text it must throw. The lambdas hold the buffer by reference,
    // so every call meets the same object, on which Initialize has not run. The name "b" in the
    // texts comes from the constructor's first argument.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { buffer.DataPtr(); }, "Cannot access the data of a non-initialized buffer (b)"},
        {[&] { buffer.TotalMemorySize(); }, "Cannot get the size of a non-initialized buffer (b)"},
        {[&] { buffer.itemAt(0); }, "Cannot get the item from a non-initialized buffer (b)"},
        {[&] { buffer.at(0, 0); }, "Cannot get the item from a non-initialized buffer (b)"},
        {[&] { buffer.asString(0, 0); }, "Cannot get the item from a non-initialized buffer (b)"},
        {[&] { buffer.DataTypeStr(); },
         "Cannot access the data type of a non-initialized buffer (b)"},
    };
    // ADD_FAILURE does not stop the test, so one call that fails to throw does not hide the
    // others. An exception that is not a KitError leaves the loop and ends the test.
    for (const auto& [call, text] : cases) {
        try {
            call();
            ADD_FAILURE() << "expected: " << text;
        } catch (const KitError& thrown) {
            EXPECT_EQ(thrown.text(), text);
        }
    }
    // The declared properties, unlike the values above, can be read before Initialize.
    EXPECT_EQ(buffer.BufferSize(), 2u);
    EXPECT_EQ(buffer.ElemSize(), 2u);
    EXPECT_FALSE(buffer.IsHiddenFromUser());
    EXPECT_TRUE(MakeBuffer("__local", "").IsHiddenFromUser());
}

// Follows one buffer through fill, edit and property updates to pin down when IsInitialized drops
// back to false and a new Initialize reads the source again.
TEST(BufferVariable, ValuesAreFilledOnceUntilTheSourceChanges) {
    VornakBufferVariable buffer = MakeBuffer("__global", "1,2");
    std::string error;
    buffer.Initialize(&error, true, 0);
    // An assertion that stops the test, because reading values after a failed fill would make the
    // later checks meaningless.
    ASSERT_EQ(error, "");
    EXPECT_EQ(buffer.asString(0, 1), "2");
    // The edit differs from the source's 2, so finding 9 after the second Initialize proves that
    // the call left the filled values alone.
    buffer.SetItemAt(0, 1, "9");
    buffer.Initialize(&error, true, 0);
    EXPECT_EQ(buffer.asString(0, 1), "9");

    // The same properties keep the values and still make the bytes out of date.
    buffer.serializeVariable();
    // The variable was serialized just before, so a NeedToSerialize of true afterwards can come
    // only from this update.
    buffer.UpdateProperties("b", "__global", "READ_WRITE", VORNAK_INT, 2, "int2", 2, "1,2", false,
                            false, ARG_INPUT, "CL_MEM_READ_WRITE", true);
    EXPECT_TRUE(buffer.NeedToSerialize());
    EXPECT_TRUE(buffer.IsInitialized());

    // Only the source text differs from the previous call. That is enough to mark the buffer
    // unfilled, and the edited 9 gives way to the 4 from the new list.
    buffer.UpdateProperties("b", "__global", "READ_WRITE", VORNAK_INT, 2, "int2", 2, "3,4", false,
                            false, ARG_INPUT, "CL_MEM_READ_WRITE", true);
    EXPECT_FALSE(buffer.IsInitialized());
    buffer.Initialize(&error, true, 0);
    EXPECT_EQ(buffer.asString(0, 1), "4");

    // A larger count: a new array of the new size, unfilled until the next fill.
    buffer.UpdateProperties("b", "__global", "READ_WRITE", VORNAK_INT, 2, "int2", 5, "3,4", false,
                            false, ARG_INPUT, "CL_MEM_READ_WRITE", true);
    EXPECT_FALSE(buffer.IsInitialized());
    // 5 elements x 2 ints x 4 bytes = 40. The size can be read while IsInitialized is false
    // because the array already exists; a buffer without one throws here.
    EXPECT_EQ(buffer.TotalMemorySize(), 40u);

    // A failing fill reports its text and leaves the values unfilled.
    VornakBufferVariable missing = MakeBuffer("__global", "7");
    // One value against elements of two components is the input that makes this fill fail.
    missing.Initialize(&error, true, 0);
    EXPECT_NE(error, "");
    EXPECT_FALSE(missing.IsInitialized());
}

// Values that the next fill makes again the same are given back, and so are the zeroes a failed
// fill leaves in their place; random values stay, as they cannot be made again.
TEST(BufferVariable, ReleasedValuesLeaveStorageWithoutValues) {
    const std::string unreadable = testing::TempDir() + "/release-values.csv";
    {
        // The inner scope closes the stream, so the text is on disk before a buffer opens the
        // file.
        std::ofstream file(unreadable);
        // The first two lines convert and the third does not, so the failure comes partway through
        // the fill.
        file << "1\n2\nnot a number\n4\n";
    }
    struct Case {
        const char* name;
        std::string source;
        bool randomized;
        bool filled;   // the fill succeeds
        bool released; // the values are given back
    };
    const Case cases[] = {
        {"value list", "1,2,3,4", false, true, true},
        {"values file that does not convert", unreadable, false, false, true},
        {"random values", "", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VornakBufferVariable buffer("b", "__global", "READ_WRITE", VORNAK_INT, 1, "int", 4,
                                    c.source, c.randomized, false, ARG_INPUT, "CL_MEM_READ_WRITE",
                                    true);
        std::string error;
        buffer.Initialize(&error, true, 0);
        EXPECT_EQ(error.empty(), c.filled) << error;
        // Storage exists after Initialize in all three cases, even when the fill failed. Without
        // this check, a null pointer after ReleaseValues could mean that there was never anything
        // to release.
        EXPECT_NE(buffer.DataPtr(), nullptr);
        buffer.ReleaseValues();
        EXPECT_EQ(buffer.DataPtr() == nullptr, c.released);
        // The random case stays initialized because its values are kept. The failed case was not
        // initialized before the release either.
        EXPECT_EQ(buffer.IsInitialized(), !c.released);
        // 4 elements x 1 int x 4 bytes = 16. The size comes from the properties, so it outlives
        // the release of the data.
        EXPECT_EQ(buffer.TotalMemorySize(), 16u);
    }
    // Removed only after the loop, since the second case reads the file during its Initialize.
    std::remove(unreadable.c_str());
}

TEST(OtherVariables, FixedPropertiesAndValues) {
    VornakUniformVariable uniform("u", "__private", "NONE", VORNAK_INT, 4, "int4");
    // The second argument is the position of the first value to take: starting at 1 skips the 9,
    // and the int4 takes the next four.
    uniform.Initialize("9,1,2,3,4", 1);
    EXPECT_EQ(uniform.asString(), "1,2,3,4");
    // A uniform holds a single value, so the index is ignored and even 5 gives that value.
    EXPECT_EQ(uniform.itemAt(5), uniform.Value());
    EXPECT_EQ(uniform.Type(), VORNAK_VAR_UNIFORM);
    EXPECT_EQ(uniform.MemoryFlags(), "CL_MEM_USE_HOST_PTR");
    EXPECT_FALSE(uniform.isStructDefChanged());
    // OpenCL has no five-component vector, and the constructor itself refuses the width.
    EXPECT_THROW(VornakUniformVariable("v", "__private", "NONE", VORNAK_INT, 5, "int5"), KitError);

    VornakSamplerVariable sampler("s", true, "CL_ADDRESS_CLAMP", "CL_FILTER_LINEAR");
    // Changes all four sampler settings; the memory space, access, type and mode checked below are
    // fixed answers that do not depend on them.
    sampler.UpdateProperties("t", false, "CL_ADDRESS_REPEAT", "CL_FILTER_NEAREST");
    EXPECT_EQ(sampler.MemSpace(), "__global");
    EXPECT_EQ(sampler.Access(), "READ_WRITE");
    EXPECT_EQ(sampler.FullDataType(), "sampler_t");
    EXPECT_EQ(sampler.IOMode(), ARG_INPUT);
    EXPECT_FALSE(sampler.ReadOutputData());
    EXPECT_EQ(sampler.FilteringMode(), "CL_FILTER_NEAREST");

    VornakImageVariable image("i", "__global", "READ_ONLY", "CL_UNORM_INT8", "CL_RGBA", 2, 2,
                              ARG_INPUT, "CL_MEM_READ_ONLY", false);
    // 2 x 2 pixels x 4 channels x 1 byte = 16 bytes, matching the declared format and size.
    const unsigned char pixels[16] = {};
    image.InitRawData(pixels, 16);
    image.Initialize("");
    image.Initialize("picture.png");
    // An empty source does not clear the one already set, so the picture's name survives this
    // call.
    image.Initialize("");
    EXPECT_EQ(image.SourceValue(), "picture.png");
    // Both the channel type and the dimensions change, so the old 16 bytes no longer describe the
    // image; the data is dropped and its size returns to 0.
    image.UpdateProperties("i", "READ_ONLY", "CL_FLOAT", "CL_RGBA", 4, 4, ARG_INPUT,
                           "CL_MEM_READ_ONLY", false);
    EXPECT_EQ(image.ImageData(), nullptr);
    EXPECT_EQ(image.ImageDataSize(), 0);
    EXPECT_EQ(image.FullDataType(), "image2d_t");
}
