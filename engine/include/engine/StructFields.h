// StructFields.h - what a struct buffer and a struct value share: their field variables (a field
// buffer or field value per struct field, a struct one for a struct-typed field) and where the
// device reads them, by the kernel's compiled struct when one was given, else by the OpenCL C
// rule (DeviceLayout.h).
#pragma once

#include "engine/DeviceLayout.h"
#include "engine/VornakStructDefinition.h"

#include <cstddef>
#include <memory>
#include <string>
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

    // The size of one struct value on the device, padding included: by the kernel's placement
    // when one was given, else by the OpenCL C rule.
    unsigned elementSize() const {
        const std::string& name = static_cast<const Struct&>(*this).Name();
        if (mPlacement != nullptr) {
            return ElementSizeOf(mPlacement->size, name);
        }
        return ElementSizeOf(deviceLayout().place.size, name);
    }
    // The built-in elements of all the fields together.
    unsigned fieldElements() const {
        unsigned total = 0;
        for (const Field* field : mFields) {
            total += field->TotalBasicTypeElems();
        }
        return total;
    }

    // Gives the struct a field per field of `definition`, made by make(name, type, subStruct)
    // (subStruct the definition of a struct-typed field, else null), named after the struct, the
    // field's type and its name. They are made aside: a failure leaves the current fields as they
    // are.
    template <typename Make> void makeFields(const VornakStructDefinition& definition, Make make) {
        std::vector<Field*> fields;
        try {
            const std::vector<DataTypesDetailsStruct*>& types = definition.FieldTypes();
            const std::vector<std::string>& names = definition.FieldNames();
            for (std::size_t i = 0; i < types.size(); ++i) {
                const DataTypesDetailsStruct& type = *types[i];
                fields.push_back(make(
                    static_cast<const Struct&>(*this).Name() + "_" + type.name + "_" + names[i],
                    type,
                    type.primitive == VORNAK_STRUCT
                        ? definition.getSubStructDefinition(static_cast<unsigned>(i))
                        : nullptr));
            }
        } catch (...) {
            DeleteFields(fields);
            throw;
        }
        DeleteFields(mFields);
        mFields = std::move(fields);
    }
    static void DeleteFields(std::vector<Field*>& fields) {
        for (Field* field : fields) {
            delete field;
        }
        fields.clear();
    }

    std::vector<Field*> mFields;
    // The kernel's placement of the fields, when one was given.
    std::unique_ptr<FieldPlacement> mPlacement;
};

} // namespace Zavik::OpenCL::Tools
