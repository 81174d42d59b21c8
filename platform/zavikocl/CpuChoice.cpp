// CpuChoice.cpp - the instruction set of the CPU code, chosen by the kit's CPU name variable.
#include "CpuChoice.h"

#include <common/CpuArchNames.h>

#include <cstdlib>
#include <cstring>

namespace Zavik::OpenCL::Driver {

namespace Names = Zavik::OpenCL::Tools;

const char* hostKitCpuName() {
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
    for (const char* name : {cpuName, hostCpuName}) {
        if (name) {
            for (const auto& level : kLevels) {
                if (std::strcmp(name, level.cpu) == 0) {
                    return {level.cpu, level.library};
                }
            }
        }
    }
    return {};
}

} // namespace Zavik::OpenCL::Driver
