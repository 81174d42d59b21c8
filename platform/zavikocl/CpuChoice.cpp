// CpuChoice.cpp - the instruction set of the CPU code, chosen by the kit's CPU name variable.
#include "CpuChoice.h"

#include <common/CpuArchNames.h>

#include <cstdlib>
#include <cstring>

namespace Zavik::OpenCL::Driver {

namespace Names = Zavik::OpenCL::Tools;

// The tests run from the widest level down, so the first hit is the highest: a host with AVX2 also
// has SSSE3 but returns at the first test. Driver::load passes the result to cpuChoiceFor as the
// fallback name.
const char* hostKitCpuName() {
    // Only the variable's presence counts, so even an empty value or "0" skips the detection.
    if (std::getenv(Names::kCpuDetectBypassVariable)) {
        return Names::kCpuNameAVX2;
    }
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        return Names::kCpuNameAVX2;
    }
    if (__builtin_cpu_supports("avx")) {
        return Names::kCpuNameAVX;
    }
    if (__builtin_cpu_supports("sse4.2")) {
        return Names::kCpuNameSSE42;
    }
    if (__builtin_cpu_supports("ssse3")) {
        return Names::kCpuNameSSSE3;
    }
    return nullptr;
}

// A name with no branch here gives false, so a further processor name needs its own test.
bool hostRunsCodeFor(const std::string& cpu) {
    __builtin_cpu_init();
    if (cpu == "x86-64") {
        return true;
    }
    if (cpu == "core2") {
        return __builtin_cpu_supports("ssse3");
    }
    if (cpu == "penryn") {
        return __builtin_cpu_supports("sse4.1");
    }
    if (cpu == "sandybridge") {
        return __builtin_cpu_supports("avx");
    }
    if (cpu == "haswell") {
        // AVX2 alone is not enough: code generated for this processor may also use FMA and BMI2
        // instructions.
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
               __builtin_cpu_supports("bmi2");
    }
    if (cpu == "skylake-avx512") {
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
               __builtin_cpu_supports("avx512cd");
    }
    return false;
}

CpuChoice cpuChoiceFor(const char* cpuName, const char* hostCpuName) {
    // The compiler has no SSE4.2 variant of its CPU library; the SSE4.1 one is the nearest.
    static const struct {
        const char* cpu;
        const char* library;
    } kLevels[] = {
        {Names::kCpuNameSSSE3, "ssse3"},
        {Names::kCpuNameSSE42, "sse41"},
        {Names::kCpuNameAVX, "avx"},
        {Names::kCpuNameAVX2, "avx2"},
    };
    // The variable's value goes first, the host's level second. An unknown value such as "foo"
    // matches no row, so a host name of kCpuNameAVX then gives that name with "avx".
    for (const char* name : {cpuName, hostCpuName}) {
        if (name) {
            for (const auto& level : kLevels) {
                if (std::strcmp(name, level.cpu) == 0) {
                    return {level.cpu, level.library};
                }
            }
        }
    }
    // Both strings stay empty, and Driver::giveEnvironment then adds no POCL_KERNELLIB_NAME.
    return {};
}

} // namespace Zavik::OpenCL::Driver
