// AndroidIncludes.cpp - the headers a kernel includes, found on the host and pushed to a device.
#include "common/AndroidIncludes.h"

#include "PathSearch.h"
#include "common/AdbCommand.h"
#include "common/HostUtils.h"

#include <boost/algorithm/string/erase.hpp>
#include <boost/filesystem.hpp>

#include <functional>
#include <set>

namespace Zavik::OpenCL::Tools {

namespace {

constexpr const char kWhiteSpace[] = " \t\r\n\v\f";

// The options with a blank in front, split at every " -": each part is one option without its
// hyphen, the first part whatever precedes the first option. Empty parts stay.
std::vector<std::string> OptionParts(const std::string& options) {
    const std::string text = " " + options;
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at = text.find(" -"); at != std::string::npos; at = text.find(" -", start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + 2;
    }
    parts.push_back(text.substr(start));
    return parts;
}

// Only "-I <dir>" counts; "-I<dir>" is left alone.
bool IsIncludeOption(const std::string& part) {
    return part.compare(0, 2, "I ") == 0;
}

} // namespace

void ConvertBuildOptionsToRemote(const std::string& options, std::string& output,
                                 const std::string& deviceIncludeDir) {
    std::string remote;
    bool first = true;
    for (const std::string& part : OptionParts(options)) {
        if (IsIncludeOption(part)) {
            continue;
        }
        if (!first) {
            remote += " -";
        }
        remote += part;
        first = false;
    }
    output = remote + " -I " + deviceIncludeDir;
}

std::vector<std::string> GetIncludeDirsFromBuildOptions(const std::string& options) {
    std::vector<std::string> dirs;
    for (std::string part : OptionParts(options)) {
        if (!IsIncludeOption(part)) {
            continue;
        }
        boost::algorithm::erase_all(part, "I ");
        boost::algorithm::erase_all(part, "\"");
        dirs.push_back(TrimString(part, kWhiteSpace));
    }
    return dirs;
}

std::vector<std::string> GetIncludesFromCLCode(const std::string& code) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= code.size()) {
        size_t end = code.find('\n', start);
        if (end == std::string::npos) {
            end = code.size();
        }
        std::string line = code.substr(start, end - start);
        start = end + 1;
        if (line.compare(0, 8, "#include") != 0) {
            continue;
        }
        boost::algorithm::erase_all(line, "#include");
        boost::algorithm::erase_all(line, "\"");
        boost::algorithm::erase_all(line, "<");
        boost::algorithm::erase_all(line, ">");
        names.push_back(TrimString(line, kWhiteSpace));
    }
    return names;
}

std::vector<std::pair<std::string, std::string>> GetIncludeFilesOnHost(const std::string& code,
                                                                       const std::string& options) {
    const std::vector<std::string> dirs = GetIncludeDirsFromBuildOptions(options);
    const std::vector<std::string> names = GetIncludesFromCLCode(code);
    std::vector<std::pair<std::string, std::string>> files;
    // Every name once, from the first directory that has it, as the compiler looks for it: all
    // of them land in one device directory, where a later copy would replace the one the build
    // on this machine uses.
    std::set<std::string> found;
    for (const std::string& dir : dirs) {
        for (const std::string& name : names) {
            if (found.count(name) == 0 && PathSearch::Exists(PathSearch::Join(dir, name))) {
                files.emplace_back(boost::filesystem::canonical(dir).string(), name);
                found.insert(name);
            }
        }
    }
    return files;
}

int PushIncludesToAndroidDevice(const std::string& code, const std::string& options,
                                std::string adbPath, const std::string& serial,
                                const std::string& deviceIncludeDir, std::string* failure) {
    const auto files = GetIncludeFilesOnHost(code, options);
    if (files.empty()) {
        if (code.find("#include") == std::string::npos) {
            return 0;
        }
        if (failure != nullptr) {
            std::string names;
            for (const std::string& name : GetIncludesFromCLCode(code)) {
                names += (names.empty() ? "" : ", ") + name;
            }
            *failure = "none of the included files (" + names +
                       ") was found in the -I directories of the build options";
        }
        return 1;
    }
    // Every push runs, also after a failed one; the first failure is the one told.
    int failed = 0;
    for (const auto& [dir, name] : files) {
        const std::string host = PathSearch::Join(dir, name);
        const std::string device = deviceIncludeDir + name;
        std::string errors;
        const int exitCode =
            RunAdbCommand(adbPath, {"-s", serial, "push", host, device}, nullptr, -1, &errors);
        if (exitCode != 0) {
            if (failed == 0 && failure != nullptr) {
                *failure =
                    DescribeAdbFailure("push of " + host + " to " + device, exitCode, errors);
            }
            ++failed;
        }
    }
    return failed;
}

void RemoveIncludesFromAndroidDevice(const std::string& code, const std::string& options,
                                     const std::string& adbPath, const std::string& serial,
                                     const std::string& deviceIncludeDir) {
    const auto files = GetIncludeFilesOnHost(code, options);
    // The folders the pushes made (the include directory and those of names like "sub/b.h"),
    // deepest first.
    std::set<std::string, std::greater<>> folders;
    for (const auto& file : files) {
        std::string ignored;
        RunAdbCommand(adbPath, DeviceShellCommand(serial, {"rm", deviceIncludeDir + file.second}),
                      &ignored, -1, &ignored);
        // A name that leads out of the include directory made no folder of its own there.
        if (file.second.find("..") != std::string::npos) {
            continue;
        }
        for (auto slash = file.second.rfind('/'); slash != std::string::npos && slash > 0;
             slash = file.second.rfind('/', slash - 1)) {
            folders.insert(deviceIncludeDir + file.second.substr(0, slash));
        }
    }
    if (files.empty()) {
        return;
    }
    // Only empty folders go: one that holds anything else (another run's headers) stays, and
    // its removal fails harmlessly.
    std::vector<std::string> command{"rmdir"};
    command.insert(command.end(), folders.begin(), folders.end());
    command.push_back(deviceIncludeDir);
    std::string ignored;
    RunAdbCommand(adbPath, DeviceShellCommand(serial, command), &ignored, -1, &ignored);
}

} // namespace Zavik::OpenCL::Tools
