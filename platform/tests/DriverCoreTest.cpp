// Tests of the driver's parts that need no OpenCL runtime.
#include "BuildLog.h"
#include "BuildOptions.h"
#include "CodeDumps.h"
#include "CpuChoice.h"
#include "FrontEnd.h"
#include "KeptModule.h"
#include "Language.h"
#include "ProgramBinary.h"

#include <common/CpuArchNames.h>

#include <llvm/AsmParser/Parser.h>
#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/raw_ostream.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace Zavik::OpenCL::Driver;

namespace {

struct OptionCase {
    const char* options;
    std::string forwarded;
    std::vector<std::string> llvmPaths;
    std::vector<std::string> asmPaths;
    bool valid;
};

TEST(BuildOptions, DumpOptionsAreTakenOutAndTheRestSplitAsAShellWould) {
    const OptionCase cases[] = {
        {nullptr, "", {}, {}, true},
        {"-DN=4", "-DN=4", {}, {}, true},
        {R"(-dump-opt-llvm="/t/a b/k.ll" -dump-opt-asm="/t/a b/k.s" -DN=4)",
         "-DN=4",
         {"/t/a b/k.ll"},
         {"/t/a b/k.s"},
         true},
        {"-cl-fast-relaxed-math -dump-opt-llvm=/t/k.ll  -DX",
         "-cl-fast-relaxed-math -DX",
         {"/t/k.ll"},
         {},
         true},
        {"-dump-opt-asm=/t/\"x y\"/k.s", "", {}, {"/t/x y/k.s"}, true},
        // A word with a blank reaches the runtime quoted after its option name, which the
        // runtime reads back as one piece; quotes and backslashes group as in a shell.
        {R"(-DMSG="a b" -dump-opt-llvm=/k.ll)", R"(-D"MSG=a b")", {"/k.ll"}, {}, true},
        {R"(-D 'M=1 + 2' -DN=a\ b -DEMPTY='')", R"(-D "M=1 + 2" -D"N=a b" -DEMPTY=)", {}, {}, true},
        // Each occurrence is a file of its own to write.
        {"-dump-opt-llvm=/a.ll -dump-opt-llvm=/b.ll", "", {"/a.ll", "/b.ll"}, {}, true},
        {"-dump-opt-llvm=", "", {""}, {}, false},
        {R"(-dump-opt-llvm="/never/closed)", "", {}, {}, false},
        {R"(-DX='open)", "", {}, {}, false},
        {"-DX=1 \\", "", {}, {}, false},
        // Only whole words are options of the driver.
        {"-Dx=-dump-opt-llvm=/k.ll", "-Dx=-dump-opt-llvm=/k.ll", {}, {}, true},
        // Debug information is not asked of the runtime.
        {"-g -cl-kernel-arg-info -gline", "-cl-kernel-arg-info -gline", {}, {}, true},
        // Include folders without blanks are given as written.
        {"-I /inc -I/x/y '-I/z'", "-I/inc -I/x/y -I/z", {}, {}, true},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.options ? c.options : "(null)");
        const BuildRequest request = splitBuildOptions(c.options);
        EXPECT_EQ(request.valid, c.valid);
        if (c.valid) {
            EXPECT_EQ(request.forwarded, c.forwarded);
        } else {
            EXPECT_FALSE(request.problem.empty());
        }
        EXPECT_EQ(request.llvmDumpPaths, c.llvmPaths);
        EXPECT_EQ(request.asmDumpPaths, c.asmPaths);
    }
}

// The language version and relative include folders: the runtime's compiler never looks in the
// working directory itself, so a folder is named from it; of several versions the last counts, as
// for the compiler, and goes to the compiler in the runtime's spelling, apart from the other
// options, as does a folder of -iquote, which the runtime's option check refuses.
TEST(BuildOptions, RelativeFoldersAreNamedFromTheWorkingDirectoryAndVersionsSpelledForTheRuntime) {
    const std::string cwd = std::filesystem::current_path().string();
    const BuildRequest request = splitBuildOptions(
        "-I inc -Isub/dir -cl-std=foo -DX -cl-std=CL3.0 -iquote q -cl-std=cl1.0 -iquoteq2");
    ASSERT_TRUE(request.valid);
    EXPECT_EQ(request.forwarded, "-I" + cwd + "/inc -I" + cwd + "/sub/dir -DX");
    EXPECT_EQ(request.languageVersions, std::vector<std::string>{"cl1.0"});
    EXPECT_EQ(request.languageWords, std::vector<std::string>{"-cl-std=CL1.0"});
    EXPECT_EQ(request.compilerOnlyWords,
              (std::vector<std::string>{"-iquote", cwd + "/q", "-iquote", cwd + "/q2"}));
    EXPECT_EQ(request.compilerWords,
              (std::vector<std::string>{"-I" + cwd + "/inc", "-I" + cwd + "/sub/dir", "-cl-std=foo",
                                        "-DX", "-cl-std=CL3.0", "-iquote" + cwd + "/q",
                                        "-cl-std=cl1.0", "-iquote" + cwd + "/q2"}));
    ASSERT_EQ(request.includeFolders.size(), 4u);
    EXPECT_EQ(request.includeFolders[0].written, "inc");
    EXPECT_FALSE(request.includeFolders[0].quoteOnly);
    EXPECT_EQ(request.includeFolders[2].written, "q");
    EXPECT_TRUE(request.includeFolders[2].quoteOnly);

    // An option missing its value is refused in the compiler's words, before the driver's own
    // options are looked at: a dump option after it is not its value.
    for (const char* options : {"-D", "-DX=1 -I", "-I inc -iquote", "-D -dump-opt-llvm=/t/k.ll"}) {
        const BuildRequest refused = splitBuildOptions(options);
        EXPECT_FALSE(refused.valid) << options;
        EXPECT_EQ(refused.problem.rfind("argument to '-", 0), 0u) << refused.problem;
    }
    EXPECT_TRUE(splitBuildOptions("-D -I").valid) << "-I is the name of the macro";

    EXPECT_EQ(compilerOnlyOption({}), "");
    EXPECT_EQ(compilerOnlyOption({kNoWorkingDirectory, "-cl-std=CL1.0"}),
              "-I/dev/null\t-working-directory=/dev/null\t-cl-std=CL1.0");
}

// The contents of the file a name under /proc/self/fd/ reaches; empty when it cannot be read.
std::string readNamed(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Macro options the runtime's option reading cannot carry are defined in a file it includes,
// all of them, in their order, as the compiler defines them from its command line; the other
// words go on as options, and a compiler given an argument vector gets them all as written.
TEST(BuildOptions, MacrosTheRuntimeCannotBeGivenAreDefinedInAFileInTheirOrder) {
    std::string file;
    {
        const BuildRequest request = splitBuildOptions(
            "-DMSG='\"a b\"' -w -D N '-DLINE=x\ty' -UOLD -I /inc -DONE -D'Q(v)=v+1' -cl-std=CL1.1");
        ASSERT_TRUE(request.valid) << request.problem;
        const std::string prefix = std::string("-w -I/inc -D") + kDefinitionsMacro + "=<";
        ASSERT_EQ(request.forwarded.compare(0, prefix.size(), prefix), 0) << request.forwarded;
        ASSERT_EQ(request.forwarded.back(), '>');
        file =
            request.forwarded.substr(prefix.size(), request.forwarded.size() - prefix.size() - 1);
        EXPECT_EQ(file.find_first_of(" \t\""), std::string::npos) << file;
        EXPECT_EQ(readNamed(file), "#define MSG \"a b\"\n#define N 1\n#define LINE x\ty\n"
                                   "#undef OLD\n#define ONE 1\n#define Q(v) v+1\n");
        EXPECT_EQ(
            request.compilerWords,
            (std::vector<std::string>{"-DMSG=\"a b\"", "-w", "-D", "N", "-DLINE=x\ty", "-UOLD",
                                      "-I/inc", "-DONE", "-DQ(v)=v+1", "-cl-std=CL1.1"}));
        EXPECT_EQ(request.languageVersions, std::vector<std::string>{"CL1.1"});
    }
    EXPECT_EQ(readNamed(file), "") << "the file outlives its build";

    // A value ends at a line end, as on the compiler's command line.
    EXPECT_EQ(definitionsOf({"-DA=1\n2", "-D", "B=\"x\""}), "#define A 1\n#define B \"x\"\n");
    // Options the runtime can be given stay options.
    EXPECT_EQ(splitBuildOptions(R"(-DA="b c" -UZ)").forwarded, R"(-D"A=b c" -UZ)");
}

TEST(BuildOptions, AnIncludeFolderWithABlankReachesTheCompilerByAnotherNameOfTheSameFolder) {
    char made[] = "/tmp/driver_core_test.XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string base = made;
    const std::string spaced = base + "/inc dir";
    ASSERT_EQ(mkdir(spaced.c_str(), 0700), 0);
    std::ofstream(spaced + "/h.h") << "#define H 1\n";

    std::string alias;
    {
        const BuildRequest request = splitBuildOptions(
            ("-DA=1 -I \"" + spaced + "\" -I/plain -I'" + base + "/missing dir' -DB").c_str());
        ASSERT_TRUE(request.valid);
        ASSERT_EQ(request.includeFolders.size(), 2u);
        alias = request.includeFolders[0].named;
        EXPECT_EQ(request.includeFolders[0].written, spaced);
        EXPECT_EQ(alias.find_first_of(" \t\""), std::string::npos) << alias;
        EXPECT_EQ(request.forwarded, "-DA=1 -I" + alias + " -I/plain -DB");
        // The compiler is shown the folder as written under the other name, by an overlay that
        // lasts as long as the request.
        ASSERT_EQ(request.compilerOnlyWords.size(), 2u);
        EXPECT_EQ(request.compilerOnlyWords[0], "-ivfsoverlay");
        alias = request.compilerOnlyWords[1];
        std::ifstream overlay(alias);
        const std::string document((std::istreambuf_iterator<char>(overlay)),
                                   std::istreambuf_iterator<char>());
        EXPECT_NE(document.find("'name': \"" + request.includeFolders[0].named +
                                "\", 'type': 'directory-remap', 'external-contents': \"" + spaced +
                                "\""),
                  std::string::npos)
            << document;
        // A header found through the other name is named after the folder the user gave.
        const LogContext context{"#include <h.h>\n", request.includeFolders, {}};
        EXPECT_EQ(rewriteBuildLog("error: " + request.includeFolders[0].named + "/h.h:1:9: bad\n",
                                  context),
                  "In file included from 1:1:\n" + spaced + "/h.h:1:9: error: bad\n");
    }
    std::ifstream closed(alias);
    EXPECT_FALSE(closed.is_open()) << "the overlay stays after its build";
    std::remove((spaced + "/h.h").c_str());
    rmdir(spaced.c_str());
    rmdir(made);
}

TEST(BuildLog, DiagnosticsTakeTheKitsForm) {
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
        // Inside a macro: where it is used, and where the macro's text was written.
        {"error: /c/tempfile_m.cl:3:10 <Spelling=/c/tempfile_m.cl:1:21>: use of 'Q'",
         "1:3:10: error: use of 'Q'\n1:1:21: note: expanded from here"},
        // A macro's argument: where it is written.
        {"error: /c/tempfile_m.cl:7:10 <Spelling=/c/tempfile_m.cl:7:13>: use of 'A'",
         "1:7:13: error: use of 'A'"},
        {"error: /c/tempfile_m.cl:10:2 <Spelling=/c/tempfile_m.cl:9:100>: x",
         "1:10:2: error: x\n1:9:100: note: expanded from here"},
        // A macro of the command line has no file to show.
        {"error: /c/tempfile_m.cl:1:38 <Spelling=<command line>:5:14>: expected ';'",
         "1:1:38: error: expected ';'"},
        // Other files are named by their absolute paths.
        {"error: /usr/include/x.h:3:4: bad", "/usr/include/x.h:3:4: error: bad"},
        // A name of a #line directive, which names no file, as written.
        {"error: other.cl:500:10: use of 'u'", "other.cl:500:10: error: use of 'u'"},
        {"Device foo failed to build the program", "Device foo failed to build the program"},
        {"error: no location here", "error: no location here"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rewriteBuildLog(c.in), c.out);
    }
    // Line structure, including a last line without a line feed, is kept.
    EXPECT_EQ(rewriteBuildLog("a\nerror: /t/tempfile_1.cl:1:2: m\n\nlast"),
              "a\n1:1:2: error: m\n\nlast");
}

TEST(BuildLog, AHeadersDiagnosticFollowsTheIncludesThatLedToIt) {
    char made[] = "/tmp/driver_core_test.XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string base = made;
    ASSERT_EQ(mkdir((base + "/sub").c_str(), 0700), 0);
    std::ofstream(base + "/outer.h") << "// outer\n#include \"sub/inner.h\"\n";
    std::ofstream(base + "/sub/inner.h") << "int inner;\n";
    const LogContext context{
        "#define X 1\n#include \"outer.h\"\n  #  include <sub/inner.h>\n", {{base, base}}, {}};
    const std::string log =
        "error: " + base + "/sub/inner.h:1:5: first\n" + "note: " + base +
        "/outer.h:1:1: a note\n" + "error: " + base + "/sub/inner.h:1:6: second\n" +
        "error: " + base + "/sub/inner.h:1:7: third\n" +
        "error: /c/tempfile_z.cl:9:1: in the source\n" + "error: " + base +
        "/outer.h:2:1: in outer\n" + "error: /elsewhere/unknown.h:1:1: not found from the source\n";
    EXPECT_EQ(rewriteBuildLog(log, context),
              "In file included from 1:2:\nIn file included from " + base + "/outer.h:2:\n" + base +
                  "/sub/inner.h:1:5: error: first\n" + base + "/outer.h:1:1: note: a note\n" +
                  "In file included from 1:2:\nIn file " + "included from " + base +
                  "/outer.h:2:\n" + base + "/sub/inner.h:1:6: error: second\n" + base +
                  "/sub/inner.h:1:7: error: third\n" + "1:9:1: error: in the source\n" +
                  "In file included from 1:2:\n" + base + "/outer.h:2:1: error: in outer\n" +
                  "/elsewhere/unknown.h:1:1: error: not found from the source\n");
    std::remove((base + "/sub/inner.h").c_str());
    std::remove((base + "/outer.h").c_str());
    rmdir((base + "/sub").c_str());
    rmdir(made);
}

// The front end tells the diagnostics; the runtime decides whether the build failed and adds
// what the front end cannot know (its linker's lines).
TEST(BuildLog, TheFrontEndsReportTellsTheDiagnosticsOfTheRuntimesBuild) {
    const std::string runtimeFailed = "warning: /c/tempfile_a.cl:1:33: no return\n"
                                      "error: /c/tempfile_a.cl:6:10: use of 'nope'\n"
                                      "error: /c/tempfile_a.cl:6:10: use of 'nope'\n"
                                      "Error(s) while linking: \n\n";
    const std::string report = "<stdin>:1:33: warning: no return [-Wreturn-type]\n"
                               "In file included from <stdin>:2:\n"
                               "./h.h:1:5: error: use of 'q'\n"
                               "<stdin>:1:9: note: previous definition is here\n"
                               "<stdin>:4:10: error: use of 'u'\n"
                               "<stdin>:2:18: note: expanded from macro 'OUTER'\n"
                               "<stdin>:1:23: note: expanded from macro 'INNER'\n"
                               "other.cl:500:1: fatal error: 'x.h' file not found\n"
                               "1 warning and 3 errors generated.\n";
    EXPECT_EQ(composeBuildLog(runtimeFailed, &report),
              "1:1:33: warning: no return [-Wreturn-type]\n"
              "In file included from 1:2:\n"
              "./h.h:1:5: error: use of 'q'\n"
              "1:1:9: note: previous definition is here\n"
              "1:4:10: error: use of 'u'\n"
              "1:2:18: note: expanded from macro 'OUTER'\n"
              "1:1:23: note: expanded from macro 'INNER'\n"
              "other.cl:500:1: fatal error: 'x.h' file not found\n"
              "Error(s) while linking: \n");

    // A build the runtime did not fail has no errors in its log, only the warnings and their
    // notes.
    const std::string runtimeBuilt = "warning: /c/tempfile_a.cl:1:33: no return\n";
    EXPECT_EQ(composeBuildLog(runtimeBuilt, &report),
              "1:1:33: warning: no return [-Wreturn-type]\n");

    // The runtime failed on what the front end did not see, or no front end ran, or it refused
    // its own command line: the runtime's own words, each diagnostic once, the built-in
    // functions named as the user calls them and the runtime's own headers left out.
    const std::string renamed =
        "error: /c/tempfile_b.cl:2:10 <Spelling=/usr/share/pocl/include/_builtin_renames.h:66:24>:"
        " call to '_cl_clamp' is ambiguous\n"
        "warning: /c/tempfile_b.cl:3:1: x\nwarning: /c/tempfile_b.cl:3:1: x\n";
    const std::string told = "1:2:10: error: call to 'clamp' is ambiguous\n1:3:1: warning: x\n";
    const std::string warningsOnly = "<stdin>:3:1: warning: x [-Wx]\n";
    const std::string refused = "clang: error: unknown argument: '-fnone'\n";
    EXPECT_EQ(composeBuildLog(renamed, &warningsOnly), told);
    EXPECT_EQ(composeBuildLog(renamed, nullptr), told);
    EXPECT_EQ(composeBuildLog(renamed, &refused), told);
    // Names the runtime did not make are left alone.
    EXPECT_EQ(composeBuildLog("error: /c/tempfile_b.cl:1:1: 'my_cl_x' and '_cl_'\n", nullptr),
              "1:1:1: error: 'my_cl_x' and '_cl_'\n");
}

// The front end lists the built-in candidates of an ambiguous call, placed at the call itself,
// only in some of its runs: the log is the same with or without them. Candidates with a
// declaration of their own are named where they are declared.
TEST(BuildLog, BuiltInCandidatesOfAnAmbiguousCallAreLeftOut) {
    const std::string runtime =
        "error: /c/tempfile_b.cl:2:10 <Spelling=/usr/share/pocl/include/_builtin_renames.h:66:24>:"
        " call to '_cl_clamp' is ambiguous\n"
        "error: /c/tempfile_b.cl:5:3: call to 'g' is ambiguous\n";
    const std::string clamp = "<stdin>:2:10: error: call to 'clamp' is ambiguous\n";
    const std::string builtIns = "<stdin>:2:10: note: candidate function\n"
                                 "<stdin>:2:10: note: candidate function\n";
    const std::string g = "<stdin>:5:3: error: call to 'g' is ambiguous\n"
                          "<stdin>:1:35: note: candidate function\n"
                          "<stdin>:5:3: note: candidate function\n"
                          "2 errors generated.\n";
    const std::string told = "1:2:10: error: call to 'clamp' is ambiguous\n"
                             "1:5:3: error: call to 'g' is ambiguous\n"
                             "1:1:35: note: candidate function\n";
    for (const std::string& report : {clamp + builtIns + g, clamp + g}) {
        EXPECT_EQ(composeBuildLog(runtime, &report), told) << report;
    }
}

TEST(BuildLog, TheFrontEndChecksInTheLanguageOfTheBuildWithTheDevicesExtensions) {
    DeviceLanguage device;
    device.defaultLanguageOption = "-cl-std=CL1.2";
    device.openclVersion = "300";
    device.imageSupport = true;
    device.extensions = {"cl_khr_fp64", "cl_khr_int64_base_atomics"};
    device.features = {"__opencl_c_fp64"};
    const std::vector<std::string> common = {"/c/clang",
                                             "-x",
                                             "cl",
                                             "-fsyntax-only",
                                             "-fno-color-diagnostics",
                                             "-fno-caret-diagnostics",
                                             "-fno-diagnostics-fixit-info",
                                             "-Qunused-arguments"};
    std::vector<std::string> expected = common;
    // The user's words before the device's macros, and no header from the working directory.
    expected.insert(expected.end(),
                    {"-cl-std=CL1.2", "-Xclang",
                     "-cl-ext=-all,+cl_khr_fp64,+cl_khr_int64_base_atomics", "-Xclang",
                     "-working-directory=/dev/null", "-DMSG=\"a b\"", "-I", "/my inc",
                     "-D__OPENCL_VERSION__=300", "-D__IMAGE_SUPPORT__=1", "-"});
    EXPECT_EQ(frontEndArguments("/c/clang", device, {"-DMSG=\"a b\"", "-I", "/my inc"}), expected);
    // OpenCL C 3.0 adds the device's optional features.
    device.defaultLanguageOption.clear();
    device.imageSupport = false;
    expected = common;
    expected.insert(expected.end(), {"-Xclang",
                                     "-cl-ext=-all,+cl_khr_fp64,+cl_khr_int64_base_atomics,"
                                     "+__opencl_c_fp64",
                                     "-Xclang", "-working-directory=/dev/null", "-cl-std=CL3.0",
                                     "-D__OPENCL_VERSION__=300", "-"});
    EXPECT_EQ(frontEndArguments("/c/clang", device, {"-cl-std=CL3.0"}), expected);
}

TEST(Language, ABuildIsInTheVersionItAsksForIfTheDeviceOffersItElseInItsHighest1x) {
    const std::vector<LanguageVersion> offered = versionsOf(
        {(3u << 22), (1u << 22) | (2u << 12), (1u << 22), (1u << 22) | (1u << 12), (1u << 22)});
    ASSERT_EQ(offered.size(), 4u);
    const std::string refusal20 = "-cl-std=CL2.0 asks for OpenCL C 2.0, which the device does "
                                  "not offer; it offers OpenCL C 1.0, 1.1, 1.2 and 3.0";
    const struct {
        std::vector<std::string> asked;
        std::string refusal;
        std::string defaultOption;
    } cases[] = {
        {{}, "", "-cl-std=CL1.2"},
        {{"CL1.1"}, "", ""},
        {{"cl1.2"}, "", ""},
        {{"CL3.0"}, "", ""},
        {{"CL2.0"}, refusal20, ""},
        {{"CL1.2", "CL2.0"}, refusal20, ""},
        // Values that name no version are the compiler's to judge.
        {{"CLC++"}, "", ""},
        {{"CL"}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked.empty() ? "(none)" : c.asked.back());
        const LanguageChoice choice = chooseLanguage(c.asked, offered);
        EXPECT_EQ(choice.refusal, c.refusal);
        EXPECT_EQ(choice.defaultOption, c.defaultOption);
    }
    // Nothing known of the device, nothing decided.
    EXPECT_EQ(chooseLanguage({"CL2.0"}, {}).refusal, "");
    EXPECT_EQ(chooseLanguage({}, {}).defaultOption, "");
    // A device of OpenCL C 3.0 alone has no 1.x version to default to.
    EXPECT_EQ(chooseLanguage({}, versionsOf({3u << 22})).defaultOption, "");
}

TEST(CpuChoice, TheKitsNamesPickALevelAndAnythingElseTheHostsHighestOfThem) {
    namespace Names = Zavik::OpenCL::Tools;
    const char* const hosts[] = {Names::kCpuNameAVX2, Names::kCpuNameSSE42, nullptr};
    for (const char* host : hosts) {
        SCOPED_TRACE(host ? host : "(no level of the kit)");
        EXPECT_EQ(cpuChoiceFor(Names::kCpuNameSSSE3, host).kernelLibrary, "ssse3");
        EXPECT_EQ(cpuChoiceFor(Names::kCpuNameSSE42, host).kernelLibrary, "sse41");
        EXPECT_EQ(cpuChoiceFor(Names::kCpuNameAVX, host).kernelLibrary, "avx");
        EXPECT_EQ(cpuChoiceFor(Names::kCpuNameAVX2, host).kernelLibrary, "avx2");
        EXPECT_EQ(cpuChoiceFor(Names::kCpuNameAVX2, host).cpuName, Names::kCpuNameAVX2);
        for (const char* other : {static_cast<const char*>(nullptr), "", "skylake", "CORE-AVX2"}) {
            EXPECT_EQ(cpuChoiceFor(other, host).cpuName, host ? host : "");
        }
    }
    EXPECT_EQ(cpuChoiceFor(nullptr, Names::kCpuNameSSE42).kernelLibrary, "sse41");
    EXPECT_TRUE(cpuChoiceFor(nullptr, nullptr).kernelLibrary.empty());
}

// The driver's view of LLVM, here the copy this test links (the driver takes the runtime's).
const LlvmApi& llvmApi() {
    static const LlvmApi api = [] {
        LlvmApi loaded;
        loaded.load(dlopen(nullptr, RTLD_NOW));
        return loaded;
    }();
    return api;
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
        const ProgramBinaryView view = classifyProgramBinary(llvmApi(), form.data(), form.size());
        ASSERT_EQ(view.kind, BinaryKind::Bitcode) << view.reason;
        EXPECT_EQ(std::vector<unsigned char>(view.data, view.data + view.size), bitcode);
    }
    EXPECT_EQ(container(bitcode, true).size(), bitcode.size() + 30);
    EXPECT_EQ(container(bitcode, false).size(), bitcode.size() + 26);
    // The binary the driver gives out is the 30-byte form.
    EXPECT_EQ(containerOf(bitcode.data(), bitcode.size()), container(bitcode, true));
}

TEST(ProgramBinary, ThirtyTwoBitModulesAndDamagedBinariesAreRefused) {
    ASSERT_TRUE(llvmApi().ready());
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
        EXPECT_EQ(classifyProgramBinary(llvmApi(), binary.data(), binary.size()).kind,
                  BinaryKind::Refused);
    }
    EXPECT_EQ(classifyProgramBinary(llvmApi(), nullptr, 0).kind, BinaryKind::Refused);
}

TEST(ProgramBinary, TriplesAreSortedByPointerWidth) {
    for (const char* triple : {"x86_64-pc-linux-gnu", "spir64-unknown-unknown", "spir64",
                               "aarch64-linux-gnu", "nvptx64-nvidia-cuda"}) {
        EXPECT_TRUE(isTriple64Bit(triple)) << triple;
    }
    for (const char* triple : {"spir-unknown-unknown", "spir", "i686-pc-linux-gnu", "nvptx", "",
                               "x86", "spir64x-unknown"}) {
        EXPECT_FALSE(isTriple64Bit(triple)) << triple;
    }
}

TEST(ProgramBinary, WithoutLlvmBitcodeIsRefusedAndTheRuntimesBinaryStillPasses) {
    const LlvmApi none;
    const std::vector<unsigned char> bitcode = bitcodeFor("x86_64-pc-linux-gnu");
    EXPECT_EQ(classifyProgramBinary(none, bitcode.data(), bitcode.size()).kind,
              BinaryKind::Refused);
    const unsigned char compiled[] = {'p', 'o', 'c', 'l', 'b', 'i', 'n', 0, 1};
    EXPECT_EQ(classifyProgramBinary(none, compiled, sizeof compiled).kind, BinaryKind::Compiled);
}

// The runtime's own binary around a module: a list of named entries (32-bit name length, name,
// 32-bit content length, content) behind its header.
std::vector<unsigned char> compiledBinaryOf(const std::vector<unsigned char>& bitcode) {
    std::vector<unsigned char> binary = {'p', 'o', 'c', 'l', 'b', 'i', 'n', 0, 9, 9, 9, 9};
    const std::string entry = "/program.bc";
    putLittleEndian(binary, entry.size(), 4);
    binary.insert(binary.end(), entry.begin(), entry.end());
    putLittleEndian(binary, bitcode.size(), 4);
    binary.insert(binary.end(), bitcode.begin(), bitcode.end());
    return binary;
}

TEST(ProgramBinary, TheModuleIsFoundInTheCompilersOwnBinary) {
    const std::vector<unsigned char> bitcode = bitcodeFor("x86_64-pc-linux-gnu");
    std::vector<unsigned char> binary = compiledBinaryOf(bitcode);

    EXPECT_EQ(classifyProgramBinary(llvmApi(), binary.data(), binary.size()).kind,
              BinaryKind::Compiled);
    const ProgramBinaryView module = moduleOfCompiledBinary(binary.data(), binary.size());
    ASSERT_EQ(module.kind, BinaryKind::Bitcode);
    EXPECT_EQ(std::vector<unsigned char>(module.data, module.data + module.size), bitcode);

    // A length that runs past the end is not believed.
    binary.resize(binary.size() - 1);
    EXPECT_EQ(moduleOfCompiledBinary(binary.data(), binary.size()).kind, BinaryKind::Refused);
}

// A module with a kernel, the helpers it calls, dead local code and data, an exported
// function nothing calls and CPU attributes, the way the compiler leaves its program.
const char kProgramText[] = R"(
target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

@table = internal constant [4 x i32] [i32 1, i32 2, i32 3, i32 4]
@message = private unnamed_addr constant [3 x i8] c"hi\00"
@shared = internal global i32 0
@exported = global i32 1

define internal i32 @onlyFromDead() {
  %v = load i32, ptr @shared
  ret i32 %v
}

define internal i32 @dead() {
  %v = call i32 @onlyFromDead()
  %c = load i8, ptr getelementptr inbounds ([3 x i8], ptr @message, i64 0, i64 1)
  %w = zext i8 %c to i32
  %r = add i32 %v, %w
  ret i32 %r
}

define internal <8 x float> @scaled(<8 x float> %x, <8 x float> %y) #0 {
  %p = fmul <8 x float> %x, %y
  %s = fadd <8 x float> %p, %y
  ret <8 x float> %s
}

define void @kernel(ptr %out, ptr %in) #0 {
  %x = load <8 x float>, ptr %in
  %v = call <8 x float> @scaled(<8 x float> %x, <8 x float> %x)
  store <8 x float> %v, ptr %out
  ret void
}

define i32 @helper() #1 {
  ret i32 1
}

attributes #0 = { noinline nounwind "target-cpu"="haswell" "target-features"="+avx2,+avx,+fma" "tune-cpu"="generic" }
attributes #1 = { nounwind "target-features"="+avx" }
)";

std::unique_ptr<llvm::Module> parseProgram(llvm::LLVMContext& context) {
    llvm::SMDiagnostic error;
    std::unique_ptr<llvm::Module> module = llvm::parseAssemblyString(kProgramText, error, context);
    EXPECT_TRUE(module) << error.getMessage().str();
    return module;
}

// The module of an LLVM text, as bitcode.
std::vector<unsigned char> bitcodeOfText(const char* text) {
    llvm::LLVMContext context;
    llvm::SMDiagnostic error;
    std::unique_ptr<llvm::Module> module = llvm::parseAssemblyString(text, error, context);
    EXPECT_TRUE(module) << error.getMessage().str();
    if (!module) {
        return {};
    }
    std::string bytes;
    llvm::raw_string_ostream out(bytes);
    llvm::WriteBitcodeToFile(*module, out);
    out.flush();
    return {bytes.begin(), bytes.end()};
}

std::vector<unsigned char> programBitcode() {
    return bitcodeOfText(kProgramText);
}

TEST(CodeDumps, UnreferencedLocalDefinitionsGoUntilNoneIsLeft) {
    ASSERT_TRUE(llvmApi().ready());
    llvm::LLVMContext context;
    std::unique_ptr<llvm::Module> module = parseProgram(context);
    removeUnreferencedDefinitions(llvmApi(), llvm::wrap(module.get()));
    // @shared is freed only once @onlyFromDead, freed by @dead, has gone; @message is still
    // named by a constant expression that outlived @dead.
    for (const char* gone : {"dead", "onlyFromDead"}) {
        EXPECT_EQ(module->getFunction(gone), nullptr) << gone;
    }
    for (const char* gone : {"table", "message", "shared"}) {
        EXPECT_EQ(module->getNamedGlobal(gone), nullptr) << gone;
    }
    for (const char* kept : {"kernel", "scaled", "helper"}) {
        EXPECT_NE(module->getFunction(kept), nullptr) << kept;
    }
    EXPECT_NE(module->getNamedGlobal("exported"), nullptr);
}

TEST(CodeDumps, RetargetingReplacesTheCpuAndDropsFeatureLists) {
    ASSERT_TRUE(llvmApi().ready());
    llvm::LLVMContext context;
    std::unique_ptr<llvm::Module> module = parseProgram(context);
    retargetModule(llvmApi(), llvm::wrap(module.get()), "corei7");
    for (const char* name : {"kernel", "scaled"}) {
        const llvm::Function* function = module->getFunction(name);
        EXPECT_EQ(function->getFnAttribute("target-cpu").getValueAsString(), "corei7");
        EXPECT_FALSE(function->hasFnAttribute("target-features"));
        EXPECT_FALSE(function->hasFnAttribute("tune-cpu"));
        EXPECT_TRUE(function->hasFnAttribute(llvm::Attribute::NoInline));
    }
    // A function that named no CPU gets none, but loses its feature list.
    const llvm::Function* helper = module->getFunction("helper");
    EXPECT_FALSE(helper->hasFnAttribute("target-cpu"));
    EXPECT_FALSE(helper->hasFnAttribute("target-features"));
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::string scratchDirectory(const std::string& name) {
    const char* home = std::getenv("KIT_TEST_HOME");
    std::string dir = std::string(home ? home : "/tmp") + "/" + name + " dir";
    mkdir(dir.c_str(), 0700);
    return dir;
}

TEST(CodeDumps, TextAndAssemblyOfTheProgramTheAssemblyForTheCpu) {
    ASSERT_TRUE(llvmApi().ready());
    const std::vector<unsigned char> bitcode = programBitcode();
    const std::string dir = scratchDirectory("dumps");
    const struct {
        const char* cpu;
        bool wide; // 256-bit registers expected
    } cases[] = {{"", true}, {"core-avx2", true}, {"corei7", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cpu);
        const DumpRequestPaths paths{{dir + "/k.ll"}, {dir + "/k.s"}};
        EXPECT_EQ(writeCodeDumps(llvmApi(), bitcode.data(), bitcode.size(), paths, c.cpu), "");
        const std::string text = readFile(paths.llvmPaths[0]);
        EXPECT_NE(text.find("define void @kernel("), std::string::npos) << text;
        EXPECT_NE(text.find("define i32 @helper("), std::string::npos);
        EXPECT_NE(text.find("@exported = global"), std::string::npos);
        EXPECT_EQ(text.find("@table"), std::string::npos);
        EXPECT_EQ(text.find("@dead"), std::string::npos);
        // The text is the program as built; only the assembly follows `cpu`.
        EXPECT_NE(text.find("\"target-cpu\"=\"haswell\""), std::string::npos);
        const std::string assembly = readFile(paths.asmPaths[0]);
        EXPECT_NE(assembly.find("\nkernel:"), std::string::npos) << assembly;
        EXPECT_NE(assembly.find("\nhelper:"), std::string::npos);
        EXPECT_EQ(assembly.find("dead"), std::string::npos);
        EXPECT_EQ(assembly.find("table"), std::string::npos);
        EXPECT_EQ(assembly.find("%ymm") != std::string::npos, c.wide) << assembly;
        EXPECT_NE(assembly.find(c.wide ? "%ymm" : "%xmm"), std::string::npos);
    }
}

TEST(CodeDumps, AFailedDumpLeavesNoFile) {
    ASSERT_TRUE(llvmApi().ready());
    const std::vector<unsigned char> bitcode = programBitcode();
    const std::string dir = scratchDirectory("failed dumps");
    const std::string text = dir + "/k.ll";
    const std::string assembly = dir + "/k.s";
    std::vector<unsigned char> damaged = bitcode;
    damaged.resize(damaged.size() / 2);
    const LlvmApi none;
    EXPECT_NE(writeCodeDumps(llvmApi(), damaged.data(), damaged.size(), {{text}, {assembly}}, ""),
              "");
    EXPECT_NE(writeCodeDumps(none, bitcode.data(), bitcode.size(), {{text}, {assembly}}, ""), "");
    EXPECT_FALSE(exists(text));
    EXPECT_FALSE(exists(assembly));

    // Each dump is made or not on its own, and the failure names the one that is missing.
    const std::string missing = dir + "/missing/k";
    EXPECT_EQ(
        writeCodeDumps(llvmApi(), bitcode.data(), bitcode.size(), {{text}, {missing + ".s"}}, ""),
        "no assembly code dump: cannot write " + missing + ".s\n");
    EXPECT_TRUE(exists(text));
    EXPECT_FALSE(exists(missing + ".s"));
    std::remove(text.c_str());
    EXPECT_EQ(writeCodeDumps(llvmApi(), bitcode.data(), bitcode.size(),
                             {{missing + ".ll"}, {assembly}}, ""),
              "no LLVM code dump: cannot write " + missing + ".ll\n");
    EXPECT_TRUE(exists(assembly));
    std::remove(assembly.c_str());
    EXPECT_EQ(writeCodeDumps(llvmApi(), damaged.data(), damaged.size(), {{text}, {assembly}}, ""),
              "no LLVM code dump: the built code is unreadable LLVM bitcode\n"
              "no assembly code dump: the built code is unreadable LLVM bitcode\n");
    // Nothing asked for, nothing to do.
    EXPECT_EQ(writeCodeDumps(none, damaged.data(), damaged.size(), {}, ""), "");
}

// What a build leaves behind: the runtime's work-item functions linked in, reading the context
// it fills in for each launch, and the program's own code calling them.
const char kBuiltText[] = R"(
target triple = "x86_64-pc-linux-gnu"

@_local_id_x = external global i64
@_group_id_x = external global i64
@_local_size_x = external global i64
@_work_dim = external global i32

define i64 @_Z12get_local_idj(i32 %d) {
  %v = load i64, ptr @_local_id_x
  ret i64 %v
}

define i64 @_Z13get_global_idj(i32 %d) {
  %g = load i64, ptr @_group_id_x
  %s = load i64, ptr @_local_size_x
  %l = call i64 @_Z12get_local_idj(i32 %d)
  %p = mul i64 %g, %s
  %r = add i64 %p, %l
  ret i64 %r
}

define i32 @_Z12get_work_dimv() {
  %v = load i32, ptr getelementptr (i32, ptr @_work_dim, i64 0)
  ret i32 %v
}

define float @_Z4fminff(float %a, float %b) {
  %c = fcmp olt float %a, %b
  %r = select i1 %c, float %a, float %b
  ret float %r
}

define i64 @helper(i32 %d) {
  %v = call i64 @_Z12get_local_idj(i32 %d)
  ret i64 %v
}

define spir_kernel void @k(ptr %out) {
  %i = call i64 @_Z13get_global_idj(i32 0)
  %h = call i64 @helper(i32 0)
  %w = call i32 @_Z12get_work_dimv()
  %m = call float @_Z4fminff(float 1.0, float 2.0)
  %p = getelementptr i64, ptr %out, i64 %i
  store i64 %h, ptr %p
  ret void
}

define spir_kernel void @direct(ptr %out) {
  %v = load i64, ptr @_local_id_x
  store i64 %v, ptr %out
  ret void
}
)";

TEST(ProgramBinary, ABuildsModuleIsMadeFitToBeBuiltAgain) {
    const std::vector<unsigned char> built = bitcodeOfText(kBuiltText);
    const std::vector<unsigned char> rebuildable =
        rebuildableModule(llvmApi(), built.data(), built.size());
    ASSERT_FALSE(rebuildable.empty());

    llvm::LLVMContext context;
    auto parsed = llvm::parseBitcodeFile(
        llvm::MemoryBufferRef(
            llvm::StringRef(reinterpret_cast<const char*>(rebuildable.data()), rebuildable.size()),
            "rebuildable"),
        context);
    ASSERT_TRUE(static_cast<bool>(parsed));
    const llvm::Module& module = **parsed;
    EXPECT_FALSE(llvm::verifyModule(module, &llvm::errs()));
    const struct {
        const char* name;
        bool defined;
    } functions[] = {// Work-item functions read the launch context: the next build links them anew.
                     {"_Z12get_local_idj", false},
                     {"_Z13get_global_idj", false},
                     {"_Z12get_work_dimv", false},
                     // The rest of the library and the program's own code stay.
                     {"_Z4fminff", true},
                     {"helper", true},
                     {"k", true},
                     {"direct", true}};
    for (const auto& f : functions) {
        const llvm::Function* function = module.getFunction(f.name);
        ASSERT_NE(function, nullptr) << f.name;
        EXPECT_EQ(!function->isDeclaration(), f.defined) << f.name;
    }
    // The calls still reach the functions by their names.
    const llvm::Function* kernel = module.getFunction("k");
    std::vector<std::string> callees;
    for (const llvm::BasicBlock& block : *kernel) {
        for (const llvm::Instruction& instruction : block) {
            if (const auto* call = llvm::dyn_cast<llvm::CallInst>(&instruction)) {
                callees.push_back(call->getCalledFunction()->getName().str());
            }
        }
    }
    EXPECT_EQ(callees, (std::vector<std::string>{"_Z13get_global_idj", "helper",
                                                 "_Z12get_work_dimv", "_Z4fminff"}));

    std::vector<unsigned char> cut = built;
    cut.resize(cut.size() / 2);
    EXPECT_TRUE(rebuildableModule(llvmApi(), cut.data(), cut.size()).empty());
}

// An earlier kit's binary, made for the processor's widest instruction set before the kit chose
// its default level itself, is built again from its module; one made for a processor whose code
// this one may not run, or for another target, is not.
TEST(ProgramBinary, AnEarlierBinaryIsBuiltAgainOnlyWhenThisProcessorRunsItsCode) {
    const auto moduleFor = [](const std::string& triple, const std::string& cpu) {
        const std::string text =
            "target triple = \"" + triple +
            "\"\n"
            "define spir_kernel void @k(ptr %out) #0 {\n  store i32 1, ptr %out\n  ret void\n}\n" +
            (cpu.empty() ? "attributes #0 = { nounwind }\n"
                         : "attributes #0 = { \"target-cpu\"=\"" + cpu + "\" }\n");
        const std::vector<unsigned char> binary = compiledBinaryOf(bitcodeOfText(text.c_str()));
        return moduleMadeOnThisProcessor(llvmApi(), binary.data(), binary.size());
    };
    EXPECT_FALSE(moduleFor("x86_64-pc-linux-gnu", "x86-64").empty());
    EXPECT_FALSE(moduleFor("x86_64-pc-linux-gnu", "core2").empty());
    EXPECT_TRUE(moduleFor("x86_64-pc-linux-gnu", "a-future-processor").empty());
    EXPECT_TRUE(moduleFor("x86_64-pc-linux-gnu", "").empty());
    EXPECT_TRUE(moduleFor("aarch64-unknown-linux-gnu", "x86-64").empty());
    EXPECT_TRUE(hostRunsCodeFor("x86-64"));
    EXPECT_FALSE(hostRunsCodeFor("cortex-a53"));
    const std::vector<unsigned char> bare = bitcodeFor("x86_64-pc-linux-gnu");
    EXPECT_TRUE(moduleMadeOnThisProcessor(llvmApi(), bare.data(), bare.size()).empty());
}

// How another process replacing the runtime's file of a module looks to a reader: each step is
// what the file holds at the next reading.
TEST(KeptModule, AModuleIsTakenOnlyWholeAndWaitedForWhileItIsReplaced) {
    const std::vector<unsigned char> whole = programBitcode();
    std::vector<unsigned char> cut = whole;
    cut.resize(cut.size() / 2);
    const std::vector<unsigned char> missing; // stands for no file at all
    const std::string path = scratchDirectory("kept module") + "/program.bc";
    const auto put = [&](const std::vector<unsigned char>& bytes) {
        std::remove(path.c_str());
        if (&bytes != &missing) {
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        }
    };
    const struct {
        const char* what;
        std::vector<const std::vector<unsigned char>*> steps; // the first before the first reading
        bool read;
        size_t waits;
        const char* failure;
    } cases[] = {
        {"whole at once", {&whole}, true, 0, ""},
        {"written while waited for", {&missing, &whole}, true, 1, ""},
        {"cut, then replaced", {&cut, &missing, &whole}, true, 2, ""},
        {"never there", {&missing, &missing, &missing}, false, 2, "is missing: "},
        {"never whole", {&cut, &cut, &cut}, false, 2, "is not whole LLVM bitcode: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        size_t step = 0;
        put(*c.steps[step]);
        size_t waits = 0;
        std::string failure = "stale";
        const std::vector<unsigned char> bytes = readKeptModule(
            llvmApi(), path, static_cast<int>(c.steps.size()),
            [&] {
                ++waits;
                put(*c.steps[++step]);
            },
            failure);
        EXPECT_EQ(!bytes.empty(), c.read);
        if (c.read) {
            EXPECT_EQ(bytes, whole);
            EXPECT_EQ(failure, "");
        } else {
            EXPECT_NE(failure.find(c.failure + path), std::string::npos) << failure;
        }
        EXPECT_EQ(waits, c.waits);
    }
    std::string failure;
    EXPECT_TRUE(readKeptModule(
                    LlvmApi(), path, 3, [] {}, failure)
                    .empty());
    EXPECT_NE(failure.find("unavailable"), std::string::npos) << failure;
}

} // namespace
