// The headers a build reads, found as clang finds them, and their places on a device; the
// options that point the device's compiler there; one build's staging on a simulated device and
// the removal of what a gone workbench's staging left; the one runner of adb commands, the
// quoting of words for the device's shell and what adb tells of a device.
#include "common/AndroidIncludes.h"
#include "common/DeviceStaging.h"

#include "common/AdbCommand.h"
#include "common/Paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Zavik::OpenCL::Tools;

namespace {

class DeviceCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kitinc.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = fs::canonical(pattern).string();
        m_log = m_root + "/adb.log";
        m_device = m_root + "/device";
        setenv("SIM_ADB_LOG", m_log.c_str(), 1);
        setenv("SIM_ADB_ROOT", m_device.c_str(), 1);
    }
    void TearDown() override {
        for (const char* name : {"SIM_ADB_LOG", "SIM_ADB_ROOT", "SIM_ADB_EXIT",
                                 "SIM_ADB_FAIL_MATCH", "SIM_ADB_HANG_MATCH"}) {
            unsetenv(name);
        }
        fs::remove_all(m_root);
    }

    void Write(const std::string& relative, const std::string& content) {
        const fs::path path = fs::path(m_root) / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << content;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> LoggedRuns() const {
        std::vector<std::string> runs;
        std::ifstream in(m_log);
        for (std::string line; std::getline(in, line);) {
            runs.push_back(line);
        }
        return runs;
    }

    std::string m_root, m_log, m_device;
};

TEST_F(DeviceCommandTest, BuildOptionsPointAtTheFoldersPlacesOnTheDevice) {
    fs::create_directories(m_root + "/inc1");
    fs::create_directories(m_root + "/my inc");
    fs::create_symlink(m_root + "/inc1", m_root + "/link");
    const std::string r = m_root;
    const struct {
        std::string options;
        std::string remote;
    } cases[] = {
        {"-cl-opt-disable -I " + r + "/inc1 -g", "-cl-opt-disable -I /m" + r + "/inc1 -g"},
        // Joined to its folder, a link, and the other search options.
        {"-I" + r + "/inc1 -I " + r + "/link/", "-I /m" + r + "/inc1 -I /m" + r + "/inc1"},
        {"-iquote " + r + "/inc1 -isystem" + r + "/inc1 -idirafter " + r + "/inc1",
         "-iquote /m" + r + "/inc1 -isystem /m" + r + "/inc1 -idirafter /m" + r + "/inc1"},
        // Quoted words stay words; a folder that is not there keeps its place all the same.
        {"-DMSG=\"a b\" -I \"" + r + "/my inc\" -I " + r + "/gone/../none",
         "'-DMSG=a b' -I '/m" + r + "/my inc' -I /m" + r + "/none"},
        {"-I \" -I inc\"", "-I '/m" + fs::current_path().string() + "/ -I inc'"},
        {"-DX=\"a -I b\" -g", "'-DX=a -I b' -g"},
        // Options the compiler refuses reach it as they are.
        {"-DX=\"open -I " + r + "/inc1", "-DX=\"open -I " + r + "/inc1"},
        {"-g -I", "-g -I"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string remote = "previous text";
        ConvertBuildOptionsToRemote(c.options, remote, "/m");
        EXPECT_EQ(remote, c.remote) << c.options;
    }
}

// Two include trees with a header of the same name, a header beside the saved file, names that
// climb out of their folders and one that passes through a folder without headers.
class HeaderSearchTest : public DeviceCommandTest {
protected:
    void SetUp() override {
        DeviceCommandTest::SetUp();
        Write("proj/incA/common.h", "#define FROM_A 1\n");
        Write("proj/incA/sub/deep.h", "#include <common.h>\n#include \"../../shared/s.h\"\n"
                                      "#include \"deeper/x.h\"\n");
        Write("proj/incA/sub/deeper/x.h", "#include \"../../../shared/s.h\"\n");
        Write("proj/incC/common.h", "#define FROM_C 1\n");
        Write("proj/incC/c.h", "#include \"common.h\"\n#include \"nohdr/../beside.h\"\n");
        Write("proj/incC/beside.h", "#define BESIDE 1\n");
        fs::create_directories(m_root + "/proj/incC/nohdr");
        Write("proj/shared/s.h", "#define SHARED 1\n");
        Write("proj/src/both.h", "#define BOTH_SRC 1\n");
        Write("proj/incA/both.h", "#define BOTH_A 1\n");
        m_options =
            "-I " + m_root + "/proj/incA -I " + m_root + "/proj/incC -I " + m_root + "/proj/src";
    }

    const std::string kCode = "#include \"c.h\"\n#include <sub/deep.h>\n"
                              "#include \"../shared/s.h\"\n#include \"both.h\"\n"
                              "#include \"missing.h\"\n"
                              "kernel void k(global int* p) { *p = 1; }\n";
    std::string m_options;
};

// The headers clang-15 reads for the source, built as the workbench builds it (a copy in a
// folder of its own), with the same options: the real paths of its dependencies under the test's
// folder.
std::set<std::string> ClangReads(const std::string& folder, const std::string& code,
                                 const std::string& options) {
    fs::create_directories(folder + "/copy");
    std::ofstream(folder + "/copy/k.cl") << code;
    const std::string deps = folder + "/deps.txt";
    const std::string command = std::string(KIT_TEST_CLANG) + " -x cl -cl-std=CL1.2 -M -MG -MF " +
                                deps + " " + options + " " + folder + "/copy/k.cl";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(deps);
    std::set<std::string> read;
    for (std::string word; in >> word;) {
        std::error_code error;
        const std::string real = fs::canonical(word, error).string();
        if (!error && real.compare(0, folder.size() + 1, folder + "/") == 0 &&
            real != folder + "/copy/k.cl") {
            read.insert(real);
        }
    }
    return read;
}

TEST_F(HeaderSearchTest, TheHeadersAreTheOnesClangReadsEachInAPlaceOfItsOwn) {
    const HeaderStaging staging = GetIncludeFilesOnHost(kCode, m_options, "/m");
    EXPECT_EQ(staging.refused, "");
    std::set<std::string> found;
    std::set<std::string> places;
    for (const StagedHeader& header : staging.headers) {
        const std::string real = fs::canonical(header.host).string();
        found.insert(real);
        // Its place mirrors its real path: the same name of two trees stays apart, and a name
        // that climbs out of its folder reaches the same place on the device as here.
        EXPECT_EQ(header.device, "/m" + real) << header.host;
        EXPECT_TRUE(places.insert(header.device).second) << header.device;
    }
    const std::set<std::string> expected = ClangReads(m_root, kCode, m_options);
    EXPECT_EQ(found, expected);
    for (const char* header : {"/proj/incA/common.h", "/proj/incC/common.h", "/proj/shared/s.h",
                               "/proj/incA/both.h", "/proj/incC/beside.h"}) {
        EXPECT_EQ(expected.count(m_root + header), 1u) << header;
    }
    EXPECT_EQ(expected.count(m_root + "/proj/src/both.h"), 0u);
    EXPECT_EQ(staging.missing, std::vector<std::string>{"missing.h"});
    // "nohdr/../beside.h" passes through a folder no header is staged in: it is made.
    EXPECT_EQ(staging.folders, std::vector<std::string>{"/m" + m_root + "/proj/incC/nohdr"});

    // The same with the search options other than -I: quoted names only in -iquote folders,
    // -isystem and -idirafter after the -I ones.
    const std::string others = "-iquote " + m_root + "/proj/incC -idirafter " + m_root +
                               "/proj/src -isystem " + m_root + "/proj/incA";
    found.clear();
    for (const StagedHeader& header : GetIncludeFilesOnHost(kCode, others, "/m").headers) {
        found.insert(fs::canonical(header.host).string());
    }
    EXPECT_EQ(found, ClangReads(m_root, kCode, others));
}

// The preprocessor decides what is read: an include through a macro is followed, one in a part
// it skips or in a comment is not, and the options' macros count, each case as clang-15 -M lists
// it for the same source and options.
TEST_F(HeaderSearchTest, WhatThePreprocessorReadsIsStagedAndNothingElse) {
    Write("proj/incA/m.h", "#define M_READ 1\n");
    Write("proj/incA/sub/picked.h", "#define PICKED 1\n");
    const struct {
        const char* name;
        std::string code;
        std::string options;
        std::vector<std::string> staged; // below the test's folder
    } cases[] = {
        {"a macro include", "#define HDR \"m.h\"\n#include HDR\n", "", {"/proj/incA/m.h"}},
        {"a macro include built from parts",
         "#define S(x) #x\n#define STR(x) S(x)\n#define DIR sub\n#include STR(DIR/picked.h)\n",
         "",
         {"/proj/incA/sub/picked.h"}},
        {"a macro of the options", "#include WHICH\n", "-DWHICH=\\\"m.h\\\"", {"/proj/incA/m.h"}},
        {"#if 0 and comments",
         "#if 0\n#include \"/etc/hostname\"\n#include \"c.h\"\n#endif\n"
         "// #include \"m.h\"\n/* #include <common.h>\n */\n#include \"beside.h\"\n",
         "",
         {"/proj/incC/beside.h"}},
        {"a condition of the options",
         "#ifdef WANT\n#include \"m.h\"\n#endif\n",
         "-DWANT",
         {"/proj/incA/m.h"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string options = m_options + (c.options.empty() ? "" : " " + c.options);
        const HeaderStaging staging = GetIncludeFilesOnHost(c.code, options, "/m");
        EXPECT_EQ(staging.refused, "");
        std::set<std::string> found;
        for (const StagedHeader& header : staging.headers) {
            found.insert(fs::canonical(header.host).string());
        }
        std::set<std::string> expected;
        for (const std::string& header : c.staged) {
            expected.insert(m_root + header);
        }
        EXPECT_EQ(found, expected);
        EXPECT_EQ(found, ClangReads(m_root, c.code, options));
    }
}

TEST_F(HeaderSearchTest, HeadersTheDeviceCannotHoldAreRefused) {
    const struct {
        const char* name;
        std::string code;
        std::string refusal; // how the refusal begins
    } cases[] = {
        {"absolute", "#include \"" + m_root + "/proj/shared/s.h\"\n",
         "the header " + m_root +
             "/proj/shared/s.h is included by its absolute path, which the device does not have "
             "(line 1 of the source)"},
        {"absolute, in a header", "\n#include \"abs.h\"\n",
         "the header " + m_root +
             "/proj/shared/s.h is included by its absolute path, which the device does not have "
             "(line 2 of " +
             m_root + "/proj/incA/abs.h)"},
        // Found beside the source's copy, as the device's compiler would find it beside its own.
        {"above the root",
         "#include \"../../../../../../../../../../../../../../../../etc/passwd\"\n",
         "/../../../../../../../../../../../../../../../../etc/passwd is reached by the name "
         "\"../../../../../../../../../../../../../../../../etc/passwd\", which leads out of the "
         "folders the device can be given (line 1 of the source)"},
        {"nothing refused", "#include \"c.h\"\n", ""},
    };
    Write("proj/incA/abs.h", "// the shared one\n#include \"" + m_root + "/proj/shared/s.h\"\n");
    for (const auto& c : cases) {
        const HeaderStaging staging = GetIncludeFilesOnHost(c.code, m_options, "/m");
        EXPECT_NE(staging.refused.find(c.refusal), std::string::npos)
            << c.name << ": " << staging.refused;
        EXPECT_EQ(staging.refused.empty(), c.refusal.empty()) << c.name;
    }
}

TEST_F(DeviceCommandTest, AdbCommandsRunFromTheirArgumentsAndReportHowTheyEnded) {
    const std::string listingFile = m_root + "/devices.txt";
    std::ofstream(listingFile) << "List of devices attached\nSER1\tdevice\n";
    setenv("SIM_ADB_DEVICES", listingFile.c_str(), 1);
    std::string output = "old text";
    EXPECT_EQ(RunAdbCommand(SIM_ADB_PATH, {"devices"}, &output, 30000), 0);
    EXPECT_EQ(output, "List of devices attached\nSER1\tdevice\n");
    unsetenv("SIM_ADB_DEVICES");
    fs::remove(m_log);

    // A serial with shell characters stays one argument.
    const std::string serial = "a b; touch " + m_root + "/pwned";
    EXPECT_EQ(RunAdbCommand(SIM_ADB_PATH, {"-s", serial, "shell", "rm", "-f", "/data/tmp/x"}), 0);
    EXPECT_EQ(LoggedRuns(),
              (std::vector<std::string>{"-s\t" + serial + "\tshell\trm\t-f\t/data/tmp/x"}));
    EXPECT_FALSE(fs::exists(m_root + "/pwned"));

    setenv("SIM_ADB_EXIT", "4", 1);
    EXPECT_EQ(RunAdbCommand(SIM_ADB_PATH, {"pull", "/data/tmp/y", m_root}), 4);
    setenv("SIM_ADB_SIGNAL", "6", 1);
    EXPECT_EQ(RunAdbCommand(SIM_ADB_PATH, {"pull", "/data/tmp/y", m_root}), -1);
    unsetenv("SIM_ADB_SIGNAL");
    unsetenv("SIM_ADB_EXIT");

    EXPECT_EQ(RunAdbCommand(m_root + "/no-adb", {"devices"}, &output, 30000), -1);
    EXPECT_EQ(output, "");
    EXPECT_EQ(RunAdbCommand("", {"devices"}), -1);
    // A command still running at the limit is killed.
    EXPECT_EQ(RunAdbCommand("/bin/sleep", {"30"}, &output, 100), -1);
    EXPECT_EQ(RunAdbCommand("/bin/sleep", {"30"}, nullptr, 100), -1);
}

TEST_F(DeviceCommandTest, AdbErrorsAreCollectedWithWhyAdbDidNotEndNormally) {
    // adb's standard error, apart from or together with its output.
    const std::string script = m_root + "/talk";
    std::ofstream(script) << "#!/bin/sh\necho out\necho err >&2\nexit 3\n";
    fs::permissions(script, fs::perms::owner_all);
    std::string output;
    std::string errors;
    EXPECT_EQ(RunAdbCommand(script, {}, &output, 30000, &errors), 3);
    EXPECT_EQ(output, "out\n");
    EXPECT_EQ(errors, "err\n");
    std::string both;
    EXPECT_EQ(RunAdbCommand(script, {}, &both, 30000, &both), 3);
    EXPECT_TRUE(both == "out\nerr\n" || both == "err\nout\n") << both;

    EXPECT_EQ(RunAdbCommand(m_root + "/no-adb", {}, nullptr, -1, &errors), -1);
    EXPECT_EQ(errors,
              "adb could not be started (" + m_root + "/no-adb: No such file or directory)");
    EXPECT_EQ(RunAdbCommand("/bin/sleep", {"30"}, nullptr, 100, &errors), -1);
    EXPECT_EQ(errors, "adb did not answer within 100 ms");
    setenv("SIM_ADB_EXIT", "1", 1);
    setenv("SIM_ADB_SIGNAL", "6", 1);
    EXPECT_EQ(RunAdbCommand(SIM_ADB_PATH, {"devices"}, nullptr, -1, &errors), -1);
    EXPECT_EQ(errors, "adb ended by signal 6");
    unsetenv("SIM_ADB_SIGNAL");

    EXPECT_EQ(DescribeAdbFailure("push of a to b", 1, "  adb: device offline\n"),
              "push of a to b failed with exit code 1: adb: device offline");
    EXPECT_EQ(DescribeAdbFailure("rm", 2, "\n"), "rm failed with exit code 2");
    EXPECT_EQ(DescribeAdbFailure("pull", -1, "adb ended by signal 6"),
              "pull failed: adb ended by signal 6");
}

// adb for a device that does not answer (the simulated adb hangs on pushes) or that is killed:
// its words name the device. Under a thread's AdbCallLimits a command that would wait as long as
// it takes has the limit, and the thread's stop flag, set from another thread, kills adb; once
// set, no command of the thread starts adb. Outside, commands run as before.
TEST_F(DeviceCommandTest, AdbForADeviceIsLimitedStoppedAndNamesTheDevice) {
    const std::vector<std::string> push{"-s", "SER1", "push", "a", "/data/tmp/a"};
    std::string errors;
    setenv("SIM_ADB_HANG_MATCH", "push", 1);
    EXPECT_EQ(RunAdbCommand(SIM_ADB_PATH, push, nullptr, 1500, &errors), -1);
    EXPECT_EQ(errors, "adb for the device SER1 did not answer within 2 s");
    {
        const AdbCallLimits limits(nullptr, 300);
        EXPECT_EQ(RunAdbCommand(SIM_ADB_PATH, push, nullptr, -1, &errors), -1);
        EXPECT_EQ(errors, "adb for the device SER1 did not answer within 300 ms");
    }
    std::atomic<bool> stop{false};
    {
        const AdbCallLimits limits(&stop, -1);
        // Whether the stop comes before adb starts or while it hangs, the command ends stopped.
        std::thread stopper([&stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            stop = true;
        });
        EXPECT_EQ(RunAdbCommand(SIM_ADB_PATH, push, nullptr, -1, &errors), -1);
        stopper.join();
        EXPECT_EQ(errors, "adb for the device SER1 was stopped");
        EXPECT_EQ(RunAdbCommand(SIM_ADB_PATH, {"devices"}, nullptr, -1, &errors), -1);
        EXPECT_EQ(errors, "adb was stopped");
    }
    unsetenv("SIM_ADB_HANG_MATCH");
    EXPECT_EQ(RunAdbCommand(SIM_ADB_PATH, {"devices"}, nullptr, -1, &errors), 0);

    setenv("SIM_ADB_EXIT", "1", 1);
    setenv("SIM_ADB_SIGNAL", "15", 1);
    EXPECT_EQ(RunAdbCommand(SIM_ADB_PATH, push, nullptr, -1, &errors), -1);
    EXPECT_EQ(errors, "adb for the device SER1 ended by signal 15");
    unsetenv("SIM_ADB_SIGNAL");
    unsetenv("SIM_ADB_EXIT");
}

// A device listing adb does not answer: the check of the device that follows at once (a refresh
// asks whether the device is online, then why not) is told the same without a second wait.
TEST_F(DeviceCommandTest, AnUnansweredListingIsNotWaitedForTwice) {
    const std::string log = m_root + "/adb.log";
    setenv("SIM_ADB_LOG", log.c_str(), 1);
    setenv("SIM_ADB_HANG_MATCH", "devices", 1);
    std::string first;
    std::string second;
    EXPECT_EQ(AdbDeviceState(SIM_ADB_PATH, "HUNG1", &first, 300), "");
    EXPECT_EQ(first, "adb did not answer within 300 ms");
    EXPECT_EQ(AdbDeviceState(SIM_ADB_PATH, "HUNG1", &second, 300), "");
    EXPECT_EQ(second, first);
    std::ifstream in(log);
    const std::string runs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(runs, "devices\n");
    unsetenv("SIM_ADB_HANG_MATCH");
    unsetenv("SIM_ADB_LOG");
}

// What a real POSIX shell makes of a quoted word: the words it passes to printf.
std::vector<std::string> ShellWords(const std::string& line) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(ends[1], 1);
        close(ends[0]);
        const std::string command = "printf '%s\\n' " + line;
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ends[1]);
    std::string text;
    char chunk[256];
    for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<size_t>(got));
    }
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; std::getline(in, word);) {
        words.push_back(word);
    }
    return words;
}

TEST(DeviceShellWords, EachWordComesOutOfTheShellAsItWent) {
    const std::string words[] = {
        "-bo= -cl-fast-relaxed-math -I /data/tmp/include/",
        "it's",
        "a;touch /tmp/x",
        "$(touch /tmp/x) `id` $HOME ${X}",
        "\"double\" \\ back",
        "*.cl ?[a] ~ #c {a,b} & | < > ( )",
        "'",
        "",
        "/data/tmp/plain-name_1.cl",
    };
    for (const std::string& word : words) {
        // A word of its own between two others, so that any split or join shows.
        const std::string line = "x " + QuoteForDeviceShell(word) + " y";
        EXPECT_EQ(ShellWords(line), (std::vector<std::string>{"x", word, "y"})) << word;
    }
    // Words that need nothing stay as they are; the rest are single-quoted.
    EXPECT_EQ(QuoteForDeviceShell("/data/zavik/OpenCL/tools/ryx32"),
              "/data/zavik/OpenCL/tools/ryx32");
    EXPECT_EQ(QuoteForDeviceShell("-input=/data/tmp/a.cl"), "-input=/data/tmp/a.cl");
    EXPECT_EQ(QuoteForDeviceShell("a b"), "'a b'");
    EXPECT_EQ(QuoteForDeviceShell("it's"), "'it'\\''s'");
    EXPECT_EQ(DeviceShellCommand("S N", {"rm", "a b"}),
              (std::vector<std::string>{"-s", "S N", "shell", "rm", "'a b'"}));
}

// The simulated device: its state, files and shell, as adb shows them.
class DeviceTest : public HeaderSearchTest {
protected:
    void SetUp() override {
        HeaderSearchTest::SetUp();
        m_deviceDir = m_root + "/dev";
        fs::create_directories(m_deviceDir + "/fs/data/tmp");
        setenv("SIM_ADB_DEVICE", m_deviceDir.c_str(), 1);
    }
    void TearDown() override {
        // What a test's stagings could not remove goes, so that no claim outlives the test.
        State("device");
        RemoveStagingsLeftOnDevice(SIM_ADB_PATH, "emulator-5554");
        unsetenv("SIM_ADB_DEVICE");
        HeaderSearchTest::TearDown();
    }
    void State(const std::string& state) { std::ofstream(m_deviceDir + "/state") << state; }
    // Everything under the device's /data/tmp, as device paths.
    std::set<std::string> DeviceFiles() const {
        std::set<std::string> files;
        const std::string fsRoot = m_deviceDir + "/fs";
        for (const auto& entry : fs::recursive_directory_iterator(fsRoot + "/data/tmp")) {
            files.insert(entry.path().string().substr(fsRoot.size()));
        }
        return files;
    }
    // The claims of the per-user temporary directory.
    static std::set<std::string> Claims() {
        std::set<std::string> claims;
        for (const auto& entry : fs::directory_iterator(GetTempDir())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("VNStaged-", 0) == 0) {
                claims.insert(entry.path().string());
            }
        }
        return claims;
    }
    std::string m_deviceDir;
};
TEST_F(DeviceTest, TheDeviceStateIsTheOneOnTheSerialsOwnLine) {
    const struct {
        const char* state;
        const char* serial;
        const char* listed;
        const char* described;
        // The first line of the message of a device that cannot be used.
        const char* unusable;
    } cases[] = {
        {"device", "emulator-5554", "device", "adb reports the device emulator-5554 as \"device\"",
         "Remote device \"emulator-5554\" is not ready."},
        {"offline", "emulator-5554", "offline",
         "adb reports the device emulator-5554 as \"offline\"",
         "Remote device \"emulator-5554\" is offline."},
        {"unauthorized", "emulator-5554", "unauthorized",
         "adb reports the device emulator-5554 as \"unauthorized\"",
         "Remote device \"emulator-5554\" is unauthorized."},
        {"bootloader", "emulator-5554", "bootloader",
         "adb reports the device emulator-5554 as \"bootloader\"",
         "Remote device \"emulator-5554\" is not ready."},
        {"absent", "emulator-5554", "", "adb does not list the device emulator-5554",
         "Remote device \"emulator-5554\" is not connected."},
        // Part of another serial is not that device.
        {"device", "emulator-555", "", "adb does not list the device emulator-555",
         "Remote device \"emulator-555\" is not connected."},
    };
    for (const auto& c : cases) {
        State(c.state);
        EXPECT_EQ(AdbDeviceState(SIM_ADB_PATH, c.serial), c.listed) << c.state << c.serial;
        bool online = true;
        EXPECT_EQ(DescribeAdbDevice(SIM_ADB_PATH, c.serial, &online), c.described);
        EXPECT_EQ(online, std::string(c.listed) == "device");
        EXPECT_EQ(DescribeUnusableDevice(SIM_ADB_PATH, c.serial),
                  std::string(c.unusable) + "\n" + c.described);
    }
    std::string failure;
    EXPECT_EQ(AdbDeviceState(m_root + "/no-adb", "emulator-5554", &failure), "");
    const std::string notStarted =
        "adb could not be started (" + m_root + "/no-adb: No such file or directory)";
    EXPECT_EQ(failure, notStarted);
    EXPECT_EQ(DescribeUnusableDevice(m_root + "/no-adb", "emulator-5554"),
              "Remote device \"emulator-5554\" cannot be reached: adb could not list the "
              "devices.\n" +
                  notStarted);
}

TEST_F(DeviceTest, AStagingPutsTheHeadersInItsFolderAndLeavesNothingBehind) {
    const std::set<std::string> claimsBefore = Claims();
    std::string deviceOptions;
    std::string folder;
    {
        DeviceStaging staging(SIM_ADB_PATH, "emulator-5554");
        folder = staging.folder();
        EXPECT_EQ(folder.rfind("/data/tmp/VNBuild", 0), 0u) << folder;
        EXPECT_EQ(Claims().size(), claimsBefore.size() + 1);
        std::string failure;
        ASSERT_TRUE(staging.stageHeaders(kCode, m_options, deviceOptions, failure)) << failure;
        const std::string root = staging.headerRoot();
        EXPECT_EQ(deviceOptions, "-I " + root + m_root + "/proj/incA -I " + root + m_root +
                                     "/proj/incC -I " + root + m_root + "/proj/src");
        // Each header on the device holds what the compiler reads here.
        for (const char* header : {"/proj/incA/common.h", "/proj/incC/common.h", "/proj/shared/s.h",
                                   "/proj/incA/sub/deeper/x.h"}) {
            EXPECT_EQ(Read(m_deviceDir + "/fs" + root + m_root + header), Read(m_root + header))
                << header;
        }
        EXPECT_TRUE(fs::is_directory(m_deviceDir + "/fs" + root + m_root + "/proj/incC/nohdr"));
        // The device's log names the headers by their paths here.
        EXPECT_EQ(staging.hostPaths(root + m_root + "/proj/incC/c.h:2:10: error"),
                  m_root + "/proj/incC/c.h:2:10: error");
        // Nothing is written outside the build's folder.
        for (const std::string& file : DeviceFiles()) {
            EXPECT_EQ(file.rfind(folder.substr(0, folder.size() - 1), 0), 0u) << file;
        }
    }
    EXPECT_EQ(DeviceFiles(), std::set<std::string>());
    EXPECT_EQ(Claims(), claimsBefore);
    // Every removal names a path inside the build's folder, without a "..".
    for (const std::string& run : LoggedRuns()) {
        if (run.find("\tshell\t") == std::string::npos) {
            continue;
        }
        std::istringstream words(run);
        for (std::string word; std::getline(words, word, '\t');) {
            if (word[0] == '/') {
                EXPECT_EQ(word.rfind(folder.substr(0, folder.size() - 1), 0), 0u) << run;
                EXPECT_EQ(word.find(".."), std::string::npos) << run;
            }
        }
    }
}

// A source that includes through a macro and names an absolute header in a part the preprocessor
// skips is staged: the device gets the header the build here reads, and only that.
TEST_F(DeviceTest, AStagingPushesWhatThePreprocessorReads) {
    Write("proj/incA/m.h", "#define M_READ 1\n");
    const std::string code = "#if 0\n#include \"/etc/hostname\"\n#endif\n"
                             "#define HDR \"m.h\"\n#include HDR\n";
    DeviceStaging staging(SIM_ADB_PATH, "emulator-5554");
    std::string deviceOptions;
    std::string failure;
    ASSERT_TRUE(staging.stageHeaders(code, m_options, deviceOptions, failure)) << failure;
    const std::string root = m_deviceDir + "/fs" + staging.headerRoot();
    EXPECT_EQ(Read(root + m_root + "/proj/incA/m.h"), Read(m_root + "/proj/incA/m.h"));
    std::set<std::string> staged;
    for (const std::string& file : DeviceFiles()) {
        if (file.rfind(staging.headerRoot(), 0) == 0 &&
            fs::is_regular_file(m_deviceDir + "/fs" + file)) {
            staged.insert(file.substr(staging.headerRoot().size()));
        }
    }
    EXPECT_EQ(staged, ClangReads(m_root, code, m_options));
}

TEST_F(DeviceTest, AStagingThatCannotBeMadeSaysWhy) {
    const struct {
        const char* name;
        std::string code;
        const char* state;
        std::string failure;
    } cases[] = {
        {"no header found", "#include \"missing.h\"\n#include <gone/x.h>\n", "device",
         "none of the included files (missing.h, gone/x.h) was found in the -I directories of "
         "the build options"},
        {"device offline", "#include <common.h>\n", "offline",
         "push of " + m_root + "/proj/incA/common.h to %root" + m_root +
             "/proj/incA/common.h failed with exit code 1: adb: device offline"},
        {"device offline, a folder to make first", "#include \"../shared/s.h\"\n", "offline",
         "mkdir of %root" + m_root + "/proj/incA failed with exit code 1: adb: device offline"},
        {"absolute name", "\n#include \"/etc/hostname\"\n", "device",
         "the header /etc/hostname is included by its absolute path, which the device does not "
         "have (line 2 of the source)"},
    };
    for (const auto& c : cases) {
        State(c.state);
        DeviceStaging staging(SIM_ADB_PATH, "emulator-5554");
        std::string options;
        std::string failure;
        EXPECT_FALSE(staging.stageHeaders(c.code, m_options, options, failure)) << c.name;
        std::string expected = c.failure;
        const std::size_t at = expected.find("%root");
        if (at != std::string::npos) {
            expected.replace(at, 5, staging.headerRoot());
        }
        EXPECT_EQ(failure, expected) << c.name;
    }
}

// A staging made by a process that ends without removing it (as a killed workbench does).
std::string StageAndVanish(const std::string& code, const std::string& options,
                           const std::string& serial) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        auto* staging = new DeviceStaging(SIM_ADB_PATH, serial);
        std::string deviceOptions;
        std::string failure;
        staging->stageHeaders(code, options, deviceOptions, failure);
        staging->expect(staging->folder() + "Vornak64.out");
        const std::string folder = staging->folder();
        (void)!write(ends[1], folder.data(), folder.size());
        _exit(0);
    }
    close(ends[1]);
    std::string folder;
    char chunk[256];
    for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) > 0;) {
        folder.append(chunk, static_cast<std::size_t>(got));
    }
    close(ends[0]);
    waitpid(child, nullptr, 0);
    return folder;
}

TEST_F(DeviceTest, WhatAGoneWorkbenchStagedGoesWithTheNextStartThatReachesTheDevice) {
    const std::set<std::string> claimsBefore = Claims();
    // A running workbench's staging, whose claim is held.
    std::string options;
    std::string failure;
    DeviceStaging running(SIM_ADB_PATH, "emulator-5554");
    ASSERT_TRUE(running.stageHeaders("#include \"c.h\"\n", m_options, options, failure));
    const std::string mine = running.folder().substr(0, running.folder().size() - 1);
    const std::string left = StageAndVanish(kCode, m_options, "emulator-5554");
    ASSERT_FALSE(left.empty());
    // What the compiler of the gone run wrote, too.
    std::ofstream(m_deviceDir + "/fs" + left + "Vornak64.out") << "log";
    ASSERT_GT(DeviceFiles().size(), 5u);
    // Another device's claim, and a claim whose folder is not a build's: left alone.
    const std::string other = StageAndVanish("", "", "emulator-5556");
    const std::string planted = GetTempDir() + "VNStaged-abcdef.lock";
    Write("dev/fs/data/tmp/keep.h", "not the kit's");
    std::ofstream(planted, std::ios::binary)
        << std::string("emulator-5554") + '\0' + "/data/tmp/" + '\0' + "f/data/tmp/keep.h" + '\0';

    // The device is away: nothing can be removed, and the claim stays for a later start.
    State("absent");
    RemoveStagingsLeftOnDevice(SIM_ADB_PATH, "emulator-5554");
    EXPECT_TRUE(fs::exists(m_deviceDir + "/fs" + left + "Vornak64.out"));
    State("device");
    DeviceStaging next(SIM_ADB_PATH, "emulator-5554");
    for (const std::string& file : DeviceFiles()) {
        EXPECT_TRUE(file.rfind(mine, 0) == 0 || file == "/data/tmp/keep.h") << file;
    }
    EXPECT_EQ(Read(m_deviceDir + "/fs/data/tmp/keep.h"), "not the kit's");
    std::set<std::string> claims = Claims();
    EXPECT_EQ(claims.count(planted), 1u);
    EXPECT_EQ(claims.size(), claimsBefore.size() + 4); // other, planted, running, next
    fs::remove(planted);
    (void)other;
    for (const std::string& claim : claims) {
        if (claimsBefore.count(claim) == 0 && claim != planted &&
            Read(claim).rfind("emulator-5556", 0) == 0) {
            fs::remove(claim);
        }
    }
}

// What someone else left at a claim's name is no claim: a FIFO is not waited on (the start would
// hang), a link is not followed to a claim-like file that names someone's files on the device.
TEST_F(DeviceTest, WhatOthersLeftAtAClaimsNameIsNoClaim) {
    Write("dev/fs/data/tmp/keep.h", "not the kit's");
    const std::string target = m_root + "/claim";
    std::ofstream(target, std::ios::binary)
        << std::string("emulator-5554") + '\0' + "/data/tmp/" + '\0' + "f/data/tmp/keep.h" + '\0';
    const std::string fifo = GetTempDir() + "VNStaged-fifo01.lock";
    const std::string link = GetTempDir() + "VNStaged-link01.lock";
    fs::remove(fifo);
    fs::remove(link);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(target, link);
    RemoveStagingsLeftOnDevice(SIM_ADB_PATH, "emulator-5554");
    EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Read(m_deviceDir + "/fs/data/tmp/keep.h"), "not the kit's");
    fs::remove(fifo);
    fs::remove(link);
}

// A staging whose device went away when it ended keeps its claim, unlocked, for the next start.
TEST_F(DeviceTest, AStagingEndedWhileTheDeviceIsAwayIsRemovedOnceItIsBack) {
    const std::set<std::string> claimsBefore = Claims();
    std::string folder;
    {
        DeviceStaging staging(SIM_ADB_PATH, "emulator-5554");
        std::string options;
        std::string failure;
        ASSERT_TRUE(staging.stageHeaders(kCode, m_options, options, failure)) << failure;
        folder = staging.folder();
        State("absent");
    }
    EXPECT_EQ(Claims().size(), claimsBefore.size() + 1);
    EXPECT_FALSE(DeviceFiles().empty());
    State("device");
    RemoveStagingsLeftOnDevice(SIM_ADB_PATH, "emulator-5554");
    EXPECT_EQ(DeviceFiles(), std::set<std::string>());
    EXPECT_EQ(Claims(), claimsBefore);
}

} // namespace
