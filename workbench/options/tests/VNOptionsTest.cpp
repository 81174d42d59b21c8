// The options record: the values of a new tab, copies, and the keys and values it leaves in a
// session file.
#include "options/VNOptions.h"

#include <QSettings>
#include <QString>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace Zavik::OpenCL::Tools;

namespace {

// Every field differs from its value in a new tab, so a field dropped while copying, saving or
// loading shows up as a mismatch instead of passing by chance.
VNOptions RemoteRecord() {
    VNOptions options;
    options.useCurrentArchitecture = false;
    options.remoteDevice = true;
    options.strippedLLVM = true;
    options.targetMachineChangeable = false;
    options.buildOptions = "-cl-mad-enable -D X=1";
    options.instructionSet = ARCH_AVX;
    options.device = DEVICE_COPROCESSOR;
    options.targetOS = kAndroidOperatingSystem;
    options.deviceSerial = "emulator-5554";
    options.remotePlatform = "Android";
    options.minPort = 6000;
    // The largest 32-bit unsigned value: it comes back intact only if the port is stored and read
    // as unsigned.
    options.maxPort = 4294967295u;
    return options;
}

// Compares field by field and goes on after a mismatch, so one run reports every difference. A
// field added to the record needs a line here and a value in RemoteRecord, or its loss goes
// unnoticed.
void ExpectSame(const VNOptions& a, const VNOptions& b) {
    EXPECT_EQ(a.useCurrentArchitecture, b.useCurrentArchitecture);
    EXPECT_EQ(a.remoteDevice, b.remoteDevice);
    EXPECT_EQ(a.strippedLLVM, b.strippedLLVM);
    EXPECT_EQ(a.targetMachineChangeable, b.targetMachineChangeable);
    EXPECT_EQ(a.buildOptions, b.buildOptions);
    EXPECT_EQ(a.instructionSet, b.instructionSet);
    EXPECT_EQ(a.device, b.device);
    EXPECT_EQ(a.targetOS, b.targetOS);
    EXPECT_EQ(a.deviceSerial, b.deviceSerial);
    EXPECT_EQ(a.remotePlatform, b.remotePlatform);
    EXPECT_EQ(a.minPort, b.minPort);
    EXPECT_EQ(a.maxPort, b.maxPort);
}

class SessionFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* home = std::getenv("KIT_TEST_HOME");
        m_path = (fs::path(home ? home : "/tmp") / "session.ini").string();
        // A file left by an interrupted run would supply keys the test never wrote. There is
        // usually nothing to delete, so the result is ignored.
        std::remove(m_path.c_str());
    }
    void TearDown() override { std::remove(m_path.c_str()); }

    // Reads the raw text and not through QSettings, so the stored format itself is checked. The
    // QSettings that wrote the file must be destroyed first, as its destructor flushes pending
    // changes.
    std::string FileText() const {
        std::ifstream in(m_path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string m_path;
};

} // namespace

TEST(OptionsRecord, NewTabValues) {
    const VNOptions options;
    EXPECT_TRUE(options.useCurrentArchitecture);
    EXPECT_FALSE(options.remoteDevice);
    EXPECT_FALSE(options.strippedLLVM);
    EXPECT_TRUE(options.targetMachineChangeable);
    EXPECT_EQ(options.buildOptions, "");
    EXPECT_EQ(options.instructionSet, 0);
    EXPECT_EQ(options.device, 0);
    EXPECT_EQ(options.targetOS, "Current Operating System");
    EXPECT_EQ(options.deviceSerial, "");
    EXPECT_EQ(options.remotePlatform, "");
    EXPECT_EQ(options.minPort, 5010u);
    EXPECT_EQ(options.maxPort, 5999u);
    // These numbers go into session files as they are, so renumbering a constant would change what
    // a saved session means: the coprocessor is stored as TabOpt8=2.
    EXPECT_EQ(DEVICE_GRAPHICS, 1);
    EXPECT_EQ(DEVICE_COPROCESSOR, 2);
    EXPECT_EQ(ARCH_SSSE3, 1);
    EXPECT_EQ(ARCH_AVX2, 4);
}

TEST(OptionsRecord, ChangingACopyLeavesTheOriginal) {
    const VNOptions original;
    VNOptions copy = original;
    copy = RemoteRecord();
    // Both the copy construction and the assignment have happened by now, and the original must
    // still equal a new record.
    ExpectSame(original, VNOptions());
    VNOptions second(copy);
    second.buildOptions += " -w";
    EXPECT_EQ(copy.buildOptions, "-cl-mad-enable -D X=1");
}

TEST_F(SessionFileTest, TwelveKeysWithTheirValues) {
    {
        QSettings settings(QString::fromStdString(m_path), QSettings::IniFormat);
        settings.beginGroup("VNSession");
        settings.beginWriteArray("VNTabs");
        // Array index 0 appears in the file as 1, hence the "VNTabs\1\" in the keys below.
        settings.setArrayIndex(0);
        SaveVNOptions(settings, RemoteRecord());
        settings.endArray();
        settings.endGroup();
    }
    const std::string text = FileText();
    // Only the build options are quoted: their value contains an equals sign, while blanks alone,
    // as in TabOpt9, need no quotes.
    for (const char* line : {"VNTabs\\1\\TabOpt1=false", "VNTabs\\1\\TabOpt3=true",
                             "VNTabs\\1\\TabOpt4=true", "VNTabs\\1\\TabOpt5=false",
                             "VNTabs\\1\\TabOpt6=\"-cl-mad-enable -D X=1\"", "VNTabs\\1\\TabOpt7=3",
                             "VNTabs\\1\\TabOpt8=2", "VNTabs\\1\\TabOpt9=Android Operating System",
                             "VNTabs\\1\\TabOpt10=emulator-5554", "VNTabs\\1\\TabOpt11=Android",
                             "VNTabs\\1\\TabOpt13=6000", "VNTabs\\1\\TabOpt14=4294967295"}) {
        // The line break closes the match, so "TabOpt7=3" cannot be satisfied by a longer number
        // such as 30.
        EXPECT_NE(text.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << text;
    }
    // The numbering runs to 14 but skips 2 and 12, which leaves twelve keys.
    EXPECT_EQ(text.find("TabOpt2="), std::string::npos);
    EXPECT_EQ(text.find("TabOpt12="), std::string::npos);

    QSettings settings(QString::fromStdString(m_path), QSettings::IniFormat);
    settings.beginGroup("VNSession");
    settings.beginReadArray("VNTabs");
    settings.setArrayIndex(0);
    ExpectSame(LoadVNOptions(settings), RemoteRecord());
}

// A missing key does not fall back to the new-tab value: the lower port reads as 0, not 5010, and
// the current-architecture switch as false, not true.
TEST_F(SessionFileTest, MissingKeysReadAsFalseZeroAndEmpty) {
    std::ofstream(m_path) << "[VNSession]\nVNTabs\\1\\TabOpt6=-w\nVNTabs\\size=1\n";
    QSettings settings(QString::fromStdString(m_path), QSettings::IniFormat);
    settings.beginGroup("VNSession");
    settings.beginReadArray("VNTabs");
    settings.setArrayIndex(0);
    const VNOptions options = LoadVNOptions(settings);
    EXPECT_FALSE(options.useCurrentArchitecture);
    EXPECT_FALSE(options.targetMachineChangeable);
    EXPECT_EQ(options.buildOptions, "-w");
    EXPECT_EQ(options.device, 0);
    EXPECT_EQ(options.targetOS, "");
    EXPECT_EQ(options.minPort, 0u);
    EXPECT_EQ(options.maxPort, 0u);
}

// A session keeps the user's text as typed, every character: an accented folder and a macro in
// Japanese come back byte for byte, as UTF-8. A session written when the options were kept as
// Latin-1 reads the same characters (the file holds them as UTF-8).
TEST_F(SessionFileTest, TheUsersTextComesBackAsTyped) {
    VNOptions saved = RemoteRecord();
    // Each run of hex escapes ends before a character that is no hex digit, so the letters after
    // it stay text. The inner quotes check that quoting in the options survives the file's own
    // quoting.
    saved.buildOptions = "-I \"/tmp/x/w\xc3\xabrk\" -DJP=\xe6\x97\xa5\xe6\x9c\xac";
    saved.deviceSerial = "d\xc3\xa9vice-1";
    {
        QSettings settings(QString::fromStdString(m_path), QSettings::IniFormat);
        // No group or array is open, so the keys land at the top level, which an INI file keeps
        // under [General]; the handwritten file below uses the same section.
        SaveVNOptions(settings, saved);
    }
    {
        QSettings settings(QString::fromStdString(m_path), QSettings::IniFormat);
        ExpectSame(LoadVNOptions(settings), saved);
    }
    // Opening the stream empties the file first, so nothing of the record saved above remains. The
    // temporary closes at the end of the statement, before QSettings reads the file.
    std::ofstream(m_path) << "[General]\nTabOpt6=-I /tmp/w\xc3\xabrk\n";
    QSettings settings(QString::fromStdString(m_path), QSettings::IniFormat);
    EXPECT_EQ(LoadVNOptions(settings).buildOptions, "-I /tmp/w\xc3\xabrk");
}
