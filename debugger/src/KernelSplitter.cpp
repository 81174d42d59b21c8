//===- KernelSplitter.cpp - The kernel splitting driver ------------------===//

#include "debugger/KernelSplitter.h"

#include "debugger/DbgInfoCompletePass.h"
#include "debugger/FuncSplitterPass.h"
#include "debugger/SplitterRecords.h"
#include "debugger/TypeInfo.h"

#include <llvm/IR/DebugInfo.h>
#include <llvm/IR/DebugInfoMetadata.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/IR/Module.h>

#include <map>
#include <vector>

using namespace llvm;

namespace Zavik::OpenCL::Tools {

namespace {

uint64_t identity(const void* node) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(node));
}

MicroFunctionInfo publicRecord(const _MicroFunctionInfo& record) {
    MicroFunctionInfo info;
    info.id = record.id;
    info.kernelName = record.function != nullptr ? record.function->getName().str() : std::string();
    info.reservedText = record.reservedText;
    info.line = record.line;
    info.scope = identity(record.scope);
    info.isConditional = record.isConditional;
    info.isSwitch = record.isSwitch;
    info.isReturn = record.isReturn;
    info.isBarrier = record.isBarrier;
    info.reservedFlag = record.reservedFlag;
    info.followsSameLineJump = record.followsSameLineJump;
    info.nextIdTrue = record.nextIdTrue;
    info.nextIdFalse = record.nextIdFalse;
    return info;
}

} // namespace

std::unique_ptr<char[]> splitKernel(const char* binary, unsigned long& size,
                                    const std::string& kernelName, int deviceType,
                                    DriverVersionType driverVersion,
                                    std::list<MicroFunctionInfo>& microFunctions,
                                    std::list<VarInfo>& variables, std::list<ScopeInfo>& scopes,
                                    int* error, std::vector<int>* memoryObjectArgs) {
    int ignored = 0;
    if (error == nullptr)
        error = &ignored;

    // One context per split: it takes the pointer mode of the bitcode it reads, and everything
    // made from it goes when the split ends.
    LLVMContext context;
    std::unique_ptr<Module> module =
        binary != nullptr ? oclBinary2module(binary, size, driverVersion, context) : nullptr;
    if (!module) {
        *error = -1;
        return nullptr;
    }

    std::unique_ptr<char[]> result;
    unsigned long resultSize = 0;
    std::map<uint64_t, MicroFunctionInfo> byId;
    std::map<uint64_t, ScopeInfo> scopeById;
    std::vector<VarInfo> newVariables;
    std::vector<int> slotArgs;
    {
        legacy::PassManager passes;
        passes.add(new DbgInfoCompletePass());
        auto* splitter = new FuncSplitterPass(
            kernelName, static_cast<unsigned long>(static_cast<uint64_t>(deviceType)),
            driverVersion);
        passes.add(splitter);
        passes.run(*module);

        std::string text;
        const int code = splitter->getLastError(text);
        KfcSetLastError(code, text);
        if (code != 0) {
            *error = code;
            return nullptr;
        }

        for (const _MicroFunctionInfo& record : splitter->getMicroFunctions()) {
            byId[record.id] = publicRecord(record);
            // Records come in line order, so the last one of a scope names its parent.
            ScopeInfo& scope = scopeById[identity(record.scope)];
            scope.scope = identity(record.scope);
            scope.parent = identity(record.parentScope);
        }
        slotArgs = splitter->getMemoryObjectArgs();
        uint64_t index = 0;
        for (const _VarInfo& record : splitter->getVarsInfo()) {
            VarInfo var;
            var.index = index++;
            var.name = record.name;
            var.size = record.size;
            var.offset = record.offset;
            var.addressSpace = record.addressSpace;
            var.scope = identity(record.scope);
            var.type =
                record.description != nullptr ? parseType(record.description->getType()) : nullptr;
            // Parameters are numbered from 1 in their description, other variables have 0.
            if (record.description != nullptr && record.description->getArg() != 0)
                var.argIndex = static_cast<int32_t>(record.description->getArg()) - 1;
            newVariables.push_back(std::move(var));
        }

        // The records above carry everything the debugger knows of lines and variables. The
        // runtime needs no debug information; without it the same source gives the same program
        // whatever directory it was compiled in (so the runtime's kernel cache finds it), and no
        // debug information of the runtime's own built-ins can clash with it.
        StripDebugInfo(*module);
        module->setSourceFileName("src.cl");
        module->setModuleIdentifier("src.cl");
        result = module2oclBbinary(*module, resultSize, driverVersion);
        if (!result) {
            // No container could hold the rewritten module: reported, never a null success.
            *error = -1;
            return nullptr;
        }
    }

    for (VarInfo& var : newVariables)
        variables.push_back(std::move(var));
    for (auto& entry : scopeById)
        scopes.push_back(entry.second);
    for (auto& entry : byId)
        microFunctions.push_back(std::move(entry.second));
    if (memoryObjectArgs != nullptr)
        *memoryObjectArgs = std::move(slotArgs);
    size = resultSize;
    *error = 0;
    return result;
}

} // namespace Zavik::OpenCL::Tools
