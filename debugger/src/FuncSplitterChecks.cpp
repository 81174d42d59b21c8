//===- FuncSplitterChecks.cpp - Refusals and preparation of a split ------===//

#include "debugger/SplitterSteps.h"

#include "debugger/KernelSplitter.h"

#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>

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

// Where the cut of a kernel into instruction groups stands.
struct GroupCut {
    SmallVector<Instruction*, 16> group;
    uint32_t line = 0;
    bool prologPending = true;
    bool sameLineJump = false;
    bool targetStartsWithPhi = false;
};

// Refuses a kernel with local memory (true then, with the error set).
bool refuseLocalMemory(SplitterState& state, Function* kernel) {
    // Local memory cannot be kept per work item in a state buffer yet: a kernel's __local
    // variables are module globals named "<kernel>.<variable>".
    if (state.module) {
        for (const GlobalVariable& global : state.module->globals()) {
            if (global.getAddressSpace() != ADDRESS_SPACE_LOCAL)
                continue;
            const StringRef name = global.getName();
            const size_t point = name.find('.');
            const StringRef owner = point == StringRef::npos ? name : name.substr(0, point);
            if (owner != state.kernelName)
                continue;
            const StringRef variable = point == StringRef::npos ? name : name.substr(point + 1);
            state.errorCode = SPLIT_ERROR_LOCAL_MEMORY;
            state.errorText = "Error: local variables not supported yet ( " + variable.str() + " )";
            return true;
        }
    }
    for (const Argument& argument : kernel->args()) {
        if (argument.getType()->isPointerTy() &&
            argument.getType()->getPointerAddressSpace() == ADDRESS_SPACE_LOCAL) {
            state.errorCode = SPLIT_ERROR_LOCAL_MEMORY;
            state.errorText =
                "Error: local buffers not supported yet ( " + argument.getName().str() + " )";
            return true;
        }
    }
    return false;
}

// Emits one line micro-kernel and files it under `line`. A micro-kernel that uses values it
// cannot reach is taken out again and fails the split with the line: null then.
_MicroFunctionInfo* emitLineGroup(SplitterState& state, Function* kernel,
                                  const SmallVector<Instruction*, 16>& group, uint32_t line,
                                  bool targetStartsWithPhi) {
    int status = 0;
    _MicroFunctionInfo* info = emitMicroFunction(state, kernel, group, status, targetStartsWithPhi);
    if (status == SPLIT_ERROR_LINE_CROSSING) {
        // A micro-kernel that uses values it cannot reach would leave the module broken.
        if (info->function)
            info->function->eraseFromParent();
        delete info;
        state.errorCode = SPLIT_ERROR_LINE_CROSSING;
        state.errorText = "Can't process line: " + std::to_string(line) +
                          " check that the instruction begins and ends at the same line";
        return nullptr;
    }
    state.microFunctions.emplace(line, info);
    return info;
}

bool cutAtLineChange(SplitterState& state, Function* kernel, GroupCut& cut,
                     Instruction& instruction, unsigned current) {
    if (!cut.group.empty()) {
        _MicroFunctionInfo* info =
            emitLineGroup(state, kernel, cut.group, cut.line, cut.targetStartsWithPhi);
        if (!info)
            return false;
        if (cut.sameLineJump)
            info->followsSameLineJump = true;
        cut.sameLineJump = cut.targetStartsWithPhi = false;
        cut.group.clear();
    }
    if (isDbgDeclareCall(instruction))
        return true;
    cut.group.push_back(&instruction);
    cut.line = current;
    // A line that starts with a jump to a block of the same line is a group of that jump alone.
    const BasicBlock* target = jumpTarget(instruction);
    if (target && lineOfStart(target) == current) {
        if (!emitLineGroup(state, kernel, cut.group, cut.line, false))
            return false;
        cut.group.clear();
    }
    return true;
}

bool cutAtSameLineJump(SplitterState& state, Function* kernel, GroupCut& cut,
                       const Instruction& instruction, unsigned current) {
    const BasicBlock* target = jumpTarget(instruction);
    if (!target)
        return true;
    if (lineOfStart(target) != current)
        return true;
    if (isa<PHINode>(target->front())) {
        cut.targetStartsWithPhi = true;
        return true;
    }
    if (!emitLineGroup(state, kernel, cut.group, cut.line, false))
        return false;
    cut.sameLineJump = true;
    cut.group.clear();
    return true;
}

// Takes the next instruction of the kernel into the cut, emitting the groups it closes. False
// when an emitted group was refused.
bool cutAt(SplitterState& state, Function* kernel, GroupCut& cut, Instruction& instruction) {
    const unsigned current = getCLinenoFromDbgMetadata(&instruction);
    if (cut.prologPending) {
        if (current != 0 && !isDbgDeclareCall(instruction)) {
            // The first located instruction ends the prolog and starts the first line.
            state.microFunctions.emplace(cut.line, emitFunctionProlog(state, kernel, cut.group));
            cut.group.clear();
            cut.line = current;
            cut.prologPending = false;
        }
        cut.group.push_back(&instruction);
        return true;
    }
    if (current != 0 && current != cut.line)
        return cutAtLineChange(state, kernel, cut, instruction, current);
    cut.group.push_back(&instruction);
    return current == 0 || cutAtSameLineJump(state, kernel, cut, instruction, current);
}

} // namespace

void splitFunction(SplitterState& state, Function* kernel) {
    state.errorCode = 0;
    state.errorText.clear();
    if (!kernel || refuseLocalMemory(state, kernel))
        return;

    injectConditionVar(kernel);
    if (assignFuncId(state, kernel) != 0)
        return;
    fillVarInfo(state, kernel);

    // Cut the kernel into groups: the unlocated leading instructions form the prolog; a group
    // ends where the line changes or after a jump to a block that starts on the same line.
    GroupCut cut;
    for (BasicBlock& block : *kernel)
        for (Instruction& instruction : block)
            if (!cutAt(state, kernel, cut, instruction))
                return;
    if (!cut.group.empty() && !emitLineGroup(state, kernel, cut.group, cut.line, false))
        return;

    if (state.deviceType == kGraphicsDevice)
        removeDbgInfo(state);
}

void verifySplitModule(SplitterState& state) {
    std::string report;
    raw_string_ostream stream(report);
    if (!state.module || !verifyModule(*state.module, &stream))
        return;
    stream.flush();
    const std::string firstLine = report.substr(0, report.find('\n'));
    state.errorCode = SPLIT_ERROR_INVALID_MODULE;
    state.errorText = "Error: the split kernel is not valid ( " + firstLine + " )";
}

} // namespace Tools
} // namespace OpenCL
} // namespace Zavik
