// VornakBufferVariable.h - an array of scalar or vector elements passed to a buffer argument.
//
// The values live in a typed array that is made on the first Initialize and filled from the value
// source once; most value operations forward to it.
#pragma once

#include "engine/VornakBaseVariable.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

class VornakBufferVariable : public VornakBaseVariable {
public:
    VornakBufferVariable(const std::string& name, const std::string& memSpace,
                         const std::string& access, EVornakPrimitives basicType, unsigned width,
                         const std::string& fullDataType, unsigned count, const std::string& source,
                         bool randomized, bool allZeroes, ERYXArgIOMode ioMode,
                         const std::string& memoryFlags, bool readOutputData);
    // One serialised record of kind buffer, exactly `size` bytes. With `block`, whose first
    // bytes are the record, the values stay in the block (see DeSerializeVariable).
    VornakBufferVariable(const char* bytes, std::size_t size,
                         std::shared_ptr<char> block = nullptr);
    ~VornakBufferVariable() override;

    float DumpOutputToFile(cl_context& context, cl_command_queue& queue, cl_mem* memory,
                           const std::string& path) override;
    cl_int Load(cl_context& context, cl_command_queue& queue, cl_mem* memory) override;
    void DumpToString(std::string& out) const override;
    void serializeVariable() override;
    // The record's head, then the typed array's values where they are.
    std::vector<SerializedPart> serializedParts() override;
    void print() const override;

    // Makes the typed array when there is none and, with doInit, fills it from the source once.
    // Texts thrown on the way go to *error (when given) and are not passed on.
    virtual void Initialize(std::string* error, bool doInit, unsigned skip);
    using VornakBaseVariable::Initialize;
    virtual const void* itemAt(unsigned index) const;
    virtual void* itemAt(unsigned index);
    virtual const void* at(unsigned index, unsigned component) const;
    virtual std::string asString(unsigned index, unsigned component) const;
    virtual void SetItemAt(unsigned index, unsigned component, const std::string& text);
    using VornakBaseVariable::UpdateProperties;
    virtual void UpdateProperties(const std::string& name, const std::string& memSpace,
                                  const std::string& access, EVornakPrimitives basicType,
                                  unsigned width, const std::string& fullDataType, unsigned count,
                                  const std::string& source, bool randomized, bool allZeroes,
                                  ERYXArgIOMode ioMode, const std::string& memoryFlags,
                                  bool readOutputData);
    // Writes the values CSV file, to the right of the lines of a file already at `path`.
    virtual void DumpOutputToFile(const std::string& path) const;
    virtual void structDefinitionUpdated() {}
    virtual unsigned BufferSize() const { return mCount; }
    virtual uint32_t TotalMemorySize() const;
    virtual const void* DataPtr() const;
    // The received block the values stayed in (see DeSerializeVariable); null when the variable
    // holds them itself.
    std::shared_ptr<char> ValuesBlock() const;
    virtual std::string DataTypeStr() const;
    virtual EVornakPrimitives BasicType() const { return mBasicType; }
    virtual unsigned ElemSize() const { return mElemSize; }
    virtual unsigned TotalBasicTypeElems() const { return mElemSize; }
    virtual bool IsRandomized() const { return mRandomized; }
    virtual bool AllZeroes() const { return mAllZeroes; }
    virtual unsigned OCLElemSize() const;
    // A "__local" buffer carries only its size and is not shown to the user.
    virtual bool IsHiddenFromUser() const { return mMemSpace == "__local"; }

    bool NeedToAllocateNewBuffer(EVornakPrimitives basicType, unsigned width, unsigned count) const;
    bool NeedToInitNewBuffer(const std::string& source, bool randomized, bool allZeroes) const;
    // The values have been filled (from the source, or from received bytes).
    bool IsInitialized() const { return mInitialized; }
    // Gives back the memory of values that the next Initialize can make again the same from the
    // source (values of a file or list, or zeroes; random values stay), and of the zeroes a
    // failed Initialize left in their place. The storage then holds no values, as after
    // Initialize without them, and the next Initialize reads the source again.
    virtual void ReleaseValues();
    // The values become zeroes, whatever the source: the storage is made where there is none.
    void FillWithZeroes();

protected:
    // Reads the common part of a buffer or struct buffer record (count, basic type, width and
    // the two flags) after the header.
    VornakBufferVariable(EVornakVariableType type, const char* bytes, std::size_t size);
    void readBufferFields();
    void writeBufferFields();
    VornakTypedVariable& typedArray(const char* missingText) const;
    // Replaces the typed array with one of the variable's own type, count and flags, without
    // values (none for a struct type).
    void makeTypedArray();

    unsigned mCount = 0;
    EVornakPrimitives mBasicType = VORNAK_STRUCT;
    unsigned mElemSize = 1;
    std::unique_ptr<VornakTypedVariable> mpTypedVariable;
    bool mRandomized = false;
    bool mAllZeroes = false;
    bool mInitialized = false;
    // The record's head as serializedParts last made it.
    std::vector<char> mSentHead;
};

} // namespace Zavik::OpenCL::Tools
