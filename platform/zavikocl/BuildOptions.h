// BuildOptions.h - the driver's own build options, taken out before the compiler sees them, and
// the rest written so that the runtime's option reading gives its compiler each word whole.
#pragma once

#include <string>
#include <vector>

namespace Zavik::OpenCL::Driver {

// A folder of an include option as the runtime's compiler names it (`named`, which the headers
// found there are named after in the build log) and as the user wrote it (`written`). A folder of
// -iquote is searched for quoted includes alone, before the folders of -I.
struct IncludeFolder {
    std::string named;
    std::string written;
    bool quoteOnly = false;
};

// Files opened for the length of one build; closed when the last copy goes.
class OpenFiles {
public:
    OpenFiles() = default;
    OpenFiles(const OpenFiles&) = delete;
    OpenFiles& operator=(const OpenFiles&) = delete;
    OpenFiles(OpenFiles&& other) noexcept;
    OpenFiles& operator=(OpenFiles&& other) noexcept;
    ~OpenFiles();
    // A name of the open folder `path` that holds no blank or quote; empty when it cannot be
    // opened as a folder.
    std::string folder(const std::string& path);
    // A name, without blank or quote, of a file in memory that holds `text`; empty when it cannot
    // be made.
    std::string text(const std::string& text);

private:
    void closeAll();
    std::vector<int> m_descriptors;
};

// The macro that names the file of definitions the runtime cannot be given as options, and the
// lines every program's source starts with to include it (they end by numbering the next line 1,
// so that the source keeps its line numbers).
inline constexpr const char kDefinitionsMacro[] = "__ZAVIKOCL_DEFINITIONS";
// The macro that names the file which includes the program's source file where it is (see
// sourceFileWords); the source text the program holds is then skipped.
inline constexpr const char kSourceFileMacro[] = "__ZAVIKOCL_SOURCE_FILE";
extern const std::string kSourcePrologue;
// What follows every program's source: the end of the part the source file replaces.
extern const std::string kSourceEpilogue;

// The driver's own option that names the file a program's source was read from, as the
// application's command line names it (relative to the working directory of the call or
// absolute): the compiler then reads that file where it is, as it reads a file it is given.
inline constexpr const char kSourceFileOption[] = "-source-file=";

// What a build, compile or link asked of the driver beyond the compiler's options.
struct BuildRequest {
    std::string forwarded; // the option words for the runtime, the driver's own options cut out
    // Every path of every -dump-opt-llvm= and -dump-opt-asm=, in option order.
    std::vector<std::string> llvmDumpPaths;
    std::vector<std::string> asmDumpPaths;
    bool valid = true;
    std::string problem; // why the options are not valid
    // The folders of the include options, in option order.
    std::vector<IncludeFolder> includeFolders;
    // The compiler's option words as the user wrote them (the driver's own and -g left out), for
    // a compiler that takes an argument vector.
    std::vector<std::string> compilerWords;
    // The file the source was read from (kSourceFileOption), the last one given; empty when
    // none is named. The include folders are then named with a last "/." component, so that
    // the names the compiler gives their headers are told apart from the source's folder.
    std::string sourceFile;
    // Words the front end that reads that file where it is needs besides the written ones (the
    // overlay that shows it holding the program's text).
    std::vector<std::string> frontEndWords;
    // Whether the compiler reads that file where it is (sourceFileWords).
    bool sourceInPlace = false;
    // The compiler's option words exactly as written (the driver's own left out): the command
    // line of a compiler that reads the source file where it is, from the working directory of
    // the call.
    std::vector<std::string> writtenWords;
    // The value of the -cl-std= option that counts: the last, as the compiler takes it (none or
    // one).
    std::vector<std::string> languageVersions;
    // That -cl-std= option, the version's name in the runtime's spelling (-cl-std=CL1.0), for the
    // runtime's compiler; it is not among the forwarded words.
    std::vector<std::string> languageWords;
    // Option words for the runtime's compiler that the runtime's option check refuses (the
    // folders of -iquote), for compilerOnlyOption; not among the forwarded words.
    std::vector<std::string> compilerOnlyWords;
    OpenFiles openFiles;
};

// Splits `options` (may be null) into words as a shell would (quotes and backslashes, nothing
// expanded), takes out the dump paths of -dump-opt-llvm=PATH and -dump-opt-asm=PATH and -g, and
// writes the other words for the runtime, whose option reading splits at blanks and reads a
// double-quoted part as one piece but drops every double quote: a word with a blank is quoted
// after its option name (-D"N=a b"). When a macro option holds what that reading cannot carry (a
// double quote, a line end or tab), the macro options are written to a file in memory instead, in
// their order, as the compiler would define them, and kDefinitionsMacro names it. An include
// folder with a blank or a quote, which the runtime cannot hand on whole, is shown to the compiler
// as written under a name without blanks (an overlay of the file system among the
// compilerOnlyWords), so that its headers keep the names the folder as written gives them; one
// that cannot be opened is left out, as the compiler skips a folder
// it cannot read; one given by a relative path is named from the working directory of the call,
// since the compiler resolves relative paths elsewhere (see kNoWorkingDirectory); the folders of
// -iquote likewise, given to the compiler apart (compilerOnlyWords). Of several -cl-std= options
// the last counts. Not valid when a quote is left open, a word ends in a lone backslash, an
// option misses its value as the compiler reads the words (the problem is then the compiler's
// own words) or a dump option has no path.
BuildRequest splitBuildOptions(const char* options);

// The words for the runtime's compiler that make it read `request.sourceFile` where it is, in
// place of the program's text `source`, which that file holds: a file in memory that includes it
// by its absolute path is named by kSourceFileMacro, and __FILE__ names the source and the
// headers beside it or in an include folder as the compiler names them when it is given the
// file's name and the folders as written (a source folder whose name holds white space is shown
// to the compiler as given under a name without blanks); request.sourceInPlace is then set. When
// that file holds other text (an editor's unsaved changes), the compiler is shown the file holding
// the program's text (request.frontEndWords does the same for a front end run apart), so that the
// text is read as if the file held it; when that cannot be made, the program's text is built with
// the file's folder as a folder of -iquote. Empty when there is no source file, it is no regular
// file that can be read, or the file that includes it cannot be made: the program's text is built
// then.
std::vector<std::string> sourceFileWords(BuildRequest& request, const std::string& source);

// Options of the runtime's compiler for every build from source. The compiler is started with
// the working directory as its first include folder: the first option resolves relative paths
// (that folder's among them) in a place that holds nothing, so that no header is found where the
// program happens to run. The second keeps the compiler from printing summary lines of its own
// ("1 warning generated.", one for each pass of a build) on the process's standard error.
inline constexpr const char kNoWorkingDirectory[] = "-working-directory=/dev/null";
inline constexpr const char kNoSummaryLines[] = "-fno-caret-diagnostics";

// One option word that gives the runtime's compiler `words`, each a word of its own, which the
// runtime's option check refuses although its compiler takes them (the options above, and a
// language version the check does not list, such as CL1.0). The check splits the options at
// blanks alone and takes any include option; the compiler splits them at every white space: the
// words ride behind an include folder that holds nothing, separated by tabs. Empty when `words`
// is.
std::string compilerOnlyOption(const std::vector<std::string>& words);

// The lines that define the macro options `words` (-DNAME, -DNAME=VALUE, -UNAME, also with the
// name as the next word) in their order, as the compiler defines them from its command line.
std::string definitionsOf(const std::vector<std::string>& words);

} // namespace Zavik::OpenCL::Driver
