// GeneratorCommand.h - the SPIR generator's command line as the offline compiler composes it, for
// tests that run the kit's Halvex.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace halvex_test {

// `buildOptions` is the options text with its final blank, or empty.
inline std::vector<std::string> generatorCommand(const std::filesystem::path& bin, bool is64,
                                                 bool text, const std::string& buildOptions,
                                                 const std::filesystem::path& input,
                                                 const std::filesystem::path& output) {
    std::vector<std::string> argv{(bin / "Halvex").string(),
                                  "-cc1",
                                  "-x",
                                  "cl",
                                  text ? "-emit-llvm" : "-emit-llvm-bc",
                                  "-triple",
                                  is64 ? "spir64-unknown-unknown" : "spir-unknown-unknown",
                                  "-cl-kernel-arg-info",
                                  is64 ? "-D__x86_64__" : "-D__i386__",
                                  "-D__OPENCL_C_VERSION__=120",
                                  "-w"};
    std::istringstream words(buildOptions);
    for (std::string word; words >> word;) {
        argv.push_back(word);
    }
    if (!buildOptions.empty()) {
        argv.push_back("-cl-spir-compile-options=" + buildOptions);
    }
    const std::string pch = is64 ? "opencl_spir64.pch" : "opencl_spir32.pch";
    for (const std::string& word : {std::string("-include-pch"), (bin / pch).string(),
                                    std::string("-o"), output.string(), input.string()}) {
        argv.push_back(word);
    }
    return argv;
}

// A wait status as an exit code; -1 when the program did not exit normally.
inline int exitCode(int status) {
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace halvex_test
