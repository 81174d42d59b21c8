// OutOfBoundsTest.cpp - kernels that reach just outside a buffer the server allocated for them,
// against a running VNServer64: a write past the end with a range rounded up, a write before the
// start, a read past the end, in plain and struct buffers, in an analysis and in a debug session.
// Each is named with its kernel, buffer and where it ran (and a debug step that writes past a
// private array with its kernel, array, line and step); a reach beyond a buffer's own
// guard, into memory between buffers, is named as outside the kernel's buffers rather than as the
// overrun of whichever buffer lies nearby. The server serves on, its other buffers as they were
// sent, and leaves no dump when it ends.
#include "DebugCalls.h"
#include "VariableBytes.h"
#include "WireClient.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakStructBufferVariable.h"
#include "engine/VornakStructDefinition.h"
#include "typedvalues/VornakTypedVariable.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace ServerTesting;
using namespace Zavik::OpenCL::Tools;

namespace {

constexpr uint64_t kCpu = CL_DEVICE_TYPE_CPU;
constexpr unsigned kItems = 1000;

// Every statement on a line of its own, as the debugger wants it.
const char* const kSource = "typedef struct { int n; float x; } P;\n"
                            "__kernel void k(__global int* o, __global int* a) {\n"
                            "  int i = get_global_id(0);\n"
                            "  o[i] = 7;\n"
                            "}\n"
                            "__kernel void before(__global int* o, __global int* a) {\n"
                            "  int i = get_global_id(0);\n"
                            "  o[i - 4] = 54321;\n"
                            "}\n"
                            "__kernel void readPast(__global int* o, __global int* a) {\n"
                            "  int i = get_global_id(0);\n"
                            "  o[i] = a[i + 1];\n"
                            "}\n"
                            "__kernel void structs(__global int* o, __global P* a) {\n"
                            "  int i = get_global_id(0);\n"
                            "  a[i].n = 7;\n"
                            "}\n"
                            "__kernel void farBefore(__global int* o, __global int* a) {\n"
                            "  o[-32768] = 7;\n"
                            "}\n"
                            "__kernel void farPast(__global int* o, __global int* a) {\n"
                            "  a[1000 + 264192] = 7;\n"
                            "}\n"
                            "__kernel void farther(__global int* o, __global int* a) {\n"
                            "  a[1000 + 524288] = 7;\n"
                            "}\n";

bool exists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

std::vector<std::string> lines(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> all;
    for (std::string line; std::getline(file, line);) {
        all.push_back(line);
    }
    return all;
}

// What `a` holds as sent: element i is 3 i + 1.
std::string sentA(unsigned i) {
    return std::to_string(3 * i + 1);
}

// An int buffer of `items` elements, in-out and read back, element i `value(i)`.
Bytes intBuffer(const std::string& name, std::string (*value)(unsigned), unsigned items = kItems) {
    VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30, CL_DEVICE_TYPE_CPU);
    VornakBufferVariable buffer(name, "__global", "NONE", VORNAK_INT, 1, "int", items, "", false,
                                true, ARG_INOUT, "CL_MEM_USE_HOST_PTR", true);
    std::string error;
    buffer.Initialize(&error, true, 0);
    EXPECT_EQ(error, "");
    for (unsigned i = 0; i < items && value != nullptr; ++i) {
        buffer.SetItemAt(i, 0, value(i));
    }
    return variableArg(buffer);
}

// A buffer of kItems structs P { int n; float x; }, in-out, element i { 3 i + 1, 0.5 }.
Bytes structBuffer(const std::string& name) {
    DataTypesDetailsStruct intType{"int", VORNAK_INT, 1};
    DataTypesDetailsStruct floatType{"float", VORNAK_FLOAT, 1};
    auto* definition = new VornakStructDefinition("P", {"n", "x"}, {&intType, &floatType}, {});
    Bytes bytes;
    {
        VornakStructBufferVariable buffer(name, "__global", "NONE", kItems, "", definition, false,
                                          true, ARG_INOUT, "CL_MEM_READ_WRITE", true);
        std::string error;
        buffer.Initialize(&error, true, 0);
        EXPECT_EQ(error, "");
        for (unsigned i = 0; i < kItems; ++i) {
            buffer.SetItemAt(i, 0, sentA(i));
            buffer.SetItemAt(i, 1, "0.5");
        }
        bytes = variableArg(buffer);
    }
    definition->Release(false);
    return bytes;
}

class OutOfBounds : public ::testing::Test {
protected:
    void SetUp() override { server = std::make_unique<ServerProcess>(); }
    void TearDown() override {
        if (server->running()) {
            EXPECT_EQ(stopServer(*server), 0);
        }
    }

    std::string answer(int32_t code, const std::vector<Bytes>& arguments) {
        const CallReply reply = call(server->port(), code, arguments);
        EXPECT_TRUE(reply.done(code)) << "code " << code;
        return reply.resultText();
    }

    // Builds the source and selects `kernel` for an analysis of two iterations over `global`
    // work items, the runtime choosing the local size, with o and a bound (a as structs when
    // `structs`; else of `items` elements).
    void prepare(const std::string& kernel, const std::string& global, bool structs,
                 unsigned items = kItems) {
        ASSERT_EQ(answer(0, {textArg(kSource), u64Arg(kCpu), textArg("")}).substr(0, 1), "&");
        ASSERT_EQ(answer(2, {textArg(kernel)}), "");
        ASSERT_EQ(answer(10, {i32Arg(0)}), "");
        ASSERT_EQ(answer(3, {u64Arg(kCpu)}), "");
        ASSERT_EQ(answer(4, {i32Arg(2)}), "");
        ASSERT_EQ(answer(5, {i32Arg(0), textArg(global), textArg("0")}), "");
        ASSERT_EQ(answer(6, {i32Arg(0), intBuffer("o", nullptr, items)}), "");
        ASSERT_EQ(
            answer(6, {i32Arg(1), structs ? structBuffer("a") : intBuffer("a", sentA, items)}), "");
    }

    // The analysis call: the error text it ends with, or "" when it ends with results.
    std::string analyse() {
        const CallReply reply = call(server->port(), 7, {u64Arg(kCpu)});
        EXPECT_TRUE(reply.done(7));
        for (const Frame& frame : reply.frames) {
            if (frame.type == 2) {
                return frame.text();
            }
        }
        EXPECT_GE(reply.frames.size(), 2u);
        EXPECT_EQ(reply.frames.size() < 2 ? -1 : reply.frames[reply.frames.size() - 2].type, 8);
        return "";
    }

    // Before the server: a debug session runs the kit's offline compiler by name.
    const DebugSessionEnvironment environment;
    std::unique_ptr<ServerProcess> server;
};

} // namespace

// Each kernel's reach outside a buffer fails its configuration with a line naming it; the server
// then runs the in-bounds kernel over the same server's memory, its dumps exactly what one run
// gives (o all 7, a as sent), and removes them when it ends.
TEST_F(OutOfBounds, AReachOutsideABufferIsNamedAndHarmsNothingElse) {
    const struct Case {
        const char* kernel;
        const char* global;
        bool structs;
        const char* line;
    } cases[] = {
        {"k", "1024", false, "Kernel k wrote past the end of buffer o (1000 elements)"},
        {"k", "1100", false, "Kernel k wrote past the end of buffer o (1000 elements)"},
        {"k", "4096", false, "Kernel k wrote past the end of buffer o (1000 elements)"},
        {"before", "1000", false,
         "Kernel before wrote before the start of buffer o (1000 elements)"},
        {"readPast", "1000", false,
         "Kernel readPast read past the end of buffer a (1000 elements)"},
        {"structs", "1024", true, "Kernel structs wrote past the end of buffer a (1000 elements)"},
        // 128 KiB before o, and 1 MiB and 2 MiB past a: beyond the buffers' own guards, where
        // the guard of the other buffer may lie.
        {"farBefore", "1000", false,
         "Kernel farBefore wrote outside its buffers (32768 elements before the start of buffer "
         "o)"},
        {"farPast", "1000", false,
         "Kernel farPast wrote outside its buffers (264192 elements past the end of buffer a)"},
        {"farther", "1000", false,
         "Kernel farther wrote outside its buffers (524288 elements past the end of buffer a)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kernel) + " over " + c.global);
        // The server's own folder of dumps.
        const std::string dumps = tempDir() + "VNDumps" + std::to_string(server->pid()) + "/";
        ASSERT_NO_FATAL_FAILURE(prepare(c.kernel, c.global, c.structs));
        EXPECT_EQ(analyse(), "Failed to analyze the kernel with global group size " +
                                 std::string(c.global) + ", local group size 0, iteration 0:\n" +
                                 c.line + " in configuration G(" + c.global + ",0,0):L(0,0,0)");
        EXPECT_FALSE(exists(dumps + "o_" + c.global + "_0.csv"));
        EXPECT_TRUE(server->answersPing());

        // The control: the in-bounds run on the same server.
        ASSERT_NO_FATAL_FAILURE(prepare("k", "1000", false));
        ASSERT_EQ(analyse(), "");
        const std::vector<std::string> o = lines(dumps + "o_1000_0.csv");
        const std::vector<std::string> a = lines(dumps + "a_1000_0.csv");
        ASSERT_EQ(o.size(), kItems);
        ASSERT_EQ(a.size(), kItems);
        for (unsigned i = 0; i < kItems; ++i) {
            ASSERT_EQ(o[i], "7") << i;
            ASSERT_EQ(a[i], sentA(i)) << i;
        }
        EXPECT_EQ(stopServer(*server), 0);
        EXPECT_FALSE(exists(dumps + "o_1000_0.csv"));
        EXPECT_FALSE(exists(dumps + "a_1000_0.csv"));
        SetUp();
    }
}

// Buffers big enough for the kernel to use them where they arrived, their record's head right
// before their first element: a reach past the end or into the head is named the same way, and
// the server runs the in-bounds kernel on it after them, its dumps exactly what one run gives.
TEST_F(OutOfBounds, AReachOutsideABufferUsedWhereItArrivedIsNamed) {
    constexpr unsigned kBig = 4000;
    const struct Case {
        const char* kernel;
        const char* global;
        const char* line;
    } cases[] = {
        {"k", "4096", "Kernel k wrote past the end of buffer o (4000 elements)"},
        {"before", "4000", "Kernel before wrote before the start of buffer o (4000 elements)"},
        {"readPast", "4000", "Kernel readPast read past the end of buffer a (4000 elements)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kernel);
        ASSERT_NO_FATAL_FAILURE(prepare(c.kernel, c.global, false, kBig));
        EXPECT_EQ(analyse(), "Failed to analyze the kernel with global group size " +
                                 std::string(c.global) + ", local group size 0, iteration 0:\n" +
                                 c.line + " in configuration G(" + c.global + ",0,0):L(0,0,0)");
    }
    const std::string dumps = tempDir() + "VNDumps" + std::to_string(server->pid()) + "/";
    ASSERT_NO_FATAL_FAILURE(prepare("k", "4000", false, kBig));
    ASSERT_EQ(analyse(), "");
    const std::vector<std::string> o = lines(dumps + "o_4000_0.csv");
    const std::vector<std::string> a = lines(dumps + "a_4000_0.csv");
    ASSERT_EQ(o.size(), kBig);
    ASSERT_EQ(a.size(), kBig);
    for (unsigned i = 0; i < kBig; ++i) {
        ASSERT_EQ(o[i], "7") << i;
        ASSERT_EQ(a[i], sentA(i)) << i;
    }
}

// In a debug session the step that wrote before a buffer's start says so, and the session's other
// buffer is read back as it was sent: for buffers copied where they are bound and for buffers the
// session uses where they arrived.
TEST_F(OutOfBounds, ADebugStepThatWritesBeforeABufferSaysSo) {
    for (const unsigned items : {kItems, 4000u}) {
        SCOPED_TRACE(items);
        DebugCalls calls(server->port());
        ASSERT_EQ(calls.answer(0, {textArg(kSource), u64Arg(kCpu), textArg("")}).substr(0, 1), "&");
        ASSERT_EQ(calls.answer(2, {textArg("before")}), "");
        ASSERT_EQ(calls.answer(3, {u64Arg(kCpu)}), "");
        ASSERT_EQ(calls.answer(12), "");
        ASSERT_EQ(calls.answer(6, {i32Arg(0), intBuffer("o", nullptr, items)}), "");
        ASSERT_EQ(calls.answer(6, {i32Arg(1), intBuffer("a", sentA, items)}), "");
        const std::string count = std::to_string(items);
        ASSERT_EQ(calls.answer(14, {textArg(count + ":1:1:100:1:1")}), "");
        EXPECT_EQ(calls.answer(31), "Error! Kernel before wrote before the start of buffer o (" +
                                        count + " elements) in debug step Continue Kernel")
            << calls.trace();

        const std::unique_ptr<VornakBaseVariable> a = calls.readBack("a");
        auto* values = dynamic_cast<VornakBufferVariable*>(a.get());
        ASSERT_NE(values, nullptr) << calls.trace();
        ASSERT_EQ(values->BufferSize(), items);
        for (unsigned i = 0; i < items; ++i) {
            ASSERT_EQ(values->asString(i, 0), sentA(i)) << i;
        }
        EXPECT_EQ(calls.answer(13), "");
        EXPECT_TRUE(server->answersPing());
    }
}

// A debug step whose kernel writes past a private array, by a little or by thousands of elements
// (the debugger keeps private arrays in state buffers of its own, not on the thread's stack), is
// stopped at the first index outside the array, before anything beyond it is written: the answer
// names the kernel, the array, its line and the step, the session ends, and the server serves on.
TEST_F(OutOfBounds, ADebugStepThatOverrunsAPrivateArrayIsNamed) {
    for (const char* count : {"8", "4100"}) {
        SCOPED_TRACE(count);
        DebugCalls calls(server->port());
        const std::string source = "__kernel void k(__global int* o, __global int* a) {\n"
                                   "  int p[4];\n"
                                   "  size_t i = get_global_id(0);\n"
                                   "  for (int j = 0; j < " +
                                   std::string(count) +
                                   "; j++)\n"
                                   "    p[j] = j;\n"
                                   "  o[i] = p[i & 3];\n"
                                   "}\n";
        ASSERT_EQ(calls.answer(0, {textArg(source), u64Arg(kCpu), textArg("")}).substr(0, 1), "&");
        ASSERT_EQ(calls.answer(2, {textArg("k")}), "");
        ASSERT_EQ(calls.answer(3, {u64Arg(kCpu)}), "");
        ASSERT_EQ(calls.answer(12), "");
        ASSERT_EQ(calls.answer(6, {i32Arg(0), intBuffer("o", nullptr)}), "");
        ASSERT_EQ(calls.answer(6, {i32Arg(1), intBuffer("a", sentA)}), "");
        ASSERT_EQ(calls.answer(14, {textArg("64:1:1:0:1:1")}), "");
        EXPECT_EQ(calls.answer(31), "Error! Kernel k wrote past the end of private array p (4 "
                                    "elements) at line 5 in debug step Continue Kernel; the debug "
                                    "session has ended");
        EXPECT_TRUE(server->answersPing());
        EXPECT_EQ(calls.answer(13), "");
    }
}
