// Value sources: flags, value lists, raw values files, values CSV files, random bytes; and the
// values CSV writer.
#include "TestSupport.h"

#include "typedvalues/RandomGenerator.h"

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <thread>

using namespace Zavik::OpenCL::Tools;
using namespace typedvalues_test;

namespace {

class SourcesTest : public ArrayTest {
protected:
    std::string Text(const VornakTypedVariable& array) {
        std::string text;
        array.asString(text);
        return text;
    }
    ScratchDir dir;
};

const std::string kRule(44, '-');
const std::string kTooShort =
    "File size must be bigger than buffer size. Please change the buffer size parameter "
    "accordingly.";

} // namespace

TEST_F(SourcesTest, FlagsChooseTheSource) {
    const std::string csv = dir.Write("bad.csv", "not,numbers\n");
    for (auto mode : {ARG_INPUT, ARG_OUTPUT}) {
        for (const char* address : {"__global", "__local"}) {
            ArrayPtr array = MakeArray("int", 2, mode, address);
            EXPECT_EQ(Thrown([&] { array->Initialize(csv, true, true, 0); }),
                      "Cannot use Randomize with Zero all - please use one of them only");
            EXPECT_EQ(array->DataPtr(), nullptr);
        }
    }
    // With one flag the source is not opened.
    ArrayPtr zeroed = MakeArray("int", 2);
    zeroed->Initialize(csv, false, true, 0);
    EXPECT_EQ(Text(*zeroed), "0|0|");
    ArrayPtr random = MakeArray("int", 2);
    random->Initialize(csv, true, false, 0);
    EXPECT_NE(random->DataPtr(), nullptr);
}

TEST_F(SourcesTest, OutputAndLocalArraysStayZero) {
    ArrayPtr input = MakeArray("int2", 1);
    EXPECT_EQ(Thrown([&] { input->Initialize("", false, false, 0); }),
              "Too few elements for this type - found 0 instead of 2");
    ArrayPtr output = MakeArray("int2", 2, ARG_OUTPUT);
    output->Initialize("zz", false, false, 0);
    EXPECT_EQ(Text(*output), "0,0|0,0|");
    ArrayPtr local = MakeArray("uchar3", 2, ARG_INOUT, "__local");
    local->Initialize("", true, false, 0);
    EXPECT_EQ(Bytes(*local), std::vector<unsigned char>(8, 0));
}

TEST_F(SourcesTest, ValueListTakesWidthFieldsAfterSkip) {
    struct Case {
        const char* type;
        unsigned count;
        const char* list;
        unsigned skip;
        const char* text;
    } cases[] = {
        {"int2", 1, "1,2,3,4", 1, "2,3|"},         {"int2", 1, ",,5,,6,", 0, "5,6|"},
        {"int2", 3, "1,2,3,4", 0, "1,2|0,0|0,0|"}, {"int3", 1, "1,2,3", 0, "1,2,3|"},
        {"half", 2, "1.5", 0, "1.5|0|"},
    };
    for (const Case& c : cases) {
        ArrayPtr array = MakeArray(c.type, c.count);
        array->Initialize(c.list, false, false, c.skip);
        EXPECT_EQ(Text(*array), c.text) << c.list;
    }
    ArrayPtr ints = MakeArray("int2", 1);
    EXPECT_EQ(Thrown([&] { ints->Initialize(" 5,6", false, false, 0); }),
              "Failed to cast the input ( 5) to the appropriate type (int2)");
    EXPECT_EQ(Thrown([&] { ints->Initialize("1,2", false, false, 2); }),
              "Too few elements for this type - found 0 instead of 2");
}

TEST_F(SourcesTest, FailedRefillKeepsPreviousValues) {
    ArrayPtr ints = MakeArray("int2", 2);
    ints->InitValues("1,2,3,4", false, false, false);
    const void* data = ints->DataPtr();
    const std::string shortFile = dir.Write("short.bin", "1234567");
    const std::string shortCsv = dir.Write("short.csv", "5,6\n7\n");
    for (const std::string& source : {std::string("9,x"), shortFile, shortCsv}) {
        EXPECT_NE(Thrown([&] { ints->Initialize(source, false, false, 0); }), "<nothing thrown>");
        EXPECT_EQ(Text(*ints), "1,2|3,4|") << source;
        EXPECT_EQ(ints->DataPtr(), data);
    }
    // Without values yet, a failed fill leaves zeroes behind.
    ArrayPtr fresh = MakeArray("int", 2);
    EXPECT_NE(Thrown([&] { fresh->Initialize("x", false, false, 0); }), "<nothing thrown>");
    EXPECT_EQ(Text(*fresh), "0|0|");
}

TEST_F(SourcesTest, RawFileSizeRule) {
    const int ints[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                        16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
    struct Case {
        const char* type;
        unsigned count;
        std::size_t fileBytes;
        const char* text; // null: refused as too short
    } cases[] = {
        {"int", 4, 16, "1|2|3|4|"},
        {"int", 4, 15, nullptr},
        {"int", 4, 20, "1|2|3|4|"},
        {"int3", 2, 24, "1,2,3|4,5,6|"},
        {"int3", 2, 23, nullptr},
        {"int3", 10, 120,
         "1,2,3|4,5,6|7,8,9|10,11,12|13,14,15|16,17,18|19,20,21|22,23,24|25,26,27|28,29,30|"},
        {"int3", 10, 119, nullptr},
        {"int16", 1, 64, "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16|"},
        {"int", 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.fileBytes));
        const std::string path = dir.WriteBytes("values.bin", ints, c.fileBytes);
        ArrayPtr array = MakeArray(c.type, c.count);
        const std::string failure = Thrown([&] { array->Initialize(path, false, false, 7); });
        if (c.text) {
            EXPECT_EQ(failure, "<nothing thrown>");
            EXPECT_EQ(Text(*array), c.text);
        } else {
            EXPECT_EQ(failure, kTooShort);
        }
    }
    ArrayPtr missing = MakeArray("int", 1);
    EXPECT_EQ(Thrown([&] { missing->InitValues(dir.File("none"), false, false, true); }),
              "Could not open file.");
}

TEST_F(SourcesTest, RawFileOfHalfHoldsFloats) {
    const float floats[] = {1.0f, 0.5f, -2.5f};
    const std::string path = dir.WriteBytes("half.bin", floats, sizeof(floats));
    ArrayPtr half = MakeArray("half", 3);
    half->Initialize(path, false, false, 0);
    const uint16_t expected[] = {0x3c00, 0x3800, 0xc100};
    EXPECT_EQ(std::memcmp(half->DataPtr(), expected, sizeof(expected)), 0);
    const std::string shortPath = dir.WriteBytes("half11.bin", floats, 11);
    EXPECT_EQ(Thrown([&] { half->Initialize(shortPath, false, false, 0); }), kTooShort);
}

TEST_F(SourcesTest, OnlyLowerCaseCsvExtensionIsText) {
    const float four[] = {1.5f, 2.5f, 3.5f, 4.5f};
    for (const char* name : {"data.CSV", "data.Csv", "data", "3.5"}) {
        const std::string path = dir.WriteBytes(name, four, sizeof(four));
        ArrayPtr array = MakeArray("float4", 1);
        array->Initialize(path, false, false, 0);
        EXPECT_EQ(Text(*array), "1.5,2.5,3.5,4.5|") << name;
    }
}

TEST_F(SourcesTest, CsvRowsSkipsAndShortFiles) {
    struct Case {
        const char* type;
        unsigned count;
        const char* content;
        unsigned skip;
        const char* text;
    } cases[] = {
        {"int2", 2, "1,2,3\n4,5,6\n", 1, "2,3|5,6|"}, {"int", 2, ",,1,,2\n3,4\n", 1, "2|4|"},
        {"int", 2, "1\n2\n3\n", 0, "1|2|"},           {"int2", 3, "1,2\n3,4", 0, "1,2|3,4|0,0|"},
        {"int3", 1, "1,2,3\n", 0, "1,2,3|"},          {"int", 2, "1,2\r\n3,4\r\n", 0, "1|3|"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.Write("in.csv", c.content);
        ArrayPtr array = MakeArray(c.type, c.count);
        array->Initialize(path, false, false, c.skip);
        EXPECT_EQ(Text(*array), c.text) << c.content;
    }
}

TEST_F(SourcesTest, CsvShortLineMessage) {
    struct Case {
        const char* content;
        unsigned count;
        const char* line;
        unsigned lineNumber;
        unsigned found;
    } cases[] = {
        {"1,2\n3,4\n", 3, "", 3, 0}, {"1,2\n3\n", 2, "3", 2, 1},    {"1,2\n\n5,6\n", 3, "", 2, 0},
        {"", 1, "", 1, 0},           {"x,1,2\n", 1, "x,1,2", 1, 1},
    };
    for (const Case& c : cases) {
        const std::string path = dir.Write("rows.csv", c.content);
        ArrayPtr array = MakeArray("int2", c.count);
        const unsigned skip = c.content[0] == 'x' ? 2 : 0;
        EXPECT_EQ(Thrown([&] { array->Initialize(path, false, false, skip); }),
                  "Not enough elements found in line " + std::to_string(c.lineNumber) + " of " +
                      path + " - found only " + std::to_string(c.found) + " element(s) in:\n" +
                      kRule + "\n" + c.line + "\n" + kRule + "\ninstead of 2 needed for int2")
            << c.content;
    }
    const std::string crlf = dir.Write("crlf.csv", "1,2\r\n");
    ArrayPtr pair = MakeArray("int2", 1);
    EXPECT_EQ(Thrown([&] { pair->Initialize(crlf, false, false, 0); }),
              "Failed to cast the input (2\r) to the appropriate type (int2)");
}

TEST_F(SourcesTest, CsvWriterAddsColumnsBesideExistingLines) {
    const std::string path = dir.Write("out.csv", "a\nb\n");
    ArrayPtr ints = MakeArray("int", 3);
    ints->InitValues("7,8,9", false, false, false);
    ints->DumpOutputToFile(path);
    EXPECT_EQ(ScratchDir::Read(path), "a,7\nb,8\n,9\n");

    // Fields of a struct share one file and are read back by their skip.
    const std::string record = dir.File("record.csv");
    ArrayPtr pairs = MakeArray("int2", 2);
    pairs->InitValues("1,2,3,4", false, false, false);
    ArrayPtr floats = MakeArray("float", 2);
    floats->InitValues("0.5,-1", false, false, false);
    pairs->DumpOutputToFile(record);
    floats->DumpOutputToFile(record);
    EXPECT_EQ(ScratchDir::Read(record), "1,2,0.5\n3,4,-1\n");
    ArrayPtr pairsBack = MakeArray("int2", 2);
    pairsBack->Initialize(record, false, false, 0);
    ArrayPtr floatsBack = MakeArray("float", 2);
    floatsBack->Initialize(record, false, false, 2);
    EXPECT_EQ(Text(*pairsBack), "1,2|3,4|");
    EXPECT_EQ(Text(*floatsBack), "0.5|-1|");

    ArrayPtr empty = MakeArray("int", 0);
    empty->InitValues("", false, true, false);
    empty->DumpOutputToFile(path);
    EXPECT_EQ(ScratchDir::Read(path), "");
    EXPECT_EQ(Thrown([&] { ints->DumpOutputToFile(dir.File("missing/out.csv")); }),
              "Failed to open the CSV file");
}

TEST_F(SourcesTest, CsvWriterReportsFailedWriteAndKeepsOldFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = dir.Write("kept.csv", "old\n");
    ArrayPtr ints = MakeArray("int", 4096);
    ints->InitValues("", false, true, false);
    // The child may write only a few bytes to any file.
    auto dumpWithTinyFileLimit = [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::string failure = Thrown([&] { ints->DumpOutputToFile(path); });
        const bool ok =
            failure == "Failed to write the CSV file" && ScratchDir::Read(path) == "old\n";
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(dumpWithTinyFileLimit(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ScratchDir::Read(path), "old\n");
}

TEST(RandomTest, EveryFullChunkIsAPermutationOfThePool) {
    std::vector<unsigned char> first(4096);
    RandomGenerator::generateRandomBuffer(first.data(), first.size());
    std::vector<unsigned char> pool(first.begin(), first.begin() + 1024);
    std::sort(pool.begin(), pool.end());
    auto isPermutation = [&](const unsigned char* chunk) {
        std::vector<unsigned char> sorted(chunk, chunk + 1024);
        std::sort(sorted.begin(), sorted.end());
        return sorted == pool;
    };
    for (int quarter = 1; quarter < 4; ++quarter) {
        EXPECT_TRUE(isPermutation(first.data() + 1024 * quarter));
    }
    RandomGenerator::generateRandomBuffer(nullptr, 0);

    // Threads drawing at once take turns: the pool keeps its bytes.
    std::vector<std::thread> threads;
    std::vector<std::vector<unsigned char>> drawn(4, std::vector<unsigned char>(64 * 1024));
    for (auto& out : drawn) {
        threads.emplace_back([&out] {
            for (std::size_t at = 0; at < out.size(); at += 1024) {
                RandomGenerator::generateRandomBuffer(out.data() + at, 1024);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& out : drawn) {
        for (std::size_t at = 0; at < out.size(); at += 1024) {
            EXPECT_TRUE(isPermutation(out.data() + at));
        }
    }
}

TEST_F(SourcesTest, RandomWidthThreeKeepsPadLaneZero) {
    ArrayPtr uchar3 = MakeArray("uchar3", 1000);
    uchar3->Initialize("", true, false, 0);
    const std::vector<unsigned char> bytes = Bytes(*uchar3);
    bool anyNonZero = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 4 == 3) {
            ASSERT_EQ(bytes[i], 0) << i;
        } else {
            anyNonZero = anyNonZero || bytes[i] != 0;
        }
    }
    EXPECT_TRUE(anyNonZero);
}
