// VornakStructUniformVariable.h - one user struct passed to a kernel argument by value.
//
// Built from a struct definition as one field uniform per struct field (a struct uniform for a
// struct-typed field); the value the kernel receives holds the fields where the kernel's compiled
// struct puts them (UseFieldPlacement), else at the offsets OpenCL C gives them
// (DeviceLayout.h), and the serialised record carries the field uniforms only.
#pragma once

#include "engine/StructFields.h"
#include "engine/VornakUniformVariable.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

class VornakStructDefinition;

class VornakStructUniformVariable
    : public VornakUniformVariable,
      public StructFields<VornakStructUniformVariable, VornakUniformVariable> {
public:
    // Registers with the definition, which is required.
    VornakStructUniformVariable(const std::string& name, const std::string& memSpace,
                                const std::string& access, VornakStructDefinition* definition);
    // One serialised record of kind struct uniform, exactly `size` bytes: no definition, the
    // fields rebuilt and the value packed at once.
    VornakStructUniformVariable(const char* bytes, std::size_t size);
    ~VornakStructUniformVariable() override;

    void serializeVariable() override;
    // Also while a field variable's bytes are out of date.
    bool NeedToSerialize() const override;
    void print() const override;
    const void* itemAt(unsigned index) const override;
    void* itemAt(unsigned index) override;
    // One value list holds the whole struct, field after field.
    void Initialize(const std::vector<std::string>& components, unsigned skip) override;
    using VornakUniformVariable::Initialize;
    const void* at(unsigned component) override;
    // Each field's text followed by "|", the last "|" removed.
    std::string asString() override;
    std::string asString(unsigned component) override;
    cl_int SetKernelArg(cl_kernel& kernel, unsigned index) override;
    // The size of the value on the device, padding included.
    unsigned OCLElemSize() const override;
    // From now on the fields go where `placement` (of the kernel's compiled struct, for
    // Leaves()) puts them; null: where the OpenCL C rule puts them. Throws, keeping the
    // placement it had, when the placement does not fit the fields.
    void UseFieldPlacement(const FieldPlacement* placement);
    unsigned TotalBasicTypeElems() const override;
    // Marks the variable changed and forgets its definition.
    void structDefinitionUpdated() override;
    // Returns the changed mark and clears it.
    bool isStructDefChanged() override;

    void createUniformsByStructDef(VornakStructDefinition* definition);
    void combineData();
    void calcStructSubIndex(unsigned component, unsigned* sub, unsigned* field) const;

    VornakStructDefinition* StructDefinition() const { return mpStructDefinition; }
    const std::vector<VornakUniformVariable*>& FieldUniforms() const { return mFields; }

private:
    std::vector<char> mCombinedData;
    VornakStructDefinition* mpStructDefinition = nullptr;
    bool mStructDefChanged = false;
};

} // namespace Zavik::OpenCL::Tools
