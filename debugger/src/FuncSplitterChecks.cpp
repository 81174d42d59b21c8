//===- FuncSplitterChecks.cpp - Refusals and preparation of a split ------===//

#include "debugger/FuncSplitterPass.h"

#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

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

void FuncSplitterPass::splitFunction(Function* kernel) {
    errorCode = 0;
    errorText.clear();
    if (!kernel)
        return;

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
            errorCode = -10;
            errorText = "Error: local variables not supported yet ( " + variable.str() + " )";
            return;
        }
    }
    for (const Argument& argument : kernel->args()) {
        if (argument.getType()->isPointerTy() &&
            argument.getType()->getPointerAddressSpace() == ADDRESS_SPACE_LOCAL) {
            errorCode = -10;
            errorText =
                "Error: local buffers not supported yet ( " + argument.getName().str() + " )";
            return;
        }
    }

    injectConditionVar(kernel);
    if (assignFuncId(kernel) != 0)
        return;
    fillVarInfo(kernel);

    // Cut the kernel into groups: the unlocated leading instructions form the prolog; a group
    // ends where the line changes or after a jump to a block that starts on the same line.
    SmallVector<Instruction*, 16> group;
    uint32_t line = 0;
    bool prologPending = true;
    bool sameLineJump = false;
    bool targetFollowsSameLineJump = false;
    bool targetStartsWithPhi = false;
    int status = 0;
    auto file = [&](_MicroFunctionInfo* info, uint32_t under) {
        microFunctions.emplace(under, info);
    };
    // A micro-kernel that uses values it cannot reach would leave the module broken: it is
    // taken out again and the split fails with the line of its group.
    auto refuse = [&](_MicroFunctionInfo* info) {
        if (info->function)
            info->function->eraseFromParent();
        delete info;
        errorCode = -11;
        errorText = "Can't process line: " + std::to_string(line) +
                    " check that the instruction begins and ends at the same line";
    };
    auto fileChecked = [&](_MicroFunctionInfo* info, uint32_t under) {
        if (status == -11) {
            refuse(info);
            return false;
        }
        file(info, under);
        return true;
    };
    for (BasicBlock& block : *kernel) {
        for (Instruction& instruction : block) {
            const unsigned current = getCLinenoFromDbgMetadata(&instruction);
            if (prologPending) {
                if (current == 0 || isDbgDeclareCall(instruction)) {
                    group.push_back(&instruction);
                    continue;
                }
                file(emitFunctionProlog(kernel, group), line);
                group.clear();
                group.push_back(&instruction);
                line = current;
                prologPending = false;
                continue;
            }
            const BasicBlock* target = jumpTarget(instruction);
            if (current != 0 && current != line) {
                if (!group.empty()) {
                    _MicroFunctionInfo* info =
                        emitMicroFunction(kernel, group, status, sameLineJump,
                                          targetFollowsSameLineJump, targetStartsWithPhi);
                    if (status == -11) {
                        refuse(info);
                        return;
                    }
                    if (sameLineJump)
                        info->followsSameLineJump = true;
                    file(info, line);
                    sameLineJump = targetFollowsSameLineJump = targetStartsWithPhi = false;
                    group.clear();
                }
                if (isDbgDeclareCall(instruction))
                    continue;
                group.push_back(&instruction);
                line = current;
                if (target && lineOfStart(target) == current) {
                    if (!fileChecked(emitMicroFunction(kernel, group, status, true, false, false),
                                     line))
                        return;
                    group.clear();
                }
                continue;
            }
            group.push_back(&instruction);
            if (!target || current == 0)
                continue;
            const unsigned targetLine = lineOfStart(target);
            auto filed = microFunctions.lower_bound(targetLine);
            if (filed != microFunctions.end() && filed->first == targetLine &&
                filed->second->followsSameLineJump)
                targetFollowsSameLineJump = true;
            if (targetLine != current)
                continue;
            if (isa<PHINode>(target->front())) {
                targetStartsWithPhi = true;
                continue;
            }
            if (!fileChecked(emitMicroFunction(kernel, group, status, true, false, false), line))
                return;
            sameLineJump = true;
            group.clear();
        }
    }
    if (!group.empty() &&
        !fileChecked(emitMicroFunction(kernel, group, status, false, false, false), line))
        return;

    if (deviceType == kGraphicsDevice)
        removeDbgInfo();
}

} // namespace Tools
} // namespace OpenCL
} // namespace Zavik
