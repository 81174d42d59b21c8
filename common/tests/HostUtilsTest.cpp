// Host utilities: half-precision conversion, bounded copies (checked with guard bytes around the
// destination), the monotonic timer, and the text, file, region and processor helpers.
#include "common/HalfFloat.h"
#include "common/HostClock.h"
#include "common/HostCpu.h"
#include "common/HostFiles.h"
#include "common/HostNuma.h"
#include "common/HostQueries.h"
#include "common/HostStrings.h"
#include "common/MemoryRegions.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace Utils = Zavik::OpenCL::Utils;

namespace {

// Exposes the exact bit pattern, which comparison of floats cannot do: -0.0f equals 0.0f, and a
// NaN is unequal even to itself. memcpy is used because reading a float through an integer pointer
// breaks the aliasing rules.
uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// The reverse of Bits, used to make NaNs with a chosen sign and payload.
float FromBits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// All five exponent bits set and a nonzero fraction: 0x7C01 is a NaN, 0x7C00 is infinity. The sign
// bit is masked out, so 0xFC01 counts as well.
bool IsHalfNaN(unsigned h) {
    return (h & 0x7C00u) == 0x7C00u && (h & 0x03FFu) != 0;
}

// The value of a half pattern, computed by plain arithmetic rather than by bit moves.
double HalfValue(unsigned h) {
    // Bit 15 is the sign, the next five bits the exponent and the low ten the fraction. 0xC100
    // splits into minus, e = 16 and m = 256, giving -(1 + 0.25) * 2 = -2.5.
    const double sign = (h & 0x8000u) ? -1.0 : 1.0;
    const unsigned e = (h >> 10) & 0x1F;
    const unsigned m = h & 0x3FF;
    // Exponent 0 has no implicit leading one, so the fraction counts in steps of 2^-24. This
    // branch also yields zero, and multiplying by the sign keeps -0.0 for 0x8000.
    if (e == 0) {
        return sign * std::ldexp(static_cast<double>(m), -24);
    }
    // Right for the infinities 0x7C00 and 0xFC00; NaN patterns share this exponent, so callers
    // have to sort them out with IsHalfNaN first.
    if (e == 31) {
        return sign * HUGE_VAL;
    }
    // The exponent is stored with 15 added. The largest finite pattern 0x7BFF has e = 30 and m =
    // 1023, so it is (1 + 1023/1024) * 2^15 = 65504.
    return sign * std::ldexp(1.0 + m / 1024.0, static_cast<int>(e) - 15);
}

TEST(HalfConversion, EveryPatternToFloatIsExact) {
    // The counter is wider than 16 bits on purpose: an unsigned short would wrap from 0xFFFF to 0
    // and the loop would not end.
    for (unsigned h = 0; h <= 0xFFFF; ++h) {
        const float f = half2float(static_cast<unsigned short>(h));
        if (IsHalfNaN(h)) {
            // A quiet NaN that keeps the sign and the payload.
            EXPECT_EQ(Bits(f), ((h & 0x8000u) << 16) | 0x7FC00000u | ((h & 0x3FFu) << 13)) << h;
        } else {
            EXPECT_EQ(static_cast<double>(f), HalfValue(h)) << h;
            // The comparison above treats both zeros as equal, so the sign needs a check of its
            // own.
            EXPECT_EQ(std::signbit(f), (h & 0x8000u) != 0) << h;
        }
    }
    EXPECT_EQ(half2float(0x7BFF), 65504.0f);
    EXPECT_EQ(half2float(0x0001), 0x1p-24f);
    EXPECT_EQ(Bits(half2float(0x8000)), 0x80000000u);
    EXPECT_EQ(half2float(0xFC00), -HUGE_VALF);
    // The payload bit moves up by 13 places, from 0x0001 to 0x2000, and the quiet bit is set:
    // 0x7FC00000 | 0x2000 = 0x7FC02000.
    EXPECT_EQ(Bits(half2float(0x7C01)), 0x7FC02000u);
}

// Each half value is exactly representable as a float, so converting back must not round. NaNs are
// the exception to identity: 0x7C01 returns as 0x7E01, because the quiet bit 0x0200 is added.
TEST(HalfConversion, EveryPatternRoundTrips) {
    for (unsigned h = 0; h <= 0xFFFF; ++h) {
        const unsigned back = float2half_rte(half2float(static_cast<unsigned short>(h)));
        if (IsHalfNaN(h)) {
            EXPECT_EQ(back, h | 0x0200u) << h; // comes back quiet
        } else {
            EXPECT_EQ(back, h) << h;
        }
    }
}

// For each neighbouring pair of finite halves three floats are tried: the exact middle and the
// float next to it on either side. These are the places where the rounding decision flips.
TEST(HalfConversion, RoundsToNearestEvenBetweenEveryPairOfNeighbours) {
    for (unsigned sign : {0x0000u, 0x8000u}) {
        // Stops one short of 0x7BFF so that h + 1 is still finite; the step from there to infinity
        // is covered by the edge cases.
        for (unsigned h = 0; h < 0x7BFF; ++h) {
            const unsigned lo = sign | h;
            const unsigned hi = sign | (h + 1);
            const float a = half2float(static_cast<unsigned short>(lo));
            const float b = half2float(static_cast<unsigned short>(hi));
            const float mid = (a + b) / 2; // exact: halves have 11 significant bits
            // Confirms in double precision that the middle was not itself rounded. If it were, the
            // tie tested below would not be a tie, hence ASSERT.
            ASSERT_EQ(static_cast<double>(mid), (HalfValue(lo) + HalfValue(hi)) / 2);
            // A tie goes to the pattern whose lowest bit is 0. Between 0x3C00 and 0x3C01 that is
            // the lower one, between 0x3C01 and 0x3C02 the upper one.
            const unsigned even = (lo & 1u) == 0 ? lo : hi;
            EXPECT_EQ(float2half_rte(mid), even) << std::hex << lo;
            // nextafter moves by the smallest float step towards its second argument. Passing a
            // and b instead of fixed directions keeps this right for the negative half, where hi
            // is the smaller number.
            EXPECT_EQ(float2half_rte(std::nextafter(mid, a)), lo) << std::hex << lo;
            EXPECT_EQ(float2half_rte(std::nextafter(mid, b)), hi) << std::hex << lo;
        }
    }
}

TEST(HalfConversion, FloatToHalfEdges) {
    // 65520 is midway between 65504 and 65536; as 0x7BFF is odd, the tie goes up to infinity,
    // while the float just below stays at 0x7BFF. At the other end 2^-25 is midway between 0 and
    // the smallest subnormal and goes to the even 0. 0x3p-25 is midway between the first two
    // subnormals and goes to 0x0002.
    const struct {
        float value;
        unsigned half;
    } cases[] = {
        {1.0f, 0x3C00},
        {-2.5f, 0xC100},
        {0.1f, 0x2E66},
        {65504.0f, 0x7BFF},
        {65519.0f, 0x7BFF},
        {std::nextafter(65520.0f, 0.0f), 0x7BFF},
        {65520.0f, 0x7C00},
        {-65520.0f, 0xFC00},
        {1e10f, 0x7C00},
        {HUGE_VALF, 0x7C00},
        {-HUGE_VALF, 0xFC00},
        {-0.0f, 0x8000},
        {0.0f, 0x0000},
        {0x1p-25f, 0x0000},
        {-0x1p-25f, 0x8000},
        {std::nextafter(0x1p-25f, 1.0f), 0x0001},
        {0x1.8p-25f, 0x0001},
        {0x3p-25f, 0x0002},
        {0x1p-14f, 0x0400},
        {std::nextafter(0x1p-14f, 0.0f), 0x0400}, // the largest subnormal rounds up to normal
        {0x1p-149f, 0x0000},
        {1.0f + 0x1p-11f, 0x3C00},
        {1.0f + 0x3p-11f, 0x3C02},
        {FromBits(0x7F800001u), 0x7E00},
        {FromBits(0x7FC00000u), 0x7E00},
        {FromBits(0xFFC00000u), 0xFE00},
        {FromBits(0x7FFFE000u), 0x7FFF},
    };
    // In the NaN rows the top ten fraction bits survive and the quiet bit is set. 0x7F800001 loses
    // its payload in the shift, and without the quiet bit the result would be 0x7C00, an infinity.
    for (const auto& c : cases) {
        EXPECT_EQ(float2half_rte(c.value), c.half) << std::hexfloat << c.value;
    }
}

// An input of 0 must give 32, a case the usual compiler builtin leaves undefined. 0x2000 has bit
// 13 as its highest, so 31 - 13 = 18 zeros lie above it.
TEST(HalfConversion, CountLeadingZeros) {
    EXPECT_EQ(CountLeadingZeros32(0), 32);
    EXPECT_EQ(CountLeadingZeros32(1), 31);
    EXPECT_EQ(CountLeadingZeros32(0x2000), 18);
    EXPECT_EQ(CountLeadingZeros32(0x80000000u), 0);
}

// A destination with guard bytes on both sides; Check() fails when a guard byte changed.
class Guarded {
public:
    // Bytes on each side that are watched. A stray write farther than this from the destination
    // falls outside the buffer and is not noticed by guardsIntact().
    static constexpr size_t kGuard = 32;
    // Allocates the destination and both guards as one block, fills it with the guard byte, then
    // overwrites the middle with fill. '#' differs from both the guard byte and zero, so a test
    // can tell untouched bytes from padding.
    explicit Guarded(size_t size, char fill = '#')
        : mSize(size), mBytes(size + 2 * kGuard, '\xA5') {
        std::memset(dst(), fill, size);
    }
    char* dst() { return mBytes.data() + kGuard; }
    // Returns the full destination by length, not up to a terminator, so zero bytes and what
    // follows them are part of the comparison.
    std::string content() const { return std::string(mBytes.data() + kGuard, mSize); }
    // One loop checks both sides: index i is in the front guard, kGuard + mSize + i in the rear
    // one.
    bool guardsIntact() const {
        for (size_t i = 0; i < kGuard; ++i) {
            if (mBytes[i] != '\xA5' || mBytes[kGuard + mSize + i] != '\xA5') {
                return false;
            }
        }
        return true;
    }

private:
    size_t mSize;
    std::vector<char> mBytes;
};

TEST(BoundedCopies, StrNCpyNeverWritesOutsideTheDestination) {
    // The rule in these rows is that count itself must fit the destination, because a shorter
    // source is padded with zeros up to count: "abc" with count 5 writes "abc" and two zeros. So
    // "" with count 5 fails for 4 bytes. A refused call leaves the destination as it was. A
    // destination of size 0 is an error even for count 0. Results with embedded zeros need the
    // std::string constructor with a length.
    const struct {
        size_t dstSize;
        const char* src;
        size_t count;
        int result;
        std::string after; // whole destination afterwards
    } cases[] = {
        {8, "abc", 5, 0, std::string("abc\0\0###", 8)},
        {8, "abc", 8, 0, std::string("abc\0\0\0\0\0", 8)},
        {8, "abcdef", 3, 0, "abc#####"}, // count reached: no terminator
        {4, "abcdef", 4, ERANGE, "####"},
        {4, "abc", 4, 0, std::string("abc\0", 4)},
        {4, "abc", 16, ERANGE, "####"}, // padding would run past the end
        {4, "", 5, ERANGE, "####"},
        {4, "abc", 1000000, ERANGE, "####"},
        {0, "abc", 0, ERANGE, ""},
        {4, "abc", 0, 0, "####"},
    };
    for (const auto& c : cases) {
        Guarded g(c.dstSize);
        // A leftover value that no expected result equals: success has to set errno to 0 actively,
        // not just leave it alone.
        errno = 12345;
        EXPECT_EQ(Utils::safeStrNCpy(g.dst(), c.dstSize, c.src, c.count), c.result)
            << c.src << " " << c.count;
        EXPECT_EQ(errno, c.result);
        EXPECT_EQ(g.content(), c.after) << c.src << " " << c.count;
        EXPECT_TRUE(g.guardsIntact()) << c.src << " " << c.count;
    }
    // Null pointers give EINVAL in both the return value and errno, which keeps them apart from
    // the ERANGE of a size problem.
    Guarded g(4);
    EXPECT_EQ(Utils::safeStrNCpy(nullptr, 4, "a", 1), EINVAL);
    EXPECT_EQ(Utils::safeStrNCpy(g.dst(), 4, nullptr, 1), EINVAL);
    EXPECT_EQ(errno, EINVAL);
}

TEST(BoundedCopies, StrCpyAndStrCat) {
    // The terminator has to fit too: "abc" needs 4 bytes and is refused for 3. On success the rest
    // of the destination is zeroed, so no '#' remains in the 8-byte row.
    const struct {
        size_t dstSize;
        const char* src;
        int result;
        std::string after;
    } copies[] = {
        {4, "abc", 0, std::string("abc\0", 4)},
        {8, "abc", 0, std::string("abc\0\0\0\0\0", 8)},
        {3, "abc", ERANGE, "###"},
        {0, "", ERANGE, ""},
        {1, "", 0, std::string("\0", 1)},
    };
    for (const auto& c : copies) {
        Guarded g(c.dstSize);
        EXPECT_EQ(Utils::safeStrCpy(g.dst(), c.dstSize, c.src), c.result) << c.src;
        EXPECT_EQ(errno, c.result);
        EXPECT_EQ(g.content(), c.after);
        EXPECT_TRUE(g.guardsIntact());
    }
    EXPECT_EQ(Utils::safeStrCpy(nullptr, 4, "a"), EINVAL);

    // The starting bytes are spelt out, as the function has to find the terminator within the
    // given size. "ab" plus "cdef" and a terminator fill exactly 7 bytes; one letter more is
    // refused and leaves the old text. Unlike safeStrCpy, the bytes behind the new terminator keep
    // their '#'.
    const struct {
        std::string start; // the destination's bytes before the call
        const char* src;
        int result;
        std::string after;
    } appends[] = {
        {std::string("ab\0####", 7), "cd", 0, std::string("abcd\0##", 7)},
        {std::string("ab\0####", 7), "cdef", 0, std::string("abcdef\0", 7)},
        {std::string("ab\0####", 7), "cdefg", ERANGE, std::string("ab\0####", 7)},
        {std::string("\0###", 4), "abc", 0, std::string("abc\0", 4)},
        {"abcd", "", ERANGE, "abcd"}, // no terminator within the destination
        {"abcd", "x", ERANGE, "abcd"},
    };
    for (const auto& c : appends) {
        Guarded g(c.start.size());
        // memcpy with the stored length is used because the start text contains a zero, at which a
        // string copy would stop.
        std::memcpy(g.dst(), c.start.data(), c.start.size());
        EXPECT_EQ(Utils::safeStrCat(g.dst(), c.start.size(), c.src), c.result) << c.src;
        EXPECT_EQ(errno, c.result);
        EXPECT_EQ(g.content(), c.after) << c.src;
        EXPECT_TRUE(g.guardsIntact());
    }
    Guarded g(4);
    // The size argument counts, not the real buffer: with 0 there is no room to look for a
    // terminator, so the result is ERANGE.
    EXPECT_EQ(Utils::safeStrCat(g.dst(), 0, "a"), ERANGE);
    EXPECT_EQ(Utils::safeStrCat(g.dst(), 4, nullptr), EINVAL);
}

TEST(BoundedCopies, MemCpy) {
    // Fifteen characters and the terminator fill the array exactly.
    const char src[16] = "0123456789abcde";
    // There is no partial copy: 8 bytes into 7 changes nothing. A count of 0 is an error here,
    // whereas safeStrNCpy accepts it for a nonempty destination.
    const struct {
        size_t dstSize;
        size_t count;
        int result;
        std::string after;
    } cases[] = {
        {8, 8, 0, "01234567"},      {8, 3, 0, "012#####"}, {7, 8, ERANGE, "#######"},
        {8, 0, ERANGE, "########"}, {0, 1, ERANGE, ""},
    };
    for (const auto& c : cases) {
        Guarded g(c.dstSize);
        errno = 0;
        EXPECT_EQ(Utils::safeMemCpy(g.dst(), c.dstSize, src, c.count), c.result);
        EXPECT_EQ(errno, c.result);
        EXPECT_EQ(g.content(), c.after);
        EXPECT_TRUE(g.guardsIntact());
    }
    Guarded g(8);
    EXPECT_EQ(Utils::safeMemCpy(g.dst(), 8, nullptr, 8), EINVAL);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(Utils::safeMemCpy(nullptr, 8, src, 8), EINVAL);
}

// On success the result is the number of characters without the terminator, so "abc" in 4 bytes
// gives 3. "1234" would need 5 bytes: the call returns -1, sets ERANGE and leaves an empty string
// instead of a cut one.
TEST(BoundedCopies, Printf) {
    Guarded g(4);
    EXPECT_EQ(Utils::safeStrPrintf(g.dst(), 4, "%s", "abc"), 3);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(g.content(), std::string("abc\0", 4));
    EXPECT_EQ(Utils::safeStrPrintf(g.dst(), 4, "%d", 1234), -1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(g.dst()[0], '\0');
    EXPECT_TRUE(g.guardsIntact());
    // With size 0 there is not even room for the empty string, so nothing may be written, and the
    // guards are checked again at the end.
    EXPECT_EQ(Utils::safeStrPrintf(g.dst(), 0, "%d", 1), -1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(Utils::safeStrPrintf(nullptr, 4, "%d", 1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(g.guardsIntact());
}

TEST(BoundedCopies, Strtok) {
    // A writable array, not a pointer to a literal, because strtok-style splitting writes
    // terminators into the text.
    char text[] = "a,b,,c";
    char* context = nullptr;
    std::vector<std::string> tokens;
    // The first call passes the text; the following ones pass null and resume from context.
    // Adjacent separators count as one, so the empty field between "b" and "c" yields no token.
    for (char* t = Utils::safe_strtok(text, ",", &context); t != nullptr;
         t = Utils::safe_strtok(nullptr, ",", &context)) {
        tokens.emplace_back(t);
    }
    EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b", "c"}));
    char* none = nullptr;
    errno = 0;
    // Asking for the next token without a stored position is reported as EINVAL, which
    // distinguishes it from the normal end of the text.
    EXPECT_EQ(Utils::safe_strtok(nullptr, ",", &none), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(Utils::safe_strtok(text, ",", nullptr), nullptr);
}

TEST(HostTime, IsMonotonicNanoseconds) {
    uint64_t previous = Utils::HostTime();
    for (int i = 0; i < 200000; ++i) {
        const uint64_t now = Utils::HostTime();
        // Equal readings are allowed, since two calls may fall within one tick of the clock.
        // ASSERT ends the loop at the first step backwards instead of reporting it many times.
        ASSERT_GE(now, previous);
        previous = now;
    }
    // Nanoseconds of the monotonic clock: it lies between two readings of that clock.
    auto monotonicNs = [] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        // The seconds are widened before the multiplication, so the product is computed in 64 bits
        // whatever the width of time_t.
        return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
    };
    // The three readings must be taken in this order, as low and high enclose HostTime. A
    // different clock or unit would fall outside that narrow interval.
    const uint64_t low = monotonicNs();
    const uint64_t before = Utils::HostTime();
    const uint64_t high = monotonicNs();
    EXPECT_LE(low, before);
    EXPECT_LE(before, high);
    EXPECT_GE(Utils::AccurateHostTime(), before);
    EXPECT_LT(Utils::ProfilingTimerResolution(), 1000000000u);
}

TEST(ClockFrequency, FromTheBrandText) {
    // The number is taken from the last blank to the unit at the very end, and the unit scales it
    // to MHz: 3.40 * 1000 = 3400 for GHz, 1.5 * 1000000 for THz. A trailing blank, a blank before
    // the unit, an unlisted unit or no blank at all gives 0.
    const struct {
        const char* brand;
        uint64_t mhz;
    } cases[] = {
        {"Some(R) CPU E5-2680 0 @ 3.40GHz", 3400},
        {"Some CPU 800MHz", 800},
        {"Some CPU 1.5THz", 1500000},
        {"Some CPU 3.40GHz ", 0},
        {"Some CPU 3.40 GHz", 0},
        {"Some CPU 3.40KHz", 0},
        {"3.40GHz", 0}, // no blank before the number
        {"Hz", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utils::detail::ClockFrequencyFromBrand(c.brand), c.mhz) << c.brand;
    }
}

TEST(ModulePath, NamesTheFileThatHoldsAnAddress) {
    char exe[4096] = {};
    // readlink adds no terminator, so one byte is held back and the array starts zeroed. The link
    // target serves as the expected path, which assumes that the utilities are linked into the
    // test program itself.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    const std::string exePath = exe;

    char buf[4096];
    const void* code = reinterpret_cast<const void*>(&Utils::HostTime);
    EXPECT_EQ(Utils::GetModulePathName(code, buf, sizeof buf), exePath.size());
    EXPECT_EQ(std::string(buf), exePath);

    // The return address of get_next_line_address lies in the code that called it.
    const void* here = get_next_line_address();
    EXPECT_EQ(Utils::GetModulePathName(here, buf, sizeof buf), exePath.size());

    // A short buffer gets a cut path with its terminator, and the return value is the length
    // stored, 4, not the length needed. A caller cannot detect the cut from an error value.
    Guarded small(5);
    EXPECT_EQ(Utils::GetModulePathName(code, small.dst(), 5), 4u);
    EXPECT_EQ(small.content(), exePath.substr(0, 4) + std::string(1, '\0'));
    EXPECT_TRUE(small.guardsIntact());

    Guarded one(1);
    EXPECT_EQ(Utils::GetModulePathName(code, one.dst(), 1), 0u);
    EXPECT_EQ(one.dst()[0], '\0');
    // With size 0 nothing can be written, not even a terminator, so the buffer is left out of the
    // check.
    EXPECT_EQ(Utils::GetModulePathName(code, buf, 0), 0u);

    Utils::GetModuleDirectoryImp(code, buf, sizeof buf);
    // The directory keeps its trailing slash, hence the + 1, so a file name can be appended
    // directly.
    EXPECT_EQ(std::string(buf), exePath.substr(0, exePath.rfind('/') + 1));

    // Old content is planted so that a failed lookup has to clear the buffer, not just return 0.
    std::strcpy(buf, "stale");
    EXPECT_EQ(Utils::GetModulePathName(nullptr, buf, sizeof buf), 0u);
    EXPECT_EQ(buf[0], '\0');

    char name[4096] = {};
    EXPECT_EQ(Utils::GetProcessName(name, sizeof name), static_cast<ssize_t>(exePath.size()));
    EXPECT_EQ(std::string(name), exePath);
}

// clTranslateAffinityMask lists the set processors in ascending order. The 99s are sentinels that
// show which entries were written.
TEST(Processors, AffinitySets) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    CPU_SET(2, &set);
    CPU_SET(5, &set);
    unsigned int cpus[4] = {99, 99, 99, 99};
    EXPECT_TRUE(clTranslateAffinityMask(&set, cpus, 3));
    EXPECT_EQ(cpus[0], 0u);
    EXPECT_EQ(cpus[1], 2u);
    EXPECT_EQ(cpus[2], 5u);
    EXPECT_EQ(cpus[3], 99u);
    unsigned int two[2] = {99, 99};
    // The count passed must equal the number of processors in the set. With 2 for a set of 3 the
    // call fails but has filled both entries and must not go past them; with 4 it fails because
    // there are too few processors.
    EXPECT_FALSE(clTranslateAffinityMask(&set, two, 2));
    EXPECT_EQ(two[0], 0u);
    EXPECT_EQ(two[1], 2u);
    EXPECT_FALSE(clTranslateAffinityMask(&set, cpus, 4));

    EXPECT_GE(Utils::GetNumberOfProcessors(), 1u);
    EXPECT_EQ(Utils::GetThreadId(), clMyThreadId());
    // On Linux the first thread of a process has the process id as its thread id, which is why the
    // parent thread is compared with getpid().
    EXPECT_EQ(clMyParentThreadId(), getpid());

    // Affinity changes stay on a thread of their own.
    std::thread worker([] {
        // A second thread has an id of its own, so equality would mean that the process id was
        // returned instead.
        EXPECT_NE(clMyThreadId(), getpid());
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        ASSERT_EQ(clGetThreadAffinityMask(&allowed, 0), 0);
        unsigned int first = 0;
        // Processor 0 may be barred to this process, for instance in a container, so the first
        // allowed one is searched for. The loop ends because a running thread has at least one
        // allowed processor.
        while (!CPU_ISSET(first, &allowed)) {
            ++first;
        }
        EXPECT_EQ(clSetThreadAffinityToCore(first, 0), 0);
        // Pinned to a single processor, the thread cannot be running elsewhere, which makes the
        // answer predictable.
        EXPECT_EQ(Utils::GetCpuId(), first);
        EXPECT_NE(clSetThreadAffinityToCore(CPU_SETSIZE, 0), 0); // an empty set is refused

        // The reset covers processors 0 to 255, as the loop below confirms, so the check makes
        // sense just when the chosen processor is among them.
        if (first < 256) {
            EXPECT_EQ(clResetThreadAffinityMask(0), 0);
            cpu_set_t mask;
            CPU_ZERO(&mask);
            ASSERT_EQ(clGetThreadAffinityMask(&mask, 0), 0);
            EXPECT_TRUE(CPU_ISSET(first, &mask));
            for (int cpu = 256; cpu < CPU_SETSIZE; ++cpu) {
                EXPECT_FALSE(CPU_ISSET(cpu, &mask)) << cpu;
            }
        }
    });
    // Joining here keeps the worker's expectations inside this test; destroying a thread object
    // that is still joinable would terminate the program.
    worker.join();
}

TEST(PixelBytes, ByOrderAndType) {
    // Ordinary types multiply channels by channel size: RGBA with float is 4 * 4 = 16. Packed
    // types such as 565 and 101010 describe the whole pixel, so the channel count does not enter.
    // 0 marks a combination the function does not accept, like BGRA with 16-bit channels.
    const struct {
        cl_uint order;
        cl_uint type;
        size_t bytes;
    } cases[] = {
        {CL_RGBA, CL_FLOAT, 16},         {CL_RGB, CL_UNORM_SHORT_565, 2},
        {CL_BGRA, CL_UNORM_INT16, 0},    {CL_BGRA, CL_UNSIGNED_INT8, 4},
        {0x10C0, CL_UNORM_INT8, 3},      {0x10C0, CL_SNORM_INT8, 0},
        {0x10C1, CL_UNORM_INT8, 4},      {CL_DEPTH, CL_FLOAT, 4},
        {CL_DEPTH, CL_UNORM_INT16, 2},   {CL_DEPTH, CL_UNORM_INT8, 0},
        {CL_R, CL_UNORM_INT24, 0},       {CL_RG, CL_HALF_FLOAT, 4},
        {CL_RA, CL_SIGNED_INT32, 8},     {CL_INTENSITY, CL_UNORM_INT_101010, 4},
        {0x10C3, CL_SIGNED_INT8, 4},     {CL_RGBx, CL_UNORM_INT8, 0},
        {CL_DEPTH_STENCIL, CL_FLOAT, 0},
    };
    for (const auto& c : cases) {
        const cl_image_format format{c.order, c.type};
        EXPECT_EQ(clGetPixelBytesCount(&format), c.bytes) << std::hex << c.order << " " << c.type;
    }
    EXPECT_EQ(clGetPixelBytesCount(nullptr), 0u);
}

// The sizes mix whole repetitions with a last copy that has to be cut. With a pattern of 5 and 13
// bytes, two full copies are followed by the first 3 bytes, so byte k must equal pattern[k % 5].
TEST(CopyPattern, FillsWithoutPassingTheEnd) {
    const unsigned char pattern[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const struct {
        size_t patternSize;
        size_t dstSize;
    } cases[] = {{4, 20}, {1, 3},   {1, 17}, {2, 6},   {2, 18}, {8, 24},
                 {4, 4},  {12, 36}, {3, 10}, {12, 20}, {5, 13}};
    for (const auto& c : cases) {
        Guarded g(c.dstSize);
        CopyPattern(pattern, c.patternSize, g.dst(), c.dstSize);
        const std::string content = g.content();
        for (size_t k = 0; k < c.dstSize; ++k) {
            EXPECT_EQ(static_cast<unsigned char>(content[k]), pattern[k % c.patternSize])
                << c.patternSize << "/" << c.dstSize << " at " << k;
        }
        EXPECT_TRUE(g.guardsIntact()) << c.patternSize << "/" << c.dstSize;
    }
    Guarded g(8);
    CopyPattern(pattern, 0, g.dst(), 8); // nothing to repeat
    EXPECT_EQ(g.content(), "########");
}

TEST(CopyMemoryRegion, RowsAndSlicesWithTheirPitches) {
    std::vector<char> src(4 * 3 * 2);
    // The 24 source bytes are the letters A to X, so each letter in the result tells the offset it
    // came from.
    for (size_t i = 0; i < src.size(); ++i) {
        src[i] = static_cast<char>('A' + i);
    }
    // Source rows of 4 bytes, slices of 12; take 2 bytes x 2 rows x 2 slices into rows of 3
    // and slices of 7 bytes.
    std::vector<char> dst(14, '.');
    // The fields are the dimension count, source and its pitches, destination and its pitches,
    // then the region. Slice 1, row 1 is read at 12 + 4 = 16, the letters Q and R, and written at
    // 7 + 3 = 10. The dots that remain show that the gaps between rows and slices are not touched.
    SMemCpyParams p{3, src.data(), {4, 12}, dst.data(), {3, 7}, {2, 2, 2}};
    clCopyMemoryRegion(&p);
    EXPECT_EQ(std::string(dst.begin(), dst.end()), "AB.EF..MN.QR..");

    std::vector<char> row(4, '.');
    // With one dimension the pitches are given as 0, so they must not be needed for a single row.
    SMemCpyParams one{1, src.data(), {0, 0}, row.data(), {0, 0}, {3, 1, 1}};
    clCopyMemoryRegion(&one);
    EXPECT_EQ(std::string(row.begin(), row.end()), "ABC.");

    std::vector<char> untouched(4, '.');
    // A region with 0 rows is empty whatever its width, and nothing may be copied.
    SMemCpyParams empty{2, src.data(), {4, 0}, untouched.data(), {2, 0}, {2, 0, 1}};
    clCopyMemoryRegion(&empty);
    EXPECT_EQ(std::string(untouched.begin(), untouched.end()), "....");
}

TEST(TextHelpers, TrimHexAndNarrow) {
    // The second argument is a set of characters stripped from both ends, not a word. Inner
    // occurrences stay, a text made up of such characters becomes empty, and an empty set removes
    // nothing.
    EXPECT_EQ(TrimString("  a b  ", " "), "a b");
    EXPECT_EQ(TrimString("    ", " "), "");
    EXPECT_EQ(TrimString("", " "), "");
    EXPECT_EQ(TrimString(" a ", ""), " a ");
    EXPECT_EQ(TrimString("\t 1,2 \t", " \t"), "1,2");
    EXPECT_EQ(TrimString("xxaxbxx", "x"), "axb");

    // Both letter cases are accepted, and -1 marks anything else. 'g' and 'G' are the first
    // letters past the valid range.
    const struct {
        char c;
        int digit;
    } digits[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
                  {'g', -1}, {'G', -1}, {' ', -1}, {'-', -1}, {'\0', -1}};
    for (const auto& d : digits) {
        EXPECT_EQ(CharToHexDigit(d.c), d.digit) << d.c;
    }

    EXPECT_EQ(ToNarrow(L"abc", '?', std::locale::classic()), "abc");
    EXPECT_EQ(ToNarrow(L"a\u00e9\u4e2db", '?', std::locale::classic()), "a??b");
    EXPECT_EQ(ToNarrow(L"", '?', std::locale::classic()), "");
}

TEST(Files, WriteThenReadEveryByte) {
    const char* home = std::getenv("KIT_TEST_HOME");
    const std::string dir = home != nullptr ? home : ".";
    const std::string path = dir + "/host_utils_content.bin";
    // The length is 21 because the literal's own terminator is included after its 20 characters.
    // Carriage return, zero and 0xFF show that the content is treated as bytes, with no newline
    // translation or stop at a zero.
    const std::string content("line one\r\n\0\xff binary\n", 21);
    WriteContentToFile(content, path);
    EXPECT_EQ(ReadFileContents(path), content);
    WriteContentToFile("short", path); // replaces, does not append
    EXPECT_EQ(ReadFileContents(path), "short");
    std::remove(path.c_str());
    // A missing file reads as empty text, so callers cannot tell it from an empty file by this
    // result.
    EXPECT_EQ(ReadFileContents(path), "");
    WriteContentToFile("x", dir + "/no/such/dir/file"); // silently nothing
}

// Only a regular file within the bound is opened; whatever else the path names is refused with
// its reason at once, a FIFO without a writer included.
TEST(Files, OnlyRegularFilesWithinTheBoundAreOpened) {
    const char* home = std::getenv("KIT_TEST_HOME");
    const std::string dir = home != nullptr ? home : ".";
    const std::string file = dir + "/host_utils_regular.txt";
    const std::string fifo = dir + "/host_utils_fifo";
    WriteContentToFile("12345", file);
    // A FIFO left behind by an interrupted run would make mkfifo fail with EEXIST, so it is
    // removed first; a missing one is no problem.
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        uint64_t limit;
        std::string why; // empty: opened
        int error;
    };
    // The limit is inclusive: the 5-byte file opens with 5 and is refused with 4. Refusals for
    // kind or size report error 0, whereas failures from the system carry its errno, such as
    // ENOENT.
    const Case cases[] = {
        {file, 5, "", 0},
        {file, 4, "is 5 bytes, more than the 4 bytes allowed", 0},
        {fifo, 100, "is a FIFO", 0},
        {"/dev/zero", 100, "is a device", 0},
        {dir, 100, "is a directory", 0},
        {dir + "/no_such_file", 100, "no such file or directory", ENOENT},
        {file + "/below", 100, "not a directory", ENOTDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " within " + std::to_string(c.limit));
        // Both outputs start with values that no case expects, so a call that leaves them unset is
        // noticed, on success as well.
        std::string why = "unset";
        int error = -1;
        const int fd = OpenRegularFile(c.path, c.limit, why, error);
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(error, c.error);
        // A descriptor is returned exactly when no reason is given; the two answers must not
        // contradict each other.
        EXPECT_EQ(fd >= 0, c.why.empty());
        if (fd >= 0) {
            char bytes[8] = {};
            // Asks for 8 bytes and gets 5, which shows that the descriptor stands at the start of
            // the file and that the whole content is readable.
            EXPECT_EQ(read(fd, bytes, sizeof bytes), 5);
            // An opened descriptor belongs to the caller, who has to close it.
            close(fd);
        }
    }
    unlink(fifo.c_str());
    std::remove(file.c_str());
}

TEST(HostQueries, PlainAnswers) {
    EXPECT_GT(Utils::TotalPhysicalSize(), 0u);
    EXPECT_GT(Utils::TotalVirtualSize(), 0u);
    EXPECT_LE(Utils::TotalVirtualSize(), Utils::TotalPhysicalSize());
    EXPECT_EQ(Utils::GetProcessId(), getpid());
    EXPECT_FALSE(getLocalHostName().empty());
    EXPECT_EQ(GetConfigFilePath(), "cl.cfg");
    char buf[4] = "abc";
    // These two calls answer false and must leave the buffer alone, which the preset "abc" makes
    // visible.
    EXPECT_FALSE(GetCpuVersion(buf, sizeof buf));
    EXPECT_FALSE(GetCpuPath(buf, sizeof buf));
    EXPECT_STREQ(buf, "abc");
    EXPECT_STREQ(Utils::GetFullModuleNameForLoad("libx.so"), "libx.so");

    // Leaf 0 gives the highest basic leaf in EAX and the vendor text in EBX, EDX, ECX.
    uint64_t regs[4] = {0, 0, 0, 0};
    hw_cpuid(regs);
    EXPECT_GE(regs[0], 1u);
    // The registers are 32 bits wide but stored in 64-bit slots, so the upper halves have to be
    // zero.
    for (uint64_t r : regs) {
        EXPECT_LE(r, 0xFFFFFFFFu);
    }
    hw_pause();
}

} // namespace
