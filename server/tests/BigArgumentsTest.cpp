// BigArgumentsTest.cpp - arguments as large as the device allocates, against a running VNServer64:
// a 1.2 GB int buffer and an image of 16384 x 16384 pixels bound and analysed, the kernel reading
// their last elements; and what the server does while such an argument arrives slowly or a large
// dump is written: it answers pings, an abort or a stop signal ends it with the transfer or the
// dump unfinished, and a transfer that keeps moving is never cut however long it takes.
//
// The large transfers are sent from where their values lie (the variable's record in parts), and
// the throttled ones from one small piece sent again and again, so that the test holds no second
// copy of what it sends.
#include "WireClient.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakImageVariable.h"
#include "engine/VornakUniformVariable.h"
#include "protocol/Frames.h"
#include "protocol/ResultsBlock.h"
#include "typedvalues/VornakTypedVariable.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>

using namespace ServerTesting;
using namespace Zavik::OpenCL::Tools;
using namespace std::chrono_literals;

namespace {

constexpr uint64_t kCpu = 2;

const char* const kSource = R"CL(
__kernel void last(__global const int* a, __global int* out, uint n) {
    out[0] = a[n - 1];
    out[1] = a[n / 2];
    out[2] = a[0];
}
__kernel void corner(__read_only image2d_t img, __global uint4* out) {
    const sampler_t at = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_NONE | CLK_FILTER_NEAREST;
    out[0] = read_imageui(img, at, (int2)(get_image_width(img) - 1, get_image_height(img) - 1));
    out[1] = read_imageui(img, at, (int2)(0, 0));
}
__kernel void fill(__global float* c) {
    size_t i = get_global_id(0);
    c[i] = (float)i * 1.000123f + 0.123457f;
}
)CL";

// The pieces of a variable's record, as they lie.
std::vector<Piece> piecesOf(const std::vector<SerializedPart>& parts) {
    std::vector<Piece> pieces;
    for (const SerializedPart& part : parts) {
        pieces.push_back({part.data, part.size});
    }
    return pieces;
}

// The acknowledgement of argument `index` of `code` on `connection`, and the text of the call's
// result when the argument completed the call.
std::string answerOf(Connection& connection, int32_t code, uint8_t index) {
    const std::optional<Bytes> ack = connection.read(10);
    if (!ack || *ack != ackBytes(code, index, 1)) {
        return "<no acknowledgement>";
    }
    const std::optional<Frame> result = connection.readFrame();
    return result ? result->text() : "<no result>";
}

class BigArguments : public ::testing::Test {
protected:
    void SetUp() override {
        VornakTypedVariable::SetBufferMaxMemAllocSize(0xFFFFFFFFu, CL_DEVICE_TYPE_CPU);
        server = std::make_unique<ServerProcess>();
    }
    void TearDown() override {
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

    // Builds the kernels, selects `kernel` with one iteration at these sizes.
    void prepare(const char* kernel, const std::string& global, const std::string& local) {
        ASSERT_EQ(answer(0, {textArg(kSource), u64Arg(kCpu), textArg("")}).substr(0, 1), "&");
        ASSERT_EQ(answer(2, {textArg(kernel)}), "");
        ASSERT_EQ(answer(10, {i32Arg(0)}), "");
        ASSERT_EQ(answer(3, {u64Arg(kCpu)}), "");
        ASSERT_EQ(answer(4, {i32Arg(1)}), "");
        ASSERT_EQ(answer(5, {i32Arg(0), textArg(global), textArg(local)}), "");
    }

    // Binds `variable` to argument `index`, its record sent in parts (at most `perSecond`).
    std::string bind(int32_t index, VornakBaseVariable& variable, double perSecond = 0) {
        const std::vector<SerializedPart> parts = variable.serializedParts();
        {
            Connection function(server->port());
            if (!function.send(functionMessage(6)) || function.read(10) != ackBytes(6, 0xFF, 0)) {
                return "<function not taken>";
            }
        }
        {
            Connection first(server->port());
            if (!first.send(argumentMessage(6, 0, i32Arg(index))) ||
                first.read(10) != ackBytes(6, 0, 0xFF)) {
                return "<index not taken>";
            }
        }
        Connection last(server->port());
        if (!sendArgumentPieces(last, 6, 1, piecesOf(parts), perSecond)) {
            return "<not sent>";
        }
        return answerOf(last, 6, 1);
    }

    // The analysis; the path of `argument`'s dump.
    std::string analyse(const std::string& argument) {
        const CallReply reply = call(server->port(), 7, {u64Arg(kCpu)});
        if (reply.frames.size() < 2 || reply.frames[reply.frames.size() - 2].type != 8) {
            return "<no results>";
        }
        const Bytes& body = reply.frames[reply.frames.size() - 2].body;
        std::vector<KernelAnalysisResults> results;
        uint32_t dimensions = 0, best = 0, worst = 0;
        DecodeAnalysisResultsBlock(reinterpret_cast<const char*>(body.data()) + 4, body.size() - 4,
                                   results, dimensions, best, worst);
        if (results.size() != 1) {
            return "<" + std::to_string(results.size()) + " results>";
        }
        return results[0].outputPaths[argument];
    }

    std::unique_ptr<ServerProcess> server;
};

std::unique_ptr<VornakBufferVariable> intBuffer(const char* name, unsigned count,
                                                ERYXArgIOMode mode) {
    auto buffer = std::make_unique<VornakBufferVariable>(name, "__global", "NONE", VORNAK_INT, 1,
                                                         "int", count, "", false, true, mode,
                                                         "CL_MEM_READ_WRITE", mode != ARG_INPUT);
    std::string error;
    buffer->Initialize(&error, true, 0);
    EXPECT_EQ(error, "");
    return buffer;
}

// The count `n` of the kernel "last", bound by value.
Bytes countArg(unsigned n) {
    VornakUniformVariable count("n", "__private", "NONE", VORNAK_UINT, 1, "uint");
    count.Initialize(std::to_string(n), 0);
    count.serializeVariable();
    std::vector<char> bytes;
    count.copySerializedData(bytes);
    return Bytes(bytes.begin(), bytes.end());
}

} // namespace

// 300,000,000 ints (1.2 GB), each its own index: the kernel reads the last, the middle and the
// first element right.
TEST_F(BigArguments, IntBufferOf1200MegabytesIsAnalysed) {
    constexpr unsigned kCount = 300000000;
    ASSERT_NO_FATAL_FAILURE(prepare("last", "1", "1"));
    {
        auto a = intBuffer("a", kCount, ARG_INPUT);
        auto* values = static_cast<int*>(a->itemAt(0));
        for (unsigned i = 0; i < kCount; ++i) {
            values[i] = static_cast<int>(i);
        }
        ASSERT_EQ(bind(0, *a), "");
    }
    auto out = intBuffer("out", 3, ARG_OUTPUT);
    ASSERT_EQ(bind(1, *out), "");
    ASSERT_EQ(answer(6, {i32Arg(2), countArg(kCount)}), "");
    const std::string dump = analyse("out");
    EXPECT_EQ(readFile(dump), "299999999\n150000000\n0\n") << dump;
    EXPECT_EQ(answer(8, {i32Arg(0)}), "");
}

// A picture of the largest size the window takes, 16384 x 16384 pixels of four bytes (1 GiB): the
// kernel reads its last and its first pixel right.
TEST_F(BigArguments, ImageOf16384By16384PixelsIsAnalysed) {
    constexpr unsigned kSide = 16384;
    ASSERT_NO_FATAL_FAILURE(prepare("corner", "1", "1"));
    {
        VornakImageVariable image("img", "__global", "__read_only", "CL_UNSIGNED_INT8", "CL_RGBA",
                                  kSide, kSide, ARG_INPUT, "CL_MEM_READ_ONLY", false);
        constexpr std::size_t kBytes = std::size_t(kSide) * kSide * 4;
        {
            std::unique_ptr<unsigned char[]> pixels(new unsigned char[kBytes]);
            std::memset(pixels.get(), 7, kBytes);
            const unsigned char lastPixel[4] = {10, 20, 30, 40};
            const unsigned char firstPixel[4] = {1, 2, 3, 4};
            std::memcpy(pixels.get() + kBytes - 4, lastPixel, 4);
            std::memcpy(pixels.get(), firstPixel, 4);
            image.InitRawData(pixels.get(), static_cast<int>(kBytes));
        }
        ASSERT_EQ(bind(0, image), "");
    }
    VornakBufferVariable out("out", "__global", "NONE", VORNAK_UINT, 4, "uint4", 2, "", false, true,
                             ARG_OUTPUT, "CL_MEM_READ_WRITE", true);
    std::string error;
    out.Initialize(&error, true, 0);
    ASSERT_EQ(bind(1, out), "");
    const std::string dump = analyse("out");
    EXPECT_EQ(readFile(dump), "10,20,30,40\n1,2,3,4\n") << dump;
}

// An argument of 256 MiB that arrives at 5 MiB/s: pings are answered while it arrives, and an
// abort ends the server with the transfer still far from its end.
TEST_F(BigArguments, AbortWhileALargeArgumentArrivesEndsTheServer) {
    constexpr uint32_t kSize = 256u << 20;
    {
        Connection function(server->port());
        ASSERT_TRUE(function.send(functionMessage(6)));
        ASSERT_EQ(function.read(10), ackBytes(6, 0xFF, 0));
    }
    {
        Connection index(server->port());
        ASSERT_TRUE(index.send(argumentMessage(6, 0, i32Arg(0))));
        ASSERT_EQ(index.read(10), ackBytes(6, 0, 0xFF));
    }
    // One piece of zeroes stands for the whole payload: it never completes.
    const std::vector<char> piece(1 << 20, 0);
    const std::vector<Piece> pieces(kSize / piece.size(), {piece.data(), piece.size()});
    std::atomic<uint64_t> sent{0};
    Connection slow(server->port());
    std::thread sender([&] { sendArgumentPieces(slow, 6, 1, pieces, 5.0 * (1 << 20), &sent); });
    while (sent < (4u << 20)) {
        std::this_thread::sleep_for(50ms);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(server->answersPing()) << i;
    }
    {
        Connection abort(server->port());
        ASSERT_TRUE(abort.send(signalMessage(5)));
        EXPECT_TRUE(abort.closedWithoutData());
    }
    // A generous guard only: the server ends long before the transfer would.
    EXPECT_EQ(server->waitExit(20), 0);
    const uint64_t sentAtTheEnd = sent;
    EXPECT_LT(sentAtTheEnd, kSize / 2);
    slow.reset();
    sender.join();
    // Its log held nothing but the abort: it went with the server.
    EXPECT_EQ(access(logPath().c_str(), F_OK), -1) << readFile(logPath());
}

// A transfer that keeps moving is never cut, however long it takes: 48 MiB at 1.5 MiB/s, 32
// seconds in all (the limit cuts a transfer after 30 seconds without progress), binds, and the
// kernel reads its last element right.
TEST_F(BigArguments, ArgumentThatArrivesSlowlyButSteadilyBinds) {
    constexpr unsigned kCount = 12u << 20;
    ASSERT_NO_FATAL_FAILURE(prepare("last", "1", "1"));
    {
        auto a = intBuffer("a", kCount, ARG_INPUT);
        auto* values = static_cast<int*>(a->itemAt(0));
        for (unsigned i = 0; i < kCount; ++i) {
            values[i] = static_cast<int>(i) * 3;
        }
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(bind(0, *a, 1.5 * (1 << 20)), "");
        EXPECT_GT(std::chrono::steady_clock::now() - start, 30s);
    }
    auto out = intBuffer("out", 3, ARG_OUTPUT);
    ASSERT_EQ(bind(1, *out), "");
    ASSERT_EQ(answer(6, {i32Arg(2), countArg(kCount)}), "");
    EXPECT_EQ(readFile(analyse("out")),
              std::to_string((kCount - 1) * 3) + "\n" + std::to_string(kCount / 2 * 3) + "\n0\n");
}

// The dump of 64 M floats of many digits (several hundred megabytes, seconds to write) is
// stopped by an abort, and by a stop signal: the server ends with the dump unfinished, its log
// names the dump it was writing, and no dump is left.
TEST_F(BigArguments, StopWhileALargeDumpIsWrittenNamesTheDump) {
    constexpr unsigned kCount = 64u << 20;
    const struct {
        const char* name;
        int exitCode;
        const char* end;
    } stops[] = {
        {"abort", 0, "Server aborting...\n"},
        {"SIGTERM", 128 + SIGTERM, "Server ending on signal 15 (Terminated)\n"},
    };
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.name);
        if (!server->running()) {
            server = std::make_unique<ServerProcess>();
        }
        ASSERT_NO_FATAL_FAILURE(prepare("fill", std::to_string(kCount), "64"));
        {
            VornakBufferVariable c("c", "__global", "NONE", VORNAK_FLOAT, 1, "float", kCount, "",
                                   false, true, ARG_OUTPUT, "CL_MEM_READ_WRITE", true);
            std::string error;
            c.Initialize(&error, true, 0);
            ASSERT_EQ(bind(0, c), "");
        }
        std::unique_ptr<Connection> run = startCall(server->port(), 7, u64Arg(kCpu));
        ASSERT_NE(run, nullptr);
        for (int i = 0; i < 1200 && !dumpBegun(server->pid()); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(dumpBegun(server->pid()));
        if (stop.exitCode == 0) {
            Connection abort(server->port());
            ASSERT_TRUE(abort.send(signalMessage(5)));
            EXPECT_TRUE(abort.closedWithoutData());
        } else {
            ASSERT_TRUE(server->signal(SIGTERM));
        }
        // A generous guard only.
        EXPECT_EQ(server->waitExit(30), stop.exitCode);
        EXPECT_EQ(readFile(logPath()),
                  "Server was writing the dump of argument c of configuration G(" +
                      std::to_string(kCount) + ",0,0):L(64,0,0)\n" + stop.end);
        EXPECT_FALSE(dumpBegun(server->pid()));
        unlink(logPath().c_str());
    }
}
