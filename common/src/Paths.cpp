// Paths.cpp - the kit's program, library and header searches, the library path set at start and
// the per-user temporary directory.
#include "common/Paths.h"
#include "common/KitError.h"

#include "PathSearch.h"
#include "common/HostCpu.h"

#include <boost/algorithm/string/replace.hpp>
#include <boost/filesystem.hpp>
#include <boost/lexical_cast.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = boost::filesystem;

namespace Zavik::OpenCL::Tools {

namespace PathSearch {

std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '/') {
        return dir + name;
    }
    return dir + "/" + name;
}

bool Exists(const std::string& path) {
    return fs::exists(fs::path(path));
}

const std::string& StartDirectory() {
    static const std::string directory = fs::current_path().string();
    return directory;
}

} // namespace PathSearch

namespace {

using PathSearch::Exists;
using PathSearch::Join;

constexpr const char kLinkProbe[] = "/ryx64";
constexpr const char kDefaultCpuVersion[] = "5.3.1.246";

// The directory of the running program as the caller names it: a symbolic link is followed to
// its final target; any other path is only made absolute.
std::string SelfDirectory(const std::string& selfPath) {
    const fs::path self(selfPath);
    if (fs::is_symlink(self)) {
        return fs::canonical(self).parent_path().string();
    }
    return fs::absolute(self).parent_path().string();
}

// An environment variable split at ':'; a run of colons separates once, and a leading or
// trailing colon gives one empty entry (the working directory).
std::vector<std::string> SearchList(const char* value) {
    std::vector<std::string> entries;
    std::string current;
    bool afterColon = false;
    for (const char* c = value; *c != '\0'; ++c) {
        if (*c == ':') {
            if (!afterColon) {
                entries.push_back(current);
                current.clear();
            }
            afterColon = true;
        } else {
            current += *c;
            afterColon = false;
        }
    }
    entries.push_back(current);
    return entries;
}

// A directory that holds a link to the installed offline compiler stands for the directory the
// link leads to, so that a link on the search path finds the rest of the kit.
std::string AfterLinkRule(const std::string& entry) {
    const fs::path probe(entry + kLinkProbe);
    if (fs::is_symlink(probe)) {
        return fs::canonical(probe).parent_path().string();
    }
    return entry;
}

// The first existing of: start directory, the caller's own directory.
std::string FindBesideCaller(const std::string& fileName, const std::string& selfPath) {
    std::string candidate = Join(PathSearch::StartDirectory(), fileName);
    if (Exists(candidate)) {
        return candidate;
    }
    if (!selfPath.empty()) {
        candidate = Join(SelfDirectory(selfPath), fileName);
        if (Exists(candidate)) {
            return candidate;
        }
    }
    return std::string();
}

std::string FindOnSearchList(const char* variable, const std::string& fileName, bool linkRule) {
    const char* value = std::getenv(variable);
    if (value == nullptr) {
        return std::string();
    }
    for (const std::string& entry : SearchList(value)) {
        const std::string candidate = Join(linkRule ? AfterLinkRule(entry) : entry, fileName);
        if (Exists(candidate)) {
            return candidate;
        }
    }
    return std::string();
}

} // namespace

bool SetToolsLDPath() {
    char exePath[1024] = {};
    const ssize_t length = readlink("/proc/self/exe", exePath, sizeof(exePath) - 1);
    if (length < 0) {
        std::cout << "Error locating libraries" << std::endl;
        return false;
    }
    std::string libraryDir(exePath, static_cast<size_t>(length));
    libraryDir = libraryDir.substr(0, libraryDir.rfind('/')) + "/../lib64";

    // An empty old value adds nothing: an empty entry would make the loader search the
    // working directory.
    std::string value = libraryDir;
    const char* old = std::getenv("LD_LIBRARY_PATH");
    if (old != nullptr && *old != '\0') {
        value += ":";
        value += old;
    }
    if (setenv("LD_LIBRARY_PATH", value.c_str(), 1) != 0) {
        std::cout << "Error locating libraries" << std::endl;
        return false;
    }
    return true;
}

std::string GetProgramFullPath(const std::string& programName, const std::string& selfPath,
                               bool /*unused*/) {
    std::string found = FindBesideCaller(programName, selfPath);
    if (!found.empty()) {
        return found;
    }
    if (const char* kitRoot = std::getenv("ZAVIKQRLKITROOT")) {
        const std::string candidate = Join(kitRoot, programName);
        if (Exists(candidate)) {
            return candidate;
        }
    }
    return FindOnSearchList("PATH", programName, true);
}

std::string GetLibraryFullPath(const std::string& libraryName, const std::string& selfPath) {
    const std::string fileName = "lib" + libraryName + ".so";
    std::string found = FindBesideCaller(fileName, selfPath);
    if (found.empty()) {
        found = FindOnSearchList("LD_LIBRARY_PATH", fileName, true);
    }
    if (found.empty()) {
        found = FindOnSearchList("PATH", fileName, false);
    }
    return found;
}

std::string Get32RYXFor64(const std::string& programName, const std::string& selfPath) {
    std::string name = programName;
    boost::algorithm::replace_all(name, "64", "32");
    std::string self = selfPath;
    boost::algorithm::replace_all(self, "x64", "x86");
    boost::algorithm::replace_all(self, "64", "32");
    return GetProgramFullPath(name, self, false);
}

std::string GetClangSpirHeaderPath(const std::string& selfPath, bool is64Bit) {
    const std::string header = is64Bit ? "opencl_spir64.pch" : "opencl_spir32.pch";
    std::string candidate = Join(PathSearch::StartDirectory(), header);
    if (Exists(candidate)) {
        return candidate;
    }
    candidate = Join(selfPath.empty() ? std::string() : SelfDirectory(selfPath), header);
    if (Exists(candidate)) {
        return candidate;
    }
    return std::string();
}

namespace detail {

bool IsCPUVersion2013Text(const std::string& version) {
    std::vector<std::string> fields;
    std::string current;
    for (char c : version + ".") {
        if (c == '.') {
            if (!current.empty()) {
                fields.push_back(current);
            }
            current.clear();
        } else {
            current += c;
        }
    }
    if (fields.size() < 2) {
        throw boost::bad_lexical_cast();
    }
    // lexical_cast would wrap a negative text around into the unsigned range.
    for (size_t i = 0; i < 2; ++i) {
        if (fields[i][0] == '-') {
            throw boost::bad_lexical_cast();
        }
    }
    const auto major = boost::lexical_cast<unsigned short>(fields[0]);
    const auto minor = boost::lexical_cast<unsigned short>(fields[1]);
    return major < 3 || (major == 3 && minor == 0);
}

} // namespace detail

bool isCPUVersion2013() {
    char version[4096] = {};
    if (!GetCpuVersion(version, sizeof(version))) {
        return detail::IsCPUVersion2013Text(kDefaultCpuVersion);
    }
    version[sizeof(version) - 1] = '\0';
    return detail::IsCPUVersion2013Text(version);
}

} // namespace Zavik::OpenCL::Tools

namespace {

// The name of the directory under /tmp: USER when it names one directory there, else the name of
// the process's user (its number when the system has no name for it). Without this, an unset,
// empty or "." USER would hand out /tmp itself, where everyone creates names.
std::string TempDirUserName() {
    const auto names = [](const char* name) {
        return name != nullptr && *name != '\0' && std::strcmp(name, ".") != 0 &&
               std::strcmp(name, "..") != 0 && std::strchr(name, '/') == nullptr;
    };
    const char* user = std::getenv("USER");
    if (names(user)) {
        return user;
    }
    const uid_t uid = geteuid();
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        names(found->pw_name)) {
        return found->pw_name;
    }
    return std::to_string(uid);
}

// The variable through which a process hands its private directory to the programs it starts,
// so that they write and read where it does.
constexpr const char kPrivateDirVariable[] = "VORNAK_PRIVATE_TEMP";

// Why the per-user directory `dir` (ending in '/') cannot be used; empty when it is the user's
// own real directory, made when missing and made private (mode 0700) again when it is not.
// Everyone may create names in /tmp: the directory is trusted only when it is ours, private on
// creation, and not a link someone planted to lead our files elsewhere.
std::string PerUserDirectoryProblem(const std::string& dir) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::strerror(errno);
    }
    // Opened without following a link, so that the checks and the mode change below concern the
    // very directory the name leads to.
    std::string name = dir;
    while (name.size() > 1 && name.back() == '/') {
        name.pop_back();
    }
    const int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat link {};
        if (lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            return "it is a symbolic link";
        }
        return error == ENOTDIR ? std::string("it is not a directory") : std::strerror(error);
    }
    struct stat info {};
    std::string problem;
    if (fstat(fd, &info) != 0) {
        problem = std::strerror(errno);
    } else if (info.st_uid != geteuid()) {
        problem = "it belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    } else if ((info.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) {
        // A directory of ours that others may enter or write (left 0777 by an older run or by
        // hand) is made private again before anything of ours is put in it.
        problem = std::string("it cannot be made private: ") + std::strerror(errno);
    }
    close(fd);
    return problem;
}

// Whether `path` is a private directory of the kit's making for the user `name`:
// "/tmp/<name>.XXXXXX", a real directory (not a link) of the process's user that only that user
// may enter. Nobody else can make one: no other user's process can make a directory ours.
bool IsPrivateDirectory(const std::string& path, const std::string& name) {
    const std::string prefix = "/tmp/" + name + ".";
    if (path.size() != prefix.size() + 6 || path.compare(0, prefix.size(), prefix) != 0 ||
        path.find('/', prefix.size()) != std::string::npos) {
        return false;
    }
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 07777) == 0700;
}

// The user's private directory that an earlier process made (the first by name, so that every
// process finds the same), or a new one; empty, with errno set, when none can be made.
std::string FindOrMakePrivateDirectory(const std::string& name) {
    std::string found;
    if (DIR* listing = opendir("/tmp")) {
        while (const dirent* entry = readdir(listing)) {
            const std::string path = std::string("/tmp/") + entry->d_name;
            if ((found.empty() || path < found) && IsPrivateDirectory(path, name)) {
                found = path;
            }
        }
        closedir(listing);
    }
    if (!found.empty()) {
        return found;
    }
    std::string pattern = "/tmp/" + name + ".XXXXXX";
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

std::mutex gPrivateDirMutex;
std::string gPrivateDirNotice;

} // namespace

std::string GetTempDir() {
    const std::string name = TempDirUserName();
    const std::string dir = "/tmp/" + name + "/";
    // A directory handed down by the process that started this one wins, so that both agree even
    // when the per-user directory has become usable meanwhile.
    const char* given = std::getenv(kPrivateDirVariable);
    if (given != nullptr && IsPrivateDirectory(given, name)) {
        return std::string(given) + "/";
    }
    const std::string problem = PerUserDirectoryProblem(dir);
    if (problem.empty()) {
        return dir;
    }

    // The per-user directory is not ours to use: nothing is written there, and the work goes on
    // in a private directory of the user's own, told once.
    const std::lock_guard<std::mutex> lock(gPrivateDirMutex);
    given = std::getenv(kPrivateDirVariable);
    if (given != nullptr && IsPrivateDirectory(given, name)) {
        return std::string(given) + "/";
    }
    const std::string privateDir = FindOrMakePrivateDirectory(name);
    if (privateDir.empty()) {
        const std::string text =
            "Error creating temp directory " + dir + ": " + problem +
            "; no private directory could be made in its place: " + std::strerror(errno);
        std::fprintf(stderr, "%s\n", text.c_str());
        throw KitError(text);
    }
    // Set once per process (later calls find it above), before the process starts the programs
    // that must agree with it.
    setenv(kPrivateDirVariable, privateDir.c_str(), 1);
    gPrivateDirNotice = "The temporary directory " + dir + " cannot be used: " + problem +
                        ". The kit works in the private directory " + privateDir +
                        "/ in its place.";
    std::fprintf(stderr, "%s\n", gPrivateDirNotice.c_str());
    return privateDir + "/";
}

std::string TempDirNotice() {
    try {
        GetTempDir();
    } catch (const KitError&) {
        // No directory at all: told on standard error, and to each caller that needs one.
    }
    const std::lock_guard<std::mutex> lock(gPrivateDirMutex);
    return gPrivateDirNotice;
}
