// DebugSessionEndTest.cpp - a debug session lives until its user ends it, through the server's
// calls: a step or continue whose client leaves without reading its answer ends at the end of a
// line and leaves the session as it was there, for the next call to go on with; once a session
// has ended (by its user, or by a private array's overrun, which is named with the array and its
// line), every call that needs one says why none runs.
#include "DebugCalls.h"
#include "VariableBytes.h"
#include "WireClient.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakUniformVariable.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

using namespace ServerTesting;
using namespace Zavik::OpenCL::Tools;

namespace {

constexpr uint64_t kCpu = 2;

class DebugSessionEnd : public ::testing::Test {
protected:
    void SetUp() override { server = std::make_unique<ServerProcess>(); }
    void TearDown() override { EXPECT_EQ(stopServer(*server), 0); }

    std::string answer(int32_t code, const std::vector<Bytes>& arguments = {}) {
        return calls().answer(code, arguments);
    }

    DebugCalls calls() const { return DebugCalls(server->port()); }

    // Builds `source`, chooses kernel k on the CPU and starts a session.
    void startSession(const std::string& source) {
        ASSERT_EQ(answer(0, {textArg(source), u64Arg(kCpu), textArg("")}).substr(0, 1), "&");
        ASSERT_EQ(answer(2, {textArg("k")}), "");
        ASSERT_EQ(answer(3, {u64Arg(kCpu)}), "");
        ASSERT_EQ(answer(12), "");
    }

    // Binds an int output buffer of `count` zeroes at argument `position`.
    std::string bindInts(int32_t position, const std::string& name, unsigned count) {
        VornakBufferVariable buffer(name, "__global", "NONE", VORNAK_INT, 1, "int", count, "",
                                    false, true, ARG_OUTPUT, "CL_MEM_READ_WRITE", true);
        std::string error;
        buffer.Initialize(&error, true, 0);
        return answer(6, {i32Arg(position), variableArg(buffer)});
    }

    std::string bindInt(int32_t position, const std::string& name, int value) {
        VornakUniformVariable uniform(name, "__private", "NONE", VORNAK_INT, 1, "int");
        uniform.Initialize(std::to_string(value), 0);
        return answer(6, {i32Arg(position), variableArg(uniform)});
    }

    std::vector<std::string> readInts(const std::string& name) {
        std::vector<std::string> values;
        const std::unique_ptr<VornakBaseVariable> copy = calls().readBack(name);
        auto* buffer = dynamic_cast<VornakBufferVariable*>(copy.get());
        if (buffer == nullptr) {
            ADD_FAILURE() << "no buffer read back for " << name;
            return values;
        }
        for (unsigned i = 0; i < buffer->BufferSize(); ++i) {
            values.push_back(buffer->asString(i, 0));
        }
        return values;
    }

    // Sends the call `code` on a connection of its own and closes it once the server has
    // acknowledged it, without reading the answer.
    void sendAndLeave(int32_t code) {
        Connection gone(server->port());
        ASSERT_TRUE(gone.send(functionMessage(code)));
        ASSERT_EQ(gone.read(10), ackBytes(code, 0xFF, 1));
    }

    std::string log() const {
        return readFile(tempDir() + "VNError" + std::to_string(server->port()) + ".log");
    }

    std::unique_ptr<ServerProcess> server;

private:
    const DebugSessionEnvironment m_environment;
};

// A step or continue of each kind whose client leaves runs to the end of a line, and the session
// stays there: a step of one line ends on the next line, a continue (of a loop that would run for
// a while) somewhere in the loop; the next client goes on from where it stopped, and the kernel
// computes what a plain run does.
TEST_F(DebugSessionEnd, AStepWhoseClientLeavesKeepsTheSession) {
    struct Case {
        int32_t code;
        const char* name;
        int n;
        // The current lines after the step: "item:group", "" for a continue, which may stop at
        // any line of the loop.
        const char* lines;
    };
    const Case cases[] = {
        {26, "Step Work Item", 3, "3:2"},      {27, "Step Work Group", 3, "3:3"},
        {28, "Step Kernel", 3, "3:3"},         {29, "Continue Work Item", 2000, ""},
        {30, "Continue Work Group", 2000, ""}, {31, "Continue Kernel", 2000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startSession(kLoopKernel));
        ASSERT_EQ(bindInts(0, "out", 4), "");
        ASSERT_EQ(bindInt(1, "n", c.n), "");
        ASSERT_EQ(answer(14, {textArg("4:1:1:4:1:1")}), "");
        ASSERT_EQ(answer(21), "2:2");
        ASSERT_NO_FATAL_FAILURE(sendAndLeave(c.code));
        // Served once the step has ended: the session is there, where the step left it.
        const std::string lines = answer(21);
        if (*c.lines != '\0') {
            EXPECT_EQ(lines, c.lines);
        } else {
            EXPECT_EQ(lines.rfind("Error!", 0), std::string::npos) << lines;
        }
        EXPECT_EQ(answer(24), "0:0:0");
        EXPECT_EQ(answer(31), "");
        EXPECT_EQ(readInts("out"),
                  (std::vector<std::string>{std::to_string(loopKernelResult(c.n, 0)),
                                            std::to_string(loopKernelResult(c.n, 1)),
                                            std::to_string(loopKernelResult(c.n, 2)),
                                            std::to_string(loopKernelResult(c.n, 3))}));
        EXPECT_NE(log().find("The debug step " + std::string(c.name)), std::string::npos) << log();
        EXPECT_NE(log().find(": its client is gone\n"), std::string::npos) << log();
        EXPECT_EQ(answer(13), "");
        unlink((tempDir() + "VNError" + std::to_string(server->port()) + ".log").c_str());
    }
}

// A line that never ends (a loop on one line) is left between two of its launches once its
// step's client has been gone for a while: the session stays, the server serves on.
TEST_F(DebugSessionEnd, AStepOfALineThatNeverEndsIsLeftWhenItsClientGoes) {
    ASSERT_NO_FATAL_FAILURE(startSession("__kernel void k(__global int* out, int n) {\n"
                                         "  int gid = get_global_id(0);\n"
                                         "  while (n > 0) out[gid] += n;\n"
                                         "}\n"));
    ASSERT_EQ(bindInts(0, "out", 4), "");
    ASSERT_EQ(bindInt(1, "n", 1), "");
    ASSERT_EQ(answer(14, {textArg("4:1:1:4:1:1")}), "");
    ASSERT_EQ(answer(26), "");
    ASSERT_EQ(answer(21), "3:2");
    ASSERT_NO_FATAL_FAILURE(sendAndLeave(26));
    EXPECT_EQ(answer(21), "3:2");
    EXPECT_TRUE(server->answersPing());
    EXPECT_NE(log().find("The debug step Step Work Item was stopped: its client is gone\n"),
              std::string::npos)
        << log();
}

// Every call that needs a session, once its user ended it.
TEST_F(DebugSessionEnd, AnEndedSessionAnswersEveryCallWithWhy) {
    ASSERT_NO_FATAL_FAILURE(startSession(kLoopKernel));
    ASSERT_EQ(bindInts(0, "out", 4), "");
    ASSERT_EQ(bindInt(1, "n", 3), "");
    ASSERT_EQ(answer(14, {textArg("4:1:1:2:1:1")}), "");
    ASSERT_EQ(answer(26), "");
    ASSERT_EQ(answer(13), "");
    const std::string ended = "Error! No debug session is running: it was ended";
    const std::vector<std::pair<int32_t, std::vector<Bytes>>> needingOne = {
        {14, {textArg("4:1:1:2:1:1")}},
        {15, {}},
        {16, {}},
        {17, {}},
        {18, {i32Arg(3)}},
        {19, {i32Arg(3)}},
        {21, {}},
        {22, {textArg("1:0:0")}},
        {23, {textArg("1:0:0:0:0:0")}},
        {24, {}},
        {25, {}},
        {26, {}},
        {27, {}},
        {28, {}},
        {29, {}},
        {30, {}},
        {31, {}}};
    for (const auto& [code, arguments] : needingOne) {
        EXPECT_EQ(answer(code, arguments), ended) << "code " << code;
    }
    // A new session runs again.
    ASSERT_EQ(answer(12), "");
    EXPECT_EQ(answer(17).substr(0, 4), "1;0;");
}

// A private array written or read outside itself in a debug step is named with the array and its
// line; the session ends, the calls after it say why, and the server serves on. The variables on
// either side of the array are never written by it. An array indexed within itself runs as
// before.
TEST_F(DebugSessionEnd, APrivateArrayReachedOutsideItselfIsNamedAndEndsTheSession) {
    struct Case {
        const char* name;
        const char* loop;   // line 5: what the loop does with p and j
        int32_t command;    // the step or continue that meets it
        const char* where;  // its name in the answer
        const char* access; // what the answer says the kernel did
    };
    const Case cases[] = {
        {"one past the end", "for (int j = 0; j <= 4; j++) p[j] = 100 + j;", 31,
         "debug step Continue Kernel", "wrote past the end of private array p (4 elements)"},
        {"far past the end", "for (int j = 0; j < 4100; j++) p[j] = j;", 29,
         "debug step Continue Work Item", "wrote past the end of private array p (4 elements)"},
        {"one before the start", "for (int j = 3; j >= -1; j--) after += p[j];", 30,
         "debug step Continue Work Group", "read before the start of private array p (4 elements)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = std::string("__kernel void k(__global int* out) {\n"
                                               "  int before = 11;\n"
                                               "  int p[4] = {1, 2, 3, 4};\n"
                                               "  int after = 7;\n"
                                               "  ") +
                                   c.loop +
                                   "\n"
                                   "  out[get_global_id(0)] = before * 1000 + after;\n"
                                   "}\n";
        ASSERT_NO_FATAL_FAILURE(startSession(source));
        ASSERT_EQ(bindInts(0, "out", 64), "");
        ASSERT_EQ(answer(14, {textArg("64:1:1:8:1:1")}), "");
        const std::string what = "kernel k " + std::string(c.access) + " at line 5 in " + c.where;
        EXPECT_EQ(answer(c.command), "Error! K" + what.substr(1) + "; the debug session has ended");
        EXPECT_TRUE(server->answersPing());
        const std::string ended = "Error! No debug session is running: it ended because " + what;
        EXPECT_EQ(answer(21), ended);
        EXPECT_EQ(answer(16), ended);
        EXPECT_EQ(answer(32, {textArg("out")}), ended);
    }

    // Within its bounds an array runs as in a plain run, and the variables beside it keep their
    // values.
    ASSERT_NO_FATAL_FAILURE(startSession("__kernel void k(__global int* out) {\n"
                                         "  int before = 11;\n"
                                         "  int p[4] = {1, 2, 3, 4};\n"
                                         "  int after = 7;\n"
                                         "  for (int j = 0; j < 4; j++) p[j] = 100 + j;\n"
                                         "  out[get_global_id(0)] = before * 1000 + after + p[3];\n"
                                         "}\n"));
    ASSERT_EQ(bindInts(0, "out", 2), "");
    ASSERT_EQ(answer(14, {textArg("2:1:1:1:1:1")}), "");
    EXPECT_EQ(answer(31), "");
    EXPECT_EQ(readInts("out"), (std::vector<std::string>{"11110", "11110"}));
}

} // namespace
