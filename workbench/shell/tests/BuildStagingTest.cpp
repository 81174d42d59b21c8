// Device runs of the build driver through the simulated adb: what is pushed, the compiler's
// command line on the device, what is pulled back and removed, and the failure messages.
#include "shell/BuildDriver.h"

#include "common/Paths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

using namespace Zavik::OpenCL::Tools;

namespace {

// A run goes on after the command that began it has returned: this waits for its end and the
// removal of what it staged, with the event loop running as the window's does.
void finish(BuildDriver& driver) {
    // The limit is 120000 ms. It is tested between rounds of event processing, so a run that never
    // ends fails the test instead of hanging it.
    QDeadlineTimer limit(120000);
    // Both states are polled because the run can be over while the removal on the device is still
    // under way. A test that read the adb log at that point would miss the last rm and rmdir.
    while ((driver.isRunning() || driver.cleaningUp()) && !limit.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    // A fatal assertion needs a void function and ends only this helper, so the calling test
    // carries on to its own checks with the failure recorded.
    ASSERT_FALSE(driver.isRunning() || driver.cleaningUp())
        << "the run did not end within two minutes";
}

// A tab held in memory. The driver reads its options and source through the getters, and the tests
// read back what reached the console; the other setters drop what they are given.
class StagingTab : public BuildTab {
public:
    void getTabOptions(VNOptions& out) const override { out = options; }
    void setTabOptions(const VNOptions& in) override { options = in; }
    QString getTabSource() const override { return source; }
    // The directory of this path shows up in the compiler's options: "/src" becomes "-iquote <run
    // folder>h/src" on the device. Changing it breaks the command lines expected in compilerRun
    // and in the include test.
    QString getFileName() const override { return QStringLiteral("/src/k.cl"); }
    void setConsoleOutput(const QString& text) override { console = text; }
    void setConsoleOutputColor(const QString&) override {}
    void setCode(const QString&, CodeTypes) override {}
    void setBinary(const std::vector<char>&, CodeTypes) override {}
    bool isAnalyzerCreated() const override { return false; }
    void refreshKernelAnalyzer() override {}

    VNOptions options;
    // The kernel includes nothing, so runs with this source expect no header pushes. Tests that
    // need headers prepend an include or replace the source.
    QString source = QStringLiteral("__kernel void k(__global int* a) { a[0] = 1; }\n");
    QString console;
};

// A window without a user interface: it hands out the two tabs, answers the link dialog from a
// field and collects message boxes for the tests to compare.
class StagingWindow : public BuildWindow {
public:
    BuildTab* currentTab() override { return &tab; }
    BuildTab* linkTab() override { return &link; }
    QString applicationFilePath() const override {
        return QString::fromLocal8Bit(qgetenv("KIT_BIN_DIR")) + QStringLiteral("/Vornak64");
    }
    QString adbPath() const override { return adb; }
    void showStatusMessage(const QString&) override {}
    void clearStatusMessage() override {}
    // Warnings and critical boxes go into the same list as "title|text", in the order shown, so
    // the tests compare title and text but not the kind of box.
    void showWarning(const QString& title, const QString& text) override {
        messages.push_back(title + "|" + text);
    }
    void showCritical(const QString& title, const QString& text) override {
        messages.push_back(title + "|" + text);
    }
    void showTabOutputs(BuildTab&) override {}
    void buildRunning(bool) override {}
    // Answers as a user who confirmed the dialog. The files are one comma-separated string, passed
    // on as the test set it, empty parts included.
    bool chooseLinkFiles(QString& files, VNOptions&) override {
        files = linkFiles;
        return true;
    }
    void saveLinkBinary(const QString&, const QString&) override {}

    StagingTab tab;
    StagingTab link;
    QStringList messages;
    QString linkFiles;
    // Read when the window is constructed, so SIM_ADB must be in the environment before the
    // fixture is created. Setting it later has no effect on this window.
    QString adb = QString::fromLocal8Bit(qgetenv("SIM_ADB"));
};

// The test framework builds a new fixture for each test, so the temporary directory, the adb log
// in it and the window start fresh. The helpers build the expected log lines from the driver's own
// temporary file names, which differ from run to run.
class BuildStaging : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mDir.isValid());
        // The environment is how the settings reach the simulated adb, which runs as a separate
        // process. Both paths lie in the test's own directory and vanish with it.
        qputenv("SIM_ADB_LOG", (mDir.path() + "/adb.log").toLocal8Bit());
        qputenv("SIM_ADB_ROOT", (mDir.path() + "/device").toLocal8Bit());
        // Both tabs get the same device settings, so building and linking address the same serial
        // and compilerRun can expect "-s SER1" for either.
        for (StagingTab* tab : {&mWindow.tab, &mWindow.link}) {
            tab->options.remoteDevice = true;
            tab->options.deviceSerial = "SER1";
            tab->options.targetOS = kAndroidOperatingSystem;
            tab->options.remotePlatform = "Android";
        }
    }
    // Environment variables belong to the process and would leak into the next test. SIM_ADB is
    // left alone, because the windows of later tests still read it.
    void TearDown() override {
        for (const char* name :
             {"SIM_ADB_LOG", "SIM_ADB_ROOT", "SIM_ADB_EXIT", "SIM_ADB_FAIL_MATCH", "SIM_ADB_SIGNAL",
              "SIM_ADB_DEVICE", "SIM_ADB_SERIAL", "SIM_ADB_RYX"}) {
            qunsetenv(name);
        }
    }
    // One entry per adb run, in the order of the runs, with the arguments of a run separated by
    // tabs. Without a log the list is empty, which reads as no run at all.
    QStringList adbRuns() const {
        QFile file(mDir.path() + "/adb.log");
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    // The run's folder on the device, as its first push named it ("/data/tmp/VNBuild...").
    QString runFolder() const {
        // The first line splits into "-s", "SER1", "push", the local file and the device path, so
        // the path is field 4. Sections 0 to 3 of "/data/tmp/VNBuildX/src/f" are "", "data", "tmp"
        // and "VNBuildX", giving "/data/tmp/VNBuildX/". With an empty log the result is just "/".
        return adbRuns().value(0).split('\t').value(4).section('/', 0, 3) + "/";
    }
    // Files keep their local base name on the device; only the folder changes. The folder must end
    // in a slash, as runFolder returns it.
    static QString dev(const QString& folder, const QTemporaryFile& file) {
        return folder + QFileInfo(file.fileName()).fileName();
    }
    // The source lies one level down, in src, while the outputs lie directly in the run's folder.
    // That is why removals after a source push name two folders.
    static QString source(const QString& folder, const BuildDriver& d) {
        return folder + "src/" + QFileInfo(d.mSourceFile->fileName()).fileName();
    }
    // The device's compiler on the run's files; the tab's file lies in /src, whose headers the
    // run looks for there.
    QString compilerRun(const BuildDriver& d, const QString& folder, const QString& command,
                        const QString& input) const {
        // The log is compared as text, so the order of these arguments matters. The single quotes
        // around the -bo option keep it one word for the device's shell, which would otherwise
        // split it at the space after -iquote.
        return QStringList({"-s", "SER1", "shell", "/data/zavik/OpenCL/tools/ryx32", command, input,
                            "-output=" + dev(folder, *d.mLogFile),
                            "-llvm=" + dev(folder, *d.mLlvmFile), "-ir=" + dev(folder, *d.mIrFile),
                            "-asm=" + dev(folder, *d.mAsmFile),
                            "'-bo=-iquote " + folder + "h/src'"})
            .join('\t');
    }
    // The removal of the run's folder: its files, then its folders, deepest first.
    static QStringList removal(const QStringList& files, const QStringList& folders) {
        // The order is fixed because rmdir takes only empty folders: the files go first, then the
        // folders. Callers must list a subfolder before its parent, such as "<run>/src" before
        // "<run>".
        return {"-s\tSER1\tshell\trm\t-f\t" + files.join('\t'),
                "-s\tSER1\tshell\trmdir\t" + folders.join('\t')};
    }
    // The pulls of a successful run's log, LLVM, assembly and IR into the per-user directory.
    static QStringList pulls(const BuildDriver& d, const QString& folder) {
        // GetTempDir ends in a separator, and the pull's target is expected without it, hence the
        // chop.
        QString pullDir = QString::fromStdString(GetTempDir());
        pullDir.chop(1);
        QStringList runs;
        // The pulls run log, LLVM, assembly, IR, whereas the command line and the removal put IR
        // before assembly. Keep the two orders apart when adding an output.
        for (const QTemporaryFile* file :
             {d.mLogFile.get(), d.mLlvmFile.get(), d.mAsmFile.get(), d.mIrFile.get()}) {
            runs << "-s\tSER1\tpull\t" + dev(folder, *file) + "\t" + pullDir;
        }
        return runs;
    }
    QStringList outputs(const BuildDriver& d, const QString& folder) const {
        // The order in which the removal names the output files, which follows the order of the
        // compiler's output arguments.
        return {dev(folder, *d.mLogFile), dev(folder, *d.mLlvmFile), dev(folder, *d.mIrFile),
                dev(folder, *d.mAsmFile)};
    }

    QTemporaryDir mDir;
    StagingWindow mWindow;
};

} // namespace

TEST_F(BuildStaging, DeviceBuildPushesRunsPullsAndCleansUp) {
    BuildDriver driver(mWindow);
    driver.buildFile();
    finish(driver);
    // The boxes are checked first, with their text in the failure output, since a failed run would
    // also upset the comparisons below.
    EXPECT_TRUE(mWindow.messages.isEmpty()) << mWindow.messages.join("\n").toStdString();
    const QString f = runFolder();
    EXPECT_TRUE(f.startsWith("/data/tmp/VNBuild")) << f.toStdString();
    QStringList expected{"-s\tSER1\tpush\t" + driver.mSourceFile->fileName() + "\t" +
                             source(f, driver),
                         compilerRun(driver, f, "-cmd=build", "-input=" + source(f, driver))};
    // The removal must come after the pulls, or there would be nothing left to fetch. The
    // chopped(1) drops the folder's trailing slash: "/data/tmp/VNBuildX/" is removed as
    // "/data/tmp/VNBuildX".
    expected << pulls(driver, f)
             << removal(QStringList{source(f, driver)} + outputs(driver, f),
                        {f + "src", f.chopped(1)});
    // Comparing the joined text checks the number, order and arguments of the runs at once, and a
    // failure prints both lists line by line.
    EXPECT_EQ(adbRuns().join('\n').toStdString(), expected.join('\n').toStdString());
    // Nothing came back, so the log is the placeholder.
    EXPECT_EQ(mWindow.tab.console, "No log text available");
}

TEST_F(BuildStaging, DeviceExitCodesDecideWhatHappensNext) {
    // One way for the compiler's run to end: the exit code and optional signal given to the
    // simulated adb, the expected box and console text, and whether the driver is expected to ask
    // adb for its devices afterwards.
    struct Case {
        const char* exit;
        const char* signal;
        QString message;
        QString console;
        bool deviceAsked;
    };
    // SER1 is absent from the simulated device list in this test, so wherever the driver asks for
    // the devices its message carries this line.
    const QString notListed = "adb does not list the device SER1\n";
    // Exit code 1 means the engine did not start: a box appears and the console stays empty. Exit
    // code 2 gives no box, and the reason lands in the console below the placeholder. With a
    // signal the exit code no longer decides, and the device list is not asked for.
    const Case cases[] = {
        {"1", nullptr,
         "Error!|Failed to start RYX engine\n" + notListed +
             "ryx32 on the device SER1 failed with exit code 1",
         "", true},
        {"2", nullptr, "",
         "No log text available\n" + notListed + "ryx32 on the device SER1 failed with exit code 2",
         true},
        // adb itself ended: the device and adb's end are named, not a crash of the compiler.
        {"1", "11",
         "Error!|Lost the RYX engine on the device\nryx32 on the device SER1 failed: adb ended "
         "by signal 11",
         "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        // The log is cleared between cases because runFolder takes its first line; a line left
        // from the case before would name the wrong folder.
        QFile::remove(mDir.path() + "/adb.log");
        // The failure is aimed at the run that names ryx32, so the expected runs still hold the
        // push before it and the removal after it.
        qputenv("SIM_ADB_FAIL_MATCH", "ryx32");
        qputenv("SIM_ADB_EXIT", c.exit);
        if (c.signal) {
            qputenv("SIM_ADB_SIGNAL", c.signal);
        } else {
            // A signal set by an earlier case would otherwise stay in the environment and end this
            // one too.
            qunsetenv("SIM_ADB_SIGNAL");
        }
        mWindow.messages.clear();
        mWindow.tab.console.clear();
        // A new driver for each case brings its own temporary files and device folder, so nothing
        // carries over from the previous run.
        BuildDriver driver(mWindow);
        driver.compileFile();
        finish(driver);
        EXPECT_EQ(mWindow.messages.join("").toStdString(), c.message.toStdString());
        EXPECT_EQ(mWindow.tab.console.toStdString(), c.console.toStdString());
        const QString f = runFolder();
        // No pulls are listed: after a failed compiler run the driver goes straight on to the
        // cleanup.
        QStringList expected{"-s\tSER1\tpush\t" + driver.mSourceFile->fileName() + "\t" +
                                 source(f, driver),
                             compilerRun(driver, f, "-cmd=compile", "-input=" + source(f, driver))};
        // This run carries no "-s SER1", since it asks adb for its whole list and not for one
        // device.
        if (c.deviceAsked) {
            expected << "devices";
        }
        // Whatever the end, nothing of the run stays on the device.
        expected << removal(QStringList{source(f, driver)} + outputs(driver, f),
                            {f + "src", f.chopped(1)});
        EXPECT_EQ(adbRuns().join('\n').toStdString(), expected.join('\n').toStdString());
    }
}

TEST_F(BuildStaging, MissingIncludeStopsBeforeTheCompiler) {
    // The tab has no -I option, so there is no directory in which the header could be found.
    mWindow.tab.source = "#include \"not_there.h\"\n" + mWindow.tab.source;
    BuildDriver driver(mWindow);
    driver.buildFile();
    finish(driver);
    EXPECT_EQ(mWindow.messages,
              QStringList({"Error!|Failed to push include files to Android device\nnone of the "
                           "included files (not_there.h) was found in the -I directories of the "
                           "build options"}));
    // The source is pushed before the missing header is noticed, so there is a run folder to read
    // from the log and to remove. The removal names only the source, because the compiler never
    // ran and no outputs are expected.
    const QString f = runFolder();
    const QStringList expected = QStringList{"-s\tSER1\tpush\t" + driver.mSourceFile->fileName() +
                                             "\t" + source(f, driver)} +
                                 removal({source(f, driver)}, {f + "src", f.chopped(1)});
    EXPECT_EQ(adbRuns().join('\n').toStdString(), expected.join('\n').toStdString());
    EXPECT_TRUE(mWindow.tab.console.isEmpty());
}

// The same runs on a simulated device that behaves as one: its state, its file system, its
// shell's word splitting, its programs.
TEST_F(BuildStaging, OnTheDeviceEveryFailureNamesItsCauseAndNothingStays) {
    // This directory holds the whole simulated device: its files under fs, its connection state in
    // the file state and, in one case, a list of folders that refuse writing.
    const QString device = mDir.path() + "/dev";
    const QString fsRoot = device + "/fs";
    const QString tool = fsRoot + "/data/zavik/OpenCL/tools/ryx32";
    const QString inc = mDir.path() + "/inc";
    ASSERT_TRUE(QDir().mkpath(inc));
    {
        // The kernel below uses SCALE, which only this header defines, so the successful case also
        // shows that the header reached the compiler. The inner block closes the file and so
        // writes its buffer out before anything reads it.
        QFile header(inc + "/helper.h");
        ASSERT_TRUE(header.open(QIODevice::WriteOnly));
        header.write("#define SCALE 2\n");
    }
    const QString script = mDir.path() + "/no-input.sh";
    {
        // Stands in for a compiler that prints a reason and ends with exit code 3; both must turn
        // up in the console text. The block closes the script before it is run, as a file still
        // open for writing may not be executable.
        QFile out(script);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("#!/bin/sh\necho 'Error: cannot read the input file'\nexit 3\n");
        out.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The host's compiler does the work when the simulated device runs ryx32, so the successful
    // case really compiles the kernel.
    const QByteArray ryx64 = qgetenv("KIT_BIN_DIR") + "/ryx64";
    const QString withHeader = "#include \"helper.h\"\n"
                               "__kernel void k(__global int* a) { a[0] = SCALE; }\n";
    qputenv("SIM_ADB_DEVICE", device.toLocal8Bit());
    qputenv("SIM_ADB_SERIAL", "SER1");

    // Names the one thing that is broken on the simulated device in a case; Ready breaks nothing.
    // Offline and unauthorized devices come from the state text instead.
    enum Setup { Ready, NoTool, SourceBlocked, IncludeBlocked, NoAdb };
    struct Case {
        const char* name;
        const char* state;
        Setup setup;
        QByteArray compiler;
        QString source;
        // How the message box begins, or the console when no box is expected; "%src", "%dev"
        // and "%adb" stand for the local source, a path in the run's folder on the device and
        // the adb path.
        QString message;
        // Looked at only when message is empty. It may stand anywhere in the console, while
        // message must match from the start of the box.
        QString console;
    };
    // Shared by the cases in which the source's push fails. The placeholders are filled in after
    // the run, when the driver's file names are known.
    const QString push = "push of %src to %dev failed";
    // When the device is in a bad state, the box names that state before the failed push. With adb
    // itself gone there is nobody to ask, so only the start failure is reported. A missing or
    // failing compiler opens no box and reports in the console.
    const Case cases[] = {
        {"options and a header", "device", Ready, ryx64, withHeader, "", "Build succeeded!"},
        {"offline", "offline", Ready, ryx64, withHeader,
         "Error!|Failed to start RYX engine\nadb reports the device SER1 as \"offline\"\n" + push +
             " with exit code 1: adb: device offline",
         ""},
        {"unauthorized", "unauthorized", Ready, ryx64, withHeader,
         "Error!|Failed to start RYX engine\nadb reports the device SER1 as \"unauthorized\"\n" +
             push + " with exit code 1: adb: device unauthorized.",
         ""},
        {"adb removed", "device", NoAdb, ryx64, withHeader,
         "Error!|Failed to start RYX engine\n" + push +
             ": adb could not be started (%adb: No such file or directory)",
         ""},
        {"source push fails", "device", SourceBlocked, ryx64, withHeader,
         "Error!|Failed to start RYX engine\n" + push +
             " with exit code 1: adb: error: failed to copy '%src' to '%dev'",
         ""},
        {"header push fails", "device", IncludeBlocked, ryx64, withHeader,
         "Error!|Failed to push include files to Android device\npush of " + inc +
             "/helper.h to %dev failed with exit code 1: adb: error: failed to copy '" + inc +
             "/helper.h' to '%dev': remote couldn't create file: Permission denied",
         ""},
        {"compiler missing", "device", NoTool, ryx64, withHeader, "",
         "No log text available\nryx32 on the device SER1 failed with exit code 127: "
         "/system/bin/sh: /data/zavik/OpenCL/tools/ryx32: not found"},
        {"compiler fails", "device", Ready, script.toLocal8Bit(), withHeader, "",
         "No log text available\nryx32 on the device SER1 failed with exit code 3: Error: "
         "cannot read the input file"},
    };
    const QString savedAdb = mWindow.adb;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The device is rebuilt from nothing for each case, so a blocked folder or a read-only
        // list does not reach the next one.
        QDir(device).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(tool).path()));
        if (c.setup != NoTool) {
            // An empty file at this path is enough for the device to have the tool, since what
            // gets executed comes from SIM_ADB_RYX. Without the file the shell reports "not found"
            // with exit code 127.
            QFile(tool).open(QIODevice::WriteOnly);
        }
        // The parent must exist in both branches below: opening a file for writing does not create
        // missing directories.
        QDir().mkpath(fsRoot + "/data");
        // A plain file where the device needs a directory makes its pushes fail.
        if (c.setup == SourceBlocked) {
            QFile(fsRoot + "/data/tmp").open(QIODevice::WriteOnly);
        } else {
            QDir().mkpath(fsRoot + "/data/tmp");
        }
        // The headers' folder of the run's folder may not be written in.
        if (c.setup == IncludeBlocked) {
            // The source goes to src and not to h, so its push still succeeds and the failure
            // falls on the header.
            QFile readonly(device + "/readonly");
            ASSERT_TRUE(readonly.open(QIODevice::WriteOnly));
            readonly.write("*/h\n");
        }
        {
            // The block closes the file so that the state is on disk before the simulated adb
            // reads it.
            QFile state(device + "/state");
            ASSERT_TRUE(state.open(QIODevice::WriteOnly));
            state.write(c.state);
        }
        // Set for each case, so a path to a missing adb does not outlast its own case. The
        // expected text also reads it in place of "%adb".
        mWindow.adb = c.setup == NoAdb ? mDir.path() + "/gone/adb" : savedAdb;
        qputenv("SIM_ADB_RYX", c.compiler);
        mWindow.tab.source = c.source;
        // The -I directory is where the driver finds helper.h on the host. The spaces between the
        // options also exercise the quoting against the shell's word splitting.
        mWindow.tab.options.buildOptions = "-cl-fast-relaxed-math -I " + inc.toStdString();
        mWindow.messages.clear();
        mWindow.tab.console.clear();

        BuildDriver driver(mWindow);
        driver.buildFile();
        finish(driver);
        // Escaping comes first and turns "%src" into "\%src", which is why the replacements look
        // for the backslash. Local paths are escaped again as literal text, but "%dev" becomes a
        // real pattern: it stops at a space or a quote, so it fits both "to <path> failed" and
        // "'<path>'".
        const QRegularExpression expected(
            QRegularExpression::escape(c.message.isEmpty() ? c.console : c.message)
                .replace("\\%src", QRegularExpression::escape(driver.mSourceFile->fileName()))
                .replace("\\%adb", QRegularExpression::escape(mWindow.adb))
                .replace("\\%dev", "/data/tmp/VNBuild[^ ']+"));
        if (c.message.isEmpty()) {
            EXPECT_TRUE(mWindow.messages.isEmpty()) << mWindow.messages.join('\n').toStdString();
            EXPECT_TRUE(mWindow.tab.console.contains(expected))
                << mWindow.tab.console.toStdString();
        } else {
            // Fatal, because the next check reads the first message and must not do so on an empty
            // list.
            ASSERT_EQ(mWindow.messages.size(), 1);
            // A start of 0 means the box begins with the expected text, and more may follow. No
            // match at all gives -1 and fails as well.
            EXPECT_EQ(expected.match(mWindow.messages[0]).capturedStart(), 0)
                << mWindow.messages[0].toStdString();
        }
        // Nothing of the run is left on the device or among the pulled copies.
        if (c.setup != SourceBlocked) {
            EXPECT_EQ(QDir(fsRoot + "/data/tmp")
                          .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                          .join(' ')
                          .toStdString(),
                      "");
        }
        // The pulled copies lie in the per-user directory, apart from the driver's temporary
        // files, so the driver has to remove them itself. It is still alive here, which keeps the
        // file names valid.
        for (const QTemporaryFile* file : {driver.mLogFile.get(), driver.mLlvmFile.get(),
                                           driver.mAsmFile.get(), driver.mIrFile.get()}) {
            EXPECT_FALSE(QFile::exists(BuildDriver::pulledCopyPath(file)));
        }
    }
    mWindow.adb = savedAdb;
}

TEST_F(BuildStaging, DeviceLinkPushesEachBinaryAndSkipsEmptyParts) {
    // The two binaries come from different directories but land side by side in the run's folder
    // under their base names, as the expected pushes show.
    const QString a = mDir.path() + "/a.ir";
    const QString b = mDir.path() + "/sub/b.ir";
    QDir().mkpath(mDir.path() + "/sub");
    for (const QString& binary : {a, b}) {
        QFile(binary).open(QIODevice::WriteOnly);
    }
    // The doubled comma leaves an empty part in the middle, which must cause neither a push nor an
    // empty entry in -binary.
    mWindow.linkFiles = a + ",," + b;
    BuildDriver driver(mWindow);
    driver.linkFile();
    finish(driver);
    const QString f = runFolder();
    // The list for -binary is joined again with commas, now with device paths. There is no source
    // and so no src folder, which leaves a single folder for rmdir.
    const QStringList expected =
        QStringList{"-s\tSER1\tpush\t" + a + "\t" + f + "a.ir",
                    "-s\tSER1\tpush\t" + b + "\t" + f + "b.ir",
                    compilerRun(driver, f, "-cmd=link", "-binary=" + f + "a.ir," + f + "b.ir")} +
        pulls(driver, f) +
        removal(QStringList{f + "a.ir", f + "b.ir"} + outputs(driver, f), {f.chopped(1)});
    EXPECT_EQ(adbRuns().join('\n').toStdString(), expected.join('\n').toStdString());
}

TEST_F(BuildStaging, DeviceBuildOptionsPointAtTheDeviceIncludes) {
    mWindow.tab.options.buildOptions = "-I /home/user/inc -cl-mad-enable";
    BuildDriver driver(mWindow);
    // The arguments are requested directly and not through a build command, so the test sets this
    // by hand.
    driver.mBuildCommand = 1;
    QStringList arguments;
    ASSERT_TRUE(driver.getArgumentsForBuild(arguments, &mWindow.tab, mWindow.tab.options));
    ASSERT_FALSE(arguments.isEmpty());
    // This relies on getArgumentsForBuild having pushed the source by the time it returns, since
    // the folder's name comes from the log.
    const QString f = runFolder();
    // An include directory keeps its full local path below h, so "/home/user/inc" becomes
    // "<run>/h/home/user/inc" and directories with the same last name stay apart. The tab's own
    // directory comes first, and other options pass unchanged. The quotes seen in compilerRun are
    // not there yet at this stage.
    EXPECT_EQ(
        arguments.last().toStdString(),
        ("-bo=-iquote " + f + "h/src -I " + f + "h/home/user/inc -cl-mad-enable").toStdString());
}

TEST(BuildStagingNames, DeviceNamesOfLocalLists) {
    // Each part keeps only its base name under /data/tmp. The second list splits into "/tmp/a",
    // "", "/x/y/b.ir" and "", and the two empty parts leave no stray commas behind.
    const std::pair<QString, QString> cases[] = {
        {"/tmp/one.cl", "/data/tmp/one.cl"},
        {"/tmp/a,,/x/y/b.ir,", "/data/tmp/a,/data/tmp/b.ir"},
        {"plain", "/data/tmp/plain"},
        {"", ""},
    };
    for (const auto& [local, device] : cases) {
        // Starting from a non-empty value shows that the result is overwritten and not appended
        // to, also when the input is empty.
        QString out = "stale";
        BuildDriver::convertFileNamesToRemote(local, out);
        EXPECT_EQ(out, device) << local.toStdString();
    }
}

// The pull puts the device's copy in the per-user directory, wherever the temporary file lies:
// in the shared temporary directory, or in the workbench's own folder under the per-user one.
TEST(BuildStagingNames, PulledCopyReplacesTheTemporaryFile) {
    const QString perUser = QString::fromStdString(GetTempDir());
    // GetTempDir's result ends in a separator, so the name template can be appended directly. The
    // directory is deleted when the object goes out of scope.
    QTemporaryDir own(perUser + "Vornak64-XXXXXX");
    ASSERT_TRUE(own.isValid());
    for (const QString& folder : {QDir::tempPath(), own.path()}) {
        QTemporaryFile file(folder + "/Vornak.XXXXXX");
        ASSERT_TRUE(file.open());
        // Closing leaves the file on disk under its name until the object is destroyed, so it can
        // be replaced and read by path.
        file.close();
        // Without a pulled copy the file stays as it is.
        BuildDriver::convertPulledFileToTemp(&file);
        EXPECT_EQ(QFileInfo(file.fileName()).size(), 0);

        // Only the base name counts, so the expected path is the same kind of path for both
        // folders, even when the temporary file lies elsewhere.
        const QString pulled = perUser + QFileInfo(file.fileName()).fileName();
        EXPECT_EQ(BuildDriver::pulledCopyPath(&file), pulled);
        {
            // The block closes the file, so the text is on disk before the conversion reads it.
            QFile out(pulled);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write("Build succeeded!\n");
        }
        BuildDriver::convertPulledFileToTemp(&file);
        QFile in(file.fileName());
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        EXPECT_EQ(in.readAll(), QByteArray("Build succeeded!\n"));
        // The conversion takes over the content but leaves the pulled copy in place. Removing it
        // is a separate step, which the test does itself on the next line.
        EXPECT_TRUE(QFile::exists(pulled));
        QFile::remove(pulled);
    }
}
