// The window title: the place (local, or the remote device's serial), the device and the
// bitness or target a tab's options give, with the instruction set of a CPU build that names
// one, then the tab's name; without a tab the program's name alone.
#include "shell/MainWindowTitle.h"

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
        int device;
        bool current;
        int isa;
        const char* os;
        const char* serial;
        const char* tabName;
        std::string title;
    };
    const char* const local = kCurrentOperatingSystem;
    const char* const android = kAndroidOperatingSystem;
    const std::vector<Case> cases = {
        {DEVICE_CPU, true, ARCH_DEFAULT, local, "", "a.cl", " (Local - Zavik CPU - 64 bit)"},
        // The instruction set is named only when the current architecture is not used.
        {DEVICE_CPU, true, ARCH_AVX2, local, "", "a.cl", " (Local - Zavik CPU - 64 bit)"},
        {DEVICE_CPU, false, ARCH_DEFAULT, local, "", "a.cl", " (Local - Zavik CPU - 64 bit)"},
        {DEVICE_CPU, false, ARCH_SSSE3, local, "", "a.cl", " (Local - Zavik CPU - 64 bit - SSSE3)"},
        {DEVICE_CPU, false, ARCH_SSE42, local, "", "a.cl",
         " (Local - Zavik CPU - 64 bit - SSE4.2)"},
        {DEVICE_CPU, false, ARCH_AVX, local, "", "a.cl", " (Local - Zavik CPU - 64 bit - AVX)"},
        {DEVICE_CPU, false, ARCH_AVX2, local, "", "a.cl", " (Local - Zavik CPU - 64 bit - AVX2)"},
        // An Android target shows as such only with an instruction set of its own.
        {DEVICE_CPU, false, ARCH_AVX, android, "", "a.cl",
         " (Local - Zavik CPU - Android(32 bit) - AVX)"},
        {DEVICE_CPU, true, ARCH_DEFAULT, android, "", "a.cl", " (Local - Zavik CPU - 64 bit)"},
        {DEVICE_GRAPHICS, true, ARCH_DEFAULT, local, "", "a.cl",
         " (Local - Zavik(R) Graphics - 64 bit)"},
        {DEVICE_COPROCESSOR, false, ARCH_AVX, local, "", "a.cl",
         " (Local - Zavik(R) Quorix Tal(TM) Coprocessor - 64 bit)"},
        // A remote device names its serial and always runs Android's 32-bit builds.
        {DEVICE_CPU, true, ARCH_DEFAULT, android, "S1", "a.cl",
         " (Remote[S1] - Zavik CPU - Android(32 bit))"},
        {DEVICE_CPU, false, ARCH_SSE42, android, "S1", "a.cl",
         " (Remote[S1] - Zavik CPU - Android(32 bit) - SSE4.2)"},
        {DEVICE_GRAPHICS, true, ARCH_DEFAULT, android, "0123", "a.cl",
         " (Remote[0123] - Zavik(R) Graphics - Android(32 bit))"},
        // The tab's name is taken as it is, whatever it holds.
        {DEVICE_CPU, true, ARCH_DEFAULT, android, "S1", "64 bit.cl",
         " (Remote[S1] - Zavik CPU - Android(32 bit))"},
        // A device the title does not know gives no place and no device.
        {7, true, ARCH_DEFAULT, local, "", "a.cl", ""},
    };
    for (const Case& c : cases) {
        VNOptions options;
        options.device = c.device;
        options.useCurrentArchitecture = c.current;
        options.instructionSet = c.isa;
        options.targetOS = c.os;
        options.deviceSerial = c.serial;
        options.remoteDevice = !std::string(c.serial).empty();
        EXPECT_EQ(MainWindowTitle(options, QString::fromUtf8(c.tabName)).toStdString(),
                  kBase + c.title + " - " + c.tabName)
            << "device " << c.device << ", instruction set " << c.isa << ", " << c.os << ", "
            << c.serial;
    }
}

} // namespace
} // namespace Zavik::OpenCL::Tools
