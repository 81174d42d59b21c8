// CommandLine.h - the offline compiler's command line: what one run is asked to do.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

enum EOCLDeviceType : int { OCL_DEVICE_CPU = 0, OCL_DEVICE_GPU = 1, OCL_DEVICE_CO = 2 };

enum ERYXCommand : int {
    RYX_CMD_NONE = 0,
    RYX_CMD_BUILD = 1,
    RYX_CMD_COMPILE = 2,
    RYX_CMD_LINK = 3
};

// Instruction-set choices of the CPU back end.
enum ERYXSimd : int {
    RYX_SIMD_DEFAULT = 0,
    RYX_SIMD_SSSE3 = 1,
    RYX_SIMD_SSE42 = 2,
    RYX_SIMD_AVX = 3,
    RYX_SIMD_AVX2 = 4
};

// One requested output file: its absolute path (empty when the name was malformed).
struct OutputRequest {
    bool requested = false;
    std::string path;
};

struct CommandLine {
    int command = RYX_CMD_NONE;
    EOCLDeviceType device = OCL_DEVICE_CPU;
    std::string deviceText = "CPU";
    int simd = RYX_SIMD_DEFAULT;
    std::string simdText;
    bool defaultNamed = false;
    std::string inputValue; // as typed
    std::string inputPath;  // absolute
    std::vector<std::string> binaries;
    std::string logPath;
    OutputRequest llvm, llvmSpir32, llvmSpir64, ir, spir32, spir64, assembly;
    std::string buildOptions;
    // A -bo value that leaves a quote open or ends in a lone backslash was given.
    bool unsplitOptions = false;
    std::string usageErrors;
    bool badUsage = false;
    bool vsMode = false;
};

// ParseCommandLine's result when the command is to run.
inline constexpr int kRunCommand = -1;

// Reads the whole argument vector (program name first). Every refusal is written to `out` and
// its exit code returned; kRunCommand means `cl` holds an accepted command.
int ParseCommandLine(const std::vector<std::string>& args, CommandLine& cl, std::ostream& out);

// The absolute path an output option names, or the empty text when the option argument is
// malformed. A bare option derives the name from `basePath` with `extension`.
std::string getFileName(const std::string& argument, const std::string& optionName,
                        const std::string& extension, const std::string& basePath);

// VS mode: every requested output is named after the log path.
void NameOutputsAfterLog(CommandLine& cl);

// Upper-cased copy (ASCII).
std::string ToUpper(std::string text);

// Copy without surrounding blanks, tabs and line ends.
std::string Trim(const std::string& text);

} // namespace Zavik::OpenCL::Tools
