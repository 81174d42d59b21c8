// MemoryRegions.h - copies of 1-, 2- and 3-dimensional memory regions and of fill patterns, and
// the bytes of an image pixel.
#pragma once

#include <CL/cl.h>

#include <cstddef>

// A copy of a 1-, 2- or 3-dimensional memory region. Pitches: row, slice; region: bytes per
// row, rows, slices.
struct SMemCpyParams {
    cl_uint dimCount;
    const char* srcPtr;
    cl_ulong srcPitch[2];
    char* dstPtr;
    cl_ulong dstPitch[2];
    cl_ulong region[3];
};

void clCopyMemoryRegion(SMemCpyParams* params);
size_t clGetPixelBytesCount(const cl_image_format* format);
void CopyPattern(const void* pattern, size_t patternSize, void* dst, size_t dstSize);
