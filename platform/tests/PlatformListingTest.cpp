// What other programs see of the driver: clinfo with the kit's vendors directory, and both
// platforms when the CPU compiler's own driver file is registered beside the kit's.
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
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

std::vector<std::string> matches(const std::string& text, const std::regex& pattern) {
    std::vector<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
        found.push_back((*it)[1].str());
    }
    return found;
}

TEST(PlatformListing, ClinfoSeesOnePlatformWithOneOpenCl12CpuDevice) {
    const ChildResult list = runChild({KIT_TEST_CLINFO, "-l"}, uninstrumentedProgramEnvironment());
    ASSERT_EQ(list.exitCode, 0) << list.output;
    EXPECT_EQ(matches(list.output, std::regex(R"((?:^|\n)Platform #\d+: ([^\n]*))")),
              std::vector<std::string>{kPlatformName})
        << list.output;
    EXPECT_EQ(matches(list.output, std::regex(R"((Device #\d+))")),
              std::vector<std::string>{"Device #0"});

    const ChildResult details = runChild({KIT_TEST_CLINFO}, uninstrumentedProgramEnvironment());
    ASSERT_EQ(details.exitCode, 0) << details.output;
    const std::string& out = details.output;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(Number of platforms\s+1\n)"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(Number of devices\s+1\n)"))) << out;
    // Every place that names a platform (also where the loader picks one for a null platform)
    // names this one.
    for (const std::string& name : matches(out, std::regex(R"(Platform Name\s+([^\n]*))"))) {
        EXPECT_EQ(name, kPlatformName);
    }
    EXPECT_EQ(matches(out, std::regex(R"(\n\s+Device Type\s+([^\n]*))")),
              std::vector<std::string>{"CPU"});
    const std::vector<std::string> versions =
        matches(out, std::regex(R"(\n\s+Device OpenCL C Version\s+([^\n]*))"));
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
