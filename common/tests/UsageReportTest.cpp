// Usage reports through the simulated usage-report program installed under a test HOME.
//
// The program's path is found once per process, so every report runs in a child process.
#include "common/UsageReport.h"
#include "common/Paths.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace Zavik::OpenCL::Tools;
using kit_test::RunInChild;

namespace {

// Runs the usage-report functions against a simulated program and checks the returned status, the
// argument lines the program logged and whether a message file is left. A test usually calls
// Install to put the program under a fresh HOME, then InChild to run the code in a child process
// whose environment steers the program. Runs and RecordedMessage then read back what the program
// wrote beside its log. The child hands its own result back as text, so statuses are compared as
// strings.
const std::string kProduct = "qrl_kit_x64-5.3.1.246";

class UsageReportTest : public ::testing::Test {
protected:
    // The skip comes before the folder is made, so m_home stays empty on a machine with a real
    // program.
    void SetUp() override {
        if (fs::exists("/opt/zavik/vhp/bin/zavik64/zavikremotemon")) {
            GTEST_SKIP() << "a real usage-report program is installed on this machine";
        }
        // mkdtemp replaces the six X characters in place, so the string must be writable;
        // afterwards it holds the real folder name.
        std::string pattern = (fs::temp_directory_path() / "kitreport.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_home = pattern;
        m_program = m_home + "/zavik/vhp/bin/zavik64/zavikremotemon";
        m_log = m_home + "/report.log";
        // This path comes from GetTempDir, not from m_home, so TearDown does not clean it up; a
        // test that leaves something there must remove it itself.
        m_messageFile = GetTempDir() + "PH_msg_temp_file.txt";
    }
    void TearDown() override {
        // TearDown also runs after SetUp has skipped or failed, when there is no folder to remove.
        if (!m_home.empty()) {
            fs::remove_all(m_home);
        }
    }

    void Install() const {
        fs::create_directories(fs::path(m_program).parent_path());
        fs::copy_file(SIM_REPORT_PATH, m_program, fs::copy_options::overwrite_existing);
    }

    // Runs `body` in a child whose HOME is the test's and whose simulated program exits with the
    // given statuses.
    std::string InChild(const std::function<std::string()>& body, int probeExit = 0,
                        int eventExit = 0) const {
        // The variables are set inside the child, so the test process keeps its own HOME and the
        // next test starts from an unchanged environment.
        const auto result = RunInChild([&] {
            setenv("HOME", m_home.c_str(), 1);
            setenv("SIM_REPORT_LOG", m_log.c_str(), 1);
            setenv("SIM_REPORT_PROBE_EXIT", std::to_string(probeExit).c_str(), 1);
            setenv("SIM_REPORT_EVENT_EXIT", std::to_string(eventExit).c_str(), 1);
            return body();
        });
        // A child that dies yields a text that no test expects, so it shows up as a failed
        // comparison.
        return result.exitedNormally ? result.output : "<child failed>";
    }

    // Each line of the log is one run of the program, in order. A missing log gives an empty list,
    // the same as no runs.
    std::vector<std::string> Runs() const {
        std::vector<std::string> runs;
        std::ifstream in(m_log);
        for (std::string line; std::getline(in, line);) {
            runs.push_back(line);
        }
        return runs;
    }
    std::string RecordedMessage() const {
        std::ifstream in(m_log + ".message");
        // The marker keeps a message that was never recorded apart from one recorded as empty.
        return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "<none>";
    }

    static std::string Report(const std::string& event, const std::string& message) {
        return std::to_string(SendPhoneHomeMessage(event, message));
    }

    // Tabs separate the arguments in a logged line, so a space inside an argument stays visible as
    // part of it.
    const std::string kProbe = "-w\t-p\t" + kProduct;
    std::string Event(const std::string& name) const {
        return "-p\t" + kProduct + "\t-t\ti\t-e\t" + name;
    }

    std::string m_home, m_program, m_log, m_messageFile;
};

TEST_F(UsageReportTest, ProgramAndProductAreNamed) {
    EXPECT_EQ(getProductID(), kProduct);
    EXPECT_EQ(InChild([] { return GetPhoneHomeExecutable(); }), "");
    Install();
    EXPECT_EQ(InChild([] { return GetPhoneHomeExecutable(); }), m_program);
    // InChild has already set HOME when the body runs, so it is unset here; the installed program
    // must then not be found.
    EXPECT_EQ(InChild([] {
                  unsetenv("HOME");
                  return GetPhoneHomeExecutable();
              }),
              "");
}

TEST_F(UsageReportTest, WithoutTheProgramNothingIsRun) {
    // Status 2 is the answer when no program is found, and it comes before a message file is left
    // behind.
    EXPECT_EQ(InChild([] { return Report("vn_launched", "CL_DEVICE_TYPE_CPU:cpu"); }), "2");
    EXPECT_FALSE(fs::exists(m_log));
    EXPECT_FALSE(fs::exists(m_messageFile));
}

TEST_F(UsageReportTest, EventWithMessageGoesThroughTheMessageFile) {
    Install();
    const std::string message = "CL_DEVICE_TYPE_CPU:Some CPU;CL_DEVICE_TYPE_GPU:Some GPU";
    EXPECT_EQ(InChild([&] { return Report("vn_launched", message); }), "0");
    // The probe runs first, then the event, whose -m argument carries the path of the message file
    // rather than the message.
    EXPECT_EQ(Runs(),
              (std::vector<std::string>{kProbe, Event("vn_launched") + "\t-m\t" + m_messageFile}));
    // The message is read from the program's own record because the message file is already gone
    // when the report returns.
    EXPECT_EQ(RecordedMessage(), message);
    EXPECT_FALSE(fs::exists(m_messageFile));
}

TEST_F(UsageReportTest, EventWithoutMessageWritesNoFile) {
    Install();
    EXPECT_EQ(InChild([] { return Report("vn_launched", ""); }), "0");
    EXPECT_EQ(Runs(), (std::vector<std::string>{kProbe, Event("vn_launched")}));
    EXPECT_EQ(RecordedMessage(), "<none>");
    EXPECT_FALSE(fs::exists(m_messageFile));
}

TEST_F(UsageReportTest, FailedProbeStopsBeforeTheEvent) {
    Install();
    // The probe exits with 1, which gives status 5, and the log ends with the probe.
    EXPECT_EQ(InChild([] { return Report("vn_launched", "message"); }, 1, 0), "5");
    EXPECT_EQ(Runs(), (std::vector<std::string>{kProbe}));
    EXPECT_FALSE(fs::exists(m_messageFile));
}

TEST_F(UsageReportTest, FailedEventStillRemovesTheMessageFile) {
    Install();
    // The event's exit status 4 is not passed on: the report answers 3, and both runs are in the
    // log.
    EXPECT_EQ(InChild([] { return Report("vn_launched", "message"); }, 0, 4), "3");
    EXPECT_EQ(Runs().size(), 2u);
    EXPECT_EQ(RecordedMessage(), "message");
    EXPECT_FALSE(fs::exists(m_messageFile));
}

// A link someone left at the message file's name is not followed: the event is not sent and what
// the link leads to stays as it was.
TEST_F(UsageReportTest, MessageFileIsNotWrittenThroughALink) {
    Install();
    const std::string target = m_home + "/target";
    std::ofstream(target) << "kept";
    fs::create_symlink(target, m_messageFile);
    EXPECT_EQ(InChild([] { return Report("vn_launched", "message"); }), "3");
    // The probe is logged and the event is not, so the link is met between the two; the status is
    // 3, as for an event that fails.
    EXPECT_EQ(Runs(), (std::vector<std::string>{kProbe}));
    std::ifstream kept(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
    // Removes the link itself, not its target; left in place, it would make later tests with a
    // message fail.
    fs::remove(m_messageFile);
}

TEST_F(UsageReportTest, EventNameIsOneArgumentWhateverItHolds) {
    Install();
    // If a shell read this text, the semicolon would end the command and touch would create the
    // file. The log must instead show the whole text as one argument.
    const std::string event = "vn launched; touch " + m_home + "/pwned";
    EXPECT_EQ(InChild([&] { return Report(event, ""); }), "0");
    EXPECT_EQ(Runs(), (std::vector<std::string>{kProbe, Event(event)}));
    EXPECT_FALSE(fs::exists(m_home + "/pwned"));
}

TEST_F(UsageReportTest, ProgramFoundOnTheFirstReportStaysInUse) {
    // Installed between two reports of one process: the second still sees none.
    EXPECT_EQ(InChild([&] {
                  const std::string first = Report("vn_launched", "");
                  Install();
                  return first + " " + Report("vn_launched", "");
              }),
              "2 2");
    EXPECT_FALSE(fs::exists(m_log));
    // A new process finds it.
    EXPECT_EQ(InChild([] { return Report("vn_launched", ""); }), "0");
}

} // namespace
