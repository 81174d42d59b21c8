// A build from the window on a tab whose options name an Android device, through the simulated
// adb: the source and its header go to the device, the device's compiler (the kit's own, run by
// the simulated adb on the mapped device paths) builds them, its outputs come back into the
// window's views, and the device's staging directory is left empty. Then the same on a simulated
// device that splits shell words and forwards ports as a real one does, with an analysis run on
// the device's server, after which no forward, staged file or pulled file is left.
#include "WindowTestSupport.h"

#include "analysis/AnalyzerConnection.h"
#include "analysis/KernelAnalyzerFacade.h"
#include "common/Paths.h"
#include "editor/QConsoleTextEdit.h"
#include "editor/RYXOpenCLEditor.h"
#include "serverclient/PortClaims.h"
#include "serverclient/ServerCommands.h"
#include "testing/EventsUntil.h"
#include "testing/PortRange.h"

#include <QComboBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTextEdit>
#include <QTimer>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <set>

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
        mSavedAdb = window().workbenchSettings().adbPath;
        window().workbenchSettings().adbPath = QString::fromLocal8Bit(qgetenv("SIM_ADB"));
        ASSERT_FALSE(window().workbenchSettings().adbPath.isEmpty());
        qputenv("SIM_ADB_LOG", path("adb.log").toLocal8Bit());
        qputenv("SIM_ADB_ROOT", path("device").toLocal8Bit());
        qputenv("SIM_ADB_RYX", QByteArray(KIT_BIN_DIR) + "/ryx64");
    }
    void TearDown() override {
        // A server that ended by itself has its forward removed by an adb run of the window's
        // loop; it writes its log into the test's folder, which goes with the test.
        EXPECT_TRUE(
            workbenchtest::ProcessEventsUntil([] { return ServerInstance::endsUnderWay() == 0; }));
        for (const char* name : {"SIM_ADB_LOG", "SIM_ADB_ROOT", "SIM_ADB_RYX", "SIM_ADB_DEVICE",
                                 "SIM_ADB_SERIAL", "SIM_ADB_SERVER", "SIM_ADB_HANG_MATCH"}) {
            qunsetenv(name);
        }
        window().workbenchSettings().adbPath = mSavedAdb;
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
    runBuild("&Build File");
    ASSERT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();

    const QStringList runs = adbRuns();
    ASSERT_EQ(runs.size(), 9) << runs.join('\n').toStdString();
    // The staged source, in a folder of its own within the run's folder, then the header it
    // includes, where the run's folder mirrors its folder here.
    const QStringList sourcePush = runs[0].split('\t');
    ASSERT_EQ(sourcePush.size(), 5);
    EXPECT_EQ(sourcePush.mid(0, 3), QStringList({"-s", "SER1", "push"}));
    const QString folder = sourcePush[4].section('/', 0, 3) + "/";
    EXPECT_TRUE(folder.startsWith("/data/tmp/VNBuild")) << folder.toStdString();
    const QString deviceSource = folder + "src/" + QFileInfo(sourcePush[3]).fileName();
    EXPECT_EQ(sourcePush[4], deviceSource);
    const QString inc = QFileInfo(path("inc")).canonicalFilePath();
    const QString deviceHeader = folder + "h" + inc + "/helper.h";
    EXPECT_EQ(runs[1], "-s\tSER1\tpush\t" + path("inc/helper.h") + "\t" + deviceHeader);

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
        EXPECT_EQ(outputs.last().section('/', 0, 3) + "/", folder) << outputs.last().toStdString();
    }
    // The header's folder, as the device sees it, in one word for the device's shell.
    EXPECT_EQ(compiler[10], "'-bo=-I " + folder + "h" + inc + "'");

    // Log, LLVM, assembly and IR fetched, then the run's folder removed: its files, then its
    // folders, itself last.
    const QStringList fetched{outputs[0], outputs[1], outputs[3], outputs[2]};
    for (int i = 0; i < 4; ++i) {
        const QStringList pull = runs[3 + i].split('\t');
        ASSERT_EQ(pull.size(), 5) << runs[3 + i].toStdString();
        EXPECT_EQ(pull.mid(0, 4), QStringList({"-s", "SER1", "pull", fetched[i]}));
    }
    EXPECT_EQ(runs[7], "-s\tSER1\tshell\trm\t-f\t" +
                           (QStringList{deviceSource, deviceHeader} + outputs).join('\t'));
    EXPECT_TRUE(runs[8].startsWith("-s\tSER1\tshell\trmdir\t" + folder + "h" + inc + "\t"))
        << runs[8].toStdString();
    EXPECT_TRUE(runs[8].endsWith("\t" + folder + "src\t" + folder + "h\t" + folder.chopped(1)))
        << runs[8].toStdString();

    // What the device built is in the window.
    const QString log = window().outputs().console()->toPlainText();
    EXPECT_TRUE(log.contains("Build succeeded!")) << log.toStdString();
    EXPECT_EQ(tab()->getConsoleOutputColor(), "#6ee2a9");
    EXPECT_TRUE(window().outputs().llvmView()->toPlainText().contains("define"))
        << window().outputs().llvmView()->toPlainText().toStdString();
    EXPECT_NE(window().outputs().asmView()->toPlainText(), "No ASM code available");
    EXPECT_FALSE(tab()->getBinary(CODE_IR).empty());
    EXPECT_TRUE(window().outputs().spir64View()->toPlainText().contains("spir64"));

    // Nothing of the build stays on the device.
    EXPECT_EQ(QDir(path("device/data/tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList());
}

namespace {

// Whether something accepts connections on the loopback port.
bool listening(unsigned port) {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return connected;
}

std::set<QString> filesIn(const QString& dir) {
    std::set<QString> names;
    for (const QString& name : QDir(dir).entryList(QDir::Files)) {
        names.insert(name);
    }
    return names;
}

// A simulated device that splits shell words and runs the kit's programs as its own, with its
// tools directory filled.
QString PrepareDevice(const QString& device) {
    const QString fsRoot = device + "/fs";
    EXPECT_TRUE(QDir().mkpath(fsRoot + "/data/zavik/OpenCL/tools"));
    EXPECT_TRUE(QDir().mkpath(fsRoot + "/data/tmp"));
    for (const char* program : {"ryx32", "VNServer32"}) {
        WriteAll(fsRoot + "/data/zavik/OpenCL/tools/" + program, "device program");
    }
    qunsetenv("SIM_ADB_ROOT");
    qputenv("SIM_ADB_DEVICE", device.toLocal8Bit());
    qputenv("SIM_ADB_SERIAL", "emulator-5554");
    qputenv("SIM_ADB_SERVER", QByteArray(KIT_BIN_DIR) + "/VNServer64");
    return fsRoot;
}

VNOptions DeviceOptions() {
    VNOptions options;
    options.remoteDevice = true;
    options.deviceSerial = "emulator-5554";
    options.targetOS = kAndroidOperatingSystem;
    options.remotePlatform = "Android";
    options.minPort = workbenchtest::OwnPortRangeStart(1);
    options.maxPort = options.minPort + 400;
    return options;
}

} // namespace

TEST_F(WindowRemoteBuildTest, OnADeviceABuildWithOptionsAndAnAnalysisLeaveNothingBehind) {
    const QString device = path("dev");
    const QString fsRoot = PrepareDevice(device);
    const QString tempDir = QString::fromStdString(GetTempDir());
    const std::set<QString> tempBefore = filesIn(tempDir);

    ASSERT_TRUE(QDir().mkpath(path("inc")));
    WriteAll(path("inc/helper.h"), kHeader);
    VNOptions options;
    options.remoteDevice = true;
    options.deviceSerial = "emulator-5554";
    options.targetOS = kAndroidOperatingSystem;
    options.remotePlatform = "Android";
    // Options that the device's shell would split apart if they reached it unquoted.
    options.buildOptions = ("-cl-fast-relaxed-math -I " + path("inc")).toStdString();
    options.minPort = workbenchtest::OwnPortRangeStart(1);
    options.maxPort = options.minPort + 400;
    tab()->editor()->setPlainText(kKernel);
    tab()->setTabOptions(options);

    workbenchtest::ModalDriver driver;
    runBuild("&Build File");
    ASSERT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    const QString log = window().outputs().console()->toPlainText();
    EXPECT_TRUE(log.contains("Build succeeded!")) << log.toStdString();
    EXPECT_TRUE(window().outputs().llvmView()->toPlainText().contains("define"));
    // The options reached the device's compiler as one argument.
    const QStringList runs = adbRuns();
    const QString inc = QFileInfo(path("inc")).canonicalFilePath();
    EXPECT_TRUE(runs.filter("ryx32").value(0).contains(
        QRegularExpression("\t'-bo=-cl-fast-relaxed-math -I /data/tmp/VNBuild[^/]+/h" +
                           QRegularExpression::escape(inc) + "'$")))
        << runs.join('\n').toStdString();

    // The device's server builds what has no header of the host's and runs an analysis.
    tab()->editor()->setPlainText("__kernel void spin(__global int* a) { }\n"
                                  "__kernel void rest() { }\n");
    Zavik::OpenCL::Tools::KernelAnalyzerFacade* panel = tab()->analyzerPanel();
    panel->setAdbPath(window().workbenchSettings().adbPath);
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    ASSERT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    ASSERT_TRUE(panel->isServerActive());
    const unsigned port = panel->connection().client().server().port();
    EXPECT_EQ(QString::fromUtf8(ReadAll(device + "/forwards")).section(' ', 0, 1),
              QString("tcp:%1 tcp:%1").arg(port));
    EXPECT_GE(panel->view().kernelComboBox()->findText("rest"), 1);
    panel->setSelectedKernel("rest");
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    panel->setGroupSizesFromString("64;0;0;Auto;0;0");
    panel->setIterationsText("2");
    panel->view().analyzeButton()->click();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isAnalysisRunning(); }));
    ASSERT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    EXPECT_FALSE(panel->results().empty());

    // The tab goes, its server with it: the forward is removed and its relay stops listening.
    driver.answer(QMessageBox::No);
    action("&Close")->trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The ends of its servers and forwards come as events of the test's loop.
    ASSERT_TRUE(
        workbenchtest::ProcessEventsUntil([] { return ServerInstance::endsUnderWay() == 0; }));
    EXPECT_EQ(ReadAll(device + "/forwards"), QByteArray());
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([port] { return !listening(port); }));
    // The device's server, ended by the abort with nothing to tell, took its error log with it;
    // the builds took their folders (off the window's thread, once their adb is done).
    const auto left = [&] {
        return QDir(fsRoot + "/data/tmp").entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    };
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return left().isEmpty(); }))
        << left().join('\n').toStdString();
    // No pulled copy is left in the temporary directory: of the build's outputs,
    const BuildDriver& build = window().buildDriver();
    for (const QTemporaryFile* file :
         {build.mLogFile.get(), build.mLlvmFile.get(), build.mAsmFile.get(), build.mIrFile.get()}) {
        EXPECT_FALSE(QFile::exists(BuildDriver::pulledCopyPath(file)));
    }
    // nor anything else. What stays is the panel's log of the server's output and the window's
    // autosave.
    std::set<QString> added;
    for (const QString& name : filesIn(tempDir)) {
        if (tempBefore.count(name) == 0 && !name.startsWith("VNLog") &&
            !name.startsWith("vnautosave")) {
            added.insert(name);
        }
    }
    EXPECT_EQ(added, std::set<QString>());
}

// A saved file's build on a device stages the headers the build on this machine reads, where the
// device's compiler finds them: those beside the file (one in a folder of its own), and from an -I
// folder a header that includes another in a folder beside it, which includes a third beside
// itself. The device is left without them and without the folders they were staged in.
TEST_F(WindowRemoteBuildTest, OnADeviceTheHeadersTheBuildReadsAreStagedAndGoAfter) {
    const QString fsRoot = PrepareDevice(path("dev"));
    ASSERT_TRUE(QDir().mkpath(path("src/sub")));
    WriteAll(path("src/beside.h"), "#define BESIDE 2\n");
    WriteAll(path("src/sub/deep.h"), "#define DEEP 3\n");
    WriteAll(path("src/k.cl"), "#include \"beside.h\"\n#include \"sub/deep.h\"\n"
                               "__kernel void k(__global int* a) { a[0] = BESIDE + DEEP; }\n");
    ASSERT_TRUE(QDir().mkpath(path("inc/sub")));
    ASSERT_TRUE(QDir().mkpath(path("w")));
    WriteAll(path("inc/top.h"), "#include \"sub/deep.h\"\n#define TOP (DEEP + 1)\n");
    WriteAll(path("inc/sub/deep.h"), "#include \"deeper.h\"\n#define DEEP (DEEPER + 1)\n");
    WriteAll(path("inc/sub/deeper.h"), "#define DEEPER 3\n");
    WriteAll(path("w/q.cl"), "#include \"top.h\"\n"
                             "__kernel void q(__global int* a) { a[0] = TOP; }\n");
    const struct {
        const char* file;
        const char* includeFolder;                               // none when empty
        std::vector<std::pair<const char*, const char*>> staged; // host file, device file
    } cases[] = {
        {"src/k.cl", "", {{"src/beside.h", "beside.h"}, {"src/sub/deep.h", "sub/deep.h"}}},
        {"w/q.cl",
         "inc",
         {{"inc/top.h", "top.h"},
          {"inc/sub/deep.h", "sub/deep.h"},
          {"inc/sub/deeper.h", "sub/deeper.h"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        QFile::remove(path("adb.log"));
        workbenchtest::ModalDriver driver;
        OpenFile(driver, path(c.file));
        ASSERT_EQ(tab()->getFileName(), path(c.file));
        VNOptions options = DeviceOptions();
        if (*c.includeFolder != '\0') {
            options.buildOptions = ("-I " + path(c.includeFolder)).toStdString();
        }
        tab()->setTabOptions(options);

        runBuild("&Build File");
        ASSERT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
        const QString log = window().outputs().console()->toPlainText();
        EXPECT_TRUE(log.contains("Build succeeded!")) << log.toStdString();
        const QStringList pushes = adbRuns().filter("\tpush\t");
        const QString folder = pushes.value(0).split('\t').value(4).section('/', 0, 3);
        QStringList expected;
        for (const auto& [host, device] : c.staged) {
            expected << "-s\temulator-5554\tpush\t" + path(host) + "\t" + folder + "/h" +
                            QFileInfo(path(host)).canonicalFilePath();
        }
        EXPECT_EQ(pushes.filter("/h/"), expected) << pushes.join('\n').toStdString();
        EXPECT_EQ(QDir(fsRoot + "/data/tmp").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList());
    }
}

// The analysis panel of a saved file on a device finds the header beside the file (and what that
// one includes), as Build File does, and the device keeps none of them after the refresh. A
// header found nowhere is told once, and no server is started for a build that cannot succeed.
TEST_F(WindowRemoteBuildTest, OnADeviceThePanelFindsTheHeaderBesideTheSavedFile) {
    const QString fsRoot = PrepareDevice(path("dev"));
    ASSERT_TRUE(QDir().mkpath(path("src/sub")));
    WriteAll(path("src/beside.h"), "#include \"sub/deep.h\"\n#define BESIDE (DEEP + 1)\n");
    WriteAll(path("src/sub/deep.h"), "#define DEEP 3\n");
    const QString file = path("src/k.cl");
    // The simulated device's server is a program of this machine, which cannot read the device's
    // paths: its build leaves the staged headers out (it finds none there), the staging itself
    // is the same.
    const QByteArray code = "#if __has_include(\"beside.h\")\n#include \"beside.h\"\n#endif\n"
                            "__kernel void besides(__global int* a) { a[0] = 1; }\n";
    WriteAll(file, code);
    workbenchtest::ModalDriver driver;
    OpenFile(driver, file);
    ASSERT_EQ(tab()->getFileName(), file);
    tab()->setTabOptions(DeviceOptions());
    KernelAnalyzerFacade* panel = tab()->analyzerPanel();
    panel->setAdbPath(window().workbenchSettings().adbPath);

    TypeOver(tab()->editor(), "#include \"nowhere.h\"\n__kernel void k() { }\n");
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text,
              "Failed to push include files to Android device\nnone of the included files "
              "(nowhere.h) was found in the -I directories of the build options");
    EXPECT_FALSE(panel->isServerActive());
    EXPECT_TRUE(adbRuns().filter("VNServer32").isEmpty()) << adbRuns().join('\n').toStdString();

    driver.clear();
    TypeOver(tab()->editor(), QString::fromUtf8(code));
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    ASSERT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    ASSERT_TRUE(panel->isServerActive());
    EXPECT_EQ(panel->view().kernelComboBox()->findText("besides"), 1);
    EXPECT_EQ(adbRuns().filter("\tpush\t").filter("/h/").size(), 2)
        << adbRuns().join('\n').toStdString();
    // The headers leave the device off the window's thread, once their adb is done.
    const auto staged = [&] {
        return QDir(fsRoot + "/data/tmp").entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    };
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return staged().isEmpty(); }))
        << staged().join('\n').toStdString();
    driver.answer(QMessageBox::No);
    action("&Close")->trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The ends of its servers and forwards come as events of the test's loop.
    ASSERT_TRUE(
        workbenchtest::ProcessEventsUntil([] { return ServerInstance::endsUnderWay() == 0; }));
}

// The target machine of a tab stays as it is only while its analysis panel's server runs: a
// server that ended at its start holds nothing (its one box names the cause), a running one
// holds the machine, and once it has ended the machine may be changed again.
TEST_F(WindowRemoteBuildTest, TheTargetMachineIsHeldOnlyWhileAServerRuns) {
    const QString fsRoot = PrepareDevice(path("dev"));
    const QString tool = fsRoot + "/data/zavik/OpenCL/tools/VNServer32";
    QFile::remove(tool);
    tab()->editor()->setPlainText("__kernel void k(__global int* a) { }\n");
    tab()->setTabOptions(DeviceOptions());
    KernelAnalyzerFacade* panel = tab()->analyzerPanel();
    panel->setAdbPath(window().workbenchSettings().adbPath);
    const auto changeable = [this] {
        VNOptions options;
        tab()->getTabOptions(options);
        return options.targetMachineChangeable;
    };

    workbenchtest::ModalDriver driver;
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_TRUE(driver.boxes()[0].text.startsWith("Vornak server could not start.\n"))
        << driver.boxes()[0].text.toStdString();
    EXPECT_TRUE(driver.boxes()[0].text.endsWith("VNServer32: not found"))
        << driver.boxes()[0].text.toStdString();
    EXPECT_FALSE(panel->isServerActive());
    EXPECT_TRUE(changeable());

    // The program is there again: the next refresh starts a server, which holds the machine.
    WriteAll(tool, "device program");
    driver.clear();
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    ASSERT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    ASSERT_TRUE(panel->isServerActive());
    EXPECT_FALSE(changeable());

    // The server ends (here by an abort of its own user's): the machine is free again.
    EXPECT_TRUE(AbortServerAt(panel->connection().client().server().port(), 10000));
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isServerActive(); }));
    EXPECT_TRUE(changeable());
}

namespace {

// The canonical path of a file or folder of the test.
QString Real(const QString& path) {
    return QFileInfo(path).canonicalFilePath();
}

// Every file under `root` with what it holds.
std::map<QString, QByteArray> Snapshot(const QString& root) {
    std::map<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        files[file] = ReadAll(file);
    }
    return files;
}

// The lines of a log that name a diagnostic or where it came from.
QStringList DiagnosticLines(const QString& log) {
    QStringList lines;
    for (const QString& line : log.split('\n')) {
        if (line.contains("error:") || line.startsWith("In file included from")) {
            lines << line;
        }
    }
    return lines;
}

} // namespace

// A saved file whose headers come from two include trees that both have a common.h, reached by
// angle brackets from one tree and beside the including header in the other, with names that
// climb out of their folders ("../shared/s.h" from the file, "../../../shared/s.h" from a header
// three folders down). The device build reads what the build here reads: its program stores the
// same value, and a header's error is named as here, by the user's paths. On the device nothing
// outside the build's own folder is written, removed or named with "..".
TEST_F(WindowRemoteBuildTest, OnADeviceTheBuildReadsTheHeadersTheBuildHereReads) {
    const QString fsRoot = PrepareDevice(path("dev"));
    for (const char* folder : {"proj/src", "proj/incA/sub/deeper", "proj/incC", "proj/shared"}) {
        ASSERT_TRUE(QDir().mkpath(path(folder)));
    }
    WriteAll(path("proj/incA/common.h"), "#define VALUE_A 3\n");
    WriteAll(path("proj/incA/sub/deep.h"), "#include <common.h>\n#include \"deeper/x.h\"\n"
                                           "#define DEEP (VALUE_A * 100)\n");
    WriteAll(path("proj/incA/sub/deeper/x.h"), "#include \"../../../shared/s.h\"\n");
    WriteAll(path("proj/incC/common.h"), "#define VALUE_C 5\n");
    WriteAll(path("proj/incC/c.h"), "#include \"common.h\"\n#define CEE (VALUE_C * 10)\n");
    WriteAll(path("proj/shared/s.h"), "#ifndef SHARED\n#define SHARED 7\n#endif\n");
    WriteAll(path("proj/src/k.cl"), "#include \"c.h\"\n#include <sub/deep.h>\n"
                                    "#include \"../shared/s.h\"\n"
                                    "__kernel void k(__global int* a) { a[0] = DEEP + CEE + "
                                    "SHARED; }\n");
    // What other programs keep on the device.
    ASSERT_TRUE(QDir().mkpath(fsRoot + "/data/shared"));
    WriteAll(fsRoot + "/data/shared/s.h", "#define SHARED 1000\n");
    WriteAll(fsRoot + "/data/tmp/notes.txt", "another program's");
    const std::map<QString, QByteArray> before = Snapshot(fsRoot);

    workbenchtest::ModalDriver driver;
    OpenFile(driver, path("proj/src/k.cl"));
    const std::string includes =
        ("-I " + Real(path("proj/incA")) + " -I " + Real(path("proj/incC"))).toStdString();
    const auto build = [&](bool remote) {
        VNOptions options = remote ? DeviceOptions() : VNOptions();
        options.buildOptions = includes;
        tab()->setTabOptions(options);
        QFile::remove(path("adb.log"));
        runBuild("&Build File");
        EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
        return window().outputs().console()->toPlainText();
    };
    for (const bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "on the device" : "here");
        const QString log = build(remote);
        EXPECT_TRUE(log.contains("Build succeeded!")) << log.toStdString();
        EXPECT_TRUE(window().outputs().llvmView()->toPlainText().contains("store i32 357"))
            << window().outputs().llvmView()->toPlainText().toStdString();
    }
    // Every path the device build wrote or removed lies in its folder, without a "..".
    const QStringList runs = adbRuns();
    const QString folder = runs.filter("\tpush\t").value(0).split('\t').value(4).section('/', 0, 3);
    ASSERT_TRUE(folder.startsWith("/data/tmp/VNBuild")) << runs.join('\n').toStdString();
    for (const QString& run : runs) {
        const QStringList words = run.split('\t');
        const bool writes = words.value(2) == "push" ||
                            (words.value(2) == "shell" &&
                             QStringList{"rm", "rmdir", "mkdir"}.contains(words.value(3)));
        for (const QString& word : words.mid(4)) {
            if (writes && word.startsWith('/')) {
                EXPECT_TRUE(word == folder || word.startsWith(folder + "/")) << run.toStdString();
                EXPECT_FALSE(word.contains("/../")) << run.toStdString();
            }
        }
    }
    EXPECT_EQ(Snapshot(fsRoot), before);

    // An error in a header is named by the user's paths, as here.
    WriteAll(path("proj/incC/c.h"), "#include \"common.h\"\nint broken = ;\n");
    const QStringList here = DiagnosticLines(build(false));
    ASSERT_FALSE(here.isEmpty());
    EXPECT_EQ(DiagnosticLines(build(true)), here);
    EXPECT_EQ(Snapshot(fsRoot), before);
}

// Three tabs whose analysis panels run their servers on one device. The device stalls (adb lists
// it offline, its links hang), and later, with fresh servers, goes away (adb lists it no more):
// each time every tab tells once, naming the device, what became of it. Once the device is back
// and the tabs close, no server of theirs is left on it.
TEST_F(WindowRemoteBuildTest, ADeviceLostUnderThreeTabsIsToldOncePerTab) {
    const QString device = path("dev");
    PrepareDevice(device);
    // The device's servers outlive the adb clients, as on a device.
    qputenv("SIM_ADB_FORWARD_OWNER", QByteArray::number(getpid()));
    const int savedWait = window().analysisWait().ms();
    window().analysisWait().set(2000);
    const auto deviceServers = [&] {
        QProcess ps;
        ps.start(window().workbenchSettings().adbPath,
                 {"-s", "emulator-5554", "shell", "ps", "-A", "-o", "PID,ARGS"});
        ps.waitForFinished();
        return QString::fromUtf8(ps.readAllStandardOutput()).split('\n').filter("VNServer32");
    };
    workbenchtest::ModalDriver driver;
    std::vector<KernelAnalyzerFacade*> panels;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            action("&New")->trigger();
        }
        tab()->editor()->setPlainText("__kernel void k(__global int* a) { a[0] = 1; }\n");
        tab()->setTabOptions(DeviceOptions());
        panels.push_back(tab()->analyzerPanel());
        panels.back()->setAdbPath(window().workbenchSettings().adbPath);
        // The tabs' panels wait as long as the window says: a wait grown in one holds in all.
        EXPECT_EQ(&panels.back()->connection().ackWait(), &window().analysisWait());
    }
    const auto serving = [&panels] {
        return std::count_if(panels.begin(), panels.end(),
                             [](KernelAnalyzerFacade* p) { return p->isServerActive(); });
    };
    const struct {
        const char* name;
        QByteArray state;
        bool forwardsDropped;
        QString told;
    } losses[] = {
        {"the device stalls", "offline", false,
         "Remote device \"emulator-5554\" is offline.\nadb reports the device emulator-5554 as "
         "\"offline\""},
        {"the device goes away", "absent", true,
         "Remote device \"emulator-5554\" is not connected.\nadb does not list the device "
         "emulator-5554"},
    };
    for (const auto& loss : losses) {
        SCOPED_TRACE(loss.name);
        WriteAll(device + "/state", "device");
        // Each refresh starts a server; a server left by the loss before is ended first.
        for (KernelAnalyzerFacade* panel : panels) {
            panel->refreshKernelAnalyzer();
            EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
            ASSERT_TRUE(panel->isServerActive()) << driver.boxes()[0].text.toStdString();
        }
        EXPECT_EQ(deviceServers().size(), 3) << deviceServers().join('\n').toStdString();
        driver.clear();
        WriteAll(device + "/state", loss.state);
        if (loss.forwardsDropped) {
            WriteAll(device + "/forwards", "");
        }
        EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return serving() == 0; }, 30000));
        // A ping period more tells nothing further.
        workbenchtest::ProcessEventsUntil([] { return false; }, 3500);
        ASSERT_EQ(driver.boxes().size(), 3u);
        for (const workbenchtest::SeenBox& box : driver.boxes()) {
            EXPECT_EQ(box.text, loss.told);
        }
    }

    WriteAll(device + "/state", "device");
    driver.answer(QMessageBox::No);
    driver.answer(QMessageBox::No);
    driver.answer(QMessageBox::No);
    action("Close A&ll")->trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The ends of its servers and forwards come as events of the test's loop.
    ASSERT_TRUE(
        workbenchtest::ProcessEventsUntil([] { return ServerInstance::endsUnderWay() == 0; }));
    EXPECT_EQ(deviceServers(), QStringList());
    EXPECT_EQ(ReadAll(device + "/forwards"), QByteArray());
    window().analysisWait().set(savedWait);
    qunsetenv("SIM_ADB_FORWARD_OWNER");
}

// A push to the device that never answers (the simulated adb hangs on every push): Build File
// returns at once, and the window goes on serving its events while the run waits on adb; Build >
// Stop ends the run (adb killed, well before the push's own time limit) with a word in the
// console naming the device and no box; what was staged goes, and the next build runs as usual.
TEST_F(WindowRemoteBuildTest, StopEndsABuildWhosePushToTheDeviceHangs) {
    VNOptions options;
    options.remoteDevice = true;
    options.deviceSerial = "SER1";
    options.targetOS = kAndroidOperatingSystem;
    options.remotePlatform = "Android";
    tab()->editor()->setPlainText("__kernel void run(__global float* a) { a[0] = 1.0f; }\n");
    tab()->setTabOptions(options);
    qputenv("SIM_ADB_HANG_MATCH", "push");

    workbenchtest::ModalDriver driver;
    action("&Build File")->trigger();
    // The command has returned with the run waiting on adb's push.
    EXPECT_TRUE(window().buildDriver().isRunning());
    EXPECT_TRUE(action("&Stop")->isEnabled());
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil(
        [&] { return adbRuns().join('\n').contains("\tpush\t"); }, 30000));
    // Meanwhile the window's thread serves its timers (and so its input).
    bool served = false;
    QTimer::singleShot(100, [&] { served = true; });
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return served; }, 30000));
    EXPECT_TRUE(window().buildDriver().isRunning());

    QElapsedTimer stopping;
    stopping.start();
    action("&Stop")->trigger();
    // Ended by the stop, not by the push's own time limit.
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil(
        [&] { return !window().buildDriver().isRunning(); }, BuildDriver::kAdbStepLimitMs / 2));
    std::cout << "the run ended " << stopping.elapsed() << " ms after Build > Stop\n";
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    EXPECT_EQ(window().outputs().console()->toPlainText(),
              "Build stopped: adb was ended while it pushed the files to the device SER1. The "
              "outputs of the last run are kept.");
    EXPECT_FALSE(action("&Stop")->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil(
        [&] { return !window().buildDriver().cleaningUp(); }, 30000));
    EXPECT_EQ(QDir(path("device/data/tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList());

    qunsetenv("SIM_ADB_HANG_MATCH");
    runBuild("&Build File");
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    EXPECT_TRUE(window().outputs().console()->toPlainText().contains("Build succeeded!"))
        << window().outputs().console()->toPlainText().toStdString();
}

// Another program of this machine (here a server of the kit's, which answers pings) takes the
// panel's port between the panel's look at it and adb's forward, so the forward fails: the panel
// never talks to what listens there (no kernel of it is listed, no server is started on the
// device), passes the port over (the range has no other) and tells the forward's failure in one
// box naming the port and adb's words; the other program is left alone, and no forward or claim
// of the panel stays.
TEST_F(WindowRemoteBuildTest, AForwardThatAnotherProgramBeatIsPassedOverAndToldOnce) {
    const QString device = path("dev");
    PrepareDevice(device);
    const QString pids = path("taker.pids");
    const QString taker = path("take_port.sh");
    // Starts the server on the port it is given and waits until it answers there.
    WriteAll(taker, "#!/bin/sh\n"
                    "\"$TAKER_SERVER\" \"$1\" > /dev/null 2>&1 &\n"
                    "echo $! >> \"$TAKER_PIDS\"\n"
                    "for i in $(seq 200); do\n"
                    "  python3 -c 'import socket, sys; socket.create_connection((\"127.0.0.1\", "
                    "int(sys.argv[1])), 1)' \"$1\" 2> /dev/null && exit 0\n"
                    "  sleep 0.1\n"
                    "done\n"
                    "exit 1\n");
    ASSERT_TRUE(QFile::setPermissions(taker, QFile::ReadOwner | QFile::ExeOwner));
    qputenv("TAKER_SERVER", QByteArray(KIT_BIN_DIR) + "/VNServer64");
    qputenv("TAKER_PIDS", pids.toLocal8Bit());
    qputenv("SIM_ADB_FORWARD_HOOK", taker.toLocal8Bit());
    const auto stopTakers = [&] {
        for (const QString& pid :
             QString::fromUtf8(ReadAll(pids)).split('\n', Qt::SkipEmptyParts)) {
            ::kill(pid.toInt(), SIGKILL);
        }
    };
    const auto endTakers = qScopeGuard([&] {
        stopTakers();
        for (const char* name : {"TAKER_SERVER", "TAKER_PIDS", "SIM_ADB_FORWARD_HOOK"}) {
            qunsetenv(name);
        }
    });

    VNOptions options = DeviceOptions();
    options.maxPort = options.minPort + 1;
    const unsigned port = options.minPort;
    tab()->editor()->setPlainText("__kernel void spin(__global int* a) { }\n");
    tab()->setTabOptions(options);
    KernelAnalyzerFacade* panel = tab()->analyzerPanel();
    panel->setAdbPath(window().workbenchSettings().adbPath);

    workbenchtest::ModalDriver driver;
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !driver.boxes().empty(); }, 60000));
    // A ping period more tells nothing further.
    workbenchtest::ProcessEventsUntil([] { return false; }, 1500);
    ASSERT_EQ(driver.boxes().size(), 1u);
    const QString told = driver.boxes()[0].text;
    EXPECT_TRUE(told.contains(QString("adb forward tcp:%1 tcp:%1 to the device emulator-5554 "
                                      "failed with exit code 1")
                                  .arg(port)))
        << told.toStdString();
    EXPECT_TRUE(told.contains("Address already in use")) << told.toStdString();
    EXPECT_FALSE(panel->isServerActive());
    EXPECT_LT(panel->view().kernelComboBox()->findText("spin"), 0);
    // Nothing of the panel's is on the device or here.
    EXPECT_EQ(ReadAll(device + "/forwards"), QByteArray());
    EXPECT_EQ(ReadAll(device + "/processes"), QByteArray());
    EXPECT_FALSE(QFile::exists(ForwardClaimPath(port)));
    // The other program still serves its port.
    const QStringList takers = QString::fromUtf8(ReadAll(pids)).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(takers.size(), 1);
    EXPECT_EQ(::kill(takers[0].toInt(), 0), 0);
    EXPECT_TRUE(listening(port));
}
