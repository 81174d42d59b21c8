// BuiltInType.h - the one reading of a type text that names a built-in scalar or vector type.
//
// Every reader of a type text (the typed values, the engine's arguments, the debugger, the
// workbench's records and files) learns from here whether a text names a built-in type, and which.
#pragma once

#include <string>

namespace Zavik::OpenCL::Tools {

// A built-in scalar or vector type: its element type in the kit's spelling ("float", "uint"), its
// width (1 for a scalar), and whether the text that named it named a pointer to it.
struct BuiltInType {
    std::string element;
    unsigned width = 1;
    bool pointer = false;
};

// The built-in scalar or vector type a type text names: both the kit's own spelling ("float4",
// "uint*" for a pointer) and the build's resolved spelling ("float
// __attribute__((ext_vector_type(4)))*", "unsigned int") are read. False for any other type (a
// struct, an image, a sampler, a name of the program's own).
bool ReadBuiltInType(const std::string& type, BuiltInType& builtIn);

// The same in the kit's spelling ("float4", "uint*"); "" for any other type.
std::string BuiltInTypeName(const std::string& type);

} // namespace Zavik::OpenCL::Tools
