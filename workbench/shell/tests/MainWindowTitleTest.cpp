// The window title: the place (local, or the remote device's serial), the device and the
// bitness or target a tab's options give, with the instruction set of a CPU build that names
// one, then the tab's name; without a tab the program's name alone.
#include "shell/MainWindowTitle.h"

#include "TitleOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {
namespace {

const std::string kBase = "Vornak for OpenCL API";

TEST(MainWindowTitleTest, WithoutATabTheProgramsNameAlone) {
    EXPECT_EQ(MainWindowTitle().toStdString(), kBase);
}

TEST(MainWindowTitleTest, TheCurrentTabsOptionsAndName) {
    struct Case {
        VNOptions options;
        const char* tabName;
        std::string title;
    };
    const char* const local = kCurrentOperatingSystem;
    const char* const android = kAndroidOperatingSystem;
    const std::vector<Case> cases = {
        {TitleOptions(DEVICE_CPU, true, ARCH_DEFAULT, local, ""), "a.cl",
         " (Local - Zavik CPU - 64 bit)"},
        // The instruction set is named only when the current architecture is not used.
        {TitleOptions(DEVICE_CPU, true, ARCH_AVX2, local, ""), "a.cl",
         " (Local - Zavik CPU - 64 bit)"},
        {TitleOptions(DEVICE_CPU, false, ARCH_DEFAULT, local, ""), "a.cl",
         " (Local - Zavik CPU - 64 bit)"},
        {TitleOptions(DEVICE_CPU, false, ARCH_SSSE3, local, ""), "a.cl",
         " (Local - Zavik CPU - 64 bit - SSSE3)"},
        {TitleOptions(DEVICE_CPU, false, ARCH_SSE42, local, ""), "a.cl",
         " (Local - Zavik CPU - 64 bit - SSE4.2)"},
        {TitleOptions(DEVICE_CPU, false, ARCH_AVX, local, ""), "a.cl",
         " (Local - Zavik CPU - 64 bit - AVX)"},
        {TitleOptions(DEVICE_CPU, false, ARCH_AVX2, local, ""), "a.cl",
         " (Local - Zavik CPU - 64 bit - AVX2)"},
        // An Android target shows as such only with an instruction set of its own.
        {TitleOptions(DEVICE_CPU, false, ARCH_AVX, android, ""), "a.cl",
         " (Local - Zavik CPU - Android(32 bit) - AVX)"},
        {TitleOptions(DEVICE_CPU, true, ARCH_DEFAULT, android, ""), "a.cl",
         " (Local - Zavik CPU - 64 bit)"},
        {TitleOptions(DEVICE_GRAPHICS, true, ARCH_DEFAULT, local, ""), "a.cl",
         " (Local - Zavik(R) Graphics - 64 bit)"},
        {TitleOptions(DEVICE_COPROCESSOR, false, ARCH_AVX, local, ""), "a.cl",
         " (Local - Zavik(R) Quorix Tal(TM) Coprocessor - 64 bit)"},
        // A remote device names its serial and always runs Android's 32-bit builds.
        {TitleOptions(DEVICE_CPU, true, ARCH_DEFAULT, android, "S1"), "a.cl",
         " (Remote[S1] - Zavik CPU - Android(32 bit))"},
        {TitleOptions(DEVICE_CPU, false, ARCH_SSE42, android, "S1"), "a.cl",
         " (Remote[S1] - Zavik CPU - Android(32 bit) - SSE4.2)"},
        {TitleOptions(DEVICE_GRAPHICS, true, ARCH_DEFAULT, android, "0123"), "a.cl",
         " (Remote[0123] - Zavik(R) Graphics - Android(32 bit))"},
        // The tab's name is taken as it is, whatever it holds.
        {TitleOptions(DEVICE_CPU, true, ARCH_DEFAULT, android, "S1"), "64 bit.cl",
         " (Remote[S1] - Zavik CPU - Android(32 bit))"},
        // A device the title does not know gives no place and no device.
        {TitleOptions(7, true, ARCH_DEFAULT, local, ""), "a.cl", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MainWindowTitle(c.options, QString::fromUtf8(c.tabName)).toStdString(),
                  kBase + c.title + " - " + c.tabName)
            << "device " << c.options.device << ", instruction set " << c.options.instructionSet
            << ", " << c.options.targetOS << ", " << c.options.deviceSerial;
    }
}

} // namespace
} // namespace Zavik::OpenCL::Tools
