// StructFields.h - what a struct buffer and a struct value share: their field variables (a field
// buffer or field value per struct field, a struct one for a struct-typed field) and where the
// device reads them, by the kernel's compiled struct when one was given, else by the OpenCL C
// rule (DeviceLayout.h).
#pragma once

#include "engine/DeviceLayout.h"

#include <memory>
#include <vector>

namespace Zavik::OpenCL::Tools {

// `Struct` is the struct variable class that derives from this, `Field` the class of its fields.
template <typename Struct, typename Field> class StructFields {
public:
    // The size and alignment of one struct value by the OpenCL C rule.
    FieldPlace DevicePlace() const { return deviceLayout().place; }
    // The plain fields at every depth, in field order.
    std::vector<ValueLeaf> Leaves() const { return LeavesOf(leafFields()); }
    const std::vector<Field*>& Fields() const { return mFields; }

protected:
    StructFields() = default;
    ~StructFields() = default;
    StructFields(const StructFields&) = delete;
    StructFields& operator=(const StructFields&) = delete;

    DeviceLayout deviceLayout() const { return LayOutFieldVariables<Struct>(mFields); }
    std::vector<LeafField<Field>> leafFields() const {
        return LeafFieldsOf<Struct>(static_cast<const Struct&>(*this).Name(), mFields);
    }
    FieldPlacement placement(const std::vector<LeafField<Field>>& leaves) const {
        return PlacementOf<Struct>(mFields, leaves, mPlacement.get());
    }

    std::vector<Field*> mFields;
    // The kernel's placement of the fields, when one was given.
    std::unique_ptr<FieldPlacement> mPlacement;
};

} // namespace Zavik::OpenCL::Tools
