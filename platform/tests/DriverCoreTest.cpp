// Tests of the driver's parts that need no OpenCL runtime.
#include "BuildLog.h"
#include "BuildOptions.h"
#include "CodeDumps.h"
#include "CpuChoice.h"
#include "ProgramBinary.h"

#include <common/CpuArchNames.h>

#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/raw_ostream.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace Zavik::OpenCL::Driver;

namespace {

struct OptionCase {
    const char* options;
    std::string forwarded;
    std::string llvmPath;
    std::string asmPath;
    bool valid;
};

TEST(BuildOptions, DumpOptionsAreTakenOutAndTheRestKept) {
    const OptionCase cases[] = {
        {nullptr, "", "", "", true},
        {"-DN=4", "-DN=4", "", "", true},
        {R"(-dump-opt-llvm="/t/a b/k.ll" -dump-opt-asm="/t/a b/k.s" -DN=4)", "  -DN=4",
         "/t/a b/k.ll", "/t/a b/k.s", true},
        {"-cl-fast-relaxed-math -dump-opt-llvm=/t/k.ll -DX", "-cl-fast-relaxed-math  -DX",
         "/t/k.ll", "", true},
        {"-dump-opt-asm=/t/\"x y\"/k.s", "", "", "/t/x y/k.s", true},
        // Quoted words of other options keep their quotes.
        {R"(-DMSG="a b" -dump-opt-llvm=/k.ll)", R"(-DMSG="a b" )", "/k.ll", "", true},
        // The later of two occurrences counts.
        {"-dump-opt-llvm=/a.ll -dump-opt-llvm=/b.ll", " ", "/b.ll", "", true},
        {"-dump-opt-llvm=", "", "", "", false},
        {R"(-dump-opt-llvm="/never/closed)", "", "/never/closed", "", false},
        // Only whole words are options of the driver.
        {"-Dx=-dump-opt-llvm=/k.ll", "-Dx=-dump-opt-llvm=/k.ll", "", "", true},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.options ? c.options : "(null)");
        const BuildRequest request = splitBuildOptions(c.options);
        EXPECT_EQ(request.valid, c.valid);
        if (c.valid) {
            EXPECT_EQ(request.forwarded, c.forwarded);
        }
        EXPECT_EQ(request.llvmDumpPath, c.llvmPath);
        EXPECT_EQ(request.asmDumpPath, c.asmPath);
    }
}

TEST(BuildLog, DiagnosticsAboutTheSourceTakeTheKitsForm) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"error: /c/kcache/tempfile_AbC123.cl:3:12: use of undeclared identifier 'y'",
         "1:3:12: error: use of undeclared identifier 'y'"},
        {"warning: /c/dir with blank/tempfile_x.cl:10:1: unused variable 'a'",
         "1:10:1: warning: unused variable 'a'"},
        {"note: /c/tempfile_x.cl:4:2: previous definition is here",
         "1:4:2: note: previous definition is here"},
        {"/c/tempfile_x.cl:7:5: fatal error: 'x.h' file not found",
         "1:7:5: fatal error: 'x.h' file not found"},
        // The message may itself hold colons and numbers.
        {"error: /c/tempfile_q.cl:2:3: expected ':' at 1:2: here",
         "1:2:3: error: expected ':' at 1:2: here"},
        // Diagnostics about other files, and other lines, stay as they are.
        {"error: /usr/include/x.h:3:4: bad", "error: /usr/include/x.h:3:4: bad"},
        {"Device foo failed to build the program", "Device foo failed to build the program"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rewriteBuildLog(c.in), c.out);
    }
    // Line structure, including a last line without a line feed, is kept.
    EXPECT_EQ(rewriteBuildLog("a\nerror: /t/tempfile_1.cl:1:2: m\n\nlast"),
              "a\n1:1:2: error: m\n\nlast");
}

TEST(CpuChoice, TheKitsNamesPickALevelAndAnythingElseTheHost) {
    namespace Names = Zavik::OpenCL::Tools;
    EXPECT_EQ(cpuChoiceFor(Names::kCpuNameSSSE3).kernelLibrary, "ssse3");
    EXPECT_EQ(cpuChoiceFor(Names::kCpuNameSSE42).kernelLibrary, "sse41");
    EXPECT_EQ(cpuChoiceFor(Names::kCpuNameAVX).kernelLibrary, "avx");
    EXPECT_EQ(cpuChoiceFor(Names::kCpuNameAVX2).kernelLibrary, "avx2");
    EXPECT_EQ(cpuChoiceFor(Names::kCpuNameAVX2).cpuName, Names::kCpuNameAVX2);
    for (const char* other : {static_cast<const char*>(nullptr), "", "skylake", "CORE-AVX2"}) {
        EXPECT_TRUE(cpuChoiceFor(other).cpuName.empty());
        EXPECT_TRUE(cpuChoiceFor(other).kernelLibrary.empty());
    }
}

TEST(CodeDumps, RetargetingReplacesTheCpuAndDropsFeatureLists) {
    const std::string text =
        "attributes #0 = { nounwind \"target-cpu\"=\"penryn\" "
        "\"target-features\"=\"+sse4.1,+ssse3\" \"tune-cpu\"=\"generic\" }\n"
        "attributes #1 = { \"target-features\"=\"+avx\" \"target-cpu\"=\"x86-64\" }\n";
    EXPECT_EQ(retargetModuleText(text, "core-avx2"),
              "attributes #0 = { nounwind \"target-cpu\"=\"core-avx2\" }\n"
              "attributes #1 = { \"target-cpu\"=\"core-avx2\" }\n");
}

// A small module for `triple`, as bitcode.
std::vector<unsigned char> bitcodeFor(const std::string& triple) {
    llvm::LLVMContext context;
    llvm::Module module("m", context);
    module.setTargetTriple(triple);
    std::string bytes;
    llvm::raw_string_ostream out(bytes);
    llvm::WriteBitcodeToFile(module, out);
    out.flush();
    return {bytes.begin(), bytes.end()};
}

void putLittleEndian(std::vector<unsigned char>& out, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) {
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

// The debugger's containers: the 30-byte header (64-bit size) or the 26-byte one (32-bit size).
std::vector<unsigned char> container(const std::vector<unsigned char>& bitcode, bool longForm) {
    std::vector<unsigned char> out = {'C', 'L', 'P', 'C'};
    putLittleEndian(out, 1, 4);
    putLittleEndian(out, 1, 2);
    putLittleEndian(out, 1, 2);
    putLittleEndian(out, 0, 4);
    putLittleEndian(out, bitcode.size() + 6, longForm ? 8 : 4);
    out.insert(out.end(), {1, 1, 0, 0, 0, 1});
    out.insert(out.end(), bitcode.begin(), bitcode.end());
    return out;
}

TEST(ProgramBinary, BitcodeIsAcceptedBareAndInBothContainers) {
    const std::vector<unsigned char> bitcode = bitcodeFor("spir64-unknown-unknown");
    const std::vector<unsigned char> forms[] = {bitcode, container(bitcode, true),
                                                container(bitcode, false)};
    for (const auto& form : forms) {
        const ProgramBinaryView view = classifyProgramBinary(form.data(), form.size());
        ASSERT_EQ(view.kind, BinaryKind::Bitcode) << view.reason;
        EXPECT_EQ(std::vector<unsigned char>(view.data, view.data + view.size), bitcode);
    }
    EXPECT_EQ(container(bitcode, true).size(), bitcode.size() + 30);
    EXPECT_EQ(container(bitcode, false).size(), bitcode.size() + 26);
}

TEST(ProgramBinary, ThirtyTwoBitModulesAndDamagedBinariesAreRefused) {
    const std::vector<unsigned char> spir32 = bitcodeFor("spir-unknown-unknown");
    std::vector<unsigned char> wrongSize = container(bitcodeFor("spir64-unknown-unknown"), true);
    wrongSize[16] += 1;
    std::vector<unsigned char> truncated = bitcodeFor("spir64-unknown-unknown");
    truncated.resize(truncated.size() / 2 & ~size_t{3});
    const std::vector<unsigned char> refused[] = {
        spir32,    container(spir32, true), container(spir32, false),  wrongSize,
        truncated, {'C', 'L', 'P', 'C'},    {'h', 'e', 'l', 'l', 'o'},
    };
    for (const auto& binary : refused) {
        EXPECT_EQ(classifyProgramBinary(binary.data(), binary.size()).kind, BinaryKind::Refused);
    }
    EXPECT_EQ(classifyProgramBinary(nullptr, 0).kind, BinaryKind::Refused);
}

TEST(ProgramBinary, TheModuleIsFoundInTheCompilersOwnBinary) {
    const std::vector<unsigned char> bitcode = bitcodeFor("x86_64-pc-linux-gnu");
    std::vector<unsigned char> binary = {'p', 'o', 'c', 'l', 'b', 'i', 'n', 0, 9, 9, 9, 9};
    const std::string entry = "/program.bc";
    putLittleEndian(binary, entry.size(), 4);
    binary.insert(binary.end(), entry.begin(), entry.end());
    putLittleEndian(binary, bitcode.size(), 4);
    binary.insert(binary.end(), bitcode.begin(), bitcode.end());

    EXPECT_EQ(classifyProgramBinary(binary.data(), binary.size()).kind, BinaryKind::Compiled);
    const ProgramBinaryView module = moduleOfCompiledBinary(binary.data(), binary.size());
    ASSERT_EQ(module.kind, BinaryKind::Bitcode);
    EXPECT_EQ(std::vector<unsigned char>(module.data, module.data + module.size), bitcode);

    // A length that runs past the end is not believed.
    binary.resize(binary.size() - 1);
    EXPECT_EQ(moduleOfCompiledBinary(binary.data(), binary.size()).kind, BinaryKind::Refused);
}

} // namespace
