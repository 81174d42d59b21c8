// HelpText.cpp - the usage text of the offline compiler.
#include "HelpText.h"

#include "Version.h"

#include <iostream>

namespace Zavik::OpenCL::Tools {

namespace {

// The indent and the field together put each description at column 37, counted from zero. The
// continuation lines in HelpText pass their own widths, so changing either constant means changing
// those numbers too.
constexpr std::size_t kOptionIndent = 4;
constexpr std::size_t kOptionField = 33;

std::string Indented(std::size_t blanks, const std::string& text) {
    return std::string(blanks, ' ') + text + "\n";
}

// Four blanks, the option padded to its field, then the description.
std::string OptionLine(const std::string& option, const std::string& description) {
    // For "-help", 5 characters long, 28 blanks follow, and the description starts at 4 + 33 = 37.
    std::string line(kOptionIndent, ' ');
    line += option;
    // The sizes are unsigned, so without this test an option longer than the field would wrap the
    // subtraction to a huge count. An option of 33 characters or more gets no padding, and its
    // description follows with no blank between.
    if (option.size() < kOptionField) {
        line.append(kOptionField - option.size(), ' ');
    }
    return line + description + "\n";
}

} // namespace

// The static string outlives the call, so the returned reference stays valid.
const std::string& getBitnessString() {
    static const std::string bitness = "64";
    return bitness;
}

// Builds the text afresh on each call and writes nothing itself, so ParseCommandLine can send it
// to whichever stream it was given.
std::string HelpText() {
    std::string text;
    text += "usage: ryx" + getBitnessString() + " [COMMAND] <ARGUMENT> [OPTIONS]\n";
    text += std::string(versionString) + "\n";
    text += "\n";
    text += "COMMAND:\n";
    text += OptionLine("-cmd=<command>", "- Command to be performed:");
    // The dash stands at column 37 and its text at 39. A quoted name starts at 38, so that its
    // first letter lines up with the wrapped text at 39.
    text += Indented(38, "'build' create executable IR from source");
    text += Indented(39, "code (default if none specified)");
    text += Indented(38, "'compile' create compiled object IR from");
    text += Indented(39, "source code");
    text += Indented(38, "'link' create executable IR / library");
    text += Indented(39, "from object IR and libraries");
    text += "ARGUMENTS:\n";
    text += OptionLine("-input=<input_file_path>", "- Build the OpenCL code given in ");
    text += Indented(39, "<input_file_path> (use with the 'build'");
    text += Indented(39, "& 'compile' commands)");
    text +=
        OptionLine("-binary=\"<binary_files_paths>\"", "- Link binary files, comma seperated if ");
    text += Indented(39, "more than one (use with 'link' command)");
    text += OptionLine("-version", "- Show tool version");
    text += OptionLine("-help", "- Show available commands");
    text += "OPTIONS:\n";
    text += OptionLine("-device=<device_type>", "- Set target device type:");
    text += Indented(39, "'cpu' for Zavik CPU device (default)");
    text += Indented(39, "'gpu' for Zavik(R) Graphics device");
    text += Indented(39, "'co' for Zavik(R) Quorix Tal(TM)");
    text += Indented(40, "coprocessor device");
    text += OptionLine("-simd=<instruction_set_arch>", "- Set target instruction set architecture");
    text += Indented(39, "(use with 'cpu' device only):");
    text += Indented(39, "'sse42' for Streaming SIMD Extension 4.2");
    text += Indented(39, "'avx' for Advanced Vector Extensions");
    text += Indented(39, "'avx2' for Advanced Vector Extensions 2");
    text +=
        OptionLine("-output[=<output_file_path>]", "- Write the build log to <output_file_path>");
    text += OptionLine("-asm[=<file_path>]", "- Generate assembly code for Zavik CPU");
    text += Indented(39, "& Zavik(R) Quorix Tal(TM) coprocessor");
    text += OptionLine("-llvm[=<file_path>]", "- Generate llvm code");
    // ParseOption skips its SPIR entries on the same condition, so the help lists these options
    // only when the parser takes them.
    if (isSPIRSupported()) {
        text += OptionLine("-llvm-spir32[=<file_path>]", "- Generate llvm spir code (32-bit)");
        text += OptionLine("-llvm-spir64[=<file_path>]", "- Generate llvm spir code (64-bit)");
    }
    text += OptionLine("-ir[=<file_path>]", "- Generate intermediate binary file");
    if (isSPIRSupported()) {
        text += OptionLine("-spir32[=<file_path>]", "- Generate SPIR (32-bit) binary file");
        text += OptionLine("-spir64[=<file_path>]", "- Generate SPIR (64-bit) binary file");
    }
    text += OptionLine("-bo[=\"<build_options>\"]", "- Add build options");
    // Ends the text with an empty line; callers that add std::endl produce a second one.
    text += "\n";
    return text;
}

void printHelp() {
    std::cout << HelpText() << std::endl;
}

} // namespace Zavik::OpenCL::Tools
