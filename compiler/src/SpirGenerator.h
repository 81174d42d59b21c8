// SpirGenerator.h - producing SPIR outputs with the kit's SPIR generator.
#pragma once

#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

// The generator's arguments (after its own path) for one request; false when the build options
// cannot be split into words (an open quote), as a shell would refuse such a command line.
bool SpirGeneratorArguments(bool is64, bool llvmText, const std::string& buildOptions,
                            const std::string& headerPath, const std::string& outputPath,
                            const std::string& inputPath, std::vector<std::string>& arguments);

// Runs the generator on the input and copies its module to `outputPath`; messages are appended
// to `log`. 0 on success; -1 when the generator or its headers are missing or the copy failed;
// else the generator's failure status. After a first failure every later request of the process
// returns -1 at once.
int executeSPIRGenerator(bool is64, bool llvmText, const std::string& inputPath,
                         const std::string& outputPath, const std::string& programPath,
                         std::string& log, const std::string& buildOptions);

// Copies one file, the generator's module in the per-user directory (read only when it is the
// user's own file there, see ReadUserFile); 0, or -1 with a message appended to `log`.
int copyFileContent(const std::string& source, const std::string& destination, bool text,
                    std::string& log);

} // namespace Zavik::OpenCL::Tools
