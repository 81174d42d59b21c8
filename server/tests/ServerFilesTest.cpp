// ServerFilesTest.cpp - what servers leave in the per-user temporary directory: each server's
// dumps are its own (two servers of one user with same-named outputs keep their own values), the
// dumps of a killed server go at the next server's start (those of running servers and anything
// that is not a dump stay), and the error log of an ordinary end goes with its server unless it
// holds more.
#include "VariableBytes.h"
#include "WireClient.h"

#include "engine/VornakBufferVariable.h"
#include "protocol/ResultsBlock.h"
#include "typedvalues/VornakTypedVariable.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace ServerTesting;
using namespace Zavik::OpenCL::Tools;

namespace {

constexpr uint64_t kCpu = 2;

const char* const kSource = R"CL(
__kernel void fillA(__global int* a) { a[get_global_id(0)] = 7; }
__kernel void fillB(__global int* b) { b[get_global_id(0)] = 8; }
)CL";

bool exists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

std::string recordOf(const ServerProcess& server) {
    return tempDir() + "VNDumps" + std::to_string(server.pid()) + ".lst";
}

// The server's own folder of dumps.
std::string dumpsOf(const ServerProcess& server) {
    return tempDir() + "VNDumps" + std::to_string(server.pid()) + "/";
}

std::string logOf(const ServerProcess& server) {
    return tempDir() + "VNError" + std::to_string(server.port()) + ".log";
}

std::string answer(const ServerProcess& server, int32_t code, const std::vector<Bytes>& arguments) {
    const CallReply reply = call(server.port(), code, arguments);
    EXPECT_TRUE(reply.done(code)) << "code " << code;
    return reply.resultText();
}

// Analyses `kernel` of `source`, whose one argument `name` is a 4-element output buffer, with
// global size 4 and local size 1: its dump is "<name>_4_1.csv" in the server's folder, and the
// path the results list for it lands in `listed` (when given).
void analyse(const ServerProcess& server, const std::string& kernel, const std::string& name,
             const char* source = kSource, std::string* listed = nullptr) {
    ASSERT_EQ(answer(server, 0, {textArg(source), u64Arg(kCpu), textArg("")}).substr(0, 1), "&");
    ASSERT_EQ(answer(server, 2, {textArg(kernel)}), "");
    ASSERT_EQ(answer(server, 10, {i32Arg(0)}), "");
    ASSERT_EQ(answer(server, 3, {u64Arg(kCpu)}), "");
    ASSERT_EQ(answer(server, 4, {i32Arg(1)}), "");
    ASSERT_EQ(answer(server, 5, {i32Arg(0), textArg("4"), textArg("1")}), "");
    VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30, CL_DEVICE_TYPE_CPU);
    VornakBufferVariable buffer(name, "__global", "NONE", VORNAK_INT, 1, "int", 4, "", false, true,
                                ARG_OUTPUT, "CL_MEM_READ_WRITE", true);
    std::string error;
    buffer.Initialize(&error, true, 0);
    ASSERT_EQ(error, "");
    ASSERT_EQ(answer(server, 6, {i32Arg(0), variableArg(buffer)}), "");
    const CallReply run = call(server.port(), 7, {u64Arg(kCpu)});
    ASSERT_TRUE(run.done(7));
    ASSERT_TRUE(exists(dumpsOf(server) + name + "_4_1.csv"));
    if (listed != nullptr) {
        ASSERT_GE(run.frames.size(), 2u);
        const Frame& block = run.frames[run.frames.size() - 2];
        ASSERT_EQ(block.type, 8) << block.text();
        std::vector<KernelAnalysisResults> results;
        uint32_t dimensions = 0, best = 0, worst = 0;
        DecodeAnalysisResultsBlock(reinterpret_cast<const char*>(block.body.data()) + 4,
                                   block.body.size() - 4, results, dimensions, best, worst);
        ASSERT_EQ(results.size(), 1u);
        *listed = results[0].outputPaths.at(name);
    }
}

} // namespace

// A server killed after its analyses cannot remove its dumps; the next server's start does, and
// only those: a dump a running server also wrote, files its record names that are no dumps or
// lie elsewhere, and the running server's own record stay.
TEST(ServerFiles, DumpsOfAKilledServerGoAtTheNextStart) {
    auto running = std::make_unique<ServerProcess>();
    ASSERT_NO_FATAL_FAILURE(analyse(*running, "fillA", "a"));
    const std::string dumpA = dumpsOf(*running) + "a_4_1.csv";
    const std::string runningRecord = recordOf(*running);
    EXPECT_TRUE(exists(runningRecord));

    auto killed = std::make_unique<ServerProcess>();
    ASSERT_NO_FATAL_FAILURE(analyse(*killed, "fillB", "b"));
    ASSERT_NO_FATAL_FAILURE(analyse(*killed, "fillA", "a"));
    const std::string killedDumps = dumpsOf(*killed);
    const std::string dumpB = killedDumps + "b_4_1.csv";
    const std::string killedRecord = recordOf(*killed);
    ASSERT_TRUE(killed->signal(SIGKILL));
    ASSERT_EQ(killed->waitExit(20), 128 + SIGKILL);
    ASSERT_TRUE(exists(dumpB));
    EXPECT_TRUE(exists(killedRecord));

    // A record of no running server that names what a server never writes as a dump: none of
    // it is taken. Dumps lie right in the directory and are plain files named like a dump.
    const std::string home = std::getenv("KIT_TEST_HOME") ? std::getenv("KIT_TEST_HOME") : "/tmp";
    const std::string user = tempDir().substr(5);
    const std::vector<std::string> notDumps = {
        home + "/elsewhere_4_1.csv",                 // elsewhere
        tempDir() + "notes.txt",                     // not named like a dump
        tempDir() + "link_4_1.csv",                  // a link
        tempDir() + "inner/inner_4_1.csv",           // in a folder of it
        tempDir() + "../" + user + "dotdot_4_1.csv", // named by a way round
    };
    mkdir((tempDir() + "inner").c_str(), 0700);
    for (const std::string& file : notDumps) {
        if (file != notDumps[2]) {
            std::ofstream(file) << "kept\n";
        }
    }
    ASSERT_EQ(symlink(notDumps[0].c_str(), notDumps[2].c_str()), 0);
    const std::string planted = tempDir() + "VNDumps999999999.lst";
    {
        std::ofstream record(planted);
        for (const std::string& file : notDumps) {
            record << file << "\n";
        }
        record << "\n" << tempDir() << "\n";
    }

    auto next = std::make_unique<ServerProcess>();
    EXPECT_FALSE(exists(dumpB));
    EXPECT_FALSE(exists(killedDumps + "a_4_1.csv"));
    EXPECT_FALSE(exists(killedDumps)); // its folder, left empty
    EXPECT_FALSE(exists(killedRecord));
    EXPECT_FALSE(exists(planted));
    EXPECT_TRUE(exists(dumpA)); // the running server's too
    EXPECT_TRUE(exists(runningRecord));
    for (const std::string& kept : notDumps) {
        EXPECT_TRUE(exists(kept)) << kept;
    }

    // The running server removes its dump and its record when it ends, as always.
    EXPECT_EQ(running->stop(), 0);
    EXPECT_FALSE(exists(dumpA));
    EXPECT_FALSE(exists(runningRecord));
    EXPECT_FALSE(exists(dumpsOf(*running)));
    EXPECT_EQ(next->stop(), 0);
    for (const std::string& file : notDumps) {
        unlink(file.c_str());
    }
    rmdir((tempDir() + "inner").c_str());
    unlink(logOf(*killed).c_str());
}

// Two servers of one user (two tabs comparing two versions of a kernel) with the same kernel and
// argument names: each lists a dump of its own that holds its own values, also while both run,
// and one server's end, ordinary or killed, leaves the other's dump as it was.
TEST(ServerFiles, TwoServersOfOneUserKeepTheirOwnDumps) {
    const char* const plus = "__kernel void fill(__global int* c) { c[get_global_id(0)] = 7; }";
    const char* const minus = "__kernel void fill(__global int* c) { c[get_global_id(0)] = -7; }";
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "the first killed" : "the first ended");
        auto first = std::make_unique<ServerProcess>();
        ServerProcess second;
        std::string firstDump;
        std::string secondDump;
        ASSERT_NO_FATAL_FAILURE(analyse(*first, "fill", "c", plus, &firstDump));
        ASSERT_NO_FATAL_FAILURE(analyse(second, "fill", "c", minus, &secondDump));
        // The file name the user sees is the same; the folders are the servers' own.
        EXPECT_EQ(firstDump, dumpsOf(*first) + "c_4_1.csv");
        EXPECT_EQ(secondDump, dumpsOf(second) + "c_4_1.csv");
        EXPECT_EQ(readFile(firstDump), "7\n7\n7\n7\n");
        EXPECT_EQ(readFile(secondDump), "-7\n-7\n-7\n-7\n");
        // Analysed again while the other's dump stands: each rewrites only its own.
        ASSERT_NO_FATAL_FAILURE(analyse(*first, "fill", "c", plus, &firstDump));
        EXPECT_EQ(readFile(secondDump), "-7\n-7\n-7\n-7\n");

        if (killed) {
            ASSERT_TRUE(first->signal(SIGKILL));
            ASSERT_EQ(first->waitExit(20), 128 + SIGKILL);
            // The next start removes what the killed one left, and nothing of the running one.
            ServerProcess next;
            EXPECT_FALSE(exists(firstDump));
            EXPECT_EQ(next.stop(), 0);
        } else {
            EXPECT_EQ(first->stop(), 0);
            EXPECT_FALSE(exists(firstDump));
        }
        first.reset();
        EXPECT_EQ(readFile(secondDump), "-7\n-7\n-7\n-7\n");
        EXPECT_EQ(second.stop(), 0);
        EXPECT_FALSE(exists(secondDump));
    }
}

// The error log of a server that ends the ordinary way (the abort message, or a stop signal
// such as the one a workbench's end sends) holds nothing worth keeping and goes with it; one that
// holds something more stays whole, as does the log of a failure.
TEST(ServerFiles, ErrorLogOfAnOrdinaryEndGoesWithTheServer) {
    struct Case {
        const char* name;
        // Something for the log before the end, if anything.
        std::function<void(ServerProcess&)> before;
        std::function<void(ServerProcess&)> end;
        int exitCode;
        // The log's last line once the server has ended; empty when it is gone.
        std::string lastLine;
    };
    const auto abort = [](ServerProcess& server) {
        Connection connection(server.port());
        ASSERT_TRUE(connection.send(signalMessage(5)));
        connection.closedWithoutData();
    };
    const auto nothing = [](ServerProcess&) {};
    // A connection that closes without sending anything is logged.
    const auto failedConnection = [](ServerProcess& server) {
        { Connection connection(server.port()); }
        ASSERT_TRUE(server.answersPing());
    };
    const Case cases[] = {
        {"abort", nothing, abort, 0, ""},
        {"SIGTERM", nothing, [](ServerProcess& server) { server.signal(SIGTERM); }, 128 + SIGTERM,
         ""},
        {"SIGHUP", nothing, [](ServerProcess& server) { server.signal(SIGHUP); }, 128 + SIGHUP, ""},
        {"abort after a failed connection", failedConnection, abort, 0, "Server aborting..."},
        {"SIGTERM after a failed connection", failedConnection,
         [](ServerProcess& server) { server.signal(SIGTERM); }, 128 + SIGTERM,
         "Server ending on signal 15 (Terminated)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerProcess server;
        const std::string log = logOf(server);
        unlink(log.c_str());
        ASSERT_NO_FATAL_FAILURE(c.before(server));
        ASSERT_NO_FATAL_FAILURE(c.end(server));
        EXPECT_EQ(server.waitExit(20), c.exitCode);
        const std::string text = readFile(log);
        if (c.lastLine.empty()) {
            EXPECT_FALSE(exists(log)) << text;
        } else {
            EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), c.lastLine + "\n");
            // The failed connection's line before it.
            EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 2) << text;
        }
        unlink(log.c_str());
    }
}
