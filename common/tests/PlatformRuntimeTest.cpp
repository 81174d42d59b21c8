// Platform discovery through the kit's OpenCL driver: the answers must match what the runtime
// reports when asked directly. Device names and sizes depend on the host, so nothing is
// hard-coded but the platform's name.
#include "common/KitError.h"
#include "common/Platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace Zavik::OpenCL::Tools;

namespace {

// Asks the runtime without the code under test and trims blanks and tabs at both ends, as the
// property table does, so that both texts can be compared directly.
std::string DirectText(cl_device_id device, cl_device_info param) {
    size_t size = 0;
    // The first call asks only for the length, the second fetches the text. EXPECT is used because
    // ASSERT cannot return from a function with a result.
    EXPECT_EQ(clGetDeviceInfo(device, param, 0, nullptr, &size), CL_SUCCESS);
    std::string text(size, '\0');
    EXPECT_EQ(clGetDeviceInfo(device, param, size, text.data(), nullptr), CL_SUCCESS);
    // The reported length counts the terminating null. Left in the string, it would make the text
    // differ from an equal one without it.
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    const auto first = text.find_first_not_of(" \t");
    // A text of nothing but blanks gives an empty result. Otherwise, for two blanks, "ab" and a
    // tab, first is 2 and the last position is 3, so 2 characters are kept.
    return first == std::string::npos
               ? ""
               : text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// T has to be the type OpenCL defines for the parameter, because its size is passed as the buffer
// size: cl_uint for the compute units, size_t for the group size. If the query fails, the result
// is zero.
template <typename T> T DirectValue(cl_device_id device, cl_device_info param) {
    T value{};
    EXPECT_EQ(clGetDeviceInfo(device, param, sizeof(value), &value, nullptr), CL_SUCCESS);
    return value;
}

class PlatformRuntimeTest : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, so the tests may use both handles without checking
    // them.
    void SetUp() override {
        m_platform = GetOCLPlatform(kZavikPlatformName);
        ASSERT_NE(m_platform, nullptr) << "the kit's OpenCL driver is not registered";
        ASSERT_EQ(clGetDeviceIDs(m_platform, CL_DEVICE_TYPE_CPU, 1, &m_cpu, nullptr), CL_SUCCESS);
    }
    void TearDown() override {
        // TearDown runs even when SetUp failed before a device was fetched; the handle is still
        // null then and there is nothing to release.
        if (m_cpu != nullptr) {
            clReleaseDevice(m_cpu);
        }
    }

    cl_platform_id m_platform = nullptr;
    cl_device_id m_cpu = nullptr;
};

TEST_F(PlatformRuntimeTest, PlatformIsFoundByItsExactName) {
    char name[128] = {};
    ASSERT_EQ(clGetPlatformInfo(m_platform, CL_PLATFORM_NAME, sizeof(name), name, nullptr),
              CL_SUCCESS);
    // Compared with the literal text, not with the constant used for the lookup, so a changed
    // constant is noticed.
    EXPECT_STREQ(name, "Zavik(R) OpenCL");
    EXPECT_EQ(GetOCLPlatform("No Such Platform"), nullptr);
    EXPECT_EQ(GetOCLPlatform("Zavik(R) OpenCL "), nullptr);
    EXPECT_EQ(GetOCLPlatform(kPowerVRPlatformName), nullptr);
}

TEST_F(PlatformRuntimeTest, CpuDeviceSupportsKernelArgumentInfo) {
    // This form takes the device itself; the next one takes a platform and a type and finds the
    // device on its own.
    EXPECT_TRUE(DoesDeviceSupportKernelInfo(m_cpu));
    cl_device_type cpu = CL_DEVICE_TYPE_CPU;
    EXPECT_TRUE(DoesDeviceSupportKernelInfo(m_platform, cpu));
    EXPECT_TRUE(VerifyAtLeastOneDeviceMeetsInfo(m_platform));
    cl_device_type gpu = CL_DEVICE_TYPE_GPU;
    try {
        DoesDeviceSupportKernelInfo(m_platform, gpu);
        // Reached only if nothing was thrown. Without it the test would pass silently when the
        // call returns an answer.
        FAIL() << "a platform without a GPU answered for one";
    } catch (const KitError& text) {
        EXPECT_EQ(text.text(),
                  "Failed to get the devices from the platform: -1 (CL_DEVICE_NOT_FOUND)");
    }
}

TEST_F(PlatformRuntimeTest, MaxAllocationIsTheDevicesOwn) {
    // Both sides must mean the same device: the first CPU of the kit's platform, which SetUp
    // fetched.
    EXPECT_EQ(GetHostMaxMemAllocSizeByDevice(CL_DEVICE_TYPE_CPU, false),
              DirectValue<cl_ulong>(m_cpu, CL_DEVICE_MAX_MEM_ALLOC_SIZE));
}

TEST_F(PlatformRuntimeTest, DeviceListNamesTheCpu) {
    // A single entry without a separator is expected, so the platform must have exactly one
    // device.
    EXPECT_EQ(GetDevicesOnPlatformAsString(),
              "CL_DEVICE_TYPE_CPU:" + DirectText(m_cpu, CL_DEVICE_NAME));
}

TEST_F(PlatformRuntimeTest, PropertyTableMatchesTheDirectAnswers) {
    DevicePropertyTable table;
    GetZavikPlatformDevicesInfo(table, true, 100, false);
    const std::string name = DirectText(m_cpu, CL_DEVICE_NAME);
    ASSERT_EQ(table.size(), 1u);
    ASSERT_EQ(table.count(name), 1u);
    // This refers into the table, and refilling the table drops its entries. All checks on rows
    // therefore come before the second listing below.
    const auto& rows = table[name];

    // A long value shows one word per line, without empty lines where the driver's text has
    // several blanks in a row (its extension list does).
    const auto wrapped = [](const std::string& text) {
        // Text of up to 100 characters is returned untouched, with any runs of blanks inside it.
        if (text.size() <= 100) {
            return text;
        }
        std::istringstream words(text);
        std::string word;
        std::string lines;
        // Reading by words skips any run of blanks, so several in a row still give one line break.
        // The break goes before every word but the first, leaving none at the end.
        while (words >> word) {
            lines += (lines.empty() ? "" : "\n") + word;
        }
        return lines;
    };
    // Room for three dimensions; the query fails if the device reports more.
    size_t sizes[3] = {1, 1, 1};
    ASSERT_EQ(clGetDeviceInfo(m_cpu, CL_DEVICE_MAX_WORK_ITEM_SIZES, sizeof(sizes), sizes, nullptr),
              CL_SUCCESS);
    const std::map<std::string, std::string> expected = {
        {"Device Type", "CL_DEVICE_TYPE_CPU"},
        {"Vendor", wrapped(DirectText(m_cpu, CL_DEVICE_VENDOR))},
        {"Device Version", wrapped(DirectText(m_cpu, CL_DEVICE_VERSION))},
        {"Device Driver Version", wrapped(DirectText(m_cpu, CL_DRIVER_VERSION))},
        {"Device OpenCL Version", wrapped(DirectText(m_cpu, CL_DEVICE_OPENCL_C_VERSION))},
        {"Device Max compute units",
         std::to_string(DirectValue<cl_uint>(m_cpu, CL_DEVICE_MAX_COMPUTE_UNITS))},
        {"Device Max group size",
         std::to_string(DirectValue<size_t>(m_cpu, CL_DEVICE_MAX_WORK_GROUP_SIZE))},
        {"Device Max work item size", std::to_string(sizes[0]) + " x " + std::to_string(sizes[1]) +
                                          " x " + std::to_string(sizes[2])},
        {"Device Max memory allocation size",
         std::to_string(DirectValue<cl_ulong>(m_cpu, CL_DEVICE_MAX_MEM_ALLOC_SIZE))},
        {"Device local memory size",
         std::to_string(DirectValue<cl_ulong>(m_cpu, CL_DEVICE_LOCAL_MEM_SIZE))},
        {"Device extensions", wrapped(DirectText(m_cpu, CL_DEVICE_EXTENSIONS))},
        {"Device image support",
         DirectValue<cl_bool>(m_cpu, CL_DEVICE_IMAGE_SUPPORT) ? "Yes" : "No"},
        {"Device image2d max width",
         std::to_string(DirectValue<size_t>(m_cpu, CL_DEVICE_IMAGE2D_MAX_WIDTH))},
        {"Device image2d max height",
         std::to_string(DirectValue<size_t>(m_cpu, CL_DEVICE_IMAGE2D_MAX_HEIGHT))},
    };
    EXPECT_EQ(rows, expected);

    // The runtime's extension list is longer than the limit: one extension per line.
    const std::string extensions = DirectText(m_cpu, CL_DEVICE_EXTENSIONS);
    // The checks below prove something about wrapping only if the text is over the limit, so a
    // host with a shorter list stops here.
    ASSERT_GT(extensions.size(), 100u);
    EXPECT_EQ(rows.at("Device extensions").find(' '), std::string::npos);
    EXPECT_EQ(rows.at("Device extensions").find("\n\n"), std::string::npos);
    // With wrapping off, the text must equal the driver's own, including the repeated blanks
    // between names.
    GetZavikPlatformDevicesInfo(table, false, 100, false);
    EXPECT_EQ(table[name]["Device extensions"], extensions);
}

} // namespace
