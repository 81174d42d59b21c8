#pragma once

// What one split of a kernel works on: the kernel's argument metadata for the micro-kernels, the
// numbering of instructions and memory-object slots, the layout of the kernel's variables in the
// four state buffers, the emitted micro-kernels and the split's error. The steps of the split
// (SplitterSteps.h) take this record by reference; one record serves one kernel. Used only
// inside the debugger.

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/ValueMap.h>

#include "debugger/DebuggerRecords.h"
#include "debugger/ProgramBinary.h"
#include "debugger/SplitterRecords.h"

namespace llvm {
class BasicBlock;
class Instruction;
class Metadata;
class Module;
} // namespace llvm

namespace Zavik {
namespace OpenCL {
namespace Tools {

// The variable in which the micro-kernels keep branch conditions.
inline constexpr char kConditionVarName[] = "__condition_value";

// The kernel's arguments as the analysis of the kernel finds them, which the emitting steps read.
struct SplitArguments {
    // Argument metadata of the micro-kernels: the md* lists describe the arguments the
    // micro-kernels take besides the kernel's own (the nine debugger arguments, then the memory
    // objects), the orig* lists the kernel's own arguments, one entry per argument.
    llvm::SmallVector<llvm::Metadata*, 8> mdAddrSpaces;
    llvm::SmallVector<llvm::Metadata*, 8> mdAccessQuals;
    llvm::SmallVector<llvm::Metadata*, 8> mdTypes;
    llvm::SmallVector<llvm::Metadata*, 8> mdTypeQuals;
    llvm::SmallVector<llvm::Metadata*, 8> mdNames;
    llvm::SmallVector<llvm::Metadata*, 8> mdImageAccess;
    llvm::SmallVector<llvm::Metadata*, 8> mdArgInfo;
    llvm::SmallVector<llvm::Metadata*, 8> origAddrSpaces;
    llvm::SmallVector<llvm::Metadata*, 8> origAccessQuals;
    llvm::SmallVector<llvm::Metadata*, 8> origTypes;
    llvm::SmallVector<llvm::Metadata*, 8> origTypeQuals;
    llvm::SmallVector<llvm::Metadata*, 8> origNames;
    // The base types of the arguments, which the runtime also reads.
    llvm::SmallVector<llvm::Metadata*, 8> mdBaseTypes;
    llvm::SmallVector<llvm::Metadata*, 8> origBaseTypes;
    int32_t argCount = 0;
    std::map<std::string, _BufferInfo> argInfosByName;
};

struct SplitterState {
    // Chooses the names of the built-ins by the container kind.
    SplitterState(std::string kernelName, uint64_t deviceType, DriverVersionType driverVersion);
    ~SplitterState();
    SplitterState(const SplitterState&) = delete;
    SplitterState& operator=(const SplitterState&) = delete;

    // Copies of the micro-kernel records in ascending line (records of a line in filing order).
    std::list<_MicroFunctionInfo> getMicroFunctions() const;
    // Copies of the variable records that the debugger shows (not the condition variable, not
    // unnamed ones, those whose name begins with a point nor those of inlined functions), in the
    // order the storage was met.
    std::list<_VarInfo> getVarsInfo() const;
    // The kernel argument each memory-object parameter of the line micro-kernels stands for, in
    // parameter order (the first after the debugger's own parameters first).
    std::vector<int> getMemoryObjectArgs() const;
    int getLastError(std::string& text) const;
    // The id of an instruction, or -1 when it has none.
    int instructionId(const llvm::Instruction* instruction) const;
    // The bytes the micro-kernels lay out in each state buffer.
    StateLayoutSizes layoutSizes() const {
        return {privateSize, localSize, globalSize, constantSize};
    }

    llvm::Module* module = nullptr;
    std::string kernelName; // filled in from the module's first function when empty
    uint64_t deviceType;
    DriverVersionType driverVersion;
    llvm::ValueMap<const llvm::Value*, _VarInfo> varInfos;
    llvm::ValueMap<const llvm::Value*, _BufferInfo> slotInfos;
    llvm::SmallVector<llvm::Value*, 16> slotAllocas;
    uint32_t slotCount = 0;
    uint64_t localSize = 0;
    uint64_t globalSize = 0;
    uint64_t privateSize = 0;
    uint64_t constantSize = 0;
    std::multimap<uint32_t, _MicroFunctionInfo*> microFunctions; // owned
    const char* builtinNames[3]; // get_global_id, get_global_size, barrier

    // The kernel's arguments, as the analysis of the kernel finds them (readArguments).
    SplitArguments arguments;
    std::string errorText;
    int32_t errorCode = 0;
    // Sampler constants stored so far, by variable name: a later line reads them back.
    std::map<std::string, uint32_t> emitNames;
    // The kernel's blocks copied into the micro-kernel being built, and their copies.
    std::map<llvm::BasicBlock*, llvm::BasicBlock*> blockMap;
    std::vector<llvm::Value*> structArgs;
    // The places where the micro-kernels index a private array, in the order they were checked.
    std::vector<ArrayAccessSite> arraySites;
    // The functions the kernel calls, copied to check the accesses through those of their
    // pointer parameters that receive a private array, by function and checked parameters.
    std::map<std::pair<llvm::Function*, std::vector<bool>>, llvm::Function*> checkedCallees;
    std::map<const llvm::Instruction*, int32_t> instructionIds;
    // The storages of varInfos in the order they were entered.
    std::vector<const llvm::Value*> varOrder;
    // How deep same-line blocks are being copied into one micro-kernel; bounds the copies of a
    // line whose conditional branches lead back into the same line.
    int copyDepth = 0;
};

} // namespace Tools
} // namespace OpenCL
} // namespace Zavik
