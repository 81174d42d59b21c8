// HostCpu.h - the processor: the clock its brand text names, how many may run the process, the
// one the calling thread runs on, and the cpuid instruction.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Zavik::OpenCL::Utils {

uint64_t MaxClockFrequency(); // MHz, from the processor brand string
uint64_t GetNumberOfProcessors();
unsigned int GetCpuId();

namespace detail {
// The clock frequency in MHz that a brand text such as "... 3.40GHz" names; 0 when it names none.
uint64_t ClockFrequencyFromBrand(const char* brand);
} // namespace detail

} // namespace Zavik::OpenCL::Utils

bool GetCpuPath(char* buf, size_t size);
bool GetCpuVersion(char* buf, size_t size);
bool EmulatorEnabled();

extern "C" {
void hw_cpuid(uint64_t* regs); // regs[0] leaf, regs[2] sub-leaf in; EAX, EBX, ECX, EDX out
void hw_pause();
}
