// Main.cpp - the SPIR generator: runs clang-15's front end on one OpenCL C source and writes the
// SPIR module (bitcode or LLVM text) to the file after -o. Ends with clang's status.
#include "SourceOverlay.h"
#include "common/HostFiles.h"
#include "common/RunProgram.h"
#include "halvex/Translate.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <sys/mman.h>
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

// The front end reads the file the input's text was read from where it is, so that a header's
// quoted include is looked for beside that header alone and every file is named as the build
// names it: the file itself when it holds the input's text, else the file shown holding it (an
// editor's unsaved changes) through an overlay this process keeps open while the front end runs.
// A file that cannot be read leaves the input as it is.
void readSourceFileInPlace(std::vector<std::string>& args, const std::string& sourceFile,
                           int& overlay) {
    if (sourceFile.empty() || args.empty()) {
        return;
    }
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(sourceFile, ec);
    if (ec || !std::filesystem::is_regular_file(absolute, ec) ||
        access(absolute.c_str(), R_OK) != 0) {
        return;
    }
    std::string& input = args.back();
    const std::string text = ReadFileContents(input);
    if (!Zavik::OpenCL::Driver::fileHolds(absolute.string(), text)) {
        const std::string contentPath = std::filesystem::absolute(input, ec).string();
        const std::string document =
            Zavik::OpenCL::Driver::overlayDocument(absolute.string(), contentPath);
        overlay = memfd_create("halvex-overlay", MFD_CLOEXEC);
        if (ec || overlay < 0 ||
            write(overlay, document.data(), document.size()) !=
                static_cast<ssize_t>(document.size())) {
            return;
        }
        args.insert(args.end() - 1, {"-ivfsoverlay", "/proc/" + std::to_string(getpid()) + "/fd/" +
                                                         std::to_string(overlay)});
    }
    args.back() = sourceFile;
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
    int overlay = -1;
    readSourceFileInPlace(clangArgv, command.sourceFile, overlay);
    const int code = exitCodeOf(Zavik::OpenCL::Tools::RunProgram(clangArgv));
    if (overlay >= 0) {
        close(overlay);
    }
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
