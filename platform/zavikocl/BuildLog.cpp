// BuildLog.cpp - build logs in the form the kit's tools read.
#include "BuildLog.h"

#include <cctype>

namespace Zavik::OpenCL::Driver {

namespace {

const char* const kKinds[] = {"fatal error", "error", "warning", "note", "remark"};

// The compiler names the program's source by the temporary file it wrote it to.
bool isProgramSource(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    static const std::string prefix = "tempfile_";
    static const std::string suffix = ".cl";
    return name.size() > prefix.size() + suffix.size() &&
           name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

size_t digitsAt(const std::string& text, size_t at) {
    size_t end = at;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) {
        ++end;
    }
    return end - at;
}

struct Location {
    std::string file, line, column;
    size_t after = 0; // index after the ": " that ends the location
};

// ":<line>:<column>: " at `colon`; the file is what comes before, from `fileStart`.
bool locationAt(const std::string& text, size_t fileStart, size_t colon, Location& location) {
    size_t at = colon + 1;
    const size_t lineDigits = digitsAt(text, at);
    if (lineDigits == 0 || text.compare(at + lineDigits, 1, ":") != 0) {
        return false;
    }
    const size_t columnAt = at + lineDigits + 1;
    const size_t columnDigits = digitsAt(text, columnAt);
    if (columnDigits == 0 || text.compare(columnAt + columnDigits, 2, ": ") != 0) {
        return false;
    }
    location.file = text.substr(fileStart, colon - fileStart);
    location.line = text.substr(at, lineDigits);
    location.column = text.substr(columnAt, columnDigits);
    location.after = columnAt + columnDigits + 2;
    return true;
}

// The kind that starts `text` at `at`, followed by ": ".
const char* kindAt(const std::string& text, size_t at) {
    for (const char* kind : kKinds) {
        const std::string word = std::string(kind) + ": ";
        if (text.compare(at, word.size(), word) == 0) {
            return kind;
        }
    }
    return nullptr;
}

std::string kitForm(const Location& location, const char* kind, const std::string& message) {
    return "1:" + location.line + ":" + location.column + ": " + kind + ": " + message;
}

std::string rewriteLine(const std::string& line) {
    // "<kind>: <file>:<line>:<column>: <message>", the compiler's usual form here.
    if (const char* kind = kindAt(line, 0)) {
        const size_t fileStart = std::string(kind).size() + 2;
        for (size_t colon = line.find(':', fileStart); colon != std::string::npos;
             colon = line.find(':', colon + 1)) {
            Location location;
            if (locationAt(line, fileStart, colon, location) && isProgramSource(location.file)) {
                return kitForm(location, kind, line.substr(location.after));
            }
        }
    }
    // "<file>:<line>:<column>: <kind>: <message>".
    for (size_t colon = line.find(':'); colon != std::string::npos;
         colon = line.find(':', colon + 1)) {
        Location location;
        if (!locationAt(line, 0, colon, location) || !isProgramSource(location.file)) {
            continue;
        }
        if (const char* kind = kindAt(line, location.after)) {
            return kitForm(location, kind,
                           line.substr(location.after + std::string(kind).size() + 2));
        }
    }
    return line;
}

} // namespace

std::string rewriteBuildLog(const std::string& log) {
    std::string result;
    result.reserve(log.size());
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        const bool lastLine = end == std::string::npos;
        if (lastLine) {
            end = log.size();
        }
        result += rewriteLine(log.substr(start, end - start));
        if (!lastLine) {
            result += '\n';
        }
        start = end + 1;
    }
    return result;
}

} // namespace Zavik::OpenCL::Driver
