// ArgumentShape.h - what a kernel argument takes, told once from the type it binds as: its kind,
// and the element type and width of its values. The engine's arguments, the debugger and the
// workbench's records all ask here; which built-in type a text names is the typed values' one
// reading (typedvalues/BuiltInType.h).
//
// Light on purpose: whoever keeps an argument's record needs no typed values and no compiled
// structs to know its kind.
#pragma once

#include "typedvalues/Primitives.h"

#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

// What a kernel argument takes.
enum class ArgumentKind { Image, Sampler, LocalBuffer, Buffer, ByValue };

// What an argument's type makes of it, told once from the type it binds as (see BindingType).
struct ArgumentShape {
    ArgumentKind kind = ArgumentKind::ByValue;
    // The element type and width of a built-in scalar or vector type (a pointer's: of what it
    // points to); VORNAK_STRUCT and 1 for any other type.
    EVornakPrimitives primitive = VORNAK_STRUCT;
    unsigned width = 1;
    // The element type's name ("float" of "float4"), or the type itself without its '*' for any
    // other type (a struct's name).
    std::string element;
    // The type of its values as the binding type names it: the type itself, a pointer's without
    // its '*' ("float4" of "float4*", "int2_t" of "int2_t*").
    std::string valueType;

    // Whether it is a two-dimensional image ("image2d_t"), the one image the kit makes.
    bool twoDimensionalImage() const {
        return kind == ArgumentKind::Image && valueType == "image2d_t";
    }
    // Whether the elements are characters (char or uchar, of any width).
    bool characters() const { return primitive == VORNAK_CHAR || primitive == VORNAK_UCHAR; }
    // The same values: element type and width.
    bool sameValues(const ArgumentShape& other) const {
        return primitive == other.primitive && width == other.width && element == other.element;
    }
};

// Any pointer is a buffer (a local buffer when `local`, the address space being __local);
// otherwise "sampler_t" is a sampler, an OpenCL image type ("image2d_t", "image3d_t", ...) an
// image, and anything else a value: a built-in scalar or vector, or a struct.
ArgumentShape ShapeOfArgument(const std::string& bindingType, bool local);

// The type an argument written as `written` binds as: the built-in type (in the kit's spelling)
// that `resolved`, the type the build resolved it to, names, when that is a pointer exactly where
// `written` is one; else `written`. An empty `resolved` is a type nothing is known of.
std::string BindingType(const std::string& written, const std::string& resolved);

// BindingType for each argument. `resolved` may be shorter than `written` (nothing known of the
// rest).
std::vector<std::string> BindingTypes(const std::vector<std::string>& written,
                                      const std::vector<std::string>& resolved);

} // namespace Zavik::OpenCL::Tools
