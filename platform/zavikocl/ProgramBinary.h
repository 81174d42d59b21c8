// ProgramBinary.h - the program binaries the driver accepts and what it takes out of them.
#pragma once

#include "LlvmApi.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Driver {

enum class BinaryKind {
    Compiled, // the compiler's own program binary, handed on unchanged
    Bitcode,  // an LLVM module for a 64-bit target, bare or taken out of a container
    Refused,  // anything else: the compiler must never see it
};

struct ProgramBinaryView {
    BinaryKind kind = BinaryKind::Refused;
    const unsigned char* data = nullptr; // what to hand to the compiler
    size_t size = 0;
    std::string reason; // why a binary was refused
    // Taken out of a "CLPC" container: the binary of a built program, an executable one.
    bool executable = false;
};

// Looks at one binary given to clCreateProgramWithBinary. LLVM bitcode is accepted bare or
// behind the 30- and 26-byte "CLPC" headers of the debugger's containers; a module for a 32-bit
// target (such as 32-bit SPIR) is refused, as is anything unreadable. Modules are read with
// `llvm`; without it bitcode is refused, as it cannot be checked.
ProgramBinaryView classifyProgramBinary(const LlvmApi& llvm, const unsigned char* data,
                                        size_t size);

// True when the bytes start as LLVM bitcode does, bare or in LLVM's own wrapper.
bool isLlvmBitcode(const unsigned char* data, size_t size);

// True when the target triple names a 64-bit architecture.
bool isTriple64Bit(const std::string& triple);

// The LLVM module inside the compiler's own program binary, or an empty view when it holds none.
ProgramBinaryView moduleOfCompiledBinary(const unsigned char* data, size_t size);

// The binary the driver gives out for a built program: its LLVM module behind the debugger's
// 30-byte "CLPC" header, which classifyProgramBinary takes back.
std::vector<unsigned char> containerOf(const unsigned char* bitcode, size_t size);

// The module a build left behind, made fit to be built again from a binary: the compiler's
// work-item functions (those that read the context it fills in for each launch) become
// declarations again, as they are before a build links them in; built with their bodies, the
// kernels that call them crash when they run. Everything else stays as it is. Empty when the
// bitcode cannot be read.
std::vector<unsigned char> rebuildableModule(const LlvmApi& llvm, const unsigned char* bitcode,
                                             size_t size);

// The module of the runtime's own binary of an executable made on this processor for another of
// its instruction sets (as earlier versions of the kit made them, for the processor's widest),
// made fit to be built again; empty for any other binary. Its code stays for the instruction set
// it was made for, which this processor has.
std::vector<unsigned char> moduleMadeOnThisProcessor(const LlvmApi& llvm, const unsigned char* data,
                                                     size_t size);

} // namespace Zavik::OpenCL::Driver
