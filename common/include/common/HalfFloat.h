// HalfFloat.h - IEEE 754 binary16: round to nearest even, and the exact way back.
#pragma once

#include <CL/cl.h>

cl_half float2half_rte(float value);
float half2float(unsigned short half);
// Count of leading zero bits over 32 bits; 32 for 0.
int CountLeadingZeros32(unsigned int x);
