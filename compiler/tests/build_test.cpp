// Real runs of the offline compiler through the kit's OpenCL platform and SPIR generator.
#include "RunTool.h"

#include "common/AdbCommand.h"
#include "common/Platform.h"
#include "cpudetect/CPUDetect.h"

#include <CL/cl.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

using namespace compiler_test;
namespace fs = std::filesystem;

namespace {

const char kLlvmDis[] = "/usr/lib/llvm-15/bin/llvm-dis";

std::string EndOf(const std::string& text, std::size_t n) {
    return text.size() < n ? text : text.substr(text.size() - n);
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The module text of a bitcode file, or "" when LLVM 15 cannot read it.
std::string Disassemble(const std::string& path) {
    const ToolRun run = RunTool(kLlvmDis, {"-o", "-", path});
    return run.exitCode == 0 ? run.out : std::string();
}

bool IsBitcode(const std::string& path) {
    return ReadFile(path).rfind("BC\xC0\xDE", 0) == 0;
}

std::string DefaultLabel() {
    using namespace Zavik::OpenCL::Utils;
    const CPUDetect& cpu = CPUDetect::GetInstance();
    return cpu.IsFeatureSupported(CFS_AVX2)    ? "Advanced Vector Extension 2 (AVX2)"
           : cpu.IsFeatureSupported(CFS_AVX)   ? "Advanced Vector Extension (AVX)"
           : cpu.IsFeatureSupported(CFS_SSE42) ? "Streaming SIMD Extension 4.2 (SSE4.2)"
           : cpu.IsFeatureSupported(CFS_SSSE3) ? "Supplemental Streaming SIMD Extensions 3 (SSSE3)"
                                               : "Unknown SIMD";
}

// The user the programs of this test run as: one of this process only, so that the temporary
// directory holds what these runs left and nothing of another build tree's test.
std::string TestUser() {
    return EnvOr("USER", "kittest") + "_" + std::to_string(getpid());
}

// The per-user temporary directory of the programs this test runs.
std::string UserTempDir() {
    return "/tmp/" + TestUser() + "/";
}

// Files the compiler left in its temporary directory.
std::vector<std::string> LeftoverTemporaries() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(UserTempDir(), ec)) {
        const std::string name = entry.path().filename().string();
        static const std::regex ours(
            R"(([0-9a-f-]{36}\.(ir|ll|s))|temp_file_for_spir.*|LLVMCode.*)");
        if (std::regex_match(name, ours)) {
            names.push_back(name);
        }
    }
    return names;
}

class BuildTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(dir / "k.cl", ReadFile(FixtureDir() + "/good.cl"));
        WriteFile(dir / "e.cl", ReadFile(FixtureDir() + "/syntax_error.cl"));
    }
    void TearDown() override {
        EXPECT_EQ(LeftoverTemporaries(), std::vector<std::string>());
        std::error_code ec;
        fs::remove_all(UserTempDir(), ec);
    }

    ToolRun Run(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
        env.insert(env.begin(), "USER=" + TestUser());
        return RunRyx(args, dir.path(), env);
    }

    TempDir dir;
};

} // namespace

TEST_F(BuildTest, GoodKernelWithEveryOutputUnderDefaultNames) {
    const ToolRun run = Run({"-cmd=build", "-input=k.cl", "-output", "-llvm", "-asm", "-ir",
                             "-llvm-spir32", "-llvm-spir64", "-spir32", "-spir64"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    const std::string log = ReadFile(dir / "k.log");
    EXPECT_EQ(EndOf(log, 17), "Build succeeded!\n") << log;
    EXPECT_EQ(log.rfind("Setting target instruction set architecture to: Default (" +
                            DefaultLabel() + ")\nOpenCL Zavik CPU device was found!\nDevice name: ",
                        0),
              0u)
        << log;

    const std::string llvm = ReadFile(dir / "k.ll");
    EXPECT_TRUE(Contains(llvm, "target triple = \"x86_64")) << llvm.substr(0, 400);
    // The outputs name the user's file as clang names a file it is given, not the runtime's
    // temporary one.
    EXPECT_EQ(llvm.rfind("; ModuleID = 'k.cl'\nsource_filename = \"k.cl\"\n", 0), 0u)
        << llvm.substr(0, 400);
    EXPECT_TRUE(std::regex_search(llvm, std::regex(R"(define .*@[_a-zA-Z]*scale)")));
    const std::string assembly = ReadFile(dir / "k.asm");
    EXPECT_TRUE(Contains(assembly, ".text"));
    EXPECT_TRUE(Contains(assembly, "\t.file\t\"k.cl\"\n")) << assembly.substr(0, 200);
    EXPECT_FALSE(Contains(llvm + assembly, "tempfile_"));
    EXPECT_TRUE(
        std::regex_search(assembly, std::regex(R"(%r(ax|bx|cx|dx|sp|bp|si|di|8|9|1[0-5]))")))
        << "x86-64 registers expected";
    EXPECT_GT(fs::file_size(dir / "k.ir"), 0u);

    struct Spir {
        const char* file;
        const char* triple;
        bool bitcode;
    };
    const Spir spirs[] = {{"k_x86.ll", "spir-unknown-unknown", false},
                          {"k_x64.ll", "spir64-unknown-unknown", false},
                          {"k_x86.spir", "spir-unknown-unknown", true},
                          {"k_x64.spir", "spir64-unknown-unknown", true}};
    for (const Spir& s : spirs) {
        const std::string path = dir / s.file;
        EXPECT_EQ(IsBitcode(path), s.bitcode) << s.file;
        const std::string text = s.bitcode ? Disassemble(path) : ReadFile(path);
        EXPECT_TRUE(Contains(text, std::string("target triple = \"") + s.triple + "\"")) << s.file;
        EXPECT_TRUE(Contains(text, "spir_kernel void @scale(")) << s.file;
        EXPECT_TRUE(Contains(text, "!kernel_arg_type")) << s.file;
        if (!s.bitcode) {
            // LLVM 15 accepts the text as a module.
            const ToolRun as = RunTool("/usr/lib/llvm-15/bin/llvm-as", {"-o", "/dev/null", path});
            EXPECT_EQ(as.exitCode, 0) << s.file << as.err;
        }
    }
}

TEST_F(BuildTest, VsModeNamesEveryOutputAfterTheLog) {
    fs::create_directories(dir / "o.d");
    const std::string base = dir / "o.d/r";
    const ToolRun run = Run({"-cmd=build", "-input=k.cl", "-output=" + base + ".log", "-llvm=x.ll",
                             "-spir32", "-llvm-spir64", "-ir", "-asm", "-vs"});
    EXPECT_EQ(run.exitCode, 0);
    for (const char* name : {"r.log", "r.ll", "r_spir32.spir", "r_spir64.ll", "r.ir", "r.asm"}) {
        EXPECT_TRUE(fs::exists(dir / (std::string("o.d/") + name))) << name;
    }
    EXPECT_FALSE(fs::exists(dir / "x.ll"));
    const std::string log = ReadFile(base + ".log");
    EXPECT_TRUE(
        Contains(log, "Build succeeded!\n" + base +
                          ".ll: Generated LLVM file (double click this line to view)\n" + base +
                          ".asm: Generated assembly file (double click this line to view)\n" +
                          base + ".ir: Generated intermediate binary file\n"))
        << log;
    EXPECT_EQ(run.out, log + "\n" + base +
                           ".log: Generated build log file (double click this line to view)\n");
}

TEST_F(BuildTest, SimdChoiceIsLoggedAndChangesTheAssembly) {
    struct Case {
        const char* simd;
        const char* label;
    };
    const Case cases[] = {{"avx2", "Advanced Vector Extension 2 (AVX2)"},
                          {"sse42", "Streaming SIMD Extension 4.2 (SSE4.2)"}};
    std::map<std::string, std::string> assembly;
    for (const Case& c : cases) {
        const std::string name = c.simd;
        const ToolRun run = Run({"-cmd=build", "-input=k.cl", "-simd=" + name,
                                 "-output=" + name + ".log", "-asm=" + name + ".asm"});
        EXPECT_EQ(run.exitCode, 0);
        const std::string log = ReadFile(dir / (name + ".log"));
        EXPECT_EQ(log.rfind(std::string("Setting target instruction set architecture to: ") +
                                c.label + "\n",
                            0),
                  0u)
            << log;
        EXPECT_EQ(EndOf(log, 17), "Build succeeded!\n");
        assembly[name] = ReadFile(dir / (name + ".asm"));
    }
    // VEX-encoded instructions only where AVX2 was chosen.
    const std::regex vex(R"(\n\tv[a-z]+)");
    EXPECT_TRUE(std::regex_search(assembly["avx2"], vex));
    EXPECT_FALSE(std::regex_search(assembly["sse42"], vex));
}

// The plain log names the input as it was given, as clang does; VS mode names it by its full path,
// which the view that follows it opens from anywhere.
TEST_F(BuildTest, SyntaxErrorNamesTheInputInPlainAndVsMode) {
    const std::string input = dir / "e.cl";
    const ToolRun plain = Run({"-cmd=build", "-input=e.cl", "-output", "-llvm=x.ll"});
    EXPECT_EQ(plain.exitCode, 0);
    const std::string log = ReadFile(dir / "e.log");
    EXPECT_TRUE(std::regex_search(
        log, std::regex(std::string("\n") + "e\\.cl" +
                        R"(:3:\d+: error: use of undeclared identifier 'undeclared_value'\n)")))
        << log;
    EXPECT_FALSE(std::regex_search(log, std::regex(R"((^|\n)\d+:3:\d+: error)"))) << log;
    EXPECT_EQ(EndOf(log, 14), "Build failed!\n");
    EXPECT_FALSE(fs::exists(dir / "x.ll"));

    const ToolRun vs = Run({"-cmd=build", "-input=e.cl", "-vs"});
    EXPECT_EQ(vs.exitCode, 0);
    EXPECT_TRUE(std::regex_search(
        vs.out,
        std::regex("\n" + input +
                   R"(\(3,\d+\) :error CL : use of undeclared identifier 'undeclared_value'\n)")))
        << vs.out;
    EXPECT_EQ(EndOf(vs.out, 15), "Build failed!\n\n");
}

TEST_F(BuildTest, CompileTwoSourcesThenLinkAndRunTheKernel) {
    WriteFile(dir / "a.cl", ReadFile(FixtureDir() + "/add_one.cl"));
    WriteFile(dir / "b.cl", ReadFile(FixtureDir() + "/use_add_one.cl"));
    for (const char* name : {"a", "b"}) {
        const std::string n = name;
        const ToolRun run = Run({"-cmd=compile", "-input=" + n + ".cl", "-ir", "-output"});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(EndOf(ReadFile(dir / (n + ".log")), 23), "Compilation succeeded!\n");
        ASSERT_TRUE(fs::exists(dir / (n + ".ir"))) << n;
    }
    const ToolRun link =
        Run({"-cmd=link", "-binary=a.ir,b.ir", "-ir=ab.ir", "-output=ab.log", "-llvm"});
    EXPECT_EQ(link.exitCode, 0);
    const std::string log = ReadFile(dir / "ab.log");
    EXPECT_TRUE(Contains(log, "Linkage succeeded!\n")) << log;
    // The default names of a link derive from the first binary.
    EXPECT_TRUE(Contains(ReadFile(dir / "a.ll"), "plus_one"));

    const std::string binary = ReadFile(dir / "ab.ir");
    ASSERT_FALSE(binary.empty());
    cl_platform_id platform = Zavik::OpenCL::Tools::GetOCLPlatform("Zavik(R) OpenCL");
    ASSERT_NE(platform, nullptr);
    cl_device_id device = nullptr;
    ASSERT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &device, nullptr), CL_SUCCESS);
    cl_int err = CL_SUCCESS;
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    const size_t size = binary.size();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(binary.data());
    cl_int status = CL_SUCCESS;
    cl_program program =
        clCreateProgramWithBinary(context, 1, &device, &size, &bytes, &status, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    ASSERT_EQ(clBuildProgram(program, 1, &device, "", nullptr, nullptr), CL_SUCCESS);
    cl_kernel kernel = clCreateKernel(program, "plus_one", &err);
    ASSERT_EQ(err, CL_SUCCESS);

    constexpr size_t kCount = 64;
    std::vector<float> in(kCount), out(kCount, -1.0f);
    for (size_t i = 0; i < kCount; ++i) {
        in[i] = static_cast<float>(i) * 0.5f;
    }
    cl_mem inBuffer = clCreateBuffer(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                                     kCount * sizeof(float), in.data(), &err);
    cl_mem outBuffer =
        clCreateBuffer(context, CL_MEM_WRITE_ONLY, kCount * sizeof(float), nullptr, &err);
    cl_command_queue queue = clCreateCommandQueue(context, device, 0, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    clSetKernelArg(kernel, 0, sizeof inBuffer, &inBuffer);
    clSetKernelArg(kernel, 1, sizeof outBuffer, &outBuffer);
    size_t global = kCount;
    ASSERT_EQ(
        clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr),
        CL_SUCCESS);
    ASSERT_EQ(clEnqueueReadBuffer(queue, outBuffer, CL_TRUE, 0, kCount * sizeof(float), out.data(),
                                  0, nullptr, nullptr),
              CL_SUCCESS);
    for (size_t i = 0; i < kCount; ++i) {
        EXPECT_FLOAT_EQ(out[i], (in[i] + 1.0f) * 2.0f) << i;
    }
    clReleaseCommandQueue(queue);
    clReleaseMemObject(outBuffer);
    clReleaseMemObject(inBuffer);
    clReleaseKernel(kernel);
    clReleaseProgram(program);
    clReleaseContext(context);
}

TEST_F(BuildTest, OnlyPoclRegisteredGivesThePlatformFailure) {
    const std::string vendors = EnvOr("KIT_TEST_HOME", dir.path().c_str()) + "/vendors-pocl-only";
    fs::create_directories(vendors);
    const std::string icd = ReadFile("/etc/OpenCL/vendors/pocl.icd");
    ASSERT_FALSE(icd.empty()) << "PoCL's own ICD is not installed";
    WriteFile(vendors + "/pocl.icd", icd);

    const ToolRun run =
        Run({"-cmd=build", "-input=k.cl", "-output", "-llvm"}, {"OCL_ICD_VENDORS=" + vendors});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(ReadFile(dir / "k.log"),
              "Setting target instruction set architecture to: Default (" + DefaultLabel() +
                  ")\nFailed to get platform id...: the kit's "
                  "platform \"Zavik(R) OpenCL\" was not found (set "
                  "OCL_ICD_VENDORS=" +
                  fs::canonical(KitBin() + "/../etc/OpenCL/vendors").string() +
                  " to register it)\nBuild failed!\n");
    EXPECT_FALSE(fs::exists(dir / "k.ll"));
}

TEST_F(BuildTest, DebuggerCommandLineFromAnotherDirectory) {
    fs::create_directories(dir / "elsewhere");
    const std::string spir = dir / "spir.ll";
    const std::string errors = dir / "err.txt";
    // What the debugger's shell line makes of -bo="-g -cl-kernel-arg-info %s" with no options.
    const ToolRun run = RunTool(
        "ryx64.exe",
        {"-cmd=build", "-input=" + dir / "k.cl", "-spir64=" + spir, "-output=" + errors,
         "-bo=-g -cl-kernel-arg-info "},
        dir / "elsewhere", {"USER=" + TestUser(), "PATH=" + KitBin() + ":" + EnvOr("PATH", "")});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(Contains(ReadFile(errors), "Build succeeded!\n"));
    ASSERT_TRUE(IsBitcode(spir)) << "the 64-bit SPIR bitcode goes to spir.ll despite its name";
    const std::string text = Disassemble(spir);
    EXPECT_TRUE(Contains(text, "target triple = \"spir64-unknown-unknown\""));
    EXPECT_TRUE(Contains(text, "!DICompileUnit(")) << "debug information expected";
    EXPECT_TRUE(Contains(text, "!kernel_arg_name"));
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

TEST_F(BuildTest, OutputsThatCannotBeWrittenEndWithTen) {
    const std::string missing = dir / "none";
    const ToolRun run = Run({"-cmd=build", "-input=k.cl", "-output", "-llvm=" + missing + "/x.ll",
                             "-ir=" + missing + "/x.ir", "-asm", "-spir64=" + missing + "/x.spir"});
    EXPECT_EQ(run.exitCode, 10);
    const std::string log = ReadFile(dir / "k.log");
    // Each named with its reason.
    EXPECT_TRUE(Contains(
        log, "Build succeeded!\nError: Failed to write LLVM code to file: " + missing +
                 "/x.ll: no such file or directory\nError: Failed to generate program "
                 "binary file: Error opening file '" +
                 missing + "/x.ir': no such file or directory\nError opening output file " +
                 missing + "/x.spir: no such file or directory\n"))
        << log;
    EXPECT_TRUE(fs::exists(dir / "k.asm"));

    // 10 wins over 7 when the log cannot be written either; the outputs the log would have named
    // are named after the line about the log.
    const ToolRun both = Run({"-cmd=build", "-input=k.cl", "-output=" + missing + "/k.log",
                              "-llvm=" + missing + "/x.ll"});
    EXPECT_EQ(both.exitCode, 10);
    EXPECT_EQ(both.out, "Error: Failed to write build log to file: " + missing +
                            "/k.log: no such file or directory\nError: Failed to write LLVM code "
                            "to file: " +
                            missing + "/x.ll: no such file or directory\n");
}

namespace {

// A SPIR generator found before the kit's: records every argument vector and ends as told,
// writing nothing.
void InstallRecordingGenerator(const TempDir& dir, int status) {
    const std::string script = dir / "Halvex";
    WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                          dir / "generator-args.txt" + "'\necho --- >> '" +
                          dir / "generator-args.txt" + "'\nexit " + std::to_string(status) + "\n");
    chmod(script.c_str(), 0755);
    WriteFile(dir / "opencl_spir32.pch", "");
    WriteFile(dir / "opencl_spir64.pch", "");
}

std::vector<std::vector<std::string>> RecordedRuns(const TempDir& dir) {
    std::vector<std::vector<std::string>> runs(1);
    std::istringstream in(ReadFile(dir / "generator-args.txt"));
    for (std::string line; std::getline(in, line);) {
        if (line == "---") {
            runs.emplace_back();
        } else {
            runs.back().push_back(line);
        }
    }
    runs.pop_back();
    return runs;
}

} // namespace

TEST_F(BuildTest, GeneratorGetsWordsNotAShellLine) {
    InstallRecordingGenerator(dir, 0);
    const ToolRun run = Run({"-cmd=build", "-input=k.cl", "-output", "-spir64", "-llvm-spir32",
                             "-bo=-DMSG=\"a b\"", "-bo=-DP=$HOME;touch${IFS}pwned"});
    // The generator wrote no module: both outputs are missing, which the exit status says.
    EXPECT_EQ(run.exitCode, 10);
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    const auto runs = RecordedRuns(dir);
    ASSERT_EQ(runs.size(), 2u) << "a generator that wrote nothing does not stop the next request";
    const std::vector<std::string>& text32 = runs[0];
    const std::vector<std::string>& bitcode64 = runs[1];
    ASSERT_EQ(bitcode64.size(), 18u);
    EXPECT_EQ(bitcode64[3], "-emit-llvm-bc");
    EXPECT_EQ(bitcode64[5], "spir64-unknown-unknown");
    EXPECT_EQ(bitcode64[9], "-w");
    EXPECT_EQ(bitcode64[10], "-DMSG=a b");
    EXPECT_EQ(bitcode64[11], "-DP=$HOME;touch${IFS}pwned");
    EXPECT_EQ(bitcode64[12], "-cl-spir-compile-options=-DMSG=\"a b\" -DP=$HOME;touch${IFS}pwned ");
    // The input as it was named: the generator finds its quoted includes beside it.
    EXPECT_EQ(bitcode64[13], "-include-pch");
    EXPECT_EQ(bitcode64[14], dir / "opencl_spir64.pch");
    EXPECT_EQ(bitcode64[15], "-o");
    EXPECT_EQ(bitcode64[17], "k.cl");
    EXPECT_EQ(text32[3], "-emit-llvm");
    EXPECT_EQ(text32[5], "spir-unknown-unknown");
    EXPECT_EQ(text32[14], dir / "opencl_spir32.pch");

    // Each request wrote to a name of its own; nothing was there, so nothing was copied.
    const std::string temp32 = text32[16];
    const std::string temp64 = bitcode64[16];
    EXPECT_NE(temp32, temp64);
    EXPECT_EQ(temp64.rfind(UserTempDir(), 0), 0u);
    const std::string log = ReadFile(dir / "k.log");
    EXPECT_TRUE(Contains(log, "Build succeeded!\nError opening input file " + temp32 +
                                  "\nError opening input file " + temp64 + "\n"))
        << log;
    EXPECT_FALSE(fs::exists(dir / "k_x86.ll"));
    EXPECT_FALSE(fs::exists(dir / "k_x64.spir"));
}

TEST_F(BuildTest, StaleGeneratorOutputIsNeverTakenForANewOne) {
    // What an earlier run under the old fixed name would have left behind.
    fs::create_directories(UserTempDir());
    WriteFile(UserTempDir() + "temp_file_for_spir.spir", "stale module");
    InstallRecordingGenerator(dir, 0);
    const ToolRun run = Run({"-cmd=build", "-input=k.cl", "-spir64", "-output"});
    EXPECT_EQ(run.exitCode, 10);
    EXPECT_FALSE(fs::exists(dir / "k_x64.spir"));
    fs::remove(UserTempDir() + "temp_file_for_spir.spir");
}

TEST_F(BuildTest, FailingGeneratorStopsTheRemainingRequests) {
    InstallRecordingGenerator(dir, 3);
    const ToolRun run = Run({"-cmd=build", "-input=k.cl", "-output", "-spir32", "-spir64"});
    EXPECT_EQ(run.exitCode, 10);
    EXPECT_EQ(RecordedRuns(dir).size(), 1u);
    EXPECT_EQ(EndOf(ReadFile(dir / "k.log"), 53),
              "Build succeeded!\nFailed to generate SPIR output files");
}

TEST_F(BuildTest, MissingGeneratorIsReportedOnce) {
    // A copy of the program with no kit around it and no kit on the search path; a search path
    // entry that cannot be examined (a link loop) finds nothing either.
    fs::create_directories(dir / "alone");
    fs::copy_file(KitBin() + "/ryx64", dir / "alone/ryx64");
    fs::create_symlink(dir / "loop-b", dir / "loop-a");
    fs::create_symlink(dir / "loop-a", dir / "loop-b");
    for (const std::string& path : {std::string("/usr/bin:/bin"), dir / "loop-a" + ":/usr/bin"}) {
        const ToolRun run = RunTool(
            dir / "alone/ryx64", {"-cmd=build", "-input=k.cl", "-output", "-spir32", "-spir64"},
            dir.path(), {"USER=" + TestUser(), "PATH=" + path, "ZAVIKQRLKITROOT"});
        EXPECT_EQ(run.exitCode, 10) << path << run.out;
        EXPECT_EQ(EndOf(ReadFile(dir / "k.log"), 54),
                  "Build succeeded!\nFailed to find SPIR generation engine")
            << path;
        EXPECT_FALSE(fs::exists(dir / "k_x86.spir"));
        EXPECT_FALSE(fs::exists(dir / "k_x64.spir"));
        fs::remove(dir / "k.log");
    }
}

namespace {

// The first line where the two texts differ, with the runtime's temporary source name (a new one
// for every build on an empty cache) taken out of both; empty when they are the same.
std::string FirstDifference(const std::string& a, const std::string& b) {
    const std::regex temporary(R"([^"\s]*tempfile_[A-Za-z0-9]+\.cl)");
    std::istringstream left(std::regex_replace(a, temporary, "SOURCE"));
    std::istringstream right(std::regex_replace(b, temporary, "SOURCE"));
    std::string l, r;
    for (int line = 1;; ++line) {
        const bool moreLeft = static_cast<bool>(std::getline(left, l));
        const bool moreRight = static_cast<bool>(std::getline(right, r));
        if (!moreLeft && !moreRight) {
            return "";
        }
        if (moreLeft != moreRight || l != r) {
            return "line " + std::to_string(line) + ": \"" + l + "\" against \"" + r + "\"";
        }
    }
}

// Compiled kernel code (shared objects) under the directory.
size_t CompiledKernelFiles(const fs::path& dir) {
    size_t count = 0;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
        count += entry.is_regular_file() && entry.path().extension() == ".so" ? 1 : 0;
    }
    return count;
}

// The four kernels of tiled_kernels.cl run once each on fixed inputs; every output buffer's bytes.
class TiledKernelsRun {
public:
    TiledKernelsRun() {
        cl_platform_id platform = Zavik::OpenCL::Tools::GetOCLPlatform("Zavik(R) OpenCL");
        if (platform == nullptr ||
            clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &m_device, nullptr) != CL_SUCCESS) {
            return;
        }
        cl_int err = CL_SUCCESS;
        m_context = clCreateContext(nullptr, 1, &m_device, nullptr, nullptr, &err);
        m_queue = m_context ? clCreateCommandQueue(m_context, m_device, 0, &err) : nullptr;
    }
    ~TiledKernelsRun() {
        if (m_queue) {
            clReleaseCommandQueue(m_queue);
        }
        if (m_context) {
            clReleaseContext(m_context);
        }
    }

    // The program from source or from a binary, built; null (with the reason) when it fails.
    cl_program FromSource(const std::string& source) {
        const char* text = source.c_str();
        cl_int err = CL_SUCCESS;
        return Built(clCreateProgramWithSource(m_context, 1, &text, nullptr, &err), err);
    }
    cl_program FromBinary(const std::string& binary) {
        const size_t size = binary.size();
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(binary.data());
        cl_int status = CL_SUCCESS;
        cl_int err = CL_SUCCESS;
        cl_program program =
            clCreateProgramWithBinary(m_context, 1, &m_device, &size, &bytes, &status, &err);
        return Built(program, err != CL_SUCCESS ? err : status);
    }

    std::vector<std::string> Outputs(cl_program program) {
        constexpr int kSide = 32;
        constexpr int kCount = 1000;
        std::vector<float> image(kSide * kSide), b(kSide * kSide), values(kCount);
        for (int i = 0; i < kSide * kSide; ++i) {
            image[i] = static_cast<float>((i * 37) % 101) / 100.0f;
            b[i] = static_cast<float>(i % 5) - 2.0f;
        }
        for (int i = 0; i < kCount; ++i) {
            values[i] = static_cast<float>((i * 7919) % 1000) / 999.0f;
        }
        struct Shape {
            cl_int width, height;
            cl_float gain, offset;
        } shape{kSide, kSide, 1.5f, -0.1f};
        const cl_int side = kSide;
        const cl_int count = kCount;
        const cl_float low = 0.0f, high = 1.0f;
        const size_t image2d[] = {kSide, kSide}, tile2d[] = {16, 16};
        const size_t line[] = {256}, group[] = {64};

        std::vector<std::string> outputs;
        cl_mem in = Buffer(image), bm = Buffer(b), data = Buffer(values);
        cl_mem out = Buffer(std::vector<float>(kSide * kSide));
        Launch(program, "blur_tile", {Arg(in), Arg(out), Arg(shape)}, 2, image2d, tile2d);
        outputs.push_back(Read(out));
        Launch(program, "matmul_tiled", {Arg(in), Arg(bm), Arg(out), Arg(side)}, 2, image2d,
               tile2d);
        outputs.push_back(Read(out));
        cl_mem sums = Buffer(std::vector<float>(4)), minima = Buffer(std::vector<float>(4)),
               maxima = Buffer(std::vector<float>(4));
        const KernelArg local{64 * sizeof(float), nullptr};
        Launch(program, "reduce_stats",
               {Arg(data), Arg(count), Arg(sums), Arg(minima), Arg(maxima), local, local, local}, 1,
               line, group);
        for (cl_mem m : {sums, minima, maxima}) {
            outputs.push_back(Read(m));
        }
        cl_mem bins = Buffer(std::vector<cl_int>(64));
        Launch(program, "histogram_local", {Arg(data), Arg(count), Arg(low), Arg(high), Arg(bins)},
               1, line, group);
        outputs.push_back(Read(bins));
        for (cl_mem m : {in, bm, data, out, sums, minima, maxima, bins}) {
            clReleaseMemObject(m);
        }
        return outputs;
    }

    std::string failure;

private:
    struct KernelArg {
        size_t size;
        const void* value;
    };
    template <class T> static KernelArg Arg(const T& value) { return {sizeof value, &value}; }

    cl_program Built(cl_program program, cl_int err) {
        if (!program || err != CL_SUCCESS) {
            failure += "program not made: " + std::to_string(err) + "\n";
        } else if ((err = clBuildProgram(program, 1, &m_device, "", nullptr, nullptr)) !=
                   CL_SUCCESS) {
            failure += "build failed: " + std::to_string(err) + "\n";
        } else {
            return program;
        }
        if (program) {
            clReleaseProgram(program);
        }
        return nullptr;
    }
    template <class T> cl_mem Buffer(const std::vector<T>& values) {
        cl_int err = CL_SUCCESS;
        cl_mem m = clCreateBuffer(m_context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                                  values.size() * sizeof(T), const_cast<T*>(values.data()), &err);
        if (err != CL_SUCCESS) {
            failure += "buffer: " + std::to_string(err) + "\n";
        }
        return m;
    }
    void Launch(cl_program program, const char* name, const std::vector<KernelArg>& args,
                cl_uint dims, const size_t* global, const size_t* local) {
        cl_int err = CL_SUCCESS;
        cl_kernel kernel = clCreateKernel(program, name, &err);
        for (cl_uint i = 0; err == CL_SUCCESS && i < args.size(); ++i) {
            err = clSetKernelArg(kernel, i, args[i].size, args[i].value);
        }
        if (err == CL_SUCCESS) {
            err = clEnqueueNDRangeKernel(m_queue, kernel, dims, nullptr, global, local, 0, nullptr,
                                         nullptr);
        }
        if (err != CL_SUCCESS) {
            failure += std::string(name) + ": " + std::to_string(err) + "\n";
        }
        if (kernel) {
            clReleaseKernel(kernel);
        }
    }
    std::string Read(cl_mem m) {
        size_t size = 0;
        clGetMemObjectInfo(m, CL_MEM_SIZE, sizeof size, &size, nullptr);
        std::string bytes(size, '\0');
        if (clEnqueueReadBuffer(m_queue, m, CL_TRUE, 0, size, bytes.data(), 0, nullptr, nullptr) !=
            CL_SUCCESS) {
            failure += "read failed\n";
        }
        return bytes;
    }

    cl_device_id m_device = nullptr;
    cl_context m_context = nullptr;
    cl_command_queue m_queue = nullptr;
};

} // namespace

// The program binary costs the build nothing more: it is the module the runtime kept, behind the
// container header the platform takes back, and no kernel is compiled ahead of its first launch
// for it. The dumps are the same with and without it, and the binary runs as the source does.
TEST_F(BuildTest, MultiKernelDumpsAndBinaryMatchWithAndWithoutTheBinary) {
    const std::string source = ReadFile(FixtureDir() + "/tiled_kernels.cl");
    WriteFile(dir / "t.cl", source);
    const std::string everyCache = dir / "cache-every";
    const std::string dumpsCache = dir / "cache-dumps";
    const ToolRun every =
        Run({"-cmd=build", "-input=t.cl", "-output=every.log", "-llvm=every.ll", "-asm=every.asm",
             "-ir=every.ir", "-llvm-spir32", "-llvm-spir64", "-spir32", "-spir64"},
            {"POCL_CACHE_DIR=" + everyCache});
    EXPECT_EQ(every.exitCode, 0) << every.out;
    EXPECT_EQ(EndOf(ReadFile(dir / "every.log"), 17), "Build succeeded!\n");
    const ToolRun dumps =
        Run({"-cmd=build", "-input=t.cl", "-output=dumps.log", "-llvm=dumps.ll", "-asm=dumps.asm"},
            {"POCL_CACHE_DIR=" + dumpsCache});
    EXPECT_EQ(dumps.exitCode, 0) << dumps.out;
    const std::string log = ReadFile(dir / "dumps.log");
    EXPECT_EQ(EndOf(log, 17), "Build succeeded!\n") << log;
    EXPECT_FALSE(Contains(log, "IR File")) << log;

    const std::string llvm = ReadFile(dir / "every.ll");
    const std::string assembly = ReadFile(dir / "every.asm");
    for (const char* kernel : {"blur_tile", "matmul_tiled", "reduce_stats", "histogram_local"}) {
        EXPECT_TRUE(std::regex_search(llvm, std::regex(std::string("define .*@") + kernel + "\\(")))
            << kernel;
        EXPECT_TRUE(Contains(assembly, std::string(kernel) + ":")) << kernel;
    }
    EXPECT_EQ(FirstDifference(ReadFile(dir / "dumps.ll"), llvm), "");
    EXPECT_EQ(FirstDifference(ReadFile(dir / "dumps.asm"), assembly), "");

    EXPECT_EQ(CompiledKernelFiles(dumpsCache), 0u);
    EXPECT_EQ(CompiledKernelFiles(everyCache), 0u);
    const std::string binary = ReadFile(dir / "every.ir");
    ASSERT_GT(binary.size(), 30u);
    EXPECT_EQ(binary.substr(0, 4), "CLPC");
    WriteFile(dir / "every.bc", binary.substr(30));
    const std::string module = Disassemble(dir / "every.bc");
    for (const char* kernel : {"blur_tile", "matmul_tiled", "reduce_stats", "histogram_local"}) {
        EXPECT_TRUE(Contains(module, std::string("spir_kernel void @") + kernel + "(")) << kernel;
    }

    TiledKernelsRun run;
    cl_program fromSource = run.FromSource(source);
    cl_program fromBinary = run.FromBinary(binary);
    ASSERT_TRUE(fromSource && fromBinary) << run.failure;
    const std::vector<std::string> expected = run.Outputs(fromSource);
    const std::vector<std::string> actual = run.Outputs(fromBinary);
    EXPECT_EQ(run.failure, "");
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(actual[i] == expected[i]) << "output " << i;
    }
    // The histogram saw every value: the launches really ran.
    const std::string& bins = expected.back();
    int total = 0;
    for (size_t at = 0; at + sizeof(cl_int) <= bins.size(); at += sizeof(cl_int)) {
        cl_int n = 0;
        std::memcpy(&n, bins.data() + at, sizeof n);
        total += n;
    }
    EXPECT_EQ(total, 1000);
    clReleaseProgram(fromBinary);
    clReleaseProgram(fromSource);
}

namespace {

// Every diagnostic line of a compiler's text in order: "<file>:<line>:<column>: <kind>: ..."
// lines of every kind, notes included, and the "In file included from" lines.
std::vector<std::string> DiagnosticLines(const std::string& text) {
    static const std::regex diagnostic(
        R"(^(.*:\d+:\d+: (fatal error|error|warning|note): .*|In file included from .*:\d+:)$)");
    std::vector<std::string> found;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (std::regex_match(line, diagnostic)) {
            found.push_back(line);
        }
    }
    return found;
}

// What clang-15 reports of the file.
// What clang-15 says of the file at `path` with the option words `options`, run in `cwd`.
std::string ClangDiagnostics(const std::string& path, const std::vector<std::string>& options = {},
                             const std::string& cwd = std::string()) {
    std::vector<std::string> args = {"-fsyntax-only", "-x", "cl", "-cl-std=CL1.2"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path);
    return RunTool(KIT_TEST_CLANG, args, cwd).err;
}

// The diagnostic lines without the notes of built-in candidates of an ambiguous call, which stand
// at the call itself: clang-15 lists them only in some of its runs (the log never does).
std::vector<std::string> WithoutBuiltInCandidates(const std::vector<std::string>& lines) {
    static const std::regex diagnostic(R"(^(.*:\d+:\d+): (fatal error|error|warning|note): (.*)$)");
    std::vector<std::string> kept;
    std::string call; // the place of the last diagnostic that is no note
    for (const std::string& line : lines) {
        std::smatch parts;
        if (std::regex_match(line, parts, diagnostic)) {
            if (parts[2] != "note") {
                call = parts[1];
            } else if (parts[1] == call && parts[3].str().rfind("candidate ", 0) == 0) {
                continue;
            }
        }
        kept.push_back(line);
    }
    return kept;
}

} // namespace

// The log tells every diagnostic as clang-15 does for the user's file: in source order, with its
// notes, the macros and includes it came through and its warning option, the built-in functions
// by the names the user calls, fatal errors as such, each once, and nothing of the runtime's own
// files.
TEST_F(BuildTest, DiagnosticsReadAsClangTellsThemOfTheUsersFile) {
    // The source lives in a folder of its own with a header beside it; the compiler runs from the
    // test's folder, so nothing is found through the working directory.
    fs::create_directories(dir / "src/hinc");
    fs::create_directories(dir / "ainc");
    WriteFile(dir / "src/hinc/bad.h", "int twice(int v) { return v * undeclared_in_header; }\n");
    WriteFile(dir / "ainc/abad.h", "int thrice(int v) { return v * undeclared_in_angled; }\n");
    const struct {
        const char* name;
        const char* source;
        std::vector<std::string> options = {};
    } cases[] = {
        // Every file is named as clang names it, by the names the command line gives: the input
        // and the folder of the options relative to where the compiler runs.
        {"angled",
         "#include \"hinc/bad.h\"\n#include <abad.h>\n"
         "__kernel void k(__global int* a) { a[0] = twice(a[1]) + thrice(2); }\n",
         {"-I", "ainc"}},
        {"plain", "__kernel void k(__global int* a) {\n  a[0] = 1;\n  a[1] = plain_undef;\n}\n"},
        {"macro", "#define IDX(v) (v + UNDEF_Q)\n__kernel void k(__global int* a) {\n"
                  "  a[0] = IDX(1);\n}\n"},
        {"macro_chain", "#define INNER(x) (x + undefined_q)\n#define OUTER(x) INNER(x)\n"
                        "__kernel void k(__global int* o) {\n  o[0] = OUTER(1);\n}\n"},
        {"macro_argument", "#define ID(v) (v)\n__kernel void k(__global int* a) {\n"
                           "    a[1] = ID(undef_arg);\n}\n"},
        {"header", "// a header beside the source\n#include \"hinc/bad.h\"\n"
                   "__kernel void k(__global int* a) { a[0] = twice(a[1]) + undef_after; }\n"},
        {"warning", "int half(int v) { if (v) return v / 2; }\n"
                    "__kernel void k(__global int* a) { a[0] = half(a[1]); }\n"},
        {"clamp", "__kernel void k(__global float* o) {\n  o[0] = clamp(1, 2.0f, 3.0f);\n}\n"},
        {"min", "__kernel void k(__global int* o, float f) {\n  o[0] = min(o[1], f);\n}\n"},
        {"as_float4", "__kernel void k(__global float4* o) {\n  o[0] = as_float4(1.0f);\n}\n"},
        {"order", "int f(int v) { if (v) return 1; }\n__kernel void k(__global int* o) {\n"
                  "  int x = \"s\";\n  o[1] = nope;\n  int y = 1 << 40;\n}\n"},
        {"notes", "#define N 1\n#define N 2\nvoid p(__global int* q) { q[0] = N; }\n"
                  "__kernel void k(__global float* o) {\n  p(o);\n}\n"},
        {"brace", "__kernel void k(__global int* o) {\n  o[0] = 'a\n;\n"},
        {"missing_include", "#include \"missing_header.h\"\n"
                            "__kernel void k(__global int* o) { o[0] = 1; }\n"},
        {"line", "__kernel void k(__global int* o) {\n#line 500 \"other.cl\"\n"
                 "  o[0] = undeclared_here;\n}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = "src/" + std::string(c.name) + ".cl";
        WriteFile(dir / input, c.source);
        const std::string expected = ClangDiagnostics(input, c.options, dir.path());
        ASSERT_FALSE(DiagnosticLines(expected).empty()) << expected;

        std::vector<std::string> args = {"-cmd=build", "-input=" + input};
        std::string options;
        for (const std::string& word : c.options) {
            options += (options.empty() ? "" : " ") + word;
        }
        if (!options.empty()) {
            args.push_back("-bo=" + options);
        }
        const ToolRun run = Run(args);
        EXPECT_EQ(DiagnosticLines(run.out), WithoutBuiltInCandidates(DiagnosticLines(expected)))
            << run.out << "\nclang-15:\n"
            << expected;
        for (const char* runtimes : {"_cl_", "_builtin_renames", "tempfile_", "/pocl/"}) {
            EXPECT_FALSE(Contains(run.out, runtimes)) << runtimes << " in\n" << run.out;
        }
    }

    // In VS mode a header's diagnostic names the header.
    const ToolRun vs = Run({"-cmd=build", "-input=src/header.cl", "-vs"});
    EXPECT_TRUE(std::regex_search(vs.out, std::regex("\n" + dir / "src/hinc/bad\\.h" +
                                                     R"(\(1,\d+\) :error CL : use of undeclared )"
                                                     "identifier 'undeclared_in_header'\n")))
        << vs.out;
}

TEST_F(BuildTest, IncludeFoldersWithBlanksAndBesideTheSourceFromAnotherDirectory) {
    fs::create_directories(dir / "inc dir");
    fs::create_directories(dir / "src/hinc");
    fs::create_directories(dir / "elsewhere");
    WriteFile(dir / "inc dir/spaced.h", "#define SPACED 2\n");
    WriteFile(dir / "src/hinc/ok.h", "#define BESIDE 3\n");
    WriteFile(dir / "src/h3.cl", "#include \"hinc/ok.h\"\n#include <spaced.h>\n"
                                 "__kernel void k(__global int* a) { a[0] = SPACED + BESIDE; }\n");
    const std::string folder = dir / "inc dir";
    for (const std::string& options :
         {"-I \"" + folder + "\"", "-I " + dir / "inc\\ dir", "-I'" + folder + "'",
          "-DUNUSED=\"a b\" -I\"" + folder + "\""}) {
        SCOPED_TRACE(options);
        const ToolRun run = RunRyx({"-cmd=build", "-input=" + dir / "src/h3.cl", "-bo=" + options,
                                    "-output=" + dir / "h3.log", "-spir64=" + dir / "h3.spir"},
                                   dir / "elsewhere", {"USER=" + TestUser()});
        EXPECT_EQ(run.exitCode, 0);
        const std::string log = ReadFile(dir / "h3.log");
        EXPECT_EQ(EndOf(log, 17), "Build succeeded!\n") << log;
        EXPECT_TRUE(IsBitcode(dir / "h3.spir"));
        fs::remove(dir / "h3.spir");
    }
    // A quoted include is looked for beside the source first, as clang-15 looks for it: a header
    // of the same name in the user's folder is not taken.
    fs::create_directories(dir / "inc dir/hinc");
    WriteFile(dir / "inc dir/hinc/ok.h", "#define BESIDE oops_from_the_include_folder\n");
    const ToolRun first =
        RunRyx({"-cmd=build", "-input=" + dir / "src/h3.cl", "-bo=-I '" + folder + "'"},
               dir / "elsewhere", {"USER=" + TestUser()});
    EXPECT_EQ(EndOf(first.out, 18), "Build succeeded!\n\n") << first.out;
    EXPECT_EQ(ClangDiagnostics(dir / "src/h3.cl", {"-I", folder}), "");
}

TEST_F(BuildTest, SpirOutputsOfAKernelThatTestsTheOpenCLVersion) {
    WriteFile(dir / "v.cl", "#if __OPENCL_VERSION__ < 120\n#error too old\n#endif\n"
                            "__kernel void k(__global int* a) { a[0] = __OPENCL_VERSION__; }\n");
    const ToolRun run = Run({"-cmd=build", "-input=v.cl", "-output", "-spir64", "-llvm-spir32"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(EndOf(ReadFile(dir / "v.log"), 17), "Build succeeded!\n") << ReadFile(dir / "v.log");
    EXPECT_TRUE(IsBitcode(dir / "v_x64.spir"));
    EXPECT_TRUE(Contains(ReadFile(dir / "v_x86.ll"), "store i32 300,"))
        << ReadFile(dir / "v_x86.ll");

    // A kernel the runtime builds and the generator refuses: the log says why after the line,
    // and the exit status that an output is missing.
    WriteFile(dir / "only64.cl", "#ifndef __x86_64__\n#error built for 64-bit targets only\n"
                                 "#endif\n__kernel void k(__global int* a) { a[0] = 1; }\n");
    const ToolRun refused = Run({"-cmd=build", "-input=only64.cl", "-output", "-spir32"});
    EXPECT_EQ(refused.exitCode, 10);
    const std::string log = ReadFile(dir / "only64.log");
    EXPECT_TRUE(std::regex_search(
        log, std::regex("Build succeeded!\nFailed to generate SPIR output files\n" +
                        std::string(".*only64.cl:2:2: error: built for 64-bit targets only"))))
        << log;
}

// One OpenCL C version for every build of a program: without -cl-std the device's highest 1.x
// (1.2), for the runtime's build and the SPIR run alike; a version the device lists is built by
// both; one it does not list is refused at the build, with the versions it offers.
TEST_F(BuildTest, EveryBuildOfAProgramIsInTheSameOpenCLCVersion) {
    WriteFile(dir / "v.cl", "__kernel void k(__global int* o) { o[0] = __OPENCL_C_VERSION__; }\n");
    const struct {
        const char* option;
        const char* version; // null: refused
    } cases[] = {{"", "120"},
                 {"-cl-std=CL1.0", "100"},
                 {"-cl-std=CL1.1", "110"},
                 {"-cl-std=cl1.1", "110"},
                 {"-cl-std=CL1.2", "120"},
                 {"-cl-std=CL2.0", nullptr},
                 {"-cl-std=CL3.0", "300"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        for (const char* output : {"v.log", "v.ll", "v_x64.ll", "v_x86.spir"}) {
            fs::remove(dir / output);
        }
        std::vector<std::string> args = {"-cmd=build", "-input=v.cl",  "-output",
                                         "-llvm",      "-llvm-spir64", "-spir32"};
        if (*c.option) {
            args.push_back(std::string("-bo=") + c.option);
        }
        const ToolRun run = Run(args);
        EXPECT_EQ(run.exitCode, 0);
        const std::string log = ReadFile(dir / "v.log");
        if (!c.version) {
            EXPECT_TRUE(Contains(log, "Invalid build options: -cl-std=CL2.0 asks for OpenCL C 2.0, "
                                      "which the device does not offer; it offers OpenCL C 1.0, "
                                      "1.1, 1.2 and 3.0\n"))
                << log;
            EXPECT_EQ(EndOf(log, 14), "Build failed!\n");
            EXPECT_FALSE(fs::exists(dir / "v.ll"));
            EXPECT_FALSE(fs::exists(dir / "v_x64.ll"));
            continue;
        }
        EXPECT_EQ(EndOf(log, 17), "Build succeeded!\n") << log;
        const std::string stored = std::string("store i32 ") + c.version + ",";
        EXPECT_TRUE(Contains(ReadFile(dir / "v.ll"), stored)) << "the runtime's build";
        EXPECT_TRUE(Contains(ReadFile(dir / "v_x64.ll"), stored)) << "the SPIR run";
        EXPECT_TRUE(IsBitcode(dir / "v_x86.spir"));
    }

    // A built-in function of OpenCL C 2.0 and later is unknown to a build that names no version.
    WriteFile(dir / "ctz.cl", "__kernel void k(__global int* o) { o[0] = ctz(8); }\n");
    const ToolRun unknown = Run({"-cmd=build", "-input=ctz.cl"});
    EXPECT_TRUE(Contains(unknown.out, "\nctz.cl:1:43: error: use of undeclared identifier 'ctz'\n"))
        << unknown.out;
    EXPECT_EQ(EndOf(unknown.out, 15), "Build failed!\n\n");
    const ToolRun known = Run({"-cmd=build", "-input=ctz.cl", "-bo=-cl-std=CL3.0", "-spir64"});
    EXPECT_EQ(known.exitCode, 0) << known.out;
    EXPECT_TRUE(IsBitcode(dir / "ctz_x64.spir"));
}

// A macro option is split as a shell splits it all the way to the compilers: a string-valued one
// defines the string, as clang takes it.
TEST_F(BuildTest, AStringMacroReachesTheRuntimeAndTheSpirRunAsClangTakesIt) {
    WriteFile(dir / "s.cl", "__constant char text[] = MSG;\n"
                            "__kernel void k(__global int* o) {\n"
                            "  o[0] = sizeof(text);\n  o[1] = text[1];\n  o[2] = N;\n}\n");
    // As a shell passes -bo='-DMSG="\"a b\""' -bo=-DN=7.
    const ToolRun run = Run({"-cmd=build", "-input=s.cl", "-output", "-llvm", "-llvm-spir64",
                             "-bo=-DMSG=\"\\\"a b\\\"\"", "-bo=-DN=7"});
    EXPECT_EQ(run.exitCode, 0);
    const std::string log = ReadFile(dir / "s.log");
    EXPECT_EQ(EndOf(log, 17), "Build succeeded!\n") << log;
    const std::string llvm = ReadFile(dir / "s.ll");
    for (const char* value : {"4", "32", "7"}) {
        EXPECT_TRUE(Contains(llvm, std::string("store i32 ") + value + ",")) << value << llvm;
    }
    EXPECT_TRUE(Contains(ReadFile(dir / "s_x64.ll"), "c\"a b\\00\""));
}

namespace {

// Every processor name the functions of an LLVM text are compiled for.
std::set<std::string> TargetCpus(const std::string& llvm) {
    static const std::regex cpu("\"target-cpu\"=\"([^\"]+)\"");
    std::set<std::string> cpus;
    for (auto it = std::sregex_iterator(llvm.begin(), llvm.end(), cpu);
         it != std::sregex_iterator(); ++it) {
        cpus.insert((*it)[1]);
    }
    return cpus;
}

} // namespace

// The code of a build without -simd is the code of a build with the -simd of the instruction set
// its log names: never for a wider one.
TEST_F(BuildTest, TheDefaultBuildIsForTheInstructionSetTheLogNames) {
    const std::map<std::string, std::string> simdOfLabel = {
        {"Advanced Vector Extension 2 (AVX2)", "avx2"},
        {"Advanced Vector Extension (AVX)", "avx"},
        {"Streaming SIMD Extension 4.2 (SSE4.2)", "sse42"}};
    const auto found = simdOfLabel.find(DefaultLabel());
    if (found == simdOfLabel.end()) {
        GTEST_SKIP() << "no -simd names the host's level: " << DefaultLabel();
    }
    const ToolRun byDefault =
        Run({"-cmd=build", "-input=k.cl", "-output=d.log", "-llvm=d.ll", "-asm=d.asm"});
    EXPECT_EQ(byDefault.exitCode, 0);
    EXPECT_TRUE(Contains(ReadFile(dir / "d.log"),
                         "Setting target instruction set architecture to: Default (" +
                             found->first + ")\n"));
    const ToolRun chosen =
        Run({"-cmd=build", "-input=k.cl", "-simd=" + found->second, "-llvm=c.ll"});
    EXPECT_EQ(chosen.exitCode, 0);
    const std::set<std::string> cpus = TargetCpus(ReadFile(dir / "d.ll"));
    EXPECT_FALSE(cpus.empty());
    EXPECT_EQ(cpus, TargetCpus(ReadFile(dir / "c.ll")));
    // No register of a wider set than AVX2's in the assembly.
    EXPECT_FALSE(std::regex_search(ReadFile(dir / "d.asm"), std::regex(R"(%zmm|%k[1-7]\b)")));
}

// A dump option among the user's build options gets its file, and the build still its own
// outputs: no missing LLVM code is reported.
TEST_F(BuildTest, TheUsersDumpOptionGetsItsFileBesideTheBuildsOwnOutputs) {
    const ToolRun run = Run(
        {"-cmd=build", "-input=k.cl", "-output", "-llvm", "-bo=-dump-opt-llvm=" + dir / "mine.ll"});
    EXPECT_EQ(run.exitCode, 0);
    const std::string log = ReadFile(dir / "k.log");
    EXPECT_EQ(EndOf(log, 17), "Build succeeded!\n") << log;
    EXPECT_FALSE(Contains(log, "Failed to generate LLVM code")) << log;
    for (const char* file : {"k.ll", "mine.ll"}) {
        EXPECT_TRUE(
            std::regex_search(ReadFile(dir / file), std::regex(R"(define .*@[_a-zA-Z]*scale)")))
            << file;
    }
}

namespace {

// The value the program's kernel stores first, from the optimised LLVM text of its build; -1 when
// it stores no constant.
long StoredValue(const std::string& llvm) {
    static const std::regex store(R"(store i32 (-?\d+),)");
    std::smatch found;
    return std::regex_search(llvm, found, store) ? std::stol(found[1]) : -1;
}

const char kOptionRefusal[] = "Incorrect usage of the -BO option: a quote is left open or the "
                              "options end in a lone backslash\n";

} // namespace

// Build options as users spell them: those a shell refuses (a lone backslash at the end, an open
// quote) are refused with one line and exit status 5, before they could run into the input's
// folder the build adds after them; the others build, their values reaching the kernel.
TEST_F(BuildTest, OptionSpellingsAreRefusedWithALineOrReachTheKernel) {
    fs::create_directories(dir / "inc dir");
    WriteFile(dir / "inc dir/v.h", "#define V 7\n");
    WriteFile(dir / "o.cl", "#ifdef WITH_HEADER\n#include <v.h>\n#else\n#define V 0\n#endif\n"
                            "#ifndef MSG\n#define MSG \"-\"\n#endif\n"
                            "__constant char text[] = MSG;\n"
                            "__kernel void k(__global int* o) {\n"
                            "  o[0] = V * 1000 + (int)sizeof(text) * 100 + text[1];\n}\n");
    const std::string folder = dir / "inc dir";
    // User text as typed: an accented folder and a string in Japanese (7 bytes with its zero, the
    // second 0x97).
    const std::string accented = dir / "w\xc3\xabrk";
    fs::create_directories(accented);
    WriteFile(accented + "/v.h", "#define V 7\n");
    const struct {
        std::vector<std::string> options;
        long value; // -1: refused
    } cases[] = {
        {{"-bo=-DWITH_HEADER -I \"" + accented + "\" -DMSG='\"\xe6\x97\xa5\xe6\x9c\xac\"'"},
         7000 + 700 - 0x100 + 0x97},
        {{"-bo=-DX=abc\\"}, -1},
        {{"-bo=\\"}, -1},
        {{"-bo=-DMSG=\"a"}, -1},
        {{"-bo=-DN=1", "-bo=-DMSG='x"}, -1},
        // An escaped backslash at the end is a character of the value.
        {{"-bo=-DX=abc\\\\"}, 200},
        // As a shell passes -bo='-DMSG="\"a b\""': the string "a b".
        {{"-bo=-DMSG=\"\\\"a b\\\"\""}, 432},
        {{"-bo=-DWITH_HEADER -I \"" + folder + "\""}, 7200},
        {{"-bo=-DWITH_HEADER", "-bo=-I" + dir / "inc\\ dir", "-bo=-DMSG='\"xy\"'"}, 7421},
    };
    for (const auto& c : cases) {
        std::string what;
        for (const std::string& option : c.options) {
            what += option + " ";
        }
        SCOPED_TRACE(what);
        fs::remove(dir / "o.ll");
        std::vector<std::string> args = {"-cmd=build", "-input=o.cl", "-llvm"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun run = Run(args);
        if (c.value < 0) {
            EXPECT_EQ(run.exitCode, 5);
            EXPECT_EQ(run.out, kOptionRefusal);
            EXPECT_FALSE(fs::exists(dir / "o.ll"));
            continue;
        }
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(EndOf(run.out, 18), "Build succeeded!\n\n") << run.out;
        EXPECT_EQ(StoredValue(ReadFile(dir / "o.ll")), c.value);
    }
}

// No build looks for a header in the working directory unless the user names it. A header is
// looked for as clang-15 looks for it: a quoted include beside the input first, then in the -I
// folders in their order; an angle include in the -I folders only. Whatever stray header lies
// where the compiler runs, the runtime's build and the SPIR run take the header clang takes.
TEST_F(BuildTest, AHeaderInTheWorkingDirectoryIsNeverTakenUnlessNamed) {
    fs::create_directories(dir / "here");
    fs::create_directories(dir / "other");
    fs::create_directories(dir / "w");
    WriteFile(dir / "here/inc.h", "#define V 99\n");
    WriteFile(dir / "other/inc.h", "#define V 42\n");
    WriteFile(dir / "w/quoted.cl",
              "#include \"inc.h\"\n__kernel void k(__global int* o) { o[0] = V; }\n");
    WriteFile(dir / "w/angled.cl",
              "#include <inc.h>\n__kernel void k(__global int* o) { o[0] = V; }\n");
    fs::create_directories(dir / "b");
    WriteFile(dir / "b/inc.h", "#define V 7\n");
    WriteFile(dir / "b/quoted.cl", ReadFile(dir / "w/quoted.cl"));
    WriteFile(dir / "b/angled.cl", ReadFile(dir / "w/angled.cl"));
    const struct {
        const char* input;
        std::vector<std::string> options; // relative folders name the ones beside "here"
        long value;                       // -1: the header is not found
    } cases[] = {
        {"w/quoted.cl", {"-I", "../other"}, 42},
        {"w/angled.cl", {"-I", "../other"}, 42},
        {"w/quoted.cl", {}, -1},
        {"w/angled.cl", {}, -1},
        {"b/quoted.cl", {}, 7},
        {"b/angled.cl", {}, -1},
        {"b/quoted.cl", {"-I", "../other"}, 7},
        {"b/angled.cl", {"-I", "../other"}, 42},
        // Named by the user, the working directory is an include folder like any other.
        {"w/quoted.cl", {"-I", "."}, 99},
        {"w/angled.cl", {"-I."}, 99},
        {"b/quoted.cl", {"-iquote", "../other"}, 7},
        {"w/quoted.cl", {"-iquote", "../other", "-I", "."}, 42},
        {"w/angled.cl", {"-iquote", "../other"}, -1},
    };
    for (const auto& c : cases) {
        std::string options;
        for (const std::string& word : c.options) {
            options += (options.empty() ? "" : " ") + word;
        }
        SCOPED_TRACE(std::string(c.input) + " " + options);
        // clang-15 takes the same header from the same place.
        std::vector<std::string> clangArgs = {
            "-x", "cl", "-cl-std=CL1.2", "-S", "-emit-llvm", "-O1", "-o", "-"};
        clangArgs.insert(clangArgs.end(), c.options.begin(), c.options.end());
        clangArgs.push_back(dir / c.input);
        const ToolRun clang = RunTool(KIT_TEST_CLANG, clangArgs, dir / "here");
        EXPECT_EQ(c.value < 0 ? -1 : StoredValue(clang.out), c.value) << clang.err;

        fs::remove(dir / "i.ll");
        fs::remove(dir / "i_spir.ll");
        std::vector<std::string> args = {"-cmd=build", "-input=" + dir / c.input,
                                         "-llvm=" + dir / "i.ll",
                                         "-llvm-spir64=" + dir / "i_spir.ll"};
        if (!options.empty()) {
            args.push_back("-bo=" + options);
        }
        const ToolRun run = RunRyx(args, dir / "here", {"USER=" + TestUser()});
        EXPECT_EQ(run.exitCode, 0);
        if (c.value < 0) {
            // In clang-15's words.
            EXPECT_TRUE(Contains(run.out, "'inc.h' file not found")) << run.out;
            EXPECT_EQ(DiagnosticLines(run.out), DiagnosticLines(clang.err));
            EXPECT_EQ(EndOf(run.out, 15), "Build failed!\n\n");
            continue;
        }
        EXPECT_EQ(EndOf(run.out, 18), "Build succeeded!\n\n") << run.out;
        EXPECT_EQ(StoredValue(ReadFile(dir / "i.ll")), c.value) << "the runtime's build";
        EXPECT_EQ(StoredValue(ReadFile(dir / "i_spir.ll")), c.value) << "the SPIR run";
    }

    // The runtime's cache named by a relative path is the one in the working directory, and the
    // runtime's compiler reads the source it writes there.
    const ToolRun cached = RunRyx(
        {"-cmd=build", "-input=" + dir / "w/quoted.cl", "-bo=-I ../other", "-llvm=" + dir / "c.ll"},
        dir / "here", {"USER=" + TestUser(), "POCL_CACHE_DIR=kcache"});
    EXPECT_EQ(EndOf(cached.out, 18), "Build succeeded!\n\n") << cached.out;
    EXPECT_EQ(StoredValue(ReadFile(dir / "c.ll")), 42);
    EXPECT_FALSE(fs::is_empty(dir / "here/kcache"));
}

namespace {

// The first line of `text` that starts with `start` (after blanks and tabs), or the empty text.
std::string LineStarting(const std::string& text, const std::string& start) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(line.find_first_not_of(" \t") == std::string::npos
                             ? 0
                             : line.find_first_not_of(" \t"),
                         start.size(), start) == 0) {
            return line;
        }
    }
    return std::string();
}

} // namespace

// The LLVM text and the assembly name the input as clang-15 names a file it is given, with the
// same escapes for a name that holds a quote, a backslash and an accented letter.
TEST_F(BuildTest, OutputsNameAnOddlyNamedInputAsClangDoes) {
    const std::string name = "w\"\xc3\xab\\k.cl";
    WriteFile(dir / name, ReadFile(dir / "k.cl"));
    const ToolRun run = Run({"-cmd=build", "-input=" + name, "-llvm=o.ll", "-asm=o.s"});
    ASSERT_EQ(EndOf(run.out, 18), "Build succeeded!\n\n") << run.out;
    const ToolRun llvm =
        RunTool(KIT_TEST_CLANG, {"-x", "cl", "-cl-std=CL1.2", "-S", "-emit-llvm", "-o", "-", name},
                dir.path());
    const ToolRun assembly =
        RunTool(KIT_TEST_CLANG, {"-x", "cl", "-cl-std=CL1.2", "-S", "-o", "-", name}, dir.path());
    for (const char* start : {"; ModuleID = ", "source_filename = "}) {
        EXPECT_EQ(LineStarting(ReadFile(dir / "o.ll"), start), LineStarting(llvm.out, start));
    }
    EXPECT_EQ(LineStarting(ReadFile(dir / "o.s"), ".file\t\""),
              LineStarting(assembly.out, ".file\t\""));
    EXPECT_FALSE(LineStarting(assembly.out, ".file\t\"").empty()) << assembly.out;
}

// One run takes one header for every output: a quoted include finds the header beside the input
// before the one of the same name in a -I folder, in the runtime's build (its LLVM text, its
// assembly, its program binary) and in the SPIR run alike, as clang-15 does.
TEST_F(BuildTest, OneRunBuildsEveryOutputFromTheSameHeader) {
    fs::create_directories(dir / "srcdir");
    fs::create_directories(dir / "inc3");
    fs::create_directories(dir / "out");
    WriteFile(dir / "srcdir/khv.cl",
              "#include \"h.h\"\n__kernel void k(__global int* o) { o[0] = 7 + HV * 1000; }\n");
    WriteFile(dir / "srcdir/h.h", "#define HV 1\n");
    WriteFile(dir / "inc3/h.h", "#define HV 2\n");
    const ToolRun clang = RunTool(KIT_TEST_CLANG,
                                  {"-x", "cl", "-cl-std=CL1.2", "-S", "-emit-llvm", "-O1", "-o",
                                   "-", "-I", "../inc3", "../srcdir/khv.cl"},
                                  dir / "out");
    ASSERT_EQ(StoredValue(clang.out), 1007) << clang.err;

    const ToolRun run =
        RunRyx({"-cmd=build", "-input=../srcdir/khv.cl", "-bo=-I ../inc3", "-llvm=hv.ll",
                "-asm=hv.s", "-ir=hv.ir", "-llvm-spir64=hvs.ll", "-spir64=hv.spir"},
               dir / "out", {"USER=" + TestUser()});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(StoredValue(ReadFile(dir / "out/hv.ll")), 1007) << "the runtime's LLVM";
    EXPECT_TRUE(Contains(ReadFile(dir / "out/hv.s"), "$1007,")) << "the assembly";
    EXPECT_EQ(StoredValue(ReadFile(dir / "out/hvs.ll")), 1007) << "the SPIR text";
    EXPECT_EQ(StoredValue(Disassemble(dir / "out/hv.spir")), 1007) << "the SPIR bitcode";
    // The program binary: its module behind the container's 30-byte header.
    const std::string binary = ReadFile(dir / "out/hv.ir");
    ASSERT_GT(binary.size(), 30u);
    WriteFile(dir / "out/hv.bc", binary.substr(30));
    EXPECT_EQ(StoredValue(Disassemble(dir / "out/hv.bc")), 1007) << "the program binary";
}

namespace {

// The lines of a compiler's text that name a place in "<command line>".
std::vector<std::string> CommandLineLines(const std::string& text) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("<command line>:", 0) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

// The last line of clang-15's report: its summary ("2 warnings generated.").
std::string SummaryLine(const std::string& report) {
    const std::size_t end = report.find_last_not_of('\n');
    const std::size_t start = report.rfind('\n', end);
    return report.substr(start == std::string::npos ? 0 : start + 1, end - start);
}

} // namespace

// A macro the options define twice is told at the places clang-15 gives in "<command line>"; with
// -output, the standard error holds nothing but what clang-15 prints for the same file (its one
// summary line) or nothing, however often the runtime's compiler ran over the source.
TEST_F(BuildTest, CommandLineDiagnosticsAndTheStandardErrorAreClangs) {
    WriteFile(dir / "twice.cl", "__kernel void k(__global int* o) { o[0] = FOO; }\n");
    std::string many = "__kernel void k(__global int* o) {\n";
    for (int i = 0; i < 25; ++i) {
        many += "  o[" + std::to_string(i) + "] = undeclared_" + std::to_string(i) + ";\n";
    }
    WriteFile(dir / "many.cl", many + "}\n");
    WriteFile(dir / "warns.cl", "#warning one\n__kernel void k(__global int* o) { o[0] = 1; }\n");
    const struct {
        const char* file;
        std::vector<std::string> options;
    } cases[] = {
        {"twice.cl", {"-DFOO=1", "-DFOO=2"}},
        {"twice.cl", {"-DOTHER", "-D", "FOO=1", "-DFOO=2"}},
        {"many.cl", {}},
        {"warns.cl", {}},
    };
    for (const auto& c : cases) {
        std::string options;
        for (const std::string& option : c.options) {
            options += (options.empty() ? "" : " ") + option;
        }
        SCOPED_TRACE(std::string(c.file) + " " + options);
        std::vector<std::string> clangArgs = {"-fsyntax-only", "-x", "cl", "-cl-std=CL1.2"};
        clangArgs.insert(clangArgs.end(), c.options.begin(), c.options.end());
        clangArgs.push_back(dir / c.file);
        const std::string clang = RunTool(KIT_TEST_CLANG, clangArgs, dir.path()).err;
        ASSERT_TRUE(Contains(clang, " generated.\n")) << clang;

        std::vector<std::string> args = {"-cmd=build", "-input=" + std::string(c.file),
                                         "-output=x.log"};
        if (!options.empty()) {
            args.push_back("-bo=" + options);
        }
        const ToolRun run = Run(args);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_TRUE(run.err.empty() || run.err == SummaryLine(clang) + "\n")
            << run.err << "clang-15:\n"
            << clang;
        const std::string log = ReadFile(dir / "x.log");
        EXPECT_EQ(CommandLineLines(log), CommandLineLines(clang)) << log;
    }
}

namespace {

// The string constants of a module's text (`c"...\00"`), in order.
std::vector<std::string> StringConstants(const std::string& module) {
    static const std::regex constant(R"re(c"([^"]*)\\00")re");
    std::vector<std::string> found;
    for (std::sregex_iterator at(module.begin(), module.end(), constant), end; at != end; ++at) {
        found.push_back((*at)[1]);
    }
    return found;
}

// The module text of a program binary written by -ir: its module behind the container's 30-byte
// header.
std::string BinaryModule(const std::string& irPath) {
    const std::string binary = ReadFile(irPath);
    if (binary.size() <= 30) {
        return {};
    }
    WriteFile(irPath + ".bc", binary.substr(30));
    const std::string module = Disassemble(irPath + ".bc");
    fs::remove(irPath + ".bc");
    return module;
}

} // namespace

// The runtime's compiler reads the user's file where it is, as clang-15 does given its name: a
// header's quoted include is looked for beside that header, then in the -I folders (never beside
// the input unless the header lies there); the log tells each case's diagnostics, and the LLVM
// text and the program binary hold the strings (__FILE__ among them), as clang-15 does for the
// same command line in the same folder, also when the build is answered from the runtime's cache.
TEST_F(BuildTest, TheUsersFileIsReadWhereItIsAsClangReadsIt) {
    const std::string tab = "t\tab";
    for (const std::string& folder : std::vector<std::string>{
             "projQ", "incQ", "incQ2", "inc/sub", "sp ace", tab, "plain/inc", "cache"}) {
        fs::create_directories(dir / folder);
    }
    // The header in incQ includes "x.h": beside it there is none, beside the source one that
    // must not be taken, in incQ2 the one clang takes.
    WriteFile(dir / "incQ/hq.h", "#include \"x.h\"\n");
    WriteFile(dir / "projQ/x.h", "#define WHICH \"beside the source\"\n");
    WriteFile(dir / "incQ2/x.h", "#define WHICH \"incQ2\"\n");
    WriteFile(dir / "projQ/kq.cl",
              "#include <hq.h>\n__constant char which[] = WHICH;\n"
              "__kernel void k(__global char* o, int i) { o[0] = which[i]; }\n");
    // __FILE__ of the source, of a header found through -I and its neighbour, and of a header
    // beside the source.
    WriteFile(dir / "inc/fh.h", "__constant char hf[] = __FILE__;\n#include \"y.h\"\n");
    WriteFile(dir / "inc/y.h", "__constant char yf[] = __FILE__;\n");
    WriteFile(dir / "inc/sub/s.h", "__constant char sf[] = __FILE__;\n");
    const std::string files = "#include \"fh.h\"\n#include \"sub/s.h\"\n"
                              "__constant char mf[] = __FILE__;\n"
                              "__kernel void k(__global char* o, int i) {\n"
                              "  o[0] = hf[i]; o[1] = yf[i]; o[2] = sf[i]; o[3] = mf[i];\n}\n";
    WriteFile(dir / "ff.cl", files);
    WriteFile(dir / "inc/ff.cl", files);
    // The same in folders whose names hold a blank.
    fs::create_directories(dir / "sp ace/inc/sub");
    for (const char* header : {"fh.h", "y.h", "sub/s.h"}) {
        fs::copy_file(dir / ("inc/" + std::string(header)),
                      dir / ("sp ace/inc/" + std::string(header)));
    }
    WriteFile(dir / "sp ace/ff.cl", files);
    WriteFile(dir / "sp ace/inc/ff.cl", files);
    const std::string kernel = "__kernel void k(__global int* o) { o[0] = 1; }\n";
    WriteFile(dir / "bom.cl", "\xEF\xBB\xBF" + kernel);
    WriteFile(dir / "a.cl", "\n" + kernel);
    WriteFile(dir / "b.cl", "#warning check the defines\n" + kernel);
    for (const std::string& folder : {std::string("sp ace"), tab}) {
        WriteFile(dir / folder + "/h.h", "int hb(int v) { return v + undeclared_b; }\n");
        WriteFile(dir / folder + "/k.cl",
                  "#include \"h.h\"\n__kernel void k(__global int* o) { o[0] = hb(1); }\n");
    }
    WriteFile(dir / "plain/inc/g.h", "int g(int v) { return v + undeclared_g; }\n");
    WriteFile(dir / "plain/k.cl",
              "#include <g.h>\n__kernel void k(__global int* o) { o[0] = g(1); }\n");
    WriteFile(dir / "u.cl", "#include \"u.h\"\n" + kernel);
    // A header that cannot be read: without permission, or for the superuser, whom no permission
    // stops, a link to a file of the system that cannot be opened for reading at all.
    const std::string writeOnly = "/sys/bus/pci/rescan";
    bool canBeUnreadable = true;
    if (geteuid() != 0) {
        WriteFile(dir / "u.h", "#define U 1\n");
        fs::permissions(dir / "u.h", fs::perms::none);
    } else {
        std::error_code ec;
        canBeUnreadable = fs::exists(writeOnly, ec);
        fs::create_symlink(writeOnly, dir / "u.h", ec);
    }

    // The roads from the user's file to the compiler: ryx64 given the file; a copy of its text
    // elsewhere told the file it was read from (-source-file=), as the window's Build and the
    // servers' builds of a saved tab give it; and a copy of an edited text, the file on disk
    // holding the text before the edit, as for a tab with unsaved changes, against clang-15 on
    // the file holding the edited text.
    enum class Road { File, Copy, Edited };
    const struct {
        const char* name;
        std::string folder; // where both compilers run, inside the test's folder
        std::string input;
        std::vector<std::string> options;
        bool builds;
        bool copies = false; // also through the copy roads
    } cases[] = {
        {"a header's quoted include", "", "projQ/kq.cl", {"-I", "incQ", "-I", "incQ2"}, true, true},
        {"the same from inside the source's folder",
         "projQ",
         "kq.cl",
         {"-I", "../incQ", "-I", "../incQ2"},
         true,
         true},
        {"__FILE__ of every file", "", "ff.cl", {"-I", "inc"}, true, true},
        {"__FILE__ from another folder", "inc/sub", "../../ff.cl", {"-I", ".."}, true, true},
        {"__FILE__ by absolute names", "", dir / "ff.cl", {"-I", dir / "inc"}, true, true},
        {"__FILE__ of a source inside its -I folder", "", "inc/ff.cl", {"-I", "inc"}, true},
        {"__FILE__ in folders with a blank", "", "sp ace/ff.cl", {"-I", "sp ace/inc"}, true, true},
        {"__FILE__ of a source inside its -I folder with a blank",
         "",
         "sp ace/inc/ff.cl",
         {"-I", "sp ace/inc"},
         true},
        {"a byte order mark", "", "bom.cl", {}, true, true},
        {"a blank line", "", "a.cl", {}, true},
        {"a warning after an equal program", "", "b.cl", {}, true},
        {"the warning on a rebuild", "", "b.cl", {}, true},
        {"a folder with a blank", "", "sp ace/k.cl", {}, false, true},
        {"inside a folder with a blank", "sp ace", "k.cl", {}, false, true},
        {"a folder with a tab", "", tab + "/k.cl", {}, false},
        {"an absolute -I inside the source's folder",
         "",
         "plain/k.cl",
         {"-I", dir / "plain/inc"},
         false},
        {"the <built-in> line", "", "a.cl", {"-Dfloat2=int"}, false},
        {"an unreadable header", "", "u.cl", {}, false},
    };
    fs::create_directories(dir / "copy");
    for (const auto& c : cases) {
        if (std::string(c.name) == "an unreadable header" && !canBeUnreadable) {
            continue;
        }
        for (const Road road : {Road::File, Road::Copy, Road::Edited}) {
            if (road != Road::File && !c.copies) {
                continue;
            }
            SCOPED_TRACE(std::string(c.name) + (road == Road::Copy     ? " (a copy)"
                                                : road == Road::Edited ? " (an edited copy)"
                                                                       : ""));
            const std::string where = c.folder.empty() ? dir.path() : dir / c.folder;
            const std::string file =
                fs::path(c.input).is_absolute() ? c.input : where + "/" + c.input;
            const std::string copy = dir / ("copy/" + fs::path(c.input).filename().string());
            const std::string saved = ReadFile(file);
            const std::string text = road == Road::Edited ? saved + "\n#warning edited\n" : saved;
            std::string options;
            for (const std::string& word : c.options) {
                options +=
                    (options.empty() ? "" : " ") + Zavik::OpenCL::Tools::QuoteForDeviceShell(word);
            }
            if (road != Road::File) {
                WriteFile(copy, text);
                options = "-source-file=" + Zavik::OpenCL::Tools::QuoteForDeviceShell(c.input) +
                          (options.empty() ? "" : " " + options);
            }
            std::vector<std::string> args = {"-cmd=build",
                                             "-input=" + (road == Road::File ? c.input : copy),
                                             "-llvm=" + dir / "o.ll", "-ir=" + dir / "o.ir"};
            if (road != Road::File) {
                args.push_back("-llvm-spir64=" + dir / "s.ll");
            }
            if (!options.empty()) {
                args.push_back("-bo=" + options);
            }
            ToolRun run =
                RunRyx(args, where, {"USER=" + TestUser(), "POCL_CACHE_DIR=" + dir / "cache"});
            if (road != Road::File) {
                // The window names its copy by the tab's file.
                for (size_t at = run.out.find(copy); at != std::string::npos;
                     at = run.out.find(copy, at + c.input.size())) {
                    run.out.replace(at, copy.size(), c.input);
                }
            }
            std::vector<std::string> clangArgs = {"-x", "cl", "-cl-std=CL1.2", "-S", "-emit-llvm",
                                                  "-o", "-"};
            clangArgs.insert(clangArgs.end(), c.options.begin(), c.options.end());
            clangArgs.push_back(c.input);
            WriteFile(file, text);
            const ToolRun clang = RunTool(KIT_TEST_CLANG, clangArgs, where);
            WriteFile(file, saved);
            EXPECT_EQ(DiagnosticLines(run.out), DiagnosticLines(clang.err))
                << run.out << "\nclang-15:\n"
                << clang.err;
            EXPECT_EQ(Contains(run.out, "\nBuild succeeded!\n"), c.builds) << run.out;
            EXPECT_EQ(clang.exitCode == 0, c.builds) << clang.err;
            if (!c.builds) {
                continue;
            }
            const std::vector<std::string> strings = StringConstants(clang.out);
            EXPECT_EQ(StringConstants(ReadFile(dir / "o.ll")), strings) << "the LLVM text";
            // The binary's module has the runtime's library linked in after the program's own.
            std::vector<std::string> binaryStrings = StringConstants(BinaryModule(dir / "o.ir"));
            binaryStrings.resize(std::min(binaryStrings.size(), strings.size()));
            EXPECT_EQ(binaryStrings, strings) << "the program binary";
            if (road != Road::File) {
                // The SPIR generator, which the debugger's build runs too, reads the same files.
                EXPECT_EQ(StringConstants(ReadFile(dir / "s.ll")), strings) << "the SPIR text";
            }
        }
    }
    if (geteuid() != 0) {
        fs::permissions(dir / "u.h", fs::perms::owner_all);
    }
}
