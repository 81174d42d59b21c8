// VNOptions.h - how one editor tab is built and where its kernels run.
//
// A plain value record: the tab owns one, the options dialog edits a copy of it, and the session
// file keeps its fields under the keys written by SaveVNOptions.
#pragma once

#include <cstdint>
#include <string>

class QSettings;

namespace Zavik::OpenCL::Tools {

// The OpenCL device a tab builds for.
enum E_DeviceOptions {
    DEVICE_CPU = 0,
    DEVICE_GRAPHICS = 1,
    DEVICE_COPROCESSOR = 2,
};

// Whether `device` is one of the values above.
inline bool IsKnownDevice(int device) {
    return device >= DEVICE_CPU && device <= DEVICE_COPROCESSOR;
}

// The instruction set of a CPU build; ARCH_DEFAULT is the best one the host supports.
enum E_ArchOptions {
    ARCH_DEFAULT = 0,
    ARCH_SSSE3 = 1,
    ARCH_SSE42 = 2,
    ARCH_AVX = 3,
    ARCH_AVX2 = 4,
};

// The two target operating systems a CPU build may name.
inline constexpr const char kCurrentOperatingSystem[] = "Current Operating System";
inline constexpr const char kAndroidOperatingSystem[] = "Android Operating System";

// The port range a new tab's servers take a port from: 5010 up to 5999 (not tried). The test
// command gives each window test a range of its own in KIT_TEST_PORTS ("MIN-MAX", MAX not tried),
// so that tests run side by side never pick the same port; a malformed value is ignored.
struct NewTabPorts {
    std::uint32_t minPort = 5010;
    std::uint32_t maxPort = 5999;
};
NewTabPorts NewTabPortRange();

// The values are those of a new tab, except `device`, which the tab sets to the device it was
// created with. Text fields hold the ASCII bytes of the widget texts they come from.
struct VNOptions {
    bool useCurrentArchitecture = true;
    bool remoteDevice = false;
    bool strippedLLVM = false;
    // Cleared for good once the tab's analysis server runs: the server lives on one machine.
    bool targetMachineChangeable = true;
    std::string buildOptions;
    int instructionSet = ARCH_DEFAULT;
    int device = DEVICE_CPU;
    std::string targetOS = kCurrentOperatingSystem;
    std::string deviceSerial;
    // "Android" while remoteDevice is set, else empty.
    std::string remotePlatform;
    std::uint32_t minPort = NewTabPortRange().minPort;
    // The first port not tried.
    std::uint32_t maxPort = NewTabPortRange().maxPort;
};

// Writes the twelve fields under "TabOpt1", "TabOpt3" ... "TabOpt11", "TabOpt13", "TabOpt14" of
// the settings' current group or array entry, one byte per character for the texts.
void SaveVNOptions(QSettings& settings, const VNOptions& options);

// Reads what SaveVNOptions wrote; a missing key gives false, 0 or an empty text.
VNOptions LoadVNOptions(const QSettings& settings);

} // namespace Zavik::OpenCL::Tools
