// DebugSessionSequencesTest.cpp - whole debug sessions the way users drive them, repeated on one
// server, with the server free to run on every processor and pinned to two: continuing through
// the range and ending, and stops, steps and read-backs on kernels with buffers and images. After
// every session the server must still answer.
#include "DebugCalls.h"
#include "WireClient.h"

#include "engine/VornakBufferVariable.h"
#include "typedvalues/VornakTypedVariable.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

using namespace ServerTesting;
using namespace Zavik::OpenCL::Tools;

namespace {

constexpr uint64_t kCpu = 2;

// Writes a float4 and an int for every work item; its private state holds an unnamed temporary
// after its last named variable.
const char* const kWriteBuffers =
    "__kernel void wr(__global float4* o, __global int* out)\n"
    "{\n"
    "  int x = get_global_id(0), y = get_global_id(1);\n"
    "  o[y * get_global_size(0) + x] = (float4)(0.25f, 0.5f, 0.75f, 1.0f);\n"
    "  out[y * get_global_size(0) + x] = x;\n"
    "}\n";

const char* const kWriteImage = "__kernel void wi(__write_only image2d_t img, __global int* out)\n"
                                "{\n"
                                "  int x = get_global_id(0), y = get_global_id(1);\n"
                                "  write_imagef(img, (int2)(x, y), (float4)(0.25f, 0.5f, 0.75f, "
                                "1.0f));\n"
                                "  out[y * get_global_size(0) + x] = x;\n"
                                "}\n";

const char* const kReadImage =
    "__kernel void rd(__global float4* o, __read_only image2d_t img, sampler_t s)\n"
    "{\n"
    "  int x = get_global_id(0), y = get_global_id(1);\n"
    "  float4 p = read_imagef(img, s, (int2)(x, y));\n"
    "  o[y * get_global_size(0) + x] = p;\n"
    "}\n";

// Makes the session ready to run: the debugger component, the program, kernel and device, the
// start and the arguments.
void open(DebugCalls& calls, const char* source, const char* kernel,
          const std::vector<std::pair<Bytes, std::string>>& arguments) {
    EXPECT_EQ(calls.answer(10, {i32Arg(1)}, "1"), "");
    EXPECT_EQ(calls.answer(0, {textArg(source), u64Arg(kCpu), textArg("")}).substr(0, 1), "&");
    EXPECT_EQ(calls.answer(2, {textArg(kernel)}, kernel), "");
    EXPECT_EQ(calls.answer(3, {u64Arg(kCpu)}), "");
    EXPECT_EQ(calls.answer(12), "");
    for (size_t i = 0; i < arguments.size(); ++i) {
        EXPECT_EQ(calls.answer(6, {i32Arg(static_cast<int32_t>(i)), arguments[i].first},
                               arguments[i].second),
                  "");
    }
}

// Continues through the whole range and ends the session.
void continueThroughAndEnd(DebugCalls& calls, const char* range) {
    EXPECT_EQ(calls.answer(14, {textArg(range)}, range), "");
    EXPECT_EQ(calls.answer(31), "");
    EXPECT_EQ(calls.answer(13), "");
}

std::vector<std::pair<Bytes, std::string>> bufferArguments() {
    return {{bufferArg("o", VORNAK_FLOAT, 4, "float4", 8), "float4 buffer of 8"},
            {bufferArg("out", VORNAK_INT, 1, "int", 8), "int buffer of 8"}};
}

struct Sequence {
    const char* name;
    // Sessions on each placement of the server.
    int sessions;
    std::function<void(DebugCalls&)> session;
};

const Sequence kSequences[] = {
    {"continue through a 2-D range, end", 20,
     [](DebugCalls& calls) {
         open(calls, kWriteBuffers, "wr", bufferArguments());
         continueThroughAndEnd(calls, "4:2:1:2:1:1");
     }},
    {"continue through a 1-D range, end", 10,
     [](DebugCalls& calls) {
         open(calls, kWriteBuffers, "wr", bufferArguments());
         continueThroughAndEnd(calls, "8:0:0:2:0:0");
     }},
    {"continue through a kernel writing an image, end", 10,
     [](DebugCalls& calls) {
         open(calls, kWriteImage, "wi",
              {{imageArg("img", "WRITE_ONLY", 4, 2), "4x2 write-only image"},
               {bufferArg("out", VORNAK_INT, 1, "int", 8), "int buffer of 8"}});
         continueThroughAndEnd(calls, "4:2:1:2:1:1");
     }},
    {"stops, steps and read-backs on a kernel reading an image, end", 20,
     [](DebugCalls& calls) {
         open(calls, kReadImage, "rd",
              {{bufferArg("o", VORNAK_FLOAT, 4, "float4", 8), "float4 buffer of 8"},
               {imageArg("img", "READ_ONLY", 4, 2), "4x2 image"},
               {samplerArg("s", false, "CL_ADDRESS_CLAMP_TO_EDGE", "CL_FILTER_NEAREST"),
                "clamp-to-edge nearest sampler"}});
         EXPECT_EQ(calls.answer(14, {textArg("4:2:1:2:1:1")}, "4:2:1:2:1:1"), "");
         calls.answer(17);
         calls.answer(15);
         EXPECT_EQ(calls.answer(18, {i32Arg(5)}, "5"), "");
         EXPECT_EQ(calls.answer(31), "");
         EXPECT_EQ(calls.answer(21), "5:5");
         calls.answer(16);
         EXPECT_EQ(calls.answer(26), "");
         calls.answer(16);
         EXPECT_EQ(calls.answer(31), "");
         calls.answer(21);
         // Every work item read its own pixel: channel bytes as fractions of 255.
         const std::unique_ptr<VornakBaseVariable> read = calls.readBack("o");
         const auto* o = dynamic_cast<const VornakBufferVariable*>(read.get());
         EXPECT_NE(o, nullptr);
         for (unsigned i = 0; o != nullptr && i < 8 * 4; ++i) {
             EXPECT_NEAR(std::stod(o->asString(i / 4, i % 4)), imagePixelByte(i) / 255.0, 1e-5)
                 << "pixel " << i / 4 << " channel " << i % 4;
         }
         EXPECT_NE(calls.readBack("img"), nullptr);
         EXPECT_EQ(calls.answer(13), "");
     }},
};

// A failure names the sequence, not its bytes.
void PrintTo(const Sequence& sequence, std::ostream* out) {
    *out << sequence.name;
}

// The calling thread's processors, limited to the first two for as long as the object lives:
// a server started meanwhile keeps the limit.
class TwoProcessors {
public:
    TwoProcessors() {
        CPU_ZERO(&m_saved);
        sched_getaffinity(0, sizeof m_saved, &m_saved);
        cpu_set_t two;
        CPU_ZERO(&two);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
            if (CPU_ISSET(cpu, &m_saved)) {
                CPU_SET(cpu, &two);
                ++taken;
            }
        }
        sched_setaffinity(0, sizeof two, &two);
    }
    ~TwoProcessors() { sched_setaffinity(0, sizeof m_saved, &m_saved); }
    TwoProcessors(const TwoProcessors&) = delete;
    TwoProcessors& operator=(const TwoProcessors&) = delete;

private:
    cpu_set_t m_saved;
};

class ServerDebugSequences : public ::testing::TestWithParam<Sequence> {
protected:
    // Runs the sequence's sessions one after another on one server; the server must answer a
    // ping after each and end cleanly after the last.
    void runSessions(const char* placement) {
        ServerProcess server;
        for (int session = 0; session < GetParam().sessions; ++session) {
            DebugCalls calls(server.port());
            GetParam().session(calls);
            const bool answers = server.answersPing();
            ASSERT_TRUE(answers && !HasFailure())
                << GetParam().name << ", " << placement << ", session " << session
                << (answers ? "" : ": the server no longer answers") << "; its calls:\n"
                << calls.trace();
        }
        EXPECT_EQ(stopServer(server), 0) << placement;
    }

private:
    const DebugSessionEnvironment m_environment;
};

TEST_P(ServerDebugSequences, TheServerOutlivesEverySession) {
    runSessions("every processor");
    if (HasFatalFailure()) {
        return;
    }
    const TwoProcessors pinned;
    runSessions("two processors");
}

INSTANTIATE_TEST_SUITE_P(Sessions, ServerDebugSequences, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<Sequence>& param) {
                             return "Sequence" + std::to_string(param.index);
                         });

} // namespace
