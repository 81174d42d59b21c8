// KernelArgTypes.h - the type a kernel argument binds as when it is declared through a type name
// of the program's own: `typedef float DATA_TYPE;` makes `__global DATA_TYPE* a` a float buffer.
//
// The runtime names an argument's type as written. The build's LLVM also carries each argument's
// type with every typedef resolved (the `kernel_arg_base_type` metadata of each kernel), which no
// macro or include of the source can hide.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

// The built-in scalar or vector type a type text names, in the kit's spelling ("float4",
// "uint*" for a pointer): both the kit's own spelling and the build's resolved spelling
// ("float __attribute__((ext_vector_type(4)))*", "unsigned int") are read. "" for any other type
// (a struct, an image, a sampler, a name of the program's own).
std::string BuiltInTypeName(const std::string& type);

// Per kernel, the resolved type texts of its arguments in parameter order, read from the LLVM
// text of a built program. Kernels without that metadata are left out.
std::map<std::string, std::vector<std::string>> ReadKernelArgBaseTypes(const std::string& llvmText);

// The type each argument binds as: the built-in type its resolved type names, else the type as
// written. `resolved` may be shorter than `written` (nothing known of the rest).
std::vector<std::string> BindingTypes(const std::vector<std::string>& written,
                                      const std::vector<std::string>& resolved);

// Per kernel, in parameter order, the bytes each by-value struct parameter takes (0 for every
// other parameter, and where the type cannot be read), from the kernel's definition and the
// module's struct types in the LLVM text of a built program.
std::map<std::string, std::vector<uint64_t>> ReadKernelByValueSizes(const std::string& llvmText);

// True when a type as written may be a name of the program's own: neither a built-in scalar or
// vector type nor an image or sampler type. Only such arguments need their resolved type.
bool MayNameAProgramType(const std::string& written);

} // namespace Zavik::OpenCL::Tools
