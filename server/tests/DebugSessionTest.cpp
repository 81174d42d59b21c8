// DebugSessionTest.cpp - a debug session driven through the server's calls: program and kernel,
// session start, argument binding, range, selection, steps, queries, buffer read-back and end.
#include "WireClient.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakUniformVariable.h"
#include "typedvalues/VornakTypedVariable.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>

using namespace ServerTesting;
using namespace Zavik::OpenCL::Tools;

namespace {

constexpr uint64_t kCpu = 2;

const char* const kSource = "__kernel void k(__global int* out, int n) {\n"
                            "  int gid = get_global_id(0);\n"
                            "  int v = gid * n;\n"
                            "  out[gid] = v;\n"
                            "}\n";

Bytes serialised(VornakBaseVariable& variable) {
    variable.serializeVariable();
    std::vector<char> bytes;
    variable.copySerializedData(bytes);
    return Bytes(bytes.begin(), bytes.end());
}

class ServerDebugSession : public ::testing::Test {
protected:
    void SetUp() override {
        // The debugger runs the offline compiler by name, as the kit's run script arranges.
        const char* path = std::getenv("PATH");
        m_oldPath = path != nullptr ? path : "";
        const char* kit = std::getenv("KIT_BIN_DIR");
        setenv("PATH", (std::string(kit != nullptr ? kit : ".") + ":" + m_oldPath).c_str(), 1);
        VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30, CL_DEVICE_TYPE_CPU);
        server = std::make_unique<ServerProcess>();
    }
    void TearDown() override {
        EXPECT_EQ(server->stop(), 0);
        unlink((tempDir() + "VNError" + std::to_string(server->port()) + ".log").c_str());
        setenv("PATH", m_oldPath.c_str(), 1);
    }

    std::string answer(int32_t code, const std::vector<Bytes>& arguments) {
        const CallReply reply = call(server->port(), code, arguments);
        EXPECT_TRUE(reply.done(code)) << "code " << code;
        return reply.resultText();
    }

    std::unique_ptr<ServerProcess> server;

private:
    std::string m_oldPath;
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
    EXPECT_EQ(answer(6, {i32Arg(0), serialised(out)}), "");
    EXPECT_EQ(answer(6, {i32Arg(1), serialised(n)}), "");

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
    EXPECT_EQ(answer(15, {}), "");
}

TEST_F(ServerDebugSession, AStartThatFailsIsAnsweredWithTheDebuggersError) {
    ASSERT_EQ(answer(9, {textArg("__kernel void k( {")}), "<none>");
    const std::string started = answer(12, {});
    EXPECT_EQ(started.rfind("Error! ", 0), 0u) << started;
    // The debugger component stays active, and ending the session clears it again.
    EXPECT_EQ(answer(13, {}), "");
}
