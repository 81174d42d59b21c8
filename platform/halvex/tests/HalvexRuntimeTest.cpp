// The SPIR the kit's Halvex writes for the kernel debugger (64-bit bitcode with debug information)
// builds on the kit's OpenCL platform from the binary alone, and its kernel computes the right
// values.
#include "../../tests/ClObjects.h"
#include "GeneratorCommand.h"
#include "common/RunProgram.h"

#include <CL/cl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace Zavik::OpenCL::Driver::Testing;

// Takes one kernel the whole way: Halvex turns the source into 64-bit SPIR bitcode, the OpenCL
// runtime builds a program from those bytes alone, and the results are compared with values
// computed on the host. The steps depend on each other in that order, so each is an ASSERT that
// ends the test at the first failure. Only the final comparison goes on after a mismatch, to name
// each wrong item.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The name must match exactly. Other platforms may be installed beside the kit's, so taking the
// first one could test the wrong runtime; null means the kit's is not among them.
cl_platform_id kitPlatform() {
    for (cl_platform_id platform : allPlatforms()) {
        if (platformName(platform) == "Zavik(R) OpenCL") {
            return platform;
        }
    }
    return nullptr;
}

TEST(HalvexRuntime, DebuggerSpirBuildsFromBinaryAndRuns) {
    const fs::path bin = env("KIT_BIN_DIR");
    const fs::path dir = fs::path(env("KIT_TEST_HOME")) / "halvex runtime";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path source =
        fs::path(env("KIT_SOURCE_DIR")) / "platform/halvex/tests/fixtures/scale.cl";
    const fs::path spir = dir / "scale.spir";
    ASSERT_EQ(halvex_test::exitCode(Zavik::OpenCL::Tools::RunProgram(halvex_test::generatorCommand(
                  bin, true, false, "-g -cl-kernel-arg-info -DN=4 ", source, spir))),
              0);
    std::ifstream in(spir, std::ios::binary);
    // Stream buffer iterators hand over every byte as it is, without skipping blanks. An
    // unreadable file gives an empty vector, which the next check catches.
    const std::vector<unsigned char> bitcode{std::istreambuf_iterator<char>(in),
                                             std::istreambuf_iterator<char>()};
    ASSERT_FALSE(bitcode.empty());

    cl_platform_id platform = kitPlatform();
    ASSERT_NE(platform, nullptr);
    cl_device_id device = nullptr;
    ASSERT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &device, nullptr), CL_SUCCESS);
    cl_int error = CL_SUCCESS;
    // Pairs of a property's name and value, closed by a 0.
    const cl_context_properties properties[] = {
        CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platform), 0};
    Context context(clCreateContext(properties, 1, &device, nullptr, nullptr, &error));
    ASSERT_EQ(error, CL_SUCCESS);
    Queue queue(clCreateCommandQueue(context.get(), device, 0, &error));
    ASSERT_EQ(error, CL_SUCCESS);

    // Pointers and lengths run parallel to the device list, which has one entry here.
    const unsigned char* binaries[] = {bitcode.data()};
    const size_t sizes[] = {bitcode.size()};
    // The load result for the single device, reported apart from the call's own error.
    cl_int binaryStatus = CL_SUCCESS;
    Program program(clCreateProgramWithBinary(context.get(), 1, &device, sizes, binaries,
                                              &binaryStatus, &error));
    ASSERT_EQ(error, CL_SUCCESS);
    ASSERT_EQ(binaryStatus, CL_SUCCESS);
    // A program made from a binary must still be built before kernels can be created. No options
    // are given, as N was already fixed when Halvex ran.
    const cl_int built = clBuildProgram(program.get(), 1, &device, "", nullptr, nullptr);
    ASSERT_EQ(built, CL_SUCCESS) << buildLog(program.get(), device);
    Kernel kernel(clCreateKernel(program.get(), "scale", &error));
    ASSERT_EQ(error, CL_SUCCESS);

    constexpr size_t count = 64;
    std::vector<float> input(count);
    for (size_t i = 0; i < count; ++i) {
        // Values run from -10 to 53, so negative numbers and zero (item 10) are covered.
        input[i] = static_cast<float>(i) - 10.0f;
    }
    // The data is copied when the buffer is created, so the host's vector stays free to serve as
    // the reference below.
    Buffer inputBuffer(clCreateBuffer(context.get(), CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                                      count * sizeof(float), input.data(), &error));
    ASSERT_EQ(error, CL_SUCCESS);
    Buffer outputBuffer(
        clCreateBuffer(context.get(), CL_MEM_WRITE_ONLY, count * sizeof(float), nullptr, &error));
    ASSERT_EQ(error, CL_SUCCESS);
    cl_mem inputHandle = inputBuffer.get();
    cl_mem outputHandle = outputBuffer.get();
    const float factor = 3.0f;
    // Memory objects are passed by the address and size of their handle, which is why the handles
    // are held in variables.
    ASSERT_EQ(clSetKernelArg(kernel.get(), 0, sizeof inputHandle, &inputHandle), CL_SUCCESS);
    ASSERT_EQ(clSetKernelArg(kernel.get(), 1, sizeof outputHandle, &outputHandle), CL_SUCCESS);
    ASSERT_EQ(clSetKernelArg(kernel.get(), 2, sizeof factor, &factor), CL_SUCCESS);
    const size_t global = count;
    ASSERT_EQ(clEnqueueNDRangeKernel(queue.get(), kernel.get(), 1, nullptr, &global, nullptr, 0,
                                     nullptr, nullptr),
              CL_SUCCESS);
    std::vector<float> output(count);
    // The blocking read on an in-order queue returns only after the kernel has finished and the
    // data has arrived, so no separate wait is needed.
    ASSERT_EQ(clEnqueueReadBuffer(queue.get(), outputBuffer.get(), CL_TRUE, 0,
                                  count * sizeof(float), output.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    for (size_t i = 0; i < count; ++i) {
        // The added 4 is N from -DN=4. Item 0 gives -10 * 3 + 4 = -26 and item 63 gives 53 * 3 + 4
        // = 163.
        EXPECT_FLOAT_EQ(output[i], input[i] * factor + 4.0f) << "item " << i;
    }
}

} // namespace
