// DeviceStaging.cpp - one build's folder on a device, its claim on this machine, and the removal
// of what builds of gone workbenches left.
#include "common/DeviceStaging.h"
#include "common/KitError.h"

#include "common/AdbCommand.h"
#include "common/Paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>

namespace Zavik::OpenCL::Tools {

const char* const kDeviceStagingDir = "/data/tmp/";

namespace {

constexpr const char kClaimPrefix[] = "VNStaged-";
constexpr const char kClaimSuffix[] = ".lock";
constexpr std::size_t kTagSize = 6;
// A claim is never larger than this (the paths of one build's headers).
constexpr std::size_t kClaimLimit = 16 << 20;
// How long the words of one command to the device's shell may be: an older adb hands it at most
// 4 KiB.
constexpr std::size_t kShellCommandBytes = 3000;

bool IsTagCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string BuildFolder(const std::string& tag) {
    return kDeviceStagingDir + std::string("VNBuild") + std::to_string(geteuid()) + "-" + tag + "/";
}

// Whether `folder` is the folder of a build ("/data/tmp/VNBuild<digits>-<tag>/"): nothing else is
// ever removed on the strength of a claim.
bool IsBuildFolder(const std::string& folder) {
    const std::string prefix = kDeviceStagingDir + std::string("VNBuild");
    if (folder.size() < prefix.size() + kTagSize + 3 || folder.compare(0, prefix.size(), prefix) ||
        folder.back() != '/') {
        return false;
    }
    const std::string rest = folder.substr(prefix.size(), folder.size() - prefix.size() - 1);
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || rest.size() - dash - 1 != kTagSize) {
        return false;
    }
    return std::all_of(rest.begin(), rest.begin() + long(dash),
                       [](char c) { return c >= '0' && c <= '9'; }) &&
           std::all_of(rest.begin() + long(dash) + 1, rest.end(), IsTagCharacter);
}

// Whether `path` lies inside `folder` and names its place plainly: no empty, "." or ".." part.
bool IsPlainPathIn(const std::string& path, const std::string& folder) {
    if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) {
        return false;
    }
    std::size_t start = folder.size();
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

std::string RandomTag() {
    static const char kCharacters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::string tag;
    for (std::size_t i = 0; i < kTagSize; ++i) {
        tag += kCharacters[random() % (sizeof kCharacters - 1)];
    }
    return tag;
}

// Runs `command` followed by `paths` in the device's shell, as few commands as the length limit
// allows; whether each ended with exit code 0. `failure` (when given) gets the first failure,
// with adb's or the device's words.
bool RunOnPaths(const std::string& adbPath, const std::string& serial,
                const std::vector<std::string>& command, const std::vector<std::string>& paths,
                std::string* failure = nullptr) {
    bool succeeded = true;
    for (std::size_t next = 0; next < paths.size();) {
        std::vector<std::string> words = command;
        std::size_t bytes = 0;
        while (next < paths.size() && (words.size() == command.size() ||
                                       bytes + paths[next].size() < kShellCommandBytes)) {
            bytes += paths[next].size() + 1;
            words.push_back(paths[next++]);
        }
        std::string said;
        const int exitCode =
            RunAdbCommand(adbPath, DeviceShellCommand(serial, words), &said, -1, &said);
        if (exitCode != 0 && succeeded && failure != nullptr) {
            *failure = DescribeAdbFailure(command.front() + " of " + words[command.size()],
                                          exitCode, said);
        }
        succeeded = succeeded && exitCode == 0;
    }
    return succeeded;
}

// Removes the build folder `folder` from the device: the files, then the folders they and the
// listed folders lie in, deepest first, and the build folder. Whether the device confirmed it
// (a file that is not there is no failure).
bool RemoveFromDevice(const std::string& adbPath, const std::string& serial,
                      const std::string& folder, const std::vector<std::string>& files,
                      const std::vector<std::string>& folders) {
    if (files.empty() && folders.empty()) {
        return true; // nothing was written there
    }
    std::set<std::string> made(folders.begin(), folders.end());
    for (const std::string& path : files) {
        made.insert(path.substr(0, path.rfind('/')));
    }
    for (std::string path : std::set<std::string>(made)) {
        for (path = path.substr(0, path.rfind('/')); path.size() >= folder.size();
             path = path.substr(0, path.rfind('/'))) {
            made.insert(path);
        }
    }
    made.insert(folder.substr(0, folder.size() - 1));
    std::vector<std::string> deepestFirst(made.begin(), made.end());
    std::sort(deepestFirst.begin(), deepestFirst.end(),
              [](const std::string& a, const std::string& b) {
                  const auto depth = [](const std::string& p) {
                      return std::count(p.begin(), p.end(), '/');
                  };
                  return depth(a) != depth(b) ? depth(a) > depth(b) : a > b;
              });
    const bool filesGone = RunOnPaths(adbPath, serial, {"rm", "-f"}, files);
    const bool foldersGone = RunOnPaths(adbPath, serial, {"rmdir"}, deepestFirst);
    if (!files.empty()) {
        return filesGone;
    }
    return foldersGone || AdbDeviceState(adbPath, serial) == "device";
}

} // namespace

DeviceStaging::DeviceStaging(const std::string& adbPath, const std::string& serial)
    : mAdbPath(adbPath), mSerial(serial) {
    RemoveStagingsLeftOnDevice(adbPath, serial);
    std::string tag;
    try {
        std::string path = GetTempDir() + kClaimPrefix + std::string(kTagSize, 'X') + kClaimSuffix;
        const int claim = mkostemps(path.data(), int(sizeof kClaimSuffix - 1), O_CLOEXEC);
        // Locked before anything is listed: a start that sees the claim meanwhile finds it empty
        // and leaves it alone.
        if (claim >= 0 && flock(claim, LOCK_EX) == 0) {
            mClaim = claim;
            mClaimPath = path;
            tag = path.substr(path.size() - sizeof kClaimSuffix + 1 - kTagSize, kTagSize);
        } else if (claim >= 0) {
            unlink(path.c_str());
            close(claim);
        }
    } catch (const KitError&) {
        // Without the temporary directory the staging has no claim: a kill leaves it behind.
    }
    mFolder = BuildFolder(tag.empty() ? RandomTag() : tag);
    if (mClaim >= 0) {
        const std::string head = mSerial + '\0' + mFolder + '\0';
        if (write(mClaim, head.data(), head.size()) != static_cast<ssize_t>(head.size())) {
            // A claim without its device and folder is taken for one being made and left alone.
        }
    }
}

DeviceStaging::~DeviceStaging() {
    remove();
}

std::string DeviceStaging::headerRoot() const {
    return mFolder + "h";
}

void DeviceStaging::list(char kind, const std::string& path) {
    if (mClaim < 0) {
        return;
    }
    const std::string entry = kind + path + '\0';
    if (write(mClaim, entry.data(), entry.size()) != static_cast<ssize_t>(entry.size())) {
        // What is not listed is removed by this staging's own end, not by a later start.
    }
}

int DeviceStaging::push(const std::string& host, const std::string& device, std::string& failure) {
    list('f', device);
    mFiles.push_back(device);
    std::string printed;
    std::string errors;
    const int exitCode =
        RunAdbCommand(mAdbPath, {"-s", mSerial, "push", host, device}, &printed, -1, &errors);
    if (exitCode != 0) {
        failure = DescribeAdbFailure("push of " + host + " to " + device, exitCode,
                                     errors.empty() ? printed : errors);
    }
    return exitCode;
}

void DeviceStaging::expect(const std::string& device) {
    list('f', device);
    mFiles.push_back(device);
}

bool DeviceStaging::stageHeaders(const std::string& code, const std::string& options,
                                 std::string& deviceOptions, std::string& failure) {
    ConvertBuildOptionsToRemote(options, deviceOptions, headerRoot());
    const HeaderStaging staging = GetIncludeFilesOnHost(code, options, headerRoot());
    if (!staging.refused.empty()) {
        failure = staging.refused;
        return false;
    }
    if (staging.headers.empty() && !staging.missing.empty()) {
        std::string names;
        for (const std::string& name : staging.missing) {
            names += (names.empty() ? "" : ", ") + name;
        }
        failure = "none of the included files (" + names +
                  ") was found in the -I directories of the build options";
        return false;
    }
    if (!staging.folders.empty()) {
        for (const std::string& made : staging.folders) {
            list('d', made);
            mFolders.push_back(made);
        }
        if (!RunOnPaths(mAdbPath, mSerial, {"mkdir", "-p"}, staging.folders, &failure)) {
            return false;
        }
    }
    for (const StagedHeader& header : staging.headers) {
        if (push(header.host, header.device, failure) != 0) {
            return false;
        }
    }
    return true;
}

std::string DeviceStaging::hostPaths(const std::string& text) const {
    const std::string root = headerRoot() + "/";
    std::string named;
    std::size_t from = 0;
    for (std::size_t at = text.find(root); at != std::string::npos; at = text.find(root, from)) {
        named += text.substr(from, at - from) + "/";
        from = at + root.size();
    }
    return named + text.substr(from);
}

void DeviceStaging::remove() {
    if (mRemoved) {
        return;
    }
    mRemoved = true;
    const bool removed = RemoveFromDevice(mAdbPath, mSerial, mFolder, mFiles, mFolders);
    if (mClaim >= 0) {
        if (removed) {
            unlink(mClaimPath.c_str());
        }
        close(mClaim);
        mClaim = -1;
    }
}

void RemoveStagingsLeftOnDevice(const std::string& adbPath, const std::string& serial) {
    std::string dir;
    try {
        dir = GetTempDir();
    } catch (const KitError&) {
        return;
    }
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) {
        return;
    }
    const std::string prefix = kClaimPrefix;
    const std::string suffix = kClaimSuffix;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.size() == prefix.size() + kTagSize + suffix.size() &&
            name.compare(0, prefix.size(), prefix) == 0 &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            std::all_of(name.begin() + long(prefix.size()),
                        name.begin() + long(prefix.size() + kTagSize), IsTagCharacter)) {
            names.push_back(name);
        }
    }
    closedir(listing);
    for (const std::string& name : names) {
        const std::string path = dir + name;
        const int claim = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (claim < 0) {
            continue;
        }
        struct stat info {};
        // Held: its workbench runs (or is making it).
        if (fstat(claim, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() ||
            static_cast<std::size_t>(info.st_size) > kClaimLimit ||
            flock(claim, LOCK_EX | LOCK_NB) != 0) {
            close(claim);
            continue;
        }
        std::string text(static_cast<std::size_t>(info.st_size), '\0');
        const ssize_t got = read(claim, text.data(), text.size());
        text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        std::vector<std::string> fields;
        for (std::size_t start = 0, end = 0; start < text.size(); start = end + 1) {
            end = text.find('\0', start);
            if (end == std::string::npos) {
                break; // an entry cut off as it was written
            }
            fields.push_back(text.substr(start, end - start));
        }
        // Another device's, or one whose head was never written.
        if (fields.size() < 2 || fields[0] != serial || !IsBuildFolder(fields[1])) {
            close(claim);
            continue;
        }
        std::vector<std::string> files;
        std::vector<std::string> folders;
        for (std::size_t i = 2; i < fields.size(); ++i) {
            const std::string entry = fields[i].substr(fields[i].empty() ? 0 : 1);
            if (fields[i].empty() || !IsPlainPathIn(entry, fields[1])) {
                continue;
            }
            (fields[i][0] == 'd' ? folders : files).push_back(entry);
        }
        if (RemoveFromDevice(adbPath, serial, fields[1], files, folders)) {
            unlink(path.c_str());
        }
        close(claim);
    }
}

} // namespace Zavik::OpenCL::Tools
