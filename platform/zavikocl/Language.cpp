// Language.cpp - the OpenCL C version of a build: the one asked for, or the device's default.
#include "Language.h"

#include <algorithm>
#include <cctype>

namespace Zavik::OpenCL::Driver {

namespace {

// Turns a device's packed version numbers and a build's -cl-std= values into a decision: refuse,
// add a default option, or leave the build alone. versionsOf produces the sorted list that
// chooseLanguage takes as offered, and parseLanguageVersion reads each asked value. The ascending
// order matters, because the default is picked by position in the list.
std::string versionText(const LanguageVersion& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor);
}

bool sameVersion(const LanguageVersion& a, const LanguageVersion& b) {
    return a.major == b.major && a.minor == b.minor;
}

} // namespace

bool parseLanguageVersion(const std::string& value, LanguageVersion& version) {
    // The length test comes first, so the fixed indexes below stay in range. Exactly one digit
    // stands on each side of the dot: "cl1.2" passes, "CL1.10" does not.
    if (value.size() != 5 || std::toupper(static_cast<unsigned char>(value[0])) != 'C' ||
        std::toupper(static_cast<unsigned char>(value[1])) != 'L' ||
        !std::isdigit(static_cast<unsigned char>(value[2])) || value[3] != '.' ||
        !std::isdigit(static_cast<unsigned char>(value[4]))) {
        return false;
    }
    version = {value[2] - '0', value[4] - '0'};
    return true;
}

std::vector<LanguageVersion> versionsOf(const std::vector<unsigned>& packed) {
    std::vector<LanguageVersion> versions;
    for (const unsigned value : packed) {
        // For 1.2.0, packed as 4202496, the shift by 22 gives 1, and the shift by 12 gives 1026,
        // whose low 10 bits are 2. The low 12 bits are dropped, so versions that differ only there
        // merge into one entry.
        const LanguageVersion version{static_cast<int>(value >> 22),
                                      static_cast<int>((value >> 12) & 0x3ff)};
        const auto known = [&version](const LanguageVersion& v) { return sameVersion(v, version); };
        if (std::none_of(versions.begin(), versions.end(), known)) {
            versions.push_back(version);
        }
    }
    std::sort(versions.begin(), versions.end(), [](const auto& a, const auto& b) {
        return a.major != b.major ? a.major < b.major : a.minor < b.minor;
    });
    return versions;
}

std::string languageOptionValue(const LanguageVersion& version) {
    return "CL" + versionText(version);
}

LanguageChoice chooseLanguage(const std::vector<std::string>& asked,
                              const std::vector<LanguageVersion>& offered) {
    LanguageChoice choice;
    if (offered.empty()) {
        return choice;
    }
    for (const std::string& value : asked) {
        LanguageVersion version;
        if (!parseLanguageVersion(value, version)) {
            continue;
        }
        const auto same = [&version](const LanguageVersion& v) { return sameVersion(v, version); };
        if (std::none_of(offered.begin(), offered.end(), same)) {
            std::string list;
            for (size_t i = 0; i < offered.size(); ++i) {
                // Three versions read "1.0, 1.1 and 1.2", two read "1.0 and 1.1".
                list += (i == 0                    ? ""
                         : i + 1 == offered.size() ? " and "
                                                   : ", ") +
                        versionText(offered[i]);
            }
            choice.refusal = "-cl-std=" + value + " asks for OpenCL C " + versionText(version) +
                             ", which the device does not offer; it offers OpenCL C " + list;
            return choice;
        }
    }
    if (asked.empty()) {
        const LanguageVersion* highest = nullptr;
        for (const LanguageVersion& version : offered) {
            if (version.major == 1) {
                // Later matches overwrite earlier ones, so ascending input leaves the highest 1.x;
                // a device with only 3.0 leaves null and gets no default option.
                highest = &version;
            }
        }
        if (highest) {
            choice.defaultOption = "-cl-std=" + languageOptionValue(*highest);
        }
    }
    return choice;
}

} // namespace Zavik::OpenCL::Driver
