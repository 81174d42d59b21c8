//===- DbgInfoCompletePass.cpp - Debug locations for unlocated instructions ===//

#include "debugger/DbgInfoCompletePass.h"
#include "debugger/SplitterRecords.h"

#include <llvm/IR/BasicBlock.h>
#include <llvm/IR/DebugLoc.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>

using namespace llvm;

namespace Zavik::OpenCL::Tools {

char DbgInfoCompletePass::ID = 0;

bool DbgInfoCompletePass::runOnFunction(Function& function) {
    for (BasicBlock& block : function)
        runOnBasicBlock(block);
    return false;
}

bool DbgInfoCompletePass::runOnBasicBlock(BasicBlock& block) {
    // A declaration's location describes its variable, not the code around it, so it neither
    // gets nor gives one.
    DebugLoc remembered;
    for (Instruction& instruction : block) {
        if (isDbgDeclareCall(instruction))
            continue;
        if (instruction.getDebugLoc())
            remembered = instruction.getDebugLoc();
        else if (remembered)
            instruction.setDebugLoc(remembered);
    }
    return false;
}

} // namespace Zavik::OpenCL::Tools
