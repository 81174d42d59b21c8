// Main.cpp - the SPIR generator: runs clang-15's front end on one OpenCL C source and writes the
// SPIR module (bitcode or LLVM text) to the file after -o. Ends with clang's status.
#include "common/RunProgram.h"
#include "halvex/Translate.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <sys/wait.h>
#include <unistd.h>

#ifndef HALVEX_CLANG
#define HALVEX_CLANG ""
#endif

namespace {

// A wait status as a program's exit code, the way a shell reports it.
int exitCodeOf(int status) {
    if (status < 0) {
        return 1;
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return 1;
}

// A file left from an earlier run must never pass for this run's result.
void removeOutput(const std::string& path) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        std::cerr << "Halvex: cannot remove " << path << ": " << std::strerror(errno) << '\n';
    }
}

int run(int argc, char** argv) {
    const halvex::ClangCommand command =
        halvex::TranslateCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!command.error.empty()) {
        std::cerr << "Halvex: " << command.error << '\n';
        return 1;
    }
    const std::string clang =
        halvex::FindExecutable({HALVEX_CLANG, "/usr/bin/clang-15", "/usr/lib/llvm-15/bin/clang"});
    if (clang.empty()) {
        std::cerr << "Halvex: clang-15 not found\n";
        return 127;
    }

    removeOutput(command.outputPath);
    std::vector<std::string> clangArgv{clang};
    clangArgv.insert(clangArgv.end(), command.args.begin(), command.args.end());
    const int code = exitCodeOf(Zavik::OpenCL::Tools::RunProgram(clangArgv));
    if (code != 0) {
        removeOutput(command.outputPath);
    }
    return code;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "Halvex: " << e.what() << '\n';
        return 1;
    }
}
