// Component text in and out: value lists, stored bits, element text, CSV rows and edits.
#include "TestSupport.h"

#include "typedvalues/TypedChecker.h"

#include "common/HalfFloat.h"
#include "common/Stringify.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <random>

using namespace Zavik::OpenCL::Tools;
using namespace typedvalues_test;

namespace {

// Renders bytes in memory order, so the expected strings in the tables below are little-endian: an
// int 1 reads "01000000". The "%02x" keeps leading zeros, which makes every byte exactly two
// characters, and the third char of the buffer holds snprintf's terminator.
std::string Hex(const std::vector<unsigned char>& bytes) {
    std::string text;
    char digits[3];
    for (unsigned char b : bytes) {
        std::snprintf(digits, sizeof(digits), "%02x", b);
        text += digits;
    }
    return text;
}

// Gives the raw 16 bits of a half element with no conversion to float, so tests can look at the
// exponent and mantissa themselves. Copying with memcpy avoids reading the storage through a
// pointer of another type.
uint16_t HalfBits(const VornakTypedVariable& array, unsigned index) {
    uint16_t bits;
    std::memcpy(&bits, array.at(index, 0), sizeof(bits));
    return bits;
}

// An empty fixture: it adds only a suite name of its own to what ArrayTest sets up.
class ElementTextTest : public ArrayTest {};

} // namespace

// One row per family: the value list, the host bytes it gives (pad lanes of width 3 zero), the
// whole-array text; the CSV file holds the same components one element per row.
TEST_F(ElementTextTest, TextToBitsToTextAndCsv) {
    // In `text` a comma parts the components of an element and '|' ends each element, the last one
    // included. `bytes` covers the whole buffer, so a wrong pad lane fails the case too. Where
    // `bytes` is split into several literals, the compiler joins them into one string.
    struct Case {
        const char* type;
        unsigned count;
        const char* list;
        const char* bytes;
        const char* text;
    } cases[] = {
        {"char4", 1, "1,-2,3,127", "01fe037f", "1,-2,3,127|"},
        {"char3", 2, "-128,0,5,6,7,8", "8000050006070800", "-128,0,5|6,7,8|"},
        {"char", 2, "65,-5", "41fb", "65|-5|"},
        {"uchar2", 2, "0,255,+7,-0", "00ff0700", "0,255|7,0|"},
        {"uchar3", 1, "007,8,9", "07080900", "7,8,9|"},
        {"short", 2, "-32768,32767", "0080ff7f", "-32768|32767|"},
        {"ushort3", 1, "1,65535,+2", "0100ffff02000000", "1,65535,2|"},
        {"int2", 2, "1,2,3,-4",
         "0100000002000000"
         "03000000fcffffff",
         "1,2|3,-4|"},
        {"uint", 1, "4294967295", "ffffffff", "4294967295|"},
        {"long", 1, "-9223372036854775808", "0000000000000080", "-9223372036854775808|"},
        {"long3", 1, "-1,0,1",
         "ffffffffffffffff0000000000000000"
         "01000000000000000000000000000000",
         "-1,0,1|"},
        {"ulong2", 1, "18446744073709551615,+0", "ffffffffffffffff0000000000000000",
         "18446744073709551615,0|"},
        // A NaN from a value list becomes 0.2461 (as float, also in a double).
        {"float", 4, "0.5,1000000,nan,-inf", "0000003f00247449a3017c3e000080ff",
         "0.5|1e+06|0.2461|-inf|"},
        {"float3", 1, "0.3333333333,2,3", "abaaaa3e000000400000404000000000", "0.333333,2,3|"},
        {"double", 2, "0.1,NaN", "9a9999999999b93f000000603480cf3f", "0.1|0.24609999358654|"},
        // Half: rounded to nearest even, overflow to infinity, NaN to 0.
        {"half", 4, "1,0.5,70000,-inf", "003c0038007c00fc", "1|0.5|inf|-inf|"},
        {"half", 3, "nan,1.00048828125,1.00146484375", "0000003c023c", "0|1|1.00195|"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.list);
        ArrayPtr array = MakeArray(c.type, c.count);
        // The list goes through the value-list path, whose NaN rule differs from that of
        // SetItemAt: here a float "nan" ends up as 0.2461 and a half "nan" as 0, while
        // EditsKeepNaNAndTouchOneComponent expects an edit to keep the NaN.
        array->InitValues(c.list, false, false, false);
        EXPECT_EQ(Hex(Bytes(*array)), c.bytes);
        // The old content shows that asString replaces the string it is given; if it appended, the
        // text would start with "stale".
        std::string text = "stale";
        array->asString(text);
        EXPECT_EQ(text, c.text);
        const std::string csv = dir.File("out.csv");
        // All cases write to the same path, so the file of the case before is removed first.
        // Otherwise its rows could mix with the new ones, or stand in for them if nothing were
        // written.
        std::remove(csv.c_str());
        array->DumpOutputToFile(csv);
        // The expected CSV is derived from the expected text by turning each element end into a
        // line end: "1,2|3,-4|" becomes the two rows "1,2" and "3,-4", each closed by a newline.
        std::string rows = c.text;
        std::replace(rows.begin(), rows.end(), '|', '\n');
        EXPECT_EQ(ScratchDir::Read(csv), rows);
    }
}

// Each token is written over a known value with SetItemAt, so a case checks both the outcome and
// what is left in storage. A refused token must leave the old component as it was.
TEST_F(ElementTextTest, ConversionRulesPerType) {
    // An empty `stored` means the token is refused with the cast text.
    struct Case {
        const char* type;
        const char* token;
        // The same spelling can fare differently from type to type, so a rule shown for one type
        // should not be assumed for its neighbours: "-0" is stored as 0 in a uchar but refused for
        // a uint. For half, "1e39" is refused, although the value list above turns 70000 into
        // infinity.
        const char* stored;
    } cases[] = {
        {"uchar", "0", "0"},
        {"uchar", "255", "255"},
        {"uchar", "+7", "7"},
        {"uchar", "-0", "0"},
        {"uchar", "256", ""},
        {"uchar", "-1", ""},
        {"uchar", "-4294967295", ""},
        {"uchar", "0x10", ""},
        {"uchar", "1e2", ""},
        {"uchar", "", ""},
        {"uchar", " 7", ""},
        {"uchar", "7 ", ""},
        {"uchar4", "300", ""},
        {"char", "-128", "-128"},
        {"char", "127", "127"},
        {"char", "128", ""},
        {"char", "-129", ""},
        {"char", "A", ""},
        {"uint", "+0", "0"},
        {"uint", "4294967295", "4294967295"},
        {"uint", "-0", ""},
        {"uint", "-5", ""},
        {"uint", "4294967296", ""},
        {"int", "2147483647", "2147483647"},
        {"int", "-2147483648", "-2147483648"},
        {"int", "007", "7"},
        {"int", "2147483648", ""},
        {"int", "12abc", ""},
        {"int", "1 2", ""},
        {"int", "1,2", ""},
        {"short", "-32768", "-32768"},
        {"short", "32768", ""},
        {"short", "-32769", ""},
        {"ushort", "+5", "5"},
        {"ushort", "-5", ""},
        {"ushort", "70000", ""},
        {"ulong", "18446744073709551615", "18446744073709551615"},
        {"ulong", "-1", ""},
        {"long", "-9223372036854775808", "-9223372036854775808"},
        {"long", "9223372036854775808", ""},
        {"float", "1e-3", "0.001"},
        {"float", "-2.5", "-2.5"},
        {"float", "-INF", "-inf"},
        {"float", "1e39", ""},
        {"float", "1,5", ""},
        {"float", "", ""},
        {"double", "1e39", "1e+39"},
        {"double", "0.1", "0.1"},
        {"double", "x", ""},
        {"half", "2", "2"},
        {"half", "65504", "65504"},
        {"half", "1e39", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " [" + c.token + "]");
        ArrayPtr array = MakeArray(c.type, 1);
        // An array has no storage until it is initialized, so this has to come before the first
        // SetItemAt.
        array->InitValues("", false, true, false);
        // The seed is 1 because no row expects "1" as its stored text. A token that was accepted
        // but never written would therefore show, even where the expected value is 0.
        array->SetItemAt(0, 0, "1");
        // Thrown hands back the exception's message, or "<nothing thrown>" when the call returns
        // normally, so both outcomes can be compared as strings.
        const std::string failure = Thrown([&] { array->SetItemAt(0, 0, c.token); });
        if (*c.stored) {
            EXPECT_EQ(failure, "<nothing thrown>");
            EXPECT_EQ(array->asString(0, 0), c.stored);
        } else {
            // The message quotes the token untouched, including blanks, and names the full type
            // with its width: "300" for a uchar4 is told as "uchar4", not "uchar".
            EXPECT_EQ(failure, std::string("Failed to cast the input (") + c.token +
                                   ") to the appropriate type (" + c.type + ")");
            EXPECT_EQ(array->asString(0, 0), "1");
        }
    }
}

// The width given to SplitAndValidate is a minimum, not an exact count: five values pass for an
// int4 and all five come back. Callers that need exactly one element's worth have to check the
// size of the result.
TEST(CheckerTest, SplitsAtEveryComma) {
    // The 99 must be gone afterwards, which shows that the output vector is replaced and not added
    // to.
    std::vector<int> out = {99};
    EXPECT_TRUE(TypedChecker<int>("int4").SplitAndValidate(4, "1,2,3,4,5", out));
    EXPECT_EQ(out, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(Thrown([&] { TypedChecker<int>("int2").SplitAndValidate(2, "7", out); }),
              "Too few elements for this type - found 1 instead of 2");
    // Empty input yields no tokens at all, so it fails on the count. A lone comma, tested at the
    // end, yields an empty token and fails on the cast instead.
    EXPECT_EQ(Thrown([&] { TypedChecker<int>("int").SplitAndValidate(1, "", out); }),
              "Too few elements for this type - found 0 instead of 1");
    // The comma at the end opens a third, empty token. It is refused even though the two values
    // before it already satisfy the width.
    EXPECT_EQ(Thrown([&] { TypedChecker<int>("int2").SplitAndValidate(2, "1,2,", out); }),
              "Failed to cast the input () to the appropriate type (int2)");
    // Blanks are not trimmed, so the token is " 2" with its leading space, and the message shows
    // it that way.
    EXPECT_EQ(Thrown([&] { TypedChecker<int>("int").SplitAndValidate(1, "1, 2", out); }),
              "Failed to cast the input ( 2) to the appropriate type (int)");
    // A bad token is reported before the count is looked at.
    EXPECT_EQ(Thrown([&] { TypedChecker<int>("int3").SplitAndValidate(3, "x", out); }),
              "Failed to cast the input (x) to the appropriate type (int3)");
    std::vector<float> floats;
    EXPECT_EQ(Thrown([&] { TypedChecker<float>("float").SplitAndValidate(1, ",", floats); }),
              "Failed to cast the input () to the appropriate type (float)");
}

// Single-component edits follow rules of their own: NaN is stored as NaN, and neither the other
// components nor the other elements may change.
TEST_F(ElementTextTest, EditsKeepNaNAndTouchOneComponent) {
    ArrayPtr floats = MakeArray("float", 1);
    floats->InitValues("1", false, false, false);
    floats->SetItemAt(0, 0, "nan");
    float value;
    // The stored bytes are read back directly, so the check does not depend on how asString spells
    // a NaN.
    std::memcpy(&value, floats->at(0, 0), sizeof(value));
    EXPECT_TRUE(std::isnan(value));

    ArrayPtr doubles = MakeArray("double2", 1);
    doubles->InitValues("1,2", false, false, false);
    doubles->SetItemAt(0, 1, "-nan");
    double second;
    std::memcpy(&second, doubles->at(0, 1), sizeof(second));
    EXPECT_TRUE(std::isnan(second));
    EXPECT_EQ(doubles->asString(0, 0), "1");

    ArrayPtr half = MakeArray("half", 2);
    half->InitValues("5,6", false, false, false);
    half->SetItemAt(0, 0, "2");
    // 2 is 1.0 * 2^1, with biased exponent 16, giving 0x4000. 6 is 1.5 * 2^2, with exponent 17 and
    // the top mantissa bit set, giving 0x4400 + 0x0200 = 0x4600.
    EXPECT_EQ(HalfBits(*half, 0), 0x4000);
    EXPECT_EQ(HalfBits(*half, 1), 0x4600);
    half->SetItemAt(1, 0, "nan");
    // A half is NaN when its five exponent bits are all ones and its mantissa is not zero. Both
    // checks are needed, because a zero mantissa with this exponent would be infinity.
    EXPECT_EQ(HalfBits(*half, 1) & 0x7c00, 0x7c00);
    EXPECT_NE(HalfBits(*half, 1) & 0x03ff, 0);
    EXPECT_EQ(HalfBits(*half, 0), 0x4000);

    ArrayPtr int3 = MakeArray("int3", 3);
    int3->InitValues("", false, true, false);
    int3->SetItemAt(2, 2, "9");
    // Three int3 elements of 16 bytes make 48. Element 2, component 2 starts at 2 * 16 + 2 * 4 =
    // 40, and the low byte of the 9 comes first, so this one byte is the only one that differs
    // from zero.
    std::vector<unsigned char> expected(48, 0);
    expected[40] = 9;
    EXPECT_EQ(Bytes(*int3), expected);
}

// Checks run in the order element index, component index, conversion, and a refused edit writes
// nothing.
TEST_F(ElementTextTest, EditBoundsComeBeforeConversion) {
    ArrayPtr ints = MakeArray("int", 4);
    ints->InitValues("7", false, false, false);
    const std::vector<unsigned char> before = Bytes(*ints);
    EXPECT_EQ(Thrown([&] { ints->SetItemAt(4, 0, "1"); }),
              "Cannot access index 4 as it exceeds variable size (4)");
    // Both the component index and the token are bad here. The index message shows that "zz" was
    // never converted.
    EXPECT_EQ(Thrown([&] { ints->SetItemAt(0, 1, "zz"); }),
              "Cannot access index 1 as it exceeds variable type size (1)");
    EXPECT_EQ(Bytes(*ints), before);

    ArrayPtr float16 = MakeArray("float16", 2);
    float16->InitValues("", false, true, false);
    EXPECT_EQ(Thrown([&] { float16->SetItemAt(2, 0, "1"); }),
              "Cannot access index 2 as it exceeds variable size (2)");
    ArrayPtr float3 = MakeArray("float3", 1);
    float3->InitValues("", false, true, false);
    // A float3 is stored in four lanes, yet component 3 is refused: the limit is the width of the
    // type, not the room it takes, so the pad lane cannot be reached this way.
    EXPECT_EQ(Thrown([&] { float3->SetItemAt(0, 3, "1"); }),
              "Cannot access index 3 as it exceeds variable type size (3)");
    EXPECT_EQ(Thrown([&] { float3->asString(1, 0); }),
              "Cannot access index 1 as it exceeds variable size (1)");
}

// With no elements there is nothing to write, but the string passed in must still be cleared.
TEST_F(ElementTextTest, WholeTextOfEmptyArrayIsEmpty) {
    ArrayPtr empty = MakeArray("int2", 0);
    empty->InitValues("", false, true, false);
    std::string text = "old";
    empty->asString(text);
    EXPECT_EQ(text, "");
}

namespace {

// The element bytes of `components` laid out as `type` stores them: width 3 in four lanes whose
// fourth stays zero.
template <typename E>
std::vector<char> ElementBytes(const std::vector<E>& components, unsigned width) {
    // OpenCL gives a 3-component vector the size and alignment of a 4-component one, hence the
    // extra lane.
    const unsigned lanes = width == 3 ? 4 : width;
    std::vector<E> stored;
    for (std::size_t i = 0; i < components.size(); ++i) {
        stored.push_back(components[i]);
        // The pad follows the last component of each element. With width 3, six values a to f are
        // stored as a, b, c, 0, d, e, f, 0. An incomplete last element would get no pad, so
        // callers pass whole elements.
        if (lanes != width && i % width == width - 1) {
            stored.push_back(E{});
        }
    }
    const char* p = reinterpret_cast<const char*>(stored.data());
    return std::vector<char>(p, p + stored.size() * sizeof(E));
}

// Builds a value from its bit pattern, which reaches NaNs with a chosen sign and denormals. It
// copies the first sizeof(E) bytes of the 64-bit word, which are the low ones on a little-endian
// host, so E can take at most 8 bytes.
template <typename E> E FromBits(uint64_t bits) {
    E value;
    std::memcpy(&value, &bits, sizeof(E));
    return value;
}

} // namespace

// The values CSV file's text of values at the edges of every type: these bytes are what users
// and their scripts have read so far, so they must never change.
TEST_F(ElementTextTest, CsvWriterTextOfEdgeValues) {
    using F = std::numeric_limits<float>;
    using D = std::numeric_limits<double>;
    // The sign bit is set on a quiet NaN, so the writer is expected to print "-nan" and not "nan".
    const float negativeNaN = FromBits<float>(0xffc00000u);
    const double negativeDoubleNaN = FromBits<double>(0xfff8000000000000ull);
    // Values enter as raw bytes and not as text, so neither parsing nor the NaN replacement of
    // value lists can alter them. Floats and halves are expected with up to 6 significant digits
    // and doubles with up to 15, which is why the largest denormal float and F::min() give the
    // same text, 1.17549e-38.
    struct Case {
        const char* type;
        std::vector<char> bytes;
        const char* csv;
    } cases[] = {
        {"float",
         ElementBytes<float>({0.0f, -0.0f, F::denorm_min(), FromBits<float>(0x007fffffu), F::min(),
                              1e-7f, 123456789.0f, F::max(), -F::max(), F::infinity(),
                              -F::infinity(), F::quiet_NaN(), negativeNaN},
                             1),
         "0\n-0\n1.4013e-45\n1.17549e-38\n1.17549e-38\n1e-07\n1.23457e+08\n3.40282e+38\n"
         "-3.40282e+38\ninf\n-inf\nnan\n-nan\n"},
        // Fixed notation up to 6 integer digits and down to 1e-05; halfway cases go to even.
        {"float",
         ElementBytes<float>({0.1f, 0.0001f, 0.00001f, 100000.0f, 999999.0f, 1000000.0f, 999999.5f,
                              1234565.0f, 1234575.0f, 0.5f, -2.5f, 3.14159265f, 16777216.0f},
                             1),
         "0.1\n0.0001\n1e-05\n100000\n999999\n1e+06\n1e+06\n1.23456e+06\n1.23458e+06\n0.5\n-2.5\n"
         "3.14159\n1.67772e+07\n"},
        {"double",
         ElementBytes<double>({0.0, -0.0, D::denorm_min(), D::min(), 1e-7, 123456789.0, D::max(),
                               0.1, 2.0 / 3, 1e15, 123456789012345.6, D::infinity(), -D::infinity(),
                               negativeDoubleNaN},
                              1),
         "0\n-0\n4.94065645841247e-324\n2.2250738585072e-308\n1e-07\n123456789\n"
         "1.79769313486232e+308\n0.1\n0.666666666666667\n1e+15\n123456789012346\ninf\n-inf\n"
         "-nan\n"},
        {"half",
         ElementBytes<uint16_t>({0x0000, 0x8000, 0x0001, 0x03ff, 0x0400, 0x7bff, 0x3555, 0x7c00,
                                 0xfc00, 0x7e00, 0xfe00},
                                1),
         "0\n-0\n5.96046e-08\n6.09756e-05\n6.10352e-05\n65504\n0.333252\ninf\n-inf\nnan\n-nan\n"},
        {"char", ElementBytes<signed char>({-128, 127, 0, -1, 65}, 1), "-128\n127\n0\n-1\n65\n"},
        {"uchar", ElementBytes<unsigned char>({0, 255, 65}, 1), "0\n255\n65\n"},
        {"short", ElementBytes<short>({-32768, 32767}, 1), "-32768\n32767\n"},
        {"ushort", ElementBytes<unsigned short>({0, 65535}, 1), "0\n65535\n"},
        {"int",
         ElementBytes<int>({std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}, 1),
         "-2147483648\n2147483647\n"},
        {"uint", ElementBytes<unsigned>({0, 4294967295u}, 1), "0\n4294967295\n"},
        {"long",
         ElementBytes<long long>(
             {std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max()}, 1),
         "-9223372036854775808\n9223372036854775807\n"},
        {"ulong", ElementBytes<unsigned long long>({0, 18446744073709551615ull}, 1),
         "0\n18446744073709551615\n"},
        // Width 3: three fields, the pad lane never written.
        {"float3", ElementBytes<float>({1e-7f, -0.0f, F::infinity(), 0.5f, F::max(), 2.0f}, 3),
         "1e-07,-0,inf\n0.5,3.40282e+38,2\n"},
        {"double3", ElementBytes<double>({D::denorm_min(), -1.5, 1e100}, 3),
         "4.94065645841247e-324,-1.5,1e+100\n"},
        {"char3", ElementBytes<signed char>({-128, 0, 127}, 3), "-128,0,127\n"},
        {"uchar3", ElementBytes<unsigned char>({255, 0, 7}, 3), "255,0,7\n"},
        {"int3", ElementBytes<int>({std::numeric_limits<int>::min(), 0, 1}, 3),
         "-2147483648,0,1\n"},
        {"ulong3", ElementBytes<unsigned long long>({18446744073709551615ull, 0, 1}, 3),
         "18446744073709551615,0,1\n"},
        {"short4", ElementBytes<short>({-32768, 32767, -1, 0}, 4), "-32768,32767,-1,0\n"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // A one-element array is made just to learn the element size, from which the count
        // follows. The float3 row has 6 values plus 2 pads, 32 bytes in all, and 32 / 16 gives 2
        // elements.
        const unsigned elementBytes = MakeArray(c.type, 1)->OCLElemSize();
        ArrayPtr array = MakeArray(c.type, static_cast<unsigned>(c.bytes.size() / elementBytes));
        array->Initialize(c.bytes.data(), c.bytes.size());
        const std::string csv = dir.File("edge.csv");
        std::remove(csv.c_str());
        array->DumpOutputToFile(csv);
        EXPECT_EQ(ScratchDir::Read(csv), c.csv);
    }
}

// The component text of every half pattern and of many float and double patterns (halfway cases
// among them) is the number's one text form, the stream-made one of every other number.
TEST_F(ElementTextTest, ComponentTextIsTheNumbersTextForManyPatterns) {
    // The fixed seed gives the same patterns on each run, so a failure can be repeated.
    std::mt19937_64 random(29);
    // 65536 entries counted up from 0 cover every 16-bit pattern once, including both zeros, the
    // denormals, the infinities and all NaNs.
    std::vector<uint16_t> halves(65536);
    std::iota(halves.begin(), halves.end(), uint16_t{0});
    std::vector<float> floats;
    std::vector<double> doubles;
    for (int i = 0; i < 100000; ++i) {
        floats.push_back(FromBits<float>(random() & 0xffffffffu));
        doubles.push_back(FromBits<double>(random()));
    }
    // Integers of seven or more digits ending in 5 fall halfway between two six-digit texts.
    for (int i = 1000005; i < 16777216; i += 9990) {
        floats.push_back(static_cast<float>(i));
        doubles.push_back(i * 1e9 + 5e8);
    }
    // Puts raw values of a scalar type through an array and returns the whole CSV text. The count
    // comes from an integer division, so `size` has to be a multiple of the element size.
    auto csvOf = [](const std::string& type, const void* bytes, std::size_t size) {
        ScratchDir dir;
        const unsigned elementBytes = MakeArray(type, 1)->OCLElemSize();
        ArrayPtr array = MakeArray(type, static_cast<unsigned>(size / elementBytes));
        array->Initialize(static_cast<const char*>(bytes), size);
        array->DumpOutputToFile(dir.File("many.csv"));
        return ScratchDir::Read(dir.File("many.csv"));
    };
    std::string expected;
    // A half has no text rule of its own: it is widened to float and printed as that float, which
    // is why 0x3555 appears as 0.333252 in the table of edge values.
    for (uint16_t bits : halves) {
        expected += stringify<float>(half2float(bits)) + "\n";
    }
    EXPECT_EQ(csvOf("half", halves.data(), halves.size() * 2), expected);
    expected.clear();
    for (float value : floats) {
        expected += stringify<float>(value) + "\n";
    }
    EXPECT_EQ(csvOf("float", floats.data(), floats.size() * 4), expected);
    expected.clear();
    for (double value : doubles) {
        expected += stringify<double>(value) + "\n";
    }
    EXPECT_EQ(csvOf("double", doubles.data(), doubles.size() * 8), expected);
}
