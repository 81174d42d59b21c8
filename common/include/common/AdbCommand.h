// AdbCommand.h - the one way the kit runs the Android Debug Bridge for a short command.
#pragma once

#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

// Runs the adb program at `adbPath` with `arguments`, straight from an argument vector (no shell
// ever sees a serial or a path), and waits for it. A negative `timeoutMs` waits as long as it
// takes; otherwise a command still running after that long is killed. With `output`, the
// command's standard output is collected there; without, it goes where the caller's goes.
// Returns the exit code, or -1 when adb did not start, did not end normally or was killed.
int RunAdbCommand(const std::string& adbPath, const std::vector<std::string>& arguments,
                  std::string* output = nullptr, int timeoutMs = -1);

} // namespace Zavik::OpenCL::Tools
