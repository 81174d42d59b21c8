// EVornakVariableType.h - the kind of a kernel argument's value.
#pragma once

namespace Zavik::OpenCL::Tools {

// The numbers travel as the first byte of a serialised variable, so they never change.
enum EVornakVariableType {
    VORNAK_VAR_BUFFER = 0,
    VORNAK_VAR_STRUCT_BUFFER = 1,
    VORNAK_VAR_IMAGE = 2,
    VORNAK_VAR_SAMPLER = 3,
    VORNAK_VAR_UNIFORM = 4,
    VORNAK_VAR_STRUCT_UNIFORM = 5
};

} // namespace Zavik::OpenCL::Tools
