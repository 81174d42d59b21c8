// TypedArrayFamilies.h - the ten component families of typed arrays, in one list for the factory
// and for the instantiation of the template: basic type, storage type at width 1, component
// type and the prefix of the OpenCL host vector types. Half is the one array outside the list.
#pragma once

#define VORNAK_TYPED_ARRAY_FAMILIES(X)                                                             \
    X(VORNAK_CHAR, signed char, char, cl_char)                                                     \
    X(VORNAK_UCHAR, unsigned char, unsigned char, cl_uchar)                                        \
    X(VORNAK_SHORT, short, short, cl_short)                                                        \
    X(VORNAK_USHORT, unsigned short, unsigned short, cl_ushort)                                    \
    X(VORNAK_LONG, long, long long, cl_long)                                                       \
    X(VORNAK_ULONG, unsigned long, unsigned long long, cl_ulong)                                   \
    X(VORNAK_INT, int, int, cl_int)                                                                \
    X(VORNAK_UINT, unsigned int, unsigned int, cl_uint)                                            \
    X(VORNAK_FLOAT, float, float, cl_float)                                                        \
    X(VORNAK_DOUBLE, double, double, cl_double)
