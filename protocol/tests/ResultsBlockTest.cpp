// ResultsBlockTest.cpp - the byte layout of the analysis results frame, and its decoding.
#include "protocol/ResultsBlock.h"
#include "common/KitError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace Zavik::OpenCL::Tools;

namespace {

// Copied rather than read through a pointer, since names and paths of any length leave later
// fields unaligned. Nothing checks the range: offset + 4 must lie within the bytes, which is why
// the tests assert the size first.
uint32_t u32(const std::vector<char>& bytes, std::size_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

float f32(const std::vector<char>& bytes, std::size_t offset) {
    float value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// The values differ nearly everywhere, so that two swapped fields show up. In the means, medians,
// deviations, minima and maxima the tens digit tells the statistic and the last digit the phase: 1
// execution, 2 queue, 3 submit. The three single times follow another order: queue 11, submit 12,
// execution 13.
KernelAnalysisResults twoSampleRecord() {
    KernelAnalysisResults r;
    r.globalX = 64;
    r.globalY = 2;
    r.globalZ = 1;
    r.localX = 8;
    r.localY = 1;
    r.localZ = 1;
    r.totalMean = 1.5f;
    r.totalMax = 2.0f;
    r.totalMedian = 1.25f;
    r.totalMin = 1.0f;
    r.totalStdDev = 0.5f;
    r.queueTime = 11;
    r.submitTime = 12;
    r.executionTime = 13;
    r.executionMean = 21;
    r.queueMean = 22;
    r.submitMean = 23;
    r.executionMedian = 31;
    r.queueMedian = 32;
    r.submitMedian = 33;
    r.executionStdDev = 41;
    r.queueStdDev = 42;
    r.submitStdDev = 43;
    r.executionMin = 51;
    r.queueMin = 52;
    r.submitMin = 53;
    r.executionMax = 61;
    r.queueMax = 62;
    r.submitMax = 63;
    r.totalSamples = {1.0f, 2.0f};
    r.queueSamples = {0.1f, 0.2f};
    r.submitSamples = {0.3f, 0.4f};
    r.executionSamples = {0.5f, 0.6f};
    r.outputPaths["buf"] = "N/A";
    r.readTimes["buf"] = 0.75f;
    r.readBackTimes["buf"] = 0.0f;
    return r;
}

} // namespace

TEST(ResultsBlock, EmptyListIsHeadAndTrailerOnly) {
    // The byte already there must be gone afterwards: the size of 24 leaves no room for it.
    std::vector<char> out{'x'};
    BuildAnalysisResultsBlock(out, {}, 1, 0, 0);
    ASSERT_EQ(out.size(), 24u);
    EXPECT_EQ(u32(out, 0), 8u);
    // Each length counts only what follows it: 24 - 8 = 16 for the outer one, and 24 - 12 = 12 for
    // the inner one, which here covers the trailer alone.
    EXPECT_EQ(u32(out, 4), 16u);
    EXPECT_EQ(u32(out, 8), 12u);
    EXPECT_EQ(u32(out, 12), 1u);
    EXPECT_EQ(u32(out, 16), 0u);
    EXPECT_EQ(u32(out, 20), 0u);
}

TEST(ResultsBlock, RecordFieldsSitAtTheirOffsets) {
    const KernelAnalysisResults record = twoSampleRecord();
    // 124 fixed + 2 samples of 16 + one entry of 16 + "buf" + "N/A".
    EXPECT_EQ(KernelAnalysisResultsSerializedSize({record}), 178u);

    std::vector<char> out;
    BuildAnalysisResultsBlock(out, {record, record}, 2, 1, 0);
    const uint32_t s = 2 * 178;
    // Twelve bytes of head, two records of 178 and twelve of trailer make 380. The outer length is
    // then 372 and the inner one 368.
    ASSERT_EQ(out.size(), 12 + s + 12);
    EXPECT_EQ(u32(out, 4), s + 16);
    EXPECT_EQ(u32(out, 8), s + 12);
    EXPECT_EQ(u32(out, 12 + s), 2u);
    EXPECT_EQ(u32(out, 16 + s), 1u);
    EXPECT_EQ(u32(out, 20 + s), 0u);

    // Looking at the second record also proves the length of the first, as a byte too many or too
    // few there would shift every offset below. It starts at 190, which is no multiple of 4.
    const std::size_t base = 12 + 178; // the second record
    const uint32_t sizes[] = {64, 2, 1, 8, 1, 1};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(u32(out, base + 4 * i), sizes[i]) << "size " << i;
    }
    // In wire order: the five totals, the single times, then execution, queue and submit for each
    // of mean, median, deviation, minimum and maximum. The times travel as floats too. The last of
    // the 23 sits at 24 + 4 * 22 = 112, just before the sample count at 116.
    const float floats[] = {1.5f, 2.0f, 1.25f, 1.0f, 0.5f, 11, 12, 13, 21, 22, 23, 31,
                            32,   33,   41,    42,   43,   51, 52, 53, 61, 62, 63};
    for (int i = 0; i < 23; ++i) {
        EXPECT_EQ(f32(out, base + 24 + 4 * i), floats[i]) << "float at " << 24 + 4 * i;
    }
    EXPECT_EQ(u32(out, base + 116), 2u);
    // Each sample: total, queue, execution, submit.
    const float samples[] = {1.0f, 0.1f, 0.5f, 0.3f, 2.0f, 0.2f, 0.6f, 0.4f};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(f32(out, base + 120 + 4 * i), samples[i]) << "sample value " << i;
    }
    // Two samples of 16 bytes from 120 on end at 152. The entry count comes first, then for each
    // entry the name length, the name, the read time, the read-back time, the path length and the
    // path. With two texts of 3 bytes this ends at 152 + 26 = 178, the size of the record.
    const std::size_t entries = base + 152;
    EXPECT_EQ(u32(out, entries), 1u);
    EXPECT_EQ(u32(out, entries + 4), 3u);
    EXPECT_EQ(std::string(out.data() + entries + 8, 3), "buf");
    EXPECT_EQ(f32(out, entries + 11), 0.75f);
    EXPECT_EQ(f32(out, entries + 15), 0.0f);
    EXPECT_EQ(u32(out, entries + 19), 3u);
    EXPECT_EQ(std::string(out.data() + entries + 23, 3), "N/A");
}

TEST(ResultsBlock, EntriesFollowNameByteOrderAndMissingTimesAreZero) {
    KernelAnalysisResults record;
    record.outputPaths["b"] = "/tmp/x/b_1.csv";
    record.outputPaths["B"] = "N/A";
    record.outputPaths["\xC3\xA9"] = "N/A"; // a byte above 0x7F sorts after ASCII
    record.readTimes["b"] = 2.5f;
    std::vector<char> out;
    serializeKernelAnalysisResults(out, record);
    ASSERT_EQ(out.size(), KernelAnalysisResultsSerializedSize({record}));
    // Without samples the entry count directly follows the sample count, at 120, and the first
    // entry starts at 124.
    std::size_t at = 124;
    std::vector<std::string> names;
    for (uint32_t i = 0, n = u32(out, 120); i < n; ++i) {
        const uint32_t length = u32(out, at);
        names.emplace_back(out.data() + at + 4, length);
        const float readTime = f32(out, at + 4 + length);
        // Only "b" was given a read time. The output paths alone decide which entries exist, and a
        // name missing from the times still gets its entry, with 0.
        EXPECT_EQ(readTime, names.back() == "b" ? 2.5f : 0.0f) << names.back();
        at += 4 + length + 8;
        // The step above passed the name and both times, so `at` now stands on the path length.
        // The order of the two steps matters, as this one reads its length at the new position.
        at += 4 + u32(out, at);
    }
    // Ending exactly at the size shows that no byte follows the last path.
    EXPECT_EQ(at, out.size());
    EXPECT_EQ(names, (std::vector<std::string>{"B", "b", "\xC3\xA9"}));
}

TEST(ResultsBlock, SampleListsShorterThanTheTotalsReadAsZero) {
    KernelAnalysisResults record;
    record.totalSamples = {1.0f, 2.0f};
    record.queueSamples = {3.0f};
    std::vector<char> out;
    serializeKernelAnalysisResults(out, record);
    // The totals alone set the sample count: two samples are written, although there is one queue
    // value and no submit or execution value at all.
    ASSERT_EQ(out.size(), 124u + 32u);
    EXPECT_EQ(f32(out, 120 + 16 + 4), 0.0f); // second queue sample
}

namespace {

// The block as the workbench receives it: what follows the reply type and the outer length.
std::vector<char> blockOf(const std::vector<KernelAnalysisResults>& results, uint32_t dimensions,
                          uint32_t best, uint32_t worst) {
    std::vector<char> frame;
    BuildAnalysisResultsBlock(frame, results, dimensions, best, worst);
    // The first 8 bytes are dropped, so the block starts with the inner size, has its records from
    // offset 4 and ends in the 12 bytes of the trailer.
    return std::vector<char>(frame.begin() + 8, frame.end());
}

// Overwrites in place and never grows the bytes, so offset + 4 must not pass their end.
void putU32(std::vector<char>& bytes, std::size_t offset, uint32_t value) {
    std::memcpy(bytes.data() + offset, &value, 4);
}

} // namespace

TEST(ResultsBlock, DecodingGivesBackWhatWasBuilt) {
    // The second record has another number of samples and of entries than the first, so the
    // decoder must go by the counts of each record. The '&' in a name is an ordinary byte here, as
    // names carry their length.
    KernelAnalysisResults second = twoSampleRecord();
    second.localX = 16;
    second.totalSamples = {3.0f};
    second.queueSamples = {0.7f};
    second.submitSamples = {0.8f};
    second.executionSamples = {0.9f};
    second.outputPaths = {{"a", "/tmp/u/out_a.csv"}, {"b&c", "N/A"}};
    second.readTimes = {{"a", 1.5f}, {"b&c", 2.5f}};
    second.readBackTimes = {{"a", 0.25f}, {"b&c", 0.0f}};
    const std::vector<char> block = blockOf({twoSampleRecord(), second}, 2, 1, 0);

    std::vector<KernelAnalysisResults> results;
    // None of these starting values is an expected result, so an output left unwritten is noticed.
    uint32_t dimensions = 0, best = 9, worst = 9;
    DecodeAnalysisResultsBlock(block.data(), block.size(), results, dimensions, best, worst);

    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(dimensions, 2u);
    EXPECT_EQ(best, 1u);
    EXPECT_EQ(worst, 0u);
    for (std::size_t i = 0; i < 2; ++i) {
        // One branch is a temporary and the other a named object, so the conditional yields a new
        // temporary, a copy in the second case. Binding it to the const reference keeps it alive
        // for the whole pass of the loop.
        const KernelAnalysisResults& expected = i == 0 ? twoSampleRecord() : second;
        const KernelAnalysisResults& got = results[i];
        EXPECT_EQ(got.localX, expected.localX);
        EXPECT_EQ(got.globalY, expected.globalY);
        EXPECT_EQ(got.totalMax, expected.totalMax);
        EXPECT_EQ(got.totalStdDev, expected.totalStdDev);
        EXPECT_EQ(got.submitTime, expected.submitTime);
        EXPECT_EQ(got.executionMedian, expected.executionMedian);
        EXPECT_EQ(got.queueStdDev, expected.queueStdDev);
        EXPECT_EQ(got.submitMax, expected.submitMax);
        EXPECT_EQ(got.totalSamples, expected.totalSamples);
        EXPECT_EQ(got.queueSamples, expected.queueSamples);
        EXPECT_EQ(got.submitSamples, expected.submitSamples);
        EXPECT_EQ(got.executionSamples, expected.executionSamples);
        EXPECT_EQ(got.outputPaths, expected.outputPaths);
        EXPECT_EQ(got.readTimes, expected.readTimes);
        EXPECT_EQ(got.readBackTimes, expected.readBackTimes);
    }
}

TEST(ResultsBlock, DamagedBlocksAreRefusedAndLeaveTheOutputsAlone) {
    // This block has 4 + 178 + 12 = 194 bytes and an inner size of 190. The offsets below come to
    // 120, 156, 160 and 182, and hold only for this record with its two samples and one entry.
    const std::vector<char> good = blockOf({twoSampleRecord()}, 1, 0, 0);
    // Record offsets inside the block: inner size at 0, the record from 4.
    const std::size_t sampleCount = 4 + 116;
    const std::size_t entryCount = sampleCount + 4 + 2 * 16;
    const std::size_t nameLength = entryCount + 4;
    const std::size_t trailer = good.size() - 12;

    struct Case {
        const char* what;
        std::function<void(std::vector<char>&)> damage;
    };
    // Several values are chosen to wrap in 32-bit arithmetic: 0x10000000 samples of 16 bytes come
    // to 0, and a name length of 0xFFFFFFFF plus its own 4 bytes to 3. An inner size of 112 leaves
    // 100 bytes for records, less than the fixed 124 of one. With a single record the only valid
    // index is 0, so a best of 1 is already refused.
    const std::vector<Case> cases = {
        {"empty", [](std::vector<char>& b) { b.clear(); }},
        {"cut inside the records", [](std::vector<char>& b) { b.resize(b.size() - 20); }},
        {"cut inside the trailer", [](std::vector<char>& b) { b.resize(b.size() - 4); }},
        {"inner size below the trailer", [](std::vector<char>& b) { putU32(b, 0, 11); }},
        {"inner size past the end", [](std::vector<char>& b) { putU32(b, 0, 0xFFFFFFF0u); }},
        {"inner size cuts a record", [](std::vector<char>& b) { putU32(b, 0, 12 + 100); }},
        {"sample count past the end",
         [&](std::vector<char>& b) { putU32(b, sampleCount, 0x10000000u); }},
        {"entry count past the end", [&](std::vector<char>& b) { putU32(b, entryCount, 1000); }},
        {"name length past the end",
         [&](std::vector<char>& b) { putU32(b, nameLength, 0xFFFFFFFFu); }},
        {"best names no record", [&](std::vector<char>& b) { putU32(b, trailer + 4, 1); }},
        {"worst names no record", [&](std::vector<char>& b) { putU32(b, trailer + 8, 7); }},
    };
    for (const Case& c : cases) {
        std::vector<char> block = good;
        c.damage(block);
        // Three records and the numbers 5, 6 and 7 stand for a caller's earlier results. A refused
        // block must leave all of them as they were, including when the damage lies in the
        // trailer, behind records that decode well.
        std::vector<KernelAnalysisResults> results(3);
        uint32_t dimensions = 5, best = 6, worst = 7;
        try {
            DecodeAnalysisResultsBlock(block.data(), block.size(), results, dimensions, best,
                                       worst);
            // Reached only when nothing was thrown. It does not end the test, so the remaining
            // cases still run.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const KitError& text) {
            EXPECT_FALSE(text.text().empty()) << c.what;
        }
        EXPECT_EQ(results.size(), 3u) << c.what;
        EXPECT_EQ(dimensions, 5u) << c.what;
        EXPECT_EQ(best, 6u) << c.what;
        EXPECT_EQ(worst, 7u) << c.what;
    }
}

// With no records, best and worst of 0 are accepted although they name none, unlike in a block
// that has records. The two records put in beforehand must be gone.
TEST(ResultsBlock, AnEmptyRunDecodesToNoRecords) {
    const std::vector<char> block = blockOf({}, 1, 0, 0);
    std::vector<KernelAnalysisResults> results(2);
    uint32_t dimensions = 0, best = 3, worst = 3;
    DecodeAnalysisResultsBlock(block.data(), block.size(), results, dimensions, best, worst);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(dimensions, 1u);
    EXPECT_EQ(best, 0u);
    EXPECT_EQ(worst, 0u);
}
