// CallsTest.cpp - the function calls of the analysis and the debugger against a running
// VNServer64: building, kernel and device choice, sizes, binding serialised variables, the
// analysis with its progress and results block, unbinding, and the debugger calls without a
// session.
#include "WireClient.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakImageVariable.h"
#include "engine/VornakUniformVariable.h"
#include "protocol/ResultsBlock.h"
#include "typedvalues/VornakTypedVariable.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <sstream>

using namespace ServerTesting;
using namespace Zavik::OpenCL::Tools;

namespace {

constexpr uint64_t kCpu = 2;

const char* const kSource = R"CL(
__kernel void scale(__global float* data, float factor) {
    data[get_global_id(0)] *= factor;
}
__kernel void add(__global const float* a, __global const float* b, __global float* c) {
    size_t i = get_global_id(0);
    c[i] = a[i] + b[i];
}
)CL";

Bytes bufferBytes(const std::string& name, ERYXArgIOMode mode) {
    VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30, CL_DEVICE_TYPE_CPU);
    VornakBufferVariable buffer(name, "__global", "NONE", VORNAK_FLOAT, 1, "float", 16, "", false,
                                true, mode, "CL_MEM_READ_WRITE", false);
    std::string error;
    buffer.Initialize(&error, true, 0);
    EXPECT_EQ(error, "");
    buffer.serializeVariable();
    std::vector<char> bytes;
    buffer.copySerializedData(bytes);
    return Bytes(bytes.begin(), bytes.end());
}

// A float buffer of these values.
Bytes floatBuffer(const std::string& name, ERYXArgIOMode mode, const std::vector<float>& values,
                  bool readOutput) {
    VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30, CL_DEVICE_TYPE_CPU);
    VornakBufferVariable buffer(name, "__global", "NONE", VORNAK_FLOAT, 1, "float",
                                static_cast<unsigned>(values.size()), "", false, true, mode,
                                "CL_MEM_READ_WRITE", readOutput);
    std::string error;
    buffer.Initialize(&error, true, 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        buffer.SetItemAt(static_cast<unsigned>(i), 0, std::to_string(values[i]));
    }
    buffer.serializeVariable();
    std::vector<char> bytes;
    buffer.copySerializedData(bytes);
    return Bytes(bytes.begin(), bytes.end());
}

class ServerCalls : public ::testing::Test {
protected:
    void SetUp() override { server = std::make_unique<ServerProcess>(); }
    void TearDown() override {
        // Ending by the abort message lets a sanitizer build check what the server released.
        if (server->running()) {
            EXPECT_EQ(server->stop(), 0);
        }
        unlink(logPath().c_str());
    }

    std::string logPath() const {
        return tempDir() + "VNError" + std::to_string(server->port()) + ".log";
    }

    std::string answer(int32_t code, const std::vector<Bytes>& arguments) {
        const CallReply reply = call(server->port(), code, arguments);
        EXPECT_TRUE(reply.done(code)) << "code " << code;
        return reply.resultText();
    }

    // Builds kSource and selects "add" for the CPU with 3 iterations and one size pair.
    void prepareAdd() {
        ASSERT_EQ(answer(0, {textArg(kSource), u64Arg(kCpu), textArg("")}).substr(0, 1), "&");
        ASSERT_EQ(answer(2, {textArg("add")}), "");
        ASSERT_EQ(answer(10, {i32Arg(0)}), "");
        ASSERT_EQ(answer(3, {u64Arg(kCpu)}), "");
        ASSERT_EQ(answer(4, {i32Arg(3)}), "");
        ASSERT_EQ(answer(5, {i32Arg(0), textArg("16"), textArg("16")}), "");
    }

    // Binds input buffers to a and b and an output buffer to c of "add".
    void bindAdd() {
        ASSERT_EQ(answer(6, {i32Arg(0), bufferBytes("a", ARG_INPUT)}), "");
        ASSERT_EQ(answer(6, {i32Arg(1), bufferBytes("b", ARG_INPUT)}), "");
        ASSERT_EQ(answer(6, {i32Arg(2), bufferBytes("c", ARG_OUTPUT)}), "");
    }

    std::unique_ptr<ServerProcess> server;
};

} // namespace

TEST_F(ServerCalls, BuildAnswersLogAndKernelCacheText) {
    const std::string failed =
        answer(0, {textArg("__kernel void broken( {"), u64Arg(kCpu), textArg("")});
    ASSERT_GT(failed.size(), 1u);
    EXPECT_EQ(failed.back(), '&');
    EXPECT_NE(failed.find("error"), std::string::npos) << failed;
    // No successful build yet: the empty list.
    const CallReply none = call(server->port(), 1, {});
    ASSERT_EQ(none.frames.size(), 2u);
    EXPECT_EQ(none.frames[0].body, Bytes({0, 0, 0, 0}));

    EXPECT_EQ(answer(0, {textArg(kSource), u64Arg(0), textArg("")}), "Failed to get device type");

    const std::string built = answer(0, {textArg(kSource), u64Arg(kCpu), textArg("")});
    ASSERT_EQ(built.substr(0, 1), "&") << built;
    EXPECT_NE(built.find("add$a;b;c$float*;float*;float*$__global;__global;__global$"),
              std::string::npos)
        << built;
    EXPECT_NE(built.find("scale$data;factor$float*;float$__global;__private$"), std::string::npos)
        << built;

    const CallReply kernels = call(server->port(), 1, {});
    ASSERT_EQ(kernels.frames.size(), 2u);
    EXPECT_EQ(kernels.frames[0].type, 7);
    EXPECT_EQ(getU32(kernels.frames[0].body, 0), 10u);
    EXPECT_EQ(kernels.frames[0].text(), "add;scale");
}

// A source without code never reaches the runtime, whose compiler would abort the process on an
// empty source with some refused options: each is answered as a failed build and the server goes
// on serving.
TEST_F(ServerCalls, SourceWithoutCodeIsRefusedWhateverTheOptions) {
    ASSERT_EQ(answer(0, {textArg(kSource), u64Arg(kCpu), textArg("")}).substr(0, 1), "&");
    const Bytes emptyPayload;
    const std::vector<Bytes> sources = {textArg(""), emptyPayload, textArg(" "),
                                        textArg("\n\t \r\n")};
    for (const char* options :
         {"-cl-", "-cl-fast", "-cl-m", "-cl-mad", "-cl-denorms-are", "", "-cl-fast-relaxed-math"}) {
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const CallReply reply =
                call(server->port(), 0, {sources[i], u64Arg(kCpu), textArg(options)});
            EXPECT_TRUE(reply.done(0)) << options << " source " << i;
            EXPECT_EQ(reply.resultText(), "No code available&") << options << " source " << i;
            Connection ping(server->port());
            ASSERT_TRUE(ping.send({6, 0, 0, 0}));
            ASSERT_EQ(ping.read(4), Bytes({6, 0, 0, 0})) << options << " source " << i;
        }
    }
    // A source with code still builds afterwards.
    EXPECT_EQ(answer(0, {textArg(kSource), u64Arg(kCpu), textArg("-cl-mad-enable")}).substr(0, 1),
              "&");
}

TEST_F(ServerCalls, SetUpCallsAnswerTheirErrorTexts) {
    ASSERT_EQ(answer(0, {textArg(kSource), u64Arg(kCpu), textArg("")}).substr(0, 1), "&");
    EXPECT_EQ(answer(2, {textArg("nope")}), "No kernel named nope found in this program");
    EXPECT_EQ(answer(2, {textArg("add")}), "");
    EXPECT_EQ(answer(3, {u64Arg(0)}), "Failed to get device type");
    // The device choice sets the largest buffer a variable may have.
    EXPECT_EQ(answer(3, {u64Arg(kCpu)}), "");
    EXPECT_EQ(answer(4, {i32Arg(0)}), "Please set iterations to at least 1");
    // Counts whose timings no reply could carry; the window's field takes the second.
    for (const uint32_t iterations : {4160749569u, 2147483647u, 67108855u}) {
        EXPECT_EQ(answer(4, {i32Arg(static_cast<int32_t>(iterations))}),
                  "Cannot run " + std::to_string(iterations) +
                      " iterations: their timings would not fit in the results (at most "
                      "67108854 iterations)");
    }
    EXPECT_EQ(answer(5, {i32Arg(0), textArg("x"), textArg("1")})
                  .rfind("Failed to parse global workgroup sizes - ", 0),
              0u);
    EXPECT_EQ(answer(10, {i32Arg(7)}), "");
    EXPECT_EQ(answer(11, {i32Arg(7)}), "");
    // Neither component is active yet: the variable is accepted and dropped.
    EXPECT_EQ(answer(6, {i32Arg(0), bufferBytes("a", ARG_INPUT)}), "");
    EXPECT_EQ(answer(6, {i32Arg(0), Bytes{9, 1, 2}}), "Can't process variable");
    // A successful iteration count activates the analyzer.
    EXPECT_EQ(answer(4, {i32Arg(2)}), "");
    EXPECT_EQ(answer(6, {i32Arg(3), bufferBytes("a", ARG_INPUT)}),
              "Argument index too large - only 3 exist");
    EXPECT_EQ(answer(8, {i32Arg(-1)}), "Argument index too large - only 3 exist");
    // A record whose inner lengths do not fit its bytes is refused by the reader.
    Bytes cut = bufferBytes("a", ARG_INPUT);
    cut.resize(cut.size() / 2);
    EXPECT_NE(answer(6, {i32Arg(0), cut}), "");
    EXPECT_EQ(call(server->port(), 13, {}).resultText(), "");
}

TEST_F(ServerCalls, AnalysisSendsProgressThenTheResultsBlock) {
    prepareAdd();
    bindAdd();

    const CallReply reply = call(server->port(), 7, {u64Arg(kCpu)});
    ASSERT_TRUE(reply.done(7));
    ASSERT_EQ(reply.frames.size(), 6u);
    const std::pair<uint32_t, uint32_t> progress[] = {{0, 0}, {3, 0}, {3, 1}, {3, 2}};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(reply.frames[i].type, 4) << i;
        EXPECT_EQ(getU32(reply.frames[i].body, 0), progress[i].first) << i;
        EXPECT_EQ(getU32(reply.frames[i].body, 4), progress[i].second) << i;
    }
    const Frame& block = reply.frames[4];
    ASSERT_EQ(block.type, 8);
    // The body starts with S + 16, then S + 12.
    const uint32_t s = getU32(block.body, 0) - 16;
    ASSERT_EQ(block.body.size(), 4 + s + 16);
    EXPECT_EQ(getU32(block.body, 4), s + 12);
    const std::size_t record = 8;
    EXPECT_EQ(getU32(block.body, record), 16u);      // global X
    EXPECT_EQ(getU32(block.body, record + 12), 16u); // local X
    EXPECT_GT(getFloat(block.body, record + 24), 0.0f);
    ASSERT_EQ(getU32(block.body, record + 116), 3u);
    std::size_t at = record + 120 + 3 * 16;
    ASSERT_EQ(getU32(block.body, at), 3u);
    at += 4;
    for (const char* name : {"a", "b", "c"}) {
        ASSERT_EQ(getU32(block.body, at), 1u);
        EXPECT_EQ(static_cast<char>(block.body[at + 4]), name[0]);
        at += 4 + 1 + 8;
        const uint32_t length = getU32(block.body, at);
        EXPECT_EQ(std::string(block.body.begin() + at + 4, block.body.begin() + at + 4 + length),
                  "N/A");
        at += 4 + length;
    }
    EXPECT_EQ(at, 8 + s);
    EXPECT_EQ(getU32(block.body, at), 1u);     // dimensions
    EXPECT_EQ(getU32(block.body, at + 4), 0u); // best
    EXPECT_EQ(getU32(block.body, at + 8), 0u); // worst

    for (int index : {0, 1, 2}) {
        EXPECT_EQ(answer(8, {i32Arg(index)}), "") << index;
    }
    // Unbound arguments are left as they are.
    EXPECT_EQ(answer(8, {i32Arg(0)}), "");
}

// The values of bound buffers reach the kernel as they were sent, and the output read back into
// its variable after the runs is what the kernel computed from them.
TEST_F(ServerCalls, BoundValuesReachTheKernelAndTheOutputDump) {
    prepareAdd();
    std::vector<float> a(16);
    std::vector<float> b(16);
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = 1.5f * static_cast<float>(i);
        b[i] = 100.0f - static_cast<float>(i);
    }
    EXPECT_EQ(answer(6, {i32Arg(0), floatBuffer("a", ARG_INPUT, a, false)}), "");
    EXPECT_EQ(answer(6, {i32Arg(1), floatBuffer("b", ARG_INPUT, b, false)}), "");
    EXPECT_EQ(answer(6, {i32Arg(2), floatBuffer("c", ARG_OUTPUT, std::vector<float>(16), true)}),
              "");

    const CallReply reply = call(server->port(), 7, {u64Arg(kCpu)});
    ASSERT_TRUE(reply.done(7));
    ASSERT_GE(reply.frames.size(), 2u);
    const Frame& block = reply.frames[reply.frames.size() - 2];
    ASSERT_EQ(block.type, 8);
    std::vector<KernelAnalysisResults> results;
    uint32_t dimensions = 0, best = 0, worst = 0;
    DecodeAnalysisResultsBlock(reinterpret_cast<const char*>(block.body.data()) + 4,
                               block.body.size() - 4, results, dimensions, best, worst);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outputPaths.at("a"), "N/A");
    const std::string path = results[0].outputPaths.at("c");
    std::vector<float> dumped;
    std::istringstream lines(readFile(path));
    for (std::string line; std::getline(lines, line);) {
        dumped.push_back(std::stof(line));
    }
    std::vector<float> sums(16);
    for (std::size_t i = 0; i < sums.size(); ++i) {
        sums[i] = a[i] + b[i];
    }
    EXPECT_EQ(dumped, sums);
    unlink(path.c_str());
}

TEST_F(ServerCalls, BindingRefusedByTheDebuggerKeepsTheAnalyzersBinding) {
    prepareAdd();
    EXPECT_EQ(answer(6, {i32Arg(0), bufferBytes("a", ARG_INPUT)}), "");
    // With both components active and no debug session the debugger refuses the next binding,
    // saying why (no device error: there is no session to have one); the variable bound to the
    // analyzer's argument is the one the argument keeps, not freed.
    ASSERT_EQ(answer(10, {i32Arg(1)}), "");
    EXPECT_EQ(answer(6, {i32Arg(1), bufferBytes("b", ARG_INPUT)}), "No debug session is running");
    EXPECT_EQ(answer(8, {i32Arg(1)}), "");
    EXPECT_EQ(answer(8, {i32Arg(0)}), "");
    ASSERT_EQ(answer(11, {i32Arg(1)}), "");
    // Binding and unbinding again works on the same arguments.
    EXPECT_EQ(answer(6, {i32Arg(1), bufferBytes("b", ARG_INPUT)}), "");
    EXPECT_EQ(answer(8, {i32Arg(1)}), "");
}

TEST_F(ServerCalls, AnalysisErrorsComeAsErrorFrames) {
    // Before a kernel was chosen.
    CallReply reply = call(server->port(), 7, {u64Arg(kCpu)});
    ASSERT_EQ(reply.frames.size(), 2u);
    EXPECT_EQ(reply.frames[0].type, 2);
    EXPECT_EQ(reply.frames[0].text(), "Kernel was not set yet - cannot analyze");
    EXPECT_TRUE(reply.done(7));

    prepareAdd();
    // A local size above the device's work-group maximum leaves no valid configuration.
    ASSERT_EQ(answer(5, {i32Arg(0), textArg("16384"), textArg("16384")}), "");
    reply = call(server->port(), 7, {u64Arg(kCpu)});
    ASSERT_EQ(reply.frames.size(), 2u);
    EXPECT_EQ(reply.frames[0].type, 2);
    EXPECT_EQ(reply.frames[0].text(), "All specified Global/Local configurations are invalid.");
    // Timings of every configuration together that no reply could carry: refused before
    // anything runs.
    ASSERT_EQ(answer(4, {i32Arg(67108854)}), "");
    ASSERT_EQ(answer(5, {i32Arg(0), textArg("16,32"), textArg("16,16")}), "");
    reply = call(server->port(), 7, {u64Arg(kCpu)});
    ASSERT_EQ(reply.frames.size(), 2u);
    EXPECT_EQ(reply.frames[0].type, 2);
    EXPECT_EQ(reply.frames[0].text(),
              "Cannot run 4 configurations of 67108854 iterations: their timings would not fit "
              "in the results; lower the iterations or the number of sizes");
    // A too short device type is answered in the same frame.
    reply = call(server->port(), 7, {Bytes{2}});
    ASSERT_EQ(reply.frames.size(), 2u);
    EXPECT_EQ(reply.frames[0].type, 2);
    EXPECT_EQ(reply.frames[0].text(), "Argument 1 holds 1 bytes where 8 are needed");
}

// Size lists are counted from their lengths before anything pairs them up: two local lists of
// 2^20 sizes each, which would take over an hour to pair, are refused at once, and the server
// goes on serving. A refused sizes call changes nothing the next analysis runs with.
TEST_F(ServerCalls, SizeListsAreCheckedBeforeTheyArePaired) {
    prepareAdd();
    std::string huge;
    for (int i = 0; i < 1 << 20; ++i) {
        huge += "4096,";
    }
    EXPECT_EQ(answer(5, {i32Arg(0), textArg("4096"), textArg(huge)}), "");
    EXPECT_EQ(answer(5, {i32Arg(1), textArg("4096"), textArg(huge)}),
              "Too many configurations: the global and local sizes of all dimensions together "
              "can make more than 7669584, the most one analysis can run");
    Connection ping(server->port());
    ASSERT_TRUE(ping.send({6, 0, 0, 0}));
    ASSERT_EQ(ping.read(4), Bytes({6, 0, 0, 0}));

    ASSERT_EQ(answer(5, {i32Arg(0), textArg("16"), textArg("16")}), "");
    EXPECT_EQ(answer(5, {i32Arg(0), textArg("4"), textArg("")}),
              "Failed to parse local workgroup sizes - List is empty");
    EXPECT_EQ(answer(5, {i32Arg(0), textArg("-1"), textArg("1")}),
              "Failed to parse global workgroup sizes - -1 is too small: the smallest size is 1");
    bindAdd();
    // One configuration of the sizes the refused calls left.
    const CallReply reply = call(server->port(), 7, {u64Arg(kCpu)});
    ASSERT_TRUE(reply.done(7));
    ASSERT_EQ(reply.frames.size(), 6u);
    const Frame& block = reply.frames[4];
    ASSERT_EQ(block.type, 8) << block.text();
    EXPECT_EQ(getU32(block.body, 8), 16u);  // global X
    EXPECT_EQ(getU32(block.body, 20), 16u); // local X
}

TEST_F(ServerCalls, BufferReadBackWithoutADebugSessionKeepsTheServerServing) {
    prepareAdd();
    EXPECT_EQ(answer(6, {i32Arg(2), bufferBytes("c", ARG_OUTPUT)}), "");
    // A name no argument has, and an argument with nothing bound: only the done frame.
    for (const char* name : {"nope", "a", "c"}) {
        const CallReply reply = call(server->port(), 32, {textArg(name)});
        ASSERT_EQ(reply.frames.size(), 1u) << name;
        EXPECT_TRUE(reply.done(32)) << name;
    }
    // The failed read-back of "c" went to the error log, and the server still answers.
    EXPECT_NE(readFile(logPath()).find("Exception in thread: Failed to enqueue a buffer read"),
              std::string::npos)
        << readFile(logPath());
    EXPECT_EQ(answer(8, {i32Arg(2)}), "");
}

// Every call that needs a debug session says that none runs, never answering as if one did.
TEST_F(ServerCalls, DebuggerCallsWithoutASessionSayWhy) {
    const std::string none = "Error! No debug session is running";
    struct Case {
        int32_t code;
        std::vector<Bytes> arguments;
        std::string answer;
    };
    const Case cases[] = {
        {13, {}, ""},
        {14, {textArg("1:1:1:1:1:1")}, none},
        {15, {}, none},
        {16, {}, none},
        {17, {}, none},
        {18, {i32Arg(3)}, none},
        {19, {i32Arg(3)}, none},
        {21, {}, none},
        {22, {textArg("1:2:3")}, none},
        {23, {textArg("0:0:0:1:1:1")}, none},
        {22, {textArg("")}, none},
        {24, {}, none},
        {25, {}, none},
        {26, {}, none},
        {27, {}, none},
        {28, {}, none},
        {29, {}, none},
        {30, {}, none},
        {31, {}, none},
        {9, {textArg(kSource)}, "<none>"},
        {20, {}, "<none>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(answer(c.code, c.arguments), c.answer) << "code " << c.code;
    }
    // A short line number is answered in the debugger's error form.
    EXPECT_EQ(answer(18, {Bytes{1}}), "Error! Argument 1 holds 1 bytes where 4 are needed");
}

namespace {

// Runs that a test stops, or whose end ends the server.
class ServerRunStop : public ServerCalls {
protected:
    void TearDown() override {
        if (!server->running()) {
            unlink(logPath().c_str());
            server = std::make_unique<ServerProcess>();
        }
        ServerCalls::TearDown();
    }

    // Starts a run of "add" with more iterations than it could finish in hours on `run` (made
    // here: the server takes connections in turn), and returns once its first progress frame has
    // arrived.
    void startHugeRun(std::unique_ptr<Connection>& run) {
        prepareAdd();
        ASSERT_NO_FATAL_FAILURE(bindAdd());
        ASSERT_EQ(answer(4, {i32Arg(60000000)}), "");
        run = startCall(server->port(), 7, u64Arg(kCpu));
        ASSERT_NE(run, nullptr);
        const std::optional<Frame> progress = run->readFrame();
        ASSERT_TRUE(progress.has_value());
        ASSERT_EQ(progress->type, 4);
    }
};

} // namespace

// While a run goes on, pings are answered and other calls wait for its end; the abort message
// stops the run between two launches, the run answers as aborted and the server ends as on any
// abort, before it serves the call that waits.
TEST_F(ServerRunStop, PingAndAbortAreServedWhileAHugeRunGoesOn) {
    std::unique_ptr<Connection> run;
    ASSERT_NO_FATAL_FAILURE(startHugeRun(run));
    for (int i = 0; i < 3; ++i) {
        Connection ping(server->port());
        ASSERT_TRUE(ping.send(signalMessage(6)));
        EXPECT_EQ(ping.read(4), Bytes({6, 0, 0, 0})) << i;
    }
    Connection other(server->port());
    ASSERT_TRUE(other.send(functionMessage(13)));
    {
        Connection abort(server->port());
        ASSERT_TRUE(abort.send(signalMessage(5)));
        EXPECT_TRUE(abort.closedWithoutData());
    }
    std::optional<Frame> frame = run->readFrame();
    while (frame && frame->type == 4) {
        frame = run->readFrame();
    }
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->type, 2);
    EXPECT_EQ(frame->text(), "The analysis was aborted");
    frame = run->readFrame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->type, 9);
    EXPECT_EQ(getI32(frame->body, 0), 7);
    EXPECT_TRUE(run->closedWithoutData());
    EXPECT_EQ(server->waitExit(), 0);
    EXPECT_TRUE(other.closedWithoutData());
    // Nothing was refused: the error log names what the abort stopped, once, and the abort.
    EXPECT_EQ(readFile(logPath()),
              "Kernel add was still running in configuration G(16,0,0):L(16,0,0)\n"
              "Server aborting...\n");
    unlink(logPath().c_str());
}

// A run whose client has gone stops, and the server serves calls again.
TEST_F(ServerRunStop, RunStopsWhenItsClientIsGone) {
    {
        std::unique_ptr<Connection> run;
        ASSERT_NO_FATAL_FAILURE(startHugeRun(run));
    }
    EXPECT_EQ(answer(13, {}), "");
    EXPECT_EQ(answer(4, {i32Arg(3)}), "");
    EXPECT_NE(readFile(logPath()).find("The analysis was stopped: its client is gone"),
              std::string::npos);
}

// A kernel that prints without end fills no disk: the server's standard output takes 256 MiB in
// all, whatever its runs print, the server serves on, and its end says how much was dropped.
TEST_F(ServerCalls, KernelOutputIsBoundedAndTheServerServesOn) {
    const char* const chatter = R"CL(
__kernel void chatter(__global float* out) {
    for (int i = 0; i < 2000; ++i) {
        printf("work item %5u says line %4d of what it has to say about everything\n",
               (uint)get_global_id(0), i);
    }
    out[get_global_id(0)] = 1.0f;
}
)CL";
    ASSERT_EQ(answer(0, {textArg(chatter), u64Arg(kCpu), textArg("")}).substr(0, 1), "&");
    ASSERT_EQ(answer(2, {textArg("chatter")}), "");
    ASSERT_EQ(answer(10, {i32Arg(0)}), "");
    ASSERT_EQ(answer(3, {u64Arg(kCpu)}), "");
    ASSERT_EQ(answer(4, {i32Arg(3)}), "");
    ASSERT_EQ(answer(5, {i32Arg(0), textArg("1024"), textArg("64")}), "");
    ASSERT_EQ(
        answer(6, {i32Arg(0), floatBuffer("out", ARG_OUTPUT, std::vector<float>(1024), false)}),
        "");
    // Each run prints 1024 x 2000 lines of 72 bytes (140 MiB, of which the runtime passes on
    // 128 MiB); the analysis runs the kernel at least four times.
    EXPECT_TRUE(call(server->port(), 7, {u64Arg(kCpu)}).done(7));
    EXPECT_TRUE(server->answersPing());
    ASSERT_EQ(server->stop(), 0);

    const std::string output = server->standardOutput();
    constexpr std::size_t kLimit = std::size_t(256) << 20;
    ASSERT_GT(output.size(), kLimit);
    EXPECT_EQ(output.rfind("Starting server on port ", 0), 0u);
    const std::string last = output.substr(kLimit);
    const std::string prefix = "Dropped ";
    const std::string suffix = " bytes of output beyond the server's limit of 256 MiB\n";
    ASSERT_EQ(last.rfind(prefix, 0), 0u) << last;
    ASSERT_GT(last.size(), prefix.size() + suffix.size());
    EXPECT_EQ(last.substr(last.size() - suffix.size()), suffix);
    EXPECT_GT(std::stoull(last.substr(prefix.size())), 0u);
}

// Local memory beyond the device's is refused before the kernel runs, naming the kernel and the
// bytes it needs, whether it is the kernel's own __local array or a __local argument; the server
// serves on (the runtime would end the process).
TEST_F(ServerCalls, LocalMemoryBeyondTheDevicesIsRefusedBeforeTheRun) {
    const char* const source = R"CL(
__kernel void big(__global float* out) {
    __local float tile[2 * 1024 * 1024];
    tile[get_local_id(0)] = 1.0f;
    barrier(CLK_LOCAL_MEM_FENCE);
    out[get_global_id(0)] = tile[0];
}
__kernel void wide(__global float* out, __local float* tile) {
    tile[get_local_id(0)] = 1.0f;
    barrier(CLK_LOCAL_MEM_FENCE);
    out[get_global_id(0)] = tile[0];
}
)CL";
    struct Case {
        const char* kernel;
        uint32_t localFloats; // of the __local argument; 0: none
        const char* needs;
    };
    for (const Case& c : {Case{"big", 0, "Kernel big needs 8388608 bytes of local memory"},
                          Case{"wide", 1u << 20, "Kernel wide needs 4194304 bytes of local memory"},
                          Case{"wide", 16, nullptr}}) {
        ASSERT_EQ(answer(0, {textArg(source), u64Arg(kCpu), textArg("")}).substr(0, 1), "&");
        ASSERT_EQ(answer(2, {textArg(c.kernel)}), "");
        ASSERT_EQ(answer(10, {i32Arg(0)}), "");
        ASSERT_EQ(answer(3, {u64Arg(kCpu)}), "");
        ASSERT_EQ(answer(4, {i32Arg(1)}), "");
        ASSERT_EQ(answer(5, {i32Arg(0), textArg("16"), textArg("16")}), "");
        ASSERT_EQ(
            answer(6, {i32Arg(0), floatBuffer("out", ARG_OUTPUT, std::vector<float>(16), false)}),
            "");
        if (c.localFloats != 0) {
            VornakBufferVariable tile("tile", "__local", "NONE", VORNAK_FLOAT, 1, "float",
                                      c.localFloats, "", false, true, ARG_INPUT,
                                      "CL_MEM_READ_WRITE", false);
            std::string error;
            tile.Initialize(&error, true, 0);
            tile.serializeVariable();
            std::vector<char> bytes;
            tile.copySerializedData(bytes);
            ASSERT_EQ(answer(6, {i32Arg(1), Bytes(bytes.begin(), bytes.end())}), "");
        }
        const CallReply reply = call(server->port(), 7, {u64Arg(kCpu)});
        ASSERT_TRUE(reply.done(7)) << c.kernel;
        std::string texts;
        for (const Frame& frame : reply.frames) {
            texts += frame.text() + "\n";
        }
        if (c.needs == nullptr) {
            EXPECT_EQ(texts.find("local memory"), std::string::npos) << texts;
        } else {
            EXPECT_NE(texts.find(std::string(c.needs) + "; the device has "), std::string::npos)
                << texts;
        }
        EXPECT_TRUE(server->answersPing());
    }
}

// An image's pixel bytes are the whole image, as a buffer's values are the whole buffer: pixels of
// another size are refused naming both sizes; an image given no pixels is bound all zero; pixels
// of the right size reach the kernel.
TEST_F(ServerCalls, ImagePixelsOfAnotherSizeAreRefusedWithTheSizes) {
    const char* const source = R"CL(
__kernel void corner(__read_only image2d_t img, __global uint4* out) {
    const sampler_t at = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_NONE | CLK_FILTER_NEAREST;
    out[0] = read_imageui(img, at, (int2)(7, 7));
}
)CL";
    ASSERT_EQ(answer(0, {textArg(source), u64Arg(kCpu), textArg("")}).substr(0, 1), "&");
    ASSERT_EQ(answer(2, {textArg("corner")}), "");
    ASSERT_EQ(answer(10, {i32Arg(0)}), "");
    ASSERT_EQ(answer(3, {u64Arg(kCpu)}), "");
    const auto imageRecord = [](std::size_t bytes) {
        VornakImageVariable image("img", "__global", "READ_ONLY", "CL_UNSIGNED_INT8", "CL_RGBA", 8,
                                  8, ARG_INPUT, "CL_MEM_READ_ONLY", false);
        std::vector<unsigned char> pixels(bytes, 9);
        if (bytes != 0) {
            image.InitRawData(pixels.data(), static_cast<int>(bytes));
        }
        image.serializeVariable();
        std::vector<char> record;
        image.copySerializedData(record);
        return Bytes(record.begin(), record.end());
    };
    const std::string refusal = "The pixels of image img need 256 bytes (8 x 8 pixels of 4 "
                                "bytes) but ";
    for (const std::size_t bytes : {std::size_t(4), std::size_t(512), std::size_t(255)}) {
        const std::string text = answer(6, {i32Arg(0), imageRecord(bytes)});
        EXPECT_EQ(text.rfind(refusal + std::to_string(bytes) + " were received", 0), 0u) << text;
    }
    for (const std::size_t bytes : {std::size_t(0), std::size_t(256)}) {
        EXPECT_EQ(answer(6, {i32Arg(0), imageRecord(bytes)}), "") << bytes;
    }
    EXPECT_TRUE(server->answersPing());
}

// A record whose type text is a built-in type other than its type code and width says is refused
// naming both, before its values are read as either.
TEST_F(ServerCalls, TypeTextThatIsNotTheRecordsTypeIsRefused) {
    prepareAdd();
    const auto record = [](VornakBaseVariable& variable) {
        variable.serializeVariable();
        std::vector<char> bytes;
        variable.copySerializedData(bytes);
        return Bytes(bytes.begin(), bytes.end());
    };
    VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30, CL_DEVICE_TYPE_CPU);
    VornakUniformVariable floatText("n", "__private", "NONE", VORNAK_INT, 1, "float");
    floatText.Initialize("3", 0);
    EXPECT_EQ(answer(6, {i32Arg(0), record(floatText)}),
              "Serialized variable n is of type float but its values are of type code " +
                  std::to_string(int(VORNAK_INT)) + " and width 1");
    VornakBufferVariable wider("a", "__global", "NONE", VORNAK_FLOAT, 1, "float4", 16, "", false,
                               true, ARG_INPUT, "CL_MEM_READ_WRITE", false);
    std::string error;
    wider.Initialize(&error, true, 0);
    EXPECT_EQ(answer(6, {i32Arg(0), record(wider)}),
              "Serialized variable a is of type float4 but its values are of type code " +
                  std::to_string(int(VORNAK_FLOAT)) + " and width 1");
    // A type the kernel names otherwise (a typedef) says nothing of the values: taken.
    VornakBufferVariable named("a", "__global", "NONE", VORNAK_FLOAT, 1, "real_t", 16, "", false,
                               true, ARG_INPUT, "CL_MEM_READ_WRITE", false);
    named.Initialize(&error, true, 0);
    EXPECT_EQ(answer(6, {i32Arg(0), record(named)}), "");
}
