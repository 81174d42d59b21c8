// What other programs see of the driver: clinfo with the kit's vendors directory, and both
// platforms when the CPU compiler's own driver file is registered beside the kit's.
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace Zavik::OpenCL::Driver::Testing;

namespace {

const char kPlatformName[] = "Zavik(R) OpenCL";
const char kSystemVendorFile[] = "/etc/OpenCL/vendors/pocl.icd";

// Variables for a program that is not built with the sanitizers but loads the driver, which is
// when the kit is.
std::map<std::string, std::string> uninstrumentedProgramEnvironment() {
    std::map<std::string, std::string> environment;
#ifdef KIT_TEST_SANITIZER_PRELOAD
    environment["LD_PRELOAD"] = KIT_TEST_SANITIZER_PRELOAD;
    environment["ASAN_OPTIONS"] = "detect_leaks=0";
#endif
    return environment;
}

// The values of the lines that start (after blanks) with `label` followed by blanks or ": ".
std::vector<std::string> valuesOf(const std::string& text, const std::string& label) {
    std::vector<std::string> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line.compare(start, label.size(), label) != 0) {
            continue;
        }
        const size_t value = line.find_first_not_of(" :", start + label.size());
        if (value != start + label.size()) {
            values.push_back(value == std::string::npos ? "" : line.substr(value));
        }
    }
    return values;
}

TEST(PlatformListing, ClinfoSeesOnePlatformWithOneOpenCl12CpuDevice) {
    const ChildResult list = runChild({KIT_TEST_CLINFO, "-l"}, uninstrumentedProgramEnvironment());
    ASSERT_EQ(list.exitCode, 0) << list.output;
    EXPECT_EQ(valuesOf(list.output, "Platform #0"), std::vector<std::string>{kPlatformName})
        << list.output;
    EXPECT_TRUE(valuesOf(list.output, "Platform #1").empty()) << list.output;
    EXPECT_EQ(valuesOf(list.output, "`-- Device #0").size(), 1u) << list.output;
    EXPECT_TRUE(valuesOf(list.output, "`-- Device #1").empty()) << list.output;

    const ChildResult details = runChild({KIT_TEST_CLINFO}, uninstrumentedProgramEnvironment());
    ASSERT_EQ(details.exitCode, 0) << details.output;
    const std::string& out = details.output;
    EXPECT_EQ(valuesOf(out, "Number of platforms"), std::vector<std::string>{"1"}) << out;
    EXPECT_EQ(valuesOf(out, "Number of devices"), std::vector<std::string>{"1"}) << out;
    // Every place that names a platform (also where the loader picks one for a null platform)
    // names this one.
    for (const std::string& name : valuesOf(out, "Platform Name")) {
        EXPECT_EQ(name, kPlatformName);
    }
    EXPECT_EQ(valuesOf(out, "Device Type"), std::vector<std::string>{"CPU"});
    const std::vector<std::string> versions = valuesOf(out, "Device OpenCL C Version");
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_NE(versions[0].find("OpenCL C 1.2"), std::string::npos);
}

TEST(PlatformListing, WithBothDriversEachPlatformNamesItselfForItsDevices) {
    struct stat info;
    if (stat(kSystemVendorFile, &info) != 0) {
        GTEST_SKIP() << "the CPU compiler's own driver file is not installed";
    }
    const char* home = std::getenv("KIT_TEST_HOME");
    const char* kitVendors = std::getenv("OCL_ICD_VENDORS");
    ASSERT_TRUE(home && kitVendors);
    const std::string vendors = std::string(home) + "/both-vendors";
    mkdir(vendors.c_str(), 0700);
    for (const std::string& file :
         {std::string(kitVendors) + "/zavikocl.icd", std::string(kSystemVendorFile)}) {
        std::ifstream in(file);
        std::ofstream(vendors + file.substr(file.rfind('/'))) << in.rdbuf();
    }

    const ChildResult result =
        runChild({KIT_TEST_PROBE, "platforms"}, {{"OCL_ICD_VENDORS", vendors}});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::istringstream lines(result.output);
    std::vector<std::string> seen;
    for (std::string line; std::getline(lines, line);) {
        seen.push_back(line);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen,
              (std::vector<std::string>{"Portable Computing Language|Portable Computing Language",
                                        std::string(kPlatformName) + "|" + kPlatformName}))
        << result.output;
}

} // namespace
