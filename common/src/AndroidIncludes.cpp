// AndroidIncludes.cpp - the headers a kernel's build reads, found in the compiler's search order,
// and their places on a device.
#include "common/AndroidIncludes.h"

#include "common/AdbCommand.h"
#include "common/Paths.h"
#include "common/RunProgram.h"
#include "common/ShellWords.h"
#include "common/UserFiles.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace Zavik::OpenCL::Tools {

namespace {

// The searches of clang's header lookup, in the order they are tried.
enum SearchGroup { kQuoted, kAngled, kSystem, kAfter, kGroups };

// The options that add a folder to a search; "-I" last, as every other one starts with "-i".
const struct {
    const char* option;
    SearchGroup group;
} kSearchOptions[] = {
    {"-iquote", kQuoted},
    {"-isystem", kSystem},
    {"-idirafter", kAfter},
    {"-I", kAngled},
};

// A folder of a search: as the options name it (the compiler opens its headers by that path), and
// its place on the device.
struct SearchFolder {
    std::string host;
    std::string device;
};

// The place on the device of a folder of this machine: its real path (what the compiler reaches
// through it, whatever links lead there) under the device root; a path that is no folder here is
// placed by its absolute path.
std::string DeviceFolder(const std::string& folder, const std::string& deviceRoot) {
    std::error_code error;
    fs::path real = fs::canonical(folder, error);
    if (error) {
        real = fs::absolute(folder, error).lexically_normal();
    }
    std::string path = real.generic_string();
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return deviceRoot + (path == "/" ? std::string() : path);
}

// Whether the words from `at` on begin with a header search option: its search, its name, its
// folder and how many words it takes (its folder joined to it, or the next word).
struct SearchOption {
    SearchGroup group = kAngled;
    std::string option;
    std::string folder;
    std::size_t words = 0;
};
bool SearchOptionAt(const std::vector<std::string>& words, std::size_t at, SearchOption& found) {
    for (const auto& search : kSearchOptions) {
        const std::string option = search.option;
        if (words[at].compare(0, option.size(), option) != 0) {
            continue;
        }
        // A bare option at the end names no folder: it is the compiler's to refuse.
        if (words[at].size() == option.size() && at + 1 == words.size()) {
            return false;
        }
        const bool apart = words[at].size() == option.size();
        found = {search.group, option, apart ? words[at + 1] : words[at].substr(option.size()),
                 apart ? 2u : 1u};
        return true;
    }
    return false;
}

// Whether the compiler would open `path` as a header: a regular file, reached through links.
bool IsHeaderFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// Whether `path` lies inside the folder `root` (not the folder itself).
bool Inside(const std::string& path, const std::string& root) {
    return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
           path[root.size()] == '/';
}

// The folders the lookup of `name` in `folder` on the device passes through before a "..": each
// must exist there for the path to lead anywhere.
void FoldersBeforeClimbs(const std::string& folder, const std::string& name,
                         std::set<std::string>& folders) {
    fs::path walked(folder);
    for (const fs::path& part : fs::path(name)) {
        if (part == "..") {
            std::string passed = walked.lexically_normal().generic_string();
            while (passed.size() > 1 && passed.back() == '/') {
                passed.pop_back();
            }
            folders.insert(passed);
        }
        walked /= part;
    }
}

// The compiler the preprocessor's view is asked of: the one of the LLVM the kit builds with.
std::string Compiler() {
    for (const char* path : {"/usr/bin/clang-15", "/usr/lib/llvm-15/bin/clang"}) {
        if (access(path, X_OK) == 0) {
            return path;
        }
    }
    return "clang-15";
}

// What the compiler writes to `outputPath` when run with `arguments`; false when it could not be
// run or wrote nothing.
bool CompilerOutput(const std::vector<std::string>& arguments, const std::string& outputPath,
                    std::string& output) {
    std::vector<std::string> argv{Compiler()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string errors;
    const int status = RunProgram(argv, &errors);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
        return false;
    }
    return ReadUserFile(outputPath, output) && !output.empty();
}

// The folder of the compiler's own headers (the default header of OpenCL C among them), which
// the device's compiler has of its own: under its installation's lib/clang.
std::string CompilerResourceFolder() {
    std::error_code error;
    const fs::path compiler = fs::canonical(Compiler(), error);
    return error ? std::string() : (compiler.parent_path().parent_path() / "lib/clang").string();
}

// The file names of a dependency list as the compiler writes it ("target: a.cl b.h \"), with the
// escapes of blanks, '#' and '$' undone; the target left out.
std::vector<std::string> DependencyNames(const std::string& list) {
    std::vector<std::string> names;
    std::string name;
    bool target = true;
    const auto finish = [&] {
        if (!name.empty()) {
            if (target && name.back() == ':') {
                target = false;
            } else if (!target) {
                names.push_back(name);
            }
            name.clear();
        }
    };
    for (std::size_t at = 0; at < list.size(); ++at) {
        const char c = list[at];
        if (c == '\\' && at + 1 < list.size() && list[at + 1] == '\n') {
            ++at;
            finish();
        } else if (c == '\\' && at + 1 < list.size() &&
                   (list[at + 1] == ' ' || list[at + 1] == '#' || list[at + 1] == '\\')) {
            name += list[++at];
        } else if (c == '$' && at + 1 < list.size() && list[at + 1] == '$') {
            name += list[++at];
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            finish();
        } else {
            name += c;
        }
    }
    finish();
    return names;
}

// A private folder of the per-user temporary directory for one look at the preprocessor's view,
// removed with its content when it goes.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = GetTempDir() + "VNIncludes-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            mPath = pattern;
        }
    }
    ~ScratchFolder() {
        if (!mPath.empty()) {
            std::error_code error;
            fs::remove_all(mPath, error);
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

// The line of the include that made the preprocessor enter `header`, as "line N of <file>", from
// its output with line markers; empty when the output does not reach it. The source is named
// "the source".
std::string IncludePlace(const std::string& preprocessed, const std::string& header,
                         const std::string& source) {
    std::string file;
    long line = 0;
    std::size_t start = 0;
    while (start < preprocessed.size()) {
        std::size_t end = preprocessed.find('\n', start);
        if (end == std::string::npos) {
            end = preprocessed.size();
        }
        const std::string text = preprocessed.substr(start, end - start);
        start = end + 1;
        // "# <line> "<file>" <flags>": the next output line is <line> of <file>.
        if (text.size() > 2 && text[0] == '#' && text[1] == ' ' &&
            std::isdigit(static_cast<unsigned char>(text[2]))) {
            const std::size_t open = text.find('"');
            const std::size_t close = text.rfind('"');
            if (open != std::string::npos && close > open) {
                std::string named;
                for (std::size_t at = open + 1; at < close; ++at) {
                    if (text[at] == '\\' && at + 1 < close) {
                        ++at;
                    }
                    named += text[at];
                }
                const std::string flags = text.substr(close + 1);
                if (named == header && flags.find(" 1") != std::string::npos) {
                    return "line " + std::to_string(line) + " of " +
                           (file == source ? std::string("the source") : file);
                }
                file = named;
                line = std::stol(text.substr(2));
                continue;
            }
        }
        ++line;
    }
    return {};
}

class HeaderSearch {
public:
    HeaderSearch(const std::vector<std::string>& words, std::string deviceRoot)
        : mDeviceRoot(std::move(deviceRoot)) {
        SearchOption found;
        for (std::size_t at = 0; at < words.size(); ++at) {
            if (!SearchOptionAt(words, at, found)) {
                mWords.push_back(words[at]);
                continue;
            }
            // Given to the compiler by its absolute path, so that every header it finds is named
            // by one and a name it does not find (written as it was included) stands apart.
            std::error_code error;
            std::string host = fs::absolute(found.folder, error).string();
            while (host.size() > 1 && host.back() == '/') {
                host.pop_back();
            }
            mFolders.push_back({host, DeviceFolder(found.folder, mDeviceRoot)});
            mWords.insert(mWords.end(), {found.option, host});
            at += found.words - 1;
        }
    }

    HeaderStaging run(const std::string& code) {
        // The source is built as a copy in a folder of its own, here as on the device: nothing
        // lies beside it.
        const ScratchFolder scratch;
        const std::string source = scratch.path() + "/source/source.cl";
        mSourceFolder = ParentOf(source);
        std::error_code error;
        fs::create_directories(ParentOf(source), error);
        WriteFileBytes(source, code.data(), code.size(), false);
        std::vector<std::string> arguments{"-x", "cl", "-cl-std=CL1.2"};
        arguments.insert(arguments.end(), mWords.begin(), mWords.end());
        const std::string dependencies = scratch.path() + "/dependencies";
        std::vector<std::string> listing = arguments;
        listing.insert(listing.end(), {"-M", "-MG", "-MF", dependencies, source});
        std::string list;
        if (scratch.path().empty() || !CompilerOutput(listing, dependencies, list)) {
            // The compiler refuses the options or cannot be run: it reads no header.
            return std::move(mResult);
        }
        const std::string resources = CompilerResourceFolder();
        for (const std::string& name : DependencyNames(list)) {
            std::error_code ignored;
            if (name == source ||
                (!resources.empty() && Inside(fs::canonical(name, ignored).string(), resources))) {
                continue;
            }
            if (name.empty() || name[0] != '/' || !IsHeaderFile(name)) {
                // Found nowhere: the build reports it itself.
                addMissing(name);
                continue;
            }
            stage(name);
        }
        if (!mUnplaced.empty()) {
            // The include that named it, for the user to find.
            std::string preprocessed;
            const std::string output = scratch.path() + "/preprocessed";
            std::vector<std::string> preprocessing = arguments;
            preprocessing.insert(preprocessing.end(), {"-E", "-o", output, source});
            CompilerOutput(preprocessing, output, preprocessed);
            const std::string place = IncludePlace(preprocessed, mUnplaced, source);
            if (!place.empty()) {
                mResult.refused += " (" + place + ")";
            }
        }
        for (const std::string& folder : mClimbedFolders) {
            if (mStagedFolders.count(folder) == 0) {
                mResult.folders.push_back(folder);
            }
        }
        return std::move(mResult);
    }

private:
    // Records the header the compiler opened by `path`; a header found through a search folder
    // takes its place under that folder's, anything else is refused.
    void stage(const std::string& path) {
        const SearchFolder* folder = nullptr;
        for (const SearchFolder& candidate : mFolders) {
            if (Inside(path, candidate.host) &&
                (folder == nullptr || candidate.host.size() > folder->host.size())) {
                folder = &candidate;
            }
        }
        if (folder == nullptr && Inside(path, mSourceFolder)) {
            // Beside the source: on the device, beside its copy, where nothing is staged.
            refuse(path, "the header " + path + " is reached by the name \"" +
                             path.substr(mSourceFolder.size() + 1) +
                             "\", which leads out of the folders the device can be given");
            return;
        }
        if (folder == nullptr) {
            refuse(path, "the header " + path +
                             " is included by its absolute path, which the device does not have");
            return;
        }
        const std::string name = path.substr(folder->host.size() + 1);
        const std::string device =
            fs::path(folder->device + "/" + name).lexically_normal().generic_string();
        if (!Inside(device, mDeviceRoot)) {
            refuse(path, "the header " + path + " is reached by the name \"" + name +
                             "\", which leads out of the folders the device can be given");
            return;
        }
        std::error_code error;
        const std::string identity = fs::canonical(path, error).generic_string();
        const auto [placed, added] = mPlaced.emplace(device, identity);
        if (!added) {
            if (placed->second != identity) {
                refuse(path, "the headers " + placed->second + " and " + identity +
                                 " would take the same place on the device, " + device);
            }
            return;
        }
        FoldersBeforeClimbs(folder->device, name, mClimbedFolders);
        for (std::string up = ParentOf(device); Inside(up, mDeviceRoot); up = ParentOf(up)) {
            mStagedFolders.insert(up);
        }
        mResult.headers.push_back({path, device});
    }

    void addMissing(const std::string& name) {
        if (std::find(mResult.missing.begin(), mResult.missing.end(), name) ==
            mResult.missing.end()) {
            mResult.missing.push_back(name);
        }
    }

    void refuse(const std::string& header, const std::string& why) {
        if (mResult.refused.empty()) {
            mResult.refused = why;
            mUnplaced = header;
        }
    }

    std::string mDeviceRoot;
    std::vector<SearchFolder> mFolders;
    std::vector<std::string> mWords; // the options for the compiler, the folders absolute
    HeaderStaging mResult;
    std::string mUnplaced;     // the header refused first, whose include is to be named
    std::string mSourceFolder; // where the copy of the source lies
    // Each place on the device, with the real path of the header staged there.
    std::map<std::string, std::string> mPlaced;
    // The folders the pushes make, and those the lookups pass through.
    std::set<std::string> mStagedFolders;
    std::set<std::string> mClimbedFolders;
};

} // namespace

void ConvertBuildOptionsToRemote(const std::string& options, std::string& output,
                                 const std::string& deviceRoot) {
    std::vector<std::string> words;
    if (!SplitShellWords(options, words)) {
        output = options;
        return;
    }
    // Each folder a word of its own, apart from its option.
    output.clear();
    SearchOption found;
    for (std::size_t at = 0; at < words.size(); ++at) {
        std::vector<std::string> remote{words[at]};
        if (SearchOptionAt(words, at, found)) {
            remote = {found.option, DeviceFolder(found.folder, deviceRoot)};
            at += found.words - 1;
        }
        for (const std::string& word : remote) {
            output += (output.empty() ? "" : " ") + QuoteForDeviceShell(word);
        }
    }
}

HeaderStaging GetIncludeFilesOnHost(const std::string& code, const std::string& options,
                                    const std::string& deviceRoot) {
    std::vector<std::string> words;
    if (!SplitShellWords(options, words)) {
        // Options the compiler refuses: it reads no header.
        return HeaderStaging();
    }
    return HeaderSearch(words, deviceRoot).run(code);
}

} // namespace Zavik::OpenCL::Tools
