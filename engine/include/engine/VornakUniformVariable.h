// VornakUniformVariable.h - one scalar or vector value passed to a kernel argument by value.
#pragma once

#include "engine/VornakBaseVariable.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

class VornakUniformVariable : public VornakBaseVariable {
public:
    // Makes the one-element typed array at once; the struct basic type makes none.
    VornakUniformVariable(const std::string& name, const std::string& memSpace,
                          const std::string& access, EVornakPrimitives basicType, unsigned width,
                          const std::string& fullDataType);
    // One serialised record of kind uniform, exactly `size` bytes.
    VornakUniformVariable(const char* bytes, std::size_t size);
    ~VornakUniformVariable() override;

    // A value passed by value is never read back: 0, and no file.
    float DumpOutputToFile(cl_context& context, cl_command_queue& queue, cl_mem* memory,
                           const std::string& path) override;
    void serializeVariable() override;
    void print() const override;

    virtual const void* itemAt(unsigned index) const;
    virtual void* itemAt(unsigned index);
    // Reads a value list into the element, passing over `skip` leading values: `components`
    // is the list split at its commas (VornakTypedVariable::SplitValueList). A by-value text is
    // always a value list, never the name of a file.
    virtual void Initialize(const std::vector<std::string>& components, unsigned skip);
    // The same from the list's text.
    void Initialize(const std::string& values, unsigned skip);
    using VornakBaseVariable::Initialize;
    virtual const void* at(unsigned component);
    // The components joined by "," without blanks.
    virtual std::string asString();
    virtual std::string asString(unsigned component);
    virtual EVornakPrimitives BasicType() const { return mBasicType; }
    virtual unsigned ElemSize() const { return mElemSize; }
    virtual cl_int SetKernelArg(cl_kernel& kernel, unsigned index);
    virtual unsigned OCLElemSize() const;
    virtual unsigned TotalBasicTypeElems() const { return mElemSize; }
    virtual void structDefinitionUpdated() {}
    virtual bool isStructDefChanged() { return false; }

    const void* Value() const { return itemAt(0); }

protected:
    // Reads the common part of a uniform or struct uniform record (basic type and width) after
    // the header.
    VornakUniformVariable(EVornakVariableType type, const char* bytes, std::size_t size);
    void readUniformFields();
    void writeUniformFields();
    VornakTypedVariable& typedArray() const;

    EVornakPrimitives mBasicType = VORNAK_STRUCT;
    unsigned mElemSize = 1;
    std::unique_ptr<VornakTypedVariable> mpTypedVariable;
};

} // namespace Zavik::OpenCL::Tools
