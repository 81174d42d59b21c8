// Build options rewritten for a device build, include discovery, the pushes of headers to a
// device, the one runner of adb commands, the quoting of words for the device's shell and what
// adb tells of a device, through the simulated adb.
#include "common/AndroidIncludes.h"

#include "common/AdbCommand.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Zavik::OpenCL::Tools;

namespace {

const std::string kDeviceDir = "/data/tmp/include/";

TEST(RemoteBuildOptions, IncludeOptionsGiveWayToTheDeviceDirectory) {
    const struct {
        const char* options;
        const char* remote;
    } cases[] = {
        {"-cl-opt-disable -I /home/u/inc -g", " -cl-opt-disable -g -I /data/tmp/include/"},
        {"-g", " -g -I /data/tmp/include/"},
        {"", "  -I /data/tmp/include/"},
        {"-DX=1 -I a -I \"/b c\"", " -DX=1 -I /data/tmp/include/"},
        {"-I/home/u/inc -g", " -I/home/u/inc -g -I /data/tmp/include/"},
        {"-cl-mad-enable  -g", " -cl-mad-enable  -g -I /data/tmp/include/"},
        {"kernel-option -I x", " kernel-option -I /data/tmp/include/"},
    };
    for (const auto& c : cases) {
        std::string remote = "previous text";
        ConvertBuildOptionsToRemote(c.options, remote, kDeviceDir);
        EXPECT_EQ(remote, c.remote) << c.options;
    }
}

TEST(RemoteBuildOptions, IncludeDirectoriesAreTakenFromSeparatedOptionsOnly) {
    const struct {
        const char* options;
        std::vector<std::string> dirs;
    } cases[] = {
        {"-I /a -I \"/b c\" -I/d -g -I  /e\t", {"/a", "/b c", "/e"}},
        {"-g", {}},
        {"", {}},
        {"-I ", {""}},
        {"-I /x/I y", {"/x/y"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetIncludeDirsFromBuildOptions(c.options), c.dirs) << c.options;
    }
}

TEST(RemoteBuildOptions, IncludeLinesStartInTheFirstColumn) {
    const std::string code = "\n\n#include \"a.h\"\n"
                             "#include <sub/b.h>\r\n"
                             "  #include \"indented.h\"\n"
                             "// #include \"comment.h\"\n"
                             "int x;\n"
                             "#include\t\"c.h\" \n"
                             "#include";
    EXPECT_EQ(GetIncludesFromCLCode(code), (std::vector<std::string>{"a.h", "sub/b.h", "c.h", ""}));
    EXPECT_TRUE(GetIncludesFromCLCode("kernel void k() {}").empty());
}

class IncludeStagingTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kitinc.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = fs::canonical(pattern).string();
        Write("inc1/a.h", "a from inc1");
        Write("inc1/sub/b.h", "b from inc1");
        Write("my inc/a.h", "a from my inc");
        m_log = m_root + "/adb.log";
        m_device = m_root + "/device";
        setenv("SIM_ADB_LOG", m_log.c_str(), 1);
        setenv("SIM_ADB_ROOT", m_device.c_str(), 1);
    }
    void TearDown() override {
        for (const char* name :
             {"SIM_ADB_LOG", "SIM_ADB_ROOT", "SIM_ADB_EXIT", "SIM_ADB_FAIL_MATCH"}) {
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
    // The argument vector the simulated adb logs for one push (tab-separated).
    std::string Push(const std::string& serial, const std::string& host,
                     const std::string& device) const {
        return "-s\t" + serial + "\tpush\t" + host + "\t" + device;
    }

    const std::string kCode = "#include \"a.h\"\n#include <sub/b.h>\n#include \"missing.h\"\n"
                              "kernel void k(global int* p) { *p = 1; }\n";
    std::string m_root, m_log, m_device;
};

TEST_F(IncludeStagingTest, HostFilesPairCanonicalDirectoriesWithNames) {
    const std::string options = "-I " + m_root + "/inc1/../inc1 -I \"" + m_root + "/my inc\" -g";
    // a.h is in both directories: the first one's is the one the compiler would use.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {m_root + "/inc1", "a.h"}, {m_root + "/inc1", "sub/b.h"}};
    EXPECT_EQ(GetIncludeFilesOnHost(kCode, options), expected);
    EXPECT_EQ(GetIncludeFilesOnHost(kCode, "-I \"" + m_root + "/my inc\" -I " + m_root + "/inc1"),
              (std::vector<std::pair<std::string, std::string>>{{m_root + "/my inc", "a.h"},
                                                                {m_root + "/inc1", "sub/b.h"}}));
    EXPECT_TRUE(GetIncludeFilesOnHost(kCode, "-I" + m_root + "/inc1").empty());
}

// The headers that headers include go too, each where the compiler finds it: a quoted name beside
// the header that includes it first (in a folder of its own, or up one), an angled one in the -I
// folders only; a header reached twice, or through a link back into its own folder, is read once.
TEST_F(IncludeStagingTest, HeadersIncludedByHeadersAreFoundWhereTheCompilerFindsThem) {
    Write("inc2/top.h", "#include \"sub/deep.h\"\n#include <angle.h>\n#include \"top.h\"\n"
                        "#include \"quoted.h\"\n");
    Write("inc2/sub/deep.h", "#include \"sib.h\"\n#include \"../up.h\"\n");
    Write("inc2/sub/sib.h", "#define SIB 1\n");
    Write("inc2/up.h", "#include \"loop/up.h\"\n");
    fs::create_directory_symlink(".", m_root + "/inc2/loop");
    Write("inc2/angle.h", "angle beside");
    Write("inc2/quoted.h", "quoted beside");
    Write("inc3/angle.h", "angle from inc3");
    Write("inc3/quoted.h", "quoted from inc3");
    const std::string options = "-I " + m_root + "/inc3 -I " + m_root + "/inc2";
    const std::string code = "#include \"top.h\"\nkernel void k() {}\n";
    const std::string inc2 = m_root + "/inc2", inc3 = m_root + "/inc3";
    EXPECT_EQ(GetIncludeFilesOnHost(code, options),
              (std::vector<std::pair<std::string, std::string>>{{inc2, "top.h"},
                                                                {inc2, "sub/deep.h"},
                                                                {inc3, "angle.h"},
                                                                {inc2, "quoted.h"},
                                                                {inc2, "sub/sib.h"},
                                                                {inc2, "up.h"},
                                                                {inc2, "loop/up.h"}}));

    ASSERT_EQ(PushIncludesToAndroidDevice(code, options, SIM_ADB_PATH, "s", kDeviceDir), 0);
    const std::string device = m_device + kDeviceDir;
    EXPECT_EQ(Read(device + "sub/sib.h"), "#define SIB 1\n");
    EXPECT_EQ(Read(device + "angle.h"), "angle from inc3");
    EXPECT_EQ(Read(device + "quoted.h"), "quoted beside");
    EXPECT_EQ(Read(device + "up.h"), "#include \"loop/up.h\"\n");
}

TEST_F(IncludeStagingTest, EveryHeaderIsPushedFromAnArgumentVector) {
    const std::string options = "-I " + m_root + "/inc1 -I \"" + m_root + "/my inc\"";
    EXPECT_EQ(
        PushIncludesToAndroidDevice(kCode, options, SIM_ADB_PATH, "emulator-5554", kDeviceDir), 0);
    EXPECT_EQ(LoggedRuns(),
              (std::vector<std::string>{
                  Push("emulator-5554", m_root + "/inc1/a.h", "/data/tmp/include/a.h"),
                  Push("emulator-5554", m_root + "/inc1/sub/b.h", "/data/tmp/include/sub/b.h")}));
    // The device has the a.h the compiler finds first, not the later one over it.
    EXPECT_EQ(Read(m_device + "/data/tmp/include/a.h"), "a from inc1");
    EXPECT_EQ(Read(m_device + "/data/tmp/include/sub/b.h"), "b from inc1");
}

TEST_F(IncludeStagingTest, ShellCharactersStayInsideTheirArgument) {
    const std::string serial = "emu 1; touch " + m_root + "/pwned";
    EXPECT_EQ(PushIncludesToAndroidDevice("#include \"a.h\"\n", "-I " + m_root + "/inc1",
                                          SIM_ADB_PATH, serial, kDeviceDir),
              0);
    EXPECT_EQ(LoggedRuns(), (std::vector<std::string>{
                                Push(serial, m_root + "/inc1/a.h", "/data/tmp/include/a.h")}));
    EXPECT_FALSE(fs::exists(m_root + "/pwned"));
}

TEST_F(IncludeStagingTest, NothingToPushRunsNothing) {
    const std::string options = "-I " + m_root + "/inc1";
    const struct {
        const char* code;
        int result;
    } cases[] = {
        {"kernel void k() {}\n", 0},
        {"  #include \"a.h\"\nkernel void k() {}\n", 1}, // the text is there, no include line
        {"/* #include \"a.h\" */\n", 1},
        {"#include \"missing.h\"\n", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PushIncludesToAndroidDevice(c.code, options, SIM_ADB_PATH, "s", kDeviceDir),
                  c.result)
            << c.code;
    }
    EXPECT_FALSE(fs::exists(m_log));
}

TEST_F(IncludeStagingTest, FailedPushesAreCountedAndDoNotStopTheRest) {
    const std::string options = "-I " + m_root + "/inc1 -I \"" + m_root + "/my inc\"";

    // Two headers to push (a.h from the first directory that has it, and sub/b.h).
    setenv("SIM_ADB_EXIT", "1", 1);
    EXPECT_EQ(PushIncludesToAndroidDevice(kCode, options, SIM_ADB_PATH, "s", kDeviceDir), 2);
    EXPECT_EQ(LoggedRuns().size(), 2u);
    EXPECT_FALSE(fs::exists(m_device));

    fs::remove(m_log);
    setenv("SIM_ADB_EXIT", "2", 1);
    setenv("SIM_ADB_FAIL_MATCH", "sub/b.h", 1);
    EXPECT_EQ(PushIncludesToAndroidDevice(kCode, options, SIM_ADB_PATH, "s", kDeviceDir), 1);
    EXPECT_EQ(LoggedRuns().size(), 2u);
    EXPECT_EQ(Read(m_device + "/data/tmp/include/a.h"), "a from inc1");

    // An adb that cannot be started fails every push.
    EXPECT_EQ(PushIncludesToAndroidDevice(kCode, options, m_root + "/no-adb", "s", kDeviceDir), 2);
}

TEST_F(IncludeStagingTest, AdbCommandsRunFromTheirArgumentsAndReportHowTheyEnded) {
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
    EXPECT_EQ(RunAdbCommand(SIM_ADB_PATH, {"-s", serial, "shell", "rm", "/data/tmp/x"}), 0);
    EXPECT_EQ(LoggedRuns(),
              (std::vector<std::string>{"-s\t" + serial + "\tshell\trm\t/data/tmp/x"}));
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

TEST_F(IncludeStagingTest, FailedPushesTellTheirCause) {
    const std::string options = "-I " + m_root + "/inc1";
    const struct {
        const char* name;
        std::string code;
        std::string adb;
        std::string cause;
    } cases[] = {
        {"no header found", "#include \"missing.h\"\n#include <gone/x.h>\n", SIM_ADB_PATH,
         "none of the included files (missing.h, gone/x.h) was found in the -I directories of "
         "the build options"},
        {"adb gone", "#include \"a.h\"\n", m_root + "/no-adb",
         "push of " + m_root +
             "/inc1/a.h to /data/tmp/include/a.h failed: adb could not be "
             "started (" +
             m_root + "/no-adb: No such file or directory)"},
    };
    for (const auto& c : cases) {
        std::string failure;
        EXPECT_NE(PushIncludesToAndroidDevice(c.code, options, c.adb, "s", kDeviceDir, &failure), 0)
            << c.name;
        EXPECT_EQ(failure, c.cause) << c.name;
    }
}

TEST_F(IncludeStagingTest, AdbErrorsAreCollectedWithWhyAdbDidNotEndNormally) {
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
class DeviceTest : public IncludeStagingTest {
protected:
    void SetUp() override {
        IncludeStagingTest::SetUp();
        m_deviceDir = m_root + "/dev";
        fs::create_directories(m_deviceDir + "/fs");
        setenv("SIM_ADB_DEVICE", m_deviceDir.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("SIM_ADB_DEVICE");
        IncludeStagingTest::TearDown();
    }
    void State(const std::string& state) { std::ofstream(m_deviceDir + "/state") << state; }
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

TEST_F(DeviceTest, PushedHeadersAreRemovedAgain) {
    const std::string options = "-I " + m_root + "/inc1";
    EXPECT_EQ(
        PushIncludesToAndroidDevice(kCode, options, SIM_ADB_PATH, "emulator-5554", kDeviceDir), 0);
    const std::string include = m_deviceDir + "/fs/data/tmp/include";
    EXPECT_EQ(Read(include + "/a.h"), "a from inc1");
    EXPECT_EQ(Read(include + "/sub/b.h"), "b from inc1");
    RemoveIncludesFromAndroidDevice(kCode, options, SIM_ADB_PATH, "emulator-5554", kDeviceDir);
    // The folders the pushes made go with the headers.
    EXPECT_FALSE(fs::exists(include));
    EXPECT_TRUE(fs::is_directory(m_deviceDir + "/fs/data/tmp"));

    // A folder that holds anything else stays, with what it holds.
    Write("dev/fs/data/tmp/include/other.h", "another run's header");
    EXPECT_EQ(
        PushIncludesToAndroidDevice(kCode, options, SIM_ADB_PATH, "emulator-5554", kDeviceDir), 0);
    RemoveIncludesFromAndroidDevice(kCode, options, SIM_ADB_PATH, "emulator-5554", kDeviceDir);
    EXPECT_FALSE(fs::exists(include + "/a.h"));
    EXPECT_FALSE(fs::exists(include + "/sub"));
    EXPECT_EQ(Read(include + "/other.h"), "another run's header");

    // A device that is not online refuses the push, and says why.
    State("offline");
    std::string failure;
    EXPECT_EQ(PushIncludesToAndroidDevice("#include \"a.h\"\n", options, SIM_ADB_PATH,
                                          "emulator-5554", kDeviceDir, &failure),
              1);
    EXPECT_EQ(failure, "push of " + m_root +
                           "/inc1/a.h to /data/tmp/include/a.h failed with "
                           "exit code 1: adb: device offline");
}

} // namespace
