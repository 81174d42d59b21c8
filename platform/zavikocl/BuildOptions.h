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

// Folders opened for the length of one build; closed when the last copy goes.
class OpenFolders {
public:
    OpenFolders() = default;
    OpenFolders(const OpenFolders&) = delete;
    OpenFolders& operator=(const OpenFolders&) = delete;
    OpenFolders(OpenFolders&& other) noexcept;
    OpenFolders& operator=(OpenFolders&& other) noexcept;
    ~OpenFolders();
    // A name of the open folder `path` that holds no blank or quote; empty when it cannot be
    // opened as a folder.
    std::string open(const std::string& path);

private:
    void closeAll();
    std::vector<int> m_descriptors;
};

// What a build, compile or link asked of the driver beyond the compiler's options.
struct BuildRequest {
    std::string forwarded; // the option words for the runtime, the driver's own options cut out
    std::string llvmDumpPath;
    std::string asmDumpPath;
    bool valid = true;
    std::string problem; // why the options are not valid
    // The folders of the include options, in option order.
    std::vector<IncludeFolder> includeFolders;
    OpenFolders openFolders;
};

// Splits `options` (may be null) into words as a shell would (quotes and backslashes, nothing
// expanded), takes out the dump paths of -dump-opt-llvm=PATH and -dump-opt-asm=PATH (a later
// occurrence replaces an earlier one) and -g, and writes the other words for the runtime, whose
// option reading splits at blanks and reads a double-quoted part as one piece: a word with a blank
// is quoted after its option name (-D"N=a b"). An include folder with a blank or a quote, which
// the runtime cannot hand on whole, is given by another name of the same open folder; one that
// cannot be opened is left out, as the compiler skips a folder it cannot read. Not valid when a
// quote is left open, a word ends in a lone backslash or a dump option has no path.
BuildRequest splitBuildOptions(const char* options);

} // namespace Zavik::OpenCL::Driver
