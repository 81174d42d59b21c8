// VornakUniformVariable.cpp - a by-value argument's one element, and the uniform record.
#include "engine/VornakUniformVariable.h"

#include "RecordFields.h"

#include "common/Constants.h"
#include "common/KitError.h"

namespace Zavik::OpenCL::Tools {

// Holds one by-value kernel argument, a scalar or a vector, in a typed array of a single element,
// and writes and reads its serialized record. Values are set, read and passed to the kernel
// through typedArray, which throws when there is no array. That is the case for the struct basic
// type, where the derived struct uniform keeps the values in its own fields. The record holds the
// basic type and width first, then the value bytes, and the reading constructors must take them in
// that order.
VornakUniformVariable::VornakUniformVariable(const std::string& name, const std::string& memSpace,
                                             const std::string& access, EVornakPrimitives basicType,
                                             unsigned width, const std::string& fullDataType)
    : VornakBaseVariable(basicType == VORNAK_STRUCT ? VORNAK_VAR_STRUCT_UNIFORM
                                                    : VORNAK_VAR_UNIFORM,
                         name, memSpace, access, DEFAULT_MEM_FLAGS, fullDataType, ARG_INPUT, true),
      mBasicType(basicType), mElemSize(width) {
    mpTypedVariable.reset(VornakTypedVariable::Create(
        name, fullDataType, 1, basicType, width, DEFAULT_MEM_FLAGS, memSpace, access, ARG_INPUT));
    if (!mpTypedVariable && basicType != VORNAK_STRUCT) {
        throw KitError("Failed to create the uniform for '" + name + "'");
    }
}

// Reads just the part shared by plain and struct uniforms, and leaves the cursor after it so that
// the derived class can read its own fields.
VornakUniformVariable::VornakUniformVariable(EVornakVariableType type, const char* bytes,
                                             std::size_t size)
    : VornakBaseVariable(type, bytes, size) {
    readUniformFields();
}

VornakUniformVariable::VornakUniformVariable(const char* bytes, std::size_t size)
    : VornakUniformVariable(VORNAK_VAR_UNIFORM, bytes, size) {
    // Only a struct has no typed array; a plain uniform of it would be a value of no bytes.
    if (mBasicType == VORNAK_STRUCT) {
        RefuseEmptyElements(0, "uniform " + mName);
    }
    // Comes before Create, so that a type text which does not fit the basic type and width is
    // refused before an array is built from it.
    RefuseTypeTextOfOtherValues(mFullDataType, mBasicType, mElemSize, mName);
    // The received memory flags and IO mode stay in the header fields, not in the element.
    mpTypedVariable.reset(VornakTypedVariable::Create(mName, mFullDataType, 1, mBasicType,
                                                      mElemSize, DEFAULT_MEM_FLAGS, mMemSpace,
                                                      mAccess, ARG_INPUT));
    // Initialize gets the number of bytes left as its limit and does not move the cursor;
    // skipBytes then steps over the value, so that finishReading sees the true end of the record.
    mpTypedVariable->Initialize(readCursor(), bytesLeft());
    skipBytes(mpTypedVariable->TotalMemorySize());
    finishReading();
}

VornakUniformVariable::~VornakUniformVariable() = default;

void VornakUniformVariable::readUniformFields() {
    mBasicType = ReadBasicType(readByte(), mName);
    mElemSize = readU32();
}

// Must mirror readUniformFields: one byte for the basic type, then the width as 32 bits.
void VornakUniformVariable::writeUniformFields() {
    writeByte(static_cast<uint8_t>(mBasicType));
    writeU32(mElemSize);
}

// The single way to the element, so that a missing array ends in a KitError and not in a null
// dereference.
VornakTypedVariable& VornakUniformVariable::typedArray() const {
    // Only a plain uniform of the struct basic type has no element.
    if (!mpTypedVariable) {
        throw KitError("The uniform '" + mName + "' holds no value");
    }
    return *mpTypedVariable;
}

// A by-value argument is input only, so there is no output to write and the time reported is 0.
float VornakUniformVariable::DumpOutputToFile(cl_context&, cl_command_queue&, cl_mem*,
                                              const std::string&) {
    return 0;
}

// There is one element, so the index is ignored and element 0 is returned.
const void* VornakUniformVariable::itemAt(unsigned) const {
    return typedArray().itemAt(0);
}

void* VornakUniformVariable::itemAt(unsigned) {
    return typedArray().itemAt(0);
}

void VornakUniformVariable::Initialize(const std::vector<std::string>& components, unsigned skip) {
    typedArray().InitializeFromList(components, skip);
}

void VornakUniformVariable::Initialize(const std::string& values, unsigned skip) {
    Initialize(VornakTypedVariable::SplitValueList(values), skip);
}

// The index picks a component inside the one element, such as 2 for the third value of a 4-wide
// vector.
const void* VornakUniformVariable::at(unsigned component) {
    return typedArray().at(0, component);
}

// Component 0 is written before the loop so that commas fall only between values: a width of 3
// gives "1,2,3" and a width of 1 has no comma.
std::string VornakUniformVariable::asString() {
    std::string text = asString(0);
    for (unsigned component = 1; component < ElemSize(); ++component) {
        text += "," + asString(component);
    }
    return text;
}

std::string VornakUniformVariable::asString(unsigned component) {
    return typedArray().asString(0, component);
}

cl_int VornakUniformVariable::SetKernelArg(cl_kernel& kernel, unsigned index) {
    return typedArray().SetKernelArg(kernel, index);
}

unsigned VornakUniformVariable::OCLElemSize() const {
    return typedArray().OCLElemSize();
}

void VornakUniformVariable::serializeVariable() {
    rebuildSerialized([this] {
        writeUniformFields();
        // A struct uniform has no array of its own, so this would write just the type and width.
        if (mpTypedVariable) {
            // The array has to build its serialized form first, because the pointer and size taken
            // next describe that result.
            mpTypedVariable->SerializeVariable();
            char* values = nullptr;
            mpTypedVariable->GetSerializedData(&values);
            writeBlock(values, mpTypedVariable->SerializedDataSize());
        }
    });
}

void VornakUniformVariable::print() const {
    VornakBaseVariable::print();
}

} // namespace Zavik::OpenCL::Tools
