// Number-to-text formatting: the precision each type gets and the forms of special values.
#include "common/Stringify.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>

namespace {

// Checks the exact text that stringify gives for numbers, naming the type as an explicit template
// argument and comparing whole strings. Integers must come out in full, floats with six
// significant digits and doubles with fifteen, in the manner of printf's %g. An unscoped
// enumeration must read as its number. The cases share no state, but the last one swaps the
// process-wide C++ locale and has to put it back.
TEST(Stringify, IntegersInPlainDecimal) {
    EXPECT_EQ(stringify<int>(-61), "-61");
    EXPECT_EQ(stringify<int>(std::numeric_limits<int>::min()), "-2147483648");
    EXPECT_EQ(stringify<int>(2147483647), "2147483647");
    EXPECT_EQ(stringify<unsigned int>(4294967295u), "4294967295");
    // The expected text holds where unsigned long has 64 bits, as on 64-bit Linux.
    EXPECT_EQ(stringify<unsigned long>(std::numeric_limits<unsigned long>::max()),
              "18446744073709551615");
    EXPECT_EQ(stringify<long long>(std::numeric_limits<long long>::min()), "-9223372036854775808");
    EXPECT_EQ(stringify<unsigned long long>(10000000000000000000ull), "10000000000000000000");
    EXPECT_EQ(stringify<short>(-1), "-1");
    EXPECT_EQ(stringify<short>(-32768), "-32768");
    EXPECT_EQ(stringify<unsigned short>(65535), "65535");
    // Precision would matter if an integer were ever formatted as floating point.
    EXPECT_EQ(stringify<int>(1234567890), "1234567890");
    EXPECT_EQ(stringify<unsigned short>(12345), "12345");
}

// The exponent form starts once the decimal exponent reaches the precision: 123456.7f has exponent
// 5 and rounds to 123457, while 1234567.0f has exponent 6 and becomes 1.23457e+06. At the small
// end 0.0001f stays plain and 0.00001f does not.
TEST(Stringify, FloatKeepsSixSignificantDigits) {
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {0.1f, "0.1"},
        {3.14159265f, "3.14159"},
        {123456.7f, "123457"},
        {1234567.0f, "1.23457e+06"},
        {16777216.0f, "1.67772e+07"},
        {0.0001f, "0.0001"},
        {0.00001f, "1e-05"},
        {-0.0f, "-0"},
        {1.0f, "1"},
        {65504.0f, "65504"},
        {0x1p-24f, "5.96046e-08"},
        {-2.5f, "-2.5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stringify<float>(c.value), c.text) << c.text;
    }
}

// With fifteen digits 123456789012345.6 has no room for its fraction and rounds up to end in 346;
// 1e15 has exponent 15 and so switches form.
TEST(Stringify, DoubleKeepsFifteenSignificantDigits) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.1, "0.1"},
        {2.0 / 3, "0.666666666666667"},
        {123456789012345.6, "123456789012346"},
        {1e15, "1e+15"},
        {1e-5, "1e-05"},
        {-1.5e300, "-1.5e+300"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stringify<double>(c.value), c.text) << c.text;
    }
}

TEST(Stringify, SpecialValues) {
    EXPECT_EQ(stringify<float>(std::numeric_limits<float>::infinity()), "inf");
    EXPECT_EQ(stringify<float>(-std::numeric_limits<float>::infinity()), "-inf");
    EXPECT_EQ(stringify<double>(std::numeric_limits<double>::quiet_NaN()), "nan");
    EXPECT_EQ(stringify<double>(-std::numeric_limits<double>::quiet_NaN()), "-nan");
}

enum ProfilingModeForTest { kModeA = 0, kModeB = 2, kModeNegative = -3 };

TEST(Stringify, UnscopedEnumerationAsItsValue) {
    EXPECT_EQ(stringify<ProfilingModeForTest>(kModeB), "2");
    EXPECT_EQ(stringify<ProfilingModeForTest>(kModeNegative), "-3");
}

TEST(Stringify, IndependentOfTheProcessLocale) {
    // A global locale with digit grouping or a decimal comma must not leak into the text.
    struct Grouping : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        // The escape is a group size of three, not the character '3'; it repeats, so a leak would
        // show as 1.234.567.
        std::string do_grouping() const override { return "\3"; }
    };
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new Grouping));
    // Both texts are made under the grouping locale, but checked only after the old one is back,
    // so a failing check cannot leave it set for later tests.
    const std::string integer = stringify<int>(1234567);
    const std::string real = stringify<double>(1234.5);
    std::locale::global(previous);
    EXPECT_EQ(integer, "1234567");
    EXPECT_EQ(real, "1234.5");
}

} // namespace
