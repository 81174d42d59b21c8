// BuildOptions.cpp - the driver's own build options, taken out before the compiler sees them.
#include "BuildOptions.h"

#include "common/ShellWords.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace Zavik::OpenCL::Driver {

namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Characters the runtime's option reading does not keep inside a word.
bool needsQuoting(const std::string& word) {
    return word.find_first_of(" \t\n\r\v\f\"") != std::string::npos;
}

// A word with blanks as the runtime reads it back whole: the part after a macro option's name, or
// else the whole word, between double quotes.
std::string forRuntime(const std::string& word) {
    if (!needsQuoting(word)) {
        return word;
    }
    if (word.size() > 2 && (startsWith(word, "-D") || startsWith(word, "-U"))) {
        return word.substr(0, 2) + "\"" + word.substr(2) + "\"";
    }
    return "\"" + word + "\"";
}

} // namespace

OpenFolders::OpenFolders(OpenFolders&& other) noexcept
    : m_descriptors(std::exchange(other.m_descriptors, {})) {}

OpenFolders& OpenFolders::operator=(OpenFolders&& other) noexcept {
    if (this != &other) {
        closeAll();
        m_descriptors = std::exchange(other.m_descriptors, {});
    }
    return *this;
}

OpenFolders::~OpenFolders() {
    closeAll();
}

void OpenFolders::closeAll() {
    for (const int descriptor : m_descriptors) {
        ::close(descriptor);
    }
    m_descriptors.clear();
}

std::string OpenFolders::open(const std::string& path) {
    // The runtime's compiler runs in this process, so the descriptor's name reaches the folder.
    const int descriptor = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return {};
    }
    m_descriptors.push_back(descriptor);
    return "/proc/self/fd/" + std::to_string(descriptor);
}

BuildRequest splitBuildOptions(const char* options) {
    static const std::string kLlvm = "-dump-opt-llvm=";
    static const std::string kAsm = "-dump-opt-asm=";

    BuildRequest request;
    std::vector<std::string> words;
    if (!Tools::SplitShellWords(options ? options : "", words)) {
        request.valid = false;
        request.problem = "a quote left open or a lone backslash at the end of the options";
        return request;
    }
    const auto forward = [&request](const std::string& word) {
        if (!request.forwarded.empty()) {
            request.forwarded += ' ';
        }
        request.forwarded += word;
    };
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        std::string* dumpPath = startsWith(word, kLlvm)  ? &request.llvmDumpPath
                                : startsWith(word, kAsm) ? &request.asmDumpPath
                                                         : nullptr;
        if (dumpPath) {
            *dumpPath = word.substr(word.find('=') + 1);
            if (dumpPath->empty()) {
                request.valid = false;
                request.problem = "dump option without a path";
            }
            continue;
        }
        // With -g the runtime gives the work-item built-ins it links in debug information that
        // no reader accepts (each drops it with a verifier complaint), so it never gets -g: its
        // program then carries no debug information, which is what every reader kept anyway.
        if (word.empty() || word == "-g") {
            continue;
        }
        if (startsWith(word, "-I") && (word.size() > 2 || i + 1 < words.size())) {
            const std::string folder = word.size() > 2 ? word.substr(2) : words[++i];
            if (folder.empty()) {
                continue;
            }
            std::string named = folder;
            if (needsQuoting(folder)) {
                named = request.openFolders.open(folder);
                if (named.empty()) {
                    continue;
                }
            }
            request.includeFolders.push_back({named, folder});
            forward("-I" + named);
            continue;
        }
        forward(forRuntime(word));
    }
    return request;
}

} // namespace Zavik::OpenCL::Driver
