// VornakSamplerVariable.cpp - sampler properties and the sampler record.
#include "engine/VornakSamplerVariable.h"

#include "common/Constants.h"

#include <iostream>

namespace Zavik::OpenCL::Tools {

// Holds a sampler argument: whether coordinates are normalized, and the addressing and filter
// modes as text. It has no values of its own, so its record is the base part followed by these
// three properties, read and written in the same order. The base class is given fixed settings, a
// global input that is not read back.
VornakSamplerVariable::VornakSamplerVariable(const std::string& name, bool normalizedCoordinates,
                                             const std::string& addressingMode,
                                             const std::string& filterMode)
    : VornakBaseVariable(VORNAK_VAR_SAMPLER, name, "__global", "READ_WRITE", DEFAULT_MEM_FLAGS,
                         SAMPLER_TYPE_NAME, ARG_INPUT, false),
      mNormalizedCoordinates(normalizedCoordinates), mAddressingMode(addressingMode),
      mFilterMode(filterMode) {}

// Reads the flag first and then the two texts, as serializeVariable writes them; swapping the
// texts in one place only would exchange the modes without an error.
VornakSamplerVariable::VornakSamplerVariable(const char* bytes, std::size_t size)
    : VornakBaseVariable(VORNAK_VAR_SAMPLER, bytes, size) {
    mNormalizedCoordinates = readFlag();
    mAddressingMode = readString();
    mFilterMode = readString();
    finishReading();
}

VornakSamplerVariable::~VornakSamplerVariable() = default;

// A sampler has no output, so nothing is written and the time reported is 0.
float VornakSamplerVariable::DumpOutputToFile(cl_context&, cl_command_queue&, cl_mem*,
                                              const std::string&) {
    return 0;
}

// Passes the base class the same fixed settings as the constructor, but in another order: here the
// I/O mode comes before the memory flags and the type name.
void VornakSamplerVariable::UpdateProperties(const std::string& name, bool normalizedCoordinates,
                                             const std::string& addressingMode,
                                             const std::string& filterMode) {
    VornakBaseVariable::UpdateProperties(name, "__global", "READ_WRITE", ARG_INPUT,
                                         DEFAULT_MEM_FLAGS, SAMPLER_TYPE_NAME, false);
    mNormalizedCoordinates = normalizedCoordinates;
    mAddressingMode = addressingMode;
    mFilterMode = filterMode;
}

void VornakSamplerVariable::serializeVariable() {
    rebuildSerialized([this] {
        writeFlag(mNormalizedCoordinates);
        writeString(mAddressingMode);
        writeString(mFilterMode);
    });
}

void VornakSamplerVariable::print() const {
    VornakBaseVariable::print();
    std::cout << "mAddressingMode: " << mAddressingMode << std::endl;
    std::cout << "mFilterMode: " << mFilterMode << std::endl;
}

} // namespace Zavik::OpenCL::Tools
