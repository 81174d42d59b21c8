// Value sources: flags, value lists, raw values files, values CSV files, random bytes; and the
// values CSV writer.
#include "TestSupport.h"

#include "typedvalues/RandomGenerator.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Zavik::OpenCL::Tools;
using namespace typedvalues_test;

namespace {

// Checks how a typed array fills its host memory from a source and how it writes that memory out
// as columns of a CSV file. A typical test puts a file into the scratch directory, makes an array,
// calls Initialize with a source string, a randomize flag, a zero flag and a skip count, and then
// compares the array's text or bytes, or the message of the KitError thrown. The source string may
// be a comma-separated list or the path of a raw or CSV file, and these follow different rules for
// skip, missing values and size. The writer tests fill arrays through InitValues first, since
// DumpOutputToFile writes what the array holds. The random pool is tested on its own, without the
// fixture.
class SourcesTest : public ArrayTest {
protected:
    // In this text fields are parted by commas and each element ends with a bar, so two zeroed
    // int2 elements give "0,0|0,0|" and an array of no elements gives an empty string.
    std::string Text(const VornakTypedVariable& array) {
        std::string text;
        array.asString(text);
        return text;
    }
    // GoogleTest builds a new fixture for each test, so files do not leak from one test to the
    // next. Within a test, writing the same name again replaces the file.
    ScratchDir dir;
};

// Frames the offending line, above and below, in the message about a row with too few fields.
const std::string kRule(44, '-');
// Expected when a raw file holds fewer bytes than the array takes from it. A file of exactly that
// size is accepted, as the 16-byte case for four ints shows.
const std::string kTooShort =
    "File size must be bigger than buffer size. Please change the buffer size parameter "
    "accordingly.";

} // namespace

TEST_F(SourcesTest, FlagsChooseTheSource) {
    // Neither field converts to int, so a fill from this file would throw; a call that succeeds
    // with it did not take its values.
    const std::string csv = dir.Write("bad.csv", "not,numbers\n");
    for (auto mode : {ARG_INPUT, ARG_OUTPUT}) {
        for (const char* address : {"__global", "__local"}) {
            ArrayPtr array = MakeArray("int", 2, mode, address);
            // The conflict of flags is refused for outputs and local arrays too, although their
            // source is ignored otherwise.
            EXPECT_EQ(Thrown([&] { array->Initialize(csv, true, true, 0); }),
                      "Cannot use Randomize with Zero all - please use one of them only");
            // The refusal leaves an array that never had values without host memory, unlike a
            // failed conversion, which leaves zeroes.
            EXPECT_EQ(array->DataPtr(), nullptr);
        }
    }
    // With one flag the source is not opened.
    ArrayPtr zeroed = MakeArray("int", 2);
    zeroed->Initialize(csv, false, true, 0);
    EXPECT_EQ(Text(*zeroed), "0|0|");
    ArrayPtr random = MakeArray("int", 2);
    random->Initialize(csv, true, false, 0);
    // Random values cannot be predicted and might even be zero, so the test asks just for the
    // memory to exist.
    EXPECT_NE(random->DataPtr(), nullptr);
}

TEST_F(SourcesTest, OutputAndLocalArraysStayZero) {
    ArrayPtr input = MakeArray("int2", 1);
    // An input array really reads its source: the empty list has none of the two fields an int2
    // needs.
    EXPECT_EQ(Thrown([&] { input->Initialize("", false, false, 0); }),
              "Too few elements for this type - found 0 instead of 2");
    ArrayPtr output = MakeArray("int2", 2, ARG_OUTPUT);
    // As an input this text would fail to convert; an output array ignores it and is zeroed.
    output->Initialize("zz", false, false, 0);
    EXPECT_EQ(Text(*output), "0,0|0,0|");
    ArrayPtr local = MakeArray("uchar3", 2, ARG_INOUT, "__local");
    // The randomize flag has no effect on a local array. A uchar3 takes four bytes in memory, so
    // two elements make the eight zero bytes expected below.
    local->Initialize("", true, false, 0);
    EXPECT_EQ(Bytes(*local), std::vector<unsigned char>(8, 0));
}

// Initialize drops empty fields, passes over the skipped ones and puts one element's worth into
// the first element, leaving the others zero. So "1,2,3,4" with skip 1 gives 2,3 for an int2, and
// with three elements and no skip gives 1,2 followed by zeroes, with 3 and 4 unused.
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
    // Blanks are not trimmed: the field keeps its leading space, fails to convert and is quoted
    // with the space.
    EXPECT_EQ(Thrown([&] { ints->Initialize(" 5,6", false, false, 0); }),
              "Failed to cast the input ( 5) to the appropriate type (int2)");
    // Fields are counted after the skip, so a skip of 2 on a list of two leaves 0, not 2.
    EXPECT_EQ(Thrown([&] { ints->Initialize("1,2", false, false, 2); }),
              "Too few elements for this type - found 0 instead of 2");
}

TEST_F(SourcesTest, FailedRefillKeepsPreviousValues) {
    ArrayPtr ints = MakeArray("int2", 2);
    // Unlike Initialize, InitValues spreads a list over the elements: four fields fill both int2
    // elements here.
    ints->InitValues("1,2,3,4", false, false, false);
    const void* data = ints->DataPtr();
    const std::string shortFile = dir.Write("short.bin", "1234567");
    const std::string shortCsv = dir.Write("short.csv", "5,6\n7\n");
    // Each source fails at a different point: the list at its second field, the raw file for
    // having 7 of 16 bytes, the CSV file at its second row. The 9 and the row 5,6 are good values,
    // yet they must not show up in the array.
    for (const std::string& source : {std::string("9,x"), shortFile, shortCsv}) {
        EXPECT_NE(Thrown([&] { ints->Initialize(source, false, false, 0); }), "<nothing thrown>");
        EXPECT_EQ(Text(*ints), "1,2|3,4|") << source;
        // Callers may hold this pointer across a refill, so a failed one must keep the same memory
        // and not just equal values.
        EXPECT_EQ(ints->DataPtr(), data);
    }
    // Without values yet, a failed fill leaves zeroes behind.
    ArrayPtr fresh = MakeArray("int", 2);
    EXPECT_NE(Thrown([&] { fresh->Initialize("x", false, false, 0); }), "<nothing thrown>");
    EXPECT_EQ(Text(*fresh), "0|0|");
}

// The size needed is count times width times the size of one component, without padding: two int3
// elements need 2 * 3 * 4 = 24 bytes, though they take 32 in memory. Bytes beyond that are
// ignored, one byte less is refused, and an array of no elements accepts an empty file.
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
        // Writes a prefix of the table, so 15 bytes cut the fourth int short and 120 bytes are the
        // whole table.
        const std::string path = dir.WriteBytes("values.bin", ints, c.fileBytes);
        ArrayPtr array = MakeArray(c.type, c.count);
        // The skip of 7 must change nothing: it counts text fields, and a raw file has none.
        const std::string failure = Thrown([&] { array->Initialize(path, false, false, 7); });
        if (c.text) {
            EXPECT_EQ(failure, "<nothing thrown>");
            EXPECT_EQ(Text(*array), c.text);
        } else {
            EXPECT_EQ(failure, kTooShort);
        }
    }
    ArrayPtr missing = MakeArray("int", 1);
    // With the last flag set the string is taken as a path, so a missing file is reported instead
    // of the string being parsed as a list.
    EXPECT_EQ(Thrown([&] { missing->InitValues(dir.File("none"), false, false, true); }),
              "Could not open file.");
}

// A raw file is read into the array a block at a time: values across the blocks' edges land in
// their elements, a width-3 element's padding staying zero.
TEST_F(SourcesTest, RawFileLargerThanOneReadBlock) {
    const unsigned elements = 50000;
    // Packed as in the file, three ints per element: 600000 bytes, where the array itself holds
    // four ints per element.
    std::vector<int32_t> values(elements * 3);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // No two values are equal, so one that lands in the wrong place cannot pass unnoticed.
        values[i] = static_cast<int32_t>(i) * 7 - 3;
    }
    const std::string path =
        dir.WriteBytes("large.bin", values.data(), values.size() * sizeof(int32_t));
    ArrayPtr array = MakeArray("int3", elements);
    // A fatal check, since the loops below read through the data pointer and need a filled array.
    ASSERT_EQ(Thrown([&] { array->Initialize(path, false, false, 0); }), "<nothing thrown>");
    const auto* stored = static_cast<const int32_t*>(array->DataPtr());
    for (std::size_t e = 0; e < elements; ++e) {
        for (std::size_t c = 0; c < 3; ++c) {
            // The file index steps by 3 and the memory index by 4: component 1 of element 2 is
            // value 7 in the file, which is 46, and lane 9 in memory.
            ASSERT_EQ(stored[e * 4 + c], values[e * 3 + c]) << e << "," << c;
        }
        ASSERT_EQ(stored[e * 4 + 3], 0) << e;
    }
}

TEST_F(SourcesTest, RawFileOfHalfHoldsFloats) {
    const float floats[] = {1.0f, 0.5f, -2.5f};
    const std::string path = dir.WriteBytes("half.bin", floats, sizeof(floats));
    ArrayPtr half = MakeArray("half", 3);
    half->Initialize(path, false, false, 0);
    const uint16_t expected[] = {0x3c00, 0x3800, 0xc100};
    EXPECT_EQ(std::memcmp(half->DataPtr(), expected, sizeof(expected)), 0);
    // Eleven bytes would be plenty for three 16-bit values but are one short of three floats.
    const std::string shortPath = dir.WriteBytes("half11.bin", floats, 11);
    EXPECT_EQ(Thrown([&] { half->Initialize(shortPath, false, false, 0); }), kTooShort);
}

TEST_F(SourcesTest, OnlyLowerCaseCsvExtensionIsText) {
    const float four[] = {1.5f, 2.5f, 3.5f, 4.5f};
    for (const char* name : {"data.CSV", "data.Csv", "data", "3.5"}) {
        // The content is 16 bytes of binary floats, so getting the four values back shows that the
        // file was read as raw data and not as text.
        const std::string path = dir.WriteBytes(name, four, sizeof(four));
        ArrayPtr array = MakeArray("float4", 1);
        array->Initialize(path, false, false, 0);
        EXPECT_EQ(Text(*array), "1.5,2.5,3.5,4.5|") << name;
    }
}

// Each row fills one element: empty fields are dropped, then the skip applies, then width fields
// are taken and the rest of the row is ignored. In ",,1,,2" with skip 1 the fields are 1 and 2, so
// 2 is taken. Skipped fields are not converted, which lets a column of names stand first. A file
// whose last row lacks a line feed may have fewer rows than the array has elements; the remaining
// elements stay zero.
TEST_F(SourcesTest, CsvRowsSkipsAndShortFiles) {
    struct Case {
        const char* type;
        unsigned count;
        const char* content;
        unsigned skip;
        const char* text;
    } cases[] = {
        {"int2", 2, "1,2,3\n4,5,6\n", 1, "2,3|5,6|"},
        {"int", 2, ",,1,,2\n3,4\n", 1, "2|4|"},
        {"int", 2, "1\n2\n3\n", 0, "1|2|"},
        {"int2", 3, "1,2\n3,4", 0, "1,2|3,4|0,0|"},
        {"int3", 1, "1,2,3\n", 0, "1,2,3|"},
        {"int", 2, "1,2\r\n3,4\r\n", 0, "1|3|"},
        // Lines ended by a carriage return and a line feed, as spreadsheet programs write them.
        {"int2", 2, "1,2\r\n3,4\r\n", 0, "1,2|3,4|"},
        {"int2", 1, "1,2\r", 0, "1,2|"},
        {"float", 2, "+7\r\n+8\r\n", 0, "7|8|"},
        {"int", 2, "a,1\r\nb,2\r\n", 1, "1|2|"},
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
        {"", 1, "", 1, 0},           {"x,1,2\n", 1, "x,1,2", 1, 1}, {"1,2\r\n3\r\n", 2, "3", 2, 1},
    };
    for (const Case& c : cases) {
        const std::string path = dir.Write("rows.csv", c.content);
        ArrayPtr array = MakeArray("int2", c.count);
        // The row "x,1,2" with skip 2 has one field left, so the message says 1 was found but
        // still quotes the whole line.
        const unsigned skip = c.content[0] == 'x' ? 2 : 0;
        EXPECT_EQ(Thrown([&] { array->Initialize(path, false, false, skip); }),
                  "Not enough elements found in line " + std::to_string(c.lineNumber) + " of " +
                      path + " - found only " + std::to_string(c.found) + " element(s) in:\n" +
                      kRule + "\n" + c.line + "\n" + kRule + "\ninstead of 2 needed for int2")
            << c.content;
    }
}

// A values file is read only when it is a regular file: a FIFO would wait for a writer for ever
// and a device such as /dev/zero would fill the memory.
TEST_F(SourcesTest, OnlyRegularFilesAreReadAsValues) {
    const std::string fifo = dir.File("values.csv");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = dir.File("zero.csv");
    // The link has a csv name but leads to a device, so the check must look at what the path
    // resolves to.
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    // Should a reader wait on the FIFO after all, a writer comes and goes, so that it fails
    // instead of waiting for ever.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 200 && !done; ++i) {
            // Opening a FIFO for writing without blocking fails at once while nobody reads it, so
            // this thread cannot hang either. It tries 200 times, 50 ms apart, which bounds a
            // stuck reader's wait to about ten seconds.
            const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const std::pair<std::string, std::string> cases[] = {
        {fifo, "is a FIFO"},
        {zero, "is a device"},
        {"/dev/zero", "is a device"},
        {dir.File(""), "is a directory"},
    };
    // The checks in this loop must not be fatal ones: returning early would destroy a thread not
    // yet joined, which ends the program.
    for (const auto& [path, why] : cases) {
        ArrayPtr array = MakeArray("int", 4);
        EXPECT_EQ(Thrown([&] { array->Initialize(path, false, false, 0); }),
                  "Cannot read the values file " + path + ": " + why);
    }
    // Ends the writer's loop early. The join must come before the flag and the path leave scope,
    // as the thread uses both by reference.
    done = true;
    writer.join();
}

TEST_F(SourcesTest, CsvWriterAddsColumnsBesideExistingLines) {
    const std::string path = dir.Write("out.csv", "a\nb\n");
    ArrayPtr ints = MakeArray("int", 3);
    ints->InitValues("7,8,9", false, false, false);
    ints->DumpOutputToFile(path);
    // The third element has no old line beside it, so its line starts with an empty field.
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
    // The two int2 columns come first in each row, so a skip of 2 reaches the float column.
    floatsBack->Initialize(record, false, false, 2);
    EXPECT_EQ(Text(*pairsBack), "1,2|3,4|");
    EXPECT_EQ(Text(*floatsBack), "0.5|-1|");

    ArrayPtr empty = MakeArray("int", 0);
    empty->InitValues("", false, true, false);
    // The file ends up with as many lines as the array has elements, so an array of none empties
    // it.
    empty->DumpOutputToFile(path);
    EXPECT_EQ(ScratchDir::Read(path), "");
    // The writer does not create missing directories.
    EXPECT_EQ(Thrown([&] { ints->DumpOutputToFile(dir.File("missing/out.csv")); }),
              "Failed to open the CSV file");
}

TEST_F(SourcesTest, CsvWriterReportsFailedWriteAndKeepsOldFile) {
    // In this style the child process runs the test binary again instead of going on from a bare
    // fork. A child is needed at all because the file size limit set below holds for the whole
    // process and, once the hard limit is lowered, cannot normally be raised again.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = dir.Write("kept.csv", "old\n");
    ArrayPtr ints = MakeArray("int", 4096);
    ints->InitValues("", false, true, false);
    // The child may write only a few bytes to any file.
    auto dumpWithTinyFileLimit = [&] {
        // By default the signal for exceeding the limit kills the process; when it is ignored the
        // write fails with an error that the writer can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // Sixteen bytes hold the old content but not the new: 4096 lines of at least three bytes
        // each come to more than 12000.
        rlimit limit{16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::string failure = Thrown([&] { ints->DumpOutputToFile(path); });
        // A failed check inside the child would not reach the parent, so the outcome travels as
        // the exit code. The old content must survive whole, not merely in part.
        const bool ok =
            failure == "Failed to write the CSV file" && ScratchDir::Read(path) == "old\n";
        // The child runs the test anew (the thread-safe style), with a scratch directory of its
        // own that std::exit would leave behind.
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(path).parent_path(), ignored);
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(dumpWithTinyFileLimit(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ScratchDir::Read(path), "old\n");
}

TEST(RandomTest, EveryFullChunkIsAPermutationOfThePool) {
    std::vector<unsigned char> first(4096);
    RandomGenerator::generateRandomBuffer(first.data(), first.size());
    // The first 1024 bytes, sorted, serve as the reference for the pool's content; the order
    // within a chunk is random, but its bytes with their repeats are not.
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
    // An empty request with a null pointer must be accepted.
    RandomGenerator::generateRandomBuffer(nullptr, 0);

    // Threads drawing at once take turns: the pool keeps its bytes.
    std::vector<std::thread> threads;
    std::vector<std::vector<unsigned char>> drawn(4, std::vector<unsigned char>(64 * 1024));
    for (auto& out : drawn) {
        // Each thread fills a buffer of its own in 64 draws of 1024 bytes, so the pool behind the
        // generator is what they share. The reference stays valid because the outer vector is not
        // resized.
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
            // Draws that overlapped while shuffling could lose one byte and repeat another, and
            // the sorted chunk would then differ from the reference.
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
        // A uchar3 takes four bytes and the last is padding: byte 7, for instance, is the padding
        // of element 1.
        if (i % 4 == 3) {
            ASSERT_EQ(bytes[i], 0) << i;
        } else {
            anyNonZero = anyNonZero || bytes[i] != 0;
        }
    }
    // Without this an array left entirely zero would pass. Single bytes are not checked, since
    // zero is a valid random value.
    EXPECT_TRUE(anyNonZero);
}

// What a values CSV file's fields may hold, as the reader has always taken them: signs, leading
// zeros, the words for infinity and not-a-number in any case, a bare fraction or point, underflow
// to zero; refused fields name themselves and the type.
TEST_F(SourcesTest, CsvFieldSpellingsAcceptedAndRefused) {
    // Too large is refused, too small becomes zero: for float 1e39 fails while 1e-50 gives 0. A
    // half is read as a float and then narrowed, so 70000 becomes infinity but 1e39 is refused.
    // Integer types take neither a point nor an exponent, and char wants a number, not a letter. A
    // minus sign is refused for uint even in "-0", while uchar takes "-0" as 0.
    struct Case {
        const char* type;
        const char* field;
        const char* text; // null: refused with the cast text
    } cases[] = {
        {"float", "+7", "7|"},
        {"float", "007", "7|"},
        {"float", ".5", "0.5|"},
        {"float", "5.", "5|"},
        {"float", "-.5", "-0.5|"},
        {"float", "+.5", "0.5|"},
        {"float", "1e+5", "100000|"},
        {"float", "1E5", "100000|"},
        {"float", "-0", "-0|"},
        {"float", "1e-50", "0|"},
        {"float", "-1e-50", "-0|"},
        {"float", "1e-45", "1.4013e-45|"},
        {"float", "3.4028235e38", "3.40282e+38|"},
        {"float", "0.000000000000000000000000000000000000000000001", "1.4013e-45|"},
        {"float", "123456789012345678901234567890", "1.23457e+29|"},
        // A NaN from a file becomes the fixed value; infinities stay.
        {"float", "nan", "0.2461|"},
        {"float", "-NaN", "0.2461|"},
        {"float", "nan(123)", "0.2461|"},
        {"float", "inF", "inf|"},
        {"float", "-INFINITY", "-inf|"},
        {"float", "+inf", "inf|"},
        {"float", "Infinity", "inf|"},
        {"float", "1e39", nullptr},
        {"float", "-1e39", nullptr},
        {"float", "3.5e38", nullptr},
        {"float", "1e", nullptr},
        {"float", "1e+", nullptr},
        {"float", "1e-", nullptr},
        {"float", "1.5E", nullptr},
        {"float", "e5", nullptr},
        {"float", ".", nullptr},
        {"float", "-", nullptr},
        {"float", "+", nullptr},
        {"float", "--1", nullptr},
        {"float", "+-1", nullptr},
        {"float", "1.5.2", nullptr},
        {"float", "0x10", nullptr},
        {"float", "0x1p3", nullptr},
        {"float", " 7", nullptr},
        {"float", "7 ", nullptr},
        {"float", "1f", nullptr},
        {"float", "infin", nullptr},
        {"float", "nana", nullptr},
        {"float", "nan(", nullptr},
        {"float", "inf(1)", nullptr},
        {"double", "1e39", "1e+39|"},
        {"double", "1e-400", "0|"},
        {"double", "4.9e-324", "4.94065645841247e-324|"},
        {"double", "1e309", nullptr},
        {"double", "-INF", "-inf|"},
        {"double", "nan", "0.24609999358654|"},
        {"half", "65504", "65504|"},
        {"half", "70000", "inf|"},
        {"half", "nan", "0|"},
        {"half", "1e39", nullptr},
        {"int", "+7", "7|"},
        {"int", "007", "7|"},
        {"int", "-0", "0|"},
        {"int", "-2147483648", "-2147483648|"},
        {"int", "2147483648", nullptr},
        {"int", "-2147483649", nullptr},
        {"int", "1e2", nullptr},
        {"int", "1.0", nullptr},
        {"int", "0x10", nullptr},
        {"int", "+", nullptr},
        {"int", "-", nullptr},
        {"int", "++1", nullptr},
        {"int", "1-", nullptr},
        {"uint", "+4294967295", "4294967295|"},
        {"uint", "4294967296", nullptr},
        {"uint", "-1", nullptr},
        {"uint", "-0", nullptr},
        {"ulong", "18446744073709551615", "18446744073709551615|"},
        {"ulong", "18446744073709551616", nullptr},
        {"ulong", "-1", nullptr},
        {"long", "-9223372036854775808", "-9223372036854775808|"},
        {"long", "9223372036854775808", nullptr},
        {"short", "-32768", "-32768|"},
        {"short", "32768", nullptr},
        {"ushort", "0065535", "65535|"},
        {"ushort", "65536", nullptr},
        {"ushort", "-5", nullptr},
        {"char", "-128", "-128|"},
        {"char", "+127", "127|"},
        {"char", "128", nullptr},
        {"char", "A", nullptr},
        {"uchar", "-0", "0|"},
        {"uchar", "255", "255|"},
        {"uchar", "256", nullptr},
        {"uchar", "-1", nullptr},
        {"uchar", "-4294967296", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " [" + c.field + "]");
        const std::string path = dir.Write("field.csv", std::string(c.field) + "\n");
        ArrayPtr array = MakeArray(c.type, 1);
        const std::string failure = Thrown([&] { array->Initialize(path, false, false, 0); });
        if (c.text) {
            EXPECT_EQ(failure, "<nothing thrown>");
            EXPECT_EQ(Text(*array), c.text);
        } else {
            // From a CSV file the cast message also names the line and the path, which the message
            // for a value list does not.
            EXPECT_EQ(failure, std::string("Failed to cast the input (") + c.field +
                                   ") to the appropriate type (" + c.type + ")\nat line 1 of " +
                                   path);
        }
    }
}

// Which refusal a file gets when it has several faults: a row with too few fields anywhere is
// reported before a field that does not convert, and of the fields the first one in the file.
TEST_F(SourcesTest, CsvFirstRefusalOfSeveral) {
    struct Case {
        const char* content;
        unsigned count;
        const char* failure;
    } cases[] = {
        {"1,2\nx,4\n5,y\n", 3,
         "Failed to cast the input (x) to the appropriate type (int2)\nat line 2 of /"},
        {"1,2\n3,y\nx,4\n", 3,
         "Failed to cast the input (y) to the appropriate type (int2)\nat line 2 of /"},
        {"1,x\n3,4\n5\n", 3, "Not enough elements found in line 3"},
        {"1,2\n3,99999999999\n", 2,
         "Failed to cast the input (99999999999) to the appropriate type (int2)\nat line 2 of /"},
        {"1,2\r\n3,4\r\n5,6\r\n7,8x\r\n", 4,
         "Failed to cast the input (8x) to the appropriate type (int2)\nat line 4 of /"},
        // Rows past the count are never looked at.
        {"1,2\n3,4\nx\n", 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        const std::string path = dir.Write("faults.csv", c.content);
        ArrayPtr array = MakeArray("int2", c.count);
        const std::string failure = Thrown([&] { array->Initialize(path, false, false, 0); });
        if (c.failure) {
            // Just the start is compared, because the scratch directory's name differs from run to
            // run; the expected text stops at the path's first slash.
            EXPECT_EQ(failure.substr(0, std::strlen(c.failure)), c.failure);
        } else {
            EXPECT_EQ(failure, "<nothing thrown>");
        }
    }
}

// Many numbers in one file read as the conversion of each field alone reads it, every bit.
TEST_F(SourcesTest, CsvValuesEqualFieldByFieldConversion) {
    // A fixed seed gives the same numbers on every run, so a failure can be repeated.
    std::mt19937_64 random(29);
    std::string content;
    std::vector<std::string> fields;
    const char* const formats[] = {"%.9g", "%.6g", "%.17g", "%.3e", "%.12f"};
    for (int i = 0; i < 20000; ++i) {
        const uint64_t bits = random();
        double value;
        if (i % 4 == 0) {
            // One number in four comes from raw float bits, which reaches very large and very
            // small magnitudes, and also infinities and NaNs, dropped below.
            uint32_t floatBits = static_cast<uint32_t>(bits);
            float f;
            std::memcpy(&f, &floatBits, sizeof f);
            value = f;
        } else {
            // The upper 53 bits make a fraction from 0 up to but not including 1, and the exponent
            // runs from -150 to 119, so these values stay within the range of float.
            value = std::ldexp(static_cast<double>(bits >> 11) / 9007199254740992.0,
                               static_cast<int>(random() % 270) - 150);
        }
        if (!std::isfinite(value)) {
            continue;
        }
        // The longest text comes from "%.12f" with a value near 3e38: a sign, 39 digits, a point
        // and 12 decimals are 53 characters, which fit.
        char text[64];
        // Sign, source and format follow remainders by 3, 4 and 5, which share no factor, so each
        // combination comes up within 60 rounds.
        std::snprintf(text, sizeof text, formats[i % 5], i % 3 == 0 ? -value : value);
        fields.emplace_back(text);
    }
    // Two fields make a row; the division leaves out a last field without a partner.
    const unsigned count = static_cast<unsigned>(fields.size() / 2);
    for (unsigned i = 0; i < count; ++i) {
        content += fields[2 * i] + "," + fields[2 * i + 1] + "\n";
    }
    const std::string path = dir.Write("many.csv", content);
    for (const char* type : {"float2", "double2"}) {
        SCOPED_TRACE(type);
        ArrayPtr array = MakeArray(type, count);
        ASSERT_EQ(Thrown([&] { array->Initialize(path, false, false, 0); }), "<nothing thrown>");
        ArrayPtr single = MakeArray(type, 1);
        // Gives the one-element array its memory before single components are set in it.
        single->InitValues("0,0", false, false, false);
        // Every value is compared; the first that differs is named.
        unsigned equal = 0;
        std::string firstDifferent;
        for (unsigned i = 0; i < count; ++i) {
            for (unsigned c = 0; c < 2; ++c) {
                single->SetItemAt(0, c, fields[2 * i + c]);
                // Comparing bytes tells -0 from 0 and notices a difference in the last bit; the
                // size is that of one component, 4 bytes for float and 8 for double.
                if (std::memcmp(array->at(i, c), single->at(0, c),
                                std::string(type) == "float2" ? 4 : 8) == 0) {
                    ++equal;
                } else if (firstDifferent.empty()) {
                    firstDifferent = fields[2 * i + c];
                }
            }
        }
        EXPECT_EQ(equal, 2 * count) << "first different: " << firstDifferent;
    }
}

// Files read and written a block at a time: rows that cross a block's end, a row longer than a
// block, a last row without its line feed right at a block's end, and old lines of any length
// kept on the left of a writer's columns.
TEST_F(SourcesTest, CsvFilesLargerThanOneReadBlock) {
    // The contents below are sized against blocks of 1048576 bytes.
    const std::size_t block = 1 << 20;
    std::string manyRows;
    std::string expected;
    for (int i = 0; i < 150000; ++i) {
        // The rows come to about two million bytes, so a block's end falls among them.
        manyRows += std::to_string(i) + "," + std::to_string(-i) + "\n";
        expected += std::to_string(-i) + "|";
    }
    std::string longRow = "x";
    while (longRow.size() < 3 * block) {
        longRow += ",12345";
    }
    // The last row ends exactly at the end of the first block, without a line feed.
    std::string exact = "1\n";
    // Two bytes are there already and two are kept for "42", so the zeroes bring the total to
    // exactly one block. The second row is then a million leading zeroes and 42, which reads as
    // 42; with no line feed at the end, the third element stays zero.
    exact += std::string(block - exact.size() - 2, '0') + "42";
    // Either the array's text or the start of the failure.
    struct Case {
        std::string content;
        unsigned count;
        unsigned skip;
        std::string text;
        std::string failure;
    } cases[] = {
        {manyRows, 150000, 1, expected, ""},
        {longRow + "\n7,8\n", 2, 1, "12345|8|", ""},
        // The second row has nothing after its skip: the long row counted as one line.
        {longRow + "\n7\n", 2, 1, "", "Not enough elements found in line 2 "},
        {"5\n" + longRow.substr(1) + "\n", 2, 0, "5|12345|", ""},
        {exact, 3, 0, "1|42|0|", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.size());
        const std::string path = dir.Write("block.csv", c.content);
        ArrayPtr array = MakeArray("int", c.count);
        const std::string failure = Thrown([&] { array->Initialize(path, false, false, c.skip); });
        if (!c.failure.empty()) {
            EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure);
            // After a refusal there is no text of values to compare.
            continue;
        }
        EXPECT_EQ(failure, "<nothing thrown>");
        EXPECT_EQ(Text(*array), c.text);
    }

    // The writer keeps old lines of any length, also when they straddle its blocks.
    const std::string path = dir.Write("old.csv", longRow + "\n" + manyRows);
    ArrayPtr ints = MakeArray("int", 3);
    ints->InitValues("7,8,9", false, false, false);
    ints->DumpOutputToFile(path);
    // Three elements leave three lines: the long one and the first two short ones, each with its
    // new column. The remaining old rows are dropped.
    EXPECT_EQ(ScratchDir::Read(path), longRow + ",7\n0,0,8\n1,-1,9\n");
    // The dump above cut the file to three lines, so the old content is written again.
    dir.Write("old.csv", longRow + "\n" + manyRows);
    // One long line and 150000 short ones make 150001, so the last element has no old line beside
    // it and ends the file as ",0".
    ArrayPtr wide = MakeArray("int", 150002);
    wide->InitValues("", false, true, false);
    wide->DumpOutputToFile(path);
    const std::string merged = ScratchDir::Read(path);
    EXPECT_EQ(merged.substr(0, longRow.size() + 3), longRow + ",0\n");
    // The last 34 characters are the end of one row with 14, a whole row with 17 and the added
    // line with 3, line feeds included.
    EXPECT_EQ(merged.substr(merged.size() - 34), "998,-149998,0\n149999,-149999,0\n,0\n");
}
