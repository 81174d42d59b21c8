//===- FuncSplitterFlow.cpp - Branches and switches of a micro-kernel ----===//

#include "debugger/SplitterSteps.h"

#include "SplitEmission.h"

#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>

using namespace llvm;

namespace Zavik {
namespace OpenCL {
namespace Tools {

namespace {

// Chains of jumps longer than this are loops of empty blocks: the walk stops there.
constexpr int kMaxChain = 64;
// Same-line blocks copied into one another deeper than this hand over to their micro-kernel.
constexpr int kMaxCopyDepth = 8;

// Looks past PHI nodes, debug and lifetime instructions, so a match means the block does nothing
// but jump on. Null is returned for a block that does real work first or ends in a conditional
// branch.
const BranchInst* unconditionalStart(const BasicBlock* block) {
    const auto* branch = dyn_cast_or_null<BranchInst>(block->getFirstNonPHIOrDbgOrLifetime());
    return branch && branch->isUnconditional() ? branch : nullptr;
}

void storeId(IRBuilder<>& builder, int32_t id, Value* slot) {
    builder.CreateStore(builder.getInt32(static_cast<uint32_t>(id)), slot);
}

// Inserts ahead of whatever the block already holds, so it works on a block that has its
// terminator. When two calls store to the same slot in one block, the store of the earlier call
// runs last and its value stays.
void storeAtStart(BasicBlock* block, int32_t id, Value* slot) {
    IRBuilder<> builder(block, block->begin());
    storeId(builder, id, slot);
}

// Copies a block of the branch's own line into the micro-kernel being built (see emitBranch).
void copySameLineBlock(SplitterState& state, BasicBlock* block, BasicBlock* from, unsigned line,
                       const LineExit& exit, ValueToValueMapTy& valueMap, IRBuilder<>& builder);

// An unconditional branch: the work item goes on where the jumps lead; the id it goes on with.
int emitJump(SplitterState& state, BranchInst* branch, const LineExit& exit, IRBuilder<>& builder) {
    BasicBlock* target = branch->getSuccessor(0);
    // Jumps of any line are followed here, unlike in followSide. If the limit is reached, the
    // block arrived at last is taken as the target.
    for (int i = 0; i < kMaxChain; ++i) {
        const BranchInst* jump = unconditionalStart(target);
        if (!jump)
            break;
        target = jump->getSuccessor(0);
    }
    const int id = idOfBlockStart(state, target);
    storeId(builder, id, exit.itemIdSlot);
    builder.CreateBr(exit.endBlock);
    storeAtStart(exit.groupBlock, id, exit.groupIdSlot);
    return id;
}

// Where one side of a conditional branch leads, past the jumps of the branch's own line.
struct BranchSide {
    BasicBlock* target;
    BasicBlock* from; // the block the target is reached from
    unsigned line;
    int id;
};

BranchSide followSide(const SplitterState& state, BranchInst* branch, BasicBlock* start,
                      unsigned line) {
    BranchSide side{start, branch->getParent(), 0, 0};
    for (int i = 0; i < kMaxChain; ++i) {
        const BranchInst* jump = unconditionalStart(side.target);
        if (!jump || getCLinenoFromDbgMetadata(jump) != line)
            break;
        // Must be set before target moves on: copySameLineBlock uses from to pick the incoming
        // value of the target's PHI nodes, so it has to be a direct predecessor.
        side.from = side.target;
        side.target = jump->getSuccessor(0);
    }
    side.line = getCLinenoFromDbgMetadata(side.target->getFirstNonPHIOrDbgOrLifetime());
    side.id = idOfBlockStart(state, side.target);
    return side;
}

} // namespace

// Each side of a conditional branch either hands over by storing the id of its target or, when the
// target is on the same line, has that block copied in place. For "a && b" on one line, the block
// testing b is copied and its own branch comes back here with the same exit. The ids returned are
// those of this branch's two targets, even for a side that was copied.
NextIds emitBranch(SplitterState& state, BranchInst* branch, unsigned line, const LineExit& exit,
                   ValueToValueMapTy& valueMap, IRBuilder<>& builder) {
    NextIds next;
    if (branch->isUnconditional()) {
        next.ifTrue = emitJump(state, branch, exit, builder);
        return next;
    }

    BasicBlock* endBlock = exit.endBlock;
    Function* function = endBlock->getParent();
    LLVMContext& context = function->getContext();
    const BranchSide trueSide = followSide(state, branch, branch->getSuccessor(0), line);
    const BranchSide falseSide = followSide(state, branch, branch->getSuccessor(1), line);
    next.ifTrue = trueSide.id;
    next.ifFalse = falseSide.id;

    BasicBlock* thenBlock = BasicBlock::Create(context, "if.then", function, endBlock);
    BasicBlock* elseBlock = BasicBlock::Create(context, "if.else", function, endBlock);
    Value* condition = branch->getCondition();
    // The map leads from original values to their clones. Using find rather than the index
    // operator avoids adding an empty entry for a condition that was not cloned, which is then
    // used as it stands.
    auto mapped = valueMap.find(condition);
    if (mapped != valueMap.end() && mapped->second)
        condition = mapped->second;
    builder.CreateCondBr(condition, thenBlock, elseBlock);
    // Read once for both sides, which is sound because copySameLineBlock restores the depth before
    // it returns.
    const bool copyAllowed = state.emission().copyDepth < kMaxCopyDepth;
    // A block that holds a barrier starts a micro-kernel of its own (see cutAt): the work item is
    // handed over to it rather than have it copied.

    builder.SetInsertPoint(thenBlock);
    if (trueSide.line == line && copyAllowed && !holdsKernelBarrier(*trueSide.target)) {
        copySameLineBlock(state, trueSide.target, trueSide.from, trueSide.line, exit, valueMap,
                          builder);
    } else {
        storeId(builder, next.ifTrue, exit.itemIdSlot);
        BasicBlock* groupStore =
            BasicBlock::Create(context, "set.local.work.group.ID", function, endBlock);
        // The true id reaches the group slot only through this extra block, entered when
        // groupLaunch holds; otherwise control goes straight to endBlock with just the work item's
        // id stored.
        builder.CreateCondBr(exit.groupLaunch, groupStore, endBlock);
        IRBuilder<> groupBuilder(groupStore);
        storeId(groupBuilder, next.ifTrue, exit.groupIdSlot);
        groupBuilder.CreateBr(endBlock);
    }

    builder.SetInsertPoint(elseBlock);
    if (falseSide.line == line && copyAllowed && !holdsKernelBarrier(*falseSide.target)) {
        copySameLineBlock(state, falseSide.target, falseSide.from, falseSide.line, exit, valueMap,
                          builder);
    } else {
        storeId(builder, next.ifFalse, exit.itemIdSlot);
        builder.CreateBr(endBlock);
        // The false id goes to the start of the shared group block instead of a block of its own,
        // so no test of groupLaunch is needed here.
        storeAtStart(exit.groupBlock, next.ifFalse, exit.groupIdSlot);
    }
    return next;
}

namespace {

// Appends to the builder's current block and leaves it terminated, by the nested emitBranch or by
// a cloned terminator. A block reached from both sides is copied twice, and the second copy
// replaces the first one's entries in valueMap.
void copySameLineBlock(SplitterState& state, BasicBlock* block, BasicBlock* from, unsigned line,
                       const LineExit& exit, ValueToValueMapTy& valueMap, IRBuilder<>& builder) {
    // Counts nesting, not the total of copies: at depth 8 emitBranch stops copying and stores ids
    // instead, which also ends the recursion when same-line blocks form a loop.
    ++state.emission().copyDepth;
    for (Instruction& instruction : *block) {
        if (isDbgDeclareCall(instruction))
            continue;
        // Arriving from one known block, a PHI node is the value that block brings.
        if (auto* phi = dyn_cast<PHINode>(&instruction)) {
            const int incoming = phi->getBasicBlockIndex(from);
            if (incoming >= 0) {
                Value* value = phi->getIncomingValue(incoming);
                auto mapped = valueMap.find(value);
                // The incoming value may itself have been cloned earlier, so the PHI node is
                // mapped to that clone; constants and other unmapped values are taken directly. No
                // PHI node is emitted.
                valueMap[phi] = mapped != valueMap.end() && mapped->second
                                    ? static_cast<Value*>(mapped->second)
                                    : value;
            }
            continue;
        }
        if (auto* branch = dyn_cast<BranchInst>(&instruction)) {
            // The nested ids are dropped, since the caller reports only the targets of the
            // outermost branch.
            emitBranch(state, branch, line, exit, valueMap, builder);
            break;
        }
        // A return in the copied code ends the work item.
        if (isa<ReturnInst>(instruction))
            builder.CreateStore(builder.getInt32(static_cast<uint32_t>(-1)), exit.itemIdSlot);
        Instruction* clone = instruction.clone();
        if (instruction.hasName())
            clone->setName(instruction.getName());
        // The clone still has the original operands until this call. Operands without an entry in
        // the map are left alone rather than causing an assertion. The clone is then entered in
        // the map so that later instructions refer to it.
        RemapInstruction(clone, valueMap, RF_IgnoreMissingLocals | RF_NoModuleLevelChanges);
        valueMap[&instruction] = clone;
        builder.Insert(clone);
        if (clone->isTerminator())
            break;
    }
    --state.emission().copyDepth;
}

} // namespace

// Never copies case bodies: each destination gets a small block that stores its id and leaves.
int emitSwitch(const SplitterState& state, const SwitchInst* switchInst, const LineExit& exit,
               ValueToValueMapTy& valueMap, IRBuilder<>& builder) {
    Value* itemIdSlot = exit.itemIdSlot;
    BasicBlock* endBlock = exit.endBlock;
    int nextId = 0;
    Function* function = endBlock->getParent();
    LLVMContext& context = function->getContext();

    BasicBlock* epilog = BasicBlock::Create(context, "sw.epilog", function, endBlock);
    {
        IRBuilder<> epilogBuilder(epilog);
        // Whichever case ran has just stored its id in the item slot, so one shared block can pass
        // it on to the group slot for all of them.
        Value* itemId = epilogBuilder.CreateLoad(epilogBuilder.getInt32Ty(), itemIdSlot);
        epilogBuilder.CreateStore(itemId, exit.groupIdSlot);
        epilogBuilder.CreateBr(endBlock);
    }
    auto handOver = [&](const BasicBlock* target) {
        // Overwritten on each call, so emitSwitch returns the id of the last case, or the
        // default's if there are no cases. With default 5 and cases 7 and 9, it returns 9.
        nextId = idOfBlockStart(state, target);
        BasicBlock* block = BasicBlock::Create(context, target->getName(), function, epilog);
        IRBuilder<> caseBuilder(block);
        storeId(caseBuilder, nextId, itemIdSlot);
        caseBuilder.CreateCondBr(exit.groupLaunch, epilog, endBlock);
        return block;
    };

    BasicBlock* defaultBlock = handOver(switchInst->getDefaultDest());
    Value* condition = switchInst->getCondition();
    auto mapped = valueMap.find(condition);
    if (mapped != valueMap.end() && mapped->second)
        condition = mapped->second;
    // The 10 only reserves room for cases; more can be added.
    SwitchInst* copy = builder.CreateSwitch(condition, defaultBlock, 10);
    for (auto& entry : switchInst->cases()) {
        BasicBlock* block = handOver(entry.getCaseSuccessor());
        // Integer constants belong to the context, not to a function, so the original case value
        // can be shared by the copy.
        copy->addCase(const_cast<ConstantInt*>(entry.getCaseValue()), block);
    }
    return nextId;
}

} // namespace Tools
} // namespace OpenCL
} // namespace Zavik
