// HostCpu.cpp - the processor: its brand clock, its count, the one a thread runs on, cpuid.
#include "common/HostCpu.h"
#include "common/HostNuma.h"
#include "common/HostQueries.h"

#include <cpuid.h>
#include <sched.h>
#include <unistd.h>
#include <valgrind/valgrind.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace Zavik::OpenCL::Utils {

namespace {

// Values of the host that do not change while the process runs. 0 means "not known yet", so a
// query that found nothing is asked again next time.
std::atomic<uint64_t> gMaxClockFrequency{0};
// Two threads that both read 0 each run the query and store their own result; no lock is taken.
std::atomic<uint64_t> gNumberOfProcessors{0};

} // namespace

namespace detail {

// Reads the clock in MHz from the end of a processor's brand text: "... @ 3.50GHz" has unit G, so
// 1000 times 3.50 gives 3500. Text without a known unit, or with no blank before the number, gives
// 0, and a fraction of a MHz is cut off.
uint64_t ClockFrequencyFromBrand(const char* brand) {
    const size_t length = std::strlen(brand);
    if (length < 3 || brand[length - 1] != 'z' || brand[length - 2] != 'H') {
        return 0;
    }
    double multiplier = 0;
    switch (brand[length - 3]) {
    case 'M':
        multiplier = 1;
        break;
    case 'G':
        multiplier = 1000;
        break;
    case 'T':
        multiplier = 1000000;
        break;
    default:
        return 0;
    }
    const char* blank = nullptr;
    // Walks back from the unit letter to the nearest blank; strtod then skips that blank and stops
    // at the unit.
    for (const char* p = brand + length - 2; p != brand;) {
        --p;
        if (*p == ' ') {
            blank = p;
            break;
        }
    }
    if (blank == nullptr) {
        return 0;
    }
    const double number = std::strtod(blank, nullptr);
    const double mhz = multiplier * number;
    return mhz > 0 ? static_cast<uint64_t>(mhz) : 0;
}

} // namespace detail

uint64_t MaxClockFrequency() {
    uint64_t kept = gMaxClockFrequency.load();
    if (kept != 0) {
        return kept;
    }
    // Three cpuid leaves of 16 characters each, plus a zero byte that ends the text for strlen.
    char brand[49] = {};
    for (uint32_t i = 0; i < 3; ++i) {
        // Filled anew for each leaf, because hw_cpuid overwrites its input with the results.
        uint64_t regs[4] = {0x80000002u + i, 0, 0, 0};
        hw_cpuid(regs);
        for (int r = 0; r < 4; ++r) {
            const uint32_t word = static_cast<uint32_t>(regs[r]);
            for (int b = 0; b < 4; ++b) {
                // Each register holds four characters, lowest byte first: i=1, r=2, b=3 lands at
                // 16+8+3 = 27.
                brand[i * 16 + r * 4 + b] = static_cast<char>((word >> (8 * b)) & 0xFF);
            }
        }
    }
    kept = detail::ClockFrequencyFromBrand(brand);
    if (kept != 0) {
        gMaxClockFrequency.store(kept);
    }
    return kept;
}

uint64_t GetNumberOfProcessors() {
    uint64_t kept = gNumberOfProcessors.load();
    if (kept != 0) {
        return kept;
    }
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (clGetThreadAffinityMask(&mask, GetProcessId()) == 0) {
        // A mask with 4 processors set gives 4, even on a larger machine. The count is kept, so a
        // later change of affinity goes unnoticed.
        kept = static_cast<uint64_t>(CPU_COUNT(&mask));
    } else {
        // Without an affinity mask, every processor that is online may run the process.
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        // sysconf reports failure as -1, which the cast would turn into a huge count.
        kept = online > 0 ? static_cast<uint64_t>(online) : 0;
    }
    if (kept != 0) {
        gNumberOfProcessors.store(kept);
    }
    return kept;
}

// The answer may be out of date on return, since the scheduler can move the thread; 0 also stands
// for a failed query.
unsigned int GetCpuId() {
    if (RUNNING_ON_VALGRIND) {
        return 0;
    }
    const int cpu = sched_getcpu();
    return cpu < 0 ? 0 : static_cast<unsigned int>(cpu);
}

} // namespace Zavik::OpenCL::Utils

bool GetCpuPath(char*, size_t) {
    return false;
}

bool GetCpuVersion(char*, size_t) {
    return false;
}

bool EmulatorEnabled() {
    return false;
}

extern "C" {

// Takes the leaf in regs[0] and the subleaf in regs[2], then overwrites all four with eax, ebx,
// ecx and edx, upper halves zero.
void hw_cpuid(uint64_t* regs) {
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid_count(static_cast<unsigned int>(regs[0]), static_cast<unsigned int>(regs[2]), eax, ebx,
                  ecx, edx);
    regs[0] = eax;
    regs[1] = ebx;
    regs[2] = ecx;
    regs[3] = edx;
}

void hw_pause() {
    __builtin_ia32_pause();
}
}
