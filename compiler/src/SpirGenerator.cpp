// SpirGenerator.cpp - running the SPIR generator from an argument vector.
#include "SpirGenerator.h"

#include "OfflineCompiler.h"
#include "OutputFile.h"
#include "common/ShellWords.h"

#include "common/HostStrings.h"
#include "common/Paths.h"
#include "common/RunProgram.h"

#include <algorithm>
#include <exception>
#include <filesystem>

namespace fs = std::filesystem;

namespace Zavik::OpenCL::Tools {

namespace {

// Set by the first failed request: the remaining SPIR outputs of the run are not attempted.
bool g_generatorFailed = false;

// The status a shell reports for a command line it cannot parse.
constexpr int kShellSyntaxStatus = 2 << 8;

} // namespace

bool SpirGeneratorArguments(bool is64, bool llvmText, const std::string& buildOptions,
                            const std::string& headerPath, const std::string& outputPath,
                            const std::string& inputPath, std::vector<std::string>& arguments) {
    std::vector<std::string> words;
    if (!buildOptions.empty() && !SplitShellWords(buildOptions, words)) {
        return false;
    }
    arguments = {"-cc1",
                 "-x",
                 "cl",
                 llvmText ? "-emit-llvm" : "-emit-llvm-bc",
                 "-triple",
                 is64 ? "spir64-unknown-unknown" : "spir-unknown-unknown",
                 "-cl-kernel-arg-info",
                 is64 ? "-D__x86_64__" : "-D__i386__"};
    // A language version the options name defines its own version macro, as in the runtime's
    // build of the same options.
    const bool namesVersion = std::any_of(words.begin(), words.end(), [](const std::string& word) {
        return word.rfind("-cl-std=", 0) == 0;
    });
    if (!namesVersion) {
        arguments.push_back("-D__OPENCL_C_VERSION__=120");
    }
    arguments.push_back("-w");
    if (!buildOptions.empty()) {
        arguments.insert(arguments.end(), words.begin(), words.end());
        // The options once more as one word, exactly as given.
        arguments.push_back("-cl-spir-compile-options=" + buildOptions);
    }
    arguments.insert(arguments.end(), {"-include-pch", headerPath, "-o", outputPath, inputPath});
    return true;
}

int copyFileContent(const std::string& source, const std::string& destination, bool /*text*/,
                    std::string& log) {
    // Text and binary copies are the same bytes on this system.
    std::string bytes;
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(source), ec)) {
        log += "Error opening input file " + source + "\n";
        return -1;
    }
    if (!ReadUserFile(source, bytes)) {
        log += "reading from file " + source + " failed\n";
        return -1;
    }
    std::string why;
    switch (WriteOutputFile(destination, bytes, &why)) {
    case WriteResult::Written:
        return 0;
    case WriteResult::OpenFailed:
        log += "Error opening output file " + destination + ": " + why + "\n";
        return -1;
    case WriteResult::WriteFailed:
    default:
        log += "writing to file " + destination + " failed: " + why + "\n";
        return -1;
    }
}

int executeSPIRGenerator(bool is64, bool llvmText, const std::string& inputPath,
                         const std::string& outputPath, const std::string& programPath,
                         std::string& log, const std::string& buildOptions) {
    if (g_generatorFailed) {
        return -1;
    }
    // A search that meets a path it cannot examine has not found the generator either: the run
    // goes on and its log tells, as for any other failed request.
    std::string generator;
    try {
        generator = GetProgramFullPath("Halvex", programPath, true);
    } catch (const std::exception&) {
    }
    if (generator.empty()) {
        log += "Failed to find SPIR generation engine";
        g_generatorFailed = true;
        return -1;
    }
    std::string header;
    try {
        header = GetClangSpirHeaderPath(generator, is64);
    } catch (const std::exception&) {
    }
    if (header.empty()) {
        log += "Failed to get SPIR generation engine resources";
        g_generatorFailed = true;
        return -1;
    }

    // A name of this request only, so that an earlier run's module is never taken for this one.
    const std::string temporary = GetTempDir() + "temp_file_for_spir-" + NewRandomUuid() + ".spir";
    std::vector<std::string> argv{generator};
    std::vector<std::string> arguments;
    int status = kShellSyntaxStatus;
    std::string errors;
    if (SpirGeneratorArguments(is64, llvmText, buildOptions, header, temporary, inputPath,
                               arguments)) {
        // The generator compiles the input as a file: a quoted include is looked for beside it
        // first, as in the runtime's build.
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        RemoveFileQuietly(temporary);
        status = RunProgram(argv, &errors);
    } else {
        errors = "The build options cannot be split into words: a quote is left open or they end "
                 "in a lone backslash";
    }
    if (status != 0) {
        RemoveFileQuietly(temporary);
        log += "Failed to generate SPIR output files";
        // Why, in the generator's own words, below the line every failed generation gives.
        errors = TrimString(errors, " \t\r\n");
        if (!errors.empty()) {
            log += "\n" + errors + "\n";
        }
        g_generatorFailed = true;
        return status;
    }
    const int result = copyFileContent(temporary, outputPath, llvmText, log);
    RemoveFileQuietly(temporary);
    return result;
}

} // namespace Zavik::OpenCL::Tools
