// Primitives.h - the basic component types of kernel arguments' values.
#pragma once

namespace Zavik::OpenCL::Tools {

// The basic component type of a kernel argument. The numbers travel as one byte in a
// serialised variable, so they never change.
enum EVornakPrimitives {
    VORNAK_CHAR = 0,
    VORNAK_UCHAR = 1,
    VORNAK_SHORT = 2,
    VORNAK_USHORT = 3,
    VORNAK_LONG = 4,
    VORNAK_ULONG = 5,
    VORNAK_INT = 6,
    VORNAK_UINT = 7,
    VORNAK_FLOAT = 8,
    VORNAK_DOUBLE = 9,
    VORNAK_HALF = 10,
    VORNAK_STRUCT = 11
};

} // namespace Zavik::OpenCL::Tools
