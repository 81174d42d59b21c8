// Reading arrays back from OpenCL buffers written by a kernel, through the kit's runtime.
#include "TestSupport.h"

#include "support/KitCpuQueue.h"

#include <CL/cl.h>

#include <cmath>

using namespace Zavik::OpenCL::Tools;
using namespace typedvalues_test;

namespace {

// Runs small kernels on a real OpenCL queue and compares what typed arrays read back with values
// worked out on the host. The fixture opens the queue and builds this program before each test;
// Buffer() and Kernel() record what they create so that TearDown can release it. Most tests fill a
// buffer through Run() and then call Load or DumpOutputToFile on an array. The last one goes the
// other way and hands an array to a kernel by value.
const char kSource[] = R"CL(
__kernel void pattern(__global uchar* out) {
    size_t i = get_global_id(0);
    out[i] = (uchar)(i * 7 + 3);
}
__kernel void square(__global int* out) {
    int i = (int)get_global_id(0);
    out[i] = i * i - 5;
}
__kernel void spread(float4 value, __global float* out) {
    out[0] = value.x; out[1] = value.y; out[2] = value.z; out[3] = value.w;
}
)CL";

// One context, queue and program on the kit's platform, released in reverse order.
class DeviceTest : public ArrayTest {
protected:
    void SetUp() override {
        ArrayTest::SetUp();
        cl_platform_id platform = nullptr;
        // An ASSERT inside the helper only returns from the helper; this wrapper makes SetUp stop
        // as well.
        ASSERT_NO_FATAL_FAILURE(KitTesting::OpenKitCpuQueue(platform, mDevice, mContext, mQueue));
        cl_int status = CL_SUCCESS;
        const char* source = kSource;
        mProgram = clCreateProgramWithSource(mContext, 1, &source, nullptr, &status);
        ASSERT_EQ(status, CL_SUCCESS);
        ASSERT_EQ(clBuildProgram(mProgram, 1, &mDevice, "", nullptr, nullptr), CL_SUCCESS);
    }

    // Also runs when SetUp stopped half way, hence the null checks on the handles.
    void TearDown() override {
        for (cl_mem buffer : mBuffers) {
            clReleaseMemObject(buffer);
        }
        for (cl_kernel kernel : mKernels) {
            clReleaseKernel(kernel);
        }
        if (mProgram)
            clReleaseProgram(mProgram);
        if (mQueue)
            clReleaseCommandQueue(mQueue);
        if (mContext)
            clReleaseContext(mContext);
    }

    cl_mem Buffer(std::size_t bytes) {
        cl_int status = CL_SUCCESS;
        cl_mem buffer = clCreateBuffer(mContext, CL_MEM_READ_WRITE, bytes, nullptr, &status);
        // ASSERT macros need a function returning void, so a failure is only recorded here and the
        // test goes on.
        EXPECT_EQ(status, CL_SUCCESS);
        mBuffers.push_back(buffer);
        return buffer;
    }

    cl_kernel Kernel(const char* name) {
        cl_int status = CL_SUCCESS;
        cl_kernel kernel = clCreateKernel(mProgram, name, &status);
        EXPECT_EQ(status, CL_SUCCESS);
        mKernels.push_back(kernel);
        return kernel;
    }

    // Runs a one-buffer kernel over `items` work items.
    void Run(const char* name, cl_mem buffer, std::size_t items) {
        cl_kernel kernel = Kernel(name);
        ASSERT_EQ(clSetKernelArg(kernel, 0, sizeof(cl_mem), &buffer), CL_SUCCESS);
        ASSERT_EQ(clEnqueueNDRangeKernel(mQueue, kernel, 1, nullptr, &items, nullptr, 0, nullptr,
                                         nullptr),
                  CL_SUCCESS);
        // Waits for the kernel, so the buffer is complete when Run returns.
        ASSERT_EQ(clFinish(mQueue), CL_SUCCESS);
    }

    cl_device_id mDevice = nullptr;
    cl_context mContext = nullptr;
    cl_command_queue mQueue = nullptr;
    cl_program mProgram = nullptr;
    std::vector<cl_mem> mBuffers;
    std::vector<cl_kernel> mKernels;
};

} // namespace

TEST_F(DeviceTest, LoadCopiesTheBufferExactly) {
    for (const char* type : {"int3", "half", "double16", "char", "float2"}) {
        SCOPED_TRACE(type);
        ArrayPtr array = MakeArray(type, 10, ARG_OUTPUT);
        array->Initialize("", false, false, 0);
        const std::size_t bytes = array->TotalMemorySize();
        cl_mem buffer = Buffer(bytes);
        // One work item per byte, so pad lanes are filled and compared too: ten int3 take 160
        // bytes and 160 items.
        Run("pattern", buffer, bytes);
        EXPECT_EQ(array->Load(mContext, mQueue, &buffer), 0);
        std::vector<unsigned char> expected(bytes);
        for (std::size_t i = 0; i < bytes; ++i) {
            // The cast wraps like the kernel's uchar: byte 36 is 255, and byte 37 is 262 - 256 =
            // 6.
            expected[i] = static_cast<unsigned char>(i * 7 + 3);
        }
        EXPECT_EQ(Bytes(*array), expected);
    }
}

TEST_F(DeviceTest, DumpWritesTheCsvAndReportsTheReadTime) {
    ScratchDir dir;
    ArrayPtr ints = MakeArray("int", 4, ARG_OUTPUT);
    ints->Initialize("", false, false, 0);
    cl_mem buffer = Buffer(16);
    Run("square", buffer, 4);
    const std::string path = dir.File("out.csv");
    const float ms = ints->DumpOutputToFile(mContext, mQueue, &buffer, path);
    EXPECT_FALSE(std::isnan(ms));
    EXPECT_GE(ms, 0.0f);
    // The squares 0, 1, 4 and 9, less 5, one element to a line.
    EXPECT_EQ(ScratchDir::Read(path), "-5\n-4\n-1\n4\n");
}

TEST_F(DeviceTest, ReadPastTheBufferIsRefused) {
    ScratchDir dir;
    ArrayPtr ints = MakeArray("int", 4);
    ints->Initialize("1,2,3,4", false, false, 0);
    // Room for two ints where the array reads four, 16 bytes, so OpenCL refuses the read.
    cl_mem small = Buffer(8);
    const std::string expected = "Failed to enqueue a buffer read: -30 (CL_INVALID_VALUE)";
    EXPECT_EQ(Thrown([&] { ints->Load(mContext, mQueue, &small); }), expected);
    const std::string path = dir.File("never.csv");
    EXPECT_EQ(Thrown([&] { ints->DumpOutputToFile(mContext, mQueue, &small, path); }), expected);
    // The refused read must not leave a CSV file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(DeviceTest, OneElementArrayIsAnArgumentByValue) {
    ArrayPtr value = MakeArray("float4", 1);
    value->Initialize("1.5,-2,3,4", false, false, 0);
    cl_kernel kernel = Kernel("spread");
    EXPECT_EQ(value->SetKernelArg(kernel, 0), CL_SUCCESS);
    // The kernel has only arguments 0 and 1; the bad index comes back as a status and is not
    // thrown.
    EXPECT_EQ(value->SetKernelArg(kernel, 5), CL_INVALID_ARG_INDEX);
    cl_mem out = Buffer(16);
    ASSERT_EQ(clSetKernelArg(kernel, 1, sizeof(cl_mem), &out), CL_SUCCESS);
    // A single work item is enough, since spread writes all four floats itself.
    const std::size_t one = 1;
    ASSERT_EQ(
        clEnqueueNDRangeKernel(mQueue, kernel, 1, nullptr, &one, nullptr, 0, nullptr, nullptr),
        CL_SUCCESS);
    ArrayPtr back = MakeArray("float4", 1, ARG_OUTPUT);
    back->Initialize("", false, false, 0);
    back->Load(mContext, mQueue, &out);
    std::string text;
    back->asString(text);
    // The same numbers return after passing through the kernel, with commas between components and
    // a bar after the element.
    EXPECT_EQ(text, "1.5,-2,3,4|");
}
