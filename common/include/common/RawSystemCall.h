// RawSystemCall.h - system calls for a fault handler that may run on a thread a kernel damaged.
//
// The C library's wrappers read the calling thread's control block (errno, the cancellation
// state, the thread's own id), which a kernel that wrote past a private array may have
// overwritten: a handler that went through them would fault again and take its report down with
// it. These make the call with the processor's own instruction and return the result or the
// negated error number, touching nothing but registers.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

// For the functions of a fault handler: no sanitizer bookkeeping (which may read the thread's
// state) and no stack-protector canary (which lives in the thread's control block).
#define KIT_SIGNAL_SAFE __attribute__((no_sanitize("address", "undefined"), no_stack_protector))

namespace Zavik::OpenCL::Tools {

KIT_SIGNAL_SAFE inline long RawSystemCall(long number, long a = 0, long b = 0, long c = 0,
                                          long d = 0) {
#if defined(__x86_64__)
    long result;
    register long r10 __asm__("r10") = d;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
                     : "rcx", "r11", "memory");
    return result;
#else
    // Elsewhere through the C library, with errno kept as it was.
    const int saved = errno;
    long result = syscall(number, a, b, c, d);
    if (result == -1) {
        result = -errno;
    }
    errno = saved;
    return result;
#endif
}

} // namespace Zavik::OpenCL::Tools
