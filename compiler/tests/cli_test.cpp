// The command line of the real program: every option, every refusal and its exit code.
//
// No OpenCL platform is registered here, so every command that gets as far as the build fails
// quickly with a log and exit code 0; what the runs write is the parser's doing.
#include "RunTool.h"

#include "common/KitError.h"
#include "cpudetect/CPUDetect.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

using namespace compiler_test;

namespace {

const std::string kVersion = "Vornak for OpenCL API - compiler command line, version 2.3.3.246";

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        help = ReadFile(FixtureDir() + "/help.txt");
        ASSERT_FALSE(help.empty());
        std::filesystem::create_directory(dir / "novendors");
        WriteFile(dir / "k.cl", ReadFile(FixtureDir() + "/good.cl"));
        WriteFile(dir / "blank.cl", " \t\n\r\n   \n");
        std::filesystem::create_directory(dir / "sub");
    }

    ToolRun Run(const std::vector<std::string>& args) {
        return RunRyx(args, dir.path(), {"OCL_ICD_VENDORS=" + dir / "novendors"});
    }

    TempDir dir;
    std::string help;
};

// What a refused command line prints: exactly this text and then, when asked, the help.
struct Refusal {
    std::vector<std::string> args;
    int code;
    std::string text;
    bool withHelp;
};

} // namespace

TEST_F(CliTest, VersionHelpAndNoArguments) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
    };
    const Case cases[] = {
        {{}, 4, "No input parameters\n" + help},
        {{"-version"}, 0, kVersion + "\n"},
        {{"-Version"}, 0, kVersion + "\n"},
        {{" -VERSION\t"}, 0, kVersion + "\n"},
        {{"-help"}, 0, help},
        {{"-HELP"}, 0, help},
        {{"-help", "-whatever"}, 0, help},
    };
    for (const Case& c : cases) {
        const ToolRun run = Run(c.args);
        const std::string what = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_EQ(run.exitCode, c.code) << what;
        EXPECT_EQ(run.out, c.out) << what;
        EXPECT_EQ(run.err, "") << what;
    }
}

TEST_F(CliTest, RefusalsPrintTheirTextAndExitCode) {
    const std::string absent = dir / "absent.ir";
    const std::string kOpenQuote = "Incorrect usage of the -BO option: a quote is left open or the "
                                   "options end in a lone backslash\n";
    const std::string kSpirOfALink = "SPIR outputs (-spir32, -spir64, -llvm-spir32, -llvm-spir64) "
                                     "are made from OpenCL C source and cannot be made by the link "
                                     "command\n";
    const Refusal cases[] = {
        // The command argument.
        {{"-cmd"}, 5, "Incorrect usage of the -CMD command\n", true},
        {{"-cmd="}, 5, "Incorrect usage of the -CMD command\n", true},
        {{"-cmd=run", "-input=k.cl"}, 5, "Unrecognized command type: RUN\n\n", true},
        {{"-versions"}, 5, "Unrecognized argument: -VERSIONS\n\n", true},
        {{"k.cl"}, 5, "Unrecognized argument: K.CL\n\n", true},
        // The input argument.
        {{"-cmd=build"}, 3, "No input file was supplied\n\n", true},
        {{"-cmd=compile", "k.cl"},
         3,
         "If command is 'build'/'compile' must use '-input' argument. Please provide an input "
         "file.\n",
         false},
        {{"-cmd=build", "-input="}, 5, "Incorrect usage of the -INPUT command\n", true},
        {{"-input="},
         5,
         "No command specified, using 'build' as default\nIncorrect usage of the -INPUT "
         "command\n",
         true},
        {{"-cmd=build", "-input=missing.cl"}, 3, "Input file doesn't exist\n", false},
        {{"-cmd=build", "-input=missing.cl/k.cl"}, 3, "Input file doesn't exist\n", false},
        {{"-cmd=build", "-input=sub"},
         3,
         "Cannot read the input file " + dir / "sub" + ": is a directory\n",
         false},
        {{"-cmd=compile", "-input=sub/"},
         3,
         "Cannot read the input file " + dir / "sub/" + ": is a directory\n",
         false},
        // Link's binaries.
        {{"-cmd=link"},
         3,
         "Binary file list can't be empty when using link command. Plese add "
         "-binary=<path1,path2...>\n",
         false},
        {{"-cmd=link", "-binary=" + absent},
         3,
         "Binary file " + absent + " doesn't exist\n",
         false},
        {{"-cmd=link", "-binary=k.cl,,blank.cl"}, 3, "Binary file  doesn't exist\n", false},
        // Options refused at once.
        {{"-cmd=build", "-input=k.cl", "-targetos=android"},
         5,
         "Unrecognized option flag: -targetos=android\n\n",
         true},
        {{"-cmd=build", "-input=k.cl", "-stripped"},
         5,
         "Unrecognized option flag: -stripped\n\n",
         true},
        {{"-cmd=build", "-input=k.cl", "-vsx"}, 5, "Unrecognized option flag: -vsx\n\n", true},
        {{"-cmd=build", "-input=k.cl", "-input=k.cl"},
         5,
         "Unrecognized option flag: -input=k.cl\n\n",
         true},
        {{"-cmd=build", "-input=k.cl", "-simd=ssse3"},
         5,
         "Unrecognized architecture: SSSE3\n\n",
         true},
        {{"-cmd=build", "-input=k.cl", "-simd="},
         5,
         "Incorrect usage of the -SIMD option\nUnrecognized architecture: \n\n",
         true},
        {{"-cmd=build", "-input=k.cl", "-simd=avx", "-simd"},
         5,
         "Incorrect usage of the -SIMD option\n\n",
         true},
        {{"-cmd=build", "-input=k.cl", "-device=xpu"}, 5, "Unrecognized device: XPU\n\n", true},
        {{"-cmd=build", "-input=k.cl", "-device="},
         5,
         "Incorrect usage of the -DEVICE option\n\n",
         true},
        {{"-cmd=build", "-input=k.cl", "-quillon"},
         5,
         "Quillon is only implemented on Windows\n",
         false},
        {{"-cmd=build", "-input=k.cl", "-QUILLON=on", "-vs"},
         5,
         "Quillon is only implemented on Windows\n",
         false},
        // Malformed values, collected in argument order and printed after the last option.
        {{"-cmd=build", "-input=k.cl", "-output="},
         5,
         "Incorrect usage of the -OUTPUT option\n\n",
         true},
        {{"-cmd=build", "-input=k.cl", "-llvm-spir32="},
         5,
         "Incorrect usage of the -LLVM-SPIR32 option\n\n",
         true},
        {{"-cmd=build", "-input=k.cl", "-llvm-spir64x"},
         5,
         "Incorrect usage of the -LLVM-SPIR64 option\n\n",
         true},
        {{"-cmd=build", "-input=k.cl", "-llvm-spir"},
         5,
         "Incorrect usage of the -LLVM option\n\n",
         true},
        {{"-cmd=build", "-input=k.cl", "-ir="}, 5, "Incorrect usage of the -IR option\n\n", true},
        {{"-cmd=build", "-input=k.cl", "-spir32="},
         5,
         "Incorrect usage of the -SPIR32 option\n\n",
         true},
        {{"-cmd=build", "-input=k.cl", "-spir64="},
         5,
         "Incorrect usage of the -SPIR64 option\n\n",
         true},
        {{"-cmd=build", "-input=k.cl", "-asm="}, 5, "Incorrect usage of the -ASM option\n\n", true},
        {{"-cmd=build", "-input=k.cl", "-boX"}, 5, "Incorrect usage of the -BO option\n\n", true},
        {{"-cmd=link", "-binary="}, 5, "Incorrect usage of the -BINARY option\n\n", true},
        // Build options a shell would refuse, each -bo value on its own (the help is for -help),
        // in VS mode too.
        {{"-cmd=build", "-input=k.cl", "-bo=-I \"unterminated"}, 5, kOpenQuote, false},
        {{"-cmd=compile", "-input=k.cl", "-bo=-DA='1", "-bo=2'"}, 5, kOpenQuote, false},
        {{"-cmd=build", "-input=k.cl", "-output=", "-bo=-DX=abc\\"}, 5, kOpenQuote, false},
        {{"-cmd=build", "-input=k.cl", "-vs", "-bo=\\"}, 5, kOpenQuote, false},
        // SPIR is made from source; a link has compiled programs only.
        {{"-cmd=link", "-binary=k.cl", "-spir64"}, 5, kSpirOfALink, false},
        {{"-cmd=link", "-binary=k.cl,blank.cl", "-output=l.log", "-llvm-spir32=l.ll", "-ir"},
         5,
         kSpirOfALink,
         false},
        {{"-cmd=build", "-input=k.cl", "-output=", "-bo=-DX", "-asmx", "-llvm="},
         5,
         "Incorrect usage of the -OUTPUT option\nIncorrect usage of the -ASM option\n"
         "Incorrect usage of the -LLVM option\n\n",
         true},
    };
    for (const Refusal& c : cases) {
        std::string what;
        for (const std::string& a : c.args) {
            what += a + " ";
        }
        const ToolRun run = Run(c.args);
        EXPECT_EQ(run.exitCode, c.code) << what;
        EXPECT_EQ(run.out, c.text + (c.withHelp ? help : "")) << what;
        EXPECT_EQ(run.err, "") << what;
    }
    // No refusal wrote a file.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 4u) << "k.cl, blank.cl, sub and novendors only";
}

// A file the user running the compiler may not read is refused by name and reason. The run is
// made as an unprivileged user when the test runs as root, whom permissions do not stop.
// Only a regular file of a size a source or binary can have is read: a device, a FIFO without a
// writer or a directory is refused at once with its reason (reading /dev/zero would fill the
// memory and a FIFO would wait for ever), and so is a file above the bound, with its size.
TEST_F(CliTest, InputsThatAreNoRegularFilesAreRefusedAtOnce) {
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    WriteFile(dir / "big.cl", "x");
    ASSERT_EQ(truncate((dir / "big.cl").c_str(), 268435457), 0); // sparse: takes no room
    const std::string tooBig = ": is 268435457 bytes, more than the 268435456 bytes allowed\n";
    const Refusal cases[] = {
        {{"-cmd=build", "-input=/dev/zero"},
         3,
         "Cannot read the input file /dev/zero: is a device\n",
         false},
        {{"-cmd=compile", "-input=fifo"},
         3,
         "Cannot read the input file " + dir / "fifo" + ": is a FIFO\n",
         false},
        {{"-cmd=build", "-input=big.cl"},
         3,
         "Cannot read the input file " + dir / "big.cl" + tooBig,
         false},
        {{"-cmd=link", "-binary=/dev/zero"},
         3,
         "Cannot read the binary file /dev/zero: is a device\n",
         false},
        {{"-cmd=link", "-binary=k.cl,fifo"},
         3,
         "Cannot read the binary file fifo: is a FIFO\n",
         false},
        {{"-cmd=link", "-binary=sub"},
         3,
         "Cannot read the binary file sub: is a directory\n",
         false},
        {{"-cmd=link", "-binary=big.cl"}, 3, "Cannot read the binary file big.cl" + tooBig, false},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.args.back());
        const ToolRun run = RunTool(KitBin() + "/ryx64", c.args, dir.path(),
                                    {"OCL_ICD_VENDORS=" + dir / "novendors"}, "", 20);
        EXPECT_EQ(run.exitCode, c.code);
        EXPECT_EQ(run.out, c.text);
    }
}

TEST_F(CliTest, UnreadableInputIsNamedWithItsReason) {
    WriteFile(dir / "secret.cl", ReadFile(FixtureDir() + "/good.cl"));
    ASSERT_EQ(chmod((dir / "secret.cl").c_str(), 0), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::vector<std::string> args{"-cmd=build", "-input=secret.cl"};
    ToolRun run;
    if (geteuid() != 0) {
        run = Run(args);
    } else {
        // User 65534 may not be able to enter the checkout (a clone inside a directory of mode
        // 0700, such as root's home, is closed to it): the program, and the leak checker's
        // suppressions a sanitizer build reads at its end, are run from copies in the test's
        // directory, which that user can enter.
        const std::string program = dir / "ryx64";
        std::filesystem::copy_file(KitBin() + "/ryx64", program);
        std::vector<std::string> env{"OCL_ICD_VENDORS=" + dir / "novendors"};
        std::string leakOptions = EnvOr("LSAN_OPTIONS", "");
        const auto suppressions = leakOptions.find("suppressions=");
        if (suppressions != std::string::npos) {
            const auto from = suppressions + 13;
            const auto to = std::min(leakOptions.find(':', from), leakOptions.size());
            std::filesystem::copy_file(leakOptions.substr(from, to - from), dir / "leaks.supp");
            leakOptions.replace(from, to - from, dir / "leaks.supp");
            env.push_back("LSAN_OPTIONS=" + leakOptions);
        }
        const kit_test::ChildResult child = kit_test::RunInChild([&]() -> std::string {
            if (setgid(65534) != 0 || setuid(65534) != 0) {
                throw KitError("cannot become user 65534");
            }
            if (access(program.c_str(), X_OK) != 0) {
                return "skip: user 65534 cannot run " + program + ": " + std::strerror(errno);
            }
            const ToolRun unprivileged = RunTool(program, args, dir.path(), env);
            return std::to_string(unprivileged.exitCode) + "\n" + unprivileged.out;
        });
        ASSERT_TRUE(child.exitedNormally);
        const std::string& report = child.output;
        if (report.rfind("skip: ", 0) == 0) {
            GTEST_SKIP() << report.substr(6);
        }
        const auto end = report.find('\n');
        ASSERT_NE(end, std::string::npos);
        run.exitCode = std::stoi(report.substr(0, end));
        run.out = report.substr(end + 1);
    }
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.out, "Cannot read the input file " + dir / "secret.cl" + ": permission denied\n");
}

// Commands that reach the build: what the options changed shows in the printed or written log.
TEST_F(CliTest, AcceptedOptionsReachTheBuild) {
    const std::string label = [] {
        using namespace Zavik::OpenCL::Utils;
        const CPUDetect& cpu = CPUDetect::GetInstance();
        return cpu.IsFeatureSupported(CFS_AVX2)    ? "Advanced Vector Extension 2 (AVX2)"
               : cpu.IsFeatureSupported(CFS_AVX)   ? "Advanced Vector Extension (AVX)"
               : cpu.IsFeatureSupported(CFS_SSE42) ? "Streaming SIMD Extension 4.2 (SSE4.2)"
               : cpu.IsFeatureSupported(CFS_SSSE3)
                   ? "Supplemental Streaming SIMD Extensions 3 (SSSE3)"
                   : "Unknown SIMD";
    }();
    const std::string defaultLine =
        "Setting target instruction set architecture to: Default (" + label + ")\n";
    // No driver registered at all: the kit's platform is named with the variable that registers
    // it.
    const std::string noPlatform = "Failed to get platform id...: the kit's platform \"Zavik(R) "
                                   "OpenCL\" was not found (set OCL_ICD_VENDORS=";

    struct Case {
        std::vector<std::string> args;
        std::string before; // printed before the log
        std::string logStart;
        std::string logEnd;
    };
    const Case cases[] = {
        {{"-cmd=build", "-input=k.cl"}, "", defaultLine + noPlatform, "Build failed!\n\n"},
        {{"-cmd=Compile", "-input=" + dir / "k.cl"}, "", defaultLine, "Compilation failed!\n\n"},
        {{"-input=k.cl"},
         "No command specified, using 'build' as default\n",
         defaultLine,
         "Build failed!\n\n"},
        {{"-cmd=build", " -input=k.cl \n", "", "-asm-style=anything"},
         "-ASM-STYLE option is deprecated\n",
         defaultLine,
         "Build failed!\n\n"},
        {{"-cmd=build", "-input=k.cl", "-simd=default"},
         "Ignoring unrecognized architecture: DEFAULT\n",
         defaultLine,
         "Build failed!\n\n"},
        {{"-cmd=build", "-input=k.cl", "-simd=default", "-vs"},
         "",
         defaultLine,
         "Build failed!\n\n"},
        {{"-cmd=build", "-input=k.cl", "-simd=Sse42"},
         "",
         "Setting target instruction set architecture to: Streaming SIMD Extension 4.2 "
         "(SSE4.2)\n",
         "Build failed!\n\n"},
        {{"-cmd=build", "-input=k.cl", "-simd=avx2", "-simd=avx"},
         "",
         "Setting target instruction set architecture to: Advanced Vector Extension (AVX)\n",
         "Build failed!\n\n"},
        {{"-cmd=build", "-input=k.cl", "-bo=-DA=1", "-bo=-DA=1"},
         "",
         "Using build options: -DA=1 -DA=1\n" + defaultLine,
         "Build failed!\n\n"},
        // An empty -bo= and a bare -bo give no options, as blanks do.
        {{"-cmd=build", "-input=k.cl", "-bo=", "-BO", "-bo=   "},
         "",
         defaultLine,
         "Build failed!\n\n"},
        // The graphics and coprocessor devices leave the instruction set alone.
        {{"-cmd=build", "-input=k.cl", "-device=Gpu"}, "", noPlatform, "Build failed!\n\n"},
        {{"-cmd=build", "-input=k.cl", "-device=co"}, "", noPlatform, "Build failed!\n\n"},
        // In VS mode malformed values are ignored: -device= keeps the CPU.
        {{"-cmd=build", "-input=k.cl", "-device=", "-output=", "-vs"},
         "Incorrect usage of the -DEVICE option\n",
         defaultLine,
         "Build failed!\n\n"},
        {{"-cmd=build", "-input=k.cl", "-llvm", "-asm", "-ir", "-llvm-spir32", "-llvm-spir64",
          "-spir32", "-spir64"},
         "",
         defaultLine,
         "Build failed!\n\n"},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& a : c.args) {
            what += a + " ";
        }
        const ToolRun run = Run(c.args);
        EXPECT_EQ(run.exitCode, 0) << what;
        EXPECT_EQ(run.err, "") << what;
        ASSERT_EQ(run.out.rfind(c.before + c.logStart, 0), 0u) << what << "\n" << run.out;
        ASSERT_GE(run.out.size(), c.logEnd.size());
        EXPECT_EQ(run.out.substr(run.out.size() - c.logEnd.size()), c.logEnd) << what;
    }
}

TEST_F(CliTest, LogFileNames) {
    struct Case {
        std::string option;
        std::string file;
    };
    const Case cases[] = {
        {"-output", "k.log"},
        {"-OUTPUT=log", "log.log"},
        {"-output=log.txt", "log.txt"},
        {"-output=sub/../named", "named.log"},
    };
    std::filesystem::create_directory(dir / "sub");
    for (const Case& c : cases) {
        const ToolRun run = Run({"-cmd=build", "-input=k.cl", c.option});
        EXPECT_EQ(run.exitCode, 0) << c.option;
        EXPECT_EQ(run.out, "") << c.option;
        const std::string log = ReadFile(dir / c.file);
        EXPECT_NE(log.find("Build failed!\n"), std::string::npos) << c.option;
        EXPECT_EQ(log.back(), '\n') << "written unchanged: no extra line end";
        EXPECT_NE(log.substr(log.size() - 2), "\n\n") << c.option;
        std::filesystem::remove(dir / c.file);
    }
    // A log that cannot be written: exit 7, the failure on standard output, nothing else.
    const ToolRun run = Run({"-cmd=build", "-input=k.cl", "-output=" + dir / "none/x.log"});
    EXPECT_EQ(run.exitCode, 7);
    EXPECT_EQ(run.out, "Error: Failed to write build log to file: " + dir / "none/x.log" +
                           ": no such file or directory\n");
    const ToolRun vs = Run({"-cmd=build", "-input=k.cl", "-output=" + dir / "none/x.log", "-vs"});
    EXPECT_EQ(vs.exitCode, 7);
    EXPECT_NE(vs.out.find("Build failed!\n\n" + dir / "none/x.log" +
                          " : error CL : Failed to generate build log file: no such file or "
                          "directory\n"),
              std::string::npos)
        << vs.out;
    // VS mode prints the log and names the written file.
    const ToolRun written = Run({"-cmd=build", "-input=k.cl", "-output=vs.log", "-vs"});
    EXPECT_EQ(written.exitCode, 0);
    EXPECT_EQ(written.out, ReadFile(dir / "vs.log") + "\n" + dir / "vs.log" +
                               ": Generated build log file (double click this line to view)\n");
}

TEST_F(CliTest, EmptyCodeEndsWithSix) {
    const ToolRun printed = Run({"-cmd=build", "-input=blank.cl"});
    EXPECT_EQ(printed.exitCode, 6);
    EXPECT_EQ(printed.out, "No code available\n\n");

    const ToolRun written = Run({"-cmd=compile", "-input=blank.cl", "-output"});
    EXPECT_EQ(written.exitCode, 6);
    EXPECT_EQ(written.out, "");
    EXPECT_EQ(ReadFile(dir / "blank.log"), "No code available\n");

    const ToolRun vs = Run({"-cmd=build", "-input=blank.cl", "-vs"});
    EXPECT_EQ(vs.exitCode, 6);
    EXPECT_EQ(vs.out, "blank.cl : error CL : No Code Available\n\n");

    // -binary replaces the input: the code comes from the (blank) binary file.
    const ToolRun replaced = Run({"-cmd=build", "-input=k.cl", "-binary=blank.cl"});
    EXPECT_EQ(replaced.exitCode, 6);
    EXPECT_EQ(replaced.out, "No code available\n\n");
}

// The runtime takes the source as one zero-terminated text: a NUL character would silently end
// it there, so a source that holds one is refused, naming its line.
TEST_F(CliTest, ASourceWithANulCharacterIsRefusedWithItsLine) {
    WriteFile(dir / "nul.cl",
              std::string("__kernel void k(__global int* o)\n{\n  o[0] = 1;\0\n}\n", 50));
    const ToolRun run = Run({"-cmd=build", "-input=nul.cl", "-output"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.out,
              "Input file holds a NUL character in line 3: OpenCL C source must be text\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "nul.log"));
}

// The bypass variable declares every feature: the default is labelled with the strongest set.
TEST_F(CliTest, BypassVariableLabelsTheDefaultAvx2) {
    const ToolRun run =
        RunRyx({"-cmd=build", "-input=k.cl"}, dir.path(),
               {"OCL_ICD_VENDORS=" + dir / "novendors", "OCL_CFG_BYPASS_CPU_DETECT="});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.rfind("Setting target instruction set architecture to: Default (Advanced "
                            "Vector Extension 2 (AVX2))\n",
                            0),
              0u)
        << run.out;
}

// The build options are read as clang-15 reads its command line before the build adds options of
// its own: an option at their end that misses its value is refused in clang's own words, with
// exit status 5, so that it cannot take the input's folder as its value. An option that takes the
// next word takes it whatever it is, as clang does.
TEST_F(CliTest, AnOptionMissingItsValueIsRefusedInClangsWords) {
    const struct {
        const char* options;
        bool refused;
    } cases[] = {
        {"-D", true},
        {"-I", true},
        {"-DX=1 -I", true},
        {"-w -U", true},
        {"-iquote", true},
        {"-include", true},
        {"-x", true},
        {"-I inc -D", true},
        {"-DX -Xclang", true},
        {"-D -I", false},
        {"-I -D", false},
        {"-DX=1 -Iinc", false},
        {"-cl-std=CL1.2", false},
    };
    const std::string kPrefix = "clang-15: error: ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        std::vector<std::string> clangArgs = {"-x", "cl", "-fsyntax-only", "k.cl"};
        std::istringstream words(c.options);
        for (std::string word; words >> word;) {
            clangArgs.push_back(word);
        }
        const ToolRun clang = RunTool(KIT_TEST_CLANG, clangArgs, dir.path());
        // clang names itself by the name it was started with.
        const std::string said = clang.err.substr(0, clang.err.find('\n'));
        const std::size_t colon = said.find(": error: ");
        const bool clangRefused =
            colon != std::string::npos && said.find("argument to '", colon) == colon + 9;
        ASSERT_EQ(clangRefused, c.refused) << clang.err;

        const ToolRun run = Run({"-cmd=build", "-input=k.cl", std::string("-bo=") + c.options});
        EXPECT_EQ(run.err, "");
        if (!c.refused) {
            EXPECT_EQ(run.exitCode, 0) << run.out;
            continue;
        }
        EXPECT_EQ(run.exitCode, 5);
        EXPECT_EQ(run.out, "Incorrect usage of the -BO option: " + said.substr(colon + 9) + "\n");
    }
}
