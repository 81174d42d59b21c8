// StructLayoutCases.h - struct declarations a kernel takes by value and in a buffer, each with
// the kit's definition of it, its fields as the kernel names them, values every field type holds
// exactly, and the same struct as a plain host's C compiler lays it out: the OpenCL C defaults,
// packing, alignment attributes and pragmas, nested structs and array members. The analyzer's
// and the debugger's tests run the same table against a plain OpenCL host.
#pragma once

#include "StructRows.h"

#include <CL/cl.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstring>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace engine_test {

using Values = std::vector<double>;
using CaseBytes = std::vector<char>;

template <typename T> inline CaseBytes CaseBytesOf(const T& value) {
    const char* at = reinterpret_cast<const char*>(&value);
    return CaseBytes(at, at + sizeof value);
}

// The same structs as the host's C compiler lays them out, padding zeroed.
struct CharInt {
    cl_char c;
    cl_int n;
};
struct IntFloatFloat4 {
    cl_int n;
    cl_float f;
    cl_float4 v;
};
struct CharDouble {
    cl_char c;
    cl_double d;
};
struct ShortFloat2 {
    cl_short s;
    cl_float2 v;
};
struct CharNestedChar {
    cl_char c;
    ShortFloat2 q;
    cl_char e;
};
struct CharArrayShort {
    cl_char c;
    cl_int a[3];
    cl_short s;
};
struct CharInt3Float {
    cl_char c;
    cl_int3 v;
    cl_float f;
};
struct __attribute__((packed)) PackedCharIntShort {
    cl_char c;
    cl_int n;
    cl_short s;
};
struct IntAlignedInt {
    cl_int n;
    cl_int m __attribute__((aligned(16)));
};
#pragma pack(push, 1)
struct PragmaCharDoubleShort {
    cl_char c;
    cl_double d;
    cl_short s;
};
#pragma pack(pop)

// Filled in place after this, so that the padding stays zero (a copy of the struct need not
// keep its padding).
template <typename T> inline void Zero(T& value) {
    std::memset(static_cast<void*>(&value), 0, sizeof value);
}

struct LayoutCase {
    const char* name;
    const char* types;         // OpenCL C: the struct S, after any struct it holds
    std::vector<Field> fields; // S as the kit defines it; an array member is one field per element
    std::vector<Field> nested; // the fields of Q, when S holds one
    std::vector<const char*> reads; // every component of S, as the kernel names it
    // Values every field type holds exactly.
    Values first;  // the by-value struct and buffer value 0
    Values second; // buffer value 1
    std::function<CaseBytes(const Values&)> inC;
};

inline const LayoutCase kCases[] = {
    {"char then int",
     "typedef struct { char c; int n; } S;",
     {{"char", "c"}, {"int", "n"}},
     {},
     {"c", "n"},
     {7, 42},
     {-3, -123456789},
     [](const Values& v) {
         CharInt s;
         Zero(s);
         s.c = cl_char(v[0]);
         s.n = cl_int(v[1]);
         EXPECT_EQ(offsetof(CharInt, n), 4u);
         return CaseBytesOf(s);
     }},
    {"int, float, float4",
     "typedef struct { int n; float f; float4 v; } S;",
     {{"int", "n"}, {"float", "f"}, {"float4", "v"}},
     {},
     {"n", "f", "v.x", "v.y", "v.z", "v.w"},
     {42, 0.25, 1, 2, 3, 4},
     {-9, -1.5, 5.5, 6, -7, 8e9},
     [](const Values& v) {
         IntFloatFloat4 s;
         Zero(s);
         s.n = cl_int(v[0]);
         s.f = cl_float(v[1]);
         for (int i = 0; i < 4; ++i) {
             s.v.s[i] = cl_float(v[2 + i]);
         }
         EXPECT_EQ(offsetof(IntFloatFloat4, v), 16u);
         return CaseBytesOf(s);
     }},
    {"double after char",
     "typedef struct { char c; double d; } S;",
     {{"char", "c"}, {"double", "d"}},
     {},
     {"c", "d"},
     {-1, 1e300},
     {100, -2.5e-300},
     [](const Values& v) {
         CharDouble s;
         Zero(s);
         s.c = cl_char(v[0]);
         s.d = v[1];
         EXPECT_EQ(offsetof(CharDouble, d), 8u);
         return CaseBytesOf(s);
     }},
    {"nested struct",
     "typedef struct { short s; float2 v; } Q; typedef struct { char c; Q q; char e; } S;",
     {{"char", "c"}, {"Q", "q"}, {"char", "e"}},
     {{"short", "s"}, {"float2", "v"}},
     {"c", "q.s", "q.v.x", "q.v.y", "e"},
     {1, -300, 0.5, 0.75, 2},
     {-4, 32767, -8, 16, 127},
     [](const Values& v) {
         CharNestedChar s;
         Zero(s);
         s.c = cl_char(v[0]);
         s.q.s = cl_short(v[1]);
         s.q.v.s[0] = cl_float(v[2]);
         s.q.v.s[1] = cl_float(v[3]);
         s.e = cl_char(v[4]);
         EXPECT_EQ(offsetof(CharNestedChar, q), 8u);
         EXPECT_EQ(offsetof(CharNestedChar, e), 24u);
         return CaseBytesOf(s);
     }},
    {"array member",
     "typedef struct { char c; int a[3]; short s; } S;",
     {{"char", "c"}, {"int", "a0"}, {"int", "a1"}, {"int", "a2"}, {"short", "s"}},
     {},
     {"c", "a[0]", "a[1]", "a[2]", "s"},
     {3, 10, 20, 30, -2},
     {-5, -10, 0, 2147483647, 1000},
     [](const Values& v) {
         CharArrayShort s;
         Zero(s);
         s.c = cl_char(v[0]);
         for (int i = 0; i < 3; ++i) {
             s.a[i] = cl_int(v[1 + i]);
         }
         s.s = cl_short(v[4]);
         EXPECT_EQ(offsetof(CharArrayShort, s), 16u);
         return CaseBytesOf(s);
     }},
    {"3-component vector",
     "typedef struct { char c; int3 v; float f; } S;",
     {{"char", "c"}, {"int3", "v"}, {"float", "f"}},
     {},
     {"c", "v.x", "v.y", "v.z", "f"},
     {9, 1, -2, 3, 0.125},
     {-9, 400, 500, -600, -64},
     [](const Values& v) {
         CharInt3Float s;
         Zero(s);
         s.c = cl_char(v[0]);
         for (int i = 0; i < 3; ++i) {
             s.v.s[i] = cl_int(v[1 + i]);
         }
         s.f = cl_float(v[4]);
         EXPECT_EQ(offsetof(CharInt3Float, v), 16u);
         EXPECT_EQ(offsetof(CharInt3Float, f), 32u);
         return CaseBytesOf(s);
     }},
    {"packed attribute",
     "typedef struct __attribute__((packed)) { char c; int n; short s; } S;",
     {{"char", "c"}, {"int", "n"}, {"short", "s"}},
     {},
     {"c", "n", "s"},
     {3, 100, 7},
     {4, 200, 8},
     [](const Values& v) {
         PackedCharIntShort s;
         Zero(s);
         s.c = cl_char(v[0]);
         s.n = cl_int(v[1]);
         s.s = cl_short(v[2]);
         EXPECT_EQ(sizeof(PackedCharIntShort), 7u);
         return CaseBytesOf(s);
     }},
    {"aligned member",
     "typedef struct { int n; int m __attribute__((aligned(16))); } S;",
     {{"int", "n"}, {"int", "m"}},
     {},
     {"n", "m"},
     {-1, 2147483647},
     {65536, -65536},
     [](const Values& v) {
         IntAlignedInt s;
         Zero(s);
         s.n = cl_int(v[0]);
         s.m = cl_int(v[1]);
         EXPECT_EQ(offsetof(IntAlignedInt, m), 16u);
         EXPECT_EQ(sizeof(IntAlignedInt), 32u);
         return CaseBytesOf(s);
     }},
    {"pragma pack in the source",
     "#pragma pack(1)\ntypedef struct { char c; double d; short s; } S;",
     {{"char", "c"}, {"double", "d"}, {"short", "s"}},
     {},
     {"c", "d", "s"},
     {-7, 0.1, 1234},
     {8, -1e-300, -32768},
     [](const Values& v) {
         PragmaCharDoubleShort s;
         Zero(s);
         s.c = cl_char(v[0]);
         s.d = cl_double(v[1]);
         s.s = cl_short(v[2]);
         EXPECT_EQ(sizeof(PragmaCharDoubleShort), 11u);
         return CaseBytesOf(s);
     }},
};

// The test name of a case: the letters and digits of its name.
inline std::string CaseName(const ::testing::TestParamInfo<LayoutCase>& param) {
    std::string name;
    for (const char* at = param.param.name; *at != '\0'; ++at) {
        if (std::isalnum(static_cast<unsigned char>(*at)) != 0) {
            name += *at;
        }
    }
    return name;
}

inline void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.name;
}

inline std::string Text(double value) {
    std::ostringstream out;
    out.precision(17);
    out << value;
    return out.str();
}

inline std::string ValueList(const Values& values) {
    std::string text;
    for (double value : values) {
        text += (text.empty() ? "" : ",") + Text(value);
    }
    return text;
}

// The kernel writes the components of st, sb[1] and sb[0], in that order, as doubles.
inline std::string KernelSource(const LayoutCase& c) {
    std::string body;
    const std::size_t n = c.reads.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::string read = c.reads[i];
        body += "  out[" + std::to_string(i) + "] = st." + read + ";\n";
        body += "  out[" + std::to_string(n + i) + "] = sb[1]." + read + ";\n";
        body += "  out[" + std::to_string(2 * n + i) + "] = sb[0]." + read + ";\n";
    }
    return std::string(c.types) +
           "\n__kernel void k(__global double* out, S st, __global S* sb) {\n" + body + "}\n";
}

} // namespace engine_test
