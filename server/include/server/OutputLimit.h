// OutputLimit.h - what the server's standard output takes in all: a kernel's printf writes
// there, as much as it likes, run after run. The output goes through a pipe that a thread of the
// server copies to the standard output it was given, up to a limit; beyond it the bytes are
// counted and dropped, and one line at the end says how many.
#pragma once

#include <chrono>
#include <cstdint>

namespace Zavik::OpenCL::Tools {

// What the standard output of one server takes at most.
constexpr uint64_t kOutputLimit = uint64_t(256) << 20;

class OutputLimit {
public:
    // From here on, what is written to the standard output (by the server, its kernels and its
    // children) is copied to it up to `limit` bytes. Nothing changes when the pipe or the thread
    // cannot be had.
    explicit OutputLimit(uint64_t limit = kOutputLimit);
    // Copies what is left, writes the line of the bytes dropped (when some were), and gives the
    // standard output its own descriptor back.
    ~OutputLimit();
    OutputLimit(const OutputLimit&) = delete;
    OutputLimit& operator=(const OutputLimit&) = delete;
};

// For a process that ends without its destructors (_exit): copies what is left and writes the line
// of the bytes dropped, waiting at most `most` for it.
void EndOutputBeforeExit(std::chrono::milliseconds most);

// The descriptor of the standard output the server was given, whatever an OutputLimit made of
// descriptor 1.
int GivenStandardOutput();

} // namespace Zavik::OpenCL::Tools
