#pragma once

// The place of a kernel variable in the state buffer of its memory space, as the micro-kernels
// address it: private and local variables have one slice per work item of the group, global and
// constant variables one place shared by all items.

#include <cstdint>

#include <llvm/ADT/Twine.h>
#include <llvm/IR/IRBuilder.h>

namespace Zavik {
namespace OpenCL {
namespace Tools {

struct StateBufferLayout {
    uint64_t privateSize = 0; // bytes per work item in the private buffer
    uint64_t localSize = 0;   // bytes per work item in the local buffer
};

// The parameter of `microKernel` named `name`; null when it has none.
llvm::Argument* parameterNamed(llvm::Function* microKernel, llvm::StringRef name);

// An in-bounds byte address into the state buffer of `space` of `microKernel` for the variable at
// `offset`, named `name` + "__gep_srb"; null for a space outside 0 to 3.
llvm::Value* stateBufferAddress(llvm::IRBuilder<>& builder, llvm::Function* microKernel,
                                llvm::Value* itemIndex, const StateBufferLayout& layout,
                                uint64_t space, uint64_t offset, const llvm::Twine& name);

// `address` as a pointer of `type` (across address spaces too), named `name` + "__cast_srb".
llvm::Value* castStateBufferAddress(llvm::IRBuilder<>& builder, llvm::Value* address,
                                    llvm::Type* type, const llvm::Twine& name);

} // namespace Tools
} // namespace OpenCL
} // namespace Zavik
