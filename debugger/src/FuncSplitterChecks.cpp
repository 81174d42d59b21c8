//===- FuncSplitterChecks.cpp - Refusals and preparation of a split ------===//

#include "debugger/SplitterSteps.h"

#include "debugger/KernelSplitter.h"

#include "common/KitError.h"

#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Transforms/Utils/Cloning.h>
#include <llvm/Transforms/Utils/Local.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

using namespace llvm;

namespace Zavik {
namespace OpenCL {
namespace Tools {

namespace {
constexpr uint64_t kGraphicsDevice = 4;

// The target of an unconditional branch when that target holds instructions; else null.
const BasicBlock* jumpTarget(const Instruction& instruction) {
    const auto* branch = dyn_cast<BranchInst>(&instruction);
    if (!branch || !branch->isUnconditional() || branch->getSuccessor(0)->empty())
        return nullptr;
    return branch->getSuccessor(0);
}

unsigned lineOfStart(const BasicBlock* block) {
    return getCLinenoFromDbgMetadata(block->getFirstNonPHIOrDbgOrLifetime());
}

// The functions of the module that `function` calls.
std::vector<Function*> definedCallees(Function& function) {
    std::vector<Function*> callees;
    for (BasicBlock& block : function)
        for (Instruction& instruction : block)
            if (auto* call = dyn_cast<CallInst>(&instruction))
                if (Function* callee = call->getCalledFunction())
                    if (!callee->isDeclaration())
                        callees.push_back(callee);
    return callees;
}

// Refuses a kernel that can call a function while that function already runs (throws the split's
// error): OpenCL C does not allow recursion, whether or not it happens at run time.
void refuseRecursion(Function* kernel) {
    std::vector<Function*> path;
    std::set<Function*> finished;
    std::function<bool(Function*)> visit = [&](Function* function) {
        path.push_back(function);
        for (Function* callee : definedCallees(*function)) {
            const auto onPath = std::find(path.begin(), path.end(), callee);
            if (onPath != path.end()) {
                std::string chain;
                for (auto at = onPath; at != path.end(); ++at)
                    chain += (*at)->getName().str() + " -> ";
                throw KitError(SPLIT_ERROR_RECURSION,
                               "Error: recursion is not allowed in OpenCL C ( " + chain +
                                   callee->getName().str() + " )");
            }
            if (!finished.count(callee) && visit(callee))
                return true;
        }
        path.pop_back();
        finished.insert(function);
        return false;
    };
    visit(kernel);
}

// True when `function` or a function it calls waits at the work-group barrier, or reads a
// built-in that describes the launch (readsLaunchShape).
bool waitsOrReadsLaunch(Function& function, std::map<Function*, bool>& known) {
    auto found = known.find(&function);
    if (found != known.end())
        return found->second;
    bool depends = false;
    for (BasicBlock& block : function)
        for (Instruction& instruction : block) {
            const auto* call = dyn_cast<CallInst>(&instruction);
            depends = depends || isKernelBarrierCall(instruction) ||
                      (call != nullptr && readsLaunchShape(*call));
        }
    for (Function* callee : definedCallees(function))
        depends = depends || waitsOrReadsLaunch(*callee, known);
    known[&function] = depends;
    return depends;
}

// Takes the code of every function the kernel calls that waits at the barrier into the kernel,
// on the line of its call: the barrier must stand in the kernel itself, where the cut makes it a
// micro-kernel of its own, which no work item passes before its whole group has reached it. So
// does every function that asks for the local id, the group id or the sizes of the launch: the
// launches of a session are not the debugged range, and only the kernel's own lines read its
// values in their place. The kernel calls no function recursively.
void inlineLaunchDependentCallees(Function* kernel) {
    std::map<Function*, bool> known;
    for (;;) {
        std::vector<CallInst*> calls;
        for (BasicBlock& block : *kernel)
            for (Instruction& instruction : block)
                if (auto* call = dyn_cast<CallInst>(&instruction))
                    if (Function* callee = call->getCalledFunction())
                        if (!callee->isDeclaration() && waitsOrReadsLaunch(*callee, known))
                            calls.push_back(call);
        bool inlined = false;
        for (CallInst* call : calls) {
            InlineFunctionInfo info;
            inlined = InlineFunction(*call, info).isSuccess() || inlined;
        }
        if (!inlined)
            return;
    }
}

bool holdsInlinedCode(const BasicBlock& block) {
    for (const Instruction& instruction : block)
        if (instruction.getDebugLoc() && instruction.getDebugLoc().getInlinedAt())
            return true;
    return false;
}

// True when a barrier stands between `first` and `last` of one block.
bool barrierBetween(const Instruction* first, const Instruction* last) {
    for (const Instruction* at = first->getNextNode(); at && at != last; at = at->getNextNode())
        if (isKernelBarrierCall(*at))
            return true;
    return false;
}

// Values the kernel computes on one line and uses in another micro-kernel of that line: each
// micro-kernel runs apart, so such a value lives in a variable of the state buffer instead.
// Code the front end keeps in one block per statement has none; inlined code (a call's line
// whose helper branches) and the cut at a barrier make them. The variables begin with a point,
// so that the watch does not show them.
void keepCrossingValuesInVariables(Function* kernel) {
    std::vector<Instruction*> crossing;
    for (BasicBlock& block : *kernel) {
        const bool special = holdsInlinedCode(block) || holdsKernelBarrier(block);
        for (Instruction& instruction : block) {
            // A PHI node's value is taken where its block is copied whole (see copyGroup).
            if (isa<AllocaInst>(instruction) || isa<PHINode>(instruction) ||
                instruction.getType()->isVoidTy() || instruction.getType()->isTokenTy())
                continue;
            for (const User* user : instruction.users()) {
                const auto* use = dyn_cast<Instruction>(user);
                if (!use || isa<PHINode>(use))
                    continue;
                const BasicBlock* other = use->getParent();
                const bool crosses = other == &block ? barrierBetween(&instruction, use)
                                                     : special || holdsInlinedCode(*other) ||
                                                           holdsKernelBarrier(*other);
                if (crosses) {
                    crossing.push_back(&instruction);
                    break;
                }
            }
        }
    }
    for (Instruction* value : crossing) {
        const DebugLoc location = value->getDebugLoc();
        AllocaInst* slot = DemoteRegToStack(*value);
        if (!slot)
            continue;
        slot->setName("." + (value->hasName() ? value->getName().str() : std::string("value")));
        // The store belongs to the value's line, each load to the line of the code that uses it.
        for (User* user : slot->users()) {
            auto* access = dyn_cast<Instruction>(user);
            if (!access)
                continue;
            if (isa<StoreInst>(access))
                access->setDebugLoc(location);
            else if (const Instruction* next = access->getNextNode())
                access->setDebugLoc(next->getDebugLoc());
        }
    }
}

// The first instruction of a block that holds a barrier: the barrier's micro-kernel is then
// reached from a branch by the block's start, as any other micro-kernel is.
bool startsBarrierBlock(const Instruction& instruction) {
    const BasicBlock* block = instruction.getParent();
    return &instruction == &block->front() && !isa<PHINode>(instruction) &&
           holdsKernelBarrier(*block);
}

// Where the cut of a kernel into instruction groups stands.
struct GroupCut {
    SmallVector<Instruction*, 16> group;
    uint32_t line = 0;
    bool prologPending = true;
    bool sameLineJump = false;
    bool targetStartsWithPhi = false;
};

// Refuses a kernel with local memory (throws the split's error).
void refuseLocalMemory(const SplitTarget& target, Function* kernel) {
    // Local memory cannot be kept per work item in a state buffer yet: a kernel's __local
    // variables are module globals named "<kernel>.<variable>".
    if (target.module) {
        for (const GlobalVariable& global : target.module->globals()) {
            if (global.getAddressSpace() != ADDRESS_SPACE_LOCAL)
                continue;
            const StringRef name = global.getName();
            const size_t point = name.find('.');
            const StringRef owner = point == StringRef::npos ? name : name.substr(0, point);
            if (owner != target.kernelName)
                continue;
            const StringRef variable = point == StringRef::npos ? name : name.substr(point + 1);
            throw KitError(SPLIT_ERROR_LOCAL_MEMORY,
                           "Error: local variables not supported yet ( " + variable.str() + " )");
        }
    }
    for (const Argument& argument : kernel->args()) {
        if (argument.getType()->isPointerTy() &&
            argument.getType()->getPointerAddressSpace() == ADDRESS_SPACE_LOCAL) {
            throw KitError(SPLIT_ERROR_LOCAL_MEMORY, "Error: local buffers not supported yet ( " +
                                                         argument.getName().str() + " )");
        }
    }
}

// Emits one line micro-kernel and files it under `line`. A micro-kernel that uses values it
// cannot reach is taken out again and fails the split with the line (thrown).
_MicroFunctionInfo& emitLineGroup(SplitterState& state, Function* kernel,
                                  const SmallVector<Instruction*, 16>& group, uint32_t line,
                                  bool targetStartsWithPhi) {
    _MicroFunctionInfo* info = emitMicroFunction(state, kernel, group, targetStartsWithPhi);
    if (info == nullptr)
        throw KitError(SPLIT_ERROR_LINE_CROSSING,
                       "Can't process line: " + std::to_string(line) +
                           " check that the instruction begins and ends at the same line");
    state.fileMicroFunction(line, info);
    return *info;
}

// Emits the group cut so far, if any.
void closeGroup(SplitterState& state, Function* kernel, GroupCut& cut) {
    if (cut.group.empty())
        return;
    _MicroFunctionInfo& info =
        emitLineGroup(state, kernel, cut.group, cut.line, cut.targetStartsWithPhi);
    if (cut.sameLineJump)
        info.followsSameLineJump = true;
    cut.sameLineJump = cut.targetStartsWithPhi = false;
    cut.group.clear();
}

void cutAtLineChange(SplitterState& state, Function* kernel, GroupCut& cut,
                     Instruction& instruction, unsigned current) {
    closeGroup(state, kernel, cut);
    if (isDbgDeclareCall(instruction))
        return;
    cut.group.push_back(&instruction);
    cut.line = current;
    // A line that starts with a jump to a block of the same line is a group of that jump alone.
    const BasicBlock* target = jumpTarget(instruction);
    if (target && lineOfStart(target) == current) {
        emitLineGroup(state, kernel, cut.group, cut.line, false);
        cut.group.clear();
    }
}

void cutAtSameLineJump(SplitterState& state, Function* kernel, GroupCut& cut,
                       const Instruction& instruction, unsigned current) {
    const BasicBlock* target = jumpTarget(instruction);
    if (!target)
        return;
    if (lineOfStart(target) != current)
        return;
    if (isa<PHINode>(target->front())) {
        cut.targetStartsWithPhi = true;
        return;
    }
    emitLineGroup(state, kernel, cut.group, cut.line, false);
    cut.sameLineJump = true;
    cut.group.clear();
}

// A barrier is a group of its own, whatever stands on its line before and after it: no work item
// passes it before its whole group has reached it, and the code after it is the next group.
void cutAtBarrier(SplitterState& state, Function* kernel, GroupCut& cut, Instruction& barrier,
                  unsigned current) {
    closeGroup(state, kernel, cut);
    if (current != 0)
        cut.line = current;
    cut.group.push_back(&barrier);
    emitLineGroup(state, kernel, cut.group, cut.line, false);
    cut.group.clear();
}

// True when `instruction` starts a block that no jump of the group leads to: the block is reached
// from other code only (the condition of an "} else if (...)" on the line of the brace that
// ends the branch before it), so it starts a micro-kernel of its own on the same line.
bool startsBlockFromElsewhere(const GroupCut& cut, const Instruction& instruction) {
    const BasicBlock* block = instruction.getParent();
    if (cut.group.empty() || &block->front() != &instruction)
        return false;
    for (const Instruction* member : cut.group)
        if (member->isTerminator())
            for (unsigned i = 0; i < member->getNumSuccessors(); ++i)
                if (member->getSuccessor(i) == block)
                    return false;
    return true;
}

// Takes the next instruction of the kernel into the cut, emitting the groups it closes.
void cutAt(SplitterState& state, Function* kernel, GroupCut& cut, Instruction& instruction) {
    const unsigned current = getCLinenoFromDbgMetadata(&instruction);
    if (cut.prologPending) {
        if (current == 0 || isDbgDeclareCall(instruction)) {
            cut.group.push_back(&instruction);
            return;
        }
        // The first located instruction ends the prolog and starts the first line.
        state.fileMicroFunction(cut.line, emitFunctionProlog(state, kernel, cut.group));
        cut.group.clear();
        cut.line = current;
        cut.prologPending = false;
        if (isKernelBarrierCall(instruction)) {
            cutAtBarrier(state, kernel, cut, instruction, current);
            return;
        }
        cut.group.push_back(&instruction);
        return;
    }
    if (isKernelBarrierCall(instruction)) {
        cutAtBarrier(state, kernel, cut, instruction, current);
        return;
    }
    if (startsBarrierBlock(instruction))
        closeGroup(state, kernel, cut);
    // A group starts at code: the id the group before it hands over to passes declarations by.
    if (cut.group.empty() && isDbgDeclareCall(instruction))
        return;
    if (current != 0 && current != cut.line) {
        cutAtLineChange(state, kernel, cut, instruction, current);
        return;
    }
    if (current != 0 && startsBlockFromElsewhere(cut, instruction))
        closeGroup(state, kernel, cut);
    if (cut.group.empty() && isDbgDeclareCall(instruction))
        return;
    cut.group.push_back(&instruction);
    if (current != 0)
        cutAtSameLineJump(state, kernel, cut, instruction, current);
}

} // namespace

void prepareKernel(const SplitTarget& target, Function* kernel) {
    refuseLocalMemory(target, kernel);
    refuseRecursion(kernel);
    inlineLaunchDependentCallees(kernel);
    keepCrossingValuesInVariables(kernel);
    injectConditionVar(kernel);
}

void cutKernel(SplitterState& state, Function* kernel) {
    // Cut the kernel into groups: the unlocated leading instructions form the prolog; a group
    // ends where the line changes or after a jump to a block that starts on the same line.
    GroupCut cut;
    for (BasicBlock& block : *kernel)
        for (Instruction& instruction : block)
            cutAt(state, kernel, cut, instruction);
    if (!cut.group.empty())
        emitLineGroup(state, kernel, cut.group, cut.line, false);

    if (state.target().deviceType == kGraphicsDevice)
        removeDbgInfo(state.target().module);
}

void verifySplitModule(const SplitterState& state) {
    std::string report;
    raw_string_ostream stream(report);
    if (!state.target().module || !verifyModule(*state.target().module, &stream))
        return;
    stream.flush();
    const std::string firstLine = report.substr(0, report.find('\n'));
    throw KitError(SPLIT_ERROR_INVALID_MODULE,
                   "Error: the split kernel is not valid ( " + firstLine + " )");
}

} // namespace Tools
} // namespace OpenCL
} // namespace Zavik
