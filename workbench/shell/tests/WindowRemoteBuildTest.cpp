// A build from the window on a tab whose options name an Android device, through the simulated
// adb: the source and its header go to the device, the device's compiler (the kit's own, run by
// the simulated adb on the mapped device paths) builds them, its outputs come back into the
// window's views, and the device's staging directory is left empty.
#include "WindowTestSupport.h"

#include "editor/QConsoleTextEdit.h"
#include "editor/RYXOpenCLEditor.h"
#include "options/OptionsDialog.h"

#include <QTextEdit>

#include <cstring>

using namespace Zavik::OpenCL::Tools;
using namespace windowtest;

namespace {

const char kHeader[] = "float twice(float x) { return 2.0f * x; }\n";
const char kKernel[] = "#include \"helper.h\"\n"
                       "__kernel void run(__global float* a) { a[0] = twice(a[0]); }\n";

class WindowRemoteBuildTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        mSavedAdb = OptionsDialog::ADBPath;
        OptionsDialog::ADBPath = QString::fromLocal8Bit(qgetenv("SIM_ADB"));
        ASSERT_FALSE(OptionsDialog::ADBPath.isEmpty());
        qputenv("SIM_ADB_LOG", path("adb.log").toLocal8Bit());
        qputenv("SIM_ADB_ROOT", path("device").toLocal8Bit());
        qputenv("SIM_ADB_RYX", QByteArray(KIT_BIN_DIR) + "/ryx64");
    }
    void TearDown() override {
        for (const char* name : {"SIM_ADB_LOG", "SIM_ADB_ROOT", "SIM_ADB_RYX"}) {
            qunsetenv(name);
        }
        OptionsDialog::ADBPath = mSavedAdb;
    }

    QStringList adbRuns() const {
        return QString::fromUtf8(ReadAll(path("adb.log"))).split('\n', Qt::SkipEmptyParts);
    }

    QString mSavedAdb;
};

} // namespace

TEST_F(WindowRemoteBuildTest, BuildOnTheDeviceStagesRunsFetchesAndCleansUp) {
    ASSERT_TRUE(QDir().mkpath(path("inc")));
    WriteAll(path("inc/helper.h"), kHeader);
    VNOptions options;
    options.remoteDevice = true;
    options.deviceSerial = "SER1";
    options.targetOS = kAndroidOperatingSystem;
    options.remotePlatform = "Android";
    options.buildOptions = ("-I " + path("inc")).toStdString();
    tab()->editor()->setPlainText(kKernel);
    tab()->setTabOptions(options);

    workbenchtest::ModalDriver driver;
    action("&Build File")->trigger();
    ASSERT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();

    const QStringList runs = adbRuns();
    ASSERT_EQ(runs.size(), 12) << runs.join('\n').toStdString();
    // The staged source, then the header it includes.
    const QStringList sourcePush = runs[0].split('\t');
    ASSERT_EQ(sourcePush.size(), 5);
    EXPECT_EQ(sourcePush.mid(0, 3), QStringList({"-s", "SER1", "push"}));
    EXPECT_EQ(sourcePush[4], "/data/tmp/");
    const QString deviceSource = "/data/tmp/" + QFileInfo(sourcePush[3]).fileName();
    EXPECT_EQ(runs[1], "-s\tSER1\tpush\t" + path("inc/helper.h") + "\t/data/tmp/include/helper.h");

    // The device's compiler, on device names only.
    const QStringList compiler = runs[2].split('\t');
    ASSERT_EQ(compiler.size(), 11) << runs[2].toStdString();
    EXPECT_EQ(compiler.mid(0, 6),
              QStringList({"-s", "SER1", "shell", "/data/zavik/OpenCL/tools/ryx32", "-cmd=build",
                           "-input=" + deviceSource}));
    QStringList outputs;
    const char* flags[] = {"-output=", "-llvm=", "-ir=", "-asm="};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(compiler[6 + i].startsWith(flags[i])) << compiler[6 + i].toStdString();
        outputs << compiler[6 + i].mid(int(strlen(flags[i])));
        EXPECT_TRUE(outputs.last().startsWith("/data/tmp/")) << outputs.last().toStdString();
    }
    // The header's directory, as the device sees it.
    EXPECT_TRUE(compiler[10].startsWith("-bo=")) << compiler[10].toStdString();
    EXPECT_TRUE(compiler[10].contains("-I /data/tmp/include/")) << compiler[10].toStdString();
    EXPECT_FALSE(compiler[10].contains(path("inc"))) << compiler[10].toStdString();

    // Log, LLVM, assembly and IR fetched, then removed with the source.
    const QStringList fetched{outputs[0], outputs[1], outputs[3], outputs[2]};
    for (int i = 0; i < 4; ++i) {
        const QStringList pull = runs[3 + i].split('\t');
        ASSERT_EQ(pull.size(), 5) << runs[3 + i].toStdString();
        EXPECT_EQ(pull.mid(0, 4), QStringList({"-s", "SER1", "pull", fetched[i]}));
        EXPECT_EQ(runs[7 + i], "-s\tSER1\tshell\trm\t" + fetched[i]);
    }
    EXPECT_EQ(runs[11], "-s\tSER1\tshell\trm\t" + deviceSource);

    // What the device built is in the window.
    const QString log = window().console()->toPlainText();
    EXPECT_TRUE(log.contains("Build succeeded!")) << log.toStdString();
    EXPECT_EQ(tab()->getConsoleOutputColor(), "#6ee2a9");
    EXPECT_TRUE(window().llvmView()->toPlainText().contains("define"))
        << window().llvmView()->toPlainText().toStdString();
    EXPECT_NE(window().asmView()->toPlainText(), "No ASM code available");
    EXPECT_FALSE(tab()->getBinary(CODE_IR).empty());
    EXPECT_TRUE(window().spir64View()->toPlainText().contains("spir64"));

    // The staging directory keeps only the pushed headers.
    const QDir staging(path("device/data/tmp"));
    EXPECT_EQ(staging.entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(staging.entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList({"include"}));
    EXPECT_EQ(ReadAll(path("device/data/tmp/include/helper.h")), QByteArray(kHeader));
}
