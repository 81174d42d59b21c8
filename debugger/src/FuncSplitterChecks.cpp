//===- FuncSplitterChecks.cpp - Refusals and preparation of a split ------===//

#include "debugger/FuncSplitterPass.h"

#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Module.h>

using namespace llvm;

namespace Zavik {
namespace OpenCL {
namespace Tools {

namespace {
constexpr uint64_t kGraphicsDevice = 4;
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

    if (deviceType == kGraphicsDevice)
        removeDbgInfo();
}

} // namespace Tools
} // namespace OpenCL
} // namespace Zavik
