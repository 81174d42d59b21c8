// HalfFloat.cpp - half-precision conversion.
#include "common/HalfFloat.h"

#include <cstdint>
#include <cstring>

namespace {

uint32_t FloatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float BitsFloat(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

cl_half float2half_rte(float value) {
    const uint32_t bits = FloatBits(value);
    const auto sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    const uint32_t magnitudeBits = bits & 0x7FFFFFFFu;
    const float a = BitsFloat(magnitudeBits);

    if (magnitudeBits > 0x7F800000u) {
        // A quiet NaN keeping the top of the payload.
        return static_cast<cl_half>(sign | 0x7C00u | 0x0200u | ((magnitudeBits >> 13) & 0x03FFu));
    }
    if (a >= 65520.0f) {
        return static_cast<cl_half>(sign | 0x7C00u);
    }
    if (a <= 0x1p-25f) {
        return sign; // 2^-25 is the tie between 0 and the smallest subnormal: even is 0
    }
    if (a < 0x3p-25f) {
        return static_cast<cl_half>(sign | 0x0001u);
    }
    if (a < 0x1p-14f) {
        // Subnormal result: a x 2^-125 is a float subnormal whose bits are the half mantissa,
        // rounded by the float unit to nearest even. It may carry into 0x0400.
        const volatile float scaled = a * 0x1p-125f;
        return static_cast<cl_half>(sign | FloatBits(scaled));
    }
    // Round to 11 significant bits: adding and removing c = 2^(exponent of a + 13) leaves
    // 10 fraction bits, rounded to nearest even; a carry moves into the exponent.
    const float c = BitsFloat((magnitudeBits & 0x7F800000u) + (13u << 23));
    const volatile float sum = a + c;
    const float rounded = sum - c;
    const float rebiased = rounded * 0x1p-112f;
    return static_cast<cl_half>(sign | (FloatBits(rebiased) >> 13));
}

int CountLeadingZeros32(unsigned int x) {
    return x == 0 ? 32 : __builtin_clz(x);
}

float half2float(unsigned short half) {
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
    const uint32_t e = (half >> 10) & 0x1Fu;
    const uint32_t m = half & 0x03FFu;
    if (e == 0) {
        if (m == 0) {
            return BitsFloat(sign);
        }
        const uint32_t shifted = m << 13;
        const int n = CountLeadingZeros32(shifted);
        const uint32_t mantissa = (shifted << (n - 8)) & 0x007FFFFFu;
        const uint32_t exponent = static_cast<uint32_t>(121 - n);
        return BitsFloat(sign | (exponent << 23) | mantissa);
    }
    if (e == 31) {
        return BitsFloat(m == 0 ? (sign | 0x7F800000u) : (sign | 0x7FC00000u | (m << 13)));
    }
    return BitsFloat(sign | ((e + 112) << 23) | (m << 13));
}
