// Driver.h - one whole run of the offline compiler, from the argument vector to the exit code.
#pragma once

#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

// Reads the command line, builds once, writes the outputs and the log; returns the exit code.
int RunOfflineCompiler(const std::vector<std::string>& args);

} // namespace Zavik::OpenCL::Tools
