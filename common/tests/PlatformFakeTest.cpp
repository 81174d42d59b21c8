// Platform discovery against a scripted runtime: platforms and devices no machine has.
#include "FakeOpenCL.h"
#include "common/KitError.h"
#include "common/Platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace Zavik::OpenCL::Tools;

namespace {

// The platform gets the name that the code under test looks for. Calls that take no platform
// argument, such as GetDevicesOnPlatformAsString, find these devices only through that name.
fakecl::Platform MakerPlatform(std::vector<fakecl::Device> devices) {
    return {kZavikPlatformName, std::move(devices)};
}

// Everything but name and type keeps the fake's defaults, and some tests rely on them: the
// fourteen-label table expects "OpenCL 1.2 Fake" without setting it.
fakecl::Device NamedDevice(const std::string& name, cl_device_type type = CL_DEVICE_TYPE_CPU) {
    fakecl::Device device;
    device.name = name;
    device.type = type;
    return device;
}

// Turns the expected exception into text, so that one EXPECT_EQ checks both that the call threw
// and what it said. A call that does not throw yields a marker that matches none of the expected
// messages. An exception other than KitError passes through and fails the test.
std::string ThrownText(const std::function<void()>& call) {
    try {
        call();
    } catch (const KitError& text) {
        return text.text();
    }
    return "<nothing thrown>";
}

// The scripted platforms are state shared by the whole process: each test sets its own before it
// calls the code under test, and may replace them midway.
class PlatformFakeTest : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too, and after the tests that expect an exception, so an error
    // path that forgets to release its devices is also caught. Emptying the list keeps one test's
    // platforms from reaching the next.
    void TearDown() override {
        EXPECT_EQ(fakecl::UnreleasedDevices(), 0) << "a device list was not released";
        fakecl::SetPlatforms({});
    }
};

TEST_F(PlatformFakeTest, OnlyTheFirstTenPlatformsAreCompared) {
    std::vector<fakecl::Platform> platforms;
    // Twelve platforms put two past the limit: index 9 is the tenth and still found, while 10 and
    // 11 exist but are answered with null, not with an exception.
    for (int i = 0; i < 12; ++i) {
        platforms.push_back({"Platform " + std::to_string(i), {}});
    }
    fakecl::SetPlatforms(platforms);
    EXPECT_NE(GetOCLPlatform("Platform 0"), nullptr);
    EXPECT_NE(GetOCLPlatform("Platform 9"), nullptr);
    EXPECT_EQ(GetOCLPlatform("Platform 10"), nullptr);
    EXPECT_EQ(GetOCLPlatform("Platform 11"), nullptr);
}

TEST_F(PlatformFakeTest, NameMatchIsExactAndCaseSensitive) {
    // The wanted platform comes second, so a lookup that simply took the first one would return
    // the same handle for both names and fail the comparison below.
    fakecl::SetPlatforms({{"Other", {}}, MakerPlatform({})});
    cl_platform_id found = GetOCLPlatform(kZavikPlatformName);
    ASSERT_NE(found, nullptr);
    EXPECT_NE(found, GetOCLPlatform("Other"));
    // Three near misses: other letter case, one trailing blank, and a mere beginning of the name.
    // None may match.
    EXPECT_EQ(GetOCLPlatform("zavik(r) opencl"), nullptr);
    EXPECT_EQ(GetOCLPlatform("Zavik(R) OpenCL "), nullptr);
    EXPECT_EQ(GetOCLPlatform("Zavik(R)"), nullptr);
}

TEST_F(PlatformFakeTest, PlatformNameOfMoreThan127CharactersFailsTheLookup) {
    // 127 characters and the terminating null take 128 bytes, the longest name the lookup can
    // read; one more character makes the query fail.
    fakecl::SetPlatforms({{std::string(127, 'n'), {}}});
    EXPECT_NE(GetOCLPlatform(std::string(127, 'n').c_str()), nullptr);

    // The platform asked for is present, but behind the one with the long name. The lookup stops
    // with an error at the unreadable name instead of skipping it.
    fakecl::SetPlatforms({{std::string(128, 'n'), {}}, MakerPlatform({})});
    EXPECT_EQ(ThrownText([] { GetOCLPlatform(kZavikPlatformName); }),
              "Failed to retrieve platform vendor name: -30 (CL_INVALID_VALUE)");
}

TEST_F(PlatformFakeTest, NoPlatformAtAllFailsThePlatformQuery) {
    // An empty list is an error from the runtime itself, so the lookup throws. That differs from a
    // list that lacks the name, which gives null.
    fakecl::SetPlatforms({});
    EXPECT_EQ(ThrownText([] { GetOCLPlatform(kZavikPlatformName); }),
              "Failed to retrieve platform IDs: -1001 (Unknown Error Code)");
}

TEST_F(PlatformFakeTest, KernelInfoSupportFollowsTheOpenCLCVersion) {
    // Words after the version number do not matter, but the number does: 1.2 and 2.0 are accepted,
    // 1.1 and 2.1 are not. The check is therefore not a plain "1.2 or later".
    const struct {
        const char* version;
        bool supported;
    } cases[] = {
        {"OpenCL C 1.2", true},      {"OpenCL C 1.2 with more words", true},
        {"OpenCL C 2.0 Fake", true}, {"OpenCL C 1.1", false},
        {"OpenCL C 2.1", false},     {"", false},
    };
    for (const auto& c : cases) {
        // The type is left at the fake's default, which has to answer to the CPU query below.
        fakecl::Device device;
        device.openclCVersion = c.version;
        fakecl::SetPlatforms({MakerPlatform({device})});
        cl_platform_id platform = GetOCLPlatform(kZavikPlatformName);
        cl_device_type cpu = CL_DEVICE_TYPE_CPU;
        // With a single device, the question by type and the question for the whole platform must
        // give the same answer.
        EXPECT_EQ(DoesDeviceSupportKernelInfo(platform, cpu), c.supported) << c.version;
        EXPECT_EQ(VerifyAtLeastOneDeviceMeetsInfo(platform), c.supported) << c.version;
    }
}

TEST_F(PlatformFakeTest, OneSupportingDeviceIsEnoughForThePlatform) {
    // The device that fails the check is listed first, so the platform check has to go on to the
    // second one to answer true.
    fakecl::Device old = NamedDevice("Old");
    old.openclCVersion = "OpenCL C 1.1";
    fakecl::Device recent = NamedDevice("Recent", CL_DEVICE_TYPE_GPU);
    recent.openclCVersion = "OpenCL C 2.0";
    fakecl::SetPlatforms({MakerPlatform({old, recent})});
    cl_platform_id platform = GetOCLPlatform(kZavikPlatformName);
    EXPECT_TRUE(VerifyAtLeastOneDeviceMeetsInfo(platform));
    cl_device_type cpu = CL_DEVICE_TYPE_CPU;
    EXPECT_FALSE(DoesDeviceSupportKernelInfo(platform, cpu));
    // No device has this type. That is reported as an exception, not as false, so callers must
    // tell "not supported" from "not there".
    cl_device_type accelerator = CL_DEVICE_TYPE_ACCELERATOR;
    EXPECT_EQ(ThrownText([&] { DoesDeviceSupportKernelInfo(platform, accelerator); }),
              "Failed to get the devices from the platform: -1 (CL_DEVICE_NOT_FOUND)");
}

TEST_F(PlatformFakeTest, MaxAllocationComesFromTheFirstDeviceOfTheType) {
    fakecl::Device cpu = NamedDevice("CPU");
    // Each device has its own size, so the number returned tells which device was asked.
    cpu.maxMemAllocSize = 111;
    fakecl::Device gpu1 = NamedDevice("GPU one", CL_DEVICE_TYPE_GPU);
    gpu1.maxMemAllocSize = 222;
    fakecl::Device gpu2 = NamedDevice("GPU two", CL_DEVICE_TYPE_GPU);
    gpu2.maxMemAllocSize = 333;
    fakecl::Device other = NamedDevice("PowerVR GPU", CL_DEVICE_TYPE_GPU);
    other.maxMemAllocSize = 444;
    fakecl::SetPlatforms({MakerPlatform({cpu, gpu1, gpu2}), {kPowerVRPlatformName, {other}}});
    EXPECT_EQ(GetHostMaxMemAllocSizeByDevice(CL_DEVICE_TYPE_CPU, false), 111u);
    // Two GPUs are listed, and the answer is 222 from the first, not the larger 333 from the
    // second.
    EXPECT_EQ(GetHostMaxMemAllocSizeByDevice(CL_DEVICE_TYPE_GPU, false), 222u);
    // The flag selects the platform named kPowerVRPlatformName. Its only device is a GPU, so the
    // CPU query below fails rather than falling back to the other platform's CPU with 111.
    EXPECT_EQ(GetHostMaxMemAllocSizeByDevice(CL_DEVICE_TYPE_GPU, true), 444u);
    EXPECT_EQ(ThrownText([] { GetHostMaxMemAllocSizeByDevice(CL_DEVICE_TYPE_CPU, true); }),
              "Failed to get the devices from the platform: -1 (CL_DEVICE_NOT_FOUND)");
}

TEST_F(PlatformFakeTest, MissingPlatformIsPassedOnAsNullAndTheRuntimeDecides) {
    // The platform does have a CPU, so only its name can be the reason for the failures below.
    fakecl::SetPlatforms({{"Someone else's platform", {NamedDevice("CPU")}}});
    // This runtime refuses a null platform; the refusal surfaces as the device query's error.
    EXPECT_EQ(ThrownText([] { GetHostMaxMemAllocSizeByDevice(CL_DEVICE_TYPE_CPU, false); }),
              "Failed to get the devices from the platform: -32 (CL_INVALID_PLATFORM)");
    DevicePropertyTable table;
    EXPECT_EQ(ThrownText([&] { GetZavikPlatformDevicesInfo(table, false, 0, false); }),
              "Failed to retrieve the number of devices: -32 (CL_INVALID_PLATFORM)");
}

TEST_F(PlatformFakeTest, TableHoldsTheFourteenLabelsOfEveryDevice) {
    fakecl::Device device = NamedDevice("  Sample CPU\t");
    device.vendor = "Sample Vendor";
    // Only one dimension is given; the row still shows three, with 1 for the missing ones: "1024 x
    // 1 x 1".
    device.workItemSizes = {1024};
    device.imageSupport = CL_FALSE;
    device.computeUnits = 8;
    device.localMemSize = 65536;
    // This is 2 to the power of 32, one more than 32 bits can hold, so a value cut to 32 bits on
    // the way would show as 0.
    device.maxMemAllocSize = 4294967296ULL;
    fakecl::SetPlatforms({MakerPlatform({device})});

    DevicePropertyTable table;
    // An entry from earlier use must be gone after the call: the table is refilled, not added to,
    // hence the size of 1 below.
    table["stale"]["x"] = "y";
    GetZavikPlatformDevicesInfo(table, true, 100, false);
    ASSERT_EQ(table.size(), 1u);
    ASSERT_EQ(table.begin()->first, "Sample CPU"); // the name is trimmed
    // The whole map is compared, so a missing, extra or renamed label fails as well as a wrong
    // value. Values not set above come from the fake's defaults.
    const std::map<std::string, std::string> expected = {
        {"Device Type", "CL_DEVICE_TYPE_CPU"},
        {"Vendor", "Sample Vendor"},
        {"Device Version", "OpenCL 1.2 Fake"},
        {"Device Driver Version", "1.0"},
        {"Device OpenCL Version", "OpenCL C 1.2"},
        {"Device Max compute units", "8"},
        {"Device Max group size", "1024"},
        {"Device Max work item size", "1024 x 1 x 1"},
        {"Device Max memory allocation size", "4294967296"},
        {"Device local memory size", "65536"},
        {"Device extensions", "cl_khr_fp64 cl_khr_icd"},
        {"Device image support", "No"},
        {"Device image2d max width", "16384"},
        {"Device image2d max height", "8192"},
    };
    EXPECT_EQ(table.begin()->second, expected);
}

TEST_F(PlatformFakeTest, LongValuesWrapAtBlanksAndTheNameNever) {
    std::string extensions;
    // Adds names until the text has at least 300 characters: 19 names, 0 to 18, making 312. That
    // is well over the limit of 100 used below.
    for (int i = 0; extensions.size() < 300; ++i) {
        extensions += (i ? " " : "") + std::string("cl_ext_number_") + std::to_string(i);
    }
    // 49 + 1 + 50 is exactly 100 characters. It contains a blank to break at but must stay on one
    // line, since only text longer than the limit is wrapped.
    const std::string exactly100 = std::string(49, 'a') + " " + std::string(50, 'b');
    // 121 characters with a blank, so it would be wrapped if it were a value. As the key of the
    // table it has to stay whole, or lookups by name would miss it.
    const std::string longName = std::string(60, 'N') + " " + std::string(60, 'M');
    fakecl::Device device = NamedDevice(longName);
    device.extensions = extensions;
    device.vendor = exactly100;
    fakecl::SetPlatforms({MakerPlatform({device})});

    DevicePropertyTable table;
    GetZavikPlatformDevicesInfo(table, true, 100, false);
    ASSERT_EQ(table.count(longName), 1u);
    // Wrapping does not fill lines up to the limit: once a text is too long, each blank becomes a
    // line break, giving one name per line.
    std::string onePerLine = extensions;
    std::replace(onePerLine.begin(), onePerLine.end(), ' ', '\n');
    EXPECT_EQ(table[longName]["Device extensions"], onePerLine);
    EXPECT_EQ(table[longName]["Vendor"], exactly100);

    // With the first flag off the limit of 100 is ignored, and the same text comes back in one
    // line.
    GetZavikPlatformDevicesInfo(table, false, 100, false);
    EXPECT_EQ(table[longName]["Device extensions"], extensions);

    // Runs of blanks between names (as drivers report them) make one break, not empty lines.
    device.extensions = "cl_khr_fp64  cl_khr_icd   " + extensions;
    // The scripted platform holds its own copy of the device, so a changed device has to be set
    // again before the next listing.
    fakecl::SetPlatforms({MakerPlatform({device})});
    GetZavikPlatformDevicesInfo(table, true, 100, false);
    EXPECT_EQ(table[longName]["Device extensions"], "cl_khr_fp64\ncl_khr_icd\n" + onePerLine);
}

TEST_F(PlatformFakeTest, TextPropertyOf1024CharactersFailsTheListing) {
    fakecl::Device fits = NamedDevice("A fits");
    // 1023 characters and the terminating null fill 1024 bytes, the most a text property may take.
    // The second device has one character more.
    fits.extensions = std::string(1023, 'x');
    fakecl::SetPlatforms({MakerPlatform({fits})});
    DevicePropertyTable table;
    GetZavikPlatformDevicesInfo(table, false, 0, false);
    EXPECT_EQ(table["A fits"]["Device extensions"].size(), 1023u);

    fakecl::Device tooLong = NamedDevice("B too long");
    tooLong.extensions = std::string(1024, 'x');
    fakecl::SetPlatforms({MakerPlatform({fits, tooLong})});
    EXPECT_EQ(ThrownText([&] { GetZavikPlatformDevicesInfo(table, false, 0, false); }),
              "Failed to get the device extensions: -30 (CL_INVALID_VALUE)");
    // What was read before the failure stays; the device list is released (see TearDown).
    EXPECT_EQ(table["A fits"].size(), 14u);
    // The rows of a device are filled one by one: the local memory size is read before the
    // extensions, so it is there, while the row whose query failed is absent.
    EXPECT_EQ(table["B too long"].count("Device local memory size"), 1u);
    EXPECT_EQ(table["B too long"].count("Device extensions"), 0u);
}

TEST_F(PlatformFakeTest, DevicesSharingANameLeaveOneEntryWithTheLaterValues) {
    fakecl::Device first = NamedDevice("Twin");
    first.vendor = "First";
    fakecl::Device second = NamedDevice("Twin", CL_DEVICE_TYPE_GPU);
    second.vendor = "Second";
    fakecl::SetPlatforms({MakerPlatform({first, second})});
    DevicePropertyTable table;
    GetZavikPlatformDevicesInfo(table, false, 0, false);
    // The table is keyed by device name, so two devices with one name cannot both appear. The one
    // listed later overwrites the rows of the earlier one, even with another type.
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table["Twin"]["Vendor"], "Second");
    EXPECT_EQ(table["Twin"]["Device Type"], "CL_DEVICE_TYPE_GPU");
    EXPECT_EQ(GetDevicesOnPlatformAsString(), "CL_DEVICE_TYPE_GPU:Twin");
}

TEST_F(PlatformFakeTest, DeviceListTextIsOrderedByName) {
    // The devices are given out of order. Names compare by character code, where capitals precede
    // small letters, so "Sample both" comes after "Sample GPU". Entries are joined by a semicolon
    // with none at the end, and a device of several types shows them joined by a bar.
    fakecl::SetPlatforms({MakerPlatform(
        {NamedDevice("Sample GPU", CL_DEVICE_TYPE_GPU), NamedDevice("Sample CPU"),
         NamedDevice("Sample both", CL_DEVICE_TYPE_CPU | CL_DEVICE_TYPE_ACCELERATOR)})});
    EXPECT_EQ(GetDevicesOnPlatformAsString(),
              "CL_DEVICE_TYPE_CPU:Sample CPU;CL_DEVICE_TYPE_GPU:Sample GPU;"
              "CL_DEVICE_TYPE_CPU | CL_DEVICE_TYPE_ACCELERATOR:Sample both");
}

TEST_F(PlatformFakeTest, PlatformWithoutDevicesFailsTheCount) {
    fakecl::SetPlatforms({MakerPlatform({})});
    // Finding the platform does not depend on its devices; the error comes only when they are
    // counted. Even the yes-or-no check throws here instead of answering false.
    cl_platform_id platform = GetOCLPlatform(kZavikPlatformName);
    EXPECT_EQ(ThrownText([&] { VerifyAtLeastOneDeviceMeetsInfo(platform); }),
              "Failed to retrieve the number of devices: -1 (CL_DEVICE_NOT_FOUND)");
    EXPECT_EQ(ThrownText([] { GetDevicesOnPlatformAsString(); }),
              "Failed to retrieve the number of devices: -1 (CL_DEVICE_NOT_FOUND)");
}

TEST_F(PlatformFakeTest, UnsupportedParameterIsRefused) {
    fakecl::SetPlatforms({MakerPlatform({NamedDevice("CPU")})});
    cl_platform_id platform = GetOCLPlatform(kZavikPlatformName);
    cl_device_id device = nullptr;
    // The handle is fetched from the runtime directly, so this test owns it and must release it at
    // the end, or the count in TearDown would not be 0.
    ASSERT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &device, nullptr), CL_SUCCESS);
    EXPECT_EQ(ThrownText([&] {
                  // A parameter that OpenCL defines but GetOneDeviceProperty does not handle. The
                  // refusal leaves the device usable, as the name query after it shows.
                  GetOneDeviceProperty(device, CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS, "x", false, 0);
              }),
              "GetOneDeviceProperty recieved a none supported enum type");
    EXPECT_EQ(GetOneDeviceProperty(device, CL_DEVICE_NAME, "x", false, 0), "CPU");
    clReleaseDevice(device);
}

} // namespace
