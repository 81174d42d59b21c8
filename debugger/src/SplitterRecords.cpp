//===- SplitterRecords.cpp - Records of the splitting pass ---------------===//

#include "debugger/SplitterRecords.h"

#include <llvm/IR/DebugInfoMetadata.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>

using namespace llvm;

namespace Zavik {
namespace OpenCL {
namespace Tools {

// Turns LLVM instructions and their debug metadata into the records a split works with: source
// lines, recognised debug and barrier calls, and the control flow, scopes and names of
// micro-functions and variables. The line lookup serves the block-start helper and the
// micro-function constructor, which reads the last instruction to learn what runs next and the
// first one with a location to learn the scope. A line of 0 means that none is known.
unsigned getCLinenoFromDbgMetadata(const Instruction* instruction) {
    if (!instruction)
        return 0;
    const DILocation* location = instruction->getDebugLoc().get();
    if (!location)
        return 0;
    while (const DILocation* call = location->getInlinedAt())
        location = call;
    return location->getLine();
}

bool isDbgDeclareCall(const Instruction& instruction) {
    const auto* call = dyn_cast<CallInst>(&instruction);
    // An indirect call has no called function, so it ends as no match instead of a null access.
    const Function* callee = call ? call->getCalledFunction() : nullptr;
    return callee && callee->getName() == "llvm.dbg.declare";
}

bool isKernelBarrierCall(const Instruction& instruction) {
    const auto* call = dyn_cast<CallInst>(&instruction);
    const Function* callee = call ? call->getCalledFunction() : nullptr;
    if (!callee)
        return false;
    // The names the front ends give it, mangled (with or without a memory scope) and plain.
    const StringRef name = callee->getName();
    return name == "_Z7barrierj" || name == "barrier" || name == "work_group_barrier" ||
           name.startswith("_Z18work_group_barrierj");
}

bool holdsKernelBarrier(const BasicBlock& block) {
    for (const Instruction& instruction : block)
        if (isKernelBarrierCall(instruction))
            return true;
    return false;
}

namespace {
// Only the first instruction counts: when it has no location the result is 0, even if later ones
// in the block have lines.
int32_t lineOfBlockStart(const BasicBlock* block) {
    return block->empty() ? 0 : static_cast<int32_t>(getCLinenoFromDbgMetadata(&block->front()));
}
} // namespace

_MicroFunctionInfo::_MicroFunctionInfo(uint32_t id_, Function* function_, uint64_t line_,
                                       ArrayRef<Instruction*> instructions, bool)
    : function(function_), line(line_), id(id_) {
    if (!function)
        return;
    if (line != 0 && !instructions.empty()) {
        const Instruction* last = instructions.back();
        if (const auto* branch = dyn_cast<BranchInst>(last)) {
            if (branch->isConditional()) {
                isConditional = true;
                nextLine = lineOfBlockStart(branch->getSuccessor(0));
                elseLine = lineOfBlockStart(branch->getSuccessor(1));
            } else {
                nextLine = lineOfBlockStart(branch->getSuccessor(0));
            }
        } else if (isa<ReturnInst>(last)) {
            isReturn = true;
        } else if (const Instruction* next = last->getNextNode()) {
            // Here the list stops inside a block, so execution goes on at the instruction behind
            // it; one without a location gives 0.
            nextLine = static_cast<int32_t>(getCLinenoFromDbgMetadata(next));
        }
    }
    for (const Instruction* instruction : instructions) {
        const DILocation* location = instruction->getDebugLoc().get();
        if (!location)
            continue;
        // Inlined code belongs to the kernel's scope of the call.
        while (const DILocation* call = location->getInlinedAt())
            location = call;
        scope = dyn_cast_or_null<DILocalScope>(location->getScope());
        // Only a lexical block has its enclosing scope recorded; when the scope is the function
        // itself, parentScope is not set here.
        if (const auto* block = dyn_cast_or_null<DILexicalBlockBase>(scope))
            parentScope = dyn_cast_or_null<DILocalScope>(block->getScope());
        break;
    }
}

_VarInfo::_VarInfo(uint64_t size_, uint64_t offset_, uint64_t addressSpace_, std::string llvmName_,
                   const DILocalVariable* description_)
    : size(size_), offset(offset_), addressSpace(addressSpace_), llvmName(std::move(llvmName_)) {
    setDescription(description_);
}

// Name and scope change together: without a description the LLVM name stands in and the scope is
// cleared, so no scope of an earlier description lingers.
void _VarInfo::setDescription(const DILocalVariable* description_) {
    description = description_;
    if (description) {
        name = description->getName().str();
        scope = description->getScope();
    } else {
        name = llvmName;
        scope = nullptr;
    }
}

} // namespace Tools
} // namespace OpenCL
} // namespace Zavik
