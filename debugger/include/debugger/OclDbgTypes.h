// OclDbgTypes.h - the value formats of the debugger's watch values and the printing of vector
// components.
#pragma once

#include <CL/cl.h>

#include <cstdint>
#include <sstream>

namespace Zavik::OpenCL::Tools::OCL_DBG {

// A scalar type is its base; a vector of 2, 3, 4, 8 or 16 components is the base plus 1 to 5.
enum OCL_TYPE {
    OCL_CHAR = 11,
    OCL_SHORT = 17,
    OCL_INT = 23,
    OCL_LONG = 29,
    OCL_UCHAR = 35,
    OCL_USHORT = 41,
    OCL_UINT = 47,
    OCL_ULONG = 53,
    OCL_HALF = 59,
    OCL_FLOAT = 65,
    OCL_DOUBLE = 71,
    OCL_UNKNOWN = 77,
};

} // namespace Zavik::OpenCL::Tools::OCL_DBG

namespace dbg_format_detail {

inline void writeComponent(std::ostringstream& out, cl_int v) {
    out << v;
}
inline void writeComponent(std::ostringstream& out, cl_uint v) {
    out << uint64_t(v);
}
inline void writeComponent(std::ostringstream& out, cl_short v) {
    out << v;
}
inline void writeComponent(std::ostringstream& out, cl_ushort v) {
    out << uint64_t(v);
}
inline void writeComponent(std::ostringstream& out, cl_long v) {
    out << int64_t(v);
}
inline void writeComponent(std::ostringstream& out, cl_ulong v) {
    out << uint64_t(v);
}
inline void writeComponent(std::ostringstream& out, cl_float v) {
    out << double(v);
}
inline void writeComponent(std::ostringstream& out, cl_double v) {
    out << v;
}

} // namespace dbg_format_detail

// Writes the first `count` components of a four-component value, separated by ",".
template <typename T> void formatVariable(T value, unsigned count, std::ostringstream& out) {
    for (unsigned i = 0; i < count && i < 4; ++i) {
        if (i != 0) {
            out << ",";
        }
        dbg_format_detail::writeComponent(out, value.s[i]);
    }
}

// The same for char vectors: each component is written as its number, not as a character.
template <typename T> void formatVariableAsInt(T value, unsigned count, std::ostringstream& out) {
    for (unsigned i = 0; i < count && i < 4; ++i) {
        if (i != 0) {
            out << ",";
        }
        out << int(value.s[i]);
    }
}
