#pragma once

// The steps of a kernel's split into a prolog and per-line micro-kernels, each a function of the
// split's record (SplitterState.h): the analysis fills the plan, the emitting steps read it. A
// step succeeds by returning; a split it refuses throws a KitError carrying the split's error code
// (SPLIT_ERROR_*) and text, which the pass catches. FuncSplitterPass runs them in order; a test
// may run one alone on a record of its own. Used only inside the debugger.

#include <string>

#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/Transforms/Utils/ValueMapper.h>

#include "debugger/DebuggerRecords.h"
#include "debugger/SplitterState.h"

namespace llvm {
class BasicBlock;
class BranchInst;
class DataLayout;
class Function;
class Module;
class SwitchInst;
} // namespace llvm

namespace Zavik {
namespace OpenCL {
namespace Tools {

// Type tests used to classify kernel arguments.
bool isBufferType(const llvm::Type* type);  // a pointer into global (1) or local (3) memory
bool isImageType(const llvm::Type* type);   // a typed pointer to "opencl.image2d_t..."
bool isSamplerType(const llvm::Type* type); // always false
// The kind of a kernel argument (ARG_KIND_*): a sampler or an image as its type text's shape
// tells (engine/KernelArgTypes.h), else a buffer when its LLVM type is one, else other.
int32_t argumentKindOf(const std::string& typeText, const llvm::Type* type);

// The names of the debugger's parameters in the kernel-argument metadata of every micro-kernel.
extern const char* const DEBUGGER_ARG_METADATA_NAMES[9];

// Analysis of the kernel (FuncSplitterPass.cpp).
// The kernel's arguments from its argument metadata (nothing for a function without it).
SplitArguments readArguments(llvm::Function* kernel, DriverVersionType driverVersion);
// Numbers the instructions and finds the memory-object slots.
void assignFuncId(SplitPlan& plan, llvm::Function* kernel);
// Lays out the state buffers and fills the plan's varInfos.
void fillVarInfo(SplitPlan& plan, llvm::Function* kernel);
// Reserves room for a variable of `type` in the buffer of its memory space.
void createDebuggerVar(SplitPlan& plan, std::string name, llvm::Type* type,
                       const llvm::DataLayout& layout, _VarInfo& record);
// Removes the debug declarations and the compile-unit list from the module, if any.
void removeDbgInfo(llvm::Module* module);
// Adds the branch-condition variable and its stores to the kernel.
void injectConditionVar(llvm::Function* kernel);

// The cut into micro-kernels (FuncSplitterChecks.cpp).
// Checks the kernel and prepares it for the analysis: refuses recursion and local memory (thrown),
// takes the callees that depend on the launch into it, keeps values that cross micro-kernels in
// variables and adds the branch-condition variable.
void prepareKernel(const SplitTarget& target, llvm::Function* kernel);
// Cuts the analysed kernel into micro-kernels, filed in the record; a line that uses values it
// cannot reach refuses the split (thrown).
void cutKernel(SplitterState& state, llvm::Function* kernel);
// Runs LLVM's module verifier on the split module; a module that fails it fails the split with
// the verifier's first complaint, thrown as the other refusals are.
void verifySplitModule(const SplitterState& state);

// Emission of the micro-kernels (FuncSplitterEmit.cpp). Each emitter adds one kernel function to
// the module and returns its record, which the caller owns (cutKernel files it in the record).
// The prolog: stores the kernel's arguments into the state buffers and hands every work item over
// to the first line.
_MicroFunctionInfo* emitFunctionProlog(SplitterState& state, llvm::Function* kernel,
                                       const llvm::SmallVector<llvm::Instruction*, 16>& group);
// One line micro-kernel; null when the group uses a value it cannot reach (remapVarAccess), whose
// function is taken out of the module again.
_MicroFunctionInfo* emitMicroFunction(SplitterState& state, llvm::Function* kernel,
                                      const llvm::SmallVector<llvm::Instruction*, 16>& group,
                                      bool targetStartsWithPhi);
// The kernel's attributes and its entry in "opencl.kernels" (when it has one) for a new
// micro-kernel; kernel-argument metadata attached to the kernel is given in the same shape.
void copyAttributes(const SplitterState& state, llvm::Function* kernel, llvm::Function* microKernel,
                    bool isProlog);
// The instruction after `instruction` in its block, passing over debug declarations; null at the
// end of the block.
llvm::Instruction* getNextExecInst(llvm::Instruction* instruction);
// The id of the first instruction of `block` that starts its micro-kernel; 0 when none.
int32_t idOfBlockStart(const SplitterState& state, const llvm::BasicBlock* block);
// True for a call of a built-in that describes the launch (the local id, the group id, the sizes),
// whose answer a line reads from its micro-kernel's parameters instead.
bool readsLaunchShape(const llvm::CallInst& call);

// Branches and switches (FuncSplitterFlow.cpp): the code that replaces a group's closing branch
// or switch, stores of the target's id.
// Where a line micro-kernel sends the work item on: the slots of the item's and the group's next
// ids, the flag of a group launch, and the blocks "if.end" and "set.local.work.group.ID".
struct LineExit {
    llvm::Value* itemIdSlot;
    llvm::Value* groupIdSlot;
    llvm::Value* groupLaunch;
    llvm::BasicBlock* endBlock;
    llvm::BasicBlock* groupBlock;
};
// The ids a closing branch sends the work item to: its true and false sides (an unconditional
// branch has the true side only; 0 for none).
struct NextIds {
    int ifTrue = 0;
    int ifFalse = 0;
};
NextIds emitBranch(SplitterState& state, llvm::BranchInst* branch, unsigned line,
                   const LineExit& exit, llvm::ValueToValueMapTy& valueMap,
                   llvm::IRBuilder<>& builder);
// The id of the last case the switch hands the work item over to.
int emitSwitch(const SplitterState& state, const llvm::SwitchInst* switchInst, const LineExit& exit,
               llvm::ValueToValueMapTy& valueMap, llvm::IRBuilder<>& builder);

// Variable accesses (FuncSplitterRemap.cpp): turns the copied accesses to the kernel's variables
// into state-buffer accesses. False when an instruction uses a value that the micro-kernel does
// not define.
bool remapVarAccess(SplitterState& state, llvm::Function* microKernel, llvm::Value* itemIndex);

} // namespace Tools
} // namespace OpenCL
} // namespace Zavik
