//===- TypeInfo.cpp - Type records from debug information ----------------===//

#include "debugger/TypeInfo.h"

#include <llvm/BinaryFormat/Dwarf.h>
#include <llvm/IR/DebugInfoMetadata.h>

#include <set>

using namespace llvm;
using namespace Zavik::OpenCL::Tools;

namespace Zavik {
namespace OpenCL {
namespace Tools {

// Turns LLVM debug-info type descriptions into trees of heap records, flattens struct records into
// lists of scalar and vector members, and frees the trees. parseType starts an empty path set and
// hands it to parseWithin, which picks a helper by the description's tag; the helpers call
// parseWithin again for nested types with the same set. Sizes and offsets stay in bits as the
// debug info gives them, and become bytes where an array's element size is taken, a field offset
// is asked for or a struct is flattened. Each record owns the records it points at, so a tree is
// released once, from its root.
BasicTypeInfo::BasicTypeInfo(BASIC_TYPE_TAG t, unsigned long bits, std::string n)
    : TypeInfo(TYPE_BASIC, static_cast<uint32_t>(bits)), tag(t), sizeInBits(bits),
      name(std::move(n)) {}

// The size passed to the base is the pointee's, not the width of the pointer itself.
PointerTypeInfo::PointerTypeInfo(TypeInfo* p, unsigned int pointeeSizeInBits)
    : TypeInfo(TYPE_POINTER, pointeeSizeInBits), pointee(p) {}

// Multiplies the dimensions into one flat element count: dims 3 and 4 give 12. The element size is
// in bytes, so a 32-bit element gives 4. The base size stays 0 here; arrayType fills it in
// afterwards.
ArrayTypeInfo::ArrayTypeInfo(TypeInfo* element, unsigned long count, unsigned long* dims)
    : TypeInfo(TYPE_ARRAY, 0), elementType(element), dimensionCount(count), dimensions(nullptr),
      elementCount(0), elementSize(element ? element->size / 8 : 0) {
    // Without dimensions the pointer stays null and the element count 0, which appendMembers
    // refuses.
    if (count == 0)
        return;
    dimensions = new uint64_t[count];
    elementCount = 1;
    for (unsigned long i = 0; i < count; ++i) {
        dimensions[i] = dims[i];
        elementCount *= dims[i];
    }
}

// Frees only the copied dimensions. The element record is freed by releaseTypeInfo.
ArrayTypeInfo::~ArrayTypeInfo() {
    delete[] dimensions;
}

// The base size is that of one component: four 32-bit floats give size 32 and elementCount 4.
VectorTypeInfo::VectorTypeInfo(TypeInfo* element, unsigned long count)
    : TypeInfo(TYPE_VECTOR, element ? element->size : 0), elementType(element),
      elementCount(count) {}

// The size is copied once, so the aliased record must have its final size before the typedef is
// built.
TypedefTypeInfo::TypedefTypeInfo(TypeInfo* aliased, std::string n)
    : TypeInfo(TYPE_TYPEDEF, aliased ? aliased->size : 0), aliasedType(aliased),
      name(std::move(n)) {}

EnumTypeInfo::EnumTypeInfo(std::string n) : TypeInfo(TYPE_ENUM, 0), name(std::move(n)) {}

void EnumTypeInfo::addField(std::string fieldName, unsigned long value) {
    // A repeated enumerator name overwrites the earlier value.
    enumerators[std::move(fieldName)] = value;
}

StructMemberInfo::StructMemberInfo(std::string n, unsigned long s, unsigned long a, unsigned long o,
                                   TypeInfo* t)
    : name(std::move(n)), size(s), align(a), offset(o), type(t) {}

StructTypeInfo::StructTypeInfo(std::string n) : TypeInfo(TYPE_STRUCT, 0), name(std::move(n)) {}

// Size, alignment and offset are in bits. The member's type record becomes part of this struct's
// tree and is released with it.
void StructTypeInfo::addField(std::string fieldName, unsigned long fieldSize, unsigned long align,
                              unsigned long offset, TypeInfo* type) {
    members.emplace_back(std::move(fieldName), fieldSize, align, offset, type);
}

unsigned int StructTypeInfo::getNumOfFields() const {
    return static_cast<unsigned int>(members.size());
}

unsigned int StructTypeInfo::getFieldOffset(unsigned int i) const {
    // An index past the end gives the largest 32-bit value instead of failing, so callers must
    // check the result against their bounds before adding it to an address.
    if (i >= members.size())
        return 0xFFFFFFFFu;
    // Bits to bytes, rounding down: offset 96 gives 12, and a bit-field at bit 35 gives 4.
    return static_cast<unsigned int>(members[i].offset / 8);
}

TypeInfo* StructTypeInfo::getFieldType(unsigned int i) const {
    return i < members.size() ? members[i].type : nullptr;
}

TypeInfo* followTypedefs(TypeInfo* type) {
    // A chain longer than any real one is taken as a loop.
    for (int depth = 0; type != nullptr && type->kind == TYPE_TYPEDEF && depth < 64; ++depth)
        type = static_cast<TypedefTypeInfo*>(type)->aliasedType;
    // Still standing on a typedef means the depth limit ended the walk, so the result is null and
    // never a typedef. The returned record still belongs to its tree and must not be released on
    // its own.
    return type != nullptr && type->kind == TYPE_TYPEDEF ? nullptr : type;
}

namespace {

// Appends the members of `type` at `base` bytes; false for a type a struct value cannot hold.
bool appendMembers(TypeInfo* type, uint64_t base, std::vector<CompiledMember>& members, int depth) {
    type = followTypedefs(type);
    // The depth limit bounds the recursion, and a list that is already full refuses the next
    // member before it is added.
    if (type == nullptr || depth > 64 || members.size() >= kMaxCompiledMembers)
        return false;
    switch (type->kind) {
    case TYPE_BASIC:
    case TYPE_ENUM: {
        CompiledMember member;
        member.offset = base;
        uint64_t bits = type->size;
        if (type->kind == TYPE_BASIC) {
            const auto* basic = static_cast<const BasicTypeInfo*>(type);
            // An encoding with no tag of its own has no known interpretation, so the whole struct
            // is refused rather than shown with a gap.
            if (basic->tag == BASIC_TYPE_OTHER)
                return false;
            // The basic record's own bit count is used because the base size was narrowed to 32
            // bits. Booleans pass as integers below.
            bits = basic->sizeInBits;
            member.kind = basic->tag == BASIC_TYPE_FLOAT ? CompiledMember::Kind::Float
                                                         : CompiledMember::Kind::Integer;
            member.typeName = basic->name;
        }
        // Only components of 1, 2, 4 or 8 bytes are accepted; this also stops an enum whose size
        // was left at 0.
        if (bits != 8 && bits != 16 && bits != 32 && bits != 64)
            return false;
        member.componentBytes = static_cast<uint32_t>(bits / 8);
        members.push_back(member);
        return true;
    }
    case TYPE_VECTOR: {
        const auto* vector = static_cast<const VectorTypeInfo*>(type);
        // The component goes into a list of its own, so that it can be checked to be exactly one
        // member before anything reaches the caller's list.
        std::vector<CompiledMember> element;
        if (!appendMembers(vector->elementType, base, element, depth + 1) || element.size() != 1 ||
            vector->elementCount < 2 || vector->elementCount > 16)
            return false;
        element[0].count = static_cast<uint32_t>(vector->elementCount);
        // The name belongs to the scalar and would be wrong for the whole vector.
        element[0].typeName.clear();
        members.push_back(element[0]);
        return true;
    }
    case TYPE_ARRAY: {
        const auto* array = static_cast<const ArrayTypeInfo*>(type);
        // Checked before the division by elementCount below, and before a huge count could start a
        // long loop.
        if (array->elementCount == 0 || array->elementCount > kMaxCompiledMembers)
            return false;
        // The array's own size tells the distance between its elements (a vector's record
        // holds only its component's size).
        const uint64_t stride =
            array->size != 0 ? array->size / 8 / array->elementCount : array->elementSize;
        // All dimensions are walked as one run. Three four-float vectors in a 384-bit array have a
        // stride of 384 / 8 / 3 = 16, so they land at base, base + 16 and base + 32.
        for (uint64_t i = 0; i < array->elementCount; ++i)
            if (!appendMembers(array->elementType, base + i * stride, members, depth + 1))
                return false;
        return true;
    }
    case TYPE_STRUCT: {
        const auto* record = static_cast<const StructTypeInfo*>(type);
        for (const StructMemberInfo& member : record->members) {
            if (member.offset % 8 != 0 || member.size % 8 != 0)
                return false; // a bit-field
            // Nested structs flatten into the same list with offsets counted from the outermost
            // struct: base 16 and a member at bit 32 give byte 20.
            if (!appendMembers(member.type, base + member.offset / 8, members, depth + 1))
                return false;
        }
        return true;
    }
    // Pointers and unknown records end here, so a struct that contains either one has no compiled
    // form.
    default:
        return false;
    }
}

} // namespace

// Gives null unless the type, seen through typedefs, is a struct of a nonzero whole number of
// bytes whose members can all be flattened.
CompiledStructPtr compiledStructOf(TypeInfo* type) {
    type = followTypedefs(type);
    if (type == nullptr || type->kind != TYPE_STRUCT || type->size == 0 || type->size % 8 != 0)
        return nullptr;
    auto compiled = std::make_shared<CompiledStruct>();
    compiled->size = type->size / 8;
    // A failure may leave some members already appended; returning null drops that partial list
    // along with the object.
    if (!appendMembers(type, 0, compiled->members, 0) || compiled->members.empty() ||
        compiled->members.size() > kMaxCompiledMembers)
        return nullptr;
    return compiled;
}

// Frees a tree depth first, children before their owner. A record reachable by two paths would be
// deleted twice, so records must not be shared between trees or branches. The cast by kind makes
// the concrete destructor run, such as the one that frees an array's dimensions.
void releaseTypeInfo(TypeInfo* type) {
    if (!type)
        return;
    switch (type->kind) {
    case TYPE_BASIC:
        delete static_cast<BasicTypeInfo*>(type);
        return;
    case TYPE_POINTER: {
        auto* pointer = static_cast<PointerTypeInfo*>(type);
        releaseTypeInfo(pointer->pointee);
        delete pointer;
        return;
    }
    case TYPE_ARRAY: {
        auto* array = static_cast<ArrayTypeInfo*>(type);
        releaseTypeInfo(array->elementType);
        delete array;
        return;
    }
    case TYPE_VECTOR: {
        auto* vector = static_cast<VectorTypeInfo*>(type);
        releaseTypeInfo(vector->elementType);
        delete vector;
        return;
    }
    case TYPE_TYPEDEF: {
        auto* alias = static_cast<TypedefTypeInfo*>(type);
        releaseTypeInfo(alias->aliasedType);
        delete alias;
        return;
    }
    case TYPE_ENUM:
        delete static_cast<EnumTypeInfo*>(type);
        return;
    case TYPE_STRUCT: {
        auto* record = static_cast<StructTypeInfo*>(type);
        // The member list lives inside the record, so the member types have to go first.
        for (StructMemberInfo& member : record->members)
            releaseTypeInfo(member.type);
        delete record;
        return;
    }
    case TYPE_UNKNOWN:
    default:
        delete type;
        return;
    }
}

} // namespace Tools
} // namespace OpenCL
} // namespace Zavik

namespace {

// The composite and derived descriptions on the path from the root to the one being parsed. A
// description met again on its own path (a struct holding a pointer to itself) is cut with an
// unknown record, so that the parse always ends.
using ParsePath = std::set<const DIType*>;

TypeInfo* parseWithin(const DIType* type, ParsePath& path);

// Elements count of a subrange; an unknown or unbounded count gives 0.
uint64_t subrangeCount(const DINode* node) {
    const auto* range = dyn_cast_or_null<DISubrange>(node);
    if (!range)
        return 0;
    auto count = range->getCount();
    // A count held in a variable or expression is not a constant and falls through to 0.
    if (auto* constant = count.dyn_cast<ConstantInt*>()) {
        int64_t value = constant->getSExtValue();
        return value > 0 ? static_cast<uint64_t>(value) : 0;
    }
    return 0;
}

// Character encodings join the integers of the same signedness; the width is told by the size
// alone.
BASIC_TYPE_TAG basicTag(unsigned encoding) {
    switch (encoding) {
    case dwarf::DW_ATE_boolean:
        return BASIC_TYPE_BOOL;
    case dwarf::DW_ATE_float:
        return BASIC_TYPE_FLOAT;
    case dwarf::DW_ATE_signed:
    case dwarf::DW_ATE_signed_char:
        return BASIC_TYPE_SIGNED;
    case dwarf::DW_ATE_unsigned:
    case dwarf::DW_ATE_unsigned_char:
        return BASIC_TYPE_UNSIGNED;
    default:
        return BASIC_TYPE_OTHER;
    }
}

BasicTypeInfo* basicType(const DIBasicType* type) {
    return new BasicTypeInfo(basicTag(type->getEncoding()), type->getSizeInBits(),
                             type->getName().str());
}

PointerTypeInfo* pointerType(const DIType* pointee, ParsePath& path) {
    // A null pointee, as for a void pointer, still gets a record: an unknown one, with size 0.
    TypeInfo* target = parseWithin(pointee, path);
    // Taken from the description, so the size is right even when the pointee was cut as already on
    // the path.
    unsigned int bits = pointee ? static_cast<unsigned int>(pointee->getSizeInBits()) : 0;
    return new PointerTypeInfo(target, bits);
}

ArrayTypeInfo* arrayType(const DICompositeType* type, ParsePath& path) {
    TypeInfo* element = parseWithin(type->getBaseType(), path);
    std::vector<unsigned long> dims;
    // One entry for each dimension, in order. An unknown bound enters as 0 and makes the whole
    // element count 0.
    for (const DINode* node : type->getElements())
        dims.push_back(subrangeCount(node));
    auto* array = new ArrayTypeInfo(element, dims.size(), dims.data());
    // The total size in bits, from which appendMembers derives the element stride.
    array->size = static_cast<uint32_t>(type->getSizeInBits());
    return array;
}

VectorTypeInfo* vectorType(const DICompositeType* type, ParsePath& path) {
    TypeInfo* element = parseWithin(type->getBaseType(), path);
    uint64_t count = 0;
    DINodeArray elements = type->getElements();
    // The first subrange holds the number of components; without one the count stays 0.
    if (elements.size() > 0)
        count = subrangeCount(elements[0]);
    return new VectorTypeInfo(element, count);
}

TypeInfo* typedefType(const DIDerivedType* type, ParsePath& path) {
    const DIType* aliased = type->getBaseType();
    if (const auto* composite = dyn_cast_or_null<DICompositeType>(aliased)) {
        // A vector is described as an array with a flag, and parseWithin goes by the tag alone, so
        // it would build an array record. Catching it here gives a vector record directly, and the
        // typedef's name is dropped.
        if (composite->getFlags() & DINode::FlagVector)
            return vectorType(composite, path);
    }
    return new TypedefTypeInfo(parseWithin(aliased, path), type->getName().str());
}

// The enumerator's value as a 64-bit number (a negative one sign-extended), kept unsigned.
unsigned long enumeratorValue(const DIEnumerator& enumerator) {
    APInt value = enumerator.getValue();
    // Reading the value out requires it to fit 64 bits, so a wider one keeps its low 64.
    if (value.getBitWidth() > 64)
        value = value.trunc(64);
    // The 8-bit pattern 0xFF reads as 255 when unsigned, but as -1 when signed, which is then
    // stored with all bits set.
    if (enumerator.isUnsigned())
        return static_cast<unsigned long>(value.getZExtValue());
    return static_cast<unsigned long>(value.getSExtValue());
}

// Takes no path because the underlying type is not parsed, so no recursion can start here.
EnumTypeInfo* enumType(const DICompositeType* type) {
    auto* result = new EnumTypeInfo(type->getName().str());
    result->size = static_cast<uint32_t>(type->getSizeInBits());
    for (const DINode* node : type->getElements()) {
        if (const auto* enumerator = dyn_cast_or_null<DIEnumerator>(node))
            result->addField(enumerator->getName().str(), enumeratorValue(*enumerator));
    }
    return result;
}

StructTypeInfo* structType(const DICompositeType* type, ParsePath& path) {
    auto* result = new StructTypeInfo(type->getName().str());
    result->size = static_cast<uint32_t>(type->getSizeInBits());
    for (const DINode* node : type->getElements()) {
        // Elements that are not derived types, such as member functions, are skipped.
        const auto* member = dyn_cast_or_null<DIDerivedType>(node);
        if (!member)
            continue;
        TypeInfo* memberType = parseWithin(member->getBaseType(), path);
        result->addField(member->getName().str(), member->getSizeInBits(), member->getAlignInBits(),
                         member->getOffsetInBits(), memberType);
    }
    return result;
}

// Always returns a new record, never null, so the helpers can store the result unchecked.
TypeInfo* parseWithin(const DIType* type, ParsePath& path) {
    if (!type)
        return new TypeInfo(TYPE_UNKNOWN, 0);
    // Basic types refer to no other type and cannot form a loop, so they stay off the path.
    if (const auto* basic = dyn_cast<DIBasicType>(type))
        return basicType(basic);
    // For a struct Node with a member Node* the path holds Node, then the pointer; meeting Node
    // again fails the insert and the pointer gets an unknown pointee.
    if (!path.insert(type).second)
        return new TypeInfo(TYPE_UNKNOWN, 0);
    TypeInfo* result = nullptr;
    if (const auto* composite = dyn_cast<DICompositeType>(type)) {
        switch (composite->getTag()) {
        case dwarf::DW_TAG_array_type:
            result = arrayType(composite, path);
            break;
        case dwarf::DW_TAG_enumeration_type:
            result = enumType(composite);
            break;
        case dwarf::DW_TAG_structure_type:
            result = structType(composite, path);
            break;
        default:
            break;
        }
    } else if (const auto* derived = dyn_cast<DIDerivedType>(type)) {
        switch (derived->getTag()) {
        case dwarf::DW_TAG_pointer_type:
            result = pointerType(derived->getBaseType(), path);
            break;
        // Qualifiers leave no record of their own: a const int parses to the record of int.
        case dwarf::DW_TAG_const_type:
        case dwarf::DW_TAG_volatile_type:
        case dwarf::DW_TAG_restrict_type:
            result = parseWithin(derived->getBaseType(), path);
            break;
        case dwarf::DW_TAG_typedef:
            result = typedefType(derived, path);
            break;
        default:
            break;
        }
    }
    // Only the current path counts as a loop. Without the erase, a second member of the same
    // struct type would come out unknown; with it, each use gets its own full record, as
    // releaseTypeInfo needs.
    path.erase(type);
    return result ? result : new TypeInfo(TYPE_UNKNOWN, 0);
}

} // namespace

namespace Zavik {
namespace OpenCL {
namespace Tools {

// The caller owns the tree and frees it with releaseTypeInfo.
TypeInfo* parseType(const DIType* type) {
    ParsePath path;
    return parseWithin(type, path);
}

} // namespace Tools
} // namespace OpenCL
} // namespace Zavik

// Like the entry points below, answers a null description with an empty record instead of null.
BasicTypeInfo* parseBasicType(const DIBasicType* type) {
    return type ? basicType(type) : new BasicTypeInfo(BASIC_TYPE_OTHER, 0, std::string());
}

// The path starts empty because only the pointee's description is given; parseWithin adds it.
PointerTypeInfo* parsePointerType(const DIType* pointee) {
    ParsePath path;
    return pointerType(pointee, path);
}

ArrayTypeInfo* parseArrayType(const DICompositeType* type) {
    // The helper is called directly, so the root is put on the path here, as parseWithin would
    // have done. A reference back to it is then cut at its first return.
    ParsePath path{type};
    return type ? arrayType(type, path) : new ArrayTypeInfo(nullptr, 0, nullptr);
}

VectorTypeInfo* parseVectorType(const DICompositeType* type) {
    ParsePath path{type};
    // The component is an unknown record rather than null, as parseWithin would give for a missing
    // base type.
    return type ? vectorType(type, path) : new VectorTypeInfo(new TypeInfo(TYPE_UNKNOWN, 0), 0);
}

// Returns the general type because a typedef of a vector yields the vector's record.
TypeInfo* parseTypedefType(const DIDerivedType* type) {
    ParsePath path{type};
    return type ? typedefType(type, path) : new TypeInfo(TYPE_UNKNOWN, 0);
}

EnumTypeInfo* parseEnumType(const DICompositeType* type) {
    return type ? enumType(type) : new EnumTypeInfo(std::string());
}

StructTypeInfo* parseStructType(const DICompositeType* type) {
    // Seeding the root makes a self-referring struct end at its first inner pointer instead of
    // being expanded once more.
    ParsePath path{type};
    return type ? structType(type, path) : new StructTypeInfo(std::string());
}
