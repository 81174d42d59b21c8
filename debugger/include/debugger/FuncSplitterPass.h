#pragma once

// The module pass that splits one kernel into a prolog and per-line micro-kernels. This header
// holds the pass object and its analysis: the kernel's argument metadata for the micro-kernels,
// the numbering of instructions and memory-object slots, and the layout of the kernel's
// variables in the four state buffers. Used only inside the debugger.

#include <list>
#include <map>
#include <string>
#include <vector>

#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/ValueMap.h>
#include <llvm/Pass.h>
#include <llvm/Transforms/Utils/ValueMapper.h>

#include "debugger/DebuggerRecords.h"
#include "debugger/ProgramBinary.h"
#include "debugger/SplitterRecords.h"

namespace llvm {
class BasicBlock;
class BranchInst;
class CallInst;
class CastInst;
class DataLayout;
class GetElementPtrInst;
class LoadInst;
class MDNode;
class Metadata;
class StoreInst;
class SwitchInst;
} // namespace llvm

namespace Zavik {
namespace OpenCL {
namespace Tools {

// Type tests used to classify kernel arguments.
bool isBufferType(const llvm::Type* type);  // a pointer into global (1) or local (3) memory
bool isImageType(const llvm::Type* type);   // a typed pointer to "opencl.image2d_t..."
bool isSamplerType(const llvm::Type* type); // always false

// The names of the debugger's parameters in the kernel-argument metadata of every micro-kernel.
extern const char* const DEBUGGER_ARG_METADATA_NAMES[9];

class FuncSplitterPass : public llvm::ModulePass {
public:
    static char ID;
    static const char* const CONDITION_VAR_NAME; // "__condition_value"

    FuncSplitterPass(const std::string& kernelName, unsigned long deviceType,
                     DriverVersionType driverVersion);
    ~FuncSplitterPass() override;

    llvm::StringRef getPassName() const override { return "FuncSplitterPass"; }
    bool runOnModule(llvm::Module& module) override;

    // Fills the metadata lists, argCount and argInfosByName from the kernel's argument metadata.
    void initMetadata(llvm::Function* kernel);
    // Checks the kernel, then cuts it into micro-kernels.
    void splitFunction(llvm::Function* kernel);
    // Numbers the instructions and finds the memory-object slots. Returns 0.
    int assignFuncId(llvm::Function* kernel);
    // Lays out the state buffers and fills varInfos. Returns 0.
    int fillVarInfo(llvm::Function* kernel);
    // Reserves room for a variable of `type` in the buffer of its memory space. Returns 0.
    int createDebuggerVar(std::string name, llvm::Type* type, const llvm::DataLayout& layout,
                          _VarInfo& record);
    // Removes the debug declarations and the compile-unit list from the module. Returns 0.
    int removeDbgInfo();
    // Adds the branch-condition variable and its stores to the kernel.
    void injectConditionVar(llvm::Function* kernel);

    // Emission of the micro-kernels. Each emitter adds one kernel function to the module and
    // returns its record, which the caller owns (splitFunction files it in microFunctions).
    // The prolog: stores the kernel's arguments into the state buffers and hands every work item
    // over to the first line.
    _MicroFunctionInfo* emitFunctionProlog(llvm::Function* kernel,
                                           const llvm::SmallVector<llvm::Instruction*, 16>& group);
    // One line micro-kernel; `status` receives remapVarAccess's result (0 or -11).
    _MicroFunctionInfo* emitMicroFunction(llvm::Function* kernel,
                                          const llvm::SmallVector<llvm::Instruction*, 16>& group,
                                          int& status, bool targetStartsWithPhi);
    // The kernel's attributes and its entry in "opencl.kernels" (when it has one) for a new
    // micro-kernel; kernel-argument metadata attached to the kernel is given in the same shape.
    void copyAttributes(llvm::Function* kernel, llvm::Function* microKernel, bool isProlog);
    // Turns the copied accesses to the kernel's variables into state-buffer accesses. Returns 0,
    // or -11 when an instruction uses a value that the micro-kernel does not define.
    int remapVarAccess(llvm::Function* microKernel, llvm::Value* itemIndex);
    // The instruction after `instruction` in its block, passing over debug declarations; null at
    // the end of the block.
    llvm::Instruction* getNextExecInst(llvm::Instruction* instruction);
    // The code that replaces a group's closing branch or switch: stores of the target's id.
    void emitBranch(llvm::BranchInst* branch, unsigned line, llvm::Value* itemIdSlot,
                    llvm::Value* groupIdSlot, llvm::Value* groupLaunch, llvm::BasicBlock* endBlock,
                    llvm::BasicBlock* groupBlock, llvm::ValueToValueMapTy& valueMap,
                    llvm::IRBuilder<>& builder, int& nextIdTrue, int& nextIdFalse, bool unused);
    void emitSwitch(const llvm::SwitchInst* switchInst, unsigned line, llvm::Value* itemIdSlot,
                    llvm::Value* groupIdSlot, llvm::Value* groupLaunch, llvm::BasicBlock* endBlock,
                    llvm::BasicBlock* groupBlock, llvm::ValueToValueMapTy& valueMap,
                    llvm::IRBuilder<>& builder, int& nextIdTrue, int& nextIdFalse);

    // Copies of the micro-kernel records in ascending line (records of a line in filing order).
    std::list<_MicroFunctionInfo> getMicroFunctions() const;
    // Copies of the variable records that the debugger shows (not the condition variable, not
    // unnamed ones nor those whose name begins with a point), in the order the storage was met.
    std::list<_VarInfo> getVarsInfo() const;
    // The kernel argument each memory-object parameter of the line micro-kernels stands for, in
    // parameter order (the first after the debugger's own parameters first).
    std::vector<int> getMemoryObjectArgs() const;
    int getLastError(std::string& text) const;

    unsigned getCLinenoFromDbgMetadata(const llvm::Instruction* instruction) const;

    // The id of an instruction, or -1 when it has none.
    int instructionId(const llvm::Instruction* instruction) const;

    llvm::Module* module = nullptr;
    std::string kernelName;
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
    std::string errorText;
    int32_t errorCode = 0;
    std::map<std::string, uint32_t> emitNames;
    std::map<llvm::BasicBlock*, llvm::BasicBlock*> blockMap;
    std::vector<llvm::Value*> structArgs;
    std::map<const llvm::Instruction*, int32_t> instructionIds;

private:
    // Steps of splitFunction (FuncSplitterChecks.cpp). Refuses a kernel with local memory (true
    // then, with the error set).
    bool refuseLocalMemory(llvm::Function* kernel);
    // Where the cut of the kernel into instruction groups stands.
    struct GroupCut;
    // Takes the next instruction of the kernel into the cut, emitting the groups it closes. False
    // when an emitted group was refused.
    bool cutAt(llvm::Function* kernel, GroupCut& cut, llvm::Instruction& instruction);
    bool cutAtLineChange(llvm::Function* kernel, GroupCut& cut, llvm::Instruction& instruction,
                         unsigned current);
    bool cutAtSameLineJump(llvm::Function* kernel, GroupCut& cut,
                           const llvm::Instruction& instruction, unsigned current);
    // Emits one line micro-kernel and files it under `line`. A micro-kernel that uses values it
    // cannot reach is taken out again and fails the split with the line: null then.
    _MicroFunctionInfo* emitLineGroup(llvm::Function* kernel,
                                      const llvm::SmallVector<llvm::Instruction*, 16>& group,
                                      uint32_t line, bool targetStartsWithPhi);
    // Runs LLVM's module verifier on the split module; a module that fails it fails the split
    // with the verifier's first complaint.
    void verifySplitModule();

    // What every micro-kernel computes first and the blocks it is built of (FuncSplitterEmit.cpp).
    struct Frame;

    // The id of the first instruction of `block` that starts its micro-kernel; 0 when none.
    int32_t idOfBlockStart(const llvm::BasicBlock* block) const;
    // Steps of copyAttributes: the argument metadata attached to the micro-kernel, and its entry
    // for "opencl.kernels".
    void setArgumentMetadata(llvm::Function* kernel, llvm::Function* microKernel, bool isProlog);
    llvm::MDNode* kernelListEntry(llvm::Function* microKernel, bool isProlog);
    // The common start of a micro-kernel: indices, id slots, group-launch condition and the five
    // blocks. `base` is the position of "__private_srb" among the function's parameters.
    Frame startFrame(llvm::Function* function, unsigned base, int32_t id, bool isProlog);
    // A line micro-kernel keeps its memory-object parameters in allocas of its own, which the
    // copied code reads in place of the kernel's slots.
    void keepSlotsInLocals(llvm::IRBuilder<>& builder);
    // Steps of emitMicroFunction. The new function with the debugger's parameters and one per
    // memory-object slot (recorded as the slot's parameter).
    llvm::Function* createLineMicroKernel(llvm::Function* kernel, unsigned line);
    // Copies the group into the micro-kernel. A closing branch or switch becomes the stores of its
    // targets' ids; when the target starts with a phi the group's blocks are copied whole instead
    // and their terminators collected. True when the copy ends in a conditional branch or switch.
    bool copyGroup(Frame& frame, const llvm::SmallVector<llvm::Instruction*, 16>& group,
                   unsigned line, bool targetStartsWithPhi, llvm::IRBuilder<>& builder,
                   int& nextIdTrue, int& nextIdFalse,
                   std::vector<llvm::Instruction*>& copiedTerminators);
    // What a built-in of the launch answers in the debugged range, read from the micro-kernel's
    // parameters and vectors (a launch of one work item would give the wrong values); null for
    // any other instruction.
    llvm::Value* debuggedRangeValue(llvm::Instruction* instruction, const Frame& frame,
                                    llvm::ValueToValueMapTy& valueMap,
                                    llvm::IRBuilder<>& builder) const;
    // Points the copied jumps that leave the group at blocks that hand the work item over to the
    // target's micro-kernel. True when one of them is conditional.
    bool handOverLeavingJumps(const Frame& frame,
                              const std::vector<llvm::Instruction*>& copiedTerminators);
    // Copies a block of the branch's own line into the micro-kernel being built (see emitBranch).
    void copySameLineBlock(llvm::BasicBlock* block, llvm::BasicBlock* from, unsigned line,
                           llvm::Value* itemIdSlot, llvm::Value* groupIdSlot,
                           llvm::Value* groupLaunch, llvm::BasicBlock* endBlock,
                           llvm::BasicBlock* groupBlock, llvm::ValueToValueMapTy& valueMap,
                           llvm::IRBuilder<>& builder);
    // One rewrite of a micro-kernel's accesses (FuncSplitterRemap.cpp) and the steps of
    // remapVarAccess, one for each kind of instruction it rewrites.
    struct AccessRemap;
    // The state-buffer place of a kernel variable as a pointer of `type`; null for no variable.
    llvm::Value* placeOf(AccessRemap& remap, llvm::IRBuilder<>& builder,
                         const llvm::Value* variable, llvm::Type* type);
    // A load of a sampler variable reads the constant last stored into it.
    void readSamplerConstant(AccessRemap& remap, llvm::LoadInst* load);
    void remapLoad(AccessRemap& remap, llvm::LoadInst* load);
    void remapStore(AccessRemap& remap, llvm::StoreInst* store);
    void remapElementAddress(AccessRemap& remap, llvm::GetElementPtrInst* element);
    void remapPointerCast(AccessRemap& remap, llvm::CastInst* cast);
    // Variables passed to a call go by their places; any other argument must be a constant or a
    // value the micro-kernel defines before the call (else the outcome is -11).
    void remapCallArguments(AccessRemap& remap, llvm::CallInst* call);
    // Phis and branches of copied blocks name the copies in place of the kernel's blocks.
    void retargetCopiedBlocks(llvm::Instruction* instruction);
    // The running size of the state buffer of a memory space; null for any other space.
    uint64_t* bufferSizeOf(uint64_t space);

    // The storages of varInfos in the order they were entered.
    std::vector<const llvm::Value*> varOrder;
    // How deep same-line blocks are being copied into one micro-kernel; bounds the copies of a
    // line whose conditional branches lead back into the same line.
    int copyDepth = 0;
};

} // namespace Tools
} // namespace OpenCL
} // namespace Zavik
