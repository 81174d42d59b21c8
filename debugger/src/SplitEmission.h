#pragma once

// What the emitting steps of a split (SplitterSteps.h) keep while they build one kernel's
// micro-kernels; the split's record (SplitterState.h) holds it.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "debugger/DebuggerRecords.h"

namespace llvm {
class BasicBlock;
class Function;
class Value;
} // namespace llvm

namespace Zavik {
namespace OpenCL {
namespace Tools {

struct SplitEmission {
    // The parameter and the local copy of each memory-object slot in the line micro-kernel being
    // built, by slot.
    std::map<const llvm::Value*, llvm::Value*> slotParameters;
    std::map<const llvm::Value*, llvm::Value*> slotLocals;
    // Sampler constants stored so far, by variable name: a later line reads them back.
    std::map<std::string, uint32_t> emitNames;
    // The kernel's blocks copied into the micro-kernel being built, and their copies.
    std::map<llvm::BasicBlock*, llvm::BasicBlock*> blockMap;
    // The places where the micro-kernels index a private array, in the order they were checked.
    std::vector<ArrayAccessSite> arraySites;
    // The functions the kernel calls, copied to check the accesses through those of their
    // pointer parameters that receive a private array, by function and checked parameters.
    std::map<std::pair<llvm::Function*, std::vector<bool>>, llvm::Function*> checkedCallees;
    // How deep same-line blocks are being copied into one micro-kernel; bounds the copies of a
    // line whose conditional branches lead back into the same line.
    int copyDepth = 0;
};

} // namespace Tools
} // namespace OpenCL
} // namespace Zavik
