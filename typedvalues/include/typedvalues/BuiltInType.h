// BuiltInType.h - the one reading of a type text that names a built-in scalar or vector type.
//
// Every reader of a type text (the typed values, the engine's arguments, the debugger, the
// workbench's records and files) learns from here whether a text names a built-in type, and which.
#pragma once

#include <string>

namespace Zavik::OpenCL::Tools {

// The built-in scalar or vector type a type text names, in the kit's spelling ("float4",
// "uint*" for a pointer): both the kit's own spelling and the build's resolved spelling
// ("float __attribute__((ext_vector_type(4)))*", "unsigned int") are read. "" for any other type
// (a struct, an image, a sampler, a name of the program's own).
std::string BuiltInTypeName(const std::string& type);

} // namespace Zavik::OpenCL::Tools
