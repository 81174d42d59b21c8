#pragma once

// Type records of kernel variables, made once from the kernel's debug information when it is
// split and walked later to format watch values. The records are plain data without virtual
// operations: a reader switches on `kind` and views the record as the matching subtype.

#include "engine/CompiledStruct.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace llvm {
class DIType;
class DIBasicType;
class DICompositeType;
class DIDerivedType;
} // namespace llvm

namespace Zavik {
namespace OpenCL {
namespace Tools {

enum TYPE_INFO_TAG : int32_t {
    TYPE_BASIC = 0,
    TYPE_POINTER = 1,
    TYPE_ARRAY = 2,
    TYPE_VECTOR = 3,
    TYPE_TYPEDEF = 4,
    TYPE_ENUM = 5,
    TYPE_STRUCT = 6,
    TYPE_UNKNOWN = 7
};

enum BASIC_TYPE_TAG : int32_t {
    BASIC_TYPE_BOOL = 0,
    BASIC_TYPE_FLOAT = 1,
    BASIC_TYPE_SIGNED = 2,
    BASIC_TYPE_UNSIGNED = 3,
    BASIC_TYPE_OTHER = 4
};

// Common head of every record. `size` is in bits; its meaning depends on the kind (see each
// record). A bare TypeInfo is the record of an unknown type, with size 0.
struct TypeInfo {
    TYPE_INFO_TAG kind = TYPE_UNKNOWN;
    uint32_t size = 0;

    TypeInfo() = default;
    TypeInfo(TYPE_INFO_TAG k, uint32_t s) : kind(k), size(s) {}
};

// size = the type's size in bits.
struct BasicTypeInfo : TypeInfo {
    BASIC_TYPE_TAG tag;
    uint64_t sizeInBits; // readers take this one
    std::string name;

    BasicTypeInfo(BASIC_TYPE_TAG tag, unsigned long sizeInBits, std::string name);
};

// size = the size in bits of the pointee (0 for void), not the pointer's own size.
struct PointerTypeInfo : TypeInfo {
    TypeInfo* pointee;

    PointerTypeInfo(TypeInfo* pointee, unsigned int pointeeSizeInBits);
};

// size = the array's own size in bits.
struct ArrayTypeInfo : TypeInfo {
    TypeInfo* elementType;
    uint64_t dimensionCount;
    uint64_t* dimensions;  // owned, outermost first; null when dimensionCount is 0
    uint64_t elementCount; // product of the dimensions, 0 without dimensions
    uint64_t elementSize;  // bytes: the element type's size field / 8

    ArrayTypeInfo(TypeInfo* elementType, unsigned long dimensionCount, unsigned long* dimensions);
    ~ArrayTypeInfo();
    ArrayTypeInfo(const ArrayTypeInfo&) = delete;
    ArrayTypeInfo& operator=(const ArrayTypeInfo&) = delete;
};

// size = the element type's size field (not multiplied by the count).
struct VectorTypeInfo : TypeInfo {
    TypeInfo* elementType;
    uint64_t elementCount;

    VectorTypeInfo(TypeInfo* elementType, unsigned long count);
};

// size = the aliased type's size field.
struct TypedefTypeInfo : TypeInfo {
    TypeInfo* aliasedType;
    std::string name;

    TypedefTypeInfo(TypeInfo* aliasedType, std::string name);
};

// size = the enumeration's own size in bits.
struct EnumTypeInfo : TypeInfo {
    std::string name;
    std::map<std::string, uint64_t> enumerators;

    explicit EnumTypeInfo(std::string name);
    // Sets the value of an enumerator; a repeated name takes the last value.
    void addField(std::string fieldName, unsigned long value);
};

struct StructMemberInfo {
    std::string name;
    uint64_t size;   // bits
    uint64_t align;  // bits
    uint64_t offset; // bits from the start of the struct
    TypeInfo* type;

    StructMemberInfo(std::string name, unsigned long size, unsigned long align,
                     unsigned long offset, TypeInfo* type);
};

// size = the struct's own size in bits.
struct StructTypeInfo : TypeInfo {
    std::string name; // empty for an anonymous struct
    std::vector<StructMemberInfo> members;

    explicit StructTypeInfo(std::string name);
    void addField(std::string fieldName, unsigned long fieldSize, unsigned long align,
                  unsigned long offset, TypeInfo* type);
    unsigned int getNumOfFields() const;
    // Offset in bytes, or 0xFFFFFFFF when i is not below the member count.
    unsigned int getFieldOffset(unsigned int i) const;
    // Null when i is out of range.
    TypeInfo* getFieldType(unsigned int i) const;
};

// The record tree of a debug-info type; never null (an empty or unmodelled description, and the
// inner reference of a type that contains itself, give a TYPE_UNKNOWN record). The caller owns
// the whole tree and releases it with releaseTypeInfo.
TypeInfo* parseType(const llvm::DIType* type);

// The type a chain of typedef records names; null for a loop of typedefs or a null type.
TypeInfo* followTypedefs(TypeInfo* type);

// The struct that `type` is (through typedefs) as a compiled struct of the engine's: its size and
// its scalar and vector members at every depth with their offsets, as the debug information
// gives them. Null for any other type, and for a struct with a member a struct value cannot hold
// (a pointer, a bit-field, a type without a description).
CompiledStructPtr compiledStructOf(TypeInfo* type);

// Releases a tree made by parseType (or built from the constructors with `new`), every record
// with the destructor of its own kind. Null is allowed.
void releaseTypeInfo(TypeInfo* type);

} // namespace Tools
} // namespace OpenCL
} // namespace Zavik

// One parse step per kind of description; each returns a new tree owned by the caller.
Zavik::OpenCL::Tools::BasicTypeInfo* parseBasicType(const llvm::DIBasicType* type);
Zavik::OpenCL::Tools::PointerTypeInfo* parsePointerType(const llvm::DIType* pointee);
Zavik::OpenCL::Tools::ArrayTypeInfo* parseArrayType(const llvm::DICompositeType* type);
Zavik::OpenCL::Tools::VectorTypeInfo* parseVectorType(const llvm::DICompositeType* type);
// A TypedefTypeInfo, or directly a VectorTypeInfo when the aliased type is a vector.
Zavik::OpenCL::Tools::TypeInfo* parseTypedefType(const llvm::DIDerivedType* type);
Zavik::OpenCL::Tools::EnumTypeInfo* parseEnumType(const llvm::DICompositeType* type);
Zavik::OpenCL::Tools::StructTypeInfo* parseStructType(const llvm::DICompositeType* type);
