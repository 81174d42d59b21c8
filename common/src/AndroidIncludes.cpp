// AndroidIncludes.cpp - the headers a kernel includes, found on the host and pushed to a device.
#include "common/AndroidIncludes.h"

#include "PathSearch.h"
#include "common/AdbCommand.h"
#include "common/HostUtils.h"

#include <boost/algorithm/string/erase.hpp>
#include <boost/filesystem.hpp>

#include <algorithm>
#include <deque>
#include <fstream>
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

struct IncludeLine {
    std::string name;
    bool quoted; // "name" rather than <name>: looked for beside the including file first
};

// The source's "#include" lines that start in the first column, in line order.
std::vector<IncludeLine> IncludeLines(const std::string& code) {
    std::vector<IncludeLine> lines;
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
        const bool quoted = TrimString(line, kWhiteSpace).compare(0, 1, "<") != 0;
        boost::algorithm::erase_all(line, "\"");
        boost::algorithm::erase_all(line, "<");
        boost::algorithm::erase_all(line, ">");
        lines.push_back({TrimString(line, kWhiteSpace), quoted});
    }
    return lines;
}

// The text of the header at `path` (its first 16 MiB, more than any header the editor holds)
// when it is a regular file (a FIFO would hold the read), else nothing.
std::string HeaderText(const std::string& path) {
    constexpr boost::uintmax_t kLimit = 16 << 20;
    boost::system::error_code error;
    if (!boost::filesystem::is_regular_file(path, error)) {
        return std::string();
    }
    const boost::uintmax_t size = boost::filesystem::file_size(path, error);
    std::ifstream in(path, std::ios::binary);
    std::string text(error ? 0 : static_cast<size_t>(std::min(size, kLimit)), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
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
    for (IncludeLine& line : IncludeLines(code)) {
        names.push_back(std::move(line.name));
    }
    return names;
}

std::vector<std::pair<std::string, std::string>> GetIncludeFilesOnHost(const std::string& code,
                                                                       const std::string& options) {
    const std::vector<std::string> dirs = GetIncludeDirsFromBuildOptions(options);
    std::vector<std::pair<std::string, std::string>> files;
    // Every name once, from the first place that has it, as the compiler looks for it: all of
    // them land in one device directory, where a later copy would replace the one the build on
    // this machine uses.
    std::set<std::string> staged;
    // Each header's own includes are read once, also when it is reached by several names (or
    // through a link that leads back into its own folder).
    std::set<std::string> read;
    // A text whose includes are still to be found, and where it lies: the folder it was found
    // in (empty for the source, which is built alone) and its own folder relative to that one.
    struct Includer {
        std::string text;
        std::string root;
        std::string folder;
    };
    std::deque<Includer> pending{{code, std::string(), std::string()}};
    while (!pending.empty()) {
        const Includer includer = std::move(pending.front());
        pending.pop_front();
        for (const IncludeLine& line : IncludeLines(includer.text)) {
            std::string root;
            std::string name;
            // A quoted name is looked for beside the header that includes it first. Staged under
            // the same folders, it is found there on the device too.
            if (line.quoted && !includer.root.empty()) {
                const std::string beside = (boost::filesystem::path(includer.folder) / line.name)
                                               .lexically_normal()
                                               .generic_string();
                if (PathSearch::Exists(PathSearch::Join(includer.root, beside))) {
                    root = includer.root;
                    name = beside;
                }
            }
            for (size_t i = 0; root.empty() && i < dirs.size(); ++i) {
                if (PathSearch::Exists(PathSearch::Join(dirs[i], line.name))) {
                    root = boost::filesystem::canonical(dirs[i]).string();
                    name = line.name;
                }
            }
            if (root.empty() || !staged.insert(name).second) {
                continue;
            }
            files.emplace_back(root, name);
            const std::string host = PathSearch::Join(root, name);
            boost::system::error_code error;
            const std::string identity = boost::filesystem::canonical(host, error).string();
            if (!error && read.insert(identity).second) {
                pending.push_back({HeaderText(host), root,
                                   boost::filesystem::path(name).parent_path().generic_string()});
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
