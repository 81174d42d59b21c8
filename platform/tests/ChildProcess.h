// ChildProcess.h - runs a program for a test, with changed environment, and collects its output.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Driver::Testing {

struct ChildResult {
    int exitCode = -1;  // -1 when the program could not be run or did not exit normally
    std::string output; // standard output and standard error together
};

// Runs argv[0] (a path) with the arguments; `environment` sets variables (an empty value
// removes one) on top of the test's own environment.
ChildResult runChild(const std::vector<std::string>& argv,
                     const std::map<std::string, std::string>& environment = {});

} // namespace Zavik::OpenCL::Driver::Testing
