// RunningKernel.cpp - the prepared texts and paths, and the handler of a kernel's faults.
#include "server/RunningKernel.h"

#include "common/RawSystemCall.h"
#include "engine/GuardedMemory.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/rseq.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace Zavik::OpenCL::Tools {

namespace {

// SIGABRT among them: heap damage a kernel did where no guard could catch it ends the process
// through the C library's checks, at a later allocation.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Texts longer than their buffer are cut: the line is for a person to read.
constexpr std::size_t kTextBytes = 1024;
constexpr std::size_t kPathBytes = 4096;

// What the fault handler reads lies here, in the program's own data, and the lines it writes are
// prepared before each launch: a kernel may have damaged the faulting thread's stack, its control
// block (errno, the thread's own id) and the heap, but not this.
char g_logPath[kPathBytes] = {};
// The running kernel's name and where it runs, and the parts of the lines that name them;
// written only while g_running is false. A buffer's last byte is never written (always zero), so
// that a handler that reads one while it is rewritten still finds its end.
char g_kernel[kTextBytes] = {};
char g_where[kTextBytes] = {};
char g_crashBefore[kTextBytes] = {}; // "Kernel k crashed with "
char g_crashAfter[kTextBytes] = {};  // " in configuration ..."
char g_ranBefore[kTextBytes] = {};   // " after kernel k ran in configuration ..."
std::atomic<bool> g_running{false};

// The noted files: a list that only grows while the server runs, each node complete before it is
// linked in, so that a handler walking it on any thread sees whole paths. The nodes lie in
// mappings of their own, apart from the heap.
struct NotedFile {
    NotedFile* next;
    char path[1];
};
std::atomic<NotedFile*> g_files{nullptr};
struct NoteSpace {
    std::mutex lock;
    unsigned char* free = nullptr;
    std::size_t left = 0;
    std::vector<std::pair<void*, std::size_t>> mappings;
};
NoteSpace g_noteSpace;

// The actions the fault signals had before, as the system holds them, for the handler to put
// back with a system call of its own.
struct SystemAction {
    void* handler;
    unsigned long flags;
    void* restorer;
    unsigned long mask;
};
SystemAction g_previous[NSIG];
std::atomic<bool> g_faulted{false};

// Alternate stacks for the threads that may run a kernel. The runtime starts its own threads, out
// of the server's reach, on stacks a kernel with a large private array can overflow; the fault
// handler then needs a stack of the thread's own to run on. A thread can set only its own, so
// each thread is sent kStackSignal with an offer, which its handler takes when the thread has
// none yet.
const int kStackSignal = SIGRTMIN + 4;
bool g_offersInstalled = false;

enum OfferAnswer : int { Pending, Taken, Declined, Withdrawn };

struct StackOffer {
    std::atomic<pid_t> thread{0};
    std::atomic<int> answer{Withdrawn};
    void* memory = nullptr;
    std::size_t size = 0;
};
StackOffer g_offer;

// The threads asked so far, with the mapping of the stack each took (null when it had one): a
// stack is unmapped once its thread is gone.
struct GivenStack {
    void* mapping;
    std::size_t bytes;
};
std::map<pid_t, GivenStack> g_asked;

void copyText(char* to, std::size_t room, const std::string& text) {
    const std::size_t count = std::min(text.size(), room - 1);
    std::memcpy(to, text.data(), count);
    to[count] = '\0';
}

KIT_SIGNAL_SAFE const char* signalName(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "a signal";
    }
}

// Appends a zero-ended text to `line`, within `room`; safe in a signal handler.
KIT_SIGNAL_SAFE void append(char* line, std::size_t room, std::size_t& used, const char* text) {
    for (; *text != '\0' && used < room; ++text) {
        line[used++] = *text;
    }
}

// Whether the faulting access wrote: the processor tells in the page fault's error code.
KIT_SIGNAL_SAFE bool faultWrote(const void* context) {
#if defined(__x86_64__)
    const auto* saved = static_cast<const ucontext_t*>(context);
    return (saved->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#else
    (void)context;
    return true;
#endif
}

KIT_SIGNAL_SAFE void writeLogLine(const char* line, std::size_t length) {
    if (g_logPath[0] != '\0') {
        const long log =
            RawSystemCall(SYS_openat, AT_FDCWD, reinterpret_cast<long>(g_logPath),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (log >= 0) {
            (void)RawSystemCall(SYS_write, log, reinterpret_cast<long>(line),
                                static_cast<long>(length));
            (void)RawSystemCall(SYS_close, log);
        }
    }
}

// Everything here goes through RawSystemCall: the thread that faulted may be one whose control
// block the kernel overwrote, and the C library reads it in its wrappers. The handler runs on the
// alternate stack given to the thread (see onStackOffer), apart from the stack the kernel used.
KIT_SIGNAL_SAFE void onFault(int signal, siginfo_t* info, void* context) {
    // A kernel's access just outside a buffer the kit placed between guard regions: the access
    // goes on into the guard, and the end of the launch tells which buffer it reached.
    if (signal == SIGSEGV && info != nullptr && info->si_code > 0 && context != nullptr &&
        g_running.load(std::memory_order_acquire) &&
        ClaimGuardFault(info->si_addr, faultWrote(context))) {
        return;
    }
    // One fault is reported; a second thread that faults meanwhile waits for the end.
    if (g_faulted.exchange(true)) {
        for (;;) {
            const struct timespec second = {1, 0};
            (void)RawSystemCall(SYS_nanosleep, reinterpret_cast<long>(&second), 0);
        }
    }
    RemoveNotedFiles();
    char line[3 * kTextBytes];
    std::size_t used = 0;
    if (!g_running.load(std::memory_order_acquire)) {
        // Not a kernel's fault, but perhaps the damage of one that ran before: said, then left to
        // what handled it before (the faulting instruction runs again under it; a signal that was
        // sent is sent again).
        append(line, sizeof line, used, "Server crashed with ");
        append(line, sizeof line, used, signalName(signal));
        append(line, sizeof line, used, g_ranBefore);
        append(line, sizeof line, used, "\n");
        writeLogLine(line, used);
        (void)RawSystemCall(SYS_rt_sigaction, signal, reinterpret_cast<long>(&g_previous[signal]),
                            0, sizeof g_previous[signal].mask);
        g_faulted.store(false);
        if (info == nullptr || info->si_code <= 0) {
            (void)RawSystemCall(SYS_tgkill, RawSystemCall(SYS_getpid), RawSystemCall(SYS_gettid),
                                signal);
        }
        return;
    }
    append(line, sizeof line, used, g_crashBefore);
    append(line, sizeof line, used, signalName(signal));
    append(line, sizeof line, used, g_crashAfter);
    append(line, sizeof line, used, "\n");
    writeLogLine(line, used);
    (void)RawSystemCall(SYS_exit_group, 128 + signal);
}

// A kernel that writes past a private array far enough overwrites its thread's control block,
// where the C library registered the thread's restartable-sequence area with the system. The
// system reads that area whenever it delivers a signal to the thread and, finding it damaged,
// ends the process before any handler runs: the fault would go unreported. Nothing in the
// process needs the area (the C library reads the current processor from it, and asks the system
// when it is not registered), so each thread gives it up when it is offered its stack. Sizes: the
// one the C library states, and the one the system's first version of the area has.
KIT_SIGNAL_SAFE void dropRestartableSequence() {
    auto* const area = reinterpret_cast<char*>(pthread_self()) + __rseq_offset;
    for (const long size : {static_cast<long>(__rseq_size), 32L}) {
        if (size > 0 && RawSystemCall(SYS_rseq, reinterpret_cast<long>(area), size,
                                      RSEQ_FLAG_UNREGISTER, RSEQ_SIG) == 0) {
            return;
        }
    }
}

void onStackOffer(int /*signal*/, siginfo_t* /*info*/, void* context) {
    if (g_offer.thread.load(std::memory_order_acquire) != gettid()) {
        return; // an offer to another thread, or one withdrawn
    }
    dropRestartableSequence();
    // Read before answering: once answered, the offer may be changed for the next thread.
    void* const memory = g_offer.memory;
    const std::size_t size = g_offer.size;
    stack_t current{};
    const bool hasNone =
        sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0;
    int pending = Pending;
    if (!g_offer.answer.compare_exchange_strong(pending, hasNone ? Taken : Declined,
                                                std::memory_order_acq_rel)) {
        return;
    }
    if (hasNone) {
        // The return from this handler puts back the alternate stack saved when the signal came,
        // so a stack set here with sigaltstack would be undone: the saved one is replaced instead.
        auto* saved = static_cast<ucontext_t*>(context);
        saved->uc_stack.ss_sp = memory;
        saved->uc_stack.ss_size = size;
        saved->uc_stack.ss_flags = 0;
    }
}

std::size_t signalStackSize() {
    // Room for the handler and for the processor's signal frame, which the system states.
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t size = 64 * 1024 + static_cast<std::size_t>(getauxval(AT_MINSIGSTKSZ));
    return (size + page - 1) / page * page;
}

// Offers `thread` a stack and waits for its answer; a thread that does not answer in time (it
// blocks the signal) is left without one. The stack lies between two inaccessible pages, so that
// a kernel writing on from its own stack or another mapping faults before it reaches this one.
void offerStack(pid_t thread) {
    const std::size_t size = signalStackSize();
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t bytes = size + 2 * page;
    void* mapping = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        return; // asked again before the next launch
    }
    void* const memory = static_cast<unsigned char*>(mapping) + page;
    if (mprotect(memory, size, PROT_READ | PROT_WRITE) != 0) {
        munmap(mapping, bytes);
        return;
    }
    g_offer.memory = memory;
    g_offer.size = size;
    g_offer.answer.store(Pending, std::memory_order_relaxed);
    g_offer.thread.store(thread, std::memory_order_release);
    int answer = Pending;
    if (syscall(SYS_tgkill, getpid(), thread, kStackSignal) == 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while ((answer = g_offer.answer.load(std::memory_order_acquire)) == Pending &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    if (answer == Pending && g_offer.answer.compare_exchange_strong(answer, Withdrawn)) {
        answer = Withdrawn;
    }
    g_offer.thread.store(0, std::memory_order_release);
    if (answer != Taken) {
        munmap(mapping, bytes);
        mapping = nullptr;
    }
    g_asked[thread] = GivenStack{mapping, bytes};
}

// Room for a noted path, in a mapping of the noted files' own.
void* noteSpace(std::size_t bytes) {
    const std::lock_guard<std::mutex> lock(g_noteSpace.lock);
    bytes = (bytes + alignof(NotedFile) - 1) / alignof(NotedFile) * alignof(NotedFile);
    if (g_noteSpace.left < bytes) {
        const std::size_t size = std::max<std::size_t>(64 * 1024, (bytes + 4095) / 4096 * 4096);
        void* mapping =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) {
            return nullptr;
        }
        g_noteSpace.mappings.emplace_back(mapping, size);
        g_noteSpace.free = static_cast<unsigned char*>(mapping);
        g_noteSpace.left = size;
    }
    void* const taken = g_noteSpace.free;
    g_noteSpace.free += bytes;
    g_noteSpace.left -= bytes;
    return taken;
}

} // namespace

bool InstallKernelFaultHandlers() {
    struct sigaction action {};
    action.sa_sigaction = onFault;
    sigemptyset(&action.sa_mask);
    // On the thread's alternate stack where it has one: a kernel that overflows its stack has
    // left no room on it.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    bool installed = true;
    for (const int signal : kFaultSignals) {
        installed =
            RawSystemCall(SYS_rt_sigaction, signal, 0, reinterpret_cast<long>(&g_previous[signal]),
                          sizeof g_previous[signal].mask) == 0 &&
            sigaction(signal, &action, nullptr) == 0 && installed;
    }
    struct sigaction offer {};
    offer.sa_sigaction = onStackOffer;
    sigemptyset(&offer.sa_mask);
    offer.sa_flags = SA_SIGINFO | SA_RESTART;
    g_offersInstalled = sigaction(kStackSignal, &offer, nullptr) == 0;
    return installed && g_offersInstalled;
}

void GiveThreadsSignalStacks() {
    if (!g_offersInstalled) {
        return;
    }
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return;
    }
    std::set<pid_t> present;
    while (const dirent* entry = readdir(tasks)) {
        const long thread = std::strtol(entry->d_name, nullptr, 10);
        if (thread > 0) {
            present.insert(static_cast<pid_t>(thread));
        }
    }
    closedir(tasks);
    for (auto asked = g_asked.begin(); asked != g_asked.end();) {
        if (present.count(asked->first) == 0) {
            if (asked->second.mapping != nullptr) {
                munmap(asked->second.mapping, asked->second.bytes);
            }
            asked = g_asked.erase(asked);
        } else {
            ++asked;
        }
    }
    for (const pid_t thread : present) {
        if (g_asked.count(thread) == 0) {
            offerStack(thread);
        }
    }
}

void SetKernelFaultLog(const std::string& path) {
    copyText(g_logPath, sizeof g_logPath, path.size() < sizeof g_logPath ? path : std::string());
}

void KernelRunning(const std::string& kernel, const std::string& where) {
    g_running.store(false, std::memory_order_release);
    GiveThreadsSignalStacks();
    copyText(g_kernel, sizeof g_kernel, kernel);
    copyText(g_where, sizeof g_where, where);
    copyText(g_crashBefore, sizeof g_crashBefore, "Kernel " + kernel + " crashed with ");
    copyText(g_crashAfter, sizeof g_crashAfter, " in " + where);
    copyText(g_ranBefore, sizeof g_ranBefore, " after kernel " + kernel + " ran in " + where);
    g_running.store(true, std::memory_order_release);
}

void KernelRunningAgain() {
    g_running.store(true, std::memory_order_release);
}

void KernelDone() {
    g_running.store(false, std::memory_order_release);
}

bool RunningKernelText(std::string& kernel, std::string& where) {
    if (!g_running.load(std::memory_order_acquire)) {
        return false;
    }
    kernel = g_kernel;
    where = g_where;
    return true;
}

void NoteFileToRemove(const std::string& path) {
    void* memory = noteSpace(sizeof(NotedFile) + path.size());
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    auto* node = static_cast<NotedFile*>(memory);
    std::memcpy(node->path, path.c_str(), path.size() + 1);
    node->next = g_files.load(std::memory_order_relaxed);
    while (!g_files.compare_exchange_weak(node->next, node, std::memory_order_release,
                                          std::memory_order_relaxed)) {
    }
}

void ForgetFilesToRemove() {
    g_files.store(nullptr, std::memory_order_release);
    const std::lock_guard<std::mutex> lock(g_noteSpace.lock);
    for (const auto& [mapping, size] : g_noteSpace.mappings) {
        munmap(mapping, size);
    }
    g_noteSpace.mappings.clear();
    g_noteSpace.free = nullptr;
    g_noteSpace.left = 0;
}

KIT_SIGNAL_SAFE void RemoveNotedFiles() {
    for (const NotedFile* node = g_files.load(std::memory_order_acquire); node != nullptr;
         node = node->next) {
        // A directory (the server's dump folder) goes once empty, after the files noted in it.
        if (RawSystemCall(SYS_unlinkat, AT_FDCWD, reinterpret_cast<long>(node->path), 0) ==
            -EISDIR) {
            (void)RawSystemCall(SYS_unlinkat, AT_FDCWD, reinterpret_cast<long>(node->path),
                                AT_REMOVEDIR);
        }
    }
}

} // namespace Zavik::OpenCL::Tools
