// Real runs of the kit's Halvex with the command lines the offline compiler gives it, one per
// output kind, checking the module it wrote; and the LLVM tools the kit links.
#include "GeneratorCommand.h"
#include "common/RunProgram.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using halvex_test::exitCode;
using Zavik::OpenCL::Tools::RunProgram;

namespace {

// Runs the kit's Halvex as a separate program and judges it by its exit code and by the module it
// leaves on disk. The fixture takes the kit's directories from the environment and gives each test
// an empty working directory. A test composes the offline compiler's command line, runs it, and
// searches the LLVM text of the result, which for bitcode first goes through llvm-dis. Failing
// runs are checked for a non-zero end and for leaving no output, and the last test runs llc alone.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A file that cannot be opened reads as empty text, so a missing module shows up as a failed
// search in the caller and not as an error here.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary that ends with the statement, so the text is flushed and the file
// closed before a program started next reads it. Earlier content is replaced.
void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A negative status or a death by signal gives -1. That fails the checks for 0 and satisfies those
// for a non-zero end.
int exitCode(int status) {
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// GoogleTest builds a new fixture object and calls SetUp for each test. The working directory has
// the same path every time, so it is SetUp's emptying that keeps one test's files from the next.
class HalvexRun : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no program is started from
        // an empty path.
        ASSERT_NE(env("KIT_BIN_DIR"), "");
        bin = env("KIT_BIN_DIR");
        fixtures = fs::path(env("KIT_SOURCE_DIR")) / "platform/halvex/tests/fixtures";
        // Also catches a wrong or unset KIT_SOURCE_DIR, which has no check of its own.
        ASSERT_TRUE(fs::is_regular_file(fixtures / "scale.cl")) << fixtures;
        // A blank in the directory: every path travels as one argument.
        dir = fs::path(env("KIT_TEST_HOME")) / "halvex run";
        fs::remove_all(dir);
        fs::create_directories(dir);
    }

    // Supplies the kit's directory, where the shared helper finds both Halvex and the precompiled
    // headers. The call must stay qualified, since the bare name would find this member again.
    std::vector<std::string> generatorCommand(bool is64, bool text, const std::string& buildOptions,
                                              const fs::path& input, const fs::path& output) const {
        return halvex_test::generatorCommand(bin, is64, text, buildOptions, input, output);
    }

    // The module's LLVM text, read by the kit's llvm-dis when it is bitcode.
    std::string moduleText(const fs::path& module, bool text) const {
        if (text) {
            return readFile(module);
        }
        const fs::path disassembly = dir / "module.ll";
        // EXPECT and not ASSERT, because ASSERT returns without a value and so compiles only in
        // functions returning void.
        EXPECT_EQ(exitCode(RunProgram(
                      {(bin / "llvm-dis").string(), "-o", disassembly.string(), module.string()})),
                  0);
        return readFile(disassembly);
    }

    fs::path bin;
    fs::path fixtures;
    fs::path dir;
};

// One run and what to expect of it. The name serves both as the trace text and as the stem of the
// output file, so it must be unique and valid in a file name.
struct OutputKind {
    const char* name;
    bool is64;
    bool text;
    // Ends with a blank, as the helper also passes the whole text on unsplit in
    // -cl-spir-compile-options=.
    const char* buildOptions;
    // The expected result, not an input: it must be true exactly when buildOptions holds -g.
    bool debugInfo;
};

TEST_F(HalvexRun, WritesEachOutputKind) {
    const OutputKind kinds[] = {
        {"32-bit bitcode", false, false, "-DN=4 ", false},
        {"64-bit bitcode, the debugger's options", true, false, "-g -cl-kernel-arg-info -DN=4 ",
         true},
        {"32-bit LLVM text with -g", false, true, "-g -DN=4 ", true},
        {"64-bit LLVM text", true, true, "-DN=4 ", false},
    };
    for (const OutputKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const fs::path output = dir / (std::string(kind.name) + ".spir");
        ASSERT_EQ(exitCode(RunProgram(generatorCommand(kind.is64, kind.text, kind.buildOptions,
                                                       fixtures / "scale.cl", output))),
                  0);
        ASSERT_TRUE(fs::is_regular_file(output));

        const std::string written = readFile(output);
        if (kind.text) {
            // rfind with position 0 can match only at the start, so this tests a prefix.
            EXPECT_EQ(written.rfind("; ModuleID", 0), 0u);
        } else {
            // The four bytes that open every raw LLVM bitcode file.
            EXPECT_EQ(written.rfind("BC\xC0\xDE", 0), 0u);
        }
        const std::string ir = moduleText(output, kind.text);
        const std::string triple = kind.is64 ? "spir64-unknown-unknown" : "spir-unknown-unknown";
        EXPECT_NE(ir.find("target triple = \"" + triple + "\""), std::string::npos);

        // A kernel with its argument descriptions, which runtimes use to find kernels in bitcode.
        const std::size_t kernel = ir.find("spir_kernel void @scale(");
        ASSERT_NE(kernel, std::string::npos);
        // The text form prints a function's header and its metadata attachments on one line.
        // Cutting at the line's end ties the names below to this kernel.
        const std::string signature = ir.substr(kernel, ir.find('\n', kernel) - kernel);
        for (const char* metadata :
             {"!kernel_arg_addr_space", "!kernel_arg_access_qual", "!kernel_arg_type",
              "!kernel_arg_type_qual", "!kernel_arg_name"}) {
            EXPECT_NE(signature.find(metadata), std::string::npos) << metadata;
        }
        // The names stand in a metadata node of their own, away from the function's line, so the
        // whole module is searched.
        EXPECT_NE(ir.find("!{!\"input\", !\"output\", !\"factor\"}"), std::string::npos);

        // Unoptimised, with the source's names: every local keeps its own stack slot.
        EXPECT_NE(ir.find("%scaled = alloca float"), std::string::npos);
        EXPECT_NE(ir.find("%gid = alloca i32"), std::string::npos);
        // The build options reached the front end: N is 4.
        EXPECT_NE(ir.find("4.000000e+00"), std::string::npos);

        // Comparing with the flag tests both ways: debug information must be there with -g and
        // absent without it.
        EXPECT_EQ(ir.find("!DICompileUnit") != std::string::npos, kind.debugInfo);
        EXPECT_EQ(ir.find("@llvm.dbg.declare") != std::string::npos, kind.debugInfo);
    }
}

TEST_F(HalvexRun, MathOptionsTheHeaderWasNotMadeWithStillCompile) {
    const fs::path output = dir / "fast.spir";
    // The command line still names the precompiled header; the fast-math option makes Halvex pass
    // the front end's own declarations in its place.
    ASSERT_EQ(exitCode(RunProgram(generatorCommand(true, true, "-cl-fast-relaxed-math -DN=4 ",
                                                   fixtures / "scale.cl", output))),
              0);
    const std::string ir = readFile(output);
    EXPECT_NE(ir.find("spir_kernel void @scale("), std::string::npos);
    // The mangled get_global_id(uint): 13 is the length of the name and j stands for unsigned int.
    // Its presence shows the built-in was declared without the precompiled header.
    EXPECT_NE(ir.find("_Z13get_global_idj"), std::string::npos);
}

TEST_F(HalvexRun, FailedCompileEndsNonZeroAndLeavesNoOutput) {
    for (const bool text : {false, true}) {
        SCOPED_TRACE(text ? "text" : "bitcode");
        const fs::path output = dir / "stale.spir";
        // Without a file already there, the last check could not tell a removed output from one
        // never written.
        writeFile(output, "an earlier run's module");
        const int status =
            RunProgram(generatorCommand(true, text, "", fixtures / "syntax_error.cl", output));
        EXPECT_NE(exitCode(status), 0);
        EXPECT_FALSE(fs::exists(output));
    }
}

TEST_F(HalvexRun, MissingInputOrOutputEndsNonZero) {
    const fs::path output = dir / "none.spir";
    EXPECT_NE(exitCode(RunProgram(generatorCommand(false, false, "", dir / "absent.cl", output))),
              0);
    EXPECT_FALSE(fs::exists(output));
    // With no -o the command is refused before clang is looked for, while the run above fails in
    // the front end itself.
    EXPECT_NE(exitCode(RunProgram({(bin / "Halvex").string(), "-cc1", "-x", "cl",
                                   (fixtures / "scale.cl").string()})),
              0);
}

TEST_F(HalvexRun, KitLlvmToolsAreVersion15) {
    for (const char* tool : {"llvm-dis", "llc"}) {
        SCOPED_TRACE(tool);
        const fs::path link = bin / tool;
        ASSERT_TRUE(fs::is_symlink(link));
        // canonical follows every link to the real file, so the version is read from where the
        // tool is installed, not from the link's name.
        EXPECT_NE(fs::canonical(link).string().find("llvm-15"), std::string::npos);
    }
    // llc of the kit reads LLVM 15 text with opaque pointers and makes x86-64 assembly.
    const fs::path module = dir / "add.ll";
    writeFile(module, "target triple = \"x86_64-unknown-linux-gnu\"\n"
                      "define void @store_one(ptr %p) {\n"
                      "  store i32 1, ptr %p\n"
                      "  ret void\n"
                      "}\n");
    const fs::path assembly = dir / "add.s";
    ASSERT_EQ(
        exitCode(RunProgram({(bin / "llc").string(), "-o", assembly.string(), module.string()})),
        0);
    EXPECT_NE(readFile(assembly).find("store_one:"), std::string::npos);
}

} // namespace
