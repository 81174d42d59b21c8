// AndroidIncludes.cpp - the headers a kernel's build reads, found in the compiler's search order,
// and their places on a device.
#include "common/AndroidIncludes.h"

#include "common/AdbCommand.h"
#include "common/ShellWords.h"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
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

struct IncludeLine {
    std::string name;
    bool quoted; // "name": looked for beside the including file first
};

// The include lines of a text: "#include" (blanks allowed before and after the '#') followed by a
// quoted or bracketed name. A line that names a macro is the preprocessor's to expand.
std::vector<IncludeLine> IncludeLines(const std::string& text) {
    std::vector<IncludeLine> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        std::size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line[at] != '#') {
            continue;
        }
        at = line.find_first_not_of(" \t", at + 1);
        if (at == std::string::npos || line.compare(at, 7, "include") != 0) {
            continue;
        }
        at = line.find_first_not_of(" \t", at + 7);
        if (at == std::string::npos || (line[at] != '"' && line[at] != '<')) {
            continue;
        }
        const char close = line[at] == '"' ? '"' : '>';
        const std::size_t closing = line.find(close, at + 1);
        if (closing != std::string::npos) {
            lines.push_back({line.substr(at + 1, closing - at - 1), close == '"'});
        }
    }
    return lines;
}

// The text of the header at `path` (its first 16 MiB, more than any header the editor holds).
std::string HeaderText(const std::string& path) {
    constexpr std::streamsize kLimit = 16 << 20;
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<std::size_t>(kLimit), '\0');
    in.read(text.data(), kLimit);
    text.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return text;
}

// Whether the compiler would open `path` as a header: a regular file, reached through links.
bool IsHeaderFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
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
            folders.insert(walked.lexically_normal().generic_string());
        }
        walked /= part;
    }
}

// One lookup of a header: the folders it is looked for in, in order.
struct Lookup {
    const IncludeLine& line;
    const SearchFolder* beside; // the folder of the including header, for a quoted name
};

class HeaderSearch {
public:
    HeaderSearch(const std::vector<std::string>& words, std::string deviceRoot)
        : mDeviceRoot(std::move(deviceRoot)) {
        SearchOption found;
        for (std::size_t at = 0; at < words.size(); ++at) {
            if (SearchOptionAt(words, at, found)) {
                mFolders[found.group].push_back(
                    {found.folder, DeviceFolder(found.folder, mDeviceRoot)});
                at += found.words - 1;
            }
        }
    }

    HeaderStaging run(const std::string& code) {
        // A text whose includes are still to be looked for, and the folder it lies in.
        struct Includer {
            std::string text;
            SearchFolder folder;
        };
        std::deque<Includer> pending{{code, SearchFolder{}}};
        while (!pending.empty()) {
            const Includer includer = std::move(pending.front());
            pending.pop_front();
            for (const IncludeLine& line : IncludeLines(includer.text)) {
                // A name the compiler opens as it stands, wherever the device's copy would be.
                if (!line.name.empty() && line.name[0] == '/') {
                    if (IsHeaderFile(line.name)) {
                        refuse("the header " + line.name +
                               " is included by its absolute path, "
                               "which the device does not have");
                    } else {
                        addMissing(line.name);
                    }
                    continue;
                }
                const bool beside = line.quoted && !includer.folder.host.empty();
                const SearchFolder* found = find({line, beside ? &includer.folder : nullptr});
                if (found == nullptr) {
                    addMissing(line.name);
                    continue;
                }
                SearchFolder header;
                if (stage(line.name, *found, header)) {
                    pending.push_back({HeaderText(header.host),
                                       {ParentOf(header.host), ParentOf(header.device)}});
                }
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
    // The first folder of the lookup's order that holds the name; null when none does.
    const SearchFolder* find(const Lookup& lookup) const {
        if (lookup.beside != nullptr &&
            IsHeaderFile(JoinPath(lookup.beside->host, lookup.line.name))) {
            return lookup.beside;
        }
        for (int group = lookup.line.quoted ? kQuoted : kAngled; group < kGroups; ++group) {
            for (const SearchFolder& folder : mFolders[group]) {
                if (IsHeaderFile(JoinPath(folder.host, lookup.line.name))) {
                    return &folder;
                }
            }
        }
        return nullptr;
    }

    // Records the header `name` found in `folder` (`header` gets its paths); whether it is new and
    // its own includes are to be looked for.
    bool stage(const std::string& name, const SearchFolder& folder, SearchFolder& header) {
        header.host = JoinPath(folder.host, name);
        header.device = fs::path(JoinPath(folder.device, name)).lexically_normal().generic_string();
        if (!Inside(header.device, mDeviceRoot)) {
            refuse("the header " + header.host + " is reached by the name \"" + name +
                   "\", which leads out of the folders the device can be given");
            return false;
        }
        std::error_code error;
        const std::string identity = fs::canonical(header.host, error).generic_string();
        const auto [placed, added] = mPlaced.emplace(header.device, identity);
        if (!added) {
            if (placed->second != identity) {
                refuse("the headers " + placed->second + " and " + identity +
                       " would take the same place on the device, " + header.device);
            }
            return false;
        }
        FoldersBeforeClimbs(folder.device, name, mClimbedFolders);
        for (std::string up = ParentOf(header.device); Inside(up, mDeviceRoot); up = ParentOf(up)) {
            mStagedFolders.insert(up);
        }
        mResult.headers.push_back({header.host, header.device});
        return true;
    }

    void addMissing(const std::string& name) {
        if (std::find(mResult.missing.begin(), mResult.missing.end(), name) ==
            mResult.missing.end()) {
            mResult.missing.push_back(name);
        }
    }

    void refuse(const std::string& why) {
        if (mResult.refused.empty()) {
            mResult.refused = why;
        }
    }

    std::string mDeviceRoot;
    std::vector<SearchFolder> mFolders[kGroups];
    HeaderStaging mResult;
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

std::vector<std::string> GetIncludesFromCLCode(const std::string& code) {
    std::vector<std::string> names;
    for (IncludeLine& line : IncludeLines(code)) {
        names.push_back(std::move(line.name));
    }
    return names;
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
