// VariableBytes.h - a kernel argument's variable as the payload of the binding call, for the
// wire tests and benchmarks that link the engine.
#pragma once

#include "WireClient.h"

#include "engine/VornakBaseVariable.h"

#include <vector>

namespace ServerTesting {

inline Bytes variableArg(Zavik::OpenCL::Tools::VornakBaseVariable& variable) {
    variable.serializeVariable();
    std::vector<char> bytes;
    variable.copySerializedData(bytes);
    return Bytes(bytes.begin(), bytes.end());
}

} // namespace ServerTesting
