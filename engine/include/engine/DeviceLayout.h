// DeviceLayout.h - where the fields of a struct value lie in the bytes a kernel reads.
//
// OpenCL C lays a struct out as C does with the device's natural alignments: a scalar is aligned
// to its size, a vector to its size (a three-component vector has the size of four), a nested
// struct to its largest field alignment, an array to its element's alignment. Each field starts
// at the next multiple of its alignment after the field before it, and the struct's size is
// rounded up to its own alignment, so that the values of an array of structs follow each other
// at that size.
#pragma once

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
        throw std::string("A struct is too large to lay out");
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
            throw std::string("A struct is too large to lay out");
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
inline unsigned ElementSizeOf(const DeviceLayout& layout, const std::string& name) {
    if (layout.place.size > std::numeric_limits<uint32_t>::max()) {
        throw "The struct of " + name + " is larger than 4 GiB";
    }
    return static_cast<unsigned>(layout.place.size);
}

} // namespace Zavik::OpenCL::Tools
