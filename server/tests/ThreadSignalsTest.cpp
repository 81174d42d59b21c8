// ThreadSignalsTest.cpp - a server running on a thread of the application's own leaves that
// thread's alternate signal stack and the process's signal handlers as they were, while it makes
// the process's first use of the OpenCL platform, builds a program and starts a debug session.
//
// The thread gets a small alternate stack of its own before the server starts: smaller than a
// library that wants a larger one would keep, so that a library replacing it is seen on any
// processor (a sanitizer's own per-thread stack is sized from the processor's signal frame, and a
// replaced one makes its thread's exit abort). Everything happens in one test: what a library
// changes on its first use in a process, it changes once.
#include "WireClient.h"

#include "server/Server.h"
#include "server/ServerExit.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

using namespace ServerTesting;
using namespace std::chrono_literals;

namespace {

constexpr uint64_t kCpu = 2;

const char* const kSource = "__kernel void k(__global int* out, int n) {\n"
                            "  int gid = get_global_id(0);\n"
                            "  out[gid] = gid * n;\n"
                            "}\n";

// An alternate signal stack of the calling thread's, installed for the life of the object; the
// thread's previous one is put back afterwards.
class SmallAlternateStack {
public:
    SmallAlternateStack() {
        m_memory = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m_memory == MAP_FAILED) {
            m_memory = nullptr;
            return;
        }
        stack_t mine{};
        mine.ss_sp = m_memory;
        mine.ss_size = kSize;
        m_installed = sigaltstack(&mine, &m_previous) == 0;
    }
    ~SmallAlternateStack() {
        if (m_installed) {
            sigaltstack(&m_previous, nullptr);
        }
        if (m_memory != nullptr) {
            munmap(m_memory, kSize);
        }
    }
    SmallAlternateStack(const SmallAlternateStack&) = delete;
    SmallAlternateStack& operator=(const SmallAlternateStack&) = delete;

    // What the thread's alternate stack is now, compared with this one ("" when it still is).
    std::string change() const {
        if (!m_installed) {
            return "the stack could not be installed";
        }
        stack_t now{};
        sigaltstack(nullptr, &now);
        if (now.ss_sp == m_memory && now.ss_size == kSize && (now.ss_flags & SS_DISABLE) == 0) {
            return "";
        }
        return "replaced by one of " + std::to_string(now.ss_size) + " bytes";
    }

private:
    // Above the system's minimum, well below what a library that sets up its own keeps.
    static constexpr std::size_t kSize = 16 * 1024;
    void* m_memory = nullptr;
    bool m_installed = false;
    stack_t m_previous{};
};

// The process's handler of every signal that can have one. Integer division faults are left
// out: the runtime handles them for kernels that divide by zero.
class Handlers {
public:
    Handlers() {
        for (int signal = 1; signal < NSIG; ++signal) {
            struct sigaction action {};
            m_known[signal] = sigaction(signal, nullptr, &action) == 0;
            m_handlers[signal] = reinterpret_cast<void*>(action.sa_sigaction);
        }
    }
    // The signals whose handler differs from `before`'s, by name.
    std::string changedFrom(const Handlers& before) const {
        std::string changed;
        for (int signal = 1; signal < NSIG; ++signal) {
            if (signal != SIGFPE && m_known[signal] && before.m_known[signal] &&
                m_handlers[signal] != before.m_handlers[signal]) {
                const char* name = sigabbrev_np(signal);
                changed += std::string(changed.empty() ? "" : " ") +
                           (name != nullptr ? name : std::to_string(signal).c_str());
            }
        }
        return changed;
    }

private:
    bool m_known[NSIG] = {};
    void* m_handlers[NSIG] = {};
};

std::string answer(uint16_t port, int32_t code, const std::vector<Bytes>& arguments) {
    const CallReply reply = call(port, code, arguments);
    EXPECT_TRUE(reply.done(code)) << "code " << code;
    return reply.resultText();
}

bool answersPing(uint16_t port) {
    Connection connection(port);
    return connection.send({6, 0, 0, 0}) && connection.read(4) == Bytes({6, 0, 0, 0});
}

} // namespace

TEST(ServerThreadSignals, BuildAndDebugSessionKeepTheThreadsAlternateStackAndTheHandlers) {
    const Handlers before;
    // The debugger runs the offline compiler by name, as the kit's run script arranges.
    const char* path = std::getenv("PATH");
    const char* kit = std::getenv("KIT_BIN_DIR");
    setenv("PATH",
           (std::string(kit != nullptr ? kit : ".") + ":" + (path != nullptr ? path : "")).c_str(),
           1);

    // Every server thread started says what became of its stack: the first one makes the
    // process's first use of the platform even when its port was taken meanwhile.
    std::string stackChanges;
    uint16_t port = 0;
    std::thread serverThread;
    for (int attempt = 0; attempt < 10 && port == 0; ++attempt) {
        const uint16_t candidate = freePort();
        auto ended = std::make_shared<std::atomic<bool>>(false);
        serverThread = std::thread([candidate, ended, &stackChanges] {
            std::string change;
            {
                SmallAlternateStack stack;
                try {
                    boost::asio::io_context service;
                    Zavik::OpenCL::Tools::server instance(service, static_cast<short>(candidate));
                } catch (const Zavik::OpenCL::Tools::ServerExit&) {
                }
                change = stack.change();
            }
            if (!change.empty()) {
                stackChanges += "server thread's stack " + change + "; ";
            }
            *ended = true;
        });
        // Bounded: a server that neither answers nor ends within about a minute fails the test.
        for (int wait = 0; wait < 3000 && !*ended; ++wait) {
            if (answersPing(candidate)) {
                port = candidate;
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        if (port == 0) {
            serverThread.join(); // the port was taken meanwhile, or the server failed
        }
    }
    ASSERT_NE(port, 0) << stackChanges;

    EXPECT_EQ(answer(port, 0, {textArg(kSource), u64Arg(kCpu), textArg("")}).substr(0, 1), "&");
    EXPECT_EQ(answer(port, 2, {textArg("k")}), "");
    EXPECT_EQ(answer(port, 3, {u64Arg(kCpu)}), "");
    EXPECT_EQ(answer(port, 12, {}), "");
    EXPECT_EQ(answer(port, 13, {}), "");
    Connection abort(port);
    EXPECT_TRUE(abort.send({5, 0, 0, 0}));
    serverThread.join();
    unlink((tempDir() + "VNError" + std::to_string(port) + ".log").c_str());
    setenv("PATH", path != nullptr ? path : "", 1);

    EXPECT_EQ(stackChanges, "");
    EXPECT_EQ(Handlers().changedFrom(before), "");
}
