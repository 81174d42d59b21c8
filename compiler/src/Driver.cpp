// Driver.cpp - the run of the offline compiler after start-up: command line, build, outputs, log.
#include "Driver.h"

#include "CommandLine.h"
#include "OfflineCompiler.h"
#include "OutputFile.h"
#include "SpirGenerator.h"

#include "common/Constants.h"
#include "common/HostStrings.h"
#include "common/Paths.h"

#include <algorithm>
#include <iostream>

namespace Zavik::OpenCL::Tools {

namespace {

constexpr int kExitNoInput = 3;
constexpr int kExitEmptyCode = 6;
constexpr int kExitOutputFailed = 10;

// Writes one text output; false (with the log line added) when the file could not be written.
bool WriteTextOutput(const std::string& path, const std::string& text, bool vsMode,
                     const char* vsFailure, const char* plainFailure, const char* vsSuccess,
                     std::string& log) {
    std::string why;
    if (WriteOutputFile(path, text, &why) == WriteResult::Written) {
        if (vsMode) {
            log += path + vsSuccess;
        }
        return true;
    }
    log += (vsMode ? path + vsFailure : std::string(plainFailure) + path) + ": " + why + "\n";
    return false;
}

CompilerSettings SettingsOf(const CommandLine& cl, const std::string& programPath) {
    CompilerSettings settings;
    settings.device = cl.device;
    settings.simd = cl.simd;
    settings.command = cl.command;
    settings.oldCpuRuntime = isCPUVersion2013();
    settings.vsMode = cl.vsMode;
    settings.wantBinary = cl.ir.requested;
    settings.wantLlvm = cl.llvm.requested;
    settings.wantAssembly = cl.assembly.requested;
    settings.inputPath = cl.inputPath;
    settings.inputName = cl.command == RYX_CMD_LINK ? std::string() : cl.inputValue;
    settings.buildOptions = cl.buildOptions;
    settings.binaryFiles = cl.binaries;
    settings.programPath = programPath;
    return settings;
}

// kRunCommand for a source the compiler may build, else the exit code of its refusal (told).
int CheckSource(const CommandLine& cl, const std::string& code) {
    // The runtime takes the source as a zero-terminated text: it would end at the first NUL.
    const std::size_t nul = code.find('\0');
    if (nul != std::string::npos) {
        std::cout << "Input file holds a NUL character in line "
                  << std::count(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(nul),
                                '\n') +
                         1
                  << ": OpenCL C source must be text" << std::endl;
        return kExitNoInput;
    }
    if (HoldsNoCode(code)) {
        const std::string refusal =
            cl.vsMode ? cl.inputValue + " : error CL : No Code Available" : NO_CODE_TEXT;
        PrintLog(cl.logPath, refusal + "\n", cl.vsMode);
        return kExitEmptyCode;
    }
    return kRunCommand;
}

// Writes the outputs the command line asks for of a successful build, each told in `log`; false
// when one could not be written.
bool WriteOutputs(const CommandLine& cl, const OfflineCompiler& compiler,
                  const std::string& programPath, std::string& log) {
    bool outputFailed = false;
    if (cl.llvm.requested &&
        !WriteTextOutput(cl.llvm.path, compiler.llvmText(), cl.vsMode,
                         " : error CL : Failed to write LLVM code to file",
                         "Error: Failed to write LLVM code to file: ",
                         ": Generated LLVM file (double click this line to view)\n", log)) {
        outputFailed = true;
    }
    // A SPIR output the generator could not make is an output failure like any other: the log
    // says why.
    // The generator is given the input as it was named, so that its outputs and diagnostics
    // name it as the compiler does a file it is given (a name that would read as an option goes
    // by its full path).
    const std::string input = cl.inputValue.rfind('-', 0) == 0 ? cl.inputPath : cl.inputValue;
    const auto spir = [&](bool is64, bool text, const OutputRequest& request) {
        if (request.requested && executeSPIRGenerator(is64, text, input, request.path, programPath,
                                                      log, cl.buildOptions) != 0) {
            outputFailed = true;
        }
    };
    spir(false, true, cl.llvmSpir32);
    spir(true, true, cl.llvmSpir64);
    if (cl.assembly.requested &&
        !WriteTextOutput(cl.assembly.path, compiler.asmText(), cl.vsMode,
                         " : error CL : Failed to write assembly code to file",
                         "Error: Failed to write Assembly code to file: ",
                         ": Generated assembly file (double click this line to view)\n", log)) {
        outputFailed = true;
    }
    if (cl.ir.requested) {
        std::string message;
        if (compiler.WriteBinaryData(cl.ir.path, message) != 0) {
            log += cl.vsMode
                       ? cl.ir.path + " : error CL : Failed to generate program binary file - " +
                             message + "\n"
                       : "Error: Failed to generate program binary file: " + message + "\n";
            outputFailed = true;
        } else if (cl.vsMode) {
            log += cl.ir.path + ": Generated intermediate binary file\n";
        }
    }
    spir(false, false, cl.spir32);
    spir(true, false, cl.spir64);
    return !outputFailed;
}

} // namespace

int RunOfflineCompiler(const std::vector<std::string>& args) {
    CommandLine cl;
    const int parsed = ParseCommandLine(args, cl, std::cout);
    if (parsed != kRunCommand) {
        return parsed;
    }
    const std::string code = cl.command == RYX_CMD_LINK
                                 ? std::string("code can't be empty")
                                 : OfflineCompiler::ReadFileContent(cl.inputPath);
    const int checked = CheckSource(cl, code);
    if (checked != kRunCommand) {
        return checked;
    }

    OfflineCompiler compiler(SettingsOf(cl, args.front()));
    compiler.Build(code);
    std::string log = compiler.outputLog();
    const bool outputFailed =
        compiler.buildResult() == kBuildSucceeded && !WriteOutputs(cl, compiler, args.front(), log);
    const int printed = PrintLog(cl.logPath, log, cl.vsMode);
    if (outputFailed && printed != 0 && !cl.vsMode) {
        // The log that names the outputs that could not be written could not be written either:
        // they are named here, after the line about the log.
        std::string outputs = log.substr(compiler.outputLog().size());
        if (!outputs.empty() && outputs.back() != '\n') {
            outputs += '\n';
        }
        std::cout << outputs << std::flush;
    }
    return outputFailed ? kExitOutputFailed : printed;
}

} // namespace Zavik::OpenCL::Tools
