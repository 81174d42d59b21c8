// Language.h - the OpenCL C version of a build: the one asked for, or the device's default.
#pragma once

#include <string>
#include <vector>

namespace Zavik::OpenCL::Driver {

struct LanguageVersion {
    int major = 0;
    int minor = 0;
};

// The version a -cl-std= value names ("CL1.2", in either case); false for any other value,
// which is left to the compiler to judge.
bool parseLanguageVersion(const std::string& value, LanguageVersion& version);

// The versions an OpenCL C version list of a device names (CL_DEVICE_OPENCL_C_ALL_VERSIONS: the
// major version in the top 10 bits, the minor one in the next 10).
std::vector<LanguageVersion> versionsOf(const std::vector<unsigned>& packed);

// What the -cl-std= values `asked` (in option order) make of a build on a device that offers
// `offered`: why the build is refused (a value names a version the device does not offer), or,
// with no value at all, the option that gives the build the device's highest 1.x version, as
// OpenCL has it for a build that names none. Both empty otherwise, and when nothing is known of
// the device.
struct LanguageChoice {
    std::string refusal;
    std::string defaultOption;
};
LanguageChoice chooseLanguage(const std::vector<std::string>& asked,
                              const std::vector<LanguageVersion>& offered);

// "CL1.2" for 1.2.
std::string languageOptionValue(const LanguageVersion& version);

} // namespace Zavik::OpenCL::Driver
