// DebugSessionStressTest.cpp - random valid debug sessions, one after another on one server:
// random ranges in one to three dimensions, selections, breakpoints, steps, continues, read-backs
// and ends at any point, over kernels with buffers, images, samplers, by-value values and
// vectors. The server must answer every call and outlive every session, and a session that ran
// its range through without breakpoints must read back what the kernel computes. The sessions
// come in streams, each from a fixed start of the random sequence of its own and on a server of
// its own, so that the streams run side by side; a failure prints that start, the session and its
// calls.
#include "DebugCalls.h"
#include "WireClient.h"

#include "engine/VornakBufferVariable.h"
#include "typedvalues/VornakTypedVariable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace ServerTesting;
using namespace Zavik::OpenCL::Tools;

namespace {

constexpr uint64_t kCpu = 2;
constexpr uint32_t kRandomStart = 20261213;
constexpr int kStreams = 4;
constexpr int kSessionsPerStream = 75;
// Bounds a stream's run on a slow or busy machine; the sessions run are the same first ones
// whatever the machine.
constexpr auto kTimeBudget = std::chrono::seconds(30);
// Every buffer holds one element per work item of the largest range made here.
constexpr unsigned kMaxItems = 64;
constexpr unsigned kImageWidth = 4;
constexpr unsigned kImageHeight = 4;

// A range's sizes per dimension and how it is written.
struct Range {
    int global[3] = {1, 1, 1};
    int local[3] = {1, 1, 1};
    std::string text;
    int items() const { return global[0] * global[1] * global[2]; }
};

// The linear index of a work item, as the kernels compute it.
unsigned linear(const Range& range, int x, int y, int z) {
    return static_cast<unsigned>(x + range.global[0] * (y + range.global[1] * z));
}

struct Kernel {
    const char* name;
    const char* source;
    int lastLine;
    // The arguments in order, each with its text for the trace.
    std::function<std::vector<std::pair<Bytes, std::string>>()> arguments;
    std::vector<std::string> readable;
    // The output argument checked after a run through, and its expected component values per
    // work item (empty: nothing to check).
    const char* output;
    unsigned width;
    std::function<std::vector<double>(const Range&, int, int, int)> expected;
};

const char* const kValues = "__kernel void k(__global int* out, int n, float4 v, uchar c)\n"
                            "{\n"
                            "  int i = get_global_id(0) + get_global_size(0) * (get_global_id(1) + "
                            "get_global_size(1) * get_global_id(2));\n"
                            "  float4 w = v * (float)n;\n"
                            "  int s = (int)(w.x + w.y) + c;\n"
                            "  for (int j = 0; j < 3; ++j)\n"
                            "    s += j;\n"
                            "  out[i] = s + i;\n"
                            "}\n";

const char* const kWriteBuffers =
    "__kernel void wr(__global float4* o, __global int* out)\n"
    "{\n"
    "  int x = get_global_id(0), y = get_global_id(1), z = get_global_id(2);\n"
    "  int i = x + get_global_size(0) * (y + get_global_size(1) * z);\n"
    "  o[i] = (float4)(0.25f, 0.5f, 0.75f, 1.0f) * (float)x;\n"
    "  out[i] = y;\n"
    "}\n";

const char* const kReadImage =
    "__kernel void rd(__global float4* o, __read_only image2d_t img, sampler_t s)\n"
    "{\n"
    "  int x = get_global_id(0), y = get_global_id(1), z = get_global_id(2);\n"
    "  float4 p = read_imagef(img, s, (int2)(x, y));\n"
    "  o[x + get_global_size(0) * (y + get_global_size(1) * z)] = p;\n"
    "}\n";

const char* const kWriteImage =
    "__kernel void wi(__write_only image2d_t img, __global int* out, int2 shift)\n"
    "{\n"
    "  int x = get_global_id(0), y = get_global_id(1);\n"
    "  int2 at = (int2)(x, y) + shift;\n"
    "  if (at.x < 4 && at.y < 4)\n"
    "    write_imagef(img, at, (float4)(0.25f, 0.5f, 0.75f, 1.0f));\n"
    "  out[x + get_global_size(0) * (y + get_global_size(1) * get_global_id(2))] = at.x;\n"
    "}\n";

// The number of items per group, an item's index in its group and its group's (each linear) and
// its index in the range.
const std::string kGroupIndices =
    "  int n = get_local_size(0) * get_local_size(1) * get_local_size(2);\n"
    "  int l = get_local_id(0) + get_local_size(0) * (get_local_id(1) + get_local_size(1) * "
    "get_local_id(2));\n"
    "  int g = get_group_id(0) + get_num_groups(0) * (get_group_id(1) + get_num_groups(1) * "
    "get_group_id(2));\n"
    "  int i = get_global_id(0) + get_global_size(0) * (get_global_id(1) + get_global_size(1) * "
    "get_global_id(2));\n";

// Each item reads, past the barrier, what its neighbour in the group wrote before it.
const std::string kBarrierExchange = "__kernel void kb(__global int* a, __global int* out)\n"
                                     "{\n" +
                                     kGroupIndices +
                                     "  a[g * n + l] = l * 3 + g;\n"
                                     "  barrier(CLK_GLOBAL_MEM_FENCE);\n"
                                     "  out[i] = a[g * n + (l + 1) % n] + 1;\n"
                                     "}\n";

// Rounds of the same, with a barrier in a helper and one at the end of the loop's body.
const std::string kBarrierRounds = "void put(__global int* a, int at, int v)\n"
                                   "{\n"
                                   "  a[at] = v;\n"
                                   "  barrier(CLK_GLOBAL_MEM_FENCE);\n"
                                   "}\n"
                                   "__kernel void kr(__global int* a, __global int* out)\n"
                                   "{\n" +
                                   kGroupIndices +
                                   "  int v = l;\n"
                                   "  for (int r = 0; r < 2; ++r) {\n"
                                   "    put(a, g * n + l, v);\n"
                                   "    v = a[g * n + (l + 1) % n] + 1;\n"
                                   "    barrier(CLK_GLOBAL_MEM_FENCE);\n"
                                   "  }\n"
                                   "  out[i] = v;\n"
                                   "}\n";

// Items that end before the barrier, which the others then pass without them.
const std::string kBarrierAfterReturn = "__kernel void ke(__global int* a, __global int* out)\n"
                                        "{\n" +
                                        kGroupIndices +
                                        "  if (get_local_id(0) == 1)\n"
                                        "    return;\n"
                                        "  a[i] = i;\n"
                                        "  barrier(CLK_GLOBAL_MEM_FENCE);\n"
                                        "  out[i] = a[i] + 1;\n"
                                        "}\n";

// A work item's place in its group (linear, as the barrier kernels compute it), its group's and
// the number of items per group.
struct GroupPlace {
    int item;
    int group;
    int items;
};

GroupPlace groupPlace(const Range& range, int x, int y, int z) {
    const int at[3] = {x, y, z};
    int within[3];
    int group[3];
    int counts[3];
    for (int d = 0; d < 3; ++d) {
        within[d] = at[d] % range.local[d];
        group[d] = at[d] / range.local[d];
        counts[d] = range.global[d] / range.local[d];
    }
    return {within[0] + range.local[0] * (within[1] + range.local[1] * within[2]),
            group[0] + counts[0] * (group[1] + counts[1] * group[2]),
            range.local[0] * range.local[1] * range.local[2]};
}

Bytes ints(const std::string& name) {
    return bufferArg(name, VORNAK_INT, 1, "int", kMaxItems);
}

Bytes float4s(const std::string& name) {
    return bufferArg(name, VORNAK_FLOAT, 4, "float4", kMaxItems);
}

std::vector<std::pair<Bytes, std::string>> twoIntBuffers() {
    return {{ints("a"), "int buffer"}, {ints("out"), "int buffer"}};
}

const std::vector<Kernel>& kernels() {
    static const std::vector<Kernel> table = {
        {"k",
         kValues,
         10,
         [] {
             return std::vector<std::pair<Bytes, std::string>>{
                 {ints("out"), "int buffer"},
                 {valueArg("n", VORNAK_INT, 1, "int", "3"), "n = 3"},
                 {valueArg("v", VORNAK_FLOAT, 4, "float4", "1.5,2,-1,4"), "v = 1.5,2,-1,4"},
                 {valueArg("c", VORNAK_UCHAR, 1, "uchar", "7"), "c = 7"}};
         },
         {"out"},
         "out",
         1,
         [](const Range& range, int x, int y, int z) {
             return std::vector<double>{static_cast<double>(10 + 7 + 3 + linear(range, x, y, z))};
         }},
        {"wr",
         kWriteBuffers,
         7,
         [] {
             return std::vector<std::pair<Bytes, std::string>>{{float4s("o"), "float4 buffer"},
                                                               {ints("out"), "int buffer"}};
         },
         {"o", "out"},
         "o",
         4,
         [](const Range&, int x, int, int) {
             return std::vector<double>{0.25 * x, 0.5 * x, 0.75 * x, 1.0 * x};
         }},
        {"rd",
         kReadImage,
         6,
         [] {
             return std::vector<std::pair<Bytes, std::string>>{
                 {float4s("o"), "float4 buffer"},
                 {imageArg("img", "READ_ONLY", kImageWidth, kImageHeight), "4x4 image"},
                 {samplerArg("s", false, "CL_ADDRESS_CLAMP_TO_EDGE", "CL_FILTER_NEAREST"),
                  "clamp-to-edge nearest sampler"}};
         },
         {"o", "img"},
         "o",
         4,
         [](const Range&, int x, int y, int) {
             // Coordinates beyond the image read its edge.
             const unsigned px = static_cast<unsigned>(std::min<int>(x, kImageWidth - 1));
             const unsigned py = static_cast<unsigned>(std::min<int>(y, kImageHeight - 1));
             const unsigned first = (py * kImageWidth + px) * 4;
             std::vector<double> channels;
             for (unsigned c = 0; c < 4; ++c) {
                 channels.push_back(imagePixelByte(first + c) / 255.0);
             }
             return channels;
         }},
        {"wi",
         kWriteImage,
         8,
         [] {
             return std::vector<std::pair<Bytes, std::string>>{
                 {imageArg("img", "WRITE_ONLY", kImageWidth, kImageHeight), "4x4 image"},
                 {ints("out"), "int buffer"},
                 {valueArg("shift", VORNAK_INT, 2, "int2", "1,0"), "shift = 1,0"}};
         },
         {"img", "out"},
         "out",
         1,
         [](const Range&, int x, int, int) {
             return std::vector<double>{static_cast<double>(x + 1)};
         }},
        {"kb",
         kBarrierExchange.c_str(),
         10,
         twoIntBuffers,
         {"a", "out"},
         "out",
         1,
         [](const Range& range, int x, int y, int z) {
             const GroupPlace place = groupPlace(range, x, y, z);
             return std::vector<double>{
                 static_cast<double>((place.item + 1) % place.items * 3 + place.group + 1)};
         }},
        {"kr",
         kBarrierRounds.c_str(),
         19,
         twoIntBuffers,
         {"a", "out"},
         "out",
         1,
         [](const Range& range, int x, int y, int z) {
             const GroupPlace place = groupPlace(range, x, y, z);
             return std::vector<double>{static_cast<double>((place.item + 2) % place.items + 2)};
         }},
        {"ke",
         kBarrierAfterReturn.c_str(),
         12,
         twoIntBuffers,
         {"a", "out"},
         "out",
         1,
         [](const Range& range, int x, int y, int z) {
             return std::vector<double>{
                 x % range.local[0] == 1 ? 0.0 : static_cast<double>(linear(range, x, y, z) + 1)};
         }},
    };
    return table;
}

// One random session's choices.
class SessionMaker {
public:
    explicit SessionMaker(uint32_t start) : m_random(start) {}

    int below(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(m_random); }
    bool chance(int percent) { return below(100) < percent; }

    // A valid range of one to three dimensions and at most kMaxItems work items. A dimension
    // beyond the used ones is written as 0 or 1, as users do.
    Range range() {
        Range made;
        const int dimensions = 1 + below(3);
        for (;;) {
            for (int d = 0; d < 3; ++d) {
                made.local[d] = d < dimensions ? 1 << below(3) : 1;
                made.global[d] = d < dimensions ? made.local[d] * (1 + below(3)) : 1;
            }
            if (made.items() <= static_cast<int>(kMaxItems)) {
                break;
            }
        }
        const bool zeros = chance(50);
        std::string global;
        std::string local;
        for (int d = 0; d < 3; ++d) {
            const bool unused = d >= dimensions;
            global += (d > 0 ? ":" : "") + std::to_string(unused && zeros ? 0 : made.global[d]);
            local += ":" + std::to_string(unused && zeros ? 0 : made.local[d]);
        }
        made.text = global + local;
        return made;
    }

private:
    std::mt19937 m_random;
};

// The calls of one random session; false when the server stopped answering or a result was
// wrong (the failure is already reported).
bool runSession(DebugCalls& calls, SessionMaker& make, const Kernel& kernel, bool choose) {
    const auto answered = [&](const std::string& text) { return text != "<no answer>"; };
    if (choose) {
        if (!answered(calls.answer(10, {i32Arg(1)}, "1")) ||
            calls.answer(0, {textArg(kernel.source), u64Arg(kCpu), textArg("")}).substr(0, 1) !=
                "&" ||
            !answered(calls.answer(2, {textArg(kernel.name)}, kernel.name)) ||
            !answered(calls.answer(3, {u64Arg(kCpu)}))) {
            ADD_FAILURE() << "the program was not built";
            return false;
        }
    }
    if (calls.answer(12) != "") {
        ADD_FAILURE() << "the session did not start";
        return false;
    }
    // Ends at any point: among the bindings too.
    const auto arguments = kernel.arguments();
    const int endAfterBinding =
        make.chance(10) ? make.below(static_cast<int>(arguments.size())) : -1;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (calls.answer(6, {i32Arg(static_cast<int32_t>(i)), arguments[i].first},
                         arguments[i].second) != "") {
            ADD_FAILURE() << "a binding was refused";
            return false;
        }
        if (static_cast<int>(i) == endAfterBinding) {
            return calls.answer(13) == "";
        }
    }
    if (make.chance(5)) {
        return calls.answer(13) == "";
    }

    Range range = make.range();
    if (calls.answer(14, {textArg(range.text)}, range.text) != "") {
        ADD_FAILURE() << "a valid range was refused";
        return false;
    }
    int ranges = 1;
    bool breakpoints = false;
    const int operations = make.below(14);
    for (int op = 0; op < operations; ++op) {
        std::string text;
        switch (make.below(15)) {
        case 0: {
            const std::string item = std::to_string(make.below(range.global[0])) + ":" +
                                     std::to_string(make.below(range.global[1])) + ":" +
                                     std::to_string(make.below(range.global[2]));
            text = calls.answer(22, {textArg(item)}, item);
            break;
        }
        case 1: {
            std::string group;
            for (int d = 0; d < 3; ++d) {
                group += std::to_string(make.below(range.global[d] / range.local[d])) + ":";
            }
            for (int d = 0; d < 3; ++d) {
                group += std::to_string(make.below(range.local[d])) + (d < 2 ? ":" : "");
            }
            text = calls.answer(23, {textArg(group)}, group);
            break;
        }
        case 2: {
            const int line = 1 + make.below(kernel.lastLine);
            text = calls.answer(18, {i32Arg(line)}, std::to_string(line));
            breakpoints = true;
            break;
        }
        case 3: {
            const int line = 1 + make.below(kernel.lastLine);
            text = calls.answer(19, {i32Arg(line)}, std::to_string(line));
            break;
        }
        case 4:
        case 5:
        case 6:
            text = calls.answer(26 + make.below(3));
            break;
        case 7:
        case 8:
        case 9:
            text = calls.answer(29 + make.below(3));
            break;
        case 10:
            calls.readBack(kernel.readable[static_cast<size_t>(
                make.below(static_cast<int>(kernel.readable.size())))]);
            break;
        case 11:
            text = calls.answer(make.chance(50) ? 16 : 21);
            break;
        case 12:
            text = calls.answer(make.chance(50) ? 24 : 25);
            break;
        case 13:
            range = make.range();
            text = calls.answer(14, {textArg(range.text)}, range.text);
            ++ranges;
            break;
        default:
            return calls.answer(13) == "";
        }
        if (text == "<no answer>") {
            return false;
        }
    }

    // Run through: with no breakpoint left and one range, every work item ends and the output
    // holds what the kernel computes.
    if (make.chance(40)) {
        for (int line = 1; breakpoints && line <= kernel.lastLine; ++line) {
            calls.answer(19, {i32Arg(line)}, std::to_string(line));
        }
        if (calls.answer(31) != "") {
            return false;
        }
        const std::unique_ptr<VornakBaseVariable> read = calls.readBack(kernel.output);
        const auto* output = dynamic_cast<const VornakBufferVariable*>(read.get());
        if (output == nullptr) {
            ADD_FAILURE() << "no read-back of " << kernel.output;
            return false;
        }
        for (int z = 0; ranges == 1 && z < range.global[2]; ++z) {
            for (int y = 0; y < range.global[1]; ++y) {
                for (int x = 0; x < range.global[0]; ++x) {
                    const std::vector<double> want = kernel.expected(range, x, y, z);
                    const unsigned at = linear(range, x, y, z);
                    for (unsigned c = 0; c < kernel.width; ++c) {
                        const double got = std::stod(output->asString(at, c));
                        if (std::abs(got - want[c]) > 1e-5) {
                            ADD_FAILURE() << kernel.output << "[" << at << "]." << c << " is "
                                          << got << ", not " << want[c];
                            return false;
                        }
                    }
                }
            }
        }
    }
    return calls.answer(13) == "";
}

class ServerDebugStress : public ::testing::TestWithParam<int> {};

TEST_P(ServerDebugStress, RandomSessionsNeverTakeTheServerDown) {
    const DebugSessionEnvironment environment;
    const auto started = std::chrono::steady_clock::now();
    const uint32_t randomStart = kRandomStart + static_cast<uint32_t>(GetParam());
    SessionMaker make(randomStart);
    ServerProcess server;
    const Kernel* previous = nullptr;
    // A session may leave damage that only the next one meets: both are shown.
    std::string previousTrace = "(none)\n";
    int session = 0;
    for (; session < kSessionsPerStream && std::chrono::steady_clock::now() - started < kTimeBudget;
         ++session) {
        const Kernel& kernel =
            kernels()[static_cast<size_t>(make.below(static_cast<int>(kernels().size())))];
        DebugCalls calls(server.port());
        const bool ran = runSession(calls, make, kernel, &kernel != previous);
        previous = &kernel;
        const bool answers = server.answersPing();
        ASSERT_TRUE(ran && answers && !HasFailure())
            << "random start " << randomStart << ", session " << session << " (kernel "
            << kernel.name << ")" << (answers ? "" : ": the server no longer answers")
            << "; its calls:\n"
            << calls.trace() << "the calls of the session before:\n"
            << previousTrace;
        previousTrace = calls.trace();
    }
    std::printf("%d random sessions ran\n", session);
    EXPECT_EQ(stopServer(server), 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, ServerDebugStress, ::testing::Range(0, kStreams));

} // namespace
