// HostUtils.cpp - bounded copies, host queries, timers, processor affinity and file helpers.
#include "common/HostUtils.h"

#include <cpuid.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>
#include <valgrind/valgrind.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <utility>

namespace Zavik::OpenCL::Utils {

namespace {

int Fail(int code) {
    errno = code;
    return code;
}

// Values of the host that do not change while the process runs. 0 means "not known yet", so a
// query that found nothing is asked again next time.
std::atomic<uint64_t> gTotalVirtualSize{0};
std::atomic<uint64_t> gTotalPhysicalSize{0};
std::atomic<uint64_t> gMaxClockFrequency{0};
std::atomic<uint64_t> gNumberOfProcessors{0};

// Each digit shifts the value by four bits, so "1a" goes from 1 to 1 * 16 + 10 = 26. A bad
// character returns false and leaves out as it was.
bool ParseHex(const char* begin, const char* end, uintptr_t& out) {
    uintptr_t value = 0;
    for (const char* p = begin; p != end; ++p) {
        const int digit = CharToHexDigit(*p);
        if (digit < 0) {
            return false;
        }
        value = value * 16 + static_cast<uintptr_t>(digit);
    }
    out = value;
    return true;
}

} // namespace

// Nothing is written to dst unless all of src and its terminator fit. After a copy the whole of
// dst is defined, because the tail is zeroed: "ab" into 5 bytes writes two characters and three
// zeros.
int safeStrCpy(char* dst, size_t dstSize, const char* src) {
    errno = 0;
    if (dst == nullptr || src == nullptr) {
        return Fail(EINVAL);
    }
    // The search for the end stops at dstSize, so an src that is longer, or has no terminator
    // within that distance, is not read further.
    const size_t length = dstSize == 0 ? 0 : strnlen(src, dstSize);
    if (dstSize == 0 || length >= dstSize) {
        return Fail(ERANGE);
    }
    std::memcpy(dst, src, length);
    std::memset(dst + length, 0, dstSize - length);
    return 0;
}

// Like strncpy, it pads with zeros up to count and adds no terminator when src fills count. With
// count equal to dstSize, a src that leaves no room for a terminator is refused: at 4 and 4, "abc"
// is stored and "abcd" gives ERANGE.
int safeStrNCpy(char* dst, size_t dstSize, const char* src, size_t count) {
    errno = 0;
    if (dst == nullptr || src == nullptr) {
        return Fail(EINVAL);
    }
    // The zero padding runs up to count bytes, so a count beyond the destination would write
    // past its end.
    if (dstSize == 0 || count > dstSize) {
        return Fail(ERANGE);
    }
    const size_t length = strnlen(src, count);
    if (length >= dstSize) {
        return Fail(ERANGE);
    }
    std::memcpy(dst, src, length);
    std::memset(dst + length, 0, count - length);
    return 0;
}

int safeStrCat(char* dst, size_t dstSize, const char* src) {
    errno = 0;
    if (dst == nullptr || src == nullptr) {
        return Fail(EINVAL);
    }
    if (dstSize == 0) {
        return Fail(ERANGE);
    }
    const size_t length = strnlen(dst, dstSize);
    const size_t added = strnlen(src, dstSize);
    // Written as a subtraction so it cannot overflow: length is at most dstSize. When dst has no
    // terminator in its first dstSize bytes, the difference is 0 and the call is refused.
    if (added >= dstSize - length) {
        return Fail(ERANGE);
    }
    std::memcpy(dst + length, src, added);
    dst[length + added] = '\0';
    return 0;
}

// Here -1 with EINVAL or ERANGE means the arguments were refused. A result of dstSize or more is
// not an error at this level; it says that the text in dst was cut.
int safeVStrPrintf(char* dst, size_t dstSize, const char* format, va_list args) {
    errno = 0;
    if (dst == nullptr || format == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (dstSize == 0) {
        errno = ERANGE;
        return -1;
    }
    return vsnprintf(dst, dstSize, format, args);
}

int safeStrPrintf(char* dst, size_t dstSize, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = safeVStrPrintf(dst, dstSize, format, args);
    va_end(args);
    if (dst == nullptr || format == nullptr || dstSize == 0) {
        return length; // refused before formatting; errno tells why
    }
    // The length excludes the terminator, so a length equal to dstSize is already one byte too
    // long.
    if (length < 0 || static_cast<size_t>(length) >= dstSize) {
        dst[0] = '\0';
        errno = ERANGE;
        return -1;
    }
    return length;
}

// All or nothing: when count exceeds dstSize no byte is copied. A count of 0 also returns ERANGE,
// so a caller with possibly empty blocks must expect that code.
int safeMemCpy(void* dst, size_t dstSize, const void* src, size_t count) {
    errno = 0;
    if (dst == nullptr || src == nullptr) {
        return Fail(EINVAL);
    }
    if (dstSize < count || count == 0) {
        return Fail(ERANGE);
    }
    std::memmove(dst, src, count);
    return 0;
}

char* safe_strtok(char* str, const char* delim, char** context) {
    // Null str means "continue", which needs the position an earlier call left in context; without
    // one there is nothing to continue from.
    if (context == nullptr || delim == nullptr || (str == nullptr && *context == nullptr)) {
        errno = EINVAL;
        return nullptr;
    }
    return strtok_r(str, delim, context);
}

// The first successful call decides the value for the life of the process. Threads that arrive
// together may each compute it, and the last store wins; a failed query returns 0 and is not kept.
uint64_t TotalVirtualSize() {
    uint64_t kept = gTotalVirtualSize.load();
    if (kept != 0) {
        return kept;
    }
    rlimit limit{};
    struct sysinfo info {};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || sysinfo(&info) != 0) {
        return 0;
    }
    const uint64_t ram = static_cast<uint64_t>(info.totalram) * info.mem_unit;
    const uint64_t soft = static_cast<uint64_t>(limit.rlim_cur);
    // RLIM_INFINITY is the largest value of its type, so a process without a limit falls through
    // to the RAM size.
    kept = soft < ram ? soft : ram;
    gTotalVirtualSize.store(kept);
    return kept;
}

uint64_t TotalPhysicalSize() {
    uint64_t kept = gTotalPhysicalSize.load();
    if (kept != 0) {
        return kept;
    }
    struct sysinfo info {};
    if (sysinfo(&info) != 0) {
        return 0;
    }
    kept = static_cast<uint64_t>(info.totalram) * info.mem_unit;
    gTotalPhysicalSize.store(kept);
    return kept;
}

namespace detail {

// Takes the clock in MHz from the end of a processor name. For "CPU @ 3.50GHz" the G selects 1000,
// the last blank precedes 3.50, and the result is 3500. A name that does not end in MHz, GHz or
// THz gives 0. brand must be a terminated string.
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
    // Walks back from the unit to the nearest blank. The length check above keeps the starting
    // point past the first character, so the decrement stays inside the string.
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
    // strtod skips the blank and stops at the unit letter. If a blank stands directly before the
    // unit there is no number to read, and the result is 0.
    const double number = std::strtod(blank, nullptr);
    const double mhz = multiplier * number;
    // The comparison also turns a NaN into 0, which could not be converted to an integer.
    // Fractions of a MHz are dropped.
    return mhz > 0 ? static_cast<uint64_t>(mhz) : 0;
}

} // namespace detail

// Reads the processor brand string through three cpuid leaves and lets ClockFrequencyFromBrand
// parse it. It is therefore the advertised frequency, in MHz, not the current one; 0 means that
// the name states none.
uint64_t MaxClockFrequency() {
    uint64_t kept = gMaxClockFrequency.load();
    if (kept != 0) {
        return kept;
    }
    // Three leaves of 16 bytes make 48 characters; the 49th byte stays zero and ends the string.
    char brand[49] = {};
    for (uint32_t i = 0; i < 3; ++i) {
        // Rebuilt on each pass because hw_cpuid overwrites all four entries. Entry 0 selects the
        // leaf and entry 2 the subleaf.
        uint64_t regs[4] = {0x80000002u + i, 0, 0, 0};
        hw_cpuid(regs);
        for (int r = 0; r < 4; ++r) {
            const uint32_t word = static_cast<uint32_t>(regs[r]);
            for (int b = 0; b < 4; ++b) {
                // Each register holds four characters, lowest byte first. Leaf 1, register 2, byte
                // 3 lands at 16 + 8 + 3 = 27.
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

uint64_t ProfilingTimerResolution() {
    timespec resolution{};
    clock_getres(CLOCK_MONOTONIC, &resolution);
    return static_cast<uint64_t>(resolution.tv_nsec);
}

// Nanoseconds on a clock that does not go back when the wall time is set. Its starting point is
// arbitrary, so only differences between two readings mean something. 2 s and 5 ns give
// 2000000005.
uint64_t AccurateHostTime() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

uint64_t HostTime() {
    return AccurateHostTime();
}

float MillisecondsBetween(uint64_t start, uint64_t end) {
    // The difference is taken in integers first, since a float has only 24 significant bits and
    // would lose short intervals between large times. 2500000 ns gives 2.5. end must not precede
    // start, or the unsigned difference wraps.
    return static_cast<float>(static_cast<float>(end - start) / 1000000.0);
}

// Gives the path of the running executable. The returned length is the only end marker on success,
// as readlink writes no zero; a result equal to size can mean that the path was cut.
ssize_t GetProcessName(char* buf, size_t size) {
    const ssize_t length = readlink("/proc/self/exe", buf, size);
    if (length < 0 && buf != nullptr && size > 0) {
        buf[0] = '\0';
    }
    return length;
}

pid_t GetProcessId() {
    return getpid();
}

// Looks address up in /proc/self/maps, whose lines hold range, permissions, offset, device, inode
// and path. buf is emptied first, so an address that is not found leaves an empty string and a
// result of 0.
unsigned int GetModulePathName(const void* address, char* buf, size_t size) {
    if (size == 0 || buf == nullptr) {
        return 0;
    }
    buf[0] = '\0';
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) {
        return 0;
    }
    const auto wanted = reinterpret_cast<uintptr_t>(address);
    unsigned int result = 0;
    char line[5120];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        if (std::strchr(line, '\n') == nullptr && !std::feof(maps)) {
            break; // a line longer than the limit ends the search
        }
        std::istringstream words(line);
        std::string range, perms, offset, device, inode, path;
        words >> range >> perms >> offset >> device >> inode >> path;
        // A line without a path describes memory that no file backs, such as an anonymous mapping.
        if (range.empty() || path.empty()) {
            continue;
        }
        const size_t dash = range.find('-');
        if (dash == std::string::npos) {
            continue;
        }
        uintptr_t start = 0;
        uintptr_t end = 0;
        if (!ParseHex(range.data(), range.data() + dash, start) ||
            !ParseHex(range.data() + dash + 1, range.data() + range.size(), end)) {
            continue;
        }
        if (start <= wanted && wanted <= end) {
            if (safeStrCpy(buf, size, path.c_str()) == 0) {
                result = static_cast<unsigned int>(path.size());
            } else {
                // The copy was refused because the path has at least size characters, so reading
                // size - 1 of them stays within it.
                std::memcpy(buf, path.data(), size - 1);
                buf[size - 1] = '\0';
                result = static_cast<unsigned int>(size - 1);
            }
            break;
        }
    }
    std::fclose(maps);
    return result;
}

// Cuts the module path after its last slash, keeping the slash: "/usr/lib/x.so" gives "/usr/lib/".
// An unknown address, or a path without a slash such as "[heap]", gives an empty string.
void GetModuleDirectoryImp(const void* address, char* buf, size_t size) {
    if (buf == nullptr || size == 0) {
        return;
    }
    const unsigned int length = GetModulePathName(address, buf, size - 1);
    char* slash = length > 0 ? std::strrchr(buf, '/') : nullptr;
    if (slash == nullptr) {
        buf[0] = '\0';
        return;
    }
    slash[1] = '\0';
}

// Counts the processors the process may run on, not those the host has: a process restricted to 4
// of 16 gets 4. The first nonzero count is kept, so later affinity changes do not show.
uint64_t GetNumberOfProcessors() {
    uint64_t kept = gNumberOfProcessors.load();
    if (kept != 0) {
        return kept;
    }
    cpu_set_t mask;
    CPU_ZERO(&mask);
    // The process id names the main thread, so its mask is read whichever thread makes the call.
    if (clGetThreadAffinityMask(&mask, GetProcessId()) == 0) {
        kept = static_cast<uint64_t>(CPU_COUNT(&mask));
    } else {
        // Without an affinity mask, every processor that is online may run the process.
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        kept = online > 0 ? static_cast<uint64_t>(online) : 0;
    }
    if (kept != 0) {
        gNumberOfProcessors.store(kept);
    }
    return kept;
}

// The highest node number, not a count: the host is presented as a single node 0, in line with
// clIsNumaAvailable returning false.
unsigned long GetMaxNumaNode() {
    return 0;
}

bool GetProcessorMaskFromNumaNode(unsigned long, cpu_set_t*, unsigned int*) {
    return false;
}

// The processor the caller is on at this moment. The scheduler may move the thread right
// afterwards, so the value is only a hint. Failure also gives 0, the same as the first processor.
unsigned int GetCpuId() {
    if (RUNNING_ON_VALGRIND) {
        return 0;
    }
    const int cpu = sched_getcpu();
    return cpu < 0 ? 0 : static_cast<unsigned int>(cpu);
}

const char* GetFullModuleNameForLoad(const char* name) {
    return name;
}

bool GetModuleProductVersion(const void*, int*, int*, int*, int*) {
    return false;
}

// Asks the kernel each time, whereas clMyThreadId keeps the answer for each thread.
pid_t GetThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

} // namespace Zavik::OpenCL::Utils

bool clIsNumaAvailable() {
    return false;
}

void clNUMASetLocalNodeAlloc() {}

void clSleep(int ms) {
    // A negative time would wrap into a sleep of over an hour.
    if (ms <= 0) {
        return;
    }
    // Multiplied as unsigned, since a signed product would overflow from 2147484 ms on. The 32-bit
    // product holds up to 4294967 ms, about 71 minutes.
    usleep(static_cast<useconds_t>(static_cast<uint32_t>(ms) * 1000u));
}

int clSetThreadAffinityMask(cpu_set_t* mask, int tid) {
    return sched_setaffinity(tid, sizeof(cpu_set_t), mask);
}

int clGetThreadAffinityMask(cpu_set_t* mask, int tid) {
    return sched_getaffinity(tid, sizeof(cpu_set_t), mask);
}

// Pins the thread to a single processor. For a core of CPU_SETSIZE or more no bit is set, and the
// kernel rejects the empty mask, so the result is -1.
int clSetThreadAffinityToCore(unsigned int core, int tid) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (core < CPU_SETSIZE) {
        CPU_SET(core, &mask);
    }
    return clSetThreadAffinityMask(&mask, tid);
}

// Allows processors 0 to 255. Bits for processors the host does not have do no harm, because the
// kernel intersects the mask with those that exist.
int clResetThreadAffinityMask(int tid) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (int cpu = 0; cpu < 256; ++cpu) {
        CPU_SET(cpu, &mask);
    }
    return clSetThreadAffinityMask(&mask, tid);
}

// Lists the processors of the mask in ascending order. cpus needs room for count entries and may
// be partly filled even when the result is false: a mask of 1 and 3 with count 3 writes two
// entries and fails.
bool clTranslateAffinityMask(cpu_set_t* mask, unsigned int* cpus, size_t count) {
    size_t found = 0;
    for (unsigned int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, mask)) {
            if (found < count) {
                cpus[found] = cpu;
            }
            ++found;
        }
    }
    return found == count;
}

int clMyThreadId() {
    // One copy for each thread, so the system call is made once in each thread and no locking is
    // needed.
    thread_local int id = -1;
    if (id == -1) {
        id = static_cast<int>(syscall(SYS_gettid));
    }
    return id;
}

int clMyParentThreadId() {
    return getpid();
}

// Copies a block of one to three dimensions by recursion: each level steps through its outermost
// dimension and hands the rest down until single rows remain. region[0] is in bytes. A region of
// 16 x 4 x 2 becomes 2 slices of 4 rows, so 8 copies of 16 bytes.
void clCopyMemoryRegion(SMemCpyParams* params) {
    switch (params->dimCount) {
    case 1:
        Zavik::OpenCL::Utils::safeMemCpy(params->dstPtr, params->region[0], params->srcPtr,
                                         params->region[0]);
        return;
    case 2:
    case 3: {
        const cl_uint rank = params->dimCount - 1;
        // A copy, so the caller's pointers stay as they were; region and pitches carry over
        // unchanged.
        SMemCpyParams inner = *params;
        inner.dimCount = rank;
        for (cl_ulong i = 0; i < params->region[rank]; ++i) {
            // srcPitch[0] is the distance between rows and srcPitch[1] that between slices, hence
            // rank - 1. Offsets start from the outer pointer each time and do not accumulate.
            inner.srcPtr = params->srcPtr + i * params->srcPitch[rank - 1];
            inner.dstPtr = params->dstPtr + i * params->dstPitch[rank - 1];
            clCopyMemoryRegion(&inner);
        }
        return;
    }
    default:
        return;
    }
}

// Size of one pixel, from the size of a channel and the number of channels. RGBA with CL_FLOAT
// gives 4 * 4 = 16. A null format or a combination not accepted here gives 0, so callers must
// check before dividing by it.
size_t clGetPixelBytesCount(const cl_image_format* format) {
    if (format == nullptr) {
        return 0;
    }
    const cl_uint type = format->image_channel_data_type;
    size_t element = 0;
    bool eightBit = false;
    switch (type) {
    case CL_SNORM_INT8:
    case CL_UNORM_INT8:
    case CL_SIGNED_INT8:
    case CL_UNSIGNED_INT8:
        element = 1;
        eightBit = true;
        break;
    // The packed types 101010, 565 and 555 hold all channels in one element, so element is already
    // the size of the pixel; that is why CL_RGB below does not multiply.
    case CL_UNORM_INT_101010:
    case CL_SIGNED_INT32:
    case CL_UNSIGNED_INT32:
    case CL_FLOAT:
        element = 4;
        break;
    case CL_SNORM_INT16:
    case CL_UNORM_INT16:
    case CL_UNORM_SHORT_565:
    case CL_UNORM_SHORT_555:
    case CL_SIGNED_INT16:
    case CL_UNSIGNED_INT16:
    case CL_HALF_FLOAT:
        element = 2;
        break;
    default:
        return 0;
    }
    // Channel orders of later OpenCL versions, by value.
    constexpr cl_uint kDepth = 0x10BD;
    constexpr cl_uint kSRGB = 0x10BF;
    constexpr cl_uint kSRGBx = 0x10C0;
    constexpr cl_uint kSRGBA = 0x10C1;
    constexpr cl_uint kSBGRA = 0x10C2;
    constexpr cl_uint kABGR = 0x10C3;
    switch (format->image_channel_order) {
    case CL_R:
    case CL_A:
    case CL_RGB:
    case CL_INTENSITY:
    case CL_LUMINANCE:
        return element;
    case CL_RG:
    case CL_RA:
        return 2 * element;
    case CL_RGBA:
        return 4 * element;
    case CL_BGRA:
    case CL_ARGB:
    case kABGR:
        // These orders are accepted only with the four 8-bit types, so the result is 4 or 0.
        return eightBit ? 4 * element : 0;
    case kDepth:
        return type == CL_FLOAT || type == CL_UNORM_INT16 ? element : 0;
    case kSRGB:
    case kSRGBx:
        return type == CL_UNORM_INT8 ? 3 : 0;
    case kSRGBA:
    case kSBGRA:
        return type == CL_UNORM_INT8 ? 4 : 0;
    default:
        return 0;
    }
}

// Repeats the pattern over dst. Sizes 1, 2, 4 and 8 go through an 8-byte word, others through
// fillFrom. The two blocks must not overlap, since memcpy is used.
void CopyPattern(const void* pattern, size_t patternSize, void* dst, size_t dstSize) {
    if (pattern == nullptr || dst == nullptr || patternSize == 0) {
        return;
    }
    const auto* from = static_cast<const unsigned char*>(pattern);
    auto* to = static_cast<unsigned char*>(dst);
    // Copies of the pattern from offset on; the last one is cut at the end of the destination,
    // so a size that is not a multiple of the pattern never writes past it.
    auto fillFrom = [&](size_t offset) {
        while (offset < dstSize) {
            const size_t n = dstSize - offset < patternSize ? dstSize - offset : patternSize;
            std::memcpy(to + offset, from, n);
            offset += n;
        }
    };
    // The word must hold a whole number of patterns. Size 3 fails this, as 8 % 3 is 2, and would
    // break the sequence at each word border. The order of the tests does not matter for zero,
    // which was turned away above.
    if (dstSize < 8 || patternSize > 8 || 8 % patternSize != 0) {
        fillFrom(0);
        return;
    }
    if (patternSize == 1) {
        std::memset(to, from[0], dstSize);
        return;
    }
    unsigned char word[8];
    for (size_t i = 0; i < 8; i += patternSize) {
        std::memcpy(word + i, from, patternSize);
    }
    // Rounds down to a multiple of 8. With a 4-byte pattern and 22 bytes, whole is 16: two words
    // are written and fillFrom adds 4 and then 2 bytes.
    const size_t whole = dstSize & ~static_cast<size_t>(7);
    for (size_t offset = 0; offset < whole; offset += 8) {
        std::memcpy(to + offset, word, 8);
    }
    // whole is a multiple of the pattern size, so the tail starts at the first byte of the
    // pattern.
    fillFrom(whole);
}

namespace {

// memcpy reads the representation without breaking the aliasing rules, as a pointer cast would.
uint32_t FloatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float BitsFloat(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

// Converts to half precision, rounding to nearest with ties to even. The magnitude is sorted into
// NaN, overflow, tiny, subnormal and normal, and the sign bit is added back in each case. The
// additions and products rely on the float unit rounding to nearest and keeping subnormals;
// flushing them to zero would lose the subnormal and normal results.
cl_half float2half_rte(float value) {
    const uint32_t bits = FloatBits(value);
    const auto sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    const uint32_t magnitudeBits = bits & 0x7FFFFFFFu;
    const float a = BitsFloat(magnitudeBits);

    // Compared as bits: an all-ones exponent is 0x7F800000, and anything above it has a nonzero
    // fraction.
    if (magnitudeBits > 0x7F800000u) {
        // A quiet NaN keeping the top of the payload.
        return static_cast<cl_half>(sign | 0x7C00u | 0x0200u | ((magnitudeBits >> 13) & 0x03FFu));
    }
    // The largest half is 65504 and the next step would be 65536. 65520 lies halfway and ties to
    // the even side, which is infinity; a float infinity also ends here.
    if (a >= 65520.0f) {
        return static_cast<cl_half>(sign | 0x7C00u);
    }
    if (a <= 0x1p-25f) {
        return sign; // 2^-25 is the tie between 0 and the smallest subnormal: even is 0
    }
    // Below 1.5 units of 2^-24 the nearest value is one unit. Exactly 1.5 units ties to 2, so it
    // is left to the next branch.
    if (a < 0x3p-25f) {
        return static_cast<cl_half>(sign | 0x0001u);
    }
    if (a < 0x1p-14f) {
        // Subnormal result: a x 2^-125 is a float subnormal whose bits are the half mantissa,
        // rounded by the float unit to nearest even. It may carry into 0x0400.
        const volatile float scaled = a * 0x1p-125f;
        // The unit of a float subnormal is 2^-149, so a is now counted in units of 2^-24. For 3 x
        // 2^-25 that is 1.5, rounded to 2, and the result is 0x0002.
        return static_cast<cl_half>(sign | FloatBits(scaled));
    }
    // Round to 11 significant bits: adding and removing c = 2^(exponent of a + 13) leaves
    // 10 fraction bits, rounded to nearest even; a carry moves into the exponent.
    const float c = BitsFloat((magnitudeBits & 0x7F800000u) + (13u << 23));
    // volatile forces the sum into float precision and keeps the compiler from reducing sum - c to
    // a, which would undo the rounding. For 1 + 2^-11, c is 8192, the tie goes to 8193, and
    // rounded is 1.
    const volatile float sum = a + c;
    const float rounded = sum - c;
    // The exponent biases are 127 and 15, and 2^-112 takes off the difference. The shift then
    // drops the 13 fraction bits that rounding left at zero. 1.0 becomes 0x07800000, which shifted
    // is 0x3C00.
    const float rebiased = rounded * 0x1p-112f;
    return static_cast<cl_half>(sign | (FloatBits(rebiased) >> 13));
}

// __builtin_clz has no defined result for 0, so that case is answered separately.
int CountLeadingZeros32(unsigned int x) {
    return x == 0 ? 32 : __builtin_clz(x);
}

// Exact for every finite half, since float has more range and precision. The fields are sign, 5
// exponent bits and 10 fraction bits; only subnormals need work, because they are normal numbers
// as floats.
float half2float(unsigned short half) {
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
    const uint32_t e = (half >> 10) & 0x1Fu;
    const uint32_t m = half & 0x03FFu;
    if (e == 0) {
        if (m == 0) {
            return BitsFloat(sign);
        }
        const uint32_t shifted = m << 13;
        const int n = CountLeadingZeros32(shifted);
        // Moves the leading one to bit 23 and masks it off, as a normal float does not store it. m
        // is 1 to 1023, so n runs from 18 down to 9 and the shift is positive.
        const uint32_t mantissa = (shifted << (n - 8)) & 0x007FFFFFu;
        // For the smallest half, m = 1, shifted is 0x2000, n is 18 and the exponent is 103, which
        // stands for 2^(103 - 127) = 2^-24.
        const uint32_t exponent = static_cast<uint32_t>(121 - n);
        return BitsFloat(sign | (exponent << 23) | mantissa);
    }
    if (e == 31) {
        // A NaN keeps its payload bits but gets the quiet bit set, so a signaling NaN comes out
        // quiet.
        return BitsFloat(m == 0 ? (sign | 0x7F800000u) : (sign | 0x7FC00000u | (m << 13)));
    }
    // 112 is the difference of the biases: 0x3C00 has e = 15, which becomes 127, the exponent of
    // 1.0f.
    return BitsFloat(sign | ((e + 112) << 23) | (m << 13));
}

std::string TrimString(const std::string& text, const char* chars) {
    if (chars == nullptr) {
        return text;
    }
    const size_t first = text.find_first_not_of(chars);
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = text.find_last_not_of(chars);
    // For "  ab " with a blank in chars, first is 2 and last is 3, so two characters are taken.
    // last exists because first was found.
    return text.substr(first, last - first + 1);
}

// Writes the text as an LLVM string literal: printable ASCII stays, a backslash is doubled, and a
// quote or other byte becomes two hex digits, as in \22.
std::string LlvmQuoted(const std::string& text) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string quoted = "\"";
    // The byte is taken as unsigned, because a negative char would give a negative index into
    // kDigits.
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            quoted += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F && c != '"') {
            quoted += c;
        } else {
            quoted += {'\\', kDigits[byte >> 4], kDigits[byte & 0xF]};
        }
    }
    return quoted + "\"";
}

// Writes the text as a quoted assembler string. Quotes and backslashes get a backslash, and other
// unprintable bytes become octal, unlike the hex form of LlvmQuoted.
std::string AssemblyQuoted(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            quoted += {'\\', c};
        } else if (byte >= 0x20 && byte < 0x7F) {
            quoted += c;
        } else {
            // Two, three and three bits, from the top: 0xFF gives \377 and a tab gives \011. The
            // fixed width keeps a following digit separate.
            quoted +=
                {'\\', static_cast<char>('0' + (byte >> 6)),
                 static_cast<char>('0' + ((byte >> 3) & 7)), static_cast<char>('0' + (byte & 7))};
        }
    }
    return quoted + "\"";
}

bool HoldsNoCode(const std::string& source) {
    return source.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

std::string getLocalHostName() {
    char name[1024];
    if (gethostname(name, sizeof name) != 0) {
        return std::string();
    }
    name[sizeof name - 1] = '\0';
    return name;
}

// A relative name, so it is looked up in the directory the process is in when it is opened.
std::string GetConfigFilePath() {
    return "cl.cfg";
}

bool GetCpuPath(char*, size_t) {
    return false;
}

bool GetCpuVersion(char*, size_t) {
    return false;
}

bool EmulatorEnabled() {
    return false;
}

// Binary mode keeps the bytes as given, and an existing file loses its former content.
void WriteContentToFile(const std::string& content, const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A file that cannot be opened and a file that is empty both give an empty string.
std::string ReadFileContents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::string();
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns a descriptor that the caller must close, or -1 with why set. error holds the errno value
// when a system call failed and 0 when the file was refused for its kind or size; limit itself is
// still accepted.
int OpenRegularFile(const std::string& path, uint64_t limit, std::string& why, int& error) {
    const auto refuse = [&](int code, std::string reason) {
        error = code;
        why = std::move(reason);
        // An empty reason asks for the system's message, with its first letter lowered so it can
        // follow a path in a sentence: "No such file" becomes "no such file".
        if (why.empty()) {
            why = std::generic_category().message(code);
            why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
        }
        return -1;
    };
    // Looked at before it is opened, since opening a FIFO waits for a writer and opening a device
    // can do something of its own; and again once open, in case the path changed in between.
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return refuse(errno, "");
    }
    int fd = -1;
    if (S_ISREG(status.st_mode)) {
        // Should the path have become a FIFO since the check, O_NONBLOCK keeps open from waiting.
        // O_NOCTTY keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the
        // descriptor out of programs started later.
        fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            return refuse(errno, "");
        }
        if (fstat(fd, &status) != 0) {
            // Saved first, since close may change errno.
            const int code = errno;
            close(fd);
            return refuse(code, "");
        }
    }
    // Reached with fd still -1 when the first look found another kind, or with an open descriptor
    // when the second one did.
    if (!S_ISREG(status.st_mode)) {
        if (fd >= 0) {
            close(fd);
        }
        return refuse(0, S_ISDIR(status.st_mode)    ? "is a directory"
                         : S_ISFIFO(status.st_mode) ? "is a FIFO"
                         : S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)
                             ? "is a device"
                             : "is not a regular file");
    }
    if (static_cast<uint64_t>(status.st_size) > limit) {
        close(fd);
        return refuse(0, "is " + std::to_string(status.st_size) + " bytes, more than the " +
                             std::to_string(limit) + " bytes allowed");
    }
    error = 0;
    why.clear();
    return fd;
}

// Works character by character and knows no multibyte encodings, so the result has as many chars
// as the text has wide characters. Null gives an empty string.
std::string ToNarrow(const wchar_t* text, char dflt, const std::locale& loc) {
    std::string result;
    if (text == nullptr) {
        return result;
    }
    const auto& facet = std::use_facet<std::ctype<wchar_t>>(loc);
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        result += facet.narrow(*p, dflt);
    }
    return result;
}

// Gives 0 to 15, or -1 for anything else, independent of the locale; 'c' and 'C' both give 12.
// ParseHex relies on the negative value to stop.
int CharToHexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

extern "C" {

// regs is both input and output: entry 0 holds the leaf and entry 2 the subleaf, and then all four
// receive eax, ebx, ecx and edx. Set both inputs again before each call. The upper 32 bits of each
// entry come back as zero.
void hw_cpuid(uint64_t* regs) {
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid_count(static_cast<unsigned int>(regs[0]), static_cast<unsigned int>(regs[2]), eax, ebx,
                  ecx, edx);
    regs[0] = eax;
    regs[1] = ebx;
    regs[2] = ecx;
    regs[3] = edx;
}

// Tells the processor that the caller is in a spin-wait loop; it neither sleeps nor yields to the
// scheduler.
void hw_pause() {
    __builtin_ia32_pause();
}

// Kept out of line so that there is a real call, and the return address is the point in the caller
// just after it. GetModulePathName can turn such an address into a module path.
__attribute__((noinline)) void* get_next_line_address() {
    return __builtin_return_address(0);
}
}
