// VornakStructBufferVariable.h - an array of user structs passed to a buffer argument.
//
// Built from a struct definition as one field buffer per struct field (a struct buffer for a
// struct-typed field). The array that OpenCL receives holds each value's fields where the
// kernel's compiled struct puts them (UseFieldPlacement), else at the offsets OpenCL C gives
// them (DeviceLayout.h), the values one struct size apart; the serialised record carries the
// field buffers.
//
// A raw values file holds the elements' bytes as the kernel lays them out, which only the
// kernel's build tells: its bytes travel as they are (in the record, after the field buffers,
// whose width field 0 says so), and the kernel's placement takes them apart into the fields.
// A "__local" struct buffer may have no fields: it carries only its count, and the kernel's
// struct gives the size.
#pragma once

#include "engine/StructFields.h"
#include "engine/VornakBufferVariable.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

class VornakStructDefinition;

class VornakStructBufferVariable
    : public VornakBufferVariable,
      public StructFields<VornakStructBufferVariable, VornakBufferVariable> {
public:
    // Registers with the definition, which is required.
    VornakStructBufferVariable(const std::string& name, const std::string& memSpace,
                               const std::string& access, unsigned count, const std::string& source,
                               VornakStructDefinition* definition, bool randomized, bool allZeroes,
                               ERYXArgIOMode ioMode, const std::string& memoryFlags,
                               bool readOutputData);
    // One serialised record of kind struct buffer, exactly `size` bytes: no definition, the
    // fields rebuilt and the values packed at once.
    VornakStructBufferVariable(const char* bytes, std::size_t size);
    ~VornakStructBufferVariable() override;

    float DumpOutputToFile(cl_context& context, cl_command_queue& queue, cl_mem* memory,
                           const std::string& path) override;
    cl_int Load(cl_context& context, cl_command_queue& queue, cl_mem* memory) override;
    void DumpToString(std::string& out) const override;
    void serializeVariable() override;
    // Also while a field variable's bytes are out of date.
    bool NeedToSerialize() const override;
    void print() const override;
    void Initialize(std::string* error, bool doInit, unsigned skip) override;
    using VornakBufferVariable::Initialize;
    const void* itemAt(unsigned index) const override;
    void* itemAt(unsigned index) override;
    const void* at(unsigned index, unsigned component) const override;
    std::string asString(unsigned index, unsigned component) const override;
    void SetItemAt(unsigned index, unsigned component, const std::string& text) override;
    // Unpacks the values into the fields and writes each field's columns in field order.
    void DumpOutputToFile(const std::string& path) const override;
    void structDefinitionUpdated() override;
    uint32_t TotalMemorySize() const override;
    const void* DataPtr() const override;
    std::string DataTypeStr() const override;
    unsigned TotalBasicTypeElems() const override;
    // The size of one struct value on the device, padding included.
    unsigned OCLElemSize() const override;
    // From now on the fields go where `placement` (of the kernel's compiled struct, for
    // Leaves()) puts them; null: where the OpenCL C rule puts them. Lays the values out anew,
    // and takes the values of a raw values file apart into the fields. Throws, keeping the
    // placement it had, when the placement does not fit the fields or a raw values file holds
    // too few bytes for it.
    void UseFieldPlacement(const FieldPlacement* placement);
    // Also gives back the field buffers' values and the bytes of a raw values file.
    void ReleaseValues() override;
    // Gives back the values as laid out for the device (DataPtr) once a buffer holds them; the
    // fields keep the values, and the next UseFieldPlacement or read-back lays them out again.
    void ReleaseLaidOutValues();

    virtual void UpdateProperties(const std::string& name, const std::string& memSpace,
                                  const std::string& access, unsigned count,
                                  const std::string& source, VornakStructDefinition* definition,
                                  bool randomized, bool allZeroes, ERYXArgIOMode ioMode,
                                  const std::string& memoryFlags, bool readOutputData);
    using VornakBufferVariable::UpdateProperties;

    void createBuffersByStructDef(VornakStructDefinition* definition);
    // Lays the fields' values out in the combined data as the device reads them, and the
    // reverse (which also marks the fields changed, so that their records carry the values).
    void combineData();
    void disassembleData() const;
    // The field that holds struct component `component`, and the component within it.
    void calcStructSubIndex(unsigned component, unsigned* sub, unsigned* field) const;
    bool NeedToAllocateNewBuffer(const VornakStructDefinition* definition, unsigned count) const;

    VornakStructDefinition* StructDefinition() const { return mpStructDefinition; }
    const std::vector<VornakBufferVariable*>& FieldBuffers() const { return mFields; }
    // The bytes of a raw values file the values come from, as they are (none otherwise).
    const std::vector<char>& RawValues() const { return mRawValues; }

private:
    void deleteFields();
    // Reads the raw values file of the source, gives the fields zeroes and, where the file holds
    // enough bytes for the OpenCL C rule, the values it places there.
    void readRawValues();
    // The fields at every depth hold zeroes.
    void zeroFields();

    VornakStructDefinition* mpStructDefinition = nullptr;
    std::vector<char> mCombinedData;
    std::vector<char> mRawValues;
};

} // namespace Zavik::OpenCL::Tools
