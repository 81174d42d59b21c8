// The offline compiler's pieces that decide names, words and log lines.
#include "CommandLine.h"
#include "OfflineCompiler.h"
#include "OutputFile.h"
#include "SpirGenerator.h"
#include "common/ShellWords.h"

#include "common/Paths.h"
#include "common/RunProgram.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace Zavik::OpenCL::Tools;
namespace fs = std::filesystem;

// The input is "/w/k.cl" for the whole table. A bare option borrows its directory and stem and
// puts any bitness suffix before the extension, so "-spir32" gives "/w/k" + "_x86" + ".spir". An
// empty result is the sign of a malformed argument.
TEST(GetFileName, NamesOfBareAndValuedOptions) {
    // A relative name after "=" comes back absolute, resolved against the current directory, so
    // the expected values are built from it and the test can run from anywhere.
    const std::string cwd = fs::current_path().string();
    struct Case {
        std::string argument, option, extension, expected;
    };
    // The option is passed in upper case while the argument keeps the user's spelling:
    // "-Llvm=/a.b/c" must still match "-LLVM". A longer word such as "-outputs" must not match on
    // its prefix alone.
    const Case cases[] = {
        {"-output", "-OUTPUT", ".log", "/w/k.log"},
        {"-llvm", "-LLVM", ".ll", "/w/k.ll"},
        {"-llvm-spir32", "-LLVM-SPIR32", ".ll", "/w/k_x86.ll"},
        {"-LLVM-SPIR64", "-LLVM-SPIR64", ".ll", "/w/k_x64.ll"},
        {"-ir", "-IR", ".ir", "/w/k.ir"},
        {"-spir32", "-SPIR32", ".spir", "/w/k_x86.spir"},
        {"-spir64", "-SPIR64", ".spir", "/w/k_x64.spir"},
        {"-asm", "-ASM", ".asm", "/w/k.asm"},
        // A name after "=" keeps its extension, or gets the option's without _x86/_x64.
        {"-output=log", "-OUTPUT", ".log", cwd + "/log.log"},
        {"-output=log.txt", "-OUTPUT", ".log", cwd + "/log.txt"},
        {"-spir64=/d/spir.ll", "-SPIR64", ".spir", "/d/spir.ll"},
        {"-spir32=Out", "-SPIR32", ".spir", cwd + "/Out.spir"},
        {"-Llvm=/a.b/c", "-LLVM", ".ll", "/a.b/c.ll"},
        // Malformed.
        {"-output=", "-OUTPUT", ".log", ""},
        {"-outputs", "-OUTPUT", ".log", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(getFileName(c.argument, c.option, c.extension, "/w/k.cl"), c.expected)
            << c.argument;
    }
    // Only the file name's extension is replaced; a dotted directory stays.
    EXPECT_EQ(getFileName("-llvm", "-LLVM", ".ll", "/w.d/k"), "/w.d/k.ll");
    // Only the last extension goes: "k.spir.cl" has the stem "k.spir", which then takes "_x86" and
    // ".spir".
    EXPECT_EQ(getFileName("-spir32", "-SPIR32", ".spir", "/w.d/k.spir.cl"), "/w.d/k.spir_x86.spir");
}

TEST(VsMode, OutputsAreNamedAfterTheLog) {
    CommandLine cl;
    // Three of these four start without a path, so being requested is what earns an output its
    // name here, not having a path already.
    cl.llvm.requested = cl.spir32.requested = cl.llvmSpir64.requested = cl.ir.requested = true;
    cl.assembly.path = "/elsewhere/k.asm"; // not requested: stays as it was
    // A path set earlier for a requested output is overwritten, unlike that of the assembly above.
    cl.llvm.path = "/w/k.ll";
    cl.logPath = "/o/r.log";
    // The log's path without its extension is the base of each name. The 32-bit and 64-bit outputs
    // get "_spir32" and "_spir64" here, not the "_x86" and "_x64" that getFileName adds, which
    // also keeps "r.ll" and "r_spir64.ll" apart.
    NameOutputsAfterLog(cl);
    EXPECT_EQ(cl.llvm.path, "/o/r.ll");
    EXPECT_EQ(cl.spir32.path, "/o/r_spir32.spir");
    EXPECT_EQ(cl.llvmSpir64.path, "/o/r_spir64.ll");
    EXPECT_EQ(cl.ir.path, "/o/r.ir");
    EXPECT_EQ(cl.assembly.path, "/elsewhere/k.asm");

    // Dots in directory names are not extensions.
    cl.logPath = "/o.d/x.y/r.log";
    // The second call works on paths the first one filled in. They must follow the new log path
    // entirely, with nothing carried over from "/o/r".
    NameOutputsAfterLog(cl);
    EXPECT_EQ(cl.spir32.path, "/o.d/x.y/r_spir32.spir");
    EXPECT_EQ(cl.llvmSpir64.path, "/o.d/x.y/r_spir64.ll");
    EXPECT_EQ(cl.llvm.path, "/o.d/x.y/r.ll");
}

TEST(ShellWords, SplitsLikeAShellWithoutExpanding) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    // Inside double quotes a backslash escapes a quote or another backslash but stays before other
    // characters, so \d keeps both. Inside single quotes it is plain text. Outside quotes, a
    // backslash before a newline removes both, joining "a" and "b". Empty quotes still make a
    // word, and characters such as ";" or "|" split nothing by themselves.
    const Case cases[] = {
        {"", {}},
        {"   \t\n ", {}},
        {"-DN=4 ", {"-DN=4"}},
        {"-g -cl-kernel-arg-info  -DX=1\t-DY", {"-g", "-cl-kernel-arg-info", "-DX=1", "-DY"}},
        {R"(-DMSG="a b" -I'/my dir')", {"-DMSG=a b", "-I/my dir"}},
        {R"(-DQ=\"x\" a\ b)", {"-DQ=\"x\"", "a b"}},
        {R"("a\"b\\c\d" '\n')", {"a\"b\\c\\d", "\\n"}},
        {R"("" '' x)", {"", "", "x"}},
        {"$HOME `id` $(id) *.cl ~ ; | > a&b",
         {"$HOME", "`id`", "$(id)", "*.cl", "~", ";", "|", ">", "a&b"}},
        {"a\\\nb", {"ab"}},
    };
    for (const Case& c : cases) {
        // The old entry shows that the result replaces the vector's contents instead of being
        // appended to them; for the empty text the vector must end up empty.
        std::vector<std::string> words{"stale"};
        ASSERT_TRUE(SplitShellWords(c.text, words)) << c.text;
        EXPECT_EQ(words, c.words) << c.text;
    }
    // Text that ends inside a quote or right after a backslash is refused, also when complete
    // words came before it, as in the last case.
    for (const std::string bad : {"\"open", "'open", "x\\", "a \"b"}) {
        std::vector<std::string> words;
        EXPECT_FALSE(SplitShellWords(bad, words)) << bad;
    }
}

TEST(SpirGenerator, ArgumentVectors) {
    std::vector<std::string> args;
    // The first flag selects 64 bits (the spir64 triple and __x86_64__), the second selects
    // textual LLVM ("-emit-llvm") instead of bitcode ("-emit-llvm-bc").
    ASSERT_TRUE(SpirGeneratorArguments(true, false, "-DN=4 ", "/k/opencl_spir64.pch", "/t/o.spir",
                                       "/w/k.cl", args));
    // The user's options appear twice: split into words, and once more unsplit behind
    // "-cl-spir-compile-options=", where even the trailing space is kept.
    const std::vector<std::string> expected64 = {"-cc1",
                                                 "-x",
                                                 "cl",
                                                 "-emit-llvm-bc",
                                                 "-triple",
                                                 "spir64-unknown-unknown",
                                                 "-cl-kernel-arg-info",
                                                 "-D__x86_64__",
                                                 "-D__OPENCL_C_VERSION__=120",
                                                 "-w",
                                                 "-DN=4",
                                                 "-cl-spir-compile-options=-DN=4 ",
                                                 "-include-pch",
                                                 "/k/opencl_spir64.pch",
                                                 "-o",
                                                 "/t/o.spir",
                                                 "/w/k.cl"};
    EXPECT_EQ(args, expected64);

    // The vector still holds the 64-bit arguments, so the comparison also proves that they are
    // replaced. With empty options both the words and "-cl-spir-compile-options=" are left out.
    // Paths containing spaces stay single arguments without any quoting.
    ASSERT_TRUE(SpirGeneratorArguments(false, true, "", "/k/h32.pch", "/t/my file.spir",
                                       "/w/a b.cl", args));
    const std::vector<std::string> expected32 = {"-cc1",
                                                 "-x",
                                                 "cl",
                                                 "-emit-llvm",
                                                 "-triple",
                                                 "spir-unknown-unknown",
                                                 "-cl-kernel-arg-info",
                                                 "-D__i386__",
                                                 "-D__OPENCL_C_VERSION__=120",
                                                 "-w",
                                                 "-include-pch",
                                                 "/k/h32.pch",
                                                 "-o",
                                                 "/t/my file.spir",
                                                 "/w/a b.cl"};
    EXPECT_EQ(args, expected32);

    // User text stays data: quotes group words, nothing is run or expanded.
    ASSERT_TRUE(
        SpirGeneratorArguments(true, false, "-DP=\"a; rm -rf x\" -g ", "h", "o", "i", args));
    // Ten fixed arguments, "-cc1" to "-w", take the indexes 0 to 9, so the user's words start at
    // 10. The quotes are gone from the word but remain in the unsplit copy at index 12.
    EXPECT_EQ(args[10], "-DP=a; rm -rf x");
    EXPECT_EQ(args[11], "-g");
    EXPECT_EQ(args[12], "-cl-spir-compile-options=-DP=\"a; rm -rf x\" -g ");
    EXPECT_FALSE(SpirGeneratorArguments(true, false, "-DP=\"open ", "h", "o", "i", args));

    // A language version the options name defines the version macro itself.
    ASSERT_TRUE(SpirGeneratorArguments(true, false, "-cl-std=CL3.0", "h", "o", "i", args));
    EXPECT_EQ(std::count(args.begin(), args.end(), "-D__OPENCL_C_VERSION__=120"), 0) << args[8];
    // Without the default version macro the fixed arguments are one fewer, so "-w" moves to index
    // 8 and the user's first word to 9.
    EXPECT_EQ(args[9], "-cl-std=CL3.0");
}

namespace {

// Sends a runtime log through the two steps in the order they depend on: ReplaceFileName first
// puts the input's path where the runtime wrote a number, then OutputBuildLog lays out the lines
// for the chosen mode.
std::string Rewrite(const std::string& runtimeLog, bool vs) {
    CompilerSettings settings;
    settings.inputPath = "/w/k.cl";
    settings.vsMode = vs;
    const OfflineCompiler c(settings);
    return c.OutputBuildLog(c.ReplaceFileName(runtimeLog));
}

} // namespace

TEST(BuildLog, DiagnosticsNameTheInputInBothModes) {
    struct Case {
        std::string line, plain, vs;
    };
    // A number that opens a line stands for the input file, whatever its value (1 and 23 alike).
    // In "x1:2:3:" it does not open the line, so the plain log keeps it, while the other mode
    // still names the input. That mode also turns "Quillon:" into a warning, leaves notes in their
    // plain form, and leaves lines without a position alone unless they carry the internal error
    // mark, which is removed in both modes.
    const Case cases[] = {
        {"1:12:5: error: use of undeclared identifier 'x'",
         "/w/k.cl:12:5: error: use of undeclared identifier 'x'",
         "/w/k.cl(12,5) :error CL : use of undeclared identifier 'x'"},
        {"1:4:2: note: previous definition is here",
         "/w/k.cl:4:2: note: previous definition is here",
         "/w/k.cl:4:2: note: previous definition is here"},
        {"1:7:1: Quillon: possible issue", "/w/k.cl:7:1: Quillon: possible issue",
         "/w/k.cl(7,1) :warning CL : possible issue"},
        {"23:3:9: warning: unused", "/w/k.cl:3:9: warning: unused",
         "/w/k.cl(3,9) :warning CL : unused"},
        {"1:1:1: fatal error: 'x.h' file not found",
         "/w/k.cl:1:1: fatal error: 'x.h' file not found",
         "/w/k.cl(1,1) :fatal error CL : 'x.h' file not found"},
        {"error: no kernels", "error: no kernels", "error: no kernels"},
        {"x1:2:3: error: y", "x1:2:3: error: y", "/w/k.cl(2,3) :error CL : y"},
        // An included header's diagnostic names the header in both modes.
        {"/w/inc dir/h.h:2:3: error: y", "/w/inc dir/h.h:2:3: error: y",
         "/w/inc dir/h.h(2,3) :error CL : y"},
        {"In file included from 1:4:", "In file included from /w/k.cl:4:",
         "In file included from /w/k.cl:4:"},
        {"RYXINTERNALERRORFailed to get platform id...: 0 (CL_SUCCESS)",
         "Failed to get platform id...: 0 (CL_SUCCESS)",
         "/w/k.cl : error CL : Failed to get platform id...: 0 (CL_SUCCESS)"},
        {"Build failed!", "Build failed!", "Build failed!"},
    };
    for (const Case& c : cases) {
        // The inputs have no line end; the output supplies one for the last line.
        EXPECT_EQ(Rewrite(c.line, false), c.plain + "\n") << c.line;
        EXPECT_EQ(Rewrite(c.line, true), c.vs + "\n") << c.line;
    }
}

TEST(BuildLog, WholeLogsKeepEveryLineAndLoseCarriageReturns) {
    // This mixes "\r\n" with "\n", an indented diagnostic, an empty line and a last line without
    // an end. The indented "1:7:8" is not at the start of its line, so the plain log leaves it
    // untouched, while the other mode rewrites it and drops the indentation.
    const std::string log = "Device name: cpu\r\n1:3:4: error: a\r\n1:5:6: note: b\n"
                            "  1:7:8: error: indented\n\n12:1:1: warning: c";
    EXPECT_EQ(Rewrite(log, false), "Device name: cpu\n/w/k.cl:3:4: error: a\n/w/k.cl:5:6: note: b\n"
                                   "  1:7:8: error: indented\n\n/w/k.cl:1:1: warning: c\n");
    EXPECT_EQ(Rewrite(log, true), "Device name: cpu\n/w/k.cl(3,4) :error CL : a\n"
                                  "/w/k.cl:5:6: note: b\n/w/k.cl(7,8) :error CL : indented\n\n"
                                  "/w/k.cl(1,1) :warning CL : c\n");
    // An empty log stays empty: no line end is added when there is no line.
    EXPECT_EQ(Rewrite("", false), "");
}

TEST(BuildLog, ResultTextsAndBinaryWithoutBuild) {
    // 0 and 4 lie just outside the known commands 1 to 3, so both edges of the range are covered.
    const std::pair<int, const char*> commands[] = {
        {1, "Build"}, {2, "Compilation"}, {3, "Linkage"}, {0, "Unknown"}, {4, "Unknown"}};
    for (const auto& [command, text] : commands) {
        CompilerSettings settings;
        settings.command = command;
        EXPECT_EQ(OfflineCompiler(settings).commandToString(), text);
    }
    const OfflineCompiler c;
    std::string message;
    // With nothing built, the call returns 8 and a message, and it must do so before creating the
    // file, as the check on the path shows.
    EXPECT_EQ(c.WriteBinaryData("/tmp/never-written.ir", message), 8);
    EXPECT_EQ(message, "No binary data to write");
    EXPECT_FALSE(fs::exists("/tmp/never-written.ir"));

    const std::string prefix = OfflineCompiler::GetTempFilesPrefix();
    // The prefix is a path whose last part is a UUID in text form: 32 hexadecimal digits and 4
    // hyphens make 36 characters. The version digit opens the third group, after 8 + 1 + 4 + 1
    // characters, hence index 14.
    const std::string name = prefix.substr(prefix.rfind('/') + 1);
    EXPECT_EQ(name.size(), 36u);
    EXPECT_EQ(name[14], '4') << "version 4 UUID";
    EXPECT_NE(prefix, OfflineCompiler::GetTempFilesPrefix());
}

TEST(OutputFile, ReplacesWholeFilesAndKeepsTheOldOneOnFailure) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dirName[] = "/tmp/compiler_units.XXXXXX";
    ASSERT_NE(mkdtemp(dirName), nullptr);
    const std::string dir = dirName;
    const std::string path = dir + "/out.ll";
    // The temporary stream is closed at the end of the statement, so the content is in the file
    // before the next step. Being longer than "new", it would leave a visible tail if the file
    // were overwritten without being cut.
    std::ofstream(path) << "old content that is longer than the new one";
    // Set explicitly, so the expected mode does not depend on the umask; the replacement has to
    // carry it over.
    chmod(path.c_str(), 0640);
    ASSERT_EQ(WriteOutputFile(path, "new"), WriteResult::Written);
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(path, bytes));
    EXPECT_EQ(bytes, "new");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // Through a symbolic link the target is replaced and the link stays.
    const std::string link = dir + "/link.ll";
    fs::create_symlink(path, link);
    ASSERT_EQ(WriteOutputFile(link, "via link"), WriteResult::Written);
    EXPECT_TRUE(fs::is_symlink(link));
    ASSERT_TRUE(ReadWholeFile(path, bytes));
    EXPECT_EQ(bytes, "via link");

    // A directory in the way, or a missing directory: refused, nothing left behind.
    fs::create_directory(dir + "/adir");
    EXPECT_EQ(WriteOutputFile(dir + "/adir", "x"), WriteResult::OpenFailed);
    EXPECT_EQ(WriteOutputFile(dir + "/missing/x.ll", "x"), WriteResult::OpenFailed);
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        (void)entry;
        ++entries;
    }
    // A temporary file left by any of the writes, successful or refused, would show up as a fourth
    // entry.
    EXPECT_EQ(entries, 3u) << "out.ll, link.ll and adir only";
    fs::remove_all(dir);
}

TEST(SpirGenerator, CopyReportsItsFailures) {
    std::string log;
    EXPECT_EQ(copyFileContent("/nonexistent/a.spir", "/tmp/b.spir", false, log), -1);
    EXPECT_EQ(log, "Error opening input file /nonexistent/a.spir\n");
    // Cleared so that the next comparison sees the second call's message alone.
    log.clear();
    char name[] = "/tmp/compiler_units_src.XXXXXX";
    // An existing, empty source lets the copy get past opening its input, so the failure comes
    // from the output. Only the name is needed, so the descriptor is closed at once.
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(copyFileContent(name, "/nonexistent/b.spir", true, log), -1);
    EXPECT_EQ(log, "Error opening output file /nonexistent/b.spir: no such file or directory\n");
    unlink(name);
}

namespace {

// The disassembler's files this process left in its temporary directory.
std::vector<std::string> DisassemblerLeftovers() {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code overload, a directory that cannot be opened gives an empty range instead
    // of an exception, so a missing temporary directory counts as no leftovers.
    for (const auto& entry : fs::directory_iterator(GetTempDir(), ec)) {
        const std::string name = entry.path().filename().string();
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (name.rfind("LLVMCodeTempFile", 0) == 0) {
            names.push_back(name);
        }
    }
    return names;
}

} // namespace

// A bitcode dump becomes the disassembler's text through a file of this call only, which does not
// outlive it; text that merely starts like bitcode, or a dump the disassembler refuses, stays.
TEST(LlvmText, BitcodeDumpIsDisassembled) {
    const char* bin = std::getenv("KIT_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    if (!fs::exists(std::string(bin) + "/llvm-dis")) {
        GTEST_SKIP() << "the kit was built without LLVM 15";
    }
    char dirName[] = "/tmp/compiler_units.XXXXXX";
    ASSERT_NE(mkdtemp(dirName), nullptr);
    const std::string dir = dirName;
    const std::string text = dir + "/m.ll";
    const std::string bitcode = dir + "/m.bc";
    std::ofstream(text) << "target triple = \"x86_64-pc-linux-gnu\"\n"
                           "define i32 @answer() {\n  ret i32 42\n}\n";
    // The real bitcode for the cases is assembled here from the text above, so this test needs
    // llvm-as at this path in addition to the kit's llvm-dis.
    ASSERT_EQ(RunProgram({"/usr/lib/llvm-15/bin/llvm-as", "-o", bitcode, text}), 0);
    // A temporary directory of this process alone: another tree's run of this test shares the user.
    const std::string user = std::getenv("USER") != nullptr ? std::getenv("USER") : "";
    // This has to come before the first GetTempDir call below, so that the stale file, the listing
    // and the final removal all concern the private directory.
    setenv("USER", (user + "_" + std::to_string(getpid())).c_str(), 1);
    const std::string garbage = dir + "/g.bc";
    std::ofstream(garbage) << "BC not really bitcode";
    // What an earlier run under one fixed name would have left behind.
    const std::string stale = GetTempDir() + "LLVMCodeTempFile.tmp";
    std::ofstream(stale) << "stale text";

    struct Case {
        const char* name;
        std::string dump;     // the file the runtime wrote
        std::string given;    // the text read from it
        std::string expected; // the text afterwards ("" keeps the given text)
        std::string log;
    };
    // The text handed in decides, not the dump: the second case pairs real bitcode with text that
    // must stay, and nothing is logged. In the third the disassembler is tried and fails, so the
    // text stays too, but the log gets a line.
    const Case cases[] = {
        {"bitcode", bitcode, OfflineCompiler::ReadFileContent(bitcode), "define i32 @answer()", ""},
        {"text starting with BC", bitcode, "BC\ntarget triple = \"x\"\n", "", ""},
        {"refused by the disassembler", garbage, "BC not really bitcode", "",
         "Failed to translate binary LLVM code to text\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompilerSettings settings;
        // Places the compiler in the directory where llvm-dis was found above; the later part of
        // the test uses a directory that has none.
        settings.programPath = std::string(bin) + "/ryx64";
        OfflineCompiler compiler(settings);
        const std::string llvmText = compiler.TranslateBinaryLLVM2TextIfNeeded(c.dump, c.given);
        if (c.expected.empty()) {
            EXPECT_EQ(llvmText, c.given);
        } else {
            EXPECT_NE(llvmText.find(c.expected), std::string::npos) << llvmText;
        }
        EXPECT_EQ(compiler.log(), c.log);
        // Exactly the stale file may remain. A second name would mean that the call left its own
        // file behind, an empty list that it deleted one it did not create.
        EXPECT_EQ(DisassemblerLeftovers(), std::vector<std::string>{"LLVMCodeTempFile.tmp"});
        EXPECT_EQ(OfflineCompiler::ReadFileContent(stale), "stale text");
    }

    // No disassembler anywhere, or a search path entry that cannot be examined (a link loop): the
    // dump stays as it is and the log says so.
    fs::create_symlink(dir + "/loop-b", dir + "/loop-a");
    fs::create_symlink(dir + "/loop-a", dir + "/loop-b");
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    unsetenv("ZAVIKQRLKITROOT");
    // The first search path is a directory without a disassembler. The second puts the loop ahead
    // of the usual entries, so the search meets it first.
    for (const std::string& searched : {dir, dir + "/loop-a:" + path}) {
        SCOPED_TRACE(searched);
        setenv("PATH", searched.c_str(), 1);
        CompilerSettings settings;
        settings.programPath = dir + "/ryx64";
        OfflineCompiler alone(settings);
        const std::string before = OfflineCompiler::ReadFileContent(bitcode);
        std::string llvmText;
        // The assignment sits inside the macro so that an exception from examining the loop fails
        // the test here, without skipping the restoring of PATH below.
        EXPECT_NO_THROW(llvmText = alone.TranslateBinaryLLVM2TextIfNeeded(bitcode, before));
        setenv("PATH", path.c_str(), 1);
        EXPECT_EQ(llvmText, before);
        EXPECT_EQ(alone.log(),
                  "Failed to load LLVM disassembler.\nTry to reinstall Zavik Solvra.\n");
    }

    // Must run while USER still has its private value: after the next line GetTempDir would name
    // the user's shared directory, and that would be deleted instead.
    fs::remove_all(GetTempDir());
    setenv("USER", user.c_str(), 1);
    fs::remove_all(dir);
}
