// BuildLog.cpp - making the build log readable: diagnostics name the input file, internal
// failures read as errors, and VS mode uses the file(line,column) form that an IDE's output
// view follows.
#include "OfflineCompiler.h"

#include "OutputFile.h"

#include <boost/regex.hpp>

#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

namespace Zavik::OpenCL::Tools {

namespace {

constexpr std::size_t kMarkerLength = sizeof kInternalErrorMarker - 1;

bool HasMarker(const std::string& line) {
    return line.compare(0, kMarkerLength, kInternalErrorMarker) == 0;
}

// The text with the first group of every match of `expression` replaced by `replacement`.
std::string ReplaceGroup(const std::string& text, const boost::regex& expression,
                         const std::string& replacement) {
    std::string result;
    auto from = text.cbegin();
    boost::smatch match;
    // Every match starts at the beginning of a line; what replaces its number cannot start a new
    // match, so one pass gives what replacing the first match again and again would.
    while (boost::regex_search(from, text.cend(), match, expression,
                               from == text.cbegin() ? boost::match_default
                                                     : boost::match_prev_avail)) {
        result.append(from, match[1].first);
        result += replacement;
        from = match[1].second;
    }
    result.append(from, text.cend());
    return result;
}

} // namespace

std::string OfflineCompiler::ReplaceFileName(const std::string& text) const {
    const boost::regex expression(m_fileNameRegex, boost::regex::perl);
    // The places of the includes that led to a header's diagnostic name the source the same way.
    static const boost::regex includedFrom(R"(^In file included from (\d+):\d+:$)",
                                           boost::regex::perl);
    return ReplaceGroup(ReplaceGroup(text, expression, m_inputName), includedFrom, m_inputName);
}

void OfflineCompiler::ConvertLineEnding(std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        out += text[i];
    }
    text.swap(out);
}

std::string OfflineCompiler::OutputBuildLog(const std::string& log) const {
    static const boost::regex vsLine(m_vsLineRegex, boost::regex::perl);
    std::string output;
    std::size_t start = 0;
    while (start < log.size()) {
        auto end = log.find('\n', start);
        if (end == std::string::npos) {
            end = log.size();
        }
        const std::string line = log.substr(start, end - start);
        start = end + 1;

        boost::smatch match;
        if (m_vsMode && boost::regex_match(line, match, vsLine)) {
            const std::string kind = match[4] == "Quillon" ? "warning" : match.str(4);
            // A header's diagnostic names the header (by an absolute path, or one relative to
            // where the compiler runs), every other one the input; by full paths, which the view
            // that follows them opens wherever it runs.
            const std::string named = match.str(1);
            std::error_code ec;
            const bool header = named != m_inputName &&
                                (named.rfind('/', 0) == 0 || fs::is_regular_file(named, ec));
            const std::string file = header
                                         ? fs::absolute(fs::path(named)).lexically_normal().string()
                                         : m_inputFullPath;
            output += file + "(" + match.str(2) + "," + match.str(3) + ") :" + kind +
                      " CL :" + match.str(5);
        } else if (HasMarker(line)) {
            if (m_vsMode) {
                output += m_inputFullPath + " : error CL : ";
            }
            output += line.substr(kMarkerLength);
        } else {
            output += line;
        }
        output += "\n";
    }
    ConvertLineEnding(output);
    return output;
}

int PrintLog(const std::string& path, const std::string& log, bool vsMode) {
    if (path.empty() || vsMode) {
        std::cout << log << std::endl;
        if (path.empty()) {
            return 0;
        }
    }
    std::string why;
    if (WriteOutputFile(path, log, &why) == WriteResult::Written) {
        if (vsMode) {
            std::cout << path << ": Generated build log file (double click this line to view)"
                      << std::endl;
        }
        return 0;
    }
    if (vsMode) {
        std::cout << path << " : error CL : Failed to generate build log file: " << why
                  << std::endl;
    } else {
        std::cout << "Error: Failed to write build log to file: " << path << ": " << why
                  << std::endl;
    }
    return 7;
}

} // namespace Zavik::OpenCL::Tools
