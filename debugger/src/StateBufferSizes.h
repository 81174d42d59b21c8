// StateBufferSizes.h - how large the state buffers of a debug session are.
#pragma once

#include "DebuggerStatus.h"
#include "common/KitError.h"
#include "debugger/DebuggerRecords.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <list>

namespace Zavik::OpenCL::Tools {

// The bytes one copy of a memory space's state needs: what the micro-kernels lay out there, and at
// least the largest end of its listed variables, rounded up to 16. Sizes beyond what a buffer can
// hold count as host memory exhaustion (a KitError with kHostMemoryExhausted).
inline uint64_t slotSize(const std::list<VarInfo>& vars, const StateLayoutSizes& layout,
                         uint64_t space) {
    const uint64_t laidOut = space == ADDRESS_SPACE_PRIVATE    ? layout.privateSize
                             : space == ADDRESS_SPACE_LOCAL    ? layout.localSize
                             : space == ADDRESS_SPACE_GLOBAL   ? layout.globalSize
                             : space == ADDRESS_SPACE_CONSTANT ? layout.constantSize
                                                               : 0;
    if (laidOut > INT_MAX) {
        throw KitError(kHostMemoryExhausted, "State too large for a buffer");
    }
    uint64_t largestEnd = laidOut;
    for (const VarInfo& var : vars) {
        if (var.addressSpace != space) {
            continue;
        }
        if (var.offset > INT_MAX || var.size > INT_MAX) {
            throw KitError(kHostMemoryExhausted, "State too large for a buffer");
        }
        if (var.offset + var.size > largestEnd) {
            largestEnd = var.offset + var.size;
        }
    }
    return (largestEnd + 15) / 16 * 16;
}

// A buffer of one slot per work item, or 4 bytes when the space has no variables.
inline size_t perItemBufferSize(uint64_t slot, uint64_t items) {
    if (slot == 0 || items == 0) {
        return 4;
    }
    if (items != 0 && slot > INT_MAX / items) {
        throw KitError(kHostMemoryExhausted, "State too large for a buffer");
    }
    return static_cast<size_t>(slot * items);
}

// A buffer of one slot, or 4 bytes when the space has no variables.
inline size_t sharedBufferSize(uint64_t slot) {
    return slot == 0 ? 4 : static_cast<size_t>(slot);
}

} // namespace Zavik::OpenCL::Tools
