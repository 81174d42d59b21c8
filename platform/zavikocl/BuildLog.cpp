// BuildLog.cpp - build logs in the form the kit's tools read.
#include "BuildLog.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace Zavik::OpenCL::Driver {

namespace {

const char* const kKinds[] = {"fatal error", "error", "warning", "note", "remark"};
const std::string kSpelling = " <Spelling=";

// The deepest include chain followed, and the largest header read, when looking for an include.
constexpr int kMaxIncludeDepth = 16;
constexpr std::streamsize kMaxHeaderBytes = 4 << 20;

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The compiler names the program's source by the temporary file it wrote it to.
bool isProgramSource(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    static const std::string prefix = "tempfile_";
    static const std::string suffix = ".cl";
    return name.size() > prefix.size() + suffix.size() && startsWith(name, prefix) &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The runtime's own headers, where it renames the built-in functions for its library.
bool isRuntimeHeader(const std::string& path) {
    return path.find("/pocl/include/") != std::string::npos;
}

bool isIdentifierCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The message with the built-in functions named as the user calls them: the runtime's headers
// rename each (clamp becomes _cl_clamp) before its compiler sees the call.
std::string withUserNames(const std::string& message) {
    static const std::string kRenamed = "_cl_";
    std::string result;
    size_t from = 0;
    for (size_t at = message.find(kRenamed); at != std::string::npos;
         at = message.find(kRenamed, at + 1)) {
        const size_t after = at + kRenamed.size();
        if ((at == 0 || !isIdentifierCharacter(message[at - 1])) && after < message.size() &&
            isIdentifierCharacter(message[after])) {
            result.append(message, from, at - from);
            from = after;
        }
    }
    return result + message.substr(from);
}

bool allDigits(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

struct Place {
    std::string file, line, column;
};

// "<file>:<line>:<column>" exactly filling text[start, end).
bool placeIn(const std::string& text, size_t start, size_t end, Place& place) {
    const size_t columnColon = text.rfind(':', end - 1);
    if (columnColon == std::string::npos || columnColon <= start) {
        return false;
    }
    const size_t lineColon = text.rfind(':', columnColon - 1);
    if (lineColon == std::string::npos || lineColon <= start) {
        return false;
    }
    place.file = text.substr(start, lineColon - start);
    place.line = text.substr(lineColon + 1, columnColon - lineColon - 1);
    place.column = text.substr(columnColon + 1, end - columnColon - 1);
    return allDigits(place.line) && allDigits(place.column);
}

struct Diagnostic {
    std::string kind;
    Place place;
    bool spelled = false; // inside a macro expansion: `spelling` is where its text was written
    Place spelling;
    std::string message;
};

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

// The location starting at `start` whose end is the first one after `scanFrom` that reads as a
// location ("<place>: " or "<place> <Spelling=<place>>: "); `scanFrom` moves past it, `after` is
// where the text after it starts.
bool nextLocation(const std::string& text, size_t start, size_t& scanFrom, Diagnostic& d,
                  size_t& after) {
    for (size_t at = scanFrom; at < text.size(); ++at) {
        const bool plain = text.compare(at, 2, ": ") == 0;
        const bool spelled = !plain && text.compare(at, kSpelling.size(), kSpelling) == 0;
        if ((!plain && !spelled) || !placeIn(text, start, at, d.place)) {
            continue;
        }
        scanFrom = at + 1;
        d.spelled = spelled;
        if (plain) {
            after = at + 2;
            return true;
        }
        const size_t spellingStart = at + kSpelling.size();
        const size_t close = text.find(">: ", spellingStart);
        if (close != std::string::npos && placeIn(text, spellingStart, close, d.spelling)) {
            after = close + 3;
            return true;
        }
    }
    return false;
}

bool parseDiagnostic(const std::string& line, Diagnostic& d) {
    // "<kind>: <location>: <message>", the compiler's usual form here.
    if (const char* kind = kindAt(line, 0)) {
        const size_t start = std::string(kind).size() + 2;
        size_t scanFrom = start;
        size_t after = 0;
        if (nextLocation(line, start, scanFrom, d, after)) {
            d.kind = kind;
            d.message = line.substr(after);
            return true;
        }
    }
    // "<location>: <kind>: <message>".
    size_t scanFrom = 0;
    size_t after = 0;
    while (nextLocation(line, 0, scanFrom, d, after)) {
        if (const char* kind = kindAt(line, after)) {
            d.kind = kind;
            d.message = line.substr(after + std::string(kind).size() + 2);
            return true;
        }
    }
    return false;
}

// -1, 0 or 1 as the number written `a` is below, equal to or above the one written `b`.
int compareNumbers(const std::string& a, const std::string& b) {
    const std::string x = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    const std::string y = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    if (x.size() != y.size()) {
        return x.size() < y.size() ? -1 : 1;
    }
    return x.compare(y) < 0 ? -1 : x.compare(y) > 0 ? 1 : 0;
}

// Whether `later` comes after `earlier` in the same file.
bool comesAfter(const Place& later, const Place& earlier) {
    if (later.file != earlier.file) {
        return false;
    }
    const int lines = compareNumbers(later.line, earlier.line);
    return lines > 0 || (lines == 0 && compareNumbers(later.column, earlier.column) > 0);
}

std::string readHeader(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<size_t>(kMaxHeaderBytes), '\0');
    in.read(text.data(), kMaxHeaderBytes);
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

// The name of an "#include" line, and whether it is written in double quotes.
bool includeOf(const std::string& line, std::string& name, bool& quoted) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#') {
        return false;
    }
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0) {
        return false;
    }
    at = line.find_first_not_of(" \t", at + 7);
    if (at == std::string::npos || (line[at] != '"' && line[at] != '<')) {
        return false;
    }
    quoted = line[at] == '"';
    const size_t close = line.find(quoted ? '"' : '>', at + 1);
    if (close == std::string::npos) {
        return false;
    }
    name = line.substr(at + 1, close - at - 1);
    return !name.empty();
}

// The user's name of a file the compiler names `named`: a file of an include folder under the
// name the user gave the folder, as the compiler names a header it finds there; any other name as
// it is.
std::string userPathOf(const std::string& named, const LogContext& context) {
    if (startsWith(named, "<")) {
        return named;
    }
    for (const IncludeFolder& folder : context.includeFolders) {
        if (startsWith(named, folder.named + "/")) {
            return folder.written + named.substr(folder.named.size());
        }
    }
    return named;
}

class Rewriter {
public:
    explicit Rewriter(const LogContext& context) : m_context(context) {}

    std::string line(const std::string& text) {
        Diagnostic d;
        if (!parseDiagnostic(text, d)) {
            return text;
        }
        Place main = d.place;
        bool note = false;
        if (d.spelled) {
            // A macro's argument is reported where it is written in the use; any other text of
            // a macro where the macro is used, with where the text was written.
            if (comesAfter(d.spelling, d.place)) {
                main = d.spelling;
            } else {
                note = !startsWith(d.spelling.file, "<") && !isRuntimeHeader(d.spelling.file);
            }
        }
        std::string result;
        const std::string file = isProgramSource(main.file) ? std::string() : main.file;
        if (file != m_lastFile) {
            m_lastFile = file;
            if (!file.empty() && d.kind != "note" && !startsWith(file, "<")) {
                result += includeChain(file);
            }
        }
        result += shown(main) + ": " + d.kind + ": " + withUserNames(d.message);
        if (note) {
            result += "\n" + shown(d.spelling) + ": note: expanded from here";
        }
        return result;
    }

private:
    std::string userPath(const std::string& named) const { return userPathOf(named, m_context); }

    std::string shown(const Place& place) const {
        const std::string file = isProgramSource(place.file) ? "1" : userPath(place.file);
        return file + ":" + place.line + ":" + place.column;
    }

    std::string includeChain(const std::string& header) const {
        std::vector<std::string> chain;
        std::set<std::string> seen;
        if (!findInclude(std::string(), m_context.source, header, 0, seen, chain)) {
            return {};
        }
        std::string lines;
        for (const std::string& place : chain) {
            lines += "In file included from " + place + ":\n";
        }
        return lines;
    }

    // The compiler's name of the file `name` resolves to when included from `includer` (the
    // compiler's name; empty for the program's source); empty when none is found. The runtime
    // looks in the include folders; a quoted include of a header first beside the header, then
    // in the folders of -iquote.
    std::string resolve(const std::string& includer, const std::string& name, bool quoted) const {
        std::vector<std::string> folders;
        if (quoted && !includer.empty()) {
            folders.push_back(fs::path(includer).parent_path().string());
        }
        for (const bool quoteOnly : {true, false}) {
            for (const IncludeFolder& folder : m_context.includeFolders) {
                if (folder.quoteOnly == quoteOnly && (quoted || !quoteOnly)) {
                    folders.push_back(folder.named);
                }
            }
        }
        for (const std::string& folder : folders) {
            const std::string named = folder + "/" + name;
            std::error_code ec;
            if (fs::is_regular_file(fs::path(userPath(named)), ec)) {
                return named;
            }
        }
        return {};
    }

    bool findInclude(const std::string& includer, const std::string& text,
                     const std::string& header, int depth, std::set<std::string>& seen,
                     std::vector<std::string>& chain) const {
        std::istringstream lines(text);
        std::string line;
        for (int number = 1; std::getline(lines, line); ++number) {
            std::string name;
            bool quoted = false;
            if (!includeOf(line, name, quoted)) {
                continue;
            }
            const std::string found = resolve(includer, name, quoted);
            if (found.empty()) {
                continue;
            }
            const std::string here = (includer.empty() ? std::string("1") : userPath(includer)) +
                                     ":" + std::to_string(number);
            if (fs::path(found).lexically_normal() == fs::path(header).lexically_normal()) {
                chain.insert(chain.begin(), here);
                return true;
            }
            if (depth < kMaxIncludeDepth && seen.insert(found).second &&
                findInclude(found, readHeader(userPath(found)), header, depth + 1, seen, chain)) {
                chain.insert(chain.begin(), here);
                return true;
            }
        }
        return false;
    }

    const LogContext& m_context;
    std::string
        m_lastFile; // the compiler's name of the last diagnostic's file; empty for the source
};

} // namespace

std::string rewriteBuildLog(const std::string& log, const LogContext& context) {
    Rewriter rewriter(context);
    std::string result;
    result.reserve(log.size());
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        const bool lastLine = end == std::string::npos;
        if (lastLine) {
            end = log.size();
        }
        result += rewriter.line(log.substr(start, end - start));
        if (!lastLine) {
            result += '\n';
        }
        start = end + 1;
    }
    return result;
}

namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool isErrorKind(const std::string& kind) {
    return kind == "error" || kind == "fatal error";
}

// The kind of a line of the front end's report ("<place>: <kind>: ..." or "<kind>: ..."); empty
// for any other line.
std::string reportKind(const std::string& line) {
    Diagnostic d;
    if (parseDiagnostic(line, d)) {
        return d.kind;
    }
    const char* kind = kindAt(line, 0);
    return kind ? kind : "";
}

// One diagnostic of the front end's report with its notes and the includes that led to it.
struct ReportGroup {
    std::string text;
    bool error = false;
    std::string place; // "<file>:<line>:<column>" of the diagnostic; empty when it has none
};

std::string placeOf(const std::string& line) {
    Diagnostic d;
    return parseDiagnostic(line, d) ? d.place.file + ":" + d.place.line + ":" + d.place.column
                                    : std::string();
}

// A note of a candidate of an overloaded call that stands where the call itself is: a built-in
// function, declared by the front end at the call, has no declaration of its own to show. The
// front end lists such candidates of an ambiguous call only now and then (the same source in one
// run with them, in the next without), so the log leaves them out: the same source gives the same
// log.
bool isBuiltInCandidate(const std::string& line, const ReportGroup& group) {
    Diagnostic d;
    return parseDiagnostic(line, d) && d.kind == "note" && startsWith(d.message, "candidate ") &&
           !group.place.empty() && placeOf(line) == group.place;
}

// A line of the front end's report with the file it names (a diagnostic's, or an include's place)
// under the user's name of it.
std::string withUserPath(const std::string& line, const LogContext& context) {
    static const std::string kIncluded = "In file included from ";
    size_t start = 0;
    size_t end = std::string::npos;
    if (startsWith(line, kIncluded) && line.size() > kIncluded.size() && line.back() == ':') {
        start = kIncluded.size();
        end = line.rfind(':', line.size() - 2);
    } else {
        Diagnostic d;
        if (parseDiagnostic(line, d) && startsWith(line, d.place.file + ":")) {
            end = d.place.file.size();
        }
    }
    if (end == std::string::npos || end <= start) {
        return line;
    }
    return line.substr(0, start) + userPathOf(line.substr(start, end - start), context) +
           line.substr(end);
}

// The report's diagnostics, the source (read from standard input) named 1 and the headers by the
// user's names. False when the front end refused its own command line.
bool reportGroups(const std::string& report, const LogContext& context,
                  std::vector<ReportGroup>& groups) {
    static const std::regex summary(
        R"(\d+ (warning|error)s?( and \d+ (warning|error)s?)? generated\.)");
    static const std::regex ownLine(R"(clang[^ :]*: (error|warning|note|remark): .*)");
    static const std::string kStdin = "<stdin>:";
    static const std::string kIncluded = "In file included from ";
    const std::string source = context.sourceName.empty() ? kStdin : context.sourceName + ":";
    std::string includes;
    for (std::string line : linesOf(report)) {
        if (line.empty() || std::regex_match(line, summary)) {
            continue;
        }
        if (std::regex_match(line, ownLine)) {
            if (line.find(": error: ") != std::string::npos) {
                return false;
            }
            continue;
        }
        if (startsWith(line, source)) {
            line = "1:" + line.substr(source.size());
        } else if (startsWith(line, kIncluded + source)) {
            line = kIncluded + "1:" + line.substr(kIncluded.size() + source.size());
        } else if (!context.sourceName.empty()) {
            // Named as the compiler names them from the command line already.
        } else {
            line = withUserPath(line, context);
        }
        if (startsWith(line, kIncluded)) {
            includes += line + "\n";
            continue;
        }
        const std::string kind = reportKind(line);
        if ((kind == "note" || kind.empty()) && !groups.empty()) {
            if (!isBuiltInCandidate(line, groups.back())) {
                groups.back().text += includes + line + "\n";
            }
        } else {
            groups.push_back({includes + line + "\n", isErrorKind(kind), placeOf(line)});
        }
        includes.clear();
    }
    return true;
}

// The runtime's log in the kit's form, each diagnostic once (the runtime reports what its
// preprocessing found again when it compiles).
std::string runtimeLogAlone(const std::string& runtimeLog, const LogContext& context) {
    std::string result;
    std::set<std::string> seen;
    for (const std::string& line : linesOf(rewriteBuildLog(runtimeLog, context))) {
        if (!line.empty() && !reportKind(line).empty() && !seen.insert(line).second) {
            continue;
        }
        result += line + "\n";
    }
    return result;
}

} // namespace

bool holdsDiagnostics(const std::string& runtimeLog) {
    for (const std::string& line : linesOf(runtimeLog)) {
        Diagnostic d;
        if (parseDiagnostic(line, d)) {
            return true;
        }
    }
    return false;
}

std::string composeBuildLog(const std::string& runtimeLog, const std::string* frontEndReport,
                            const LogContext& context) {
    std::vector<ReportGroup> groups;
    if (!frontEndReport || !reportGroups(*frontEndReport, context, groups)) {
        return runtimeLogAlone(runtimeLog, context);
    }
    bool runtimeErrors = false;
    std::string otherLines;
    for (const std::string& line : linesOf(runtimeLog)) {
        Diagnostic d;
        if (parseDiagnostic(line, d)) {
            runtimeErrors = runtimeErrors || isErrorKind(d.kind);
        } else if (!line.empty()) {
            otherLines += line + "\n";
        }
    }
    const bool frontEndErrors =
        std::any_of(groups.begin(), groups.end(), [](const ReportGroup& g) { return g.error; });
    // The runtime failed on something the front end did not see: only its own words tell what.
    if (runtimeErrors && !frontEndErrors) {
        return runtimeLogAlone(runtimeLog, context);
    }
    std::string result;
    for (const ReportGroup& group : groups) {
        if (!group.error || runtimeErrors) {
            result += group.text;
        }
    }
    return result + otherLines;
}

} // namespace Zavik::OpenCL::Driver
