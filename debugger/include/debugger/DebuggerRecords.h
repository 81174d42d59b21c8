#pragma once

// What the kernel splitter reports about a split kernel: its micro-kernels, the variables the
// debugger can show with their places in the state buffers, and the debug scopes that hold
// micro-kernel code. The execution model consumes these records; they hold no LLVM objects.

#include <cstdint>
#include <map>
#include <string>

#include "debugger/TypeInfo.h"

namespace Zavik {
namespace OpenCL {
namespace Tools {

// Memory spaces of variables and state buffers.
enum : uint64_t {
    ADDRESS_SPACE_PRIVATE = 0,
    ADDRESS_SPACE_GLOBAL = 1,
    ADDRESS_SPACE_CONSTANT = 2,
    ADDRESS_SPACE_LOCAL = 3
};

// "private", "global", "constant" or "local"; an empty text for any other number.
const char* addressSpaceName(uint64_t addressSpace);

// The one kernel of the split program that runs every micro-kernel: the kernel's own parameters,
// the debugger's nine, the id of the micro-kernel to run, the place in the range where the launch
// starts and the size of the block of work items each of its work items runs (two int4). It is
// launched in work groups of one work item, each running its block's items one after the other:
// the runtime compiles a kernel at its first launch with each work-group size, so the kernel for
// them all is compiled once, for work items and work groups alike.
inline constexpr const char* kMicroKernelsKernel = "__micro_kernels__";
inline constexpr unsigned kMicroKernelsDebuggerParams = 9;
// The id, the place and the block.
inline constexpr unsigned kMicroKernelsLaunchParams = 3;

// One micro-kernel of the split program.
struct MicroFunctionInfo {
    uint64_t id = 0;          // ordinal of the first instruction of its group in the kernel
    std::string kernelName;   // name of its function in the split program
    std::string reservedText; // always empty
    uint64_t line = 0;        // line of its first instruction; 0 for the prolog
    uint64_t scope = 0;       // identity of the scope of its first located instruction, or 0
    bool isConditional = false;
    bool isSwitch = false;
    bool isReturn = false;
    bool isBarrier = false; // the kernel's work-group barrier, a micro-kernel of its own
    bool reservedFlag = false;
    bool followsSameLineJump = false;
    // A step can stop before it: the prolog or a micro-kernel of another line goes on at it. One
    // that only code of its own line leads to (a loop's jump back on its closing brace) is passed
    // over by every step.
    bool canStop = true;
    std::map<uint64_t, MicroFunctionInfo> children; // always empty
    int32_t nextIdTrue = 0;  // next micro-kernel when the closing condition holds, or without one
    int32_t nextIdFalse = 0; // next micro-kernel when the closing condition fails

    // The id of the micro-kernel that runs next: nextIdTrue for true, nextIdFalse for false.
    int32_t getNextId(bool condition) const { return condition ? nextIdTrue : nextIdFalse; }
};

// One variable the debugger can show, with its place in the state buffer of its memory space.
struct VarInfo {
    uint64_t index = 0;        // position in the list the splitter returns
    std::string name;          // source name, else the IR name
    uint64_t size = 0;         // bytes in the state buffer
    uint64_t offset = 0;       // byte offset (private: within one work item's part)
    uint64_t addressSpace = 0; // ADDRESS_SPACE_*
    uint64_t scope = 0;        // identity of the declaring scope, 0 without a description
    TypeInfo* type = nullptr;  // not owned; copies share it; null without a description
    int32_t argIndex = -1;     // the kernel argument a parameter's copy holds, else -1
    uint64_t line = 0;         // line of its declaration, 0 without a description
};

// The bytes the micro-kernels address in each state buffer: per work item in the private and the
// local one, once in the global and the constant one. The splitter's own variables (the branch
// condition, unnamed temporaries) take room there too without being listed, so the listed
// variables may end before the layout does.
struct StateLayoutSizes {
    uint64_t privateSize = 0;
    uint64_t localSize = 0;
    uint64_t globalSize = 0;
    uint64_t constantSize = 0;
};

// A place where a micro-kernel's code indexes a private array of the kernel. The index is
// checked there: one that lies outside the array sends the access to the array's first element
// instead, and the launch reports the place in the fault word (kArrayFaultWord).
struct ArrayAccessSite {
    std::string array;     // the array's name
    uint64_t line = 0;     // the line of the access
    uint64_t elements = 0; // the array's elements (of its first dimension)
    bool write = false;    // the access writes, else it only reads
};

// The int of the range-offset buffer the micro-kernels take as "__local_sizes" (after the three of
// the offset) where a launch reports an index outside a private array: 1 + 2 * the site's position
// among the split's ArrayAccessSite records + 1 when past the end (0 when before the start); 0
// while no index was outside.
inline constexpr unsigned kArrayFaultWord = 3;

// A debug scope that holds micro-kernel code, or encloses one that does.
struct ScopeInfo {
    uint64_t scope = 0;  // identity of the scope
    uint64_t parent = 0; // identity of its enclosing scope when it is a lexical block, else 0
};

// The outcome of the latest split, kept for the process: its code (0 = success) and text.
int KfcGetLastError();
int KfcGetLastError(std::string& text);
// Replaces the stored outcome; the splitting driver calls it once per split.
void KfcSetLastError(int code, const std::string& text);

} // namespace Tools
} // namespace OpenCL
} // namespace Zavik
