// DebugSessionTest.cpp - a debug session driven through the server's calls: program and kernel,
// session start, argument binding, range, selection, steps, queries, buffer read-back and end.
#include "DebugCalls.h"
#include "PlainHost.h"
#include "StructKernel.h"
#include "StructLayoutCases.h"
#include "VariableBytes.h"
#include "WireClient.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakStructBufferVariable.h"
#include "engine/VornakStructDefinition.h"
#include "engine/VornakStructUniformVariable.h"
#include "engine/VornakUniformVariable.h"
#include "typedvalues/VornakTypedVariable.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

using namespace ServerTesting;
using namespace Zavik::OpenCL::Tools;

namespace {

constexpr uint64_t kCpu = 2;

const char* const kSource = "__kernel void k(__global int* out, int n) {\n"
                            "  int gid = get_global_id(0);\n"
                            "  int v = gid * n;\n"
                            "  out[gid] = v;\n"
                            "}\n";

class ServerDebugSession : public ::testing::Test {
protected:
    void SetUp() override { server = std::make_unique<ServerProcess>(); }
    void TearDown() override { EXPECT_EQ(stopServer(*server), 0); }

    std::string answer(int32_t code, const std::vector<Bytes>& arguments) {
        const CallReply reply = call(server->port(), code, arguments);
        EXPECT_TRUE(reply.done(code)) << "code " << code;
        return reply.resultText();
    }

    // Builds `source`, chooses kernel k on the CPU and starts a session.
    void startSession(const std::string& source) {
        ASSERT_EQ(answer(0, {textArg(source), u64Arg(kCpu), textArg("")}).substr(0, 1), "&");
        ASSERT_EQ(answer(2, {textArg("k")}), "");
        ASSERT_EQ(answer(3, {u64Arg(kCpu)}), "");
        ASSERT_EQ(answer(12, {}), "");
    }

    // Binds an int buffer of these values in `space` at argument `position`.
    std::string bindInts(int32_t position, const std::string& name, const std::string& space,
                         const std::vector<int>& values) {
        VornakBufferVariable buffer(name, space, "NONE", VORNAK_INT, 1, "int",
                                    static_cast<unsigned>(values.size()), "", false, true,
                                    ARG_OUTPUT, "CL_MEM_READ_WRITE", true);
        std::string error;
        buffer.Initialize(&error, true, 0);
        EXPECT_EQ(error, "");
        for (std::size_t i = 0; i < values.size(); ++i) {
            buffer.SetItemAt(static_cast<unsigned>(i), 0, std::to_string(values[i]));
        }
        return answer(6, {i32Arg(position), variableArg(buffer)});
    }

    // Binds a by-value argument of `width` components of `primitive` from its value text.
    std::string bindValue(int32_t position, const std::string& name, EVornakPrimitives primitive,
                          unsigned width, const std::string& type, const std::string& text) {
        VornakUniformVariable uniform(name, "__private", "NONE", primitive, width, type);
        uniform.Initialize(text, 0);
        return answer(6, {i32Arg(position), variableArg(uniform)});
    }

    std::string bindInt(int32_t position, const std::string& name, int value) {
        return bindValue(position, name, VORNAK_INT, 1, "int", std::to_string(value));
    }

    // The values of a bound int buffer as the server reads them back.
    std::vector<std::string> readInts(const std::string& name) {
        const std::unique_ptr<VornakBaseVariable> copy = readBack(name);
        std::vector<std::string> values;
        if (copy == nullptr) {
            ADD_FAILURE() << "no buffer read back for " << name;
            return values;
        }
        auto* buffer = dynamic_cast<VornakBufferVariable*>(copy.get());
        if (buffer == nullptr) {
            ADD_FAILURE() << "not a buffer: " << name;
            return values;
        }
        for (unsigned i = 0; i < buffer->BufferSize(); ++i) {
            values.push_back(buffer->asString(i, 0));
        }
        return values;
    }

    // The variable of argument `name` as the server reads it back, null when none came.
    std::unique_ptr<VornakBaseVariable> readBack(const std::string& name) {
        return DebugCalls(server->port()).readBack(name);
    }

    // The value of one watch, "" when the watch list has none of that name.
    std::string watch(const std::string& name) {
        const std::string values = ";" + answer(16, {}) + ";";
        const std::size_t at = values.find(";" + name + "=");
        if (at == std::string::npos) {
            return "";
        }
        const std::size_t from = at + name.size() + 2;
        return values.substr(from, values.find(';', from) - from);
    }

    std::unique_ptr<ServerProcess> server;

private:
    const DebugSessionEnvironment m_environment;
};

} // namespace

TEST_F(ServerDebugSession, AKernelIsSteppedAndItsBufferReadBack) {
    ASSERT_EQ(answer(0, {textArg(kSource), u64Arg(kCpu), textArg("")}).substr(0, 1), "&");
    ASSERT_EQ(answer(2, {textArg("k")}), "");
    ASSERT_EQ(answer(3, {u64Arg(kCpu)}), "");
    const std::string started = answer(12, {});
    ASSERT_EQ(started, "");
    const std::string lines = answer(17, {});
    if (lines == "1;" || lines.empty()) {
        GTEST_SKIP() << "the debugger makes no line micro-kernels in this build";
    }
    EXPECT_EQ(lines, "1;0;1;1;1;1;");
    const std::string names = answer(15, {});
    EXPECT_NE(names.find("gid"), std::string::npos) << names;

    VornakBufferVariable out("out", "__global", "NONE", VORNAK_INT, 1, "int", 4, "", false, true,
                             ARG_OUTPUT, "CL_MEM_READ_WRITE", true);
    std::string error;
    out.Initialize(&error, true, 0);
    ASSERT_EQ(error, "");
    VornakUniformVariable n("n", "__private", "NONE", VORNAK_INT, 1, "int");
    n.Initialize("7", 0);
    EXPECT_EQ(answer(6, {i32Arg(0), variableArg(out)}), "");
    EXPECT_EQ(answer(6, {i32Arg(1), variableArg(n)}), "");

    EXPECT_EQ(answer(14, {textArg("4:1:1:2:1:1")}), "");
    EXPECT_EQ(answer(22, {textArg("3:0:0")}), "");
    EXPECT_EQ(answer(24, {}), "3:0:0");
    EXPECT_EQ(answer(21, {}).substr(0, 2), "2:");
    EXPECT_EQ(answer(26, {}), "");
    EXPECT_EQ(answer(26, {}), "");
    EXPECT_EQ(answer(21, {}).substr(0, 2), "4:");
    const std::string values = answer(16, {});
    EXPECT_NE(values.find("gid=3"), std::string::npos) << values;
    EXPECT_NE(values.find("v=21"), std::string::npos) << values;
    EXPECT_EQ(answer(31, {}), "");

    const CallReply readBack = call(server->port(), 32, {textArg("out")});
    ASSERT_EQ(readBack.frames.size(), 2u);
    ASSERT_EQ(readBack.frames[0].type, 7);
    const Bytes& body = readBack.frames[0].body;
    ASSERT_EQ(getU32(body, 0), body.size() - 4);
    std::unique_ptr<VornakBaseVariable> copy(VornakBaseVariable::DeSerializeVariable(
        reinterpret_cast<const char*>(body.data()) + 4, body.size() - 4));
    auto* buffer = dynamic_cast<VornakBufferVariable*>(copy.get());
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->BufferSize(), 4u);
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(buffer->asString(i, 0), std::to_string(7 * i)) << i;
    }

    EXPECT_EQ(answer(13, {}), "");
    EXPECT_EQ(answer(15, {}), "Error! No debug session is running: it was ended");
}

TEST_F(ServerDebugSession, AStartThatFailsIsAnsweredWithTheDebuggersError) {
    ASSERT_EQ(answer(9, {textArg("__kernel void k( {")}), "<none>");
    const std::string started = answer(12, {});
    EXPECT_EQ(started.rfind("Error! Failed to build the program for debugging:\n", 0), 0u)
        << started;
    // The debugger component stays active, and ending the session clears it again.
    EXPECT_EQ(answer(13, {}), "");
}

TEST_F(ServerDebugSession, AStartWithoutCodeIsRefusedByTheOfflineCompiler) {
    for (const char* source : {"", " \n\t"}) {
        ASSERT_EQ(answer(0, {textArg(source), u64Arg(kCpu), textArg("-cl-fast")}),
                  "No code available&");
        EXPECT_EQ(answer(12, {}), "Error! Failed to build the program for debugging:\nNo code "
                                  "available")
            << "source '" << source << "'";
        EXPECT_EQ(answer(13, {}), "");
    }
    startSession(kSource);
}

using Strings = std::vector<std::string>;

// Line numbers below count from 1 at the kernel's first line.
TEST_F(ServerDebugSession, MemoryObjectsReachTheirOwnArgumentWhateverTheBindingOrder) {
    startSession("__kernel void k(__global int* a, int n, __global int* b) {\n"
                 "  int i = get_global_id(0);\n"
                 "  a[i] = a[i] + n;\n"
                 "  b[i] = a[i] * 2 + b[i];\n"
                 "}\n");
    // b first, then n, then a twice: the second binding of a replaces the first.
    EXPECT_EQ(bindInts(2, "b", "__global", {100, 200, 300, 400}), "");
    EXPECT_EQ(bindInt(1, "n", 5), "");
    EXPECT_EQ(bindInts(0, "a", "__global", {-1, -1, -1, -1}), "");
    EXPECT_EQ(bindInts(0, "a", "__global", {1, 2, 3, 4}), "");
    EXPECT_EQ(answer(14, {textArg("4:1:1:2:1:1")}), "");
    EXPECT_EQ(answer(31, {}), "");
    // a[i] = a[i] + 5, b[i] = 2 * a[i] + b[i].
    EXPECT_EQ(readInts("a"), Strings({"6", "7", "8", "9"}));
    EXPECT_EQ(readInts("b"), Strings({"112", "214", "316", "418"}));
}

TEST_F(ServerDebugSession, AKernelReadingAConstantBufferStepsAndComputes) {
    startSession("__kernel void k(__constant int* c, __global int* out) {\n"
                 "  int i = get_global_id(0);\n"
                 "  int v = c[i] + 1;\n"
                 "  out[i] = v;\n"
                 "}\n");
    EXPECT_EQ(bindInts(0, "c", "__global", {10, 20, 30, 40}), "");
    EXPECT_EQ(bindInts(1, "out", "__global", {0, 0, 0, 0}), "");
    EXPECT_EQ(answer(14, {textArg("4:1:1:4:1:1")}), "");
    EXPECT_EQ(answer(22, {textArg("2:0:0")}), "");
    EXPECT_EQ(answer(21, {}), "2:2");
    EXPECT_EQ(answer(26, {}), ""); // prolog and line 2
    EXPECT_EQ(answer(26, {}), ""); // line 3
    EXPECT_EQ(answer(21, {}), "4:2");
    EXPECT_EQ(watch("i"), "2");
    EXPECT_EQ(watch("v"), "31");
    EXPECT_EQ(answer(31, {}), "");
    EXPECT_EQ(readInts("out"), Strings({"11", "21", "31", "41"}));
}

TEST_F(ServerDebugSession, ARangeWithAnEmptyMiddleDimensionRunsInThreeDimensions) {
    startSession("__kernel void k(__global int* out) {\n"
                 "  int i = get_global_id(0) + 4 * get_global_id(2);\n"
                 "  out[i] = 10 * i + 1;\n"
                 "}\n");
    EXPECT_EQ(bindInts(0, "out", "__global", {0, 0, 0, 0, 0, 0, 0, 0}), "");
    EXPECT_EQ(answer(14, {textArg("4:0:2:2:0:1")}), "");
    EXPECT_EQ(answer(22, {textArg("3:0:1")}), "");
    EXPECT_EQ(answer(24, {}), "3:0:1");
    EXPECT_EQ(answer(25, {}), "1:0:1:1:0:0");
    EXPECT_EQ(answer(26, {}), "");
    EXPECT_EQ(watch("i"), "7");
    EXPECT_EQ(answer(26, {}), "");
    EXPECT_EQ(readInts("out"), Strings({"0", "0", "0", "0", "0", "0", "0", "71"}));
    EXPECT_EQ(answer(31, {}), "");
    EXPECT_EQ(readInts("out"), Strings({"1", "11", "21", "31", "41", "51", "61", "71"}));
}

TEST_F(ServerDebugSession, RangesThatLeaveNoWorkGroupAreRefused) {
    startSession(kSource);
    struct Case {
        const char* range;
        const char* answer;
    };
    const Case cases[] = {
        {"1:1:1:2:1:1", "Error! Invalid work group sizes"},
        {"4:0:2:2:2:1", "Error! Invalid work group sizes"},
        {"0:0:4:1:1:1", "Error! Group size can't be 0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(answer(14, {textArg(c.range)}), c.answer) << c.range;
    }
    // A good range afterwards still runs.
    EXPECT_EQ(answer(14, {textArg("4:1:1:2:1:1")}), "");
}

TEST_F(ServerDebugSession, CommandsWithoutASessionSayWhy) {
    EXPECT_EQ(answer(14, {textArg("4:1:1:2:1:1")}), "Error! No debug session is running");
    // A start that cannot find the offline compiler says so.
    setenv("PATH", "/nonexistent", 1);
    std::unique_ptr<ServerProcess> bare = std::make_unique<ServerProcess>();
    std::swap(server, bare);
    ASSERT_EQ(answer(9, {textArg(kSource)}), "<none>");
    EXPECT_EQ(answer(12, {}), "Error! Failed to run the offline compiler ryx64.exe");
    std::swap(server, bare);
    EXPECT_EQ(bare->stop(), 0);
}

// A start whose kernel the program lacks (built again without it since it was chosen) is refused
// with the kernel's name; the running session stays as it was.
TEST_F(ServerDebugSession, AStartOnAKernelTheProgramLacksIsRefusedByName) {
    startSession(kSource);
    EXPECT_EQ(answer(14, {textArg("4:1:1:2:1:1")}), "");
    const std::string rebuilt = "int twice(int v) {\n"
                                "  return v + v;\n"
                                "}\n"
                                "__kernel void other(__global int* out) {\n"
                                "  out[0] = twice(1);\n"
                                "}\n";
    ASSERT_EQ(answer(0, {textArg(rebuilt), u64Arg(kCpu), textArg("")}).substr(0, 1), "&");
    EXPECT_EQ(answer(12, {}), "Error! The program has no kernel named 'k'");
    EXPECT_EQ(answer(21, {}), "2:2");
    ASSERT_EQ(answer(2, {textArg("other")}), "");
    EXPECT_EQ(answer(12, {}), "");
    EXPECT_EQ(answer(17, {}).substr(0, 2), "1;");
}

// The analyzer and the debugger each bind their own objects: whatever the order of the calls,
// an analysis runs on valid objects and the session computes on its own.
TEST_F(ServerDebugSession, AnalysisAndDebugSessionNeverShareTheirObjects) {
    const std::string source = "__kernel void k(__global int* a, int n) {\n"
                               "  int i = get_global_id(0);\n"
                               "  a[i] = a[i] + n;\n"
                               "}\n";
    const auto build = [&] {
        ASSERT_EQ(answer(0, {textArg(source), u64Arg(kCpu), textArg("")}).substr(0, 1), "&");
        ASSERT_EQ(answer(2, {textArg("k")}), "");
        ASSERT_EQ(answer(3, {u64Arg(kCpu)}), "");
    };
    const auto bind = [&] {
        EXPECT_EQ(bindInts(0, "a", "__global", {1, 2, 3, 4, 5, 6, 7, 8}), "");
        EXPECT_EQ(bindInt(1, "n", 10), "");
    };
    const auto analyze = [&] {
        const CallReply reply = call(server->port(), 7, {u64Arg(kCpu)});
        ASSERT_TRUE(reply.done(7));
        ASSERT_GE(reply.frames.size(), 2u);
        EXPECT_EQ(reply.frames[reply.frames.size() - 2].type, 8) << "no results block";
    };
    const auto debugToTheEnd = [&] {
        EXPECT_EQ(answer(14, {textArg("8:1:1:4:1:1")}), "");
        EXPECT_EQ(answer(31, {}), "");
        EXPECT_EQ(readInts("a"), Strings({"11", "12", "13", "14", "15", "16", "17", "18"}));
    };

    // Iterations, build, two session starts, sizes, binding, analysis.
    ASSERT_EQ(answer(4, {i32Arg(2)}), "");
    build();
    ASSERT_EQ(answer(12, {}), "");
    ASSERT_EQ(answer(12, {}), "");
    ASSERT_EQ(answer(5, {i32Arg(0), textArg("8"), textArg("4")}), "");
    bind();
    analyze();
    debugToTheEnd();
    analyze();

    // A new session drops the debugger's objects; the analyzer keeps its own.
    ASSERT_EQ(answer(12, {}), "");
    analyze();
    bind();
    debugToTheEnd();
    EXPECT_EQ(answer(13, {}), "");
    analyze();

    // Analysis first, then a session bound anew.
    bind();
    analyze();
    ASSERT_EQ(answer(12, {}), "");
    bind();
    analyze();
    debugToTheEnd();
    EXPECT_TRUE(server->running());
}

// Work items that part at an "if" stop where their own next line is; a group stops at its
// smallest pending line, groups that part stop each at their own, and the continues finish them.
TEST_F(ServerDebugSession, ItemsThatPartInsideAGroupStopWhereTheirOwnLineIs) {
    startSession("__kernel void k(__global int* a) {\n"
                 "  int i = get_global_id(0);\n"
                 "  int v = i * 10;\n"
                 "  if (i % 4 == 3 && i > 3)\n"
                 "    v = v + 1;\n"
                 "  a[i] = v;\n"
                 "}\n");
    EXPECT_EQ(bindInts(0, "a", "__global", {0, 0, 0, 0, 0, 0, 0, 0}), "");
    EXPECT_EQ(answer(14, {textArg("8:1:1:4:1:1")}), "");
    EXPECT_EQ(answer(18, {i32Arg(5)}), "");
    EXPECT_EQ(answer(31, {}), "");
    // Group 0 had no item for line 5 and ran to its end; in group 1 only item 7 takes the
    // branch, so the group stands before line 5 while its other items wait before line 6.
    EXPECT_EQ(readInts("a"), Strings({"0", "10", "20", "30", "0", "0", "0", "0"}));
    EXPECT_EQ(answer(22, {textArg("7:0:0")}), "");
    EXPECT_EQ(answer(21, {}), "5:5");
    EXPECT_EQ(watch("v"), "70");
    EXPECT_EQ(answer(22, {textArg("4:0:0")}), "");
    EXPECT_EQ(answer(21, {}), "6:5");
    EXPECT_EQ(watch("v"), "40");
    // The next continue steps off the breakpoint line and ends the kernel.
    EXPECT_EQ(answer(31, {}), "");
    EXPECT_EQ(readInts("a"), Strings({"0", "10", "20", "30", "40", "50", "60", "71"}));
    EXPECT_EQ(answer(26, {}), "");
    EXPECT_EQ(readInts("a"), Strings({"0", "10", "20", "30", "40", "50", "60", "71"}));
}

// The line table lists as code exactly the lines a step stops on: a loop's closing brace, where
// the code only jumps back to the loop, is passed over by every step and is no code line.
TEST_F(ServerDebugSession, TheLineTableListsTheLinesStepsStopOn) {
    const std::string source = "__kernel void k(__global int* out, int n) {\n"
                               "  int i = get_global_id(0);\n"
                               "  int acc = 0;\n"
                               "  for (int j = 0; j < n; j++) {\n"
                               "    if ((i + j) % 2 == 0) {\n"
                               "      acc += j;\n"
                               "    } else {\n"
                               "      acc -= 1;\n"
                               "    }\n"
                               "  }\n"
                               "  while (acc > 3) {\n"
                               "    acc -= 2;\n"
                               "  }\n"
                               "  out[i] = acc;\n"
                               "}\n";
    // Every item (or group) chosen in turn and stepped to its end, each line it stops on noted:
    // a step moves to another line until the item or group has finished. The current lines
    // answer "item:group".
    const auto stepsStopOn = [&](int32_t step, int32_t select, const std::vector<std::string>& all,
                                 bool groupLine) {
        startSession(source);
        EXPECT_EQ(bindInts(0, "out", "__global", {0, 0, 0, 0}), "");
        EXPECT_EQ(bindInt(1, "n", 5), "");
        EXPECT_EQ(answer(14, {textArg("4:1:1:2:1:1")}), "");
        std::set<int> stops;
        for (const std::string& chosen : all) {
            EXPECT_EQ(answer(select, {textArg(chosen)}), "");
            int line = -1;
            for (int steps = 0; steps < 200; ++steps) {
                const std::string lines = answer(21, {});
                const int now = std::stoi(groupLine ? lines.substr(lines.find(':') + 1) : lines);
                if (now == line) {
                    break;
                }
                stops.insert(now);
                line = now;
                EXPECT_EQ(answer(step, {}), "");
            }
        }
        return stops;
    };
    const std::set<int> itemStops =
        stepsStopOn(26, 22, {"0:0:0", "1:0:0", "2:0:0", "3:0:0"}, false);
    const std::set<int> groupStops = stepsStopOn(27, 23, {"0:0:0:0:0:0", "1:0:0:0:0:0"}, true);
    std::set<int> listed;
    const std::string table = answer(17, {});
    int line = 0;
    for (std::size_t from = 0; from < table.size(); from = table.find(';', from) + 1, ++line) {
        if (table.compare(from, 2, "1;") == 0 && line > 0) {
            listed.insert(line);
        }
    }
    EXPECT_EQ(listed, (std::set<int>{2, 3, 4, 5, 6, 7, 8, 11, 12, 14, 15})) << table;
    EXPECT_EQ(itemStops, listed) << table;
    EXPECT_EQ(groupStops, listed) << table;
}

// Every stop of the selected item shows the values its parameters were bound with, the first
// stop (after the range and the selection, before any step) included; a variable the kernel has
// not assigned yet still reads 0 there.
TEST_F(ServerDebugSession, ParametersShowTheirBoundValuesAtEveryStop) {
    startSession("typedef struct { int a; float b; } P;\n"
                 "__kernel void k(__global int* out, int n, float f, float4 v, P p) {\n"
                 "  int i = get_global_id(0);\n"
                 "  int s = n + (int)f + (int)v.y + p.a;\n"
                 "  out[i] = s + i;\n"
                 "}\n");
    EXPECT_EQ(bindInts(0, "out", "__global", {0, 0, 0, 0}), "");
    EXPECT_EQ(bindInt(1, "n", 7), "");
    EXPECT_EQ(bindValue(2, "f", VORNAK_FLOAT, 1, "float", "1.5"), "");
    EXPECT_EQ(bindValue(3, "v", VORNAK_FLOAT, 4, "float4", "1,2.5,-3,4"), "");
    DataTypesDetailsStruct intType{"int", VORNAK_INT, 1};
    DataTypesDetailsStruct floatType{"float", VORNAK_FLOAT, 1};
    auto* pair = new VornakStructDefinition("P", {"a", "b"}, {&intType, &floatType}, {});
    {
        VornakStructUniformVariable p("p", "__private", "NONE", pair);
        p.Initialize("5,0.25", 0);
        EXPECT_EQ(answer(6, {i32Arg(4), variableArg(p)}), "");
    }
    pair->Release(false);

    struct Watch {
        const char* name;
        const char* value;
    };
    const Watch parameters[] = {{"n", "7"}, {"f", "1.5"}, {"v", "1,2.5,-3,4"}, {"p", "5,0.25"}};
    EXPECT_EQ(answer(14, {textArg("4:1:1:4:1:1")}), "");
    EXPECT_EQ(answer(22, {textArg("2:0:0")}), "");
    EXPECT_EQ(watch("i"), "0") << "not assigned before the first step";
    for (int stop = 0; stop < 4; ++stop) {
        SCOPED_TRACE("stop " + std::to_string(stop) + ", line " + answer(21, {}));
        for (const Watch& parameter : parameters) {
            EXPECT_EQ(watch(parameter.name), parameter.value) << parameter.name;
        }
        EXPECT_EQ(answer(26, {}), "");
    }
    EXPECT_EQ(watch("i"), "2");
    EXPECT_EQ(watch("s"), "15");
    EXPECT_EQ(answer(31, {}), "");
    EXPECT_EQ(readInts("out"), Strings({"15", "16", "17", "18"}));
}

// A struct whose fields need alignment, by value and in a buffer: its watch text shows every
// member (the nested struct's and the vector's components too) at every stop, and the buffers
// read back after the run equal a plain host's run of the kernel on the same structs filled in C.
// A value of a definition with a field too few is refused instead of being handed over short.
TEST_F(ServerDebugSession, StructsReachTheKernelAsAPlainHostLaysThemOut) {
    namespace Kernel = StructKernel;
    const Kernel::Definitions definitions;
    startSession(Kernel::kSource);
    EXPECT_EQ(bindInts(0, "o", "__global", std::vector<int>(Kernel::kItems, 0)), "");
    EXPECT_EQ(answer(6, {i32Arg(1), definitions.value(definitions.shorter)}), Kernel::kRefusal);
    EXPECT_EQ(answer(6, {i32Arg(1), definitions.value(definitions.s)}), "");
    EXPECT_EQ(answer(6, {i32Arg(2), definitions.buffer()}), "");

    EXPECT_EQ(answer(14, {textArg("4:1:1:2:1:1")}), "");
    EXPECT_EQ(answer(22, {textArg("2:0:0")}), "");
    for (int stop = 0; stop < 4; ++stop) {
        SCOPED_TRACE("stop " + std::to_string(stop) + ", line " + answer(21, {}));
        EXPECT_EQ(watch("st"), "7,42,1,2,3,4,-3,0.5,0.75");
        EXPECT_EQ(answer(26, {}), "");
    }
    EXPECT_EQ(watch("x"), "43.75");
    EXPECT_EQ(answer(31, {}), "");

    const Kernel::PlainRun plain;
    std::vector<std::string> o;
    for (cl_int value : plain.o) {
        o.push_back(std::to_string(value));
    }
    EXPECT_EQ(readInts("o"), o);
    const std::unique_ptr<VornakBaseVariable> copy = readBack("sb");
    auto* sb = dynamic_cast<VornakStructBufferVariable*>(copy.get());
    ASSERT_NE(sb, nullptr);
    ASSERT_EQ(sb->BufferSize(), Kernel::kItems);
    for (unsigned i = 0; i < Kernel::kItems; ++i) {
        const Kernel::Values expected = Kernel::FromC(plain.sb[i]);
        for (unsigned k = 0; k < expected.size(); ++k) {
            EXPECT_EQ(sb->asString(i, k), Kernel::Text(expected[k])) << "sb[" << i << "] " << k;
        }
    }
}

namespace {

using engine_test::LayoutCase;

// The table's kernel run once by a plain host on one work item, the structs bound as their C
// bytes: what it wrote to out.
engine_test::Values PlainStructRun(const LayoutCase& c) {
    const std::string source = engine_test::KernelSource(c);
    const engine_test::CaseBytes value = c.inC(c.first);
    engine_test::CaseBytes array = value;
    const engine_test::CaseBytes second = c.inC(c.second);
    array.insert(array.end(), second.begin(), second.end());
    engine_test::Values out(3 * c.reads.size(), -1);
    const PlainHost host(source);
    cl_context context = host.context;
    cl_command_queue queue = host.queue;
    cl_int code = CL_SUCCESS;
    cl_kernel kernel = clCreateKernel(host.program, "k", &code);
    cl_mem outBuffer =
        clCreateBuffer(context, CL_MEM_WRITE_ONLY, out.size() * sizeof(double), nullptr, &code);
    cl_mem structs = clCreateBuffer(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, array.size(),
                                    array.data(), &code);
    EXPECT_EQ(clSetKernelArg(kernel, 0, sizeof outBuffer, &outBuffer), CL_SUCCESS);
    EXPECT_EQ(clSetKernelArg(kernel, 1, value.size(), value.data()), CL_SUCCESS);
    EXPECT_EQ(clSetKernelArg(kernel, 2, sizeof structs, &structs), CL_SUCCESS);
    const size_t one = 1;
    EXPECT_EQ(clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &one, &one, 0, nullptr, nullptr),
              CL_SUCCESS);
    EXPECT_EQ(clEnqueueReadBuffer(queue, outBuffer, CL_TRUE, 0, out.size() * sizeof(double),
                                  out.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    clReleaseMemObject(structs);
    clReleaseMemObject(outBuffer);
    clReleaseKernel(kernel);
    return out;
}

class ServerDebugStructs : public ServerDebugSession,
                           public ::testing::WithParamInterface<LayoutCase> {};

} // namespace

// Each struct declaration of the layout table (the OpenCL C defaults, packing, an aligned member,
// a pragma in the source, a nested struct, an array member) by value and in a buffer, through a
// whole debug session: the kernel reads back exactly the values given, as it does for a plain
// host that binds the same structs filled in C.
TEST_P(ServerDebugStructs, TheKernelReadsEveryFieldAsAPlainHostLaysItOut) {
    const LayoutCase& c = GetParam();
    const std::size_t n = c.reads.size();
    VornakStructDefinition* q = c.nested.empty() ? nullptr : engine_test::Define("Q", c.nested);
    VornakStructDefinition* s =
        engine_test::Define("S", c.fields,
                            q != nullptr ? std::vector<VornakStructDefinition*>{q}
                                         : std::vector<VornakStructDefinition*>{});
    startSession(engine_test::KernelSource(c));
    EXPECT_EQ(answer(6, {i32Arg(0), bufferArg("out", VORNAK_DOUBLE, 1, "double",
                                              static_cast<unsigned>(3 * n))}),
              "");
    {
        VornakStructUniformVariable st("st", "__private", "NONE", s);
        st.Initialize(engine_test::ValueList(c.first), 0);
        EXPECT_EQ(answer(6, {i32Arg(1), variableArg(st)}), "");
        VornakStructBufferVariable sb("sb", "__global", "NONE", 2, "", s, false, true, ARG_INPUT,
                                      "CL_MEM_READ_ONLY", false);
        std::string error;
        sb.Initialize(&error, true, 0);
        for (unsigned k = 0; k < n; ++k) {
            sb.SetItemAt(0, k, engine_test::Text(c.first[k]));
            sb.SetItemAt(1, k, engine_test::Text(c.second[k]));
        }
        EXPECT_EQ(answer(6, {i32Arg(2), variableArg(sb)}), "");
    }
    s->Release(false);
    if (q != nullptr) {
        q->Release(false);
    }
    EXPECT_EQ(answer(14, {textArg("1:1:1:1:1:1")}), "");
    EXPECT_EQ(answer(22, {textArg("0:0:0")}), "");
    EXPECT_EQ(answer(31, {}), "");

    const std::unique_ptr<VornakBaseVariable> copy = readBack("out");
    auto* out = dynamic_cast<VornakBufferVariable*>(copy.get());
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->BufferSize(), 3 * n);
    engine_test::Values expected = c.first;
    expected.insert(expected.end(), c.second.begin(), c.second.end());
    expected.insert(expected.end(), c.first.begin(), c.first.end());
    const engine_test::Values plain = PlainStructRun(c);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(std::string(i < n ? "st." : i < 2 * n ? "sb[1]." : "sb[0].") + c.reads[i % n]);
        EXPECT_EQ(plain[i], expected[i]) << "the plain host";
        EXPECT_EQ(*static_cast<const double*>(out->at(static_cast<unsigned>(i), 0)), expected[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ServerDebugStructs, ::testing::ValuesIn(engine_test::kCases),
                         engine_test::CaseName);

// A buffer whose type text is the kernel's typedef name binds by its basic type and width; a
// binding that is refused leaves the session unable to run, which the range and every step say,
// until that argument is bound.
namespace {

// What the runtime compiled under `cache`: its programs and its kernels.
struct Compiled {
    std::size_t programs = 0;
    std::size_t kernels = 0;
};

Compiled compiledUnder(const std::string& cache) {
    Compiled compiled;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(cache, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file()) {
            continue;
        }
        if (it->path().filename() == "program.bc") {
            ++compiled.programs;
        } else if (it->path().extension() == ".so") {
            ++compiled.kernels;
        }
    }
    return compiled;
}

} // namespace

// A session is paid for once: its start makes the module without a runtime build of the source,
// and however many lines the kernel has, the runtime compiles one kernel for them all at the
// first launch, which every later step and continue runs. From an empty runtime cache of the
// server's own.
TEST_F(ServerDebugSession, TheRuntimeBuildsTheSourceOnceAndCompilesOneKernelForAllLines) {
    const std::string source = "int twice(int v) { return v + v; }\n"
                               "__kernel void k(__global int* out, int n) {\n"
                               "  int i = get_global_id(0);\n"
                               "  int acc = 0;\n"
                               "  for (int j = 0; j < n; j++) {\n"
                               "    if ((i + j) % 2 == 0)\n"
                               "      acc += twice(j);\n"
                               "    else\n"
                               "      acc -= 1;\n"
                               "  }\n"
                               "  out[i] = acc;\n"
                               "}\n";
    const std::string cache = tempDir() + "session-cache-" + std::to_string(getpid());
    std::filesystem::remove_all(cache);
    ASSERT_TRUE(std::filesystem::create_directories(cache));
    const char* oldCache = std::getenv("POCL_CACHE_DIR");
    const std::string kept = oldCache != nullptr ? oldCache : "";
    setenv("POCL_CACHE_DIR", cache.c_str(), 1);
    std::unique_ptr<ServerProcess> own = std::make_unique<ServerProcess>();
    std::swap(server, own);
    oldCache != nullptr ? setenv("POCL_CACHE_DIR", kept.c_str(), 1) : unsetenv("POCL_CACHE_DIR");

    startSession(source);
    // The server's own build of the source for its kernel list, and the debug program.
    EXPECT_EQ(compiledUnder(cache).programs, 2u);
    EXPECT_EQ(bindInts(0, "out", "__global", {0, 0, 0, 0}), "");
    EXPECT_EQ(bindInt(1, "n", 3), "");
    EXPECT_EQ(answer(14, {textArg("4:1:1:2:1:1")}), "");
    EXPECT_EQ(answer(31, {}), "");
    EXPECT_EQ(readInts("out"), Strings({"3", "0", "3", "0"}));
    EXPECT_EQ(compiledUnder(cache).kernels, 1u);
    EXPECT_EQ(compiledUnder(cache).programs, 2u);
    // Work-item and work-group steps, in a range of another work-group size too, run the kernel
    // compiled once.
    EXPECT_EQ(answer(14, {textArg("4:1:1:4:1:1")}), "");
    for (int32_t step : {26, 27, 26, 28, 29, 30}) {
        EXPECT_EQ(answer(step, {}), "") << step;
    }
    EXPECT_EQ(compiledUnder(cache).kernels, 1u);

    std::swap(server, own);
    EXPECT_EQ(stopServer(*own), 0);
    std::filesystem::remove_all(cache);
}

TEST_F(ServerDebugSession, ATypedefBufferBindsAndARefusedBindingStopsTheSessionUntilMadeGood) {
    startSession("typedef float DATA_TYPE;\n"
                 "__kernel void k(__global DATA_TYPE* out, int n) {\n"
                 "  int i = get_global_id(0);\n"
                 "  out[i] = out[i] * n;\n"
                 "}\n");
    VornakBufferVariable data("out", "__global", "NONE", VORNAK_FLOAT, 1, "DATA_TYPE", 4, "", false,
                              true, ARG_INOUT, "CL_MEM_READ_WRITE", true);
    std::string error;
    data.Initialize(&error, true, 0);
    ASSERT_EQ(error, "");
    for (unsigned i = 0; i < 4; ++i) {
        data.SetItemAt(i, 0, std::to_string(i) + ".5");
    }
    EXPECT_EQ(answer(6, {i32Arg(0), variableArg(data)}), "");

    // Bytes that are no variable at all.
    EXPECT_NE(answer(6, {i32Arg(1), textArg("no variable")}), "");
    const std::string incomplete =
        "Error! The debug session has no complete binding: the binding of 'n' was refused";
    EXPECT_EQ(answer(14, {textArg("4:1:1:4:1:1")}), incomplete);
    for (int32_t command : {26, 27, 28, 29, 30, 31}) {
        EXPECT_EQ(answer(command, {}), incomplete) << "code " << command;
    }

    EXPECT_EQ(bindInt(1, "n", 2), "");
    EXPECT_EQ(answer(14, {textArg("4:1:1:4:1:1")}), "");
    EXPECT_EQ(answer(26, {}), "");
    EXPECT_EQ(answer(31, {}), "");
    EXPECT_EQ(readInts("out"), Strings({"1", "3", "5", "7"}));
}

// A call that arrives while a step runs waits for the step's end, as in the listen backlog, and is
// answered then on its own connection; nothing is refused.
TEST_F(ServerDebugSession, ACallSentWhileAStepRunsIsAnsweredAfterIt) {
    startSession(kLoopKernel);
    ASSERT_EQ(bindInts(0, "out", "__global", {0, 0, 0, 0}), "");
    // Some thousand launches: the step lasts long after the second call has come.
    ASSERT_EQ(bindInt(1, "n", 2000), "");
    ASSERT_EQ(answer(14, {textArg("4:1:1:4:1:1")}), "");
    ASSERT_EQ(answer(22, {textArg("2:0:0")}), "");
    Connection step(server->port());
    ASSERT_TRUE(step.send(functionMessage(30)));
    ASSERT_EQ(step.read(10), ackBytes(30, 0xFF, 1));
    Connection other(server->port());
    ASSERT_TRUE(other.send(functionMessage(24)));

    const std::optional<Frame> stepResult = step.readFrame();
    ASSERT_TRUE(stepResult.has_value());
    EXPECT_EQ(stepResult->type, 7);
    EXPECT_EQ(stepResult->text(), "");
    const std::optional<Frame> stepDone = step.readFrame();
    ASSERT_TRUE(stepDone.has_value());
    EXPECT_EQ(stepDone->type, 9);
    EXPECT_EQ(other.read(10), ackBytes(24, 0xFF, 1));
    const std::optional<Frame> otherResult = other.readFrame();
    ASSERT_TRUE(otherResult.has_value());
    EXPECT_EQ(otherResult->text(), "2:0:0");
    const std::optional<Frame> otherDone = other.readFrame();
    ASSERT_TRUE(otherDone.has_value());
    EXPECT_EQ(otherDone->type, 9);
    EXPECT_EQ(getI32(otherDone->body, 0), 24);

    // 0 + 1 + ... + 6 for every seven rounds.
    const int sum = 2000 / 7 * 21 + (2000 % 7) * (2000 % 7 - 1) / 2;
    EXPECT_EQ(readInts("out"), Strings({std::to_string(sum), std::to_string(sum + 1),
                                        std::to_string(sum + 2), std::to_string(sum + 3)}));
    const std::string log =
        readFile(tempDir() + "VNError" + std::to_string(server->port()) + ".log");
    EXPECT_EQ(log.find("Refused"), std::string::npos) << log;
}

// A continue whose client leaves while it runs stops at the end of a line, each of which is short:
// the session stays there for the next client, and the server serves on.
TEST_F(ServerDebugSession, AContinueWhoseClientLeavesStopsAndTheServerServesOn) {
    startSession(kLoopKernel);
    ASSERT_EQ(bindInts(0, "out", "__global", {0}), "");
    // Several hundred thousand launches: the continue would run for many seconds.
    ASSERT_EQ(bindInt(1, "n", 300000), "");
    ASSERT_EQ(answer(14, {textArg("1:1:1:1:1:1")}), "");
    {
        Connection step(server->port());
        ASSERT_TRUE(step.send(functionMessage(29)));
        ASSERT_EQ(step.read(10), ackBytes(29, 0xFF, 1));
    }
    // The next call is served once the continue has stopped, before one of the lines it runs.
    const std::string lines = answer(21, {});
    EXPECT_TRUE(lines == "3:3" || lines == "4:4" || lines == "5:5") << lines;
    EXPECT_TRUE(server->answersPing());
    const std::string log =
        readFile(tempDir() + "VNError" + std::to_string(server->port()) + ".log");
    EXPECT_NE(log.find("The debug step Continue Work Item was stopped: its client is gone\n"),
              std::string::npos)
        << log;
}

namespace {

// A server that ends by a signal in its test: nothing is left to stop afterwards.
class ServerStopSignal : public ServerDebugSession {
protected:
    void TearDown() override {
        if (!server->running()) {
            server = std::make_unique<ServerProcess>();
        }
        ServerDebugSession::TearDown();
    }

    // Sends the session start of `source`'s kernel k on a connection of its own, `start`, and
    // returns once its compiler runs (the session's directory is there). The connection is made
    // only once the program is built: one that sends nothing for a second is closed as silent,
    // and a cold build on a busy machine takes longer.
    void startUntilTheCompilerRuns(std::unique_ptr<Connection>& start, const std::string& source) {
        ASSERT_EQ(answer(0, {textArg(source), u64Arg(kCpu), textArg("")}).substr(0, 1), "&");
        ASSERT_EQ(answer(2, {textArg("k")}), "");
        ASSERT_EQ(answer(3, {u64Arg(kCpu)}), "");
        start = std::make_unique<Connection>(server->port());
        ASSERT_TRUE(start->send(functionMessage(12)));
        // Bounded only against a hang: the start may take long on a busy machine.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        bool made = false;
        while (!made && std::chrono::steady_clock::now() < giveUp) {
            made = !sessionDirectories().empty();
            if (!made) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        ASSERT_TRUE(made);
    }

    // Starts a session of a kernel that loops for ever and sends it the step or continue `code`
    // on a connection of its own, `step`, once the session is ready; the server acknowledges it,
    // and a continue then runs until it is asked to stop.
    void startEndlessStep(std::unique_ptr<Connection>& step, int32_t code) {
        ASSERT_NO_FATAL_FAILURE(startSession("__kernel void k(__global int* out, int n) {\n"
                                             "  int gid = get_global_id(0);\n"
                                             "  while (n > 0) {\n"
                                             "    out[gid] += n;\n"
                                             "  }\n"
                                             "}\n"));
        ASSERT_EQ(bindInts(0, "out", "__global", {0, 0, 0, 0}), "");
        ASSERT_EQ(bindInt(1, "n", 1), "");
        ASSERT_EQ(answer(14, {textArg("4:1:1:1:1:1")}), "");
        step = std::make_unique<Connection>(server->port());
        ASSERT_TRUE(step->send(functionMessage(code)));
        ASSERT_EQ(step->read(10), ackBytes(code, 0xFF, 1));
    }

    // Sends the abort message and waits for the server's end; its error log, which goes.
    std::string abortAndTakeLog() {
        {
            // Kept open until the server closes it, as the kit's clients do: a peer that has
            // closed its end cannot be told from another user's and is refused.
            Connection abort(server->port());
            EXPECT_TRUE(abort.send(signalMessage(5)));
            EXPECT_TRUE(abort.closedWithoutData());
        }
        EXPECT_EQ(server->waitExit(20), 0);
        const std::string logPath = tempDir() + "VNError" + std::to_string(server->port()) + ".log";
        const std::string log = readFile(logPath);
        unlink(logPath.c_str());
        return log;
    }
};

} // namespace

// An abort while a debug session starts ends the server as an abort always does: the compilers
// the start waits for are ended, the start is answered that it was aborted (also when the process
// ends under a build that cannot be stopped), and the error log keeps what was still being built
// and the abort.
TEST_F(ServerStopSignal, AnAbortDuringASessionStartIsLogged) {
    std::unique_ptr<Connection> start;
    ASSERT_NO_FATAL_FAILURE(startUntilTheCompilerRuns(start, kLoopKernel));
    const std::string log = abortAndTakeLog();
    EXPECT_EQ(sessionDirectories(), std::vector<std::string>());
    ASSERT_EQ(start->read(10), ackBytes(12, 0xFF, 1));
    const std::optional<Frame> answered = start->readFrame();
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->text(), "Error! The debug session start was aborted");
    const std::optional<Frame> done = start->readFrame();
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->type, 9);
    EXPECT_EQ(log, "Kernel k was still being built for a debug session\nServer aborting...\n");
}

// A signal that ends the server while a debug session starts removes the session's files (the
// user's kernel source among them) as a normal end does, and the process still ends by the signal.
TEST_F(ServerStopSignal, EndsWithoutLeavingTheSessionFiles) {
    struct Case {
        int signal;
        const char* name;
    };
    for (const Case& c :
         {Case{SIGTERM, "SIGTERM"}, Case{SIGINT, "SIGINT"}, Case{SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(c.name);
        if (!server->running()) {
            server = std::make_unique<ServerProcess>();
        }
        ASSERT_EQ(sessionDirectories(), std::vector<std::string>());
        std::unique_ptr<Connection> start;
        // The signal comes while the compiler runs.
        ASSERT_NO_FATAL_FAILURE(startUntilTheCompilerRuns(start, kSource));
        ASSERT_TRUE(server->signal(c.signal));
        EXPECT_EQ(server->waitExit(), 128 + c.signal);
        EXPECT_EQ(sessionDirectories(), std::vector<std::string>());
        // An ordinary end: its error log held nothing but that, and went with the server.
        const std::string logPath = tempDir() + "VNError" + std::to_string(server->port()) + ".log";
        EXPECT_EQ(access(logPath.c_str(), F_OK), -1) << readFile(logPath);
        unlink(logPath.c_str());
    }
}

// A debug command that never ends (continuing a kernel that loops for ever) does not hold the
// server: it answers pings, and an abort stops it between two of its launches, tells its client
// so and ends the server as an abort always does, its log naming the step.
TEST_F(ServerStopSignal, AStepThatNeverEndsDoesNotHoldTheServer) {
    std::unique_ptr<Connection> step;
    ASSERT_NO_FATAL_FAILURE(startEndlessStep(step, 31));
    for (int i = 0; i < 3; ++i) {
        Connection ping(server->port());
        ASSERT_TRUE(ping.send(signalMessage(6)));
        EXPECT_EQ(ping.read(4), Bytes({6, 0, 0, 0})) << i;
    }
    const std::string log = abortAndTakeLog();
    // The log names what ran. On a busy machine the abort may come before the step's first
    // launch, when no kernel has run yet: the log then says nothing but the abort, and goes with
    // the server, as after an abort during a session's start.
    if (!log.empty()) {
        EXPECT_NE(log.find("Kernel k was still running in debug step Continue Kernel\n"
                           "Server aborting...\n"),
                  std::string::npos)
            << log;
    }
    const std::optional<Frame> answer = step->readFrame();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->text(), "Error! The debug step Continue Kernel was aborted");
}

// Calls that come while a step runs wait for its end, up to a number no client that waits for its
// answers reaches; one more is refused, and the log says which and why. An abort ends the server
// before the step, and the calls that waited are closed with it.
TEST_F(ServerStopSignal, CallsBeyondWhatMayWaitForAStepAreRefusedAndLogged) {
    std::unique_ptr<Connection> step;
    ASSERT_NO_FATAL_FAILURE(startEndlessStep(step, 29));
    std::vector<std::unique_ptr<Connection>> waiting;
    for (int i = 0; i < 16; ++i) {
        waiting.push_back(std::make_unique<Connection>(server->port()));
        ASSERT_TRUE(waiting.back()->send(functionMessage(21)));
    }
    {
        Connection refused(server->port());
        ASSERT_TRUE(refused.send(functionMessage(17)));
        EXPECT_TRUE(refused.closedWithoutData());
    }
    {
        Connection ping(server->port());
        ASSERT_TRUE(ping.send(signalMessage(6)));
        EXPECT_EQ(ping.read(4), Bytes({6, 0, 0, 0}));
    }
    const std::string log = abortAndTakeLog();
    for (const auto& connection : waiting) {
        EXPECT_TRUE(connection->closedWithoutData());
    }
    EXPECT_NE(log.find("Refused a message of type 0 while debug step Continue Work Item runs: 16 "
                       "messages already wait for its end\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Refused a message of type 0", log.find("Refused") + 1), std::string::npos)
        << log;
}
