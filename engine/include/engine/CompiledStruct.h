// CompiledStruct.h - a struct type as the kernel's program was compiled, and where the fields of
// a struct value go in the bytes that kernel reads.
//
// The program's own compiled type decides a struct's bytes: where each member lies, and the size
// that separates two values of an array. Packing, alignment attributes and pragmas, whatever
// the program was built from, are all in it. The kit holds a struct value as one field variable
// per field (nested for a struct-typed field); matching its plain fields at every depth, in
// order, with the compiled type's members gives each field its offset. The matching also tells
// a value whose fields are not the kernel's, naming the field.
#pragma once

#include "typedvalues/VornakTypedVariable.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

// One member of a compiled struct, at any depth (nested structs and arrays are flattened into
// their members): a scalar or a vector, or a run of bytes that the compiled type alone does not
// tell apart from padding (a char array, or padding the compiler spelt out).
struct CompiledMember {
    enum class Kind { Integer, Float, Bytes };
    Kind kind = Kind::Integer;
    // Integer and Float: the bytes of one component.
    uint32_t componentBytes = 1;
    // A vector's components (1 for a scalar); Bytes: the run's length.
    uint32_t count = 1;
    uint64_t offset = 0;
    // The type as the program names it ("uint"), where the compiled type tells it; otherwise
    // texts name it from the kind and sizes ("int" for any 4-byte integer).
    std::string typeName;
};

struct CompiledStruct {
    // The distance between two values of an array, the size of a value passed by value.
    uint64_t size = 0;
    // In declaration order.
    std::vector<CompiledMember> members;
};

using CompiledStructPtr = std::shared_ptr<const CompiledStruct>;

// The most members a compiled struct may have (an array member counts each element); a larger
// type is not described, and the OpenCL C rule then places the fields.
constexpr std::size_t kMaxCompiledMembers = 1u << 16;

// The type name a text gives a member: its own, else "char", "short", "int", "long", "half",
// "float", "double", with the vector width after it ("int4").
std::string MemberTypeName(const CompiledMember& member);

// One plain field of a struct value at any depth, in field order, as the matching sees it.
struct ValueLeaf {
    std::string path;     // "c", "q.s" for field s of the nested struct field q
    std::string typeName; // as the value names it: "char", "float4"
    EVornakPrimitives primitive = VORNAK_CHAR;
    unsigned width = 1;
    uint64_t bytes = 0; // the bytes one element of the field takes (a 3-vector takes four)
};

// Where the plain fields of a struct value go: one offset per leaf, in leaf order, and the
// bytes of one value.
struct FieldPlacement {
    uint64_t size = 0;
    std::vector<uint64_t> offsets;

    bool operator==(const FieldPlacement& other) const {
        return size == other.size && offsets == other.offsets;
    }
};

// Places the value's leaves at the members of `compiled`, in order: a leaf takes a member of its
// size, kind and width (signedness is not in a compiled type); a run of bytes is taken by as many
// one-byte leaves, or else passed over as padding. Throws the refusal, naming the field, struct
// `structName` and argument `argument`, when the fields differ from the kernel's.
FieldPlacement PlaceFields(const CompiledStruct& compiled, const std::vector<ValueLeaf>& leaves,
                           const std::string& structName, const std::string& argument);

// Refuses (naming `what`) a placement that would put a leaf's bytes outside a value or leaves a
// value of no bytes.
void CheckPlacement(const FieldPlacement& placement, const std::vector<ValueLeaf>& leaves,
                    const std::string& what);

} // namespace Zavik::OpenCL::Tools
