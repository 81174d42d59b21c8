// BuildOptions.cpp - the driver's own build options, taken out before the compiler sees them.
#include "BuildOptions.h"

#include "Language.h"
#include "SourceOverlay.h"

#include "common/ShellWords.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>

namespace Zavik::OpenCL::Driver {

const std::string kSourcePrologue = std::string("#ifdef ") + kDefinitionsMacro + "\n#include " +
                                    kDefinitionsMacro + "\n#endif\n#ifdef " + kSourceFileMacro +
                                    "\n#include " + kSourceFileMacro + "\n#else\n#line 1\n";
// Two line ends: a source that ends in a backslash joins only the first to its last line.
const std::string kSourceEpilogue = "\n\n#endif\n";

namespace {

// The names of the include folders the compiler is shown under names without blanks.
constexpr const char kFolderNames[] = "/__zavikocl_include_";
// The name of the source's folder shown so.
constexpr const char kSourceFolderName[] = "/__zavikocl_source";

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Characters the runtime's option reading does not keep inside a word.
bool needsQuoting(const std::string& word) {
    return word.find_first_of(" \t\n\r\v\f\"") != std::string::npos;
}

// Characters the runtime's option reading cannot carry at all: it keeps blanks only inside double
// quotes and drops every double quote.
bool cannotCarry(const std::string& word) {
    return word.find_first_of("\t\n\r\v\f\"") != std::string::npos;
}

bool isMacroOption(const std::string& word) {
    return startsWith(word, "-D") || startsWith(word, "-U");
}

// A word with blanks as the runtime reads it back whole: the part after a macro option's name, or
// else the whole word, between double quotes.
std::string forRuntime(const std::string& word) {
    if (!needsQuoting(word)) {
        return word;
    }
    if (word.size() > 2 && isMacroOption(word)) {
        return word.substr(0, 2) + "\"" + word.substr(2) + "\"";
    }
    return "\"" + word + "\"";
}

} // namespace

OpenFiles::OpenFiles(OpenFiles&& other) noexcept
    : m_descriptors(std::exchange(other.m_descriptors, {})) {}

OpenFiles& OpenFiles::operator=(OpenFiles&& other) noexcept {
    if (this != &other) {
        closeAll();
        m_descriptors = std::exchange(other.m_descriptors, {});
    }
    return *this;
}

OpenFiles::~OpenFiles() {
    closeAll();
}

void OpenFiles::closeAll() {
    for (const int descriptor : m_descriptors) {
        ::close(descriptor);
    }
    m_descriptors.clear();
}

// The runtime's compiler runs in this process, so a descriptor's name reaches the file.
std::string OpenFiles::folder(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return {};
    }
    m_descriptors.push_back(descriptor);
    return "/proc/self/fd/" + std::to_string(descriptor);
}

std::string OpenFiles::text(const std::string& text) {
    const int descriptor = ::memfd_create("zavikocl-definitions", MFD_CLOEXEC);
    if (descriptor < 0) {
        return {};
    }
    m_descriptors.push_back(descriptor);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(descriptor, text.data() + done, text.size() - done);
        if (written <= 0) {
            return {};
        }
        done += static_cast<size_t>(written);
    }
    return "/proc/self/fd/" + std::to_string(descriptor);
}

std::string compilerOnlyOption(const std::vector<std::string>& words) {
    if (words.empty()) {
        return {};
    }
    std::string option = "-I/dev/null";
    for (const std::string& word : words) {
        option += "\t" + word;
    }
    return option;
}

std::string definitionsOf(const std::vector<std::string>& words) {
    std::string lines;
    for (size_t i = 0; i < words.size(); ++i) {
        const bool define = startsWith(words[i], "-D");
        std::string macro = words[i].substr(2);
        if (macro.empty() && i + 1 < words.size()) {
            macro = words[++i];
        }
        if (!define) {
            lines += "#undef " + macro + "\n";
            continue;
        }
        // As the compiler does: the name ends at "=", the value at a line end, and a macro
        // without a value is 1.
        const size_t equals = macro.find('=');
        std::string value = equals == std::string::npos ? "1" : macro.substr(equals + 1);
        value = value.substr(0, value.find_first_of("\r\n"));
        lines += "#define " + macro.substr(0, equals) + " " + value + "\n";
    }
    return lines;
}

namespace {

// Takes the words of a build's options into a request, each kind of option by a function of its
// own: the dump paths, the language version, the include folders, the macros and what is left.
class OptionReader {
public:
    OptionReader(BuildRequest& request, const std::vector<std::string>& words)
        : m_request(request), m_words(words) {}

    void read() {
        for (m_at = 0; m_at < m_words.size(); ++m_at) {
            const std::string& word = m_words[m_at];
            if (takeDumpPath(word)) {
                continue;
            }
            // With -g the runtime gives the work-item built-ins it links in debug information
            // that no reader accepts (each drops it with a verifier complaint), so it never gets
            // -g: its program then carries no debug information, which is what every reader kept
            // anyway.
            if (word.empty() || word == "-g") {
                continue;
            }
            if (startsWith(word, "-cl-std=")) {
                takeLanguageVersion(word);
                continue;
            }
            if (startsWith(word, kSourceFileOption)) {
                continue;
            }
            if (startsWith(word, "-iquote") && (word.size() > 7 || m_at + 1 < m_words.size())) {
                takeIncludeFolder(word, true);
                continue;
            }
            if (startsWith(word, "-I") && (word.size() > 2 || m_at + 1 < m_words.size())) {
                takeIncludeFolder(word, false);
                continue;
            }
            m_request.compilerWords.push_back(word);
            if (isMacroOption(word)) {
                forwardMacroWord(word);
                if (word.size() == 2 && m_at + 1 < m_words.size()) {
                    const std::string& name = m_words[++m_at];
                    m_request.compilerWords.push_back(name);
                    forwardMacroWord(name);
                }
                continue;
            }
            m_forwarded.push_back(forRuntime(word));
        }
    }

    // The words for the runtime, the macros in a file of their own when it cannot carry them.
    void finish() {
        if (!m_remaps.empty()) {
            const std::string overlay = m_request.openFiles.text(folderOverlayDocument(m_remaps));
            if (overlay.empty()) {
                m_request.valid = false;
                m_request.problem = "no room for the include folders the options name";
                return;
            }
            m_request.compilerOnlyWords.insert(m_request.compilerOnlyWords.end(),
                                               {"-ivfsoverlay", overlay});
        }
        if (!m_macrosCarried && !defineMacrosInFile()) {
            return;
        }
        for (const std::string& word : m_forwarded) {
            m_request.forwarded += (m_request.forwarded.empty() ? "" : " ") + word;
        }
    }

private:
    bool takeDumpPath(const std::string& word) {
        static const std::string kLlvm = "-dump-opt-llvm=";
        static const std::string kAsm = "-dump-opt-asm=";
        std::vector<std::string>* dumpPaths = startsWith(word, kLlvm)  ? &m_request.llvmDumpPaths
                                              : startsWith(word, kAsm) ? &m_request.asmDumpPaths
                                                                       : nullptr;
        if (dumpPaths == nullptr) {
            return false;
        }
        dumpPaths->push_back(word.substr(word.find('=') + 1));
        if (dumpPaths->back().empty()) {
            m_request.valid = false;
            m_request.problem = "dump option without a path";
        }
        return true;
    }

    void takeLanguageVersion(const std::string& word) {
        // The last one counts, as for the compiler; the runtime reads the version only in its
        // own spelling.
        m_request.languageVersions.assign(1, word.substr(8));
        LanguageVersion version;
        m_request.languageWords.assign(1, parseLanguageVersion(word.substr(8), version)
                                              ? "-cl-std=" + languageOptionValue(version)
                                              : word);
        m_request.compilerWords.push_back(word);
    }

    // An include option, its folder in the word or in the next one.
    void takeIncludeFolder(const std::string& word, bool quoteOnly) {
        const std::string option = quoteOnly ? "-iquote" : "-I";
        const std::string folder =
            word.size() > option.size() ? word.substr(option.size()) : m_words[++m_at];
        if (folder.empty()) {
            m_request.compilerWords.push_back(word);
            if (word.size() == option.size()) {
                m_request.compilerWords.push_back(folder);
            }
            return;
        }
        std::error_code ec;
        std::string absolute =
            folder.front() == '/' ? folder : std::filesystem::absolute(folder, ec).string();
        if (ec) {
            absolute = folder;
        }
        m_request.compilerWords.push_back(option + absolute);
        std::string named = m_request.sourceFile.empty() ? absolute : absolute + "/.";
        if (needsQuoting(absolute)) {
            // The runtime cannot hand such a name on whole: the compiler is shown the folder,
            // as written, under a name without blanks, and names the headers found there as it
            // names them given the folder as written.
            if (m_request.openFiles.folder(absolute).empty()) {
                return;
            }
            named = std::string(kFolderNames) + std::to_string(m_remaps.size());
            m_remaps.emplace_back(named, folder);
        }
        m_request.includeFolders.push_back({named, folder, quoteOnly});
        if (quoteOnly) {
            m_request.compilerOnlyWords.insert(m_request.compilerOnlyWords.end(), {option, named});
        } else {
            m_forwarded.push_back("-I" + named);
        }
    }

    void forwardMacroWord(const std::string& macroWord) {
        m_macroWords.push_back(macroWord);
        m_macroPlaces.push_back(m_forwarded.size());
        m_forwarded.push_back(forRuntime(macroWord));
        m_macrosCarried = m_macrosCarried && !cannotCarry(macroWord);
    }

    // The macro words leave the forwarded ones for a file that defines them; false when there is
    // no room for it.
    bool defineMacrosInFile() {
        const std::string file = m_request.openFiles.text(definitionsOf(m_macroWords));
        if (file.empty()) {
            m_request.valid = false;
            m_request.problem = "no room for the macro definitions the options hold";
            return false;
        }
        for (auto place = m_macroPlaces.rbegin(); place != m_macroPlaces.rend(); ++place) {
            m_forwarded.erase(m_forwarded.begin() + static_cast<std::ptrdiff_t>(*place));
        }
        m_forwarded.push_back(std::string("-D") + kDefinitionsMacro + "=<" + file + ">");
        return true;
    }

    BuildRequest& m_request;
    const std::vector<std::string>& m_words;
    size_t m_at = 0;
    std::vector<std::string> m_forwarded;
    std::vector<std::string> m_macroWords;
    std::vector<size_t> m_macroPlaces; // where the macro words are among the forwarded ones
    bool m_macrosCarried = true;
    // The folders shown under other names: each name, and the folder as written.
    std::vector<std::pair<std::string, std::string>> m_remaps;
};

} // namespace

BuildRequest splitBuildOptions(const char* options) {
    BuildRequest request;
    std::vector<std::string> words;
    if (!Tools::SplitShellWords(options ? options : "", words)) {
        request.valid = false;
        request.problem = "a quote left open or a lone backslash at the end of the options";
        return request;
    }
    // The driver's own options are no compiler's: the compiler reads the words without them.
    std::vector<std::string> compilerWords;
    for (const std::string& word : words) {
        if (startsWith(word, kSourceFileOption)) {
            request.sourceFile = word.substr(std::strlen(kSourceFileOption));
        } else if (!startsWith(word, "-dump-opt-llvm=") && !startsWith(word, "-dump-opt-asm=")) {
            compilerWords.push_back(word);
        }
    }
    request.writtenWords = compilerWords;
    const std::string missing = Tools::MissingOptionValue(compilerWords);
    if (!missing.empty()) {
        request.valid = false;
        request.problem = missing;
        return request;
    }
    OptionReader reader(request, words);
    reader.read();
    reader.finish();
    return request;
}

namespace {

bool holdsWhiteSpace(const std::string& text) {
    return text.find_first_of(" \t\n\r\v\f") != std::string::npos;
}

// The option that makes __FILE__ name a file whose name starts with `from` by `to` in its place.
void addFileNameMap(std::vector<std::string>& words, const std::string& from,
                    const std::string& to) {
    if (!holdsWhiteSpace(from) && !holdsWhiteSpace(to) && from.find('=') == std::string::npos) {
        words.push_back("-fmacro-prefix-map=" + from + "=" + to);
    }
}

} // namespace

namespace {

// The words that give the compiler the program's text `source` in place of what the file at
// `absolutePath` holds now (an editor's unsaved changes), as if the file held it: an overlay of
// the file system that shows the text at the file's path and every other file as it is, so that
// the text's quoted includes are looked for beside the file and the headers' beside each header.
// The names are those of this process (/proc/<pid>), which the front end the driver runs reads
// too. Empty when the overlay cannot be made.
std::vector<std::string> overlayWords(BuildRequest& request, const std::string& absolutePath,
                                      const std::string& source) {
    const std::string self = "/proc/" + std::to_string(::getpid()) + "/fd/";
    const auto named = [&self](const std::string& file) {
        return file.empty() ? file : self + file.substr(file.rfind('/') + 1);
    };
    const std::string text = named(request.openFiles.text(source));
    if (text.empty()) {
        return {};
    }
    const std::string overlay = named(request.openFiles.text(overlayDocument(absolutePath, text)));
    if (overlay.empty()) {
        return {};
    }
    return {"-ivfsoverlay", overlay};
}

// The words that stand the program's text beside the file it was read from, which holds other
// text, when no overlay can be made: that file's folder is searched for quoted includes.
std::vector<std::string> sourceFolderWords(BuildRequest& request, const std::string& folder) {
    std::string named = folder;
    if (needsQuoting(folder)) {
        named = request.openFiles.folder(folder);
        if (named.empty()) {
            return {};
        }
    }
    request.compilerWords.push_back("-iquote" + folder);
    request.includeFolders.push_back({named, folder, true});
    return {"-iquote", named};
}

// The absolute path of the file `name` names, when it is a regular file that can be read; empty
// otherwise.
std::string readableSource(const std::string& name) {
    namespace fs = std::filesystem;
    if (name.empty() || name.find_first_of("\"\n\r") != std::string::npos) {
        return {};
    }
    std::error_code ec;
    const fs::path absolute = fs::absolute(fs::path(name), ec);
    if (ec || !absolute.has_filename() || !fs::is_regular_file(absolute, ec) ||
        ::access(absolute.c_str(), R_OK) != 0) {
        return {};
    }
    return absolute.string();
}

} // namespace

std::vector<std::string> sourceFileWords(BuildRequest& request, const std::string& source) {
    namespace fs = std::filesystem;
    request.sourceInPlace = false;
    // A file that cannot be read where it is leaves the build to the program's text.
    std::string absolutePath = readableSource(request.sourceFile);
    if (absolutePath.empty()) {
        return {};
    }
    // A file that holds other text than the program's is shown to the compiler holding it.
    std::vector<std::string> overlay;
    if (!fileHolds(absolutePath, source)) {
        overlay = overlayWords(request, absolutePath, source);
        if (overlay.empty()) {
            return sourceFolderWords(request, fs::path(absolutePath).parent_path().string());
        }
    }
    const fs::path given(request.sourceFile);
    const fs::path absolute(absolutePath);
    // The source's folder with a last "." component: names of its own, which no include folder
    // shares (those end in "." too, but after their own path).
    std::string folder = absolute.parent_path().string() + "/.";
    std::string included = folder + "/" + absolute.filename().string();
    const std::string givenFolder = given.parent_path().string();
    // A folder whose name no file-name map can carry (white space) is shown to the compiler, as
    // given, under a name without blanks: the source and the headers beside it are named as the
    // folder as given names them.
    std::vector<std::string> folderShown;
    if (holdsWhiteSpace(folder)) {
        const std::string document = request.openFiles.text(
            folderOverlayDocument({{kSourceFolderName, givenFolder.empty() ? "." : givenFolder}}));
        if (!document.empty()) {
            folderShown = {"-ivfsoverlay", document};
            folder = kSourceFolderName;
            included = folder + "/" + absolute.filename().string();
        }
    }
    const std::string wrapper = request.openFiles.text("#include \"" + included + "\"\n");
    if (wrapper.empty()) {
        return {};
    }
    std::vector<std::string> words{std::string("-D") + kSourceFileMacro + "=<" + wrapper + ">",
                                   // Names are kept as they are, dots and all, as without a map.
                                   "-fno-file-reproducible"};
    // The compiler names a header beside a file by that file's folder as named, "." for a name
    // without one.
    if (folderShown.empty()) {
        addFileNameMap(words, included, request.sourceFile);
        addFileNameMap(words, folder + "/", (givenFolder.empty() ? "." : givenFolder) + "/");
    }
    for (const IncludeFolder& includeFolder : request.includeFolders) {
        if (!startsWith(includeFolder.named, "/proc/") &&
            !startsWith(includeFolder.named, kFolderNames)) {
            std::string written = includeFolder.written;
            while (written.size() > 1 && written.back() == '/') {
                written.pop_back();
            }
            addFileNameMap(words, includeFolder.named + "/", written + "/");
        }
    }
    // The file holding the text comes first: the folder shown finds the file through it.
    words.insert(words.end(), overlay.begin(), overlay.end());
    words.insert(words.end(), folderShown.begin(), folderShown.end());
    request.frontEndWords = overlay;
    request.sourceInPlace = true;
    return words;
}

} // namespace Zavik::OpenCL::Driver
