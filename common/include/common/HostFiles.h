// HostFiles.h - whole-file reads and writes, and opening a file only when it is a plain one.
#pragma once

#include <cstdint>
#include <string>

void WriteContentToFile(const std::string& content, const std::string& path);
std::string ReadFileContents(const std::string& path);
// Opens `path` for reading only when it is a regular file of at most `limit` bytes. A FIFO is
// never waited on and a device never opened. Returns the descriptor (the caller closes it), or
// -1 with `why` saying why in lower case: the system's reason ("permission denied"), "is a
// directory", "is a FIFO", "is a device", "is not a regular file", or "is N bytes, more than the
// M bytes allowed"; `error` is then the system's code when the path could not be looked at or
// opened (ENOENT for a file that does not exist), and 0 for a file of the wrong kind or size.
int OpenRegularFile(const std::string& path, uint64_t limit, std::string& why, int& error);
