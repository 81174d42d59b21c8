// DeviceLayout.h - where the fields of a struct value lie in the bytes a kernel reads, when the
// kernel's compiled type does not say (CompiledStruct.h).
//
// OpenCL C lays a struct out as C does with the device's natural alignments: a scalar is aligned
// to its size, a vector to its size (a three-component vector has the size of four), a nested
// struct to its largest field alignment, an array to its element's alignment. Each field starts
// at the next multiple of its alignment after the field before it, and the struct's size is
// rounded up to its own alignment, so that the values of an array of structs follow each other
// at that size.
#pragma once

#include "common/KitError.h"
#include "engine/CompiledStruct.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

// The bytes one field (or one struct) takes and the alignment it asks for.
struct FieldPlace {
    uint64_t size = 0;
    uint64_t alignment = 1;
};

struct DeviceLayout {
    std::vector<uint64_t> offsets; // one per field, in field order
    FieldPlace place;              // the whole struct's size and alignment
};

inline uint64_t RoundUpTo(uint64_t value, uint64_t alignment) {
    const uint64_t rest = alignment > 1 ? value % alignment : 0;
    if (rest != 0 && value > std::numeric_limits<uint64_t>::max() - (alignment - rest)) {
        throw KitError("A struct is too large to lay out");
    }
    return rest == 0 ? value : value + (alignment - rest);
}

inline DeviceLayout LayOutFields(const std::vector<FieldPlace>& fields) {
    DeviceLayout layout;
    uint64_t end = 0;
    for (const FieldPlace& field : fields) {
        const uint64_t alignment = field.alignment == 0 ? 1 : field.alignment;
        const uint64_t offset = RoundUpTo(end, alignment);
        if (field.size > std::numeric_limits<uint64_t>::max() - offset) {
            throw KitError("A struct is too large to lay out");
        }
        layout.offsets.push_back(offset);
        end = offset + field.size;
        if (alignment > layout.place.alignment) {
            layout.place.alignment = alignment;
        }
    }
    layout.place.size = RoundUpTo(end, layout.place.alignment);
    return layout;
}

// The device layout of a struct variable's field variables (buffers or uniforms). A field of the
// struct class `Struct` brings its own layout's size and alignment; any other field is one
// element of a built-in type, aligned to its size.
template <typename Struct, typename Field>
DeviceLayout LayOutFieldVariables(const std::vector<Field*>& fields) {
    std::vector<FieldPlace> places;
    places.reserve(fields.size());
    for (const Field* field : fields) {
        const auto* nested = dynamic_cast<const Struct*>(field);
        places.push_back(nested != nullptr
                             ? nested->DevicePlace()
                             : FieldPlace{field->OCLElemSize(), field->OCLElemSize()});
    }
    return LayOutFields(places);
}

// The size of one struct value as the 32-bit element size the variables report.
inline unsigned ElementSizeOf(uint64_t size, const std::string& name) {
    if (size > std::numeric_limits<uint32_t>::max()) {
        throw KitError("The struct of " + name + " is larger than 4 GiB");
    }
    return static_cast<unsigned>(size);
}

// A field variable's own field name: the variable is named after its struct variable, its type
// and the field ("buf_float_x").
template <typename Field>
std::string FieldNameOf(const std::string& structVariable, const Field& field) {
    const std::string prefix = structVariable + "_" + field.FullDataType() + "_";
    const std::string name = field.Name();
    return name.compare(0, prefix.size(), prefix) == 0 && name.size() > prefix.size()
               ? name.substr(prefix.size())
               : name;
}

// One plain field variable of a struct variable, at any depth, with where the OpenCL C rule
// places it.
template <typename Field> struct LeafField {
    Field* field = nullptr;
    ValueLeaf leaf;
    uint64_t ruleOffset = 0;
};

// Appends the plain field variables of `fields` (the fields of struct variable `owner`) at every
// depth, in field order; a field of the struct class `Struct` is entered (it offers Fields()).
template <typename Struct, typename Field>
void AppendLeafFields(const std::string& owner, const std::vector<Field*>& fields,
                      const std::string& pathPrefix, uint64_t base,
                      std::vector<LeafField<Field>>& out) {
    const DeviceLayout layout = LayOutFieldVariables<Struct>(fields);
    for (std::size_t f = 0; f < fields.size(); ++f) {
        Field* field = fields[f];
        const std::string path = pathPrefix + FieldNameOf(owner, *field);
        if (const auto* nested = dynamic_cast<const Struct*>(field)) {
            AppendLeafFields<Struct>(nested->Name(), nested->Fields(), path + ".",
                                     base + layout.offsets[f], out);
            continue;
        }
        LeafField<Field> leaf;
        leaf.field = field;
        leaf.leaf.path = path;
        leaf.leaf.typeName = field->FullDataType();
        leaf.leaf.primitive = field->BasicType();
        leaf.leaf.width = field->ElemSize();
        leaf.leaf.bytes = field->OCLElemSize();
        leaf.ruleOffset = base + layout.offsets[f];
        out.push_back(leaf);
    }
}

// The plain field variables of struct variable `owner` (of the struct class `Struct`) at every
// depth, in field order.
template <typename Struct, typename Field>
std::vector<LeafField<Field>> LeafFieldsOf(const std::string& owner,
                                           const std::vector<Field*>& fields) {
    std::vector<LeafField<Field>> leaves;
    AppendLeafFields<Struct>(owner, fields, std::string(), 0, leaves);
    return leaves;
}

template <typename Field>
std::vector<ValueLeaf> LeavesOf(const std::vector<LeafField<Field>>& leaves) {
    std::vector<ValueLeaf> described;
    described.reserve(leaves.size());
    for (const LeafField<Field>& leaf : leaves) {
        described.push_back(leaf.leaf);
    }
    return described;
}

// The placement the OpenCL C rule gives the leaves of a struct whose own size is `size`.
template <typename Field>
FieldPlacement RulePlacement(const std::vector<LeafField<Field>>& leaves, uint64_t size) {
    FieldPlacement placement;
    placement.size = size;
    for (const LeafField<Field>& leaf : leaves) {
        placement.offsets.push_back(leaf.ruleOffset);
    }
    return placement;
}

// Where the leaves of a struct variable's `fields` go: where the kernel's placement `given` puts
// them when one was given for as many leaves, else where the OpenCL C rule puts them.
template <typename Struct, typename Field>
FieldPlacement PlacementOf(const std::vector<Field*>& fields,
                           const std::vector<LeafField<Field>>& leaves,
                           const FieldPlacement* given) {
    if (given != nullptr && given->offsets.size() == leaves.size()) {
        return *given;
    }
    return RulePlacement(leaves, LayOutFieldVariables<Struct>(fields).place.size);
}

} // namespace Zavik::OpenCL::Tools
