// RandomGenerator.h - random bytes for random argument values, drawn from a 1024-byte pool that
// is filled once per process and reshuffled for every chunk handed out.
#pragma once

#include <mutex>

namespace Zavik::OpenCL::Tools {

class RandomGenerator {
public:
    RandomGenerator() = delete;

    // Writes n bytes of the pool to dst, reshuffling the whole pool before each chunk of at
    // most 1024 bytes. Safe to call from several threads: they take turns.
    static void generateRandomBuffer(unsigned char* dst, unsigned long n);

private:
    // Starts rand() from the current time and fills the pool; runs once, on first use.
    static void init();

    static unsigned char m_randomBuffer[1024];
    static bool m_isInitialized;
    static std::mutex m_mutex;
};

} // namespace Zavik::OpenCL::Tools
