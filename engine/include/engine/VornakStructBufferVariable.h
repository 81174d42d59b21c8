// VornakStructBufferVariable.h - an array of user structs passed to a buffer argument.
//
// Built from a struct definition as one field buffer per struct field (a struct buffer for a
// struct-typed field). The array that OpenCL receives holds each value's fields at the offsets
// OpenCL C gives them (DeviceLayout.h), the values one struct size apart; the serialised record
// carries the field buffers only.
#pragma once

#include "engine/DeviceLayout.h"
#include "engine/VornakBufferVariable.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

class VornakStructDefinition;

class VornakStructBufferVariable : public VornakBufferVariable {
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
    // The size and alignment of one struct value on the device.
    FieldPlace DevicePlace() const;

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
    const std::vector<VornakBufferVariable*>& FieldBuffers() const { return mFieldBuffers; }

private:
    void deleteFields();
    DeviceLayout deviceLayout() const;

    VornakStructDefinition* mpStructDefinition = nullptr;
    std::vector<VornakBufferVariable*> mFieldBuffers;
    std::vector<char> mCombinedData;
};

} // namespace Zavik::OpenCL::Tools
