// Rules of the source tree that a reading of the text can check, over the product's own sources
// (its tests, benchmarks, fuzzers and examples aside):
// - the user's text crosses to bytes and back as UTF-8 only: no Latin-1 or local 8-bit
//   conversion but of a literal or of a file suffix;
// - a source that names the per-user temporary directory opens its files there only through the
//   opener of the kit's own files (UserFiles.h): no open by name that follows a link;
// - build options are split into words in one place only (ShellWords);
// - no header offers a static data member that anyone may change;
// - no part of the debugger finds its session through a static pointer: each is handed what it
//   reads of the session when it is made;
// - what the product throws is a KitError, or one of the few signals listed with their catchers;
//   so no catch waits for an int, a string or a QString, which nothing throws;
// - the panels' exchanges with their servers wait on the window's thread (a loop of events of
//   their own, a blocking wait for a process) nowhere but where such a wait is still listed;
// - no class inherits the server client: a panel holds its client (and may be its Owner).
// Each rule is first shown to catch what it is about, on a few lines made for it, and then held
// against the tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The product's folders; below them, folders of tests and test programs are not the product's.
const char* const kProductFolders[] = {"common", "compiler",    "debugger",
                                       "engine", "platform",    "protocol",
                                       "server", "typedvalues", "workbench"};
const std::set<std::string> kNotProduct = {"tests", "testing", "bench", "fuzz", "examples"};

std::string SourceRoot() {
    const char* root = std::getenv("KIT_SOURCE_DIR");
    return root != nullptr ? root : "";
}

// The product's C++ sources and headers, as paths relative to the root, in a stable order.
std::vector<std::string> ProductFiles(const std::string& root) {
    std::vector<std::string> files;
    for (const char* folder : kProductFolders) {
        const fs::path top = fs::path(root) / folder;
        if (!fs::is_directory(top)) {
            continue;
        }
        for (auto it = fs::recursive_directory_iterator(top);
             it != fs::recursive_directory_iterator(); ++it) {
            if (it->is_directory() && kNotProduct.count(it->path().filename().string()) != 0) {
                it.disable_recursion_pending();
                continue;
            }
            const std::string extension = it->path().extension().string();
            if (it->is_regular_file() && (extension == ".cpp" || extension == ".h")) {
                files.push_back(fs::relative(it->path(), root).string());
            }
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `text` with its comments blanked (line ends kept, so that line numbers stay) and, when asked,
// the contents of its string and character literals blanked as well (the quotes stay).
std::string WithoutComments(const std::string& text, bool blankLiterals) {
    std::string out = text;
    enum { Code, Line, Block, String, Char } state = Code;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        switch (state) {
        case Code:
            if (c == '/' && next == '/') {
                state = Line;
                out[i] = ' ';
            } else if (c == '/' && next == '*') {
                state = Block;
                out[i] = ' ';
            } else if (c == '"' && !(i > 0 && text[i - 1] == 'R')) {
                state = String;
            } else if (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(
                                                   text[i - 1])))) { // not a digit separator
                state = Char;
            }
            break;
        case Line:
            if (c == '\n') {
                state = Code;
            } else {
                out[i] = ' ';
            }
            break;
        case Block:
            if (c == '*' && next == '/') {
                out[i] = out[i + 1] = ' ';
                ++i;
                state = Code;
            } else if (c != '\n') {
                out[i] = ' ';
            }
            break;
        case String:
        case Char:
            if (c == '\\') {
                if (blankLiterals) {
                    out[i] = ' ';
                    if (next != '\n' && i + 1 < out.size()) {
                        out[i + 1] = ' ';
                    }
                }
                ++i;
            } else if (c == (state == String ? '"' : '\'')) {
                state = Code;
            } else if (blankLiterals && c != '\n') {
                out[i] = ' ';
            }
            break;
        }
    }
    return out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

// --- Latin-1 and local 8-bit conversions ---

const std::regex kConversion(R"(\b(toLatin1|fromLatin1|toLocal8Bit|fromLocal8Bit)\b)");

// The conversions that touch no user text, by what they convert: a literal, a named constant, a
// file suffix, and the few tables of literals and names the code spells out.
const std::regex kLiteralConversions[] = {
    std::regex(R"(from(Latin1|Local8Bit)\(\s*(u8)?")"),         // a literal
    std::regex(R"(from(Latin1|Local8Bit)\(\s*k[A-Z]\w*\s*\))"), // a named constant
    std::regex(R"(suffix\(\)\.toLatin1\(\))"),                  // a file's suffix, an image format
    // The axes' and components' names and the tool icons and labels, each a literal of a table.
    std::regex(R"(QString::fromLatin1\((names\[j\]|axes\[axis\]|icon|label)\))"),
    // The image formats Qt reads, named by Qt in ASCII.
    std::regex(R"(QString::fromLatin1\(format\))"),
    // One byte of a file classed as white space, not text converted.
    std::regex(R"(QChar::fromLatin1\(c\)\.isSpace\(\))"),
};

// The lines of `text` that convert something else than a literal or a suffix, as "line: text".
std::vector<std::string> Latin1Findings(const std::string& text) {
    std::vector<std::string> findings;
    const std::vector<std::string> lines = Lines(WithoutComments(text, false));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // The expressions are slow where the sanitizers watch: only the lines that may match.
        if (line.find("Latin1") == std::string::npos &&
            line.find("Local8Bit") == std::string::npos) {
            continue;
        }
        const auto matches = std::distance(
            std::sregex_iterator(line.begin(), line.end(), kConversion), std::sregex_iterator());
        long allowed = 0;
        for (const std::regex& literal : kLiteralConversions) {
            allowed += std::distance(std::sregex_iterator(line.begin(), line.end(), literal),
                                     std::sregex_iterator());
        }
        if (matches > allowed) {
            findings.push_back(std::to_string(i + 1) + ": " + line);
        }
    }
    return findings;
}

// --- Files in the per-user temporary directory ---

// What names a path in the per-user temporary directory.
const std::regex kPerUserPath(
    R"(\b(GetTempDir|TempDirPath|ServerLogPath|ServerErrorLogPath|ForwardClaimPath|AutoSavePath|RestoreMarkPath|pulledCopyPath|ErrorLogPath)\s*\()");

// Opens by name that follow a link, or make a file or folder without the opener's checks. A
// unique name made by mkstemp, mkdtemp or a temporary file or folder of Qt is made exclusively,
// with mode 0600 or 0700, and is the kit's own: those stay allowed.
const std::regex kOpenByName(
    R"(std::[io]?fstream\b|\bfopen\s*\(|(^|[^\w.>:])(::)?open\s*\([^;]*\bO_[A-Z]|(\.|->)open\(\s*QIODevice|\b(ReadFileContents|WriteContentToFile|OpenRegularFile|ReadWholeFile|WriteOutputFile)\s*\(|\bmkdir\s*\(|\bmkpath\s*\(|\bQSaveFile\b)");

// The opener itself and the maker of the directory.
const std::set<std::string> kOpeners = {"common/src/UserFiles.cpp", "common/src/Paths.cpp"};

// The lines that open by name in a source that names the per-user directory; none when it names
// it nowhere.
std::vector<std::string> PerUserFindings(const std::string& text) {
    const std::string code = WithoutComments(text, true);
    const std::vector<std::string> lines = Lines(code);
    // Each name holds "TempDir" or "Path".
    if (std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
            return (line.find("TempDir") != std::string::npos ||
                    line.find("Path") != std::string::npos) &&
                   std::regex_search(line, kPerUserPath);
        })) {
        return {};
    }
    std::vector<std::string> findings;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (std::regex_search(lines[i], kOpenByName)) {
            findings.push_back(std::to_string(i + 1) + ": " + lines[i]);
        }
    }
    return findings;
}

// --- Splitting build options ---

// Options split at " -", or options text split or read word by word with something else than
// the shell-style splitting.
const std::regex kOptionSplit(
    R"(\b(split|find|rfind|indexOf|lastIndexOf|contains|section)\s*\(\s*(QStringLiteral\(|QLatin1String\()?"\s+-|[Oo]ptions\w*(\(\))?\s*(\.|->)\s*split\s*\(|istringstream\s+\w+\s*[({]\s*\w*[Oo]ptions|\bsplit\w*\s*\([^;]*[Oo]ptions\w*\s*,\s*(boost::)?is_any_of)");

const char kWordSplitter[] = "common/src/ShellWords.cpp";

std::vector<std::string> OptionSplitFindings(const std::string& text) {
    std::vector<std::string> findings;
    const std::vector<std::string> lines = Lines(WithoutComments(text, false));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if ((line.find(" -") != std::string::npos || line.find("split") != std::string::npos ||
             line.find("istringstream") != std::string::npos) &&
            std::regex_search(line, kOptionSplit)) {
            findings.push_back(std::to_string(i + 1) + ": " + lines[i]);
        }
    }
    return findings;
}

// --- Public mutable statics ---

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// `declaration` without its template argument lists, so that a type such as
// std::function<void(int)> does not pass for a function's parameters.
std::string WithoutTemplateArguments(const std::string& declaration) {
    std::string out;
    int depth = 0;
    for (const char c : declaration) {
        if (c == '<') {
            ++depth;
        } else if (c == '>' && depth > 0) {
            --depth;
        } else if (depth == 0) {
            out += c;
        }
    }
    return out;
}

// The name a static data member declaration declares when it is one that may be changed; empty
// for anything else (a function, a constant, not static).
std::string MutableStaticName(const std::string& statement) {
    static const std::regex kStatic(R"(^static\b)");
    static const std::regex kConstant(R"(\b(const|constexpr)\b)");
    static const std::regex kName(R"((\w+)\s*(\[[^\]]*\]\s*)*(=.*)?$)");
    if (statement.find("static") == std::string::npos) {
        return std::string();
    }
    const std::string text = Trimmed(WithoutTemplateArguments(statement));
    if (!std::regex_search(text, kStatic) || std::regex_search(text, kConstant)) {
        return std::string();
    }
    const std::size_t initializer = text.find('=');
    const std::string declarator = text.substr(0, initializer);
    if (declarator.find('(') != std::string::npos) {
        return std::string(); // a function (or a pointer to one, which is not worth telling apart)
    }
    std::smatch name;
    return std::regex_search(declarator, name, kName) ? name[1].str() : std::string();
}

// The public static data members that may be changed, declared in `text`, by name.
std::vector<std::string> PublicMutableStatics(const std::string& text) {
    struct Scope {
        bool isClass;
        bool isPublic;
    };
    std::vector<Scope> scopes;
    std::vector<std::string> found;
    std::string statement;
    const std::string code = WithoutComments(text, true);
    const auto publicClassScope = [&scopes] {
        return !scopes.empty() && scopes.back().isClass && scopes.back().isPublic;
    };
    const auto check = [&] {
        if (publicClassScope()) {
            const std::string name = MutableStaticName(statement);
            if (!name.empty()) {
                found.push_back(name);
            }
        }
    };
    static const std::regex kClassKey(R"(\b(class|struct|union)\b)");
    // An access label, also after a macro such as Q_OBJECT that ends in no semicolon.
    static const std::regex kAccess(
        R"((^|\s)(public|protected|private|signals|Q_SIGNALS)(\s+(slots|Q_SLOTS))?$)");
    bool lineStart = true;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (lineStart && c == '#') { // a preprocessor line
            const std::size_t end = code.find('\n', i);
            i = end == std::string::npos ? code.size() : end;
            continue;
        }
        lineStart = c == '\n' || (lineStart && (c == ' ' || c == '\t'));
        if (c == ':' && i + 1 < code.size() && code[i + 1] == ':') {
            statement += "::";
            ++i;
            continue;
        }
        if (c == ':') {
            std::smatch access;
            const std::string label = Trimmed(statement);
            if (!scopes.empty() && scopes.back().isClass && label.size() < 64 &&
                std::regex_search(label, access, kAccess) &&
                label.find_first_of("(;{") == std::string::npos) {
                scopes.back().isPublic = access[2] != "protected" && access[2] != "private";
                statement.clear();
                continue;
            }
        }
        if (c == '{') {
            check();
            std::smatch key;
            const std::string head = Trimmed(statement);
            bool isClass = false;
            bool isPublic = false;
            if (head.find('(') == std::string::npos && head.find('=') == std::string::npos &&
                (head.find("class") != std::string::npos ||
                 head.find("struct") != std::string::npos ||
                 head.find("union") != std::string::npos) &&
                std::regex_search(head, key, kClassKey) && head.find("enum") == std::string::npos) {
                // The last class key decides ("template <class T> struct S").
                std::string last;
                for (auto it = std::sregex_iterator(head.begin(), head.end(), kClassKey);
                     it != std::sregex_iterator(); ++it) {
                    last = (*it)[1];
                }
                isClass = true;
                isPublic = last != "class";
            }
            scopes.push_back({isClass, isPublic});
            statement.clear();
        } else if (c == '}') {
            if (!scopes.empty()) {
                scopes.pop_back();
            }
            statement.clear();
        } else if (c == ';') {
            check();
            statement.clear();
        } else {
            statement += c;
        }
    }
    return found;
}

// --- Static pointers to a debug session ---

// A static, thread-local or namespace-level pointer or reference to a session's model, or the
// definition of a static member of that kind outside its class.
const std::regex kSessionBackPointer(
    R"(((\b(static|thread_local)\s+(inline\s+)?|^)(const\s+)?|^\s*)(Zavik::OpenCL::Tools::)?(OclProgramModel|GlobalWorkGroupModel|DebugSession|KernelDebugger|SessionContext)\s*(const\s*)?[*&]\s*(const\s+)?\w+(::\w+)?\s*(=|;|\{))");

std::vector<std::string> SessionBackPointerFindings(const std::string& text) {
    std::vector<std::string> findings;
    const std::vector<std::string> lines = Lines(WithoutComments(text, true));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // The expression is slow where the sanitizers watch: only the lines that may match.
        std::smatch match;
        if ((line.find("Model") == std::string::npos && line.find("Session") == std::string::npos &&
             line.find("KernelDebugger") == std::string::npos) ||
            !std::regex_search(line, match, kSessionBackPointer)) {
            continue;
        }
        // Indented without `static`: a local variable or a member, unless it defines a member
        // of a class (`Type* Class::name`), which only a static member can be out of its class.
        const std::string found = match.str(0);
        const bool staticKind = found.find("static") != std::string::npos ||
                                found.find("thread_local") != std::string::npos;
        const bool unindented = !line.empty() && line[0] != ' ' && line[0] != '\t';
        const bool outOfClass = std::regex_search(found, std::regex(R"([*&]\s*\w+::\w+)"));
        if (staticKind || unindented || outOfClass) {
            findings.push_back(std::to_string(i + 1) + ": " + Trimmed(line));
        }
    }
    return findings;
}

// --- What is thrown ---

// The only types thrown besides KitError: signals that never leave the code that catches them,
// and the standard and library failures their callers already catch as such.
const std::set<std::string> kThrownSignals = {
    "ServerExit",              // the server's end with its exit status, caught by its main
    "RunStopped",              // a kernel's run stopped by a signal, an abort or its client gone
    "TransportFailure",        // a broken connection, caught where the connection is served
    "PeerGone",                // a connection its peer closed, a TransportFailure caught as one
    "CastFailure",             // a typed value that does not fit, caught by its checker
    "std::bad_alloc",          // memory exhaustion, caught as the runtime's own
    "boost::bad_lexical_cast", // a version text that does not read, caught with the cast's own
    "boost::system::system_error", // a failed system call, caught as the library's own
};

// The throws of something else than a KitError, as "line: text"; a rethrow (`throw;`) is none.
std::vector<std::string> ForeignThrowFindings(const std::string& text) {
    static const std::regex kThrow(R"(\bthrow\b\s*([A-Za-z_][\w:]*)?)");
    std::vector<std::string> findings;
    const std::string code = WithoutComments(text, true);
    if (code.find("throw") == std::string::npos) {
        return findings;
    }
    const std::vector<std::string> lines = Lines(code);
    for (auto it = std::sregex_iterator(code.begin(), code.end(), kThrow);
         it != std::sregex_iterator(); ++it) {
        const std::size_t after = static_cast<std::size_t>(it->position(0) + it->length(0));
        const std::size_t next = code.find_first_not_of(" \t\r\n", after);
        const std::string type = (*it)[1].str();
        if (type.empty() && next != std::string::npos && code[next] == ';') {
            continue;
        }
        if (type == "KitError" || kThrownSignals.count(type) != 0) {
            continue;
        }
        const auto line = static_cast<std::size_t>(
            std::count(code.begin(), code.begin() + it->position(0), '\n'));
        findings.push_back(std::to_string(line + 1) + ": " + Trimmed(lines[line]));
    }
    return findings;
}

// The catches of a type nothing throws (an int, a string, a QString), as "line: text".
std::vector<std::string> DeadCatchFindings(const std::string& text) {
    static const std::regex kDeadCatch(
        R"(\bcatch\s*\(\s*(const\s+)?(int|unsigned|long|QString|std::string)\b)");
    std::vector<std::string> findings;
    const std::string code = WithoutComments(text, true);
    const std::vector<std::string> lines = Lines(code);
    for (auto it = std::sregex_iterator(code.begin(), code.end(), kDeadCatch);
         it != std::sregex_iterator(); ++it) {
        const auto line = static_cast<std::size_t>(
            std::count(code.begin(), code.begin() + it->position(0), '\n'));
        findings.push_back(std::to_string(line + 1) + ": " + Trimmed(lines[line]));
    }
    return findings;
}

// --- Waits on the window's thread in the panels' exchanges ---

// A loop of events inside a command (whatever is queued is dispatched there, for objects the
// command has deleted or is about to), or a blocking wait for a process.
const std::regex kWindowWait(
    R"(\b(processEvents|EventWait|QEventLoop|waitForFinished|waitForStarted|waitForReadyRead|awaitExchangeEnd)\b)");

// The sources of the panels' exchanges with their servers.
bool ExchangeSource(const std::string& file) {
    static const std::set<std::string> kFiles = {
        "workbench/analysis/src/AnalyzerConnection.cpp",
        "workbench/analysis/src/AnalyzerPanelController.cpp",
        "workbench/analysis/src/KernelAnalyzerFacade.cpp",
        "workbench/debugpanel/src/DebugSessionController.cpp",
        "workbench/debugpanel/src/Dispatcher.cpp",
        "workbench/serverclient/src/DeviceLink.cpp",
        "workbench/serverclient/src/Messenger.cpp",
        "workbench/serverclient/src/ServerClient.cpp",
        "workbench/serverclient/src/ServerInstance.cpp",
        "workbench/shell/src/SessionController.cpp",
    };
    return kFiles.count(file) != 0;
}

// "line: code" of each wait in `text`, its includes, comments and literals aside.
std::vector<std::string> WindowWaitFindings(const std::string& text) {
    std::vector<std::string> found;
    const std::vector<std::string> lines = Lines(WithoutComments(text, true));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (Trimmed(lines[i]).rfind("#include", 0) != 0 &&
            std::regex_search(lines[i], kWindowWait)) {
            found.push_back(std::to_string(i + 1) + ": " + lines[i]);
        }
    }
    return found;
}

// A call that asks adb something and waits for its answer.
const std::regex kAdbCall(
    R"(\b(CheckRemoteDeviceIsOnline|AdbDeviceState|DescribeUnusableDevice|DescribeAdbDevice|EndOrphanedServers|RemoveStagingsLeftOnDevice|RunAdbCommand|AddServerForward|PullServerFile|stageHeaders)\()");

// "line: code" of each adb call in `text` outside the work handed to RunDeviceWork (which runs
// off the window's thread), its comments and literals aside.
std::vector<std::string> WindowAdbFindings(const std::string& text) {
    const std::string code = WithoutComments(text, true);
    // The spans of RunDeviceWork's arguments.
    std::vector<std::pair<std::size_t, std::size_t>> offThread;
    const std::string work = "RunDeviceWork(";
    for (std::size_t at = code.find(work); at != std::string::npos; at = code.find(work, at + 1)) {
        std::size_t end = at + work.size();
        for (int depth = 1; end < code.size() && depth > 0; ++end) {
            depth += code[end] == '(' ? 1 : code[end] == ')' ? -1 : 0;
        }
        offThread.emplace_back(at, end);
    }
    std::vector<std::string> found;
    const std::vector<std::string> lines = Lines(code);
    // The lines as written, literals and all, to name what was found.
    const std::vector<std::string> written = Lines(WithoutComments(text, false));
    std::size_t start = 0;
    for (std::size_t i = 0; i < lines.size(); start += lines[i].size() + 1, ++i) {
        std::smatch call;
        if (!std::regex_search(lines[i], call, kAdbCall)) {
            continue;
        }
        const std::size_t at = start + static_cast<std::size_t>(call.position(0));
        const bool inWork = std::any_of(offThread.begin(), offThread.end(), [at](const auto& span) {
            return at > span.first && at < span.second;
        });
        if (!inWork) {
            found.push_back(std::to_string(i + 1) + ": " + written[i]);
        }
    }
    return found;
}

// --- What inherits the server client ---

// A class head that names ServerClient among its bases (its nested Owner aside).
const std::regex
    kServerClientBase(R"(\b(class|struct)\s+\w+(\s+final)?\s*:[^{;]*\bServerClient\b(?!\s*::))");

// "line: head" of each class in `text` that inherits ServerClient, comments aside.
std::vector<std::string> ServerClientHeirFindings(const std::string& text) {
    std::vector<std::string> found;
    // The expression is slow where the sanitizers watch: only the texts that may match.
    if (text.find("ServerClient") == std::string::npos) {
        return found;
    }
    const std::string code = WithoutComments(text, true);
    for (auto it = std::sregex_iterator(code.begin(), code.end(), kServerClientBase);
         it != std::sregex_iterator(); ++it) {
        const auto at = code.begin() + it->position(0);
        found.push_back(std::to_string(std::count(code.begin(), at, '\n') + 1) + ": " +
                        Trimmed(it->str(0)));
    }
    return found;
}

// --- The rules, first on lines made to break them ---

TEST(StructureRules, CatchWhatTheyAreAbout) {
    const struct {
        const char* code;
        bool latin1;
    } conversions[] = {
        {"const QByteArray b = path.toLocal8Bit();", true},
        {"QString t = QString::fromLatin1(bytes.data());", true},
        {"out = name.toLatin1();", true},
        {"QString::fromLocal8Bit(why.c_str())", true},
        {"QString::fromLatin1(\"X:\")", false},
        {"QString::fromLatin1(kNoSession)", false},
        {"save(&b, QFileInfo(p).suffix().toLatin1().constData())", false},
        {"// toLatin1 in a comment", false},
        {"UserText(why.c_str())", false},
    };
    for (const auto& line : conversions) {
        EXPECT_EQ(Latin1Findings(line.code).size(), line.latin1 ? 1u : 0u) << line.code;
    }

    const struct {
        const char* code;
        bool found;
    } opens[] = {
        {"p = GetTempDir() + \"x\";\nstd::ofstream out(p);", true},
        {"p = GetTempDir() + \"x\";\nstd::ifstream in(p);", true},
        {"p = TempDirPath();\nQFile f(p);\nf.open(QIODevice::ReadOnly);", true},
        {"p = GetTempDir();\nint fd = open(p.c_str(), O_RDONLY | O_NOFOLLOW);", true},
        {"p = GetTempDir();\nint fd = ::open(p.c_str(), O_RDONLY);", true},
        {"p = GetTempDir();\nbool open(const std::string& path) {", false},
        {"p = GetTempDir();\nstd::string t = ReadFileContents(p);", true},
        {"p = GetTempDir();\nQDir().mkpath(p);", true},
        {"p = GetTempDir();\nint fd = OpenUserFile(p, O_RDONLY, ForeignEntry::Refuse);\n"
         "log.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);",
         false},
        {"p = GetTempDir() + \"d-XXXXXX\";\nmkdtemp(p.data());", false},
        // A source that names no per-user path opens the user's own files as it likes.
        {"std::ofstream out(chosenPath);", false},
    };
    for (const auto& file : opens) {
        EXPECT_EQ(PerUserFindings(file.code).empty(), !file.found) << file.code;
    }

    const struct {
        const char* code;
        bool found;
    } splits[] = {
        {"for (size_t at = options.find(\" -\"); ...)", true},
        {"const QStringList words = options.split(' ');", true},
        {"const QStringList words = buildOptions().split(QLatin1Char(' '));", true},
        {"std::istringstream words(options);", true},
        {"boost::split(words, m_options, boost::is_any_of(\" \"));", true},
        {"if (!SplitShellWords(options, words)) {", false},
        {"os.split(QLatin1Char(' '), Qt::SkipEmptyParts)", false},
        {"std::istringstream lines(listing);", false},
    };
    for (const auto& line : splits) {
        EXPECT_EQ(OptionSplitFindings(line.code).size(), line.found ? 1u : 0u) << line.code;
    }

    const struct {
        const char* header;
        std::vector<std::string> names;
    } statics[] = {
        {"class A {\npublic:\n    static QString ADBPath;\n    static bool enabled;\n};",
         {"ADBPath", "enabled"}},
        {"struct B {\n    static std::vector<int> list;\n};", {"list"}},
        {"class C {\npublic:\n    static std::function<void(int)> hook;\n};", {"hook"}},
        {"class D {\n    static int hidden;\npublic:\n    static int count();\n"
         "    static const int kMax = 3;\n    static constexpr char kName[] = \"d\";\n};",
         {}},
        {"class E {\nprivate:\n    static int shared;\npublic slots:\n    void f();\n};", {}},
        {"struct F {\nprivate:\n    static int g;\npublic:\n    static inline int h{0};\n};",
         {"h"}},
        {"namespace n {\nstatic int notAMember;\n}", {}},
        {"class Q : public QDialog {\n    Q_OBJECT\npublic:\n    static QString path;\n};",
         {"path"}},
        {"class G {\npublic:\n    static int table[4];\n    static void set(int v) {\n"
         "        static int local;\n    }\n};",
         {"table"}},
    };
    for (const auto& header : statics) {
        EXPECT_EQ(PublicMutableStatics(header.header), header.names) << header.header;
    }
    const struct {
        const char* code;
        bool found;
    } backPointers[] = {
        {"class P {\n    static OclProgramModel* m_oclProgModel;\n};", true},
        {"OclProgramModel* MicroKernelModel::m_oclProgModel = nullptr;", true},
        {"class L {\n    static GlobalWorkGroupModel* m_globalWorkGroup;\n};", true},
        {"GlobalWorkGroupModel* LocalWorkGroupModel::m_globalWorkGroup = nullptr;", true},
        {"static const DebugSession* current = nullptr;", true},
        {"void f() {\n    static KernelDebugger* last;\n}", true},
        {"thread_local OclProgramModel* t_model = nullptr;", true},
        {"SessionContext* g_session = nullptr;", true},
        {"class M {\n    static inline OclProgramModel& s_model{other};\n};", true},
        // A part given its session, and the uses of one, are no back-pointers.
        {"class G {\n    const SessionContext& m_session;\n};", false},
        {"    OclProgramModel* model = m_session->model();", false},
        {"static OclProgramModel* create(cl_program program);", false},
        {"auto* model = static_cast<OclProgramModel*>(data);", false},
        {"// static OclProgramModel* m_oclProgModel;", false},
        {"static cl_int4 m_Sxyz;", false},
    };
    for (const auto& line : backPointers) {
        EXPECT_EQ(SessionBackPointerFindings(line.code).size(), line.found ? 1u : 0u) << line.code;
    }

    const struct {
        const char* code;
        bool found;
    } throws[] = {
        {"throw -102;", true},
        {"throw static_cast<int>(status);", true},
        {"throw kHostMemoryExhausted;", true},
        {"throw std::string(\"no device\");", true},
        {"throw \"no device\";", true},
        {"throw std::runtime_error(why);", true},
        {"throw QString(\"x\");", true},
        {"throw\n    -1;", true},
        {"throw failure;", true},
        {"throw KitError(\"No debug session is running\");", false},
        {"throw KitError(status, \"Could not make the state buffers\");", false},
        {"throw\n    KitError(text);", false},
        {"} catch (...) {\n    throw;\n}", false},
        {"throw ServerExit{1};", false},
        {"// throw -102;", false},
        {"error = \"cannot throw 5\";", false},
        {"const bool nothrow_ok = true;", false},
    };
    for (const auto& line : throws) {
        EXPECT_EQ(ForeignThrowFindings(line.code).size(), line.found ? 1u : 0u) << line.code;
    }
    const struct {
        const char* code;
        bool found;
    } catches[] = {
        {"} catch (const QString& text) {", true},
        {"} catch (int status) {", true},
        {"} catch (const std::string& text) {", true},
        {"} catch (const KitError& error) {", false},
        {"} catch (const std::exception& error) {", false},
        {"// } catch (const QString& text) {", false},
    };
    for (const auto& line : catches) {
        EXPECT_EQ(DeadCatchFindings(line.code).size(), line.found ? 1u : 0u) << line.code;
    }

    const struct {
        const char* code;
        bool found;
    } waits[] = {
        {"    QEventLoop loop;", true},
        {"    loop.exec(QEventLoop::ExcludeUserInputEvents);", true},
        {"    QCoreApplication::processEvents();", true},
        {"    const EventWait waiting;", true},
        {"    process->waitForFinished(2000);", true},
        {"    return awaitExchangeEnd(*mMessenger, limit);", true},
        {"#include <QEventLoop>", false},
        {"    // no processEvents here", false},
        {"    connection.callLater(*m, code, {}, check, done);", false},
    };
    for (const auto& line : waits) {
        EXPECT_EQ(WindowWaitFindings(line.code).size(), line.found ? 1u : 0u) << line.code;
    }

    const struct {
        const char* code;
        bool found;
    } adbCalls[] = {
        {"    if (!CheckRemoteDeviceIsOnline(serial, adb)) {", true},
        {"    EndOrphanedServers(adb, first, last);", true},
        {"    RunDeviceWork(this, limit, [s] { CheckRemoteDeviceIsOnline(s, a); }, {});", false},
        {"    RunDeviceWork(\n  this, limit,\n  [s] {\n  RunAdbCommand(a, {\"devices\"});\n  },\n  "
         "{});",
         false},
        {"    // CheckRemoteDeviceIsOnline(serial, adb) in a comment", false},
    };
    for (const auto& line : adbCalls) {
        EXPECT_EQ(WindowAdbFindings(line.code).size(), line.found ? 1u : 0u) << line.code;
    }

    const struct {
        const char* code;
        bool found;
    } heirs[] = {
        {"class AnalyzerConnection : public QObject, public ServerClient {", true},
        {"class Core\n    : public QObject,\n      private Zavik::OpenCL::Tools::ServerClient {",
         true},
        {"struct Probe final : ServerClient {};", true},
        {"class AnalyzerConnection : public QObject, private ServerClient::Owner {", false},
        {"class Dispatcher : public QObject {\n    ServerClient mClient;", false},
        {"// class Old : public ServerClient {", false},
    };
    for (const auto& line : heirs) {
        EXPECT_EQ(ServerClientHeirFindings(line.code).size(), line.found ? 1u : 0u) << line.code;
    }
}

// --- The rules held against the tree ---

class SourceTree : public testing::Test {
protected:
    void SetUp() override {
        m_root = SourceRoot();
        ASSERT_FALSE(m_root.empty()) << "KIT_SOURCE_DIR names no source tree";
        m_files = ProductFiles(m_root);
        // A tree that could not be walked would pass every rule.
        ASSERT_GT(m_files.size(), 100u) << m_root;
    }
    std::string text(const std::string& file) const { return ReadAll(m_root + "/" + file); }

    std::string m_root;
    std::vector<std::string> m_files;
};

TEST_F(SourceTree, UserTextIsConvertedAsUtf8Only) {
    for (const std::string& file : m_files) {
        for (const std::string& finding : Latin1Findings(text(file))) {
            ADD_FAILURE() << file << ":" << finding;
        }
    }
}

TEST_F(SourceTree, PerUserFilesAreOpenedThroughTheOpenerOnly) {
    // By their code (wherever it moves): opens of files elsewhere in sources that also name the
    // per-user directory, and the opens there that wait for their owners' rework.
    const std::set<std::string> elsewhere = {
        // The compiler's input and the outputs the user named.
        "return ReadFileContents(path);",
        "switch (WriteOutputFile(path, bytes, &why)) {",
        "switch (WriteOutputFile(destination, bytes, &why)) {",
        // A build's temporary file in the system's temporary directory (QTemporaryFile), filled
        // with what was pulled into the per-user directory.
        "if (!target.open(QIODevice::ReadWrite)) {",
        // The user's chosen export, and a temporary file in the system's directory; the
        // pictures of the same source go into the per-user directory through the opener.
        "file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);",
        "if (!file->open(QIODevice::WriteOnly)) {",
    };
    for (const std::string& file : m_files) {
        if (kOpeners.count(file) != 0 || file.compare(file.size() - 4, 4, ".cpp") != 0) {
            continue;
        }
        for (const std::string& finding : PerUserFindings(text(file))) {
            const std::string code = Trimmed(finding.substr(finding.find(':') + 1));
            if (elsewhere.count(code) == 0) {
                ADD_FAILURE() << file << ":" << finding;
            }
        }
    }
}

TEST_F(SourceTree, BuildOptionsAreSplitByTheShellWordsOnly) {
    for (const std::string& file : m_files) {
        if (file == kWordSplitter) {
            continue;
        }
        for (const std::string& finding : OptionSplitFindings(text(file))) {
            ADD_FAILURE() << file << ":" << finding;
        }
    }
}

TEST_F(SourceTree, NoHeaderOffersAStaticAnyoneMayChange) {
    // An LLVM pass is known by the address of its ID, which LLVM takes as a char& and no one
    // writes.
    const std::set<std::string> passIdentities = {
        "DbgInfoCompletePass.h:ID",
        "FuncSplitterPass.h:ID",
    };
    for (const std::string& file : m_files) {
        if (file.compare(file.size() - 2, 2, ".h") != 0) {
            continue;
        }
        const std::string header = fs::path(file).filename().string();
        for (const std::string& name : PublicMutableStatics(text(file))) {
            const std::string entry = header + ":" + name;
            EXPECT_TRUE(passIdentities.count(entry) != 0)
                << file << ": " << name << " is a public static anyone may change";
        }
    }
}

TEST_F(SourceTree, NoDebuggerPartFindsItsSessionThroughAStatic) {
    std::size_t debuggerFiles = 0;
    for (const std::string& file : m_files) {
        if (file.rfind("debugger/", 0) != 0) {
            continue;
        }
        ++debuggerFiles;
        for (const std::string& finding : SessionBackPointerFindings(text(file))) {
            ADD_FAILURE() << file << ":" << finding;
        }
    }
    EXPECT_GT(debuggerFiles, 10u);
}

TEST_F(SourceTree, OnlyKitErrorsAreThrown) {
    for (const std::string& file : m_files) {
        for (const std::string& finding : ForeignThrowFindings(text(file))) {
            ADD_FAILURE() << file << ":" << finding << " throws something else than a KitError";
        }
    }
}

TEST_F(SourceTree, NoClassInheritsTheServerClient) {
    for (const std::string& file : m_files) {
        for (const std::string& finding : ServerClientHeirFindings(text(file))) {
            ADD_FAILURE() << file << ":" << finding << " inherits the server client";
        }
    }
}

TEST_F(SourceTree, NoCatchWaitsForATypeNothingThrows) {
    for (const std::string& file : m_files) {
        for (const std::string& finding : DeadCatchFindings(text(file))) {
            ADD_FAILURE() << file << ":" << finding << " catches a type nothing throws";
        }
    }
}

} // namespace

TEST_F(SourceTree, ThePanelsExchangesWaitOnTheWindowsThreadOnlyWhereListed) {
    // By file and code: the waits not yet made a state of their panel. The kernel list, the
    // kernel choice, the user's unbindings, a run from its set-up to its end (its results, the
    // unbinding after it, a stop), the idle server's ping and the time-out question wait nowhere;
    // nothing may be added here.
    const std::set<std::string> notYetConverted = {
        // The restore question at start.
        "SessionController.cpp|const EventWait asking;",
    };
    for (const std::string& file : m_files) {
        if (!ExchangeSource(file)) {
            continue;
        }
        const std::string name = fs::path(file).filename().string();
        for (const std::string& finding : WindowWaitFindings(text(file))) {
            const std::string code = Trimmed(finding.substr(finding.find(':') + 1));
            if (notYetConverted.count(name + "|" + code) == 0) {
                ADD_FAILURE() << file << ":" << finding;
            }
        }
    }
}

TEST_F(SourceTree, ThePanelsAskAdbOffTheWindowsThreadOnlyButWhereListed) {
    // By file and code: the adb calls the window's thread still waits for. Nothing may be added.
    const std::set<std::string> notYetConverted = {};
    for (const std::string& file : m_files) {
        if (!ExchangeSource(file)) {
            continue;
        }
        const std::string name = fs::path(file).filename().string();
        for (const std::string& finding : WindowAdbFindings(text(file))) {
            const std::string code = Trimmed(finding.substr(finding.find(':') + 1));
            if (notYetConverted.count(name + "|" + code) == 0) {
                ADD_FAILURE() << file << ":" << finding;
            }
        }
    }
}

TEST_F(SourceTree, TheMainWindowsPartsAndTabsAreWiredByTheWindow) {
    // The window hands its parts what they work on and connects the tabs' signals when it adds
    // them: none of them holds the window as such or connects to its slots.
    const std::set<std::string> parts = {
        "workbench/shell/include/shell/EditorTabs.h",
        "workbench/shell/src/EditorTabs.cpp",
        "workbench/shell/include/shell/FindCommands.h",
        "workbench/shell/src/FindCommands.cpp",
        "workbench/shell/include/shell/RYXTab.h",
        "workbench/shell/src/RYXTab.cpp",
        "workbench/shell/include/shell/SessionController.h",
        "workbench/shell/src/SessionController.cpp",
        "workbench/shell/include/shell/AnalysisBoards.h",
        "workbench/shell/src/AnalysisBoards.cpp",
        "workbench/shell/include/shell/BuildDriver.h",
        "workbench/shell/src/BuildDriver.cpp",
    };
    std::size_t seen = 0;
    for (const std::string& file : m_files) {
        if (parts.count(file) == 0) {
            continue;
        }
        ++seen;
        const std::vector<std::string> lines = Lines(WithoutComments(text(file), true));
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find("RYXMainWindow&") != std::string::npos ||
                lines[i].find("&RYXMainWindow::") != std::string::npos) {
                ADD_FAILURE() << file << ":" << i + 1 << ": " << Trimmed(lines[i]);
            }
        }
    }
    EXPECT_EQ(seen, parts.size());
}

TEST_F(SourceTree, EachPanelShowsItsBoxesInOnePlace) {
    // A panel's parts tell the user through the panel's own reporter, so that a box's parent,
    // title and buttons are decided in one place and a test can take the boxes in.
    const std::vector<std::pair<std::string, std::string>> reporters = {
        {"workbench/analysis/", "workbench/analysis/src/PanelHooks.cpp"},
        {"workbench/debugpanel/", "workbench/debugpanel/src/DebuggerFacade.cpp"},
    };
    for (const auto& [folder, reporter] : reporters) {
        bool reporterSeen = false;
        for (const std::string& file : m_files) {
            if (file.rfind(folder, 0) != 0) {
                continue;
            }
            const std::vector<std::string> lines = Lines(WithoutComments(text(file), true));
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (lines[i].find("QMessageBox::") == std::string::npos) {
                    continue;
                }
                if (file == reporter) {
                    reporterSeen = true;
                } else {
                    ADD_FAILURE() << file << ":" << i + 1 << ": " << Trimmed(lines[i])
                                  << " (boxes of this panel go through " << reporter << ")";
                }
            }
        }
        EXPECT_TRUE(reporterSeen) << reporter;
    }
}
