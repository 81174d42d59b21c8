// UnfinishedKernelTest.cpp - kernels under development against a running VNServer64: one that
// never returns does not hold the server (pings are answered; an abort, a stop signal or its
// client leaving end the server within seconds), nor does a program that builds for long, and one
// that faults is named in the error log.
// Either way the dumps of an earlier run are removed. An abort of the process is named the same
// way.
#include "DebugCalls.h"
#include "VariableBytes.h"
#include "WireClient.h"

#include "engine/VornakBufferVariable.h"
#include "typedvalues/VornakTypedVariable.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

using namespace ServerTesting;
using namespace Zavik::OpenCL::Tools;

namespace {

constexpr uint64_t kCpu = 2;

// `fill` finishes and leaves a dump; `endless` never returns; `chatter` prints 140 MiB; the others
// fault: far out of their
// buffer, past the end of the runtime thread's stack with a 16 MiB private array, or by writing
// past a small private array far enough to damage the thread's own control block above its stack
// (which the fault's report must not need).
const char* const kSource = R"CL(
__kernel void fill(__global int* a) { a[get_global_id(0)] = 7; }
__kernel void endless(__global int* a) { for (;;) { a[get_global_id(0)] += 1; } }
__kernel void chatter(__global int* a) { for (int i = 0; i < 2000; ++i) { printf("work item %5u says line %4d of what it has to say about everything\n", (uint)get_global_id(0), i); } a[get_global_id(0)] = 1; }
__kernel void farWrite(__global int* a) { a[get_global_id(0) * 268435456] = 1; }
__kernel void farRead(__global int* a) { a[0] = a[get_global_id(0) * 268435456 + 268435456]; }
__kernel void deepPrivate(__global int* a) { int p[4194304]; for (int i = 0; i < 4194304; ++i) { p[i] = a[0] + i; } a[get_global_id(0)] = p[a[0] + 4194303]; }
__kernel void privateOverrun1024(__global int* a) { int p[4]; size_t i = get_global_id(0); for (int j = 0; j < 1024; j++) p[j] = j; a[i] = p[i & 3]; }
__kernel void privateOverrun4100(__global int* a) { int p[4]; size_t i = get_global_id(0); for (int j = 0; j < 4100; j++) p[j] = j; a[i] = p[i & 3]; }
)CL";

bool exists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

// The processor time (user and system, in clock ticks) each thread of `pid` but its first has
// used, by thread id.
std::map<std::string, long> otherThreadsTicks(pid_t pid) {
    std::map<std::string, long> ticks;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    DIR* folder = opendir(tasks.c_str());
    if (folder == nullptr) {
        return ticks;
    }
    while (const dirent* entry = readdir(folder)) {
        const std::string thread = entry->d_name;
        if (thread == "." || thread == ".." || thread == std::to_string(pid)) {
            continue;
        }
        std::ifstream file(tasks + thread + "/stat");
        std::string line;
        std::getline(file, line);
        // The name, in parentheses, may hold spaces; the state (field 3) follows it, and the user
        // and system times are fields 14 and 15.
        const std::size_t nameEnd = line.rfind(')');
        if (nameEnd == std::string::npos) {
            continue;
        }
        std::istringstream fields(line.substr(nameEnd + 1));
        std::string field;
        long used = 0;
        for (int number = 3; number <= 15 && fields >> field; ++number) {
            if (number >= 14) {
                used += std::stol(field);
            }
        }
        ticks[thread] = used;
    }
    closedir(folder);
    return ticks;
}

// Waits (at most 60 s) until one thread of `pid` but its first has used a second of processor
// time more than in `before`. The endless kernel spins on the runtime's threads, and nothing
// before its launch takes a second of one of them. A stop asked before the launch ends the run
// between launches instead, with no kernel to name.
bool kernelSpins(pid_t pid, const std::map<std::string, long>& before) {
    const long second = sysconf(_SC_CLK_TCK);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
        for (const auto& [thread, used] : otherThreadsTicks(pid)) {
            const auto earlier = before.find(thread);
            if (used - (earlier == before.end() ? 0 : earlier->second) >= second) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

class UnfinishedKernel : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<ServerProcess>();
        dumps = tempDir() + "VNDumps" + std::to_string(server->pid()) + "/";
    }
    void TearDown() override {
        if (server->running()) {
            EXPECT_EQ(server->stop(), 0);
        }
        unlink(logPath().c_str());
        unlink(dumpPath().c_str());
        rmdir(dumps.c_str());
    }

    std::string logPath() const {
        return tempDir() + "VNError" + std::to_string(server->port()) + ".log";
    }
    // In the server's own folder of dumps.
    std::string dumpPath() const { return dumps + "a_4_1.csv"; }
    std::string dumps;

    std::string answer(int32_t code, const std::vector<Bytes>& arguments) {
        const CallReply reply = call(server->port(), code, arguments);
        EXPECT_TRUE(reply.done(code)) << "code " << code;
        return reply.resultText();
    }

    // Selects `kernel` with an output buffer of `global` elements, `global` and `local` sizes,
    // one iteration.
    void prepare(const std::string& kernel, unsigned global = 4, unsigned local = 1) {
        ASSERT_EQ(answer(2, {textArg(kernel)}), "");
        ASSERT_EQ(answer(10, {i32Arg(0)}), "");
        ASSERT_EQ(answer(3, {u64Arg(kCpu)}), "");
        ASSERT_EQ(answer(4, {i32Arg(1)}), "");
        ASSERT_EQ(
            answer(5, {i32Arg(0), textArg(std::to_string(global)), textArg(std::to_string(local))}),
            "");
        VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30, CL_DEVICE_TYPE_CPU);
        VornakBufferVariable buffer("a", "__global", "NONE", VORNAK_INT, 1, "int", global, "",
                                    false, true, ARG_OUTPUT, "CL_MEM_READ_WRITE", true);
        std::string error;
        buffer.Initialize(&error, true, 0);
        ASSERT_EQ(error, "");
        ASSERT_EQ(answer(6, {i32Arg(0), variableArg(buffer)}), "");
    }

    // Builds the source and runs `fill`, whose dump the server keeps while it runs.
    void runFillFirst() {
        ASSERT_EQ(answer(0, {textArg(kSource), u64Arg(kCpu), textArg("")}).substr(0, 1), "&");
        ASSERT_NO_FATAL_FAILURE(prepare("fill"));
        const CallReply run = call(server->port(), 7, {u64Arg(kCpu)});
        ASSERT_TRUE(run.done(7));
        ASSERT_TRUE(exists(dumpPath()));
    }

    // Starts the analysis of `kernel` on `run` (made here: the server takes connections in turn)
    // and returns once the server has taken the call. The first launch of a configuration comes
    // before its first progress report: a kernel that never returns sends none.
    void startRun(const std::string& kernel, std::unique_ptr<Connection>& run, unsigned global = 4,
                  unsigned local = 1) {
        ASSERT_NO_FATAL_FAILURE(prepare(kernel, global, local));
        run = startCall(server->port(), 7, u64Arg(kCpu));
        ASSERT_NE(run, nullptr);
    }

    // Before the server: a debug session start runs the kit's compilers by name.
    const DebugSessionEnvironment environment;
    std::unique_ptr<ServerProcess> server;
};

} // namespace

// The endless kernel holds the thread that launched it for good; the server answers pings
// meanwhile and ends on each of the ways a server is ended, within seconds, leaving no dump.
TEST_F(UnfinishedKernel, EndlessKernelDoesNotHoldTheServer) {
    struct Case {
        const char* name;
        std::function<void(ServerProcess&, std::unique_ptr<Connection>&)> end;
        int exitCode;
        const char* lastLine;
    };
    const Case cases[] = {
        {"abort",
         [](ServerProcess& process, std::unique_ptr<Connection>&) {
             // Kept open until the server closes it, as the kit's clients do: a peer that has
             // closed its end cannot be told from another user's and is refused.
             Connection abort(process.port());
             ASSERT_TRUE(abort.send(signalMessage(5)));
             EXPECT_TRUE(abort.closedWithoutData());
         },
         0, "Server aborting..."},
        {"SIGTERM",
         [](ServerProcess& process, std::unique_ptr<Connection>&) {
             ASSERT_TRUE(process.signal(SIGTERM));
         },
         128 + SIGTERM, "Server ending on signal 15 (Terminated)"},
        {"client leaves", [](ServerProcess&, std::unique_ptr<Connection>& run) { run.reset(); }, 1,
         "Server ending: the call's client is gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(runFillFirst());
        const std::map<std::string, long> before = otherThreadsTicks(server->pid());
        std::unique_ptr<Connection> run;
        ASSERT_NO_FATAL_FAILURE(startRun("endless", run));
        ASSERT_TRUE(kernelSpins(server->pid(), before));
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(server->answersPing()) << i;
        }
        c.end(*server, run);
        EXPECT_EQ(server->waitExit(20), c.exitCode);
        const std::string log = readFile(logPath());
        EXPECT_NE(log.find("Kernel endless was still running in configuration G(4,0,0):L(1,0,0)\n" +
                           std::string(c.lastLine) + "\n"),
                  std::string::npos)
            << log;
        EXPECT_FALSE(exists(dumpPath()));
        TearDown();
        SetUp();
    }
}

// The server's standard output takes 256 MiB in all however the server ends: ended under a kernel
// that never returns, it still copies what its kernels printed up to the limit and says how much
// was dropped.
TEST_F(UnfinishedKernel, OutputBeyondTheLimitIsToldWhenTheServerEndsUnderAKernel) {
    ASSERT_EQ(answer(0, {textArg(kSource), u64Arg(kCpu), textArg("")}).substr(0, 1), "&");
    ASSERT_NO_FATAL_FAILURE(prepare("chatter", 1024, 64));
    // Three launches of 128 MiB each (what the runtime passes on of one launch's output).
    ASSERT_EQ(answer(4, {i32Arg(2)}), "");
    ASSERT_TRUE(call(server->port(), 7, {u64Arg(kCpu)}).done(7));
    const std::map<std::string, long> before = otherThreadsTicks(server->pid());
    std::unique_ptr<Connection> run;
    ASSERT_NO_FATAL_FAILURE(startRun("endless", run));
    ASSERT_TRUE(kernelSpins(server->pid(), before));
    {
        Connection abort(server->port());
        ASSERT_TRUE(abort.send(signalMessage(5)));
        EXPECT_TRUE(abort.closedWithoutData());
    }
    EXPECT_EQ(server->waitExit(20), 0);
    const std::string log = readFile(logPath());
    EXPECT_NE(log.find("Kernel endless was still running"), std::string::npos) << log;

    const std::string output = server->standardOutput();
    constexpr std::size_t kLimit = std::size_t(256) << 20;
    ASSERT_GT(output.size(), kLimit);
    const std::string last = output.substr(kLimit);
    EXPECT_EQ(last.rfind("Dropped ", 0), 0u) << last;
    const std::string suffix = " bytes of output beyond the server's limit of 256 MiB\n";
    ASSERT_GT(last.size(), suffix.size());
    EXPECT_EQ(last.substr(last.size() - suffix.size()), suffix);
}

// A kernel that faults ends the server with a line that names it, its configuration and the
// signal, once its files are removed; also one that damaged the thread it ran on.
TEST_F(UnfinishedKernel, FaultingKernelIsNamedInTheLog) {
    const struct Case {
        const char* kernel;
        unsigned global;
        unsigned local;
        const char* configuration;
    } cases[] = {
        {"farWrite", 4, 1, "G(4,0,0):L(1,0,0)"},
        {"farRead", 4, 1, "G(4,0,0):L(1,0,0)"},
        {"deepPrivate", 4, 1, "G(4,0,0):L(1,0,0)"},
        {"privateOverrun1024", 64, 0, "G(64,0,0):L(0,0,0)"},
        {"privateOverrun4100", 64, 0, "G(64,0,0):L(0,0,0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kernel);
        ASSERT_NO_FATAL_FAILURE(runFillFirst());
        std::unique_ptr<Connection> run;
        ASSERT_NO_FATAL_FAILURE(startRun(c.kernel, run, c.global, c.local));
        EXPECT_TRUE(run->closedWithoutData());
        EXPECT_EQ(server->waitExit(20), 128 + SIGSEGV);
        EXPECT_EQ(readFile(logPath()), "Kernel " + std::string(c.kernel) +
                                           " crashed with SIGSEGV in configuration " +
                                           c.configuration + "\n");
        EXPECT_FALSE(exists(dumpPath()));
        TearDown();
        SetUp();
    }
}

// SIGABRT, which the C library raises when it finds its heap damaged, is named too: while a kernel
// runs as that kernel's crash, otherwise as the server's, after the last kernel it ran. Either way
// the dumps are gone.
TEST_F(UnfinishedKernel, AnAbortIsNamedInTheLog) {
    struct Case {
        const char* kernel; // running when the signal comes; none: the server is idle
        const char* line;
    };
    const Case cases[] = {
        {"endless", "Kernel endless crashed with SIGABRT in configuration G(4,0,0):L(1,0,0)\n"},
        {nullptr,
         "Server crashed with SIGABRT after kernel fill ran in configuration G(4,0,0):L(1,0,0)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kernel != nullptr ? c.kernel : "idle");
        ASSERT_NO_FATAL_FAILURE(runFillFirst());
        std::unique_ptr<Connection> run;
        if (c.kernel != nullptr) {
            const std::map<std::string, long> before = otherThreadsTicks(server->pid());
            ASSERT_NO_FATAL_FAILURE(startRun(c.kernel, run));
            ASSERT_TRUE(kernelSpins(server->pid(), before));
        }
        ASSERT_TRUE(server->signal(SIGABRT));
        EXPECT_EQ(server->waitExit(20), 128 + SIGABRT);
        EXPECT_EQ(readFile(logPath()), c.line);
        EXPECT_FALSE(exists(dumpPath()));
        TearDown();
        SetUp();
    }
}

namespace {

// A program whose build takes far longer than any wait of the test below (some forty seconds),
// new to the runtime's cache each time.
std::string longBuildSource() {
    static int serial = 0;
    std::string source =
        "// " + std::to_string(getpid()) + " " +
        std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) + " " +
        std::to_string(++serial) + "\n__kernel void big(__global int* a) {\n  int x = a[0];\n";
    for (int i = 0; i < 200000; ++i) {
        source += "  x = (x ^ (x << 3)) + a[" + std::to_string(i % 64) + "];\n";
    }
    return source + "  a[0] = x;\n}\n";
}

} // namespace

// A program that takes long to build does not hold the server either, nor does a debug session
// start of it (its compiler, then its split and build): pings are answered meanwhile, and an abort
// or a stop signal ends the server without waiting, its dumps and the session's files removed,
// and its error log too, which holds nothing but the stop.
TEST_F(UnfinishedKernel, ALongBuildDoesNotHoldTheServer) {
    struct End {
        const char* name;
        std::function<void(ServerProcess&)> end;
        int exitCode;
    };
    const End ends[] = {
        {"abort",
         [](ServerProcess& process) {
             Connection abort(process.port());
             ASSERT_TRUE(abort.send(signalMessage(5)));
             EXPECT_TRUE(abort.closedWithoutData());
         },
         0},
        {"SIGTERM", [](ServerProcess& process) { ASSERT_TRUE(process.signal(SIGTERM)); },
         128 + SIGTERM},
    };
    for (const bool session : {false, true}) {
        for (const End& e : ends) {
            SCOPED_TRACE(std::string(session ? "session start, " : "build, ") + e.name);
            ASSERT_NO_FATAL_FAILURE(runFillFirst());
            std::unique_ptr<Connection> build;
            if (session) {
                ASSERT_EQ(answer(9, {textArg(longBuildSource())}), "<none>");
                build = std::make_unique<Connection>(server->port());
                ASSERT_TRUE(build->send(functionMessage(12)));
                ASSERT_EQ(build->read(10), ackBytes(12, 0xFF, 1));
            } else {
                build = startCall(server->port(), 0,
                                  {textArg(longBuildSource()), u64Arg(kCpu), textArg("")});
                ASSERT_NE(build, nullptr);
            }
            for (int i = 0; i < 3; ++i) {
                EXPECT_TRUE(server->answersPing()) << i;
            }
            e.end(*server);
            // Well within the build's time: the server is gone when this wait ends.
            EXPECT_EQ(server->waitExit(5), e.exitCode);
            if (server->running()) {
                std::system(("ps -ef --forest | grep -v grep | grep -B2 -A3 " +
                             std::to_string(server->pid()))
                                .c_str());
                std::cerr << readFile(logPath());
            }
            EXPECT_FALSE(exists(dumpPath()));
            EXPECT_EQ(sessionDirectories(), std::vector<std::string>());
            // Its error log went with the server when it said nothing but the stop, as after an
            // ordinary end; a session start the abort stopped names what was still being built.
            const std::string left = exists(logPath()) ? readFile(logPath()) : std::string();
            if (session && e.exitCode == 0 && !left.empty()) {
                EXPECT_NE(left.find(" was still being built for a debug session\nServer aborting"),
                          std::string::npos)
                    << left;
            } else {
                EXPECT_EQ(left, "");
            }
            TearDown();
            SetUp();
        }
    }
}
