// BuildOptionsTest.cpp - build options over the wire as users spell them: refused with a text that
// names them, or built with their values reaching the kernel; and the headers a build finds,
// never one of the server's working directory.
#include "VariableBytes.h"
#include "WireClient.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakStructBufferVariable.h"
#include "engine/VornakStructDefinition.h"
#include "protocol/ResultsBlock.h"
#include "typedvalues/VornakTypedVariable.h"

#include <CL/cl.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace ServerTesting;
using namespace Zavik::OpenCL::Tools;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kCpu = CL_DEVICE_TYPE_CPU;

// A fresh directory under /tmp, removed with the object.
class ScratchDir {
public:
    ScratchDir() {
        char name[] = "/tmp/server_build_options.XXXXXX";
        if (mkdtemp(name) != nullptr) {
            m_path = name;
        }
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

void writeFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<long> csvValues(const std::string& path) {
    std::ifstream file(path);
    std::vector<long> values;
    for (std::string line; std::getline(file, line);) {
        values.push_back(static_cast<long>(std::stod(line)));
    }
    return values;
}

class BuildOptions : public ::testing::Test {
protected:
    void TearDown() override {
        if (server && server->running()) {
            EXPECT_EQ(server->stop(), 0);
        }
        if (server) {
            unlink((tempDir() + "VNError" + std::to_string(server->port()) + ".log").c_str());
        }
    }

    std::string answer(int32_t code, const std::vector<Bytes>& arguments) {
        const CallReply reply = call(server->port(), code, arguments);
        EXPECT_TRUE(reply.done(code)) << "code " << code;
        return reply.resultText();
    }

    // The reply of the build: its log, "&" and the kernel-cache text.
    std::string build(const std::string& source, const std::string& options) {
        return answer(0, {textArg(source), u64Arg(kCpu), textArg(options)});
    }

    // Chooses kernel k of the program built, runs it once over `items` work items with `bound`
    // bound to its arguments in order, and gives the output dump of argument `dumped`.
    std::vector<long> run(unsigned items, const std::vector<Bytes>& bound,
                          const std::string& dumped) {
        EXPECT_EQ(answer(2, {textArg("k")}), "");
        EXPECT_EQ(answer(10, {i32Arg(0)}), "");
        EXPECT_EQ(answer(3, {u64Arg(kCpu)}), "");
        EXPECT_EQ(answer(4, {i32Arg(1)}), "");
        EXPECT_EQ(answer(5, {i32Arg(0), textArg(std::to_string(items)), textArg("1")}), "");
        for (std::size_t i = 0; i < bound.size(); ++i) {
            EXPECT_EQ(answer(6, {i32Arg(static_cast<int32_t>(i)), bound[i]}), "");
        }
        const CallReply reply = call(server->port(), 7, {u64Arg(kCpu)});
        EXPECT_TRUE(reply.done(7));
        if (reply.frames.size() < 2) {
            ADD_FAILURE() << "no results block";
            return {};
        }
        const Frame& block = reply.frames[reply.frames.size() - 2];
        std::vector<KernelAnalysisResults> results;
        uint32_t dimensions = 0, best = 0, worst = 0;
        EXPECT_NO_THROW(
            DecodeAnalysisResultsBlock(reinterpret_cast<const char*>(block.body.data()) + 4,
                                       block.body.size() - 4, results, dimensions, best, worst));
        if (results.size() != 1 || results[0].outputPaths.count(dumped) == 0) {
            ADD_FAILURE() << "no dump of " << dumped << ": " << block.text();
            return {};
        }
        const std::string path = results[0].outputPaths.at(dumped);
        const std::vector<long> values = csvValues(path);
        for (const auto& [name, dump] : results[0].outputPaths) {
            if (dump != "N/A") {
                unlink(dump.c_str());
            }
        }
        return values;
    }

    static Bytes intOutput(unsigned count) {
        VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30, CL_DEVICE_TYPE_CPU);
        VornakBufferVariable out("o", "__global", "NONE", VORNAK_INT, 1, "int", count, "", false,
                                 true, ARG_OUTPUT, "CL_MEM_READ_WRITE", true);
        std::string error;
        out.Initialize(&error, true, 0);
        EXPECT_EQ(error, "");
        return variableArg(out);
    }

    std::unique_ptr<ServerProcess> server;
};

// A packed struct read by the kernel, which sums its fields, and the values the options give.
const char* const kSpellingsSource =
    "#ifdef WITH_HEADER\n#include <v.h>\n#else\n#define V 0\n#endif\n"
    "#ifndef MSG\n#define MSG \"-\"\n#endif\n"
    "__constant char text[] = MSG;\n"
    "typedef struct __attribute__((packed)) { char c; int n; short s; } P;\n"
    "__kernel void k(__global const P* p, __global int* o) {\n"
    "  int i = get_global_id(0);\n"
    "  o[i] = p[i].c * 1000000 + p[i].n * 100 + p[i].s;\n"
    "  o[2 + i] = V * 1000 + (int)sizeof(text) * 100 + text[1];\n"
    "  o[4] = __OPENCL_C_VERSION__;\n"
    "}\n";

// The struct buffer {3,100,7},{4,200,8} as the workbench sends it.
Bytes packedStructs() {
    DataTypesDetailsStruct charType{"char", VORNAK_CHAR, 1};
    DataTypesDetailsStruct intType{"int", VORNAK_INT, 1};
    DataTypesDetailsStruct shortType{"short", VORNAK_SHORT, 1};
    VornakStructDefinition* definition =
        new VornakStructDefinition("P", {"c", "n", "s"}, {&charType, &intType, &shortType}, {});
    VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30, CL_DEVICE_TYPE_CPU);
    Bytes bytes;
    {
        VornakStructBufferVariable p("p", "__global", "NONE", 2, "", definition, false, true,
                                     ARG_INPUT, "CL_MEM_READ_ONLY", false);
        std::string error;
        p.Initialize(&error, true, 0);
        EXPECT_EQ(error, "");
        const char* const values[2][3] = {{"3", "100", "7"}, {"4", "200", "8"}};
        for (unsigned i = 0; i < 2; ++i) {
            for (unsigned k = 0; k < 3; ++k) {
                p.SetItemAt(i, k, values[i][k]);
            }
        }
        bytes = variableArg(p);
    }
    definition->Release(false);
    return bytes;
}

} // namespace

// Options a shell refuses (a lone backslash at the end, an open quote) are answered as a failed
// build whose log names them: they would run into the dump option the build adds after them, and
// the struct's bytes would then follow no compiled layout. The others build, every value reaching
// the kernel: the packed structs' fields, a string macro, a header from a folder with a blank,
// the language version asked for.
TEST_F(BuildOptions, SpellingsAreRefusedNamingThemOrReachTheKernel) {
    server = std::make_unique<ServerProcess>();
    ScratchDir dir;
    writeFile(dir / "inc dir/v.h", "#define V 7\n");
    const std::string refusal = "Invalid build options: a quote is left open or the options end "
                                "in a lone backslash: ";
    const struct {
        std::string options;
        std::vector<long> out; // empty: refused
    } cases[] = {
        {"-DX=abc\\", {}},
        {"\\", {}},
        {"-DMSG=\"a", {}},
        {"-DX=abc\\\\", {3010007, 4020008, 200, 200, 120}},
        {"-DMSG=\"\\\"a b\\\"\"", {3010007, 4020008, 432, 432, 120}},
        {"-DWITH_HEADER -I \"" + (dir / "inc dir") + "\" -DMSG='\"xy\"'",
         {3010007, 4020008, 7421, 7421, 120}},
        {"-cl-std=CL1.0", {3010007, 4020008, 200, 200, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string built = build(kSpellingsSource, c.options);
        if (c.out.empty()) {
            EXPECT_EQ(built, refusal + c.options + "&");
            continue;
        }
        ASSERT_EQ(built.substr(0, 1), "&") << built;
        EXPECT_EQ(run(2, {packedStructs(), intOutput(5)}, "o"), c.out);
    }
    // An option that misses its value is refused in clang's words: it would take the dump
    // option the build adds after it as its value.
    EXPECT_EQ(
        build(kSpellingsSource, "-DX=1 -I")
            .rfind("Invalid build options: argument to '-I' is missing (expected 1 value)\n", 0),
        0u);
}

// The server looks for no header in its working directory: a stray one there is never taken, for
// a quoted or an angle include; the -I folders are.
TEST_F(BuildOptions, AHeaderInTheServersWorkingDirectoryIsNeverTaken) {
    ScratchDir dir;
    writeFile(dir / "here/inc.h", "#define V 99\n");
    writeFile(dir / "other/inc.h", "#define V 42\n");
    {
        // The server starts where the stray header lies.
        const fs::path before = fs::current_path();
        fs::current_path(dir / "here");
        server = std::make_unique<ServerProcess>();
        fs::current_path(before);
    }
    const struct {
        const char* include;
        std::string options;
        long value; // -1: not found
    } cases[] = {
        {"\"inc.h\"", "-I " + (dir / "other"), 42},
        {"<inc.h>", "-I" + (dir / "other"), 42},
        {"\"inc.h\"", "", -1},
        {"<inc.h>", "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.include) + " " + c.options);
        const std::string source = std::string("#include ") + c.include +
                                   "\n__kernel void k(__global int* o) { o[0] = V; }\n";
        const std::string built = build(source, c.options);
        if (c.value < 0) {
            EXPECT_NE(built.find("fatal error: 'inc.h' file not found"), std::string::npos)
                << built;
            continue;
        }
        ASSERT_EQ(built.substr(0, 1), "&") << built;
        EXPECT_EQ(run(1, {intOutput(1)}, "o"), std::vector<long>{c.value});
    }
}
