// CodeDumps.cpp - the optimised LLVM text and the assembly of a built program, for the user.
#include "CodeDumps.h"

#include <cstdio>
#include <cstring>
#include <fstream>

namespace Zavik::OpenCL::Driver {

namespace {

// Writes the whole file or, when that fails, none of it.
bool writeFile(const std::string& path, const char* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
    out.close();
    if (out.fail()) {
        std::remove(path.c_str());
        return false;
    }
    return true;
}

const std::string kNoLlvmDump = "no LLVM code dump: ";
const std::string kNoAsmDump = "no assembly code dump: ";

bool isLocal(const LlvmApi& llvm, LLVMValueRef global) {
    const LLVMLinkage linkage = llvm.GetLinkage(global);
    return linkage == LLVMInternalLinkage || linkage == LLVMPrivateLinkage;
}

// True when nothing live refers to the value: each use, if any, is by a constant other than a
// global that nothing live refers to either. Such constants outlive the code that used them in
// LLVM's tables of unique constants.
bool onlyDeadUsers(const LlvmApi& llvm, LLVMValueRef value) {
    for (LLVMUseRef use = llvm.GetFirstUse(value); use; use = llvm.GetNextUse(use)) {
        LLVMValueRef user = llvm.GetUser(use);
        if (!llvm.IsAConstant(user) || llvm.IsAGlobalValue(user) || !onlyDeadUsers(llvm, user)) {
            return false;
        }
    }
    return true;
}

bool isUnreferencedLocalDefinition(const LlvmApi& llvm, LLVMValueRef global) {
    return !llvm.IsDeclaration(global) && isLocal(llvm, global) && onlyDeadUsers(llvm, global);
}

// Deletes a global that nothing live refers to. Dead constants that still name it are rebuilt
// around a poison value first: deleting a value that is still used corrupts LLVM's use lists.
template <class DeleteFn>
void deleteUnreferenced(const LlvmApi& llvm, LLVMValueRef global, DeleteFn deleteGlobal) {
    if (llvm.GetFirstUse(global)) {
        llvm.ReplaceAllUsesWith(global, llvm.GetPoison(llvm.TypeOf(global)));
    }
    deleteGlobal(global);
}

void setStringAttribute(const LlvmApi& llvm, LLVMValueRef function, const std::string& key,
                        const std::string& value) {
    const unsigned length = static_cast<unsigned>(key.size());
    llvm.RemoveStringAttributeAtIndex(function, LLVMAttributeFunctionIndex, key.c_str(), length);
    LLVMContextRef context = llvm.GetModuleContext(llvm.GetGlobalParent(function));
    llvm.AddAttributeAtIndex(function, LLVMAttributeFunctionIndex,
                             llvm.CreateStringAttribute(context, key.c_str(), length, value.c_str(),
                                                        static_cast<unsigned>(value.size())));
}

// Puts the module's assembly for `cpu` (empty: the CPU the module names) into `assembly`.
// Returns an empty text on success, else what failed.
std::string emitAssembly(const LlvmApi& llvm, LLVMModuleRef module, const std::string& cpu,
                         std::string& assembly) {
    const char* triple = llvm.GetTarget(module);
    LLVMTargetRef target = nullptr;
    char* error = nullptr;
    if (llvm.GetTargetFromTriple(triple, &target, &error)) {
        llvm.DisposeMessage(error);
        return std::string("no code generator for ") + triple;
    }
    // The default level is the code generator's -O2.
    LLVMTargetMachineRef machine =
        llvm.CreateTargetMachine(target, triple, cpu.c_str(), "", LLVMCodeGenLevelDefault,
                                 LLVMRelocDefault, LLVMCodeModelDefault);
    if (!machine) {
        return std::string("no code generator for ") + triple;
    }
    LLVMMemoryBufferRef output = nullptr;
    const bool failed =
        llvm.TargetMachineEmitToMemoryBuffer(machine, module, LLVMAssemblyFile, &error, &output);
    llvm.DisposeTargetMachine(machine);
    if (failed) {
        const std::string failure =
            std::string("the LLVM code generator failed: ") + (error ? error : "");
        llvm.DisposeMessage(error);
        return failure;
    }
    assembly.assign(llvm.GetBufferStart(output), llvm.GetBufferSize(output));
    llvm.DisposeMemoryBuffer(output);
    return {};
}

} // namespace

void retargetModule(const LlvmApi& llvm, LLVMModuleRef module, const std::string& cpu) {
    static const std::string cpuKey = "target-cpu";
    static const std::string droppedKeys[] = {"target-features", "tune-cpu"};
    for (LLVMValueRef function = llvm.GetFirstFunction(module); function;
         function = llvm.GetNextFunction(function)) {
        if (llvm.GetStringAttributeAtIndex(function, LLVMAttributeFunctionIndex, cpuKey.c_str(),
                                           static_cast<unsigned>(cpuKey.size()))) {
            setStringAttribute(llvm, function, cpuKey, cpu);
        }
        for (const std::string& key : droppedKeys) {
            llvm.RemoveStringAttributeAtIndex(function, LLVMAttributeFunctionIndex, key.c_str(),
                                              static_cast<unsigned>(key.size()));
        }
    }
}

void removeUnreferencedDefinitions(const LlvmApi& llvm, LLVMModuleRef module) {
    // Removing a function drops what its body referred to, which may free more.
    for (bool removed = true; removed;) {
        removed = false;
        for (LLVMValueRef function = llvm.GetFirstFunction(module); function;) {
            LLVMValueRef next = llvm.GetNextFunction(function);
            if (isUnreferencedLocalDefinition(llvm, function)) {
                deleteUnreferenced(llvm, function, llvm.DeleteFunction);
                removed = true;
            }
            function = next;
        }
        for (LLVMValueRef variable = llvm.GetFirstGlobal(module); variable;) {
            LLVMValueRef next = llvm.GetNextGlobal(variable);
            if (isUnreferencedLocalDefinition(llvm, variable)) {
                deleteUnreferenced(llvm, variable, llvm.DeleteGlobal);
                removed = true;
            }
            variable = next;
        }
    }
}

std::string unmadeDumps(const DumpRequestPaths& paths, const std::string& why) {
    std::string lines;
    for (size_t i = 0; i < paths.llvmPaths.size(); ++i) {
        lines += kNoLlvmDump + why + "\n";
    }
    for (size_t i = 0; i < paths.asmPaths.size(); ++i) {
        lines += kNoAsmDump + why + "\n";
    }
    return lines;
}

std::string writeCodeDumps(const LlvmApi& llvm, const unsigned char* bitcode, size_t size,
                           const DumpRequestPaths& paths, const std::string& cpu) {
    if (paths.llvmPaths.empty() && paths.asmPaths.empty()) {
        return {};
    }
    if (!llvm.ready()) {
        return unmadeDumps(paths, "the LLVM library is unavailable");
    }
    const BitcodeModule module(llvm, bitcode, size);
    if (!module.get()) {
        return unmadeDumps(paths, "the built code is unreadable LLVM bitcode");
    }
    // Both dumps show the program: the text would otherwise be mostly the library's tables.
    removeUnreferencedDefinitions(llvm, module.get());
    std::string failures;
    if (!paths.llvmPaths.empty()) {
        char* printed = llvm.PrintModuleToString(module.get());
        for (const std::string& path : paths.llvmPaths) {
            if (!writeFile(path, printed, std::strlen(printed))) {
                failures += kNoLlvmDump + "cannot write " + path + "\n";
            }
        }
        llvm.DisposeMessage(printed);
    }
    if (paths.asmPaths.empty()) {
        return failures;
    }
    if (!cpu.empty()) {
        retargetModule(llvm, module.get(), cpu);
    }
    std::string code;
    const std::string failure = emitAssembly(llvm, module.get(), cpu, code);
    for (const std::string& path : paths.asmPaths) {
        if (!failure.empty()) {
            failures += kNoAsmDump + failure + "\n";
        } else if (!writeFile(path, code.data(), code.size())) {
            failures += kNoAsmDump + "cannot write " + path + "\n";
        }
    }
    return failures;
}

} // namespace Zavik::OpenCL::Driver
