// MemoryRegions.cpp - copies of memory regions and patterns, and the bytes of an image pixel.
#include "common/MemoryRegions.h"
#include "common/HostStrings.h"

#include <cstring>

// Copies pitched memory regions of one to three dimensions, works out how many bytes an image
// pixel takes, and fills a buffer with a repeated byte pattern. The three parts share no state and
// do not call one another. Unusable input raises no error: a copy with another dimension count or
// a fill with a null pointer does nothing, and an unsupported image format counts as 0 bytes.
void clCopyMemoryRegion(SMemCpyParams* params) {
    switch (params->dimCount) {
    case 1:
        Zavik::OpenCL::Utils::safeMemCpy(params->dstPtr, params->region[0], params->srcPtr,
                                         params->region[0]);
        return;
    case 2:
    case 3: {
        const cl_uint rank = params->dimCount - 1;
        // The copy keeps the region and pitches and drops one dimension, so region {4, 2, 3} runs
        // as 3 slices of 2 rows of 4 bytes, with slices srcPitch[1] apart and rows srcPitch[0]
        // apart.
        SMemCpyParams inner = *params;
        inner.dimCount = rank;
        for (cl_ulong i = 0; i < params->region[rank]; ++i) {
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
    // One element covers the whole CL_RGB pixel because the packed types hold all three channels
    // in it: CL_UNORM_SHORT_565 gives 2, CL_UNORM_INT_101010 gives 4.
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
    // patternSize is not 0 here, so the remainder is defined. Sizes 1, 2, 4 and 8 go on; a size
    // such as 3 does not line up with 8-byte words and is copied piece by piece.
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
    const size_t whole = dstSize & ~static_cast<size_t>(7);
    for (size_t offset = 0; offset < whole; offset += 8) {
        std::memcpy(to + offset, word, 8);
    }
    // whole is a multiple of 8 and so of the pattern size, hence the tail starts on a pattern
    // boundary: with dstSize 21 and patternSize 4, words cover 16 bytes and the tail adds 4, then
    // 1.
    fillFrom(whole);
}
