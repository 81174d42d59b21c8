// KeptModule.h - the LLVM module a build leaves in the runtime's kernel cache, read whole.
#pragma once

#include "LlvmApi.h"

#include <functional>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Driver {

// The module in the file at `path`, read and parsed whole. The runtime replaces that file when
// another process builds the same program on the same cache: it removes the file, writes a new
// one under another name and renames it in. A file that is missing or not whole LLVM bitcode is
// therefore read again after `wait()`, `attempts` times in all. Gives the bytes, or nothing with
// `failure` saying why.
std::vector<unsigned char> readKeptModule(const LlvmApi& llvm, const std::string& path,
                                          int attempts, const std::function<void()>& wait,
                                          std::string& failure);

} // namespace Zavik::OpenCL::Driver
