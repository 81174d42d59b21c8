// VariableRecordFuzzer.cpp - the variable record reader over arbitrary bytes. A record is either
// refused with a text or read; a record that was read is written again, and that record must
// read back and write the very same bytes.
#include "common/KitError.h"
#include "engine/VornakBaseVariable.h"
#include "typedvalues/VornakTypedVariable.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Zavik::OpenCL::Tools;

namespace {

std::vector<char> written(VornakBaseVariable& variable) {
    variable.serializeVariable();
    std::vector<char> bytes;
    variable.copySerializedData(bytes);
    return bytes;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "variable record: %s\n", what.c_str());
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // What the server allows once the CPU device is chosen.
    VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30, CL_DEVICE_TYPE_CPU);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Exactly the bytes given, on the heap, so that a read past them is seen.
    std::unique_ptr<char[]> record(new char[size > 0 ? size : 1]);
    if (size > 0) {
        std::memcpy(record.get(), data, size);
    }
    std::unique_ptr<VornakBaseVariable> variable;
    try {
        variable.reset(VornakBaseVariable::DeSerializeVariable(record.get(), size));
    } catch (const KitError&) {
        return 0;
    }
    if (!variable) {
        return 0;
    }
    try {
        const std::vector<char> first = written(*variable);
        std::unique_ptr<VornakBaseVariable> again(VornakBaseVariable::DeSerializeVariable(first));
        if (!again) {
            fail("a written record names no kind");
        }
        if (written(*again) != first) {
            fail("a written record does not read back to the same bytes");
        }
    } catch (const KitError& text) {
        fail("a record that was read could not be written and read again: " + text.text());
    }
    return 0;
}
