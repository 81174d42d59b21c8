#pragma once

// What one split of a kernel works on: the kernel to split and the device it is split for, what
// the analysis of the kernel finds (the plan: argument metadata, the numbering of instructions
// and memory-object slots, the layout of the kernel's variables in the four state buffers), the
// emitting steps' own working record, and the emitted micro-kernels. The steps of the split
// (SplitterSteps.h) read and fill it; one record serves one kernel. Used only inside the debugger.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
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

// The kernel a split works on and the device it is split for.
struct SplitTarget {
    llvm::Module* module = nullptr;
    std::string kernelName; // filled in from the module's first function when empty
    uint64_t deviceType = 0;
    DriverVersionType driverVersion = DVT_RAW;
    const char* builtinNames[3] = {}; // get_global_id, get_global_size, barrier
};

// What the analysis of the kernel finds (readArguments, assignFuncId, fillVarInfo): the plan the
// emitting steps read.
struct SplitPlan {
    SplitPlan();
    SplitPlan(const SplitPlan&) = delete;
    SplitPlan& operator=(const SplitPlan&) = delete;

    // The id of an instruction, or -1 when it has none.
    int instructionId(const llvm::Instruction* instruction) const;
    // The bytes the micro-kernels lay out in each state buffer.
    StateLayoutSizes layoutSizes() const {
        return {privateSize, localSize, globalSize, constantSize};
    }
    // Copies of the variable records that the debugger shows (not the condition variable, not
    // unnamed ones, those whose name begins with a point nor those of inlined functions), in the
    // order the storage was met.
    std::list<_VarInfo> getVarsInfo() const;
    // The kernel argument each memory-object parameter of the line micro-kernels stands for, in
    // parameter order (the first after the debugger's own parameters first).
    std::vector<int> getMemoryObjectArgs() const;

    // The kernel's arguments, as the analysis of the kernel finds them (readArguments).
    SplitArguments arguments;
    std::map<const llvm::Instruction*, int32_t> instructionIds;
    llvm::ValueMap<const llvm::Value*, _BufferInfo> slotInfos;
    llvm::SmallVector<llvm::Value*, 16> slotAllocas;
    uint32_t slotCount = 0;
    llvm::ValueMap<const llvm::Value*, _VarInfo> varInfos;
    // The storages of varInfos in the order they were entered.
    std::vector<const llvm::Value*> varOrder;
    std::vector<llvm::Value*> structArgs;
    uint64_t localSize = 0;
    uint64_t globalSize = 0;
    uint64_t privateSize = 0;
    uint64_t constantSize = 0;
};

// The emitting steps' working record (SplitEmission.h, beside the steps).
struct SplitEmission;

class SplitterState {
public:
    // Chooses the names of the built-ins by the container kind.
    SplitterState(std::string kernelName, uint64_t deviceType, DriverVersionType driverVersion);
    ~SplitterState();
    SplitterState(const SplitterState&) = delete;
    SplitterState& operator=(const SplitterState&) = delete;

    const SplitTarget& target() const { return m_target; }
    // What the analysis found; the emitting steps only read it.
    const SplitPlan& plan() const { return m_plan; }
    // What the emitting steps keep while they build the micro-kernels.
    SplitEmission& emission() { return *m_emission; }
    const SplitEmission& emission() const { return *m_emission; }

    // Files an emitted micro-kernel's record (owned from here on) under its line.
    void fileMicroFunction(uint32_t line, _MicroFunctionInfo* info);
    // Copies of the micro-kernel records in ascending line (records of a line in filing order).
    std::list<_MicroFunctionInfo> getMicroFunctions() const;
    // The places where the micro-kernels index a private array, in the order they were checked.
    const std::vector<ArrayAccessSite>& arraySites() const;
    // The sampler constants the micro-kernels stored, by variable name.
    const std::map<std::string, uint32_t>& samplerConstants() const;

private:
    // The pass sets the target and has the analysis fill the plan.
    friend class FuncSplitterPass;

    SplitTarget m_target;
    SplitPlan m_plan;
    std::unique_ptr<SplitEmission> m_emission;
    std::multimap<uint32_t, _MicroFunctionInfo*> m_microFunctions; // owned
};

} // namespace Tools
} // namespace OpenCL
} // namespace Zavik
