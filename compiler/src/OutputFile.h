// OutputFile.h - writing a file the user keeps, so that a failed write never passes for success
// and never leaves the previous content half overwritten.
#pragma once

#include <string>

namespace Zavik::OpenCL::Tools {

enum class WriteResult { Written, OpenFailed, WriteFailed };

// Writes `bytes` to a new file beside `path` and then puts it in place of `path` (the target of
// `path` when it is a symbolic link). An existing file keeps its permissions. When the file is
// not written, `why` (when given) says why in lower case: the system's reason ("no such file or
// directory") or "is a directory", "is not a regular file".
WriteResult WriteOutputFile(const std::string& path, const std::string& bytes,
                            std::string* why = nullptr);

// Removes a file if it is there; failures are ignored.
void RemoveFileQuietly(const std::string& path);

// The whole content of a file, byte for byte; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& bytes);

} // namespace Zavik::OpenCL::Tools
