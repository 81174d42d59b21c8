// HostNuma.cpp - NUMA nodes, processor affinity and thread ids.
#include "common/HostNuma.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace Zavik::OpenCL::Utils {

unsigned long GetMaxNumaNode() {
    return 0;
}

bool GetProcessorMaskFromNumaNode(unsigned long, cpu_set_t*, unsigned int*) {
    return false;
}

} // namespace Zavik::OpenCL::Utils

bool clIsNumaAvailable() {
    return false;
}

void clNUMASetLocalNodeAlloc() {}

// Returns what sched_setaffinity returns, 0 or -1 with errno set. A tid of 0 stands for the
// calling thread.
int clSetThreadAffinityMask(cpu_set_t* mask, int tid) {
    return sched_setaffinity(tid, sizeof(cpu_set_t), mask);
}

int clGetThreadAffinityMask(cpu_set_t* mask, int tid) {
    return sched_getaffinity(tid, sizeof(cpu_set_t), mask);
}

int clSetThreadAffinityToCore(unsigned int core, int tid) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    // An index past the set leaves the mask empty, and the kernel refuses an empty mask, so the
    // caller gets -1.
    if (core < CPU_SETSIZE) {
        CPU_SET(core, &mask);
    }
    return clSetThreadAffinityMask(&mask, tid);
}

int clResetThreadAffinityMask(int tid) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (int cpu = 0; cpu < 256; ++cpu) {
        CPU_SET(cpu, &mask);
    }
    return clSetThreadAffinityMask(&mask, tid);
}

// True only when the mask holds exactly count processors. Surplus ones are counted but not
// written: processors 0, 2 and 5 with count 2 store 0 and 2, then return false.
bool clTranslateAffinityMask(cpu_set_t* mask, unsigned int* cpus, size_t count) {
    size_t found = 0;
    for (unsigned int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, mask)) {
            if (found < count) {
                cpus[found] = cpu;
            }
            ++found;
        }
    }
    return found == count;
}

int clMyThreadId() {
    thread_local int id = -1;
    if (id == -1) {
        id = static_cast<int>(syscall(SYS_gettid));
    }
    return id;
}

// On Linux the process id is also the thread id of the main thread.
int clMyParentThreadId() {
    return getpid();
}
