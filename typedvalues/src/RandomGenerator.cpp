// RandomGenerator.cpp - the process's pool of random bytes.
#include "typedvalues/RandomGenerator.h"

#include "common/HostStrings.h"

#include <cstdlib>
#include <ctime>
#include <utility>

namespace Zavik::OpenCL::Tools {

unsigned char RandomGenerator::m_randomBuffer[1024];
bool RandomGenerator::m_isInitialized = false;
std::mutex RandomGenerator::m_mutex;

void RandomGenerator::init() {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    for (unsigned char& byte : m_randomBuffer) {
        byte = static_cast<unsigned char>(std::rand() / 256);
    }
    m_isInitialized = true;
}

void RandomGenerator::generateRandomBuffer(unsigned char* dst, unsigned long n) {
    // The workbench fills buffers on several worker threads; the pool is shared by all of them.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_isInitialized) {
        init();
    }
    constexpr unsigned long kPool = sizeof(m_randomBuffer);
    while (n > 0) {
        const unsigned long chunk = n <= kPool ? n : kPool;
        for (unsigned i = 1; i < kPool; ++i) {
            const unsigned j = static_cast<unsigned>(std::rand()) % (i + 1);
            std::swap(m_randomBuffer[i], m_randomBuffer[j]);
        }
        Utils::safeMemCpy(dst, chunk, m_randomBuffer, chunk);
        dst += chunk;
        n -= chunk;
    }
}

} // namespace Zavik::OpenCL::Tools
