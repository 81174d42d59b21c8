//===- FuncSplitterChecks.cpp - Refusals and preparation of a split ------===//

#include "debugger/FuncSplitterPass.h"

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

bool isDbgDeclareCall(const Instruction& instruction) {
    const auto* call = dyn_cast<CallInst>(&instruction);
    const Function* callee = call ? call->getCalledFunction() : nullptr;
    return callee && callee->getName() == "llvm.dbg.declare";
}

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
} // namespace

// Where the cut of a kernel into instruction groups stands.
struct FuncSplitterPass::GroupCut {
    SmallVector<Instruction*, 16> group;
    uint32_t line = 0;
    bool prologPending = true;
    bool sameLineJump = false;
    bool targetStartsWithPhi = false;
};

void FuncSplitterPass::splitFunction(Function* kernel) {
    errorCode = 0;
    errorText.clear();
    if (!kernel || refuseLocalMemory(kernel))
        return;

    injectConditionVar(kernel);
    if (assignFuncId(kernel) != 0)
        return;
    fillVarInfo(kernel);

    // Cut the kernel into groups: the unlocated leading instructions form the prolog; a group
    // ends where the line changes or after a jump to a block that starts on the same line.
    GroupCut cut;
    for (BasicBlock& block : *kernel)
        for (Instruction& instruction : block)
            if (!cutAt(kernel, cut, instruction))
                return;
    if (!cut.group.empty() && !emitLineGroup(kernel, cut.group, cut.line, false))
        return;

    if (deviceType == kGraphicsDevice)
        removeDbgInfo();
}

bool FuncSplitterPass::refuseLocalMemory(Function* kernel) {
    // Local memory cannot be kept per work item in a state buffer yet: a kernel's __local
    // variables are module globals named "<kernel>.<variable>".
    if (module) {
        for (const GlobalVariable& global : module->globals()) {
            if (global.getAddressSpace() != ADDRESS_SPACE_LOCAL)
                continue;
            const StringRef name = global.getName();
            const size_t point = name.find('.');
            const StringRef owner = point == StringRef::npos ? name : name.substr(0, point);
            if (owner != kernelName)
                continue;
            const StringRef variable = point == StringRef::npos ? name : name.substr(point + 1);
            errorCode = SPLIT_ERROR_LOCAL_MEMORY;
            errorText = "Error: local variables not supported yet ( " + variable.str() + " )";
            return true;
        }
    }
    for (const Argument& argument : kernel->args()) {
        if (argument.getType()->isPointerTy() &&
            argument.getType()->getPointerAddressSpace() == ADDRESS_SPACE_LOCAL) {
            errorCode = SPLIT_ERROR_LOCAL_MEMORY;
            errorText =
                "Error: local buffers not supported yet ( " + argument.getName().str() + " )";
            return true;
        }
    }
    return false;
}

_MicroFunctionInfo* FuncSplitterPass::emitLineGroup(Function* kernel,
                                                    const SmallVector<Instruction*, 16>& group,
                                                    uint32_t line, bool targetStartsWithPhi) {
    int status = 0;
    _MicroFunctionInfo* info = emitMicroFunction(kernel, group, status, targetStartsWithPhi);
    if (status == SPLIT_ERROR_LINE_CROSSING) {
        // A micro-kernel that uses values it cannot reach would leave the module broken.
        if (info->function)
            info->function->eraseFromParent();
        delete info;
        errorCode = SPLIT_ERROR_LINE_CROSSING;
        errorText = "Can't process line: " + std::to_string(line) +
                    " check that the instruction begins and ends at the same line";
        return nullptr;
    }
    microFunctions.emplace(line, info);
    return info;
}

bool FuncSplitterPass::cutAt(Function* kernel, GroupCut& cut, Instruction& instruction) {
    const unsigned current = getCLinenoFromDbgMetadata(&instruction);
    if (cut.prologPending) {
        if (current != 0 && !isDbgDeclareCall(instruction)) {
            // The first located instruction ends the prolog and starts the first line.
            microFunctions.emplace(cut.line, emitFunctionProlog(kernel, cut.group));
            cut.group.clear();
            cut.line = current;
            cut.prologPending = false;
        }
        cut.group.push_back(&instruction);
        return true;
    }
    if (current != 0 && current != cut.line)
        return cutAtLineChange(kernel, cut, instruction, current);
    cut.group.push_back(&instruction);
    return current == 0 || cutAtSameLineJump(kernel, cut, instruction, current);
}

bool FuncSplitterPass::cutAtLineChange(Function* kernel, GroupCut& cut, Instruction& instruction,
                                       unsigned current) {
    if (!cut.group.empty()) {
        _MicroFunctionInfo* info =
            emitLineGroup(kernel, cut.group, cut.line, cut.targetStartsWithPhi);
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
        if (!emitLineGroup(kernel, cut.group, cut.line, false))
            return false;
        cut.group.clear();
    }
    return true;
}

bool FuncSplitterPass::cutAtSameLineJump(Function* kernel, GroupCut& cut,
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
    if (!emitLineGroup(kernel, cut.group, cut.line, false))
        return false;
    cut.sameLineJump = true;
    cut.group.clear();
    return true;
}

void FuncSplitterPass::verifySplitModule() {
    std::string report;
    raw_string_ostream stream(report);
    if (!module || !verifyModule(*module, &stream))
        return;
    stream.flush();
    const std::string firstLine = report.substr(0, report.find('\n'));
    errorCode = SPLIT_ERROR_INVALID_MODULE;
    errorText = "Error: the split kernel is not valid ( " + firstLine + " )";
}

} // namespace Tools
} // namespace OpenCL
} // namespace Zavik
