// Which platform the analyzer takes, against a scripted runtime (platforms no machine has).
#include "FakeOpenCL.h"
#include "common/KitError.h"
#include "common/Platform.h"
#include "engine/KernelAnalyzer.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zavik::OpenCL::Tools;

namespace {

// Each test scripts the platform list through fakecl::SetPlatforms before it constructs a
// KernelAnalyzer, whose constructor looks for kZavikPlatformName or kPowerVRPlatformName and
// throws KitError when the list holds neither. A match listed second, or one without devices,
// still lets construction succeed.
TEST(AnalyzerPlatformTest, WithoutEitherPlatformConstructionFails) {
    fakecl::SetPlatforms({{"Portable Computing Language", {fakecl::Device()}}});
    std::string error = "<nothing thrown>";
    try {
        KernelAnalyzer analyzer;
    } catch (const KitError& text) {
        error = text.text();
    }
    EXPECT_EQ(error, "Failed to find OpenCL platform.");
}

TEST(AnalyzerPlatformTest, EitherPlatformWillDo) {
    fakecl::SetPlatforms({{"Other", {}}, {kZavikPlatformName, {fakecl::Device()}}});
    EXPECT_NO_THROW(KernelAnalyzer());
    fakecl::SetPlatforms({{kPowerVRPlatformName, {}}});
    EXPECT_NO_THROW(KernelAnalyzer());
}

} // namespace
