// BuildOptions.h - the driver's own build options, taken out before the compiler sees them, and
// the rest written so that the runtime's option reading gives its compiler each word whole.
#pragma once

#include <string>
#include <vector>

namespace Zavik::OpenCL::Driver {

// A folder of an include option as the runtime's compiler names it (`named`, which the headers
// found there are named after in the build log) and as the user wrote it (`written`).
struct IncludeFolder {
    std::string named;
    std::string written;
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
extern const std::string kSourcePrologue;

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
    // The value of every -cl-std= option, in option order.
    std::vector<std::string> languageVersions;
    OpenFiles openFiles;
};

// Splits `options` (may be null) into words as a shell would (quotes and backslashes, nothing
// expanded), takes out the dump paths of -dump-opt-llvm=PATH and -dump-opt-asm=PATH and -g, and
// writes the other words for the runtime, whose option reading splits at blanks and reads a
// double-quoted part as one piece but drops every double quote: a word with a blank is quoted
// after its option name (-D"N=a b"). When a macro option holds what that reading cannot carry (a
// double quote, a line end or tab), the macro options are written to a file in memory instead, in
// their order, as the compiler would define them, and kDefinitionsMacro names it. An include
// folder with a blank or a quote, which the runtime cannot hand on whole, is given by another name
// of the same open folder; one that cannot be opened is left out, as the compiler skips a folder
// it cannot read. Not valid when a quote is left open, a word ends in a lone backslash or a dump
// option has no path.
BuildRequest splitBuildOptions(const char* options);

// The lines that define the macro options `words` (-DNAME, -DNAME=VALUE, -UNAME, also with the
// name as the next word) in their order, as the compiler defines them from its command line.
std::string definitionsOf(const std::vector<std::string>& words);

} // namespace Zavik::OpenCL::Driver
