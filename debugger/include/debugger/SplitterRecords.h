#pragma once

// The splitter's own records, which carry LLVM objects while the module is rewritten; the
// splitting driver turns them into the public records of DebuggerRecords.h.

#include <cstdint>
#include <string>

#include <llvm/ADT/ArrayRef.h>

namespace llvm {
class BasicBlock;
class DILocalScope;
class DILocalVariable;
class Function;
class Instruction;
class Type;
class Value;
} // namespace llvm

namespace Zavik {
namespace OpenCL {
namespace Tools {

// The source line of an instruction in the kernel: the line of its debug location, 0 when it has
// none. Code the front end inlined counts as the line of the kernel's call, as a call does.
unsigned getCLinenoFromDbgMetadata(const llvm::Instruction* instruction);
// True for a call of "llvm.dbg.declare", which no micro-kernel copies.
bool isDbgDeclareCall(const llvm::Instruction& instruction);
// True for a call of the work-group barrier built-in (barrier, work_group_barrier).
bool isKernelBarrierCall(const llvm::Instruction& instruction);
// True when the block holds such a call.
bool holdsKernelBarrier(const llvm::BasicBlock& block);

// One emitted micro-kernel.
struct _MicroFunctionInfo {
    llvm::Function* function = nullptr;
    std::string reservedText; // always empty
    uint64_t line = 0;
    uint32_t id = 0;
    const llvm::DILocalScope* scope = nullptr;       // of the group's first located instruction
    const llvm::DILocalScope* parentScope = nullptr; // the scope's context for a lexical block
    bool isConditional = false;
    bool isSwitch = false;
    bool isReturn = false;
    bool isBarrier = false;
    bool reservedFlag = false;
    bool followsSameLineJump = false;
    int32_t nextLine = -1; // line after the group; for a conditional branch its true side's
    int32_t elseLine = -1; // line of a conditional branch's false side
    int32_t nextIdTrue = 0;
    int32_t nextIdFalse = 0;

    _MicroFunctionInfo() = default;
    // The record of the micro-kernel made from `instructions` (in group order). A group of line 0
    // keeps no next lines and no flags; a group that ends a block without a branch or a return (a
    // switch, an unreachable) has no following line (-1).
    _MicroFunctionInfo(uint32_t id, llvm::Function* function, uint64_t line,
                       llvm::ArrayRef<llvm::Instruction*> instructions, bool unused = false);
};

// One variable with storage in a state buffer.
struct _VarInfo {
    uint64_t size = 0;
    uint64_t offset = 0;
    uint64_t addressSpace = ~uint64_t(0); // unset: no state buffer
    std::string llvmName;
    std::string name;
    const llvm::DILocalScope* scope = nullptr;
    const llvm::DILocalVariable* description = nullptr;
    // A variable of a function whose code was inlined into the kernel: it has its place in the
    // state buffers, but like the variables of any called function it is not shown.
    bool inlined = false;

    _VarInfo() = default;
    _VarInfo(uint64_t size, uint64_t offset, uint64_t addressSpace, std::string llvmName,
             const llvm::DILocalVariable* description);
    // With a description: its name and scope; without (null): the IR name and no scope.
    void setDescription(const llvm::DILocalVariable* description);
};

// Argument kinds of _BufferInfo::kind.
enum : int32_t {
    ARG_KIND_OTHER = 0,
    ARG_KIND_BUFFER = 1,
    ARG_KIND_IMAGE = 2,
    ARG_KIND_SAMPLER = 3
};

// A kernel argument (by name), or the alloca that holds a memory-object argument inside the
// kernel (by alloca). Fields a table does not set keep their defaults.
struct _BufferInfo {
    int32_t argIndex = -1;      // by alloca: 9 + the slot's running number
    llvm::Type* type = nullptr; // the argument's type in the kernel being split
    int32_t kind = ARG_KIND_OTHER;
    std::string name;   // by name only
    int32_t argNo = -1; // the argument's position in the kernel being split
};

} // namespace Tools
} // namespace OpenCL
} // namespace Zavik
