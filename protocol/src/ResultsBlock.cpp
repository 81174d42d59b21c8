// ResultsBlock.cpp - the analysis results frame: built by the server, decoded by the workbench.
#include "protocol/ResultsBlock.h"

#include "common/KitError.h"
#include "protocol/WireProtocol.h"

#include <cstring>
#include <limits>
#include <utility>

namespace Zavik::OpenCL::Tools {

namespace {

// What an argument entry takes even with empty texts: the name's length, two floats and the output
// text's length, 4 bytes each.
constexpr uint64_t kEntryFixedBytes = 16;

// Stands in with 0 where a list is shorter than `totalSamples`, so that each sample still fills
// its four floats and the size computed beforehand holds.
float valueAt(const std::vector<float>& values, std::size_t index) {
    return index < values.size() ? values[index] : 0.0f;
}

// Looks the name up without inserting it; a name with no time is sent as 0.
float valueOf(const std::map<std::string, float>& values, const std::string& name) {
    const auto found = values.find(name);
    return found == values.end() ? 0.0f : found->second;
}

// The length counts bytes and no NUL follows. The narrowing loses nothing once
// KernelAnalysisResultsSerializedSize has accepted the results.
void appendText(std::vector<char>& out, const std::string& text) {
    AppendU32(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// Reads the block front to back; every read checks the bytes left first.
class BlockReader {
public:
    // Keeps the pointer and copies nothing, so the received bytes must outlive the reader.
    BlockReader(const char* data, std::size_t size) : m_data(data), m_left(size) {}

    std::size_t left() const { return m_left; }

    uint32_t u32() {
        need(4);
        const uint32_t value = ReadU32(m_data);
        advance(4);
        return value;
    }

    float f32() {
        const uint32_t bits = u32();
        float value = 0;
        // The float travels as its bit pattern; memcpy moves it over without breaking the aliasing
        // rules.
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    std::string text() {
        const uint32_t length = u32();
        // Checked before the string is built, so a huge stated length throws instead of allocating
        // that much.
        need(length);
        std::string value(m_data, length);
        advance(length);
        return value;
    }

    // A count of items that take at least `itemBytes` each must fit the bytes that are left.
    uint32_t count(uint64_t itemBytes) {
        const uint32_t value = u32();
        // Multiplying in 64 bits keeps a large count from wrapping to a small product. With 16
        // bytes per item, a count of 10 needs 160 bytes left. This is only a lower bound for
        // entries with texts, whose own lengths are checked as they are read.
        if (static_cast<uint64_t>(value) * itemBytes > m_left) {
            throw KitError("The analysis results hold a count larger than the data received");
        }
        return value;
    }

private:
    void need(uint64_t bytes) const {
        if (bytes > m_left) {
            throw KitError("The analysis results received from the server are incomplete");
        }
    }
    // Must follow need() for the same number of bytes, or `m_left` would wrap around.
    void advance(std::size_t bytes) {
        m_data += bytes;
        m_left -= bytes;
    }

    const char* m_data;
    std::size_t m_left;
};

KernelAnalysisResults readRecord(BlockReader& in) {
    KernelAnalysisResults r;
    // The order of these pointers is the wire order and must match the list in
    // serializeKernelAnalysisResults; the same goes for the floats below. Two floats swapped on
    // one side would still decode without an error.
    for (uint32_t* size : {&r.globalX, &r.globalY, &r.globalZ, &r.localX, &r.localY, &r.localZ}) {
        *size = in.u32();
    }
    for (float* value : {&r.totalMean,     &r.totalMax,     &r.totalMedian,     &r.totalMin,
                         &r.totalStdDev,   &r.queueTime,    &r.submitTime,      &r.executionTime,
                         &r.executionMean, &r.queueMean,    &r.submitMean,      &r.executionMedian,
                         &r.queueMedian,   &r.submitMedian, &r.executionStdDev, &r.queueStdDev,
                         &r.submitStdDev,  &r.executionMin, &r.queueMin,        &r.submitMin,
                         &r.executionMax,  &r.queueMax,     &r.submitMax}) {
        *value = in.f32();
    }
    // The count is checked against the bytes left, which also bounds the memory reserved below.
    const uint32_t samples = in.count(kResultSampleBytes);
    for (auto* list : {&r.totalSamples, &r.queueSamples, &r.executionSamples, &r.submitSamples}) {
        list->reserve(samples);
    }
    for (uint32_t i = 0; i < samples; ++i) {
        // Samples are interleaved, one float for each of the four lists per sample. Separate
        // statements fix the order of the reads.
        r.totalSamples.push_back(in.f32());
        r.queueSamples.push_back(in.f32());
        r.executionSamples.push_back(in.f32());
        r.submitSamples.push_back(in.f32());
    }
    const uint32_t entries = in.count(kEntryFixedBytes);
    for (uint32_t i = 0; i < entries; ++i) {
        // The name comes first on the wire and is the key for all three maps. If a name repeats
        // within a record, its last entry wins.
        std::string name = in.text();
        r.readTimes[name] = in.f32();
        r.readBackTimes[name] = in.f32();
        r.outputPaths[name] = in.text();
    }
    return r;
}

} // namespace

void DecodeAnalysisResultsBlock(const char* data, std::size_t size,
                                std::vector<KernelAnalysisResults>& results, uint32_t& dimensions,
                                uint32_t& best, uint32_t& worst) {
    BlockReader block(data, size);
    const uint32_t inner = block.u32();
    // The inner size counts the records and the three trailing fields.
    if (inner < 12 || inner > block.left()) {
        throw KitError("The analysis results received from the server are incomplete");
    }
    // Ending this reader before the trailer keeps a record from running into it. One record with
    // one sample and no entries takes 124 + 16 = 140 bytes: `inner` is 152 and the trailer starts
    // at offset 144.
    BlockReader records(data + 4, inner - 12);
    std::vector<KernelAnalysisResults> decoded;
    // The number of records is not sent; they are read until their bytes are used up.
    while (records.left() > 0) {
        // The 124 bytes are six sizes (24), 23 floats (92), the sample count and the entry count
        // (4 each).
        if (records.left() < kResultRecordBytes) {
            throw KitError("The analysis results received from the server are incomplete");
        }
        decoded.push_back(readRecord(records));
    }
    // Placed by the inner size, not by the end of the data, so bytes received after the trailer
    // are ignored.
    BlockReader trailer(data + 4 + (inner - 12), 12);
    const uint32_t decodedDimensions = trailer.u32();
    const uint32_t decodedBest = trailer.u32();
    const uint32_t decodedWorst = trailer.u32();
    // Without records there is nothing to index, and only 0 is accepted for both.
    const bool indexesFit = decoded.empty()
                                ? decodedBest == 0 && decodedWorst == 0
                                : decodedBest < decoded.size() && decodedWorst < decoded.size();
    if (!indexesFit) {
        throw KitError(
            "The analysis results name a best or worst configuration that is not in them");
    }
    // Every check that can throw lies above, so the outputs change together or not at all.
    results = std::move(decoded);
    dimensions = decodedDimensions;
    best = decodedBest;
    worst = decodedWorst;
}

void AppendFloat(std::vector<char>& out, float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    AppendU32(out, bits);
}

uint32_t KernelAnalysisResultsSerializedSize(const std::vector<KernelAnalysisResults>& results) {
    // The frame carries S + 16 in 32 bits; names and texts are counted in 32 bits too.
    constexpr uint64_t limit = std::numeric_limits<uint32_t>::max() - 16;
    uint64_t total = 0;
    for (const KernelAnalysisResults& result : results) {
        // Counts exactly what serializeKernelAnalysisResults writes: samples by `totalSamples`,
        // entries by `outputPaths`. A change to the record there has to be made here and in
        // readRecord too.
        total += kResultRecordBytes + kResultSampleBytes * result.totalSamples.size();
        for (const auto& [name, text] : result.outputPaths) {
            total += kEntryFixedBytes + name.size() + text.size();
        }
        if (total > limit) {
            throw KitError("The analysis results are too large to be sent");
        }
    }
    return static_cast<uint32_t>(total);
}

void serializeKernelAnalysisResults(std::vector<char>& out, const KernelAnalysisResults& result) {
    for (uint32_t size : {result.globalX, result.globalY, result.globalZ, result.localX,
                          result.localY, result.localZ}) {
        AppendU32(out, size);
    }
    for (float value :
         {result.totalMean,     result.totalMax,     result.totalMedian,     result.totalMin,
          result.totalStdDev,   result.queueTime,    result.submitTime,      result.executionTime,
          result.executionMean, result.queueMean,    result.submitMean,      result.executionMedian,
          result.queueMedian,   result.submitMedian, result.executionStdDev, result.queueStdDev,
          result.submitStdDev,  result.executionMin, result.queueMin,        result.submitMin,
          result.executionMax,  result.queueMax,     result.submitMax}) {
        AppendFloat(out, value);
    }
    // `totalSamples` alone sets the count; surplus values in the other three lists are not sent.
    const std::size_t samples = result.totalSamples.size();
    AppendU32(out, static_cast<uint32_t>(samples));
    for (std::size_t i = 0; i < samples; ++i) {
        AppendFloat(out, result.totalSamples[i]);
        AppendFloat(out, valueAt(result.queueSamples, i));
        AppendFloat(out, valueAt(result.executionSamples, i));
        AppendFloat(out, valueAt(result.submitSamples, i));
    }
    // Entries follow `outputPaths`: a name found only in `readTimes` or `readBackTimes` is not
    // sent.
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
    // Computed first because it may throw, which then leaves `out` as it was.
    const uint32_t size = KernelAnalysisResultsSerializedSize(results);
    out.clear();
    // The 24 bytes are the frame head (8), the inner size field (4) and the trailer (12).
    out.reserve(static_cast<std::size_t>(size) + 24);
    FrameHead head;
    head.type = MSG_ANALYSIS_RESULTS;
    // The outer length also counts the inner size field, so it is 4 more than the inner size. For
    // records of 140 bytes the two are 156 and 152, and the frame is 164 bytes long.
    head.length = size + 16;
    AppendFrameHead(out, head);
    AppendU32(out, size + 12);
    for (const KernelAnalysisResults& result : results) {
        serializeKernelAnalysisResults(out, result);
    }
    // DecodeAnalysisResultsBlock reads these three in this order from the last 12 bytes the inner
    // size covers.
    AppendU32(out, dimensions);
    AppendU32(out, best);
    AppendU32(out, worst);
}

} // namespace Zavik::OpenCL::Tools
