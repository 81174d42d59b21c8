// RecordFields.h - checks on the fields of a received variable record.
#pragma once

#include "typedvalues/VornakTypedVariable.h"

#include <cstdint>
#include <string>

namespace Zavik::OpenCL::Tools {

// A basic type byte as the record carries it: read as signed, anything outside 0..11 is the
// invalid type that the typed arrays' factory refuses.
inline EVornakPrimitives ReadBasicType(uint8_t byte, const std::string& name) {
    const int value = static_cast<int8_t>(byte);
    if (value < 0 || value > VORNAK_STRUCT) {
        throw "Failed to allocate memory for '" + name + "' - Invalid arguments";
    }
    return static_cast<EVornakPrimitives>(value);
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
            throw std::string("Serialized struct variable is nested too deeply");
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
