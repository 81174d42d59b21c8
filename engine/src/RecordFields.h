// RecordFields.h - checks on the fields of a received variable record.
#pragma once

#include "common/KitError.h"
#include "typedvalues/VornakTypedVariable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

// A basic type byte as the record carries it: read as signed, anything outside 0..11 is the
// invalid type that the typed arrays' factory refuses.
inline EVornakPrimitives ReadBasicType(uint8_t byte, const std::string& name) {
    const int value = static_cast<int8_t>(byte);
    if (value < 0 || value > VORNAK_STRUCT) {
        throw KitError("Failed to allocate memory for '" + name + "' - Invalid arguments");
    }
    return static_cast<EVornakPrimitives>(value);
}

// Every value of a received array must cost bytes of the record: with elements of no bytes the
// count alone (up to 4 G values) would set the work of packing them, however short the record.
// `what` names the record ("struct buffer sb").
inline void RefuseEmptyElements(uint64_t elementBytes, const std::string& what) {
    if (elementBytes == 0) {
        throw KitError("Serialized " + what + " has elements of no bytes");
    }
}

// A record's type text names the type of its values: a built-in type (a typedef or a struct's
// name says nothing of them) must be the one the type code and width give, or the values would
// be read, checked and shown as another type than the one sent.
inline void RefuseTypeTextOfOtherValues(const std::string& typeText, EVornakPrimitives primitive,
                                        unsigned width, const std::string& name) {
    EVornakPrimitives textPrimitive = VORNAK_STRUCT;
    unsigned textWidth = 1;
    VornakTypedVariable::BreakTypeToParts(typeText, textPrimitive, textWidth);
    if (textPrimitive != VORNAK_STRUCT && (textPrimitive != primitive || textWidth != width)) {
        throw KitError("Serialized variable " + name + " is of type " + typeText +
                       " but its values are of type code " +
                       std::to_string(static_cast<int>(primitive)) + " and width " +
                       std::to_string(width));
    }
}

} // namespace Zavik::OpenCL::Tools

namespace Zavik::OpenCL::Tools {

// Counts how deeply struct records are nested while one is read, so that a crafted record
// cannot exhaust the stack.
class NestingGuard {
public:
    NestingGuard() {
        if (++depth() > kMaxDepth) {
            --depth();
            throw KitError("Serialized struct variable is nested too deeply");
        }
    }
    ~NestingGuard() { --depth(); }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    static constexpr int kMaxDepth = 64;
    static int& depth() {
        thread_local int value = 0;
        return value;
    }
};

} // namespace Zavik::OpenCL::Tools

namespace Zavik::OpenCL::Tools {

// What a struct variable answers from its field variables (buffers or uniforms).
template <typename Field> bool AnyFieldNeedsSerialize(const std::vector<Field*>& fields) {
    for (const Field* field : fields) {
        if (field->NeedToSerialize()) {
            return true;
        }
    }
    return false;
}

// The field holding struct component `component`, and the component within it; false when the
// struct has fewer components.
template <typename Field>
bool FindStructComponent(const std::vector<Field*>& fields, unsigned component, unsigned* sub,
                         unsigned* field) {
    unsigned before = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const unsigned elems = fields[i]->TotalBasicTypeElems();
        if (component - before < elems) {
            *sub = component - before;
            *field = static_cast<unsigned>(i);
            return true;
        }
        before += elems;
    }
    return false;
}

} // namespace Zavik::OpenCL::Tools
