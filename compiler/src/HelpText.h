// HelpText.h - the usage text of the offline compiler.
#pragma once

#include <string>

namespace Zavik::OpenCL::Tools {

// "64": the bitness shown in the usage line.
const std::string& getBitnessString();

// The whole usage text, lines joined by newlines, ending with one.
std::string HelpText();

// Writes HelpText() and one more newline to standard output in one piece.
void printHelp();

} // namespace Zavik::OpenCL::Tools
