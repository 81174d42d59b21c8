// ResultsBlock.h - the byte form of an analysis run's outcome as the server sends it: every
// result record, then the number of dimensions and the indexes of the best and worst result.
// The server builds the block, the workbench decodes it; both ends use this one definition.
#pragma once

#include "protocol/Frames.h"
#include "protocol/KernelAnalysisResults.h"
#include "protocol/WireProtocol.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

// The bytes of a result record without its argument entries (six sizes, 23 floats and the sample
// count), and of each sample it holds; the frame's head and trailer take kResultsFrameBytes more.
inline constexpr uint64_t kResultRecordBytes = 124;
inline constexpr uint64_t kResultSampleBytes = 16;
inline constexpr uint64_t kResultsFrameBytes = 24;
// The most result records one reply can carry: records of a single sample each. An analysis
// whose sizes would make more configurations could never send its results.
inline constexpr uint64_t kMaxResultRecords =
    (kMaxReplyBytes - kResultsFrameBytes) / (kResultRecordBytes + kResultSampleBytes);

// Appends `value` little-endian.
void AppendFloat(std::vector<char>& out, float value);

// The byte count of the records of `results` (without frame head and trailer). Throws a text when
// it would not fit the frame's 32-bit size fields.
uint32_t KernelAnalysisResultsSerializedSize(const std::vector<KernelAnalysisResults>& results);

// Appends the record of one result.
void serializeKernelAnalysisResults(std::vector<char>& out, const KernelAnalysisResults& result);

// Replaces `out` with the whole frame: type, sizes, records, dimensions, best, worst.
void BuildAnalysisResultsBlock(std::vector<char>& out,
                               const std::vector<KernelAnalysisResults>& results,
                               uint32_t dimensions, uint32_t best, uint32_t worst);

// Reads the block that follows the reply type and the outer length: the inner size field, every
// record, the dimension count and the best and worst indexes. `size` is the number of bytes
// received. Nothing in the block is trusted: a block that is truncated, whose fields run past
// its end or past the inner size, whose counts cannot fit the bytes that are there, or whose
// best or worst index names no record is refused with a text, and the outputs are left alone.
void DecodeAnalysisResultsBlock(const char* data, std::size_t size,
                                std::vector<KernelAnalysisResults>& results, uint32_t& dimensions,
                                uint32_t& best, uint32_t& worst);

} // namespace Zavik::OpenCL::Tools
