// RunningKernel.cpp - the prepared texts and paths, and the handler of a kernel's faults.
#include "server/RunningKernel.h"

#include "engine/GuardedMemory.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <thread>

namespace Zavik::OpenCL::Tools {

namespace {

// SIGABRT among them: heap damage a kernel did where no guard could catch it ends the process
// through the C library's checks, at a later allocation.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Texts longer than their buffer are cut: the line is for a person to read.
constexpr std::size_t kTextBytes = 1024;
constexpr std::size_t kPathBytes = 4096;

char g_logPath[kPathBytes] = {};
// The running kernel's name and where it runs; written only while g_running is false.
char g_kernel[kTextBytes] = {};
char g_where[kTextBytes] = {};
std::atomic<bool> g_running{false};

// The noted files: a list that only grows while the server runs, each node complete before it is
// linked in, so that a handler walking it on any thread sees whole paths.
struct NotedFile {
    NotedFile* next;
    char path[1];
};
std::atomic<NotedFile*> g_files{nullptr};

struct sigaction g_previous[NSIG];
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

// The threads asked so far, with the stack each took (null when it had one): a stack is unmapped
// once its thread is gone.
struct GivenStack {
    void* memory;
    std::size_t size;
};
std::map<pid_t, GivenStack> g_asked;

void copyText(char* to, std::size_t room, const std::string& text) {
    const std::size_t count = std::min(text.size(), room - 1);
    std::memcpy(to, text.data(), count);
    to[count] = '\0';
}

const char* signalName(int signal) {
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
void append(char* line, std::size_t room, std::size_t& used, const char* text) {
    for (; *text != '\0' && used < room; ++text) {
        line[used++] = *text;
    }
}

// Whether the faulting access wrote: the processor tells in the page fault's error code.
bool faultWrote(const void* context) {
#if defined(__x86_64__)
    const auto* saved = static_cast<const ucontext_t*>(context);
    return (saved->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#else
    (void)context;
    return true;
#endif
}

void writeLogLine(const char* line, std::size_t length) {
    if (g_logPath[0] != '\0') {
        const int log =
            open(g_logPath, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (log >= 0) {
            (void)!write(log, line, length);
            close(log);
        }
    }
}

void onFault(int signal, siginfo_t* info, void* context) {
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
            pause();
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
        if (g_kernel[0] != '\0') {
            append(line, sizeof line, used, " after kernel ");
            append(line, sizeof line, used, g_kernel);
            append(line, sizeof line, used, " ran in ");
            append(line, sizeof line, used, g_where);
        }
        append(line, sizeof line, used, "\n");
        writeLogLine(line, used);
        sigaction(signal, &g_previous[signal], nullptr);
        g_faulted.store(false);
        if (info == nullptr || info->si_code <= 0) {
            raise(signal);
        }
        return;
    }
    append(line, sizeof line, used, "Kernel ");
    append(line, sizeof line, used, g_kernel);
    append(line, sizeof line, used, " crashed with ");
    append(line, sizeof line, used, signalName(signal));
    append(line, sizeof line, used, " in ");
    append(line, sizeof line, used, g_where);
    append(line, sizeof line, used, "\n");
    writeLogLine(line, used);
    _exit(128 + signal);
}

void onStackOffer(int /*signal*/, siginfo_t* /*info*/, void* context) {
    if (g_offer.thread.load(std::memory_order_acquire) != gettid()) {
        return; // an offer to another thread, or one withdrawn
    }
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
// blocks the signal) is left without one.
void offerStack(pid_t thread) {
    const std::size_t size = signalStackSize();
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return; // asked again before the next launch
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
        munmap(memory, size);
        memory = nullptr;
    }
    g_asked[thread] = GivenStack{memory, size};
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
        installed = sigaction(signal, &action, &g_previous[signal]) == 0 && installed;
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
            if (asked->second.memory != nullptr) {
                munmap(asked->second.memory, asked->second.size);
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
    void* memory = std::malloc(sizeof(NotedFile) + path.size());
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
    NotedFile* node = g_files.exchange(nullptr, std::memory_order_acquire);
    while (node != nullptr) {
        NotedFile* next = node->next;
        std::free(node);
        node = next;
    }
}

void RemoveNotedFiles() {
    for (const NotedFile* node = g_files.load(std::memory_order_acquire); node != nullptr;
         node = node->next) {
        if (unlink(node->path) != 0 && errno == EISDIR) {
            rmdir(node->path);
        }
    }
}

} // namespace Zavik::OpenCL::Tools
