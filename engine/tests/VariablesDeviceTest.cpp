// VariablesDeviceTest.cpp - images and struct buffers read back from OpenCL memory objects of the
// kit's platform.
#include "RecordBuilder.h"

#include "engine/VornakImageVariable.h"
#include "engine/VornakStructBufferVariable.h"
#include "engine/VornakStructDefinition.h"

#include "support/KitCpuQueue.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace Zavik::OpenCL::Tools;
using namespace engine_test;

namespace {

// Checks that variables can read their contents back from real OpenCL memory objects, both into
// their own storage and into a CSV file. For each test the fixture opens a context and a queue on
// the kit's device, and Image and Buffer make memory objects prefilled with known bytes. A test
// hands such an object to Load or DumpOutputToFile and compares the outcome with the bytes it
// started from. The handles collect in mMemory, so the tests release nothing themselves, and
// TearDown drops them before the queue and the context.
class VariablesDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        cl_platform_id platform = nullptr;
        // A fatal assertion inside a helper only leaves that helper; the wrapper makes SetUp stop
        // as well, and the test body is then skipped.
        ASSERT_NO_FATAL_FAILURE(KitTesting::OpenKitCpuQueue(platform, mDevice, mContext, mQueue));
    }
    // GoogleTest runs this even after a fatal failure in SetUp, so the queue and the context may
    // still be null here.
    void TearDown() override {
        for (cl_mem memory : mMemory) {
            clReleaseMemObject(memory);
        }
        if (mQueue != nullptr) {
            clReleaseCommandQueue(mQueue);
        }
        if (mContext != nullptr) {
            clReleaseContext(mContext);
        }
    }
    // The pixels are copied while the image is created, so the caller's array need not outlive the
    // call. The zeroed descriptor leaves the row pitch at 0, which means tightly packed rows:
    // width times the pixel size.
    cl_mem Image(cl_channel_type type, unsigned width, unsigned height, const void* pixels) {
        const cl_image_format format = {CL_RGBA, type};
        cl_image_desc desc = {};
        desc.image_type = CL_MEM_OBJECT_IMAGE2D;
        desc.image_width = width;
        desc.image_height = height;
        cl_int status = CL_SUCCESS;
        cl_mem image = clCreateImage(mContext, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, &format,
                                     &desc, const_cast<void*>(pixels), &status);
        // The fatal ASSERT macros need a function returning void, so a failure is recorded here
        // and the handle is returned regardless.
        EXPECT_EQ(status, CL_SUCCESS);
        mMemory.push_back(image);
        return image;
    }
    // OpenCL does not allow CL_MEM_COPY_HOST_PTR together with CL_MEM_USE_HOST_PTR, so flags must
    // not contain the latter.
    cl_mem Buffer(cl_mem_flags flags, const Bytes& bytes) {
        cl_int status = CL_SUCCESS;
        cl_mem buffer = clCreateBuffer(mContext, flags | CL_MEM_COPY_HOST_PTR, bytes.size(),
                                       const_cast<char*>(bytes.data()), &status);
        EXPECT_EQ(status, CL_SUCCESS);
        mMemory.push_back(buffer);
        return buffer;
    }

    cl_device_id mDevice = nullptr;
    cl_context mContext = nullptr;
    cl_command_queue mQueue = nullptr;
    std::vector<cl_mem> mMemory;
};

} // namespace

TEST_F(VariablesDeviceTest, ImageLoadSizesItsPixelBytesFromTheImage) {
    std::vector<unsigned char> pixels(16 * 8 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // The cast wraps at 256, so index 86 gives 258 - 256 = 2. Neighbouring bytes differ and
        // each 64-byte row starts 192 further on, so shifted bytes or swapped neighbouring rows
        // would show.
        pixels[i] = static_cast<unsigned char>(i * 3);
    }
    cl_mem image = Image(CL_UNORM_INT8, 16, 8, pixels.data());
    VornakImageVariable variable("img", "__global", "READ_WRITE", "CL_UNORM_INT8", "CL_RGBA", 16, 8,
                                 ARG_OUTPUT, "CL_MEM_READ_WRITE", true);
    // Serializing comes before Load so that the NeedToSerialize check at the end describes the
    // state after new pixels arrived.
    variable.serializeVariable();
    ASSERT_EQ(variable.Load(mContext, mQueue, &image), CL_SUCCESS);
    // 16 * 8 pixels of four one-byte channels make 512 bytes. The check is fatal because
    // std::equal below reads that many bytes from ImageData.
    ASSERT_EQ(variable.ImageDataSize(), 512);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), variable.ImageData()));
    EXPECT_TRUE(variable.NeedToSerialize());

    // Pixel bytes too few for a float image are replaced by enough of them, never overrun.
    const std::vector<float> floats(2 * 2 * 4, 0.25f);
    cl_mem floatImage = Image(CL_FLOAT, 2, 2, floats.data());
    VornakImageVariable small("f", "__global", "READ_WRITE", "CL_FLOAT", "CL_RGBA", 2, 2,
                              ARG_OUTPUT, "CL_MEM_READ_WRITE", true);
    const unsigned char four[4] = {1, 2, 3, 4};
    small.InitRawData(four, 4);
    ASSERT_EQ(small.Load(mContext, mQueue, &floatImage), CL_SUCCESS);
    // 2 * 2 pixels of four 4-byte floats make 64 bytes, against the 4 given to InitRawData.
    // Element 15 is the last float, at bytes 60 to 63, and 0.25 is exact in binary, so plain
    // equality works.
    ASSERT_EQ(small.ImageDataSize(), 64);
    EXPECT_EQ(reinterpret_cast<const float*>(small.ImageData())[15], 0.25f);
}

TEST_F(VariablesDeviceTest, StructBufferReadBackAndDump) {
    DataTypesDetailsStruct c{"char", VORNAK_CHAR, 1};
    DataTypesDetailsStruct v{"short2", VORNAK_SHORT, 2};
    // The definition is released by hand at the end of the test. The inner block makes the
    // variables that use it go out of scope first.
    auto* p = new VornakStructDefinition("P", {"c", "v"}, {&c, &v}, {});
    {
        // The device holds two values { char c; short2 v; }, 8 bytes each: v at 4.
        const Bytes device = RecordBuilder()
                                 .byte(1)
                                 .byte(0)
                                 .value<int16_t>(0)
                                 .value<int16_t>(2)
                                 .value<int16_t>(3)
                                 .byte(0xFC)
                                 .byte(0)
                                 .value<int16_t>(0)
                                 .value<int16_t>(-5)
                                 .value<int16_t>(600)
                                 .bytes();
        const auto dir = TestDirectory("engine_device_dump");
        // Only the variable's flag text differs between the rounds. The OpenCL buffer is created
        // with CL_MEM_READ_WRITE both times, and the file must come out the same.
        for (const char* flags : {"CL_MEM_READ_WRITE", "CL_MEM_READ_WRITE CL_MEM_USE_HOST_PTR"}) {
            SCOPED_TRACE(flags);
            VornakStructBufferVariable made("sb", "__global", "READ_WRITE", 2, "", p, false, true,
                                            ARG_OUTPUT, flags, true);
            std::string error;
            made.Initialize(&error, true, 0);
            const Bytes record = Serialized(made);
            VariablePtr read = ReadExactly(record, record.size());
            // The cast to a reference throws std::bad_cast if the record was read back as another
            // kind of variable, which fails the test.
            auto& received = dynamic_cast<VornakStructBufferVariable&>(*read);
            cl_mem buffer = Buffer(CL_MEM_READ_WRITE, device);

            const auto path = dir / "sb.csv";
            // Both rounds write to the same path, so a file left by an earlier one must not
            // satisfy the comparison.
            std::filesystem::remove(path);
            EXPECT_GE(received.DumpOutputToFile(mContext, mQueue, &buffer, path.string()), 0.0f);
            // Each value becomes one line, with the vector's components as separate columns and
            // the padding left out. The byte 0xFC reads as a signed char: 252 - 256 = -4.
            EXPECT_EQ(ReadFile(path), "1,2,3\n-4,-5,600\n");

            // The buffer is not left mapped: it can be released at once.
            cl_uint mapCount = 1;
            // The count starts at 1, so a query that fails and writes nothing cannot pass for an
            // unmapped buffer.
            clGetMemObjectInfo(buffer, CL_MEM_MAP_COUNT, sizeof(mapCount), &mapCount, nullptr);
            EXPECT_EQ(mapCount, 0u);
        }

        VornakStructBufferVariable made("sb", "__global", "READ_WRITE", 2, "", p, false, true,
                                        ARG_OUTPUT, "CL_MEM_READ_WRITE", true);
        std::string error;
        made.Initialize(&error, true, 0);
        const Bytes record = Serialized(made);
        VariablePtr read = ReadExactly(record, record.size());
        auto& received = dynamic_cast<VornakStructBufferVariable&>(*read);
        cl_mem buffer = Buffer(CL_MEM_READ_WRITE, device);
        received.serializeVariable();
        EXPECT_EQ(received.Load(mContext, mQueue, &buffer), 0);
        EXPECT_TRUE(received.NeedToSerialize());
        const auto* packed = static_cast<const char*>(received.DataPtr());
        // Two values of 8 bytes give 16. The comparison is bytewise, so it also covers the three
        // padding bytes after each char.
        EXPECT_EQ(Bytes(packed, packed + 16), device);
        // The record sent back carries what the device holds, not the values sent to it.
        const Bytes sentBack = Serialized(received);
        VariablePtr copy = ReadExactly(sentBack, sentBack.size());
        auto& readBack = dynamic_cast<VornakStructBufferVariable&>(*copy);
        // The second index runs over flattened components: 0 is the char, 1 and 2 are the halves
        // of the short2.
        const char* expected[2][3] = {{"1", "2", "3"}, {"-4", "-5", "600"}};
        for (unsigned i = 0; i < 2; ++i) {
            for (unsigned k = 0; k < 3; ++k) {
                EXPECT_EQ(readBack.asString(i, k), expected[i][k]) << i << "," << k;
            }
        }
    }
    p->Release(false);
}
