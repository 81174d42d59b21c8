// ResultsBlock.cpp - the analysis results frame.
#include "server/ResultsBlock.h"

#include "server/WireProtocol.h"

#include <cstring>
#include <limits>

namespace Zavik::OpenCL::Tools {

namespace {

// Fixed part of a record: six sizes, 23 floats and the sample count.
constexpr uint64_t kRecordFixedBytes = 124;
// Four floats for a sample: total, queue, execution and submit.
constexpr uint64_t kSampleBytes = 16;
// Two text lengths and two read times, 4 bytes each; the characters are counted separately.
constexpr uint64_t kEntryFixedBytes = 16;

// A list shorter than totalSamples reads as zeros, so each sample still fills its 16 bytes.
float valueAt(const std::vector<float>& values, std::size_t index) {
    return index < values.size() ? values[index] : 0.0f;
}

float valueOf(const std::map<std::string, float>& values, const std::string& name) {
    const auto found = values.find(name);
    return found == values.end() ? 0.0f : found->second;
}

// The length comes first and no zero byte follows the text.
void appendText(std::vector<char>& out, const std::string& text) {
    AppendU32(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

} // namespace

// Low byte first whatever the host's byte order: 0x01020304 is appended as 04 03 02 01.
void AppendU32(std::vector<char>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFFu));
    }
}

void AppendI32(std::vector<char>& out, int32_t value) {
    AppendU32(out, static_cast<uint32_t>(value));
}

// Sends the bit pattern, not a converted number: 1.0f is 0x3F800000 and is appended as 00 00 80
// 3F.
void AppendFloat(std::vector<char>& out, float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    AppendU32(out, bits);
}

// Has to agree byte for byte with serializeKernelAnalysisResults, since the frame's lengths are
// written from it before the records. A record with 2 samples and one output with a 3-byte name
// and a 10-byte text takes 124 + 32 + 16 + 13 = 185.
uint32_t KernelAnalysisResultsSerializedSize(const std::vector<KernelAnalysisResults>& results) {
    // The frame carries S + 16 in 32 bits; names and texts are counted in 32 bits too.
    constexpr uint64_t limit = std::numeric_limits<uint32_t>::max() - 16;
    uint64_t total = 0;
    for (const KernelAnalysisResults& result : results) {
        total += kRecordFixedBytes + kSampleBytes * result.totalSamples.size();
        for (const auto& [name, text] : result.outputPaths) {
            total += kEntryFixedBytes + name.size() + text.size();
        }
        // Compared in 64 bits before the result is narrowed. What is thrown is a std::string,
        // which a handler for std::exception does not catch.
        if (total > limit) {
            throw std::string("The analysis results are too large to be sent");
        }
    }
    return static_cast<uint32_t>(total);
}

void serializeKernelAnalysisResults(std::vector<char>& out, const KernelAnalysisResults& result) {
    for (uint32_t size : {result.globalX, result.globalY, result.globalZ, result.localX,
                          result.localY, result.localZ}) {
        AppendU32(out, size);
    }
    // The order is the wire layout: swapping two values keeps the size right but gives the reader
    // wrong numbers.
    for (float value :
         {result.totalMean,     result.totalMax,     result.totalMedian,     result.totalMin,
          result.totalStdDev,   result.queueTime,    result.submitTime,      result.executionTime,
          result.executionMean, result.queueMean,    result.submitMean,      result.executionMedian,
          result.queueMedian,   result.submitMedian, result.executionStdDev, result.queueStdDev,
          result.submitStdDev,  result.executionMin, result.queueMin,        result.submitMin,
          result.executionMax,  result.queueMax,     result.submitMax}) {
        AppendFloat(out, value);
    }
    // totalSamples alone sets the count; further entries in the other three lists are not sent.
    const std::size_t samples = result.totalSamples.size();
    AppendU32(out, static_cast<uint32_t>(samples));
    for (std::size_t i = 0; i < samples; ++i) {
        AppendFloat(out, result.totalSamples[i]);
        AppendFloat(out, valueAt(result.queueSamples, i));
        AppendFloat(out, valueAt(result.executionSamples, i));
        AppendFloat(out, valueAt(result.submitSamples, i));
    }
    // This count is the last 4 of the 124 fixed bytes, after 24 of sizes, 92 of floats and 4 for
    // the sample count.
    AppendU32(out, static_cast<uint32_t>(result.outputPaths.size()));
    for (const auto& [name, text] : result.outputPaths) {
        appendText(out, name);
        AppendFloat(out, valueOf(result.readTimes, name));
        AppendFloat(out, valueOf(result.readBackTimes, name));
        appendText(out, text);
    }
}

void BuildAnalysisResultsBlock(std::vector<char>& out,
                               const std::vector<KernelAnalysisResults>& results,
                               uint32_t dimensions, uint32_t best, uint32_t worst) {
    // Sized before `out` is cleared, so results that are too large leave the buffer as it was.
    const uint32_t size = KernelAnalysisResultsSerializedSize(results);
    out.clear();
    // The 24 bytes are the three words before the records and the three after them.
    out.reserve(static_cast<std::size_t>(size) + 24);
    AppendI32(out, MSG_ANALYSIS_RESULTS);
    // Each length counts what follows it: this one the next length word, the records and the three
    // closing words (4 + 185 + 12 = 201 for a size of 185), the next one 4 less, 197.
    AppendU32(out, size + 16);
    AppendU32(out, size + 12);
    for (const KernelAnalysisResults& result : results) {
        serializeKernelAnalysisResults(out, result);
    }
    AppendU32(out, dimensions);
    AppendU32(out, best);
    AppendU32(out, worst);
}

} // namespace Zavik::OpenCL::Tools
