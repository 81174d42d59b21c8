// BuildLog.cpp - build logs in the form the kit's tools read.
#include "BuildLog.h"

#include <regex>

namespace Zavik::OpenCL::Driver {

namespace {

// The compiler names the program's source by the temporary file it wrote it to.
bool isProgramSource(const std::string& path) {
    static const std::regex sourceFile(R"((^|/)tempfile_[^/]*\.cl$)");
    return std::regex_search(path, sourceFile);
}

std::string rewriteLine(const std::string& line) {
    static const std::string kinds = "(fatal error|error|warning|note|remark)";
    // "<kind>: <file>:<line>:<column>: <message>", the compiler's usual form here,
    static const std::regex kindFirst("^" + kinds + R"(: (.+):(\d+):(\d+): (.*)$)");
    // and "<file>:<line>:<column>: <kind>: <message>".
    static const std::regex fileFirst(R"(^(.+):(\d+):(\d+): )" + kinds + ": (.*)$");

    std::smatch m;
    if (std::regex_match(line, m, kindFirst) && isProgramSource(m[2].str())) {
        return "1:" + m[3].str() + ":" + m[4].str() + ": " + m[1].str() + ": " + m[5].str();
    }
    if (std::regex_match(line, m, fileFirst) && isProgramSource(m[1].str())) {
        return "1:" + m[2].str() + ":" + m[3].str() + ": " + m[4].str() + ": " + m[5].str();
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
