// KernelArgTypes.h - the type a kernel argument binds as when it is declared through a type name
// of the program's own: `typedef float DATA_TYPE;` makes `__global DATA_TYPE* a` a float buffer.
//
// The runtime names an argument's type as written. The build's LLVM also carries each argument's
// type with every typedef resolved (the `kernel_arg_base_type` metadata of each kernel), which no
// macro or include of the source can hide.
//
// What the type an argument binds as makes of it (kind, element type, width) is told here once,
// for the engine's arguments, the debugger and the workbench's records alike; which built-in type
// a text names is the typed values' reading (typedvalues/BuiltInType.h), which the typed values'
// own element type follows too.
#pragma once

#include "engine/CompiledStruct.h"
#include "typedvalues/BuiltInType.h"
#include "typedvalues/VornakTypedVariable.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

// What a kernel argument takes.
enum class ArgumentKind { Image, Sampler, LocalBuffer, Buffer, ByValue };

// What an argument's type makes of it, told once from the type it binds as (see BindingTypes).
struct ArgumentShape {
    ArgumentKind kind = ArgumentKind::ByValue;
    // The element type and width of a built-in scalar or vector type (a pointer's: of what it
    // points to); VORNAK_STRUCT and 1 for any other type.
    EVornakPrimitives primitive = VORNAK_STRUCT;
    unsigned width = 1;
    // The element type's name ("float" of "float4"), or the type itself without its '*' for any
    // other type (a struct's name).
    std::string element;
};

// Any pointer is a buffer (a local buffer when `local`, the address space being __local);
// otherwise "sampler_t" is a sampler, an OpenCL image type ("image2d_t", "image3d_t", ...) an
// image, and anything else a value: a built-in scalar or vector, or a struct.
ArgumentShape ShapeOfArgument(const std::string& bindingType, bool local);

// Per kernel, the resolved type texts of its arguments in parameter order, read from the LLVM
// text of a built program. Kernels without that metadata are left out.
std::map<std::string, std::vector<std::string>> ReadKernelArgBaseTypes(const std::string& llvmText);

// The type each argument binds as: the built-in type its resolved type names, else the type as
// written. `resolved` may be shorter than `written` (nothing known of the rest).
std::vector<std::string> BindingTypes(const std::vector<std::string>& written,
                                      const std::vector<std::string>& resolved);

// Per function, in parameter order, the compiled struct type of each struct parameter (null for
// every other parameter, and where the type cannot be read or holds what a struct value cannot),
// from the LLVM text of a built program: a by-value struct's type from the function's
// definition, a pointer's struct from the kernel's resolved argument types and the module's named
// struct types.
std::map<std::string, std::vector<CompiledStructPtr>>
ReadKernelStructArguments(const std::string& llvmText);

} // namespace Zavik::OpenCL::Tools
