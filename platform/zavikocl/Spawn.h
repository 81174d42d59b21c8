// Spawn.h - running a tool from an argument vector, quietly.
#pragma once

#include <string>
#include <vector>

namespace Zavik::OpenCL::Driver {

// Runs argv[0] (a path) with the arguments, no shell, standard input, output and error on
// /dev/null (the tools' chatter must not reach the application's streams). Returns true when the
// program ran and exited with status 0.
bool runQuietly(const std::vector<std::string>& argv);

} // namespace Zavik::OpenCL::Driver
