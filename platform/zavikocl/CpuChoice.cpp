// CpuChoice.cpp - the instruction set of the CPU code, chosen by the kit's CPU name variable.
#include "CpuChoice.h"

#include <common/CpuArchNames.h>

#include <cstring>

namespace Zavik::OpenCL::Driver {

CpuChoice cpuChoiceFor(const char* cpuName) {
    namespace Names = Zavik::OpenCL::Tools;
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
    if (cpuName) {
        for (const auto& level : kLevels) {
            if (std::strcmp(cpuName, level.cpu) == 0) {
                return {level.cpu, level.library};
            }
        }
    }
    return {};
}

} // namespace Zavik::OpenCL::Driver
