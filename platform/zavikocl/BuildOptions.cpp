// BuildOptions.cpp - the driver's own build options, taken out before the compiler sees them.
#include "BuildOptions.h"

#include <cctype>
#include <cstring>

namespace Zavik::OpenCL::Driver {

namespace {

bool isBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool startsWith(const std::string& text, size_t at, const char* prefix) {
    return text.compare(at, std::strlen(prefix), prefix) == 0;
}

// Reads the value that starts at `at` up to the first blank outside double quotes. Quote
// characters group and are dropped. Returns false for an unclosed quote.
bool readValue(const std::string& text, size_t& at, std::string& value) {
    bool quoted = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && isBlank(c)) {
            break;
        } else {
            value += c;
        }
    }
    return !quoted;
}

} // namespace

BuildRequest splitBuildOptions(const char* options) {
    static const char kLlvm[] = "-dump-opt-llvm=";
    static const char kAsm[] = "-dump-opt-asm=";

    BuildRequest request;
    const std::string text = options ? options : "";
    size_t at = 0;
    while (at < text.size()) {
        if (isBlank(text[at])) {
            request.forwarded += text[at++];
            continue;
        }
        const size_t wordStart = at;
        std::string* target = nullptr;
        if (startsWith(text, at, kLlvm)) {
            target = &request.llvmDumpPath;
            at += std::strlen(kLlvm);
        } else if (startsWith(text, at, kAsm)) {
            target = &request.asmDumpPath;
            at += std::strlen(kAsm);
        }
        if (target) {
            std::string value;
            if (!readValue(text, at, value) || value.empty()) {
                request.valid = false;
            }
            *target = value;
            continue;
        }
        // Any other word is copied as it stands, quotes and all, up to a blank outside quotes.
        bool quoted = false;
        for (; at < text.size() && (quoted || !isBlank(text[at])); ++at) {
            if (text[at] == '"') {
                quoted = !quoted;
            }
        }
        // With -g the runtime gives the work-item built-ins it links in debug information that
        // no reader accepts (each drops it with a verifier complaint), so it never gets -g: its
        // program then carries no debug information, which is what every reader kept anyway.
        if (text.compare(wordStart, at - wordStart, "-g") == 0) {
            continue;
        }
        request.forwarded.append(text, wordStart, at - wordStart);
    }
    return request;
}

} // namespace Zavik::OpenCL::Driver
