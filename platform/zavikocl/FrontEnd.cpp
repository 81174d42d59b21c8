// FrontEnd.cpp - the compiler's front end on its own, run on a program's source.
#include "FrontEnd.h"

#include "BuildOptions.h"
#include "Language.h"

#include "common/RunProgram.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Zavik::OpenCL::Driver {

namespace {

// compare() cuts the range to the text's length, so a text shorter than the prefix compares
// unequal instead of throwing.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool isExecutable(const std::string& path) {
    struct stat info {};
    // A directory can pass the X_OK test as well, hence the check for a regular file.
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The major version of the language a build compiles in.
int languageMajor(const DeviceLanguage& device, const std::vector<std::string>& words) {
    // The part after "=" is kept: "-cl-std=CL3.0" gives "CL3.0". Without a "=", npos + 1 wraps to
    // 0 and the whole text stays.
    std::string value =
        device.defaultLanguageOption.empty()
            ? std::string()
            : device.defaultLanguageOption.substr(device.defaultLanguageOption.find('=') + 1);
    // The loop runs to the end so that the last -cl-std= word wins; 8 is the length of that
    // prefix.
    for (const std::string& word : words) {
        if (startsWith(word, "-cl-std=")) {
            value = word.substr(8);
        }
    }
    LanguageVersion version;
    // A value that does not parse gives 0, which keeps the 3.0 features out of the arguments.
    return parseLanguageVersion(value, version) ? version.major : 0;
}

} // namespace

std::vector<std::string> frontEndArguments(const std::string& compiler,
                                           const DeviceLanguage& device,
                                           const std::vector<std::string>& compilerWords,
                                           const std::string& sourceFile) {
    // "-x cl" names the language because standard input has no file suffix to tell it from, and
    // -fsyntax-only stops before any output file is made.
    std::vector<std::string> argv{compiler,
                                  "-x",
                                  "cl",
                                  "-fsyntax-only",
                                  "-fno-color-diagnostics",
                                  "-fno-caret-diagnostics",
                                  "-fno-diagnostics-fixit-info",
                                  "-Qunused-arguments"};
    if (!device.defaultLanguageOption.empty()) {
        argv.push_back(device.defaultLanguageOption);
    }
    // The list is applied from left to right, so "-all" must come first: it clears the compiler's
    // own set, and each ",+name" then switches one back on.
    std::string extensions = "-cl-ext=-all";
    for (const std::string& extension : device.extensions) {
        extensions += ",+" + extension;
    }
    if (languageMajor(device, compilerWords) >= 3) {
        for (const std::string& feature : device.features) {
            extensions += ",+" + feature;
        }
    }
    argv.insert(argv.end(), {"-Xclang", extensions});
    // Only source from standard input gets this option; a named file needs its relative includes
    // resolved from the working directory.
    if (sourceFile.empty()) {
        argv.insert(argv.end(), {"-Xclang", kNoWorkingDirectory});
    }
    // The user's macros first, as the runtime has them: the lines of "<command line>" its
    // diagnostics name are the user's own.
    argv.insert(argv.end(), compilerWords.begin(), compilerWords.end());
    if (!device.openclVersion.empty()) {
        argv.push_back("-D__OPENCL_VERSION__=" + device.openclVersion);
    }
    if (device.imageSupport) {
        argv.push_back("-D__IMAGE_SUPPORT__=1");
    }
    argv.push_back(sourceFile.empty() ? std::string("-") : sourceFile);
    return argv;
}

std::string frontEndCompiler() {
#ifdef ZAVIKOCL_CLANG
    // The path fixed at build time goes before the usual install places, and the first executable
    // found is taken.
    if (isExecutable(ZAVIKOCL_CLANG)) {
        return ZAVIKOCL_CLANG;
    }
#endif
    for (const char* path : {"/usr/bin/clang-15", "/usr/lib/llvm-15/bin/clang"}) {
        if (isExecutable(path)) {
            return path;
        }
    }
    return {};
}

bool runFrontEnd(const std::vector<std::string>& argv, const std::string& source,
                 std::string& report) {
    const int status = Tools::RunProgram(argv, &report, &source);
    // Any other exit code counts as a run: a source with errors makes the compiler exit with 1,
    // and its report is still wanted. 127 is the customary code for a command that could not be
    // started.
    return WIFEXITED(status) && WEXITSTATUS(status) != 127;
}

} // namespace Zavik::OpenCL::Driver
