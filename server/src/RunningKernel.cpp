// RunningKernel.cpp - the prepared texts and paths, and the handler of a kernel's faults.
#include "server/RunningKernel.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Zavik::OpenCL::Tools {

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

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

void onFault(int signal, siginfo_t* info, void* /*context*/) {
    // One fault is reported; a second thread that faults meanwhile waits for the end.
    if (g_faulted.exchange(true)) {
        for (;;) {
            pause();
        }
    }
    RemoveNotedFiles();
    if (!g_running.load(std::memory_order_acquire)) {
        // Not a kernel's fault: what handled it before handles it (the faulting instruction runs
        // again under it; a signal that was sent is sent again).
        sigaction(signal, &g_previous[signal], nullptr);
        g_faulted.store(false);
        if (info == nullptr || info->si_code <= 0) {
            raise(signal);
        }
        return;
    }
    char line[3 * kTextBytes];
    std::size_t used = 0;
    append(line, sizeof line, used, "Kernel ");
    append(line, sizeof line, used, g_kernel);
    append(line, sizeof line, used, " crashed with ");
    append(line, sizeof line, used, signalName(signal));
    append(line, sizeof line, used, " in ");
    append(line, sizeof line, used, g_where);
    append(line, sizeof line, used, "\n");
    if (g_logPath[0] != '\0') {
        const int log = open(g_logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (log >= 0) {
            (void)!write(log, line, used);
            close(log);
        }
    }
    _exit(128 + signal);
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
    return installed;
}

void SetKernelFaultLog(const std::string& path) {
    copyText(g_logPath, sizeof g_logPath, path.size() < sizeof g_logPath ? path : std::string());
}

void KernelRunning(const std::string& kernel, const std::string& where) {
    g_running.store(false, std::memory_order_release);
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
        unlink(node->path);
    }
}

} // namespace Zavik::OpenCL::Tools
