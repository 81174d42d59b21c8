// DbgInfoCompletePass.h - gives instructions without a debug location the location of the
// located instruction before them in the same block, so that every instruction of a line is cut
// into that line's micro-kernel. Used only inside the debugger.
#pragma once

#include <llvm/Pass.h>

namespace llvm {
class BasicBlock;
class Function;
} // namespace llvm

namespace Zavik::OpenCL::Tools {

// Runs over every block of a function; a block never inherits a location from another one.
class DbgInfoCompletePass : public llvm::FunctionPass {
public:
    static char ID;
    DbgInfoCompletePass() : llvm::FunctionPass(ID) {}

    bool runOnFunction(llvm::Function& function) override;
    // Fills the block's unlocated instructions; "llvm.dbg.declare" calls are left alone and do
    // not change the remembered location. Reports no change (false).
    static bool runOnBasicBlock(llvm::BasicBlock& block);
};

} // namespace Zavik::OpenCL::Tools
