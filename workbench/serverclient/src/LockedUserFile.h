// LockedUserFile.h - a claim file of the temporary directory opened and locked at once.
#pragma once

#include <string>

namespace Zavik::OpenCL::Tools {

// Opens the kit's file at `path` with open(2)'s `flags` (never through a link; what the kit did
// not make there goes, told) and takes its lock without waiting: the descriptor, or -1 when the
// file cannot be opened or the lock not taken; `held` (when given) tells whether another holds
// the lock.
int LockedUserFile(const std::string& path, int flags, bool* held = nullptr);

} // namespace Zavik::OpenCL::Tools
