// KernelArgTypes.h - the type a kernel argument binds as when it is declared through a type name
// of the program's own: `typedef float DATA_TYPE;` makes `__global DATA_TYPE* a` a float buffer.
//
// The runtime names an argument's type as written. The build's LLVM also carries each argument's
// type with every typedef resolved (the `kernel_arg_base_type` metadata of each kernel), which no
// macro or include of the source can hide.
//
// What the type an argument binds as makes of it is told once, in engine/ArgumentShape.h.
#pragma once

#include "engine/ArgumentShape.h"
#include "engine/CompiledStruct.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

// Per kernel, the resolved type texts of its arguments in parameter order, read from the LLVM
// text of a built program. Kernels without that metadata are left out.
std::map<std::string, std::vector<std::string>> ReadKernelArgBaseTypes(const std::string& llvmText);

// Per function, in parameter order, the compiled struct type of each struct parameter (null for
// every other parameter, and where the type cannot be read or holds what a struct value cannot),
// from the LLVM text of a built program: a by-value struct's type from the function's
// definition, a pointer's struct from the kernel's resolved argument types and the module's named
// struct types.
std::map<std::string, std::vector<CompiledStructPtr>>
ReadKernelStructArguments(const std::string& llvmText);

} // namespace Zavik::OpenCL::Tools
