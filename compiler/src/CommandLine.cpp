// CommandLine.cpp - reading the offline compiler's arguments.
//
// Callers (the workbench's build driver and the kernel debugger) depend on every message, exit
// code and output name here, so the rules are applied literally: arguments are upper-cased for
// comparison, values are taken as typed.
#include "CommandLine.h"

#include "HelpText.h"
#include "Version.h"

#include "common/HostFiles.h"
#include "common/HostStrings.h"
#include "common/ShellWords.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <ostream>
#include <system_error>

namespace fs = std::filesystem;

namespace Zavik::OpenCL::Tools {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitNoInput = 3;
constexpr int kExitNoArguments = 4;
constexpr int kExitUsage = 5;
// The largest source or program binary taken as an input: far beyond any kernel's, and small
// enough that reading it cannot exhaust the machine.
constexpr uint64_t kMaxInputBytes = uint64_t(256) << 20;

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string Absolute(const std::string& path) {
    return fs::absolute(fs::path(path)).string();
}

void Line(std::ostream& out, const std::string& text) {
    out << text << std::endl;
}

int UsageWithHelp(std::ostream& out, const std::string& text, int code) {
    out << text;
    out << HelpText() << std::endl;
    return code;
}

std::vector<std::string> SplitAtCommas(const std::string& text) {
    std::vector<std::string> items;
    std::string::size_type start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        items.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) {
            return items;
        }
        start = comma + 1;
    }
}

// Replaces the extension of the path's last component (adds one when there is none).
std::string WithExtension(const std::string& path, const std::string& extension) {
    return fs::path(path).replace_extension(extension).string();
}

// The -simd and -device values. Returns kRunCommand or the exit code of a refusal.
int ApplySimdText(CommandLine& cl, std::ostream& out) {
    if (cl.simdText == "SSE42") {
        cl.simd = RYX_SIMD_SSE42;
    } else if (cl.simdText == "AVX") {
        cl.simd = RYX_SIMD_AVX;
    } else if (cl.simdText == "AVX2") {
        cl.simd = RYX_SIMD_AVX2;
    } else if (cl.simdText == "DEFAULT") {
        cl.defaultNamed = true;
    } else {
        return UsageWithHelp(out, "Unrecognized architecture: " + cl.simdText + "\n\n", kExitUsage);
    }
    return kRunCommand;
}

int ApplyDeviceText(CommandLine& cl, std::ostream& out) {
    if (cl.deviceText == "CPU") {
        cl.device = OCL_DEVICE_CPU;
    } else if (cl.deviceText == "GPU") {
        cl.device = OCL_DEVICE_GPU;
    } else if (cl.deviceText == "CO") {
        cl.device = OCL_DEVICE_CO;
    } else {
        return UsageWithHelp(out, "Unrecognized device: " + cl.deviceText + "\n\n", kExitUsage);
    }
    return kRunCommand;
}

struct OutputOption {
    const char* name;
    const char* extension;
    OutputRequest CommandLine::*request;
    bool spirOnly;
};

// In the order they are tested: longer names before the names they start with.
const OutputOption kOutputOptions[] = {
    {"-LLVM-SPIR32", ".ll", &CommandLine::llvmSpir32, true},
    {"-LLVM-SPIR64", ".ll", &CommandLine::llvmSpir64, true},
    {"-LLVM", ".ll", &CommandLine::llvm, false},
    {"-IR", ".ir", &CommandLine::ir, false},
    {"-SPIR32", ".spir", &CommandLine::spir32, true},
    {"-SPIR64", ".spir", &CommandLine::spir64, true},
};

void NoteMalformed(CommandLine& cl, const std::string& optionName, const char* kind) {
    cl.usageErrors += "Incorrect usage of the " + optionName + " " + kind + "\n";
    cl.badUsage = true;
}

// The path an output option names; an option argument that names none is noted as malformed.
std::string OutputPath(CommandLine& cl, const std::string& arg, const char* optionName,
                       const char* extension) {
    std::string path = getFileName(arg, optionName, extension, cl.inputPath);
    if (path.empty()) {
        NoteMalformed(cl, optionName, "option");
    }
    return path;
}

// -binary=<path1,path2...>: every file must be a readable regular file; the first names the
// run's input. Returns kRunCommand to go on, or an exit code.
int ParseBinaries(const std::string& arg, CommandLine& cl, std::ostream& out) {
    if (arg.size() <= 8) {
        NoteMalformed(cl, "-BINARY", "option");
        return kRunCommand;
    }
    const std::vector<std::string> items = SplitAtCommas(arg.substr(8));
    for (const std::string& item : items) {
        std::string why;
        int error = 0;
        const int fd = item.empty() ? -1 : OpenRegularFile(item, kMaxInputBytes, why, error);
        if (item.empty() || error == ENOENT || error == ENOTDIR) {
            Line(out, "Binary file " + item + " doesn't exist");
            return kExitNoInput;
        }
        if (fd < 0) {
            Line(out, "Cannot read the binary file " + item + ": " + why);
            return kExitNoInput;
        }
        close(fd);
        cl.binaries.push_back(item);
    }
    cl.inputValue = items.front();
    cl.inputPath = Absolute(items.front());
    return kRunCommand;
}

// One option argument. Returns kRunCommand to go on, or an exit code.
int ParseOption(const std::string& arg, CommandLine& cl, std::ostream& out) {
    const std::string upper = ToUpper(arg);

    if (StartsWith(upper, "-BINARY=")) {
        return ParseBinaries(arg, cl, out);
    }
    if (StartsWith(upper, "-OUTPUT")) {
        cl.logPath = OutputPath(cl, arg, "-OUTPUT", ".log");
        return kRunCommand;
    }
    for (const OutputOption& option : kOutputOptions) {
        if (option.spirOnly && !isSPIRSupported()) {
            continue;
        }
        if (StartsWith(upper, option.name)) {
            OutputRequest& request = cl.*option.request;
            request.requested = true;
            request.path = OutputPath(cl, arg, option.name, option.extension);
            return kRunCommand;
        }
    }
    if (StartsWith(upper, "-BO")) {
        // A bare -bo or an empty -bo= gives no options, as blanks alone do.
        if (upper == "-BO" || upper == "-BO=") {
            return kRunCommand;
        }
        if (upper.size() <= 4) {
            NoteMalformed(cl, "-BO", "option");
        } else {
            // Each value is split on its own, as a shell splits it: one that leaves a quote open
            // or ends in a lone backslash would swallow what follows it (the next value, the
            // input's folder the build adds).
            std::vector<std::string> words;
            cl.unsplitOptions = cl.unsplitOptions || !SplitShellWords(arg.substr(4), words);
            cl.buildOptions += arg.substr(4) + " ";
        }
        return kRunCommand;
    }
    if (StartsWith(upper, "-SIMD")) {
        if (upper.size() <= 6) {
            Line(out, "Incorrect usage of the -SIMD option");
            cl.badUsage = true;
        } else {
            cl.simdText = upper.substr(6);
        }
        return ApplySimdText(cl, out);
    }
    if (StartsWith(upper, "-ASM-STYLE")) {
        Line(out, "-ASM-STYLE option is deprecated");
        return kRunCommand;
    }
    if (StartsWith(upper, "-ASM")) {
        cl.assembly.requested = true;
        cl.assembly.path = OutputPath(cl, arg, "-ASM", ".asm");
        return kRunCommand;
    }
    if (StartsWith(upper, "-DEVICE")) {
        if (upper.size() <= 8) {
            Line(out, "Incorrect usage of the -DEVICE option");
            cl.badUsage = true;
        } else {
            cl.deviceText = upper.substr(8);
        }
        return ApplyDeviceText(cl, out);
    }
    if (StartsWith(upper, "-QUILLON")) {
        Line(out, "Quillon is only implemented on Windows");
        return kExitUsage;
    }
    if (upper == "-VS") {
        cl.vsMode = true;
        return kRunCommand;
    }
    if (arg.empty()) {
        return kRunCommand;
    }
    return UsageWithHelp(out, "Unrecognized option flag: " + arg + "\n\n", kExitUsage);
}

// The -input=<path> argument of build and compile.
int ParseInput(const std::string& typed, CommandLine& cl, std::ostream& out) {
    const std::string trimmed = Trim(typed);
    const std::string upper = ToUpper(trimmed);
    if (!StartsWith(upper, "-INPUT=")) {
        Line(out, "If command is 'build'/'compile' must use '-input' argument. Please provide an "
                  "input file.");
        return kExitNoInput;
    }
    if (upper.size() <= 7) {
        return UsageWithHelp(out, "Incorrect usage of the -INPUT command\n", kExitUsage);
    }
    cl.inputValue = trimmed.substr(7);
    if (cl.inputValue.empty()) {
        Line(out, "No input file was supplied");
        return kExitNoInput;
    }
    cl.inputPath = Absolute(cl.inputValue);
    // The input is opened here, so that one that exists but cannot be read (a directory, a FIFO
    // or device, no permission, a size no source has) is refused by name and reason instead of
    // failing, waiting or filling the memory later in the read.
    std::string why;
    int error = 0;
    const int fd = OpenRegularFile(cl.inputPath, kMaxInputBytes, why, error);
    if (error == ENOENT || error == ENOTDIR) {
        Line(out, "Input file doesn't exist");
        return kExitNoInput;
    }
    if (fd < 0) {
        Line(out, "Cannot read the input file " + cl.inputPath + ": " + why);
        return kExitNoInput;
    }
    close(fd);
    return kRunCommand;
}

} // namespace

std::string ToUpper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string Trim(const std::string& text) {
    return TrimString(text, " \t\r\n\v\f");
}

std::string getFileName(const std::string& argument, const std::string& optionName,
                        const std::string& extension, const std::string& basePath) {
    const std::string upper = ToUpper(argument);
    if (upper == optionName) {
        std::string name = WithExtension(basePath, extension);
        const char* suffix = upper.find("SPIR32") != std::string::npos   ? "_x86"
                             : upper.find("SPIR64") != std::string::npos ? "_x64"
                                                                         : nullptr;
        if (suffix != nullptr) {
            const auto at = name.rfind(extension);
            if (at != std::string::npos) {
                name.replace(at, extension.size(), suffix + extension);
            }
        }
        return name;
    }
    if (StartsWith(upper, optionName + "=")) {
        const std::string value = argument.substr(optionName.size() + 1);
        if (value.empty()) {
            return std::string();
        }
        fs::path path = fs::absolute(fs::path(value));
        if (!path.has_extension()) {
            path += extension;
        }
        return path.string();
    }
    return std::string();
}

void NameOutputsAfterLog(CommandLine& cl) {
    const std::string base = Absolute(cl.logPath);
    const auto rename = [&base](OutputRequest& request, const char* extension) {
        if (request.requested) {
            request.path = WithExtension(base, extension);
        }
    };
    rename(cl.assembly, ".asm");
    rename(cl.llvm, ".ll");
    rename(cl.llvmSpir32, ".ll");
    rename(cl.llvmSpir64, ".ll");
    rename(cl.ir, ".ir");
    rename(cl.spir32, ".spir");
    rename(cl.spir64, ".spir");
    // The SPIR outputs are told apart from the others by a mark before the extension; only the
    // file name changes, never a directory of the path.
    const auto mark = [](OutputRequest& request, const char* tag) {
        if (request.requested) {
            fs::path path(request.path);
            const fs::path extension = path.extension();
            path.replace_filename(path.stem().string() + tag + extension.string());
            request.path = path.string();
        }
    };
    mark(cl.llvmSpir32, "_spir32");
    mark(cl.spir32, "_spir32");
    mark(cl.llvmSpir64, "_spir64");
    mark(cl.spir64, "_spir64");
}

namespace {

// The first argument: the command (with the input after it, but for a link), the input alone,
// or -version or -help. kRunCommand with the position of the first option in `optionsStart`, else
// the exit code.
int ParseFirstArgument(const std::vector<std::string>& args, CommandLine& cl, std::ostream& out,
                       std::size_t& optionsStart) {
    const std::string first = Trim(args[1]);
    const std::string firstUpper = ToUpper(first);
    optionsStart = 2;
    if (StartsWith(firstUpper, "-CMD")) {
        if (firstUpper.size() <= 5) {
            return UsageWithHelp(out, "Incorrect usage of the -CMD command\n", kExitUsage);
        }
        const std::string command = ToUpper(first.substr(5));
        if (command == "BUILD") {
            cl.command = RYX_CMD_BUILD;
        } else if (command == "COMPILE") {
            cl.command = RYX_CMD_COMPILE;
        } else if (command == "LINK") {
            cl.command = RYX_CMD_LINK;
        } else {
            return UsageWithHelp(out, "Unrecognized command type: " + command + "\n\n", kExitUsage);
        }
        if (cl.command == RYX_CMD_LINK) {
            return kRunCommand;
        }
        if (args.size() == 2) {
            return UsageWithHelp(out, "No input file was supplied\n\n", kExitNoInput);
        }
        optionsStart = 3;
        return ParseInput(args[2], cl, out);
    }
    if (firstUpper == "-VERSION") {
        Line(out, versionString);
        return kExitOk;
    }
    if (firstUpper == "-HELP") {
        out << HelpText() << std::endl;
        return kExitOk;
    }
    if (StartsWith(firstUpper, "-INPUT")) {
        Line(out, "No command specified, using 'build' as default");
        cl.command = RYX_CMD_BUILD;
        return ParseInput(args[1], cl, out);
    }
    return UsageWithHelp(out, "Unrecognized argument: " + firstUpper + "\n\n", kExitUsage);
}

// What the options asked, taken together once they are all read: kRunCommand, else the exit
// code.
int CheckOptions(CommandLine& cl, std::ostream& out) {
    // The options reach the compiler as a shell would split them and are read as the compiler
    // reads them, before the build adds its own: a quote left open, or an option at their end
    // that misses its value, would take in what follows. Refused in VS mode as well.
    const std::string problem = cl.unsplitOptions ? std::string(kUnsplitOptionsProblem)
                                                  : BuildOptionsProblem(cl.buildOptions);
    if (!problem.empty()) {
        Line(out, "Incorrect usage of the -BO option: " + problem);
        return kExitUsage;
    }

    if (cl.defaultNamed && !cl.vsMode) {
        Line(out, "Ignoring unrecognized architecture: " + cl.simdText);
    }
    // Without a log file there is no name to derive from: the outputs keep their own names.
    if (cl.vsMode && !cl.logPath.empty()) {
        NameOutputsAfterLog(cl);
    }
    if (cl.badUsage && !cl.vsMode) {
        out << cl.usageErrors << "\n";
        out << HelpText() << std::endl;
        return kExitUsage;
    }
    // SPIR is made from source, which a link has none of: its inputs are compiled programs.
    if (cl.command == RYX_CMD_LINK && (cl.spir32.requested || cl.spir64.requested ||
                                       cl.llvmSpir32.requested || cl.llvmSpir64.requested)) {
        Line(out,
             "SPIR outputs (-spir32, -spir64, -llvm-spir32, -llvm-spir64) are made from OpenCL "
             "C source and cannot be made by the link command");
        return kExitUsage;
    }
    if (cl.command == RYX_CMD_LINK && cl.binaries.empty()) {
        Line(out, "Binary file list can't be empty when using link command. Plese add "
                  "-binary=<path1,path2...>");
        return kExitNoInput;
    }
    return kRunCommand;
}

} // namespace

int ParseCommandLine(const std::vector<std::string>& args, CommandLine& cl, std::ostream& out) {
    if (args.size() <= 1) {
        Line(out, "No input parameters");
        out << HelpText() << std::endl;
        return kExitNoArguments;
    }
    std::size_t optionsStart = 2;
    const int first = ParseFirstArgument(args, cl, out, optionsStart);
    if (first != kRunCommand) {
        return first;
    }
    for (std::size_t i = optionsStart; i < args.size(); ++i) {
        const int result = ParseOption(args[i], cl, out);
        if (result != kRunCommand) {
            return result;
        }
    }
    return CheckOptions(cl, out);
}

} // namespace Zavik::OpenCL::Tools
