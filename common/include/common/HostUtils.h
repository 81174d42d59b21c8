// HostUtils.h - small host-side helpers: bounded copies, host queries and timers, processor
// affinity, half-precision conversion, memory region copies, text and file helpers.
//
// The bounded copies return 0, EINVAL (a missing pointer) or ERANGE (a size that does not fit),
// set errno to the same value, never throw and never write outside the destination.
#pragma once

#include <CL/cl.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <locale>
#include <string>

namespace Zavik::OpenCL::Utils {

int safeStrCpy(char* dst, size_t dstSize, const char* src);
int safeStrNCpy(char* dst, size_t dstSize, const char* src, size_t count);
int safeStrCat(char* dst, size_t dstSize, const char* src);
int safeStrPrintf(char* dst, size_t dstSize, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int safeVStrPrintf(char* dst, size_t dstSize, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
int safeMemCpy(void* dst, size_t dstSize, const void* src, size_t count);
char* safe_strtok(char* str, const char* delim, char** context);

uint64_t TotalVirtualSize();
uint64_t TotalPhysicalSize();
uint64_t MaxClockFrequency(); // MHz, from the processor brand string
uint64_t ProfilingTimerResolution();
uint64_t AccurateHostTime(); // monotonic nanoseconds
uint64_t HostTime();         // monotonic nanoseconds
// The time from `start` to `end`, two HostTime readings, in milliseconds.
float MillisecondsBetween(uint64_t start, uint64_t end);

ssize_t GetProcessName(char* buf, size_t size);
pid_t GetProcessId();
unsigned int GetModulePathName(const void* address, char* buf, size_t size);
void GetModuleDirectoryImp(const void* address, char* buf, size_t size);
uint64_t GetNumberOfProcessors();
unsigned long GetMaxNumaNode();
bool GetProcessorMaskFromNumaNode(unsigned long node, cpu_set_t* mask, unsigned int* count);
unsigned int GetCpuId();
const char* GetFullModuleNameForLoad(const char* name);
bool GetModuleProductVersion(const void* address, int* major, int* minor, int* revision,
                             int* build);
pid_t GetThreadId();

namespace detail {
// The clock frequency in MHz that a brand text such as "... 3.40GHz" names; 0 when it names none.
uint64_t ClockFrequencyFromBrand(const char* brand);
} // namespace detail

} // namespace Zavik::OpenCL::Utils

// Threads and processors; a tid of 0 is the calling thread.
bool clIsNumaAvailable();
void clNUMASetLocalNodeAlloc();
void clSleep(int ms);
int clSetThreadAffinityMask(cpu_set_t* mask, int tid);
int clGetThreadAffinityMask(cpu_set_t* mask, int tid);
int clSetThreadAffinityToCore(unsigned int core, int tid);
int clResetThreadAffinityMask(int tid);
bool clTranslateAffinityMask(cpu_set_t* mask, unsigned int* cpus, size_t count);
int clMyThreadId();
int clMyParentThreadId();

// A copy of a 1-, 2- or 3-dimensional memory region. Pitches: row, slice; region: bytes per
// row, rows, slices.
struct SMemCpyParams {
    cl_uint dimCount;
    const char* srcPtr;
    cl_ulong srcPitch[2];
    char* dstPtr;
    cl_ulong dstPitch[2];
    cl_ulong region[3];
};

void clCopyMemoryRegion(SMemCpyParams* params);
size_t clGetPixelBytesCount(const cl_image_format* format);
void CopyPattern(const void* pattern, size_t patternSize, void* dst, size_t dstSize);

// IEEE 754 binary16: round to nearest even, and the exact way back.
cl_half float2half_rte(float value);
float half2float(unsigned short half);
// Count of leading zero bits over 32 bits; 32 for 0.
int CountLeadingZeros32(unsigned int x);

std::string TrimString(const std::string& text, const char* chars);
// `text` between double quotes as LLVM's text form writes a name: a backslash doubled, a double
// quote and every byte that is no printable ASCII character as a backslash and two hexadecimal
// digits.
std::string LlvmQuoted(const std::string& text);
// `text` between double quotes as the assembler writes a string: a backslash and a double quote
// escaped, every byte that is no printable ASCII character as a backslash and three octal digits.
std::string AssemblyQuoted(const std::string& text);
// True when a program source holds nothing but blanks, tabs and line ends: there is nothing to
// build, and the builds refuse it with NO_CODE_TEXT (Constants.h).
bool HoldsNoCode(const std::string& source);
std::string getLocalHostName();
std::string GetConfigFilePath();
bool GetCpuPath(char* buf, size_t size);
bool GetCpuVersion(char* buf, size_t size);
bool EmulatorEnabled();
void WriteContentToFile(const std::string& content, const std::string& path);
std::string ReadFileContents(const std::string& path);
// Opens `path` for reading only when it is a regular file of at most `limit` bytes. A FIFO is
// never waited on and a device never opened. Returns the descriptor (the caller closes it), or
// -1 with `why` saying why in lower case: the system's reason ("permission denied"), "is a
// directory", "is a FIFO", "is a device", "is not a regular file", or "is N bytes, more than the
// M bytes allowed"; `error` is then the system's code when the path could not be looked at or
// opened (ENOENT for a file that does not exist), and 0 for a file of the wrong kind or size.
int OpenRegularFile(const std::string& path, uint64_t limit, std::string& why, int& error);
std::string ToNarrow(const wchar_t* text, char dflt, const std::locale& loc);
int CharToHexDigit(char c);

extern "C" {
void hw_cpuid(uint64_t* regs); // regs[0] leaf, regs[2] sub-leaf in; EAX, EBX, ECX, EDX out
void hw_pause();
void* get_next_line_address();
}
