// HostNuma.h - NUMA nodes, processor affinity and thread ids; a tid of 0 is the calling thread.
#pragma once

#include <sched.h>

#include <cstddef>

namespace Zavik::OpenCL::Utils {

unsigned long GetMaxNumaNode();
bool GetProcessorMaskFromNumaNode(unsigned long node, cpu_set_t* mask, unsigned int* count);

} // namespace Zavik::OpenCL::Utils

bool clIsNumaAvailable();
void clNUMASetLocalNodeAlloc();
int clSetThreadAffinityMask(cpu_set_t* mask, int tid);
int clGetThreadAffinityMask(cpu_set_t* mask, int tid);
int clSetThreadAffinityToCore(unsigned int core, int tid);
int clResetThreadAffinityMask(int tid);
bool clTranslateAffinityMask(cpu_set_t* mask, unsigned int* cpus, size_t count);
int clMyThreadId();
int clMyParentThreadId();
