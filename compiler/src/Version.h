// Version.h - the offline compiler's version line and build switches.
#pragma once

namespace Zavik::OpenCL::Tools {

inline constexpr const char versionString[] =
    "Vornak for OpenCL API - compiler command line, version 2.3.3.246";

// The four SPIR outputs are offered.
constexpr bool isSPIRSupported() {
    return true;
}

} // namespace Zavik::OpenCL::Tools
