// DebugSessionKernelsTest.cpp - debug sessions of ordinary kernels driven through the server's
// calls, against a plain run of the same kernel: barriers whatever step kind moves the work items
// to them, the work-item built-ins of ranges with and without an offset, helpers the front end
// inlines, OpenCL C 2.0 built-ins in a session built as OpenCL C 3.0, and kernels that call a
// function recursively, which a session refuses at its start.
#include "DebugCalls.h"
#include "WireClient.h"

#include "common/Platform.h"
#include "engine/VornakBufferVariable.h"

#include <CL/cl.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

using namespace ServerTesting;
using namespace Zavik::OpenCL::Tools;

namespace {

constexpr uint64_t kCpu = 2;

// A range as the session's range call writes it ("8:1:1:4:1:1"); a size of 0 leaves its
// dimension unused.
struct Range {
    int global[3];
    int local[3];

    std::string text() const {
        std::ostringstream out;
        out << global[0] << ":" << global[1] << ":" << global[2] << ":" << local[0] << ":"
            << local[1] << ":" << local[2];
        return out.str();
    }
    unsigned dimensions() const { return global[2] > 0 ? 3u : global[1] > 0 ? 2u : 1u; }
};

// The int buffers of a kernel's arguments, in argument order, each starting with zeros.
struct Buffer {
    const char* name;
    unsigned count;
};

using Values = std::vector<std::vector<cl_int>>;

// The buffers after one plain run of the kernel over the range on the kit's platform.
Values PlainRun(const std::string& source, const std::string& kernelName,
                const std::string& options, const Range& range,
                const std::vector<Buffer>& buffers) {
    Values values;
    cl_platform_id platform = GetOCLPlatform(kZavikPlatformName);
    cl_device_id device = nullptr;
    EXPECT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &device, nullptr), CL_SUCCESS);
    cl_int code = CL_SUCCESS;
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &code);
    cl_command_queue queue = clCreateCommandQueue(context, device, 0, &code);
    const char* text = source.c_str();
    cl_program program = clCreateProgramWithSource(context, 1, &text, nullptr, &code);
    EXPECT_EQ(clBuildProgram(program, 1, &device, options.c_str(), nullptr, nullptr), CL_SUCCESS);
    cl_kernel kernel = clCreateKernel(program, kernelName.c_str(), &code);
    EXPECT_EQ(code, CL_SUCCESS);
    std::vector<cl_mem> memory;
    for (const Buffer& buffer : buffers) {
        std::vector<cl_int> zeros(buffer.count, 0);
        memory.push_back(clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                                        sizeof(cl_int) * buffer.count, zeros.data(), &code));
        const cl_uint index = static_cast<cl_uint>(memory.size() - 1);
        EXPECT_EQ(clSetKernelArg(kernel, index, sizeof(cl_mem), &memory.back()), CL_SUCCESS);
    }
    size_t global[3];
    size_t local[3];
    for (int d = 0; d < 3; ++d) {
        global[d] = static_cast<size_t>(range.global[d] > 0 ? range.global[d] : 1);
        local[d] = static_cast<size_t>(range.local[d] > 0 ? range.local[d] : 1);
    }
    EXPECT_EQ(clEnqueueNDRangeKernel(queue, kernel, range.dimensions(), nullptr, global, local, 0,
                                     nullptr, nullptr),
              CL_SUCCESS);
    for (size_t i = 0; i < buffers.size(); ++i) {
        values.emplace_back(buffers[i].count, -1);
        EXPECT_EQ(clEnqueueReadBuffer(queue, memory[i], CL_TRUE, 0,
                                      sizeof(cl_int) * buffers[i].count, values.back().data(), 0,
                                      nullptr, nullptr),
                  CL_SUCCESS);
        clReleaseMemObject(memory[i]);
    }
    if (kernel != nullptr) {
        clReleaseKernel(kernel);
    }
    clReleaseProgram(program);
    clReleaseCommandQueue(queue);
    clReleaseContext(context);
    return values;
}

// One call of a session's script: a debugger call (with its text argument, if it takes one) that
// answers with an empty text, made `times` times, or a check of the line the current-line call
// gives for the selected item.
struct Op {
    int32_t code;
    int times;
    std::string text;
};

Op select(const char* item) {
    return {22, 1, item};
}
Op itemSteps(int times) {
    return {26, times, ""};
}
Op groupSteps(int times) {
    return {27, times, ""};
}
Op kernelSteps(int times) {
    return {28, times, ""};
}
const Op kContinueItem{29, 1, ""};
const Op kContinueGroup{30, 1, ""};
const Op kContinueKernel{31, 1, ""};
// The selected item stands before `line`.
Op itemLine(int line) {
    return {21, 1, std::to_string(line)};
}

struct Case {
    const char* name;
    const char* source;
    const char* kernel;
    const char* options;
    Range range;
    std::vector<Buffer> buffers;
    std::vector<Op> script;
};

// Lines count from 1. Each item writes its value and, past the barrier, its neighbour's.
const char* const kBarrier = "__kernel void kb(__global int* a, __global int* o)\n"
                             "{\n"
                             "  int i = get_global_id(0);\n"
                             "  int l = get_local_id(0);\n"
                             "  int n = get_local_size(0);\n"
                             "  a[i] = i * 3;\n"
                             "  barrier(CLK_GLOBAL_MEM_FENCE);\n"
                             "  int base = i - l;\n"
                             "  int nb = a[base + (l + 1) % n];\n"
                             "  o[i] = nb + 1;\n"
                             "}\n";

// Rounds of exchange within each work group, each between two barriers; the first barrier
// stands in a helper that the session must run as the kernel's own code, the second shares its
// line with code.
const char* const kBarrierRounds =
    "void exchange(__global int* a, int i, int l, int n, int* v)\n"
    "{\n"
    "  barrier(CLK_GLOBAL_MEM_FENCE);\n"
    "  *v = a[i - l + (l + 1) % n];\n"
    "}\n"
    "__kernel void kr(__global int* a, __global int* o)\n"
    "{\n"
    "  int l = get_local_id(0) + get_local_size(0) * get_local_id(1);\n"
    "  int n = get_local_size(0) * get_local_size(1);\n"
    "  int i = (get_group_id(0) + get_num_groups(0) * get_group_id(1)) * n + l;\n"
    "  int v = i;\n"
    "  a[i] = v;\n"
    "  for (int r = 0; r < 3; r++) {\n"
    "    exchange(a, i, l, n, &v);\n"
    "    barrier(CLK_GLOBAL_MEM_FENCE); a[i] = v * 2 + r;\n"
    "  }\n"
    "  o[i] = a[i];\n"
    "}\n";

// The work-item built-ins of every item, eight ints each.
const char* const kBuiltins =
    "__kernel void kw(__global int* o)\n"
    "{\n"
    "  int i = get_global_id(0) + get_global_size(0) * get_global_id(1);\n"
    "  __global int* p = o + 8 * i;\n"
    "  p[0] = (int)get_global_offset(0) + 100 * (int)get_global_offset(1);\n"
    "  p[1] = (int)get_global_id(0) + 100 * (int)get_global_id(1);\n"
    "  p[2] = (int)get_group_id(0) + 100 * (int)get_group_id(1);\n"
    "  p[3] = (int)get_local_id(0) + 100 * (int)get_local_id(1);\n"
    "  p[4] = (int)get_num_groups(0) + 100 * (int)get_num_groups(1);\n"
    "  p[5] = (int)get_local_size(0) + 100 * (int)get_local_size(1);\n"
    "  p[6] = (int)get_global_size(0) + 100 * (int)get_global_size(1);\n"
    "  p[7] = (int)get_work_dim();\n"
    "}\n";

// The same in one dimension, as the offset was first met.
const char* const kOffset = "__kernel void ko(__global int* a, __global int* o)\n"
                            "{\n"
                            "  int i = get_global_id(0);\n"
                            "  o[i] = (int)get_global_offset(0) + 100;\n"
                            "}\n";

// Helpers the front end inlines, called on one line each.
const char* const kAlwaysInline = "__attribute__((always_inline)) int f(int v)\n"
                                  "{\n"
                                  "  if (v > 2)\n"
                                  "    return v * 2;\n"
                                  "  return v + 1;\n"
                                  "}\n"
                                  "inline __attribute__((always_inline)) int g(int v)\n"
                                  "{ return v - 3; }\n"
                                  "__kernel void ki(__global int* a, __global int* o)\n"
                                  "{\n"
                                  "  int i = get_global_id(0);\n"
                                  "  int r = f(i);\n"
                                  "  o[i] = g(r) + f(r);\n"
                                  "}\n";

// OpenCL C 2.0 built-ins, and the language version the build options name.
const char* const kLinearIds = "__kernel void kl(__global int* a, __global int* o)\n"
                               "{\n"
                               "  int i = (int)get_global_linear_id();\n"
                               "  int l = (int)get_local_linear_id();\n"
                               "  a[i] = l * 1000 + __OPENCL_C_VERSION__;\n"
                               "  work_group_barrier(CLK_GLOBAL_MEM_FENCE);\n"
                               "  o[i] = a[i - l + (l + 1) % (int)get_enqueued_local_size(0)];\n"
                               "}\n";

// Chains of conditions as real kernels write them: a condition of two parts, an "else if" on the
// line of the brace before it, and an "if" without an "else" inside an "else" (the blocks that
// only jump on where the branches meet hold no line of their own).
const char* const kElseIfChain = "__kernel void ke(__global int* a, __global int* o)\n"
                                 "{\n"
                                 "  int i = get_global_id(0);\n"
                                 "  int c = 0;\n"
                                 "  if (i == 0 && a[1] == 0) {\n"
                                 "    c = 1;\n"
                                 "  } else if (i == 5) {\n"
                                 "    c = 2;\n"
                                 "  } else {\n"
                                 "    if (i > 5)\n"
                                 "      c = 3;\n"
                                 "  }\n"
                                 "  o[i] = c + 10 * i;\n"
                                 "}\n";

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"item 0 stepped to the barrier, then the kernel continued",
         kBarrier,
         "kb",
         "",
         {{8, 1, 1}, {4, 1, 1}},
         {{"a", 8}, {"o", 8}},
         {select("0:0:0"), itemSteps(12), itemLine(7), kContinueKernel}},
        {"item 1 stepped to the barrier, then the kernel continued",
         kBarrier,
         "kb",
         "",
         {{8, 1, 1}, {4, 1, 1}},
         {{"a", 8}, {"o", 8}},
         {select("1:0:0"), itemSteps(12), itemLine(7), kContinueKernel}},
        {"item 5 stepped to the barrier, then the kernel continued",
         kBarrier,
         "kb",
         "",
         {{8, 1, 1}, {4, 1, 1}},
         {{"a", 8}, {"o", 8}},
         {select("5:0:0"), itemSteps(12), itemLine(7), kContinueKernel}},
        {"item 5 continued to the barrier, its group continued",
         kBarrier,
         "kb",
         "",
         {{8, 1, 1}, {4, 1, 1}},
         {{"a", 8}, {"o", 8}},
         {select("5:0:0"), kContinueItem, itemLine(7), kContinueItem, itemLine(7), kContinueGroup,
          kContinueKernel}},
        {"item 2 at the barrier, its group stepped up to it and the item on past it",
         kBarrier,
         "kb",
         "",
         {{8, 1, 1}, {4, 1, 1}},
         {{"a", 8}, {"o", 8}},
         {select("2:0:0"), itemSteps(4), itemLine(7), groupSteps(4), itemLine(7), itemSteps(1),
          itemLine(8), kernelSteps(2), itemSteps(6), kContinueKernel}},
        {"rounds of barriers in a loop and a helper, items stepped in a 2-d range",
         kBarrierRounds,
         "kr",
         "",
         {{4, 4, 0}, {2, 2, 0}},
         {{"a", 16}, {"o", 16}},
         {select("1:1:0"), itemSteps(30), select("2:3:0"), itemSteps(9), groupSteps(5),
          kContinueItem, kernelSteps(3), select("0:0:0"), kContinueItem, kContinueKernel}},
        {"rounds of barriers, a group continued then single items",
         kBarrierRounds,
         "kr",
         "",
         {{8, 2, 0}, {4, 2, 0}},
         {{"a", 16}, {"o", 16}},
         {select("6:1:0"), kContinueGroup, select("1:0:0"), kContinueItem, kContinueItem,
          itemSteps(40), kContinueKernel}},
        {"the global offset in item steps and the item's continue",
         kOffset,
         "ko",
         "",
         {{8, 0, 0}, {4, 0, 0}},
         {{"a", 8}, {"o", 8}},
         {select("5:0:0"), itemSteps(3), kContinueItem, kContinueKernel}},
        {"the global offset in group steps and the group's continue",
         kOffset,
         "ko",
         "",
         {{8, 0, 0}, {4, 0, 0}},
         {{"a", 8}, {"o", 8}},
         {select("5:0:0"), groupSteps(3), kContinueGroup, kContinueKernel}},
        {"the global offset in the kernel's continue",
         kOffset,
         "ko",
         "",
         {{8, 0, 0}, {4, 0, 0}},
         {{"a", 8}, {"o", 8}},
         {kContinueKernel}},
        {"every work-item built-in in item, group and kernel steps",
         kBuiltins,
         "kw",
         "",
         {{8, 4, 0}, {4, 2, 0}},
         {{"o", 8 * 32}},
         {select("5:3:0"), itemSteps(4), select("2:1:0"), groupSteps(3), kernelSteps(2),
          select("7:0:0"), kContinueItem, kContinueKernel}},
        {"helpers the front end inlines",
         kAlwaysInline,
         "ki",
         "",
         {{8, 1, 1}, {4, 1, 1}},
         {{"a", 8}, {"o", 8}},
         {select("3:0:0"), itemLine(11), itemSteps(1), itemLine(12), itemSteps(1), itemLine(13),
          groupSteps(2), kContinueKernel}},
        {"else-if chains and an if without an else, an item stepped through its branch",
         kElseIfChain,
         "ke",
         "",
         {{8, 1, 1}, {4, 1, 1}},
         {{"a", 8}, {"o", 8}},
         {select("5:0:0"), itemSteps(3), itemLine(7), itemSteps(1), itemLine(8), itemSteps(1),
          itemLine(9), itemSteps(1), itemLine(13), select("6:0:0"), kContinueItem,
          kContinueKernel}},
        {"else-if chains and an if without an else, the kernel continued",
         kElseIfChain,
         "ke",
         "",
         {{8, 0, 0}, {2, 0, 0}},
         {{"a", 8}, {"o", 8}},
         {kContinueKernel}},
        {"OpenCL C 2.0 built-ins in a session built as OpenCL C 3.0",
         kLinearIds,
         "kl",
         "-cl-std=CL3.0",
         {{8, 1, 1}, {4, 1, 1}},
         {{"a", 8}, {"o", 8}},
         {select("5:0:0"), itemSteps(3), itemLine(6), groupSteps(1), kContinueItem,
          kContinueKernel}},
    };
    return table;
}

// The values of an int buffer as the server reads it back; empty when none came.
std::vector<cl_int> ReadInts(DebugCalls& calls, const char* name) {
    std::vector<cl_int> values;
    const std::unique_ptr<VornakBaseVariable> read = calls.readBack(name);
    const auto* buffer = dynamic_cast<const VornakBufferVariable*>(read.get());
    for (unsigned i = 0; buffer != nullptr && i < buffer->BufferSize(); ++i) {
        values.push_back(std::atoi(buffer->asString(i, 0).c_str()));
    }
    return values;
}

// Runs the case's script on a fresh session of `server`; false when a call was not answered as a
// script's call is (the failure is reported).
bool RunScript(DebugCalls& calls, const Case& c) {
    if (calls.answer(0, {textArg(c.source), u64Arg(kCpu), textArg(c.options)}).substr(0, 1) !=
            "&" ||
        calls.answer(2, {textArg(c.kernel)}, c.kernel) != "" ||
        calls.answer(3, {u64Arg(kCpu)}) != "" || calls.answer(12) != "") {
        ADD_FAILURE() << "no session";
        return false;
    }
    for (size_t i = 0; i < c.buffers.size(); ++i) {
        const Buffer& buffer = c.buffers[i];
        if (calls.answer(6,
                         {i32Arg(static_cast<int32_t>(i)),
                          bufferArg(buffer.name, VORNAK_INT, 1, "int", buffer.count)},
                         buffer.name) != "") {
            ADD_FAILURE() << "binding of " << buffer.name << " refused";
            return false;
        }
    }
    const std::string range = c.range.text();
    if (calls.answer(14, {textArg(range)}, range) != "") {
        ADD_FAILURE() << "range " << range << " refused";
        return false;
    }
    for (const Op& op : c.script) {
        if (op.code == 21) {
            const std::string lines = calls.answer(21);
            EXPECT_EQ(lines.substr(0, lines.find(':')), op.text) << "item's line";
            continue;
        }
        for (int i = 0; i < op.times; ++i) {
            const std::vector<Bytes> arguments =
                op.text.empty() ? std::vector<Bytes>() : std::vector<Bytes>{textArg(op.text)};
            const std::string answer = calls.answer(op.code, arguments, op.text);
            if (answer != "") {
                // "<no answer>": the server died or did not answer within the client's minute.
                ADD_FAILURE() << "call " << op.code << " answered " << answer;
                return false;
            }
        }
    }
    return true;
}

class ServerDebugKernels : public ::testing::TestWithParam<Case> {
private:
    const DebugSessionEnvironment m_environment;
};

TEST_P(ServerDebugKernels, SessionComputesWhatAPlainRunDoes) {
    const Case& c = GetParam();
    SCOPED_TRACE(c.name);
    const Values expected = PlainRun(c.source, c.kernel, c.options, c.range, c.buffers);
    ServerProcess server;
    DebugCalls calls(server.port());
    const bool ran = RunScript(calls, c);
    for (size_t i = 0; ran && i < c.buffers.size(); ++i) {
        EXPECT_EQ(ReadInts(calls, c.buffers[i].name), expected[i]) << c.buffers[i].name;
    }
    EXPECT_TRUE(server.answersPing());
    EXPECT_EQ(stopServer(server), 0);
    if (HasFailure()) {
        ADD_FAILURE() << "the calls:\n" << calls.trace();
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ServerDebugKernels, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             std::string name = param.param.name;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

// A session whose kernel ran to its end starts it again at the next range, whichever range that
// is: the range after the end, with the buffers bound afresh, and a kernel continue compute what
// a plain run over that range does.
TEST(ServerDebugRangeAfterTheEnd, TheKernelRunsAgainAsAPlainRunOfTheNewRange) {
    const DebugSessionEnvironment environment;
    const std::vector<Buffer> buffers = {{"a", 16}, {"o", 16}};
    const Range first = {{8, 1, 1}, {4, 1, 1}};
    const struct {
        const char* name;
        Range range;
    } rows[] = {{"the same range", first},
                {"a new local size", {{8, 1, 1}, {1, 1, 1}}},
                {"a new global size", {{16, 1, 1}, {4, 1, 1}}}};
    ServerProcess server;
    DebugCalls calls(server.port());
    ASSERT_EQ(calls.answer(0, {textArg(kBarrier), u64Arg(kCpu), textArg("")}).substr(0, 1), "&");
    ASSERT_EQ(calls.answer(2, {textArg("kb")}, "kb"), "");
    ASSERT_EQ(calls.answer(3, {u64Arg(kCpu)}), "");
    const auto bindZeros = [&] {
        for (size_t i = 0; i < buffers.size(); ++i)
            EXPECT_EQ(
                calls.answer(6,
                             {i32Arg(static_cast<int32_t>(i)),
                              bufferArg(buffers[i].name, VORNAK_INT, 1, "int", buffers[i].count)},
                             buffers[i].name),
                "");
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(calls.answer(12), "");
        bindZeros();
        ASSERT_EQ(calls.answer(14, {textArg(first.text())}, first.text()), "");
        ASSERT_EQ(calls.answer(31), "");
        EXPECT_EQ(ReadInts(calls, "o"), PlainRun(kBarrier, "kb", "", first, buffers)[1]);

        bindZeros();
        const std::string range = row.range.text();
        EXPECT_EQ(calls.answer(14, {textArg(range)}, range), "");
        EXPECT_EQ(calls.answer(31), "");
        const Values expected = PlainRun(kBarrier, "kb", "", row.range, buffers);
        EXPECT_EQ(ReadInts(calls, "a"), expected[0]);
        EXPECT_EQ(ReadInts(calls, "o"), expected[1]);
        ASSERT_EQ(calls.answer(13), "");
    }
    EXPECT_TRUE(server.answersPing());
    EXPECT_EQ(stopServer(server), 0);
    if (HasFailure()) {
        ADD_FAILURE() << "the calls:\n" << calls.trace();
    }
}

// OpenCL C does not allow recursion: a session of a kernel that can call a function while it
// runs is refused at its start with the chain of calls, whether the recursion would happen at run
// time or not, and the server goes on to a session of a kernel without it.
TEST(ServerDebugRecursion, ASessionOfARecursiveKernelIsRefusedAtItsStart) {
    const DebugSessionEnvironment environment;
    struct Refusal {
        const char* source;
        const char* answer;
    };
    const Refusal refusals[] = {
        {"int f(int n) { return n ? f(n - 1) + 1 : 0; }\n"
         "__kernel void k(__global int* a)\n"
         "{\n"
         "  int i = get_global_id(0);\n"
         "  a[i] = f(0);\n"
         "}\n",
         "Error! Error: recursion is not allowed in OpenCL C ( f -> f )"},
        {"int odd(int n);\n"
         "int even(int n) { return n == 0 ? 1 : odd(n - 1); }\n"
         "int odd(int n) { return n == 0 ? 0 : even(n - 1); }\n"
         "int twice(int n) { return 2 * even(n); }\n"
         "__kernel void k(__global int* a)\n"
         "{\n"
         "  int i = get_global_id(0);\n"
         "  a[i] = twice(i);\n"
         "}\n",
         "Error! Error: recursion is not allowed in OpenCL C ( even -> odd -> even )"},
    };
    ServerProcess server;
    DebugCalls calls(server.port());
    for (const Refusal& refusal : refusals) {
        ASSERT_EQ(
            calls.answer(0, {textArg(refusal.source), u64Arg(kCpu), textArg("")}).substr(0, 1),
            "&");
        ASSERT_EQ(calls.answer(2, {textArg("k")}, "k"), "");
        ASSERT_EQ(calls.answer(3, {u64Arg(kCpu)}), "");
        EXPECT_EQ(calls.answer(12), refusal.answer);
        EXPECT_EQ(calls.answer(14, {textArg("4:1:1:4:1:1")}, "4:1:1:4:1:1"),
                  "Error! No debug session is running");
        EXPECT_EQ(calls.answer(31), "Error! No debug session is running");
        EXPECT_TRUE(server.answersPing()) << calls.trace();
    }
    const Case& plain = cases().front();
    EXPECT_TRUE(RunScript(calls, plain)) << calls.trace();
    EXPECT_EQ(stopServer(server), 0);
}

} // namespace
