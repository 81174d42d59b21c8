// VariableFactory.cpp - DeSerializeVariable: the variable of the right kind from a record's bytes.
//
// The one place of the engine that knows every kind of variable, so that the base class's own
// code stays free of its subclasses.
#include "engine/VornakBaseVariable.h"

#include "common/KitError.h"
#include "engine/VornakBufferVariable.h"
#include "engine/VornakImageVariable.h"
#include "engine/VornakSamplerVariable.h"
#include "engine/VornakStructBufferVariable.h"
#include "engine/VornakStructUniformVariable.h"
#include "engine/VornakUniformVariable.h"

#include <string>
#include <utility>

namespace Zavik::OpenCL::Tools {

// Creates the variable whose kind is named by the first byte of a serialized record, the byte that
// writeHeader puts there and the base constructor checks again. The pointer overload makes the
// choice, the vector overload forwards to it, and the shared-block overload first picks out
// buffers and images. The object comes from plain new, so the caller owns it. Null or empty input
// throws.
VornakBaseVariable* VornakBaseVariable::DeSerializeVariable(const char* bytes, std::size_t size) {
    if (bytes == nullptr) {
        throw KitError("Null pointer provided.\nCan't create new variable.");
    }
    if (size == 0) {
        throw KitError("Serialized variable data is truncated");
    }
    // Plain char may be signed, so without the cast a byte above 127 would turn negative.
    switch (static_cast<unsigned char>(bytes[0])) {
    case VORNAK_VAR_BUFFER:
        return new VornakBufferVariable(bytes, size);
    case VORNAK_VAR_STRUCT_BUFFER:
        return new VornakStructBufferVariable(bytes, size);
    case VORNAK_VAR_IMAGE:
        return new VornakImageVariable(bytes, size);
    case VORNAK_VAR_SAMPLER:
        return new VornakSamplerVariable(bytes, size);
    case VORNAK_VAR_UNIFORM:
        return new VornakUniformVariable(bytes, size);
    case VORNAK_VAR_STRUCT_UNIFORM:
        return new VornakStructUniformVariable(bytes, size);
    default:
        // An unknown kind gives null, not an exception, so callers have to test the result.
        return nullptr;
    }
}

VornakBaseVariable* VornakBaseVariable::DeSerializeVariable(const std::vector<char>& bytes) {
    return DeSerializeVariable(bytes.data(), bytes.size());
}

VornakBaseVariable* VornakBaseVariable::DeSerializeVariable(std::shared_ptr<char> block,
                                                            std::size_t size) {
    const char* bytes = block.get();
    // Buffers and images are handed the shared block along with the bytes. Null and empty blocks
    // fail these tests and get their error from the overload below.
    if (bytes != nullptr && size != 0 &&
        static_cast<unsigned char>(bytes[0]) == VORNAK_VAR_BUFFER) {
        return new VornakBufferVariable(bytes, size, std::move(block));
    }
    if (bytes != nullptr && size != 0 && static_cast<unsigned char>(bytes[0]) == VORNAK_VAR_IMAGE) {
        return new VornakImageVariable(bytes, size, std::move(block));
    }
    // The other kinds see only the raw pointer; this function's hold on the block ends when it
    // returns.
    return DeSerializeVariable(bytes, size);
}

} // namespace Zavik::OpenCL::Tools
