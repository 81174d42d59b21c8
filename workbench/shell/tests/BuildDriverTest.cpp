// The build driver against the kit's real offline compiler (local runs) and the simulated adb
// (device runs): argument vectors, the temporary files, success detection and the outputs read
// back into the tab.
#include "shell/BuildDriver.h"

#include "common/Paths.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using namespace Zavik::OpenCL::Tools;

namespace {

// A run goes on after the command that began it has returned: this waits for its end and the
// removal of what it staged, with the event loop running as the window's does.
void finish(BuildDriver& driver) {
    // Runs the event loop until the driver reports neither a run nor a clean-up. Both have to be
    // tested: a run that has ended may still be removing its staged files. Each pass handles
    // events for a short slice before the two states and the 120000 ms limit are looked at again.
    QDeadlineTimer limit(120000);
    while ((driver.isRunning() || driver.cleaningUp()) && !limit.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    // A fatal assertion leaves only this function. The calling test goes on with its own checks
    // after a timeout, so one run that hangs can show up as several failures.
    ASSERT_FALSE(driver.isRunning() || driver.cleaningUp())
        << "the run did not end within two minutes";
}

const char kGoodKernel[] = "__kernel void add(__global float* a, __global const float* b) {\n"
                           "    size_t i = get_global_id(0);\n"
                           "    a[i] += b[i];\n"
                           "}\n";
const char kBadKernel[] = "__kernel void add(__global float* a) {\n"
                          "    a[0] = undeclared_name;\n"
                          "}\n";

// Holds in plain fields what the driver reads from a tab and what it writes into one. A test sets
// source, name, options and analyzer before a run and reads the other fields afterwards, with no
// widget involved.
class FakeTab : public BuildTab {
public:
    void getTabOptions(VNOptions& out) const override { out = options; }
    void setTabOptions(const VNOptions& in) override { options = in; }
    QString getTabSource() const override { return source; }
    QString getFileName() const override { return name; }
    void setConsoleOutput(const QString& text) override { console = text; }
    void setConsoleOutputColor(const QString& c) override { colour = c; }
    // The key is a plain int, so tests can loop over the types by number. A later call for the
    // same type replaces the earlier text.
    void setCode(const QString& text, CodeTypes type) override { codes[type] = text; }
    void setBinary(const std::vector<char>& data, CodeTypes type) override {
        binaries[type] = data;
    }
    bool isAnalyzerCreated() const override { return analyzer; }
    void refreshKernelAnalyzer() override { ++refreshes; }

    VNOptions options;
    QString source = kGoodKernel;
    // An absolute path marks the tab as a saved file, and the driver then names it to the
    // compiler. The file need not exist, since the text comes from the source field.
    QString name = QStringLiteral("/home/user/kernel.cl");
    QString console;
    QString colour;
    std::map<int, QString> codes;
    std::map<int, std::vector<char>> binaries;
    bool analyzer = false;
    int refreshes = 0;
};

// Answers the driver's questions from its fields and records each call it receives in order, so
// that a test can compare whole lists. A command refused without a word, a second message or a
// missing end of run then shows as a difference in the list.
class FakeWindow : public BuildWindow {
public:
    // A null tab is how the driver learns that no tab is open.
    BuildTab* currentTab() override { return hasTab ? &tab : nullptr; }
    // A tab of its own, so that what a link writes can be told from what a build or compile left
    // in the current tab.
    BuildTab* linkTab() override { return &link; }
    QString applicationFilePath() const override {
        // What counts is the folder of this path: the compiler is expected beside the program,
        // which is why the stop test puts its ryx64 script in the folder it names in programs.
        // Without such a folder the environment variable KIT_BIN_DIR has to be set for the local
        // runs.
        return (programs.isEmpty() ? QString::fromLocal8Bit(qgetenv("KIT_BIN_DIR")) : programs) +
               QStringLiteral("/Vornak64");
    }
    QString adbPath() const override { return adb; }
    void showStatusMessage(const QString& text) override { status.push_back(text); }
    // Clearing is recorded as a null string, which Qt compares equal to "". One complete build
    // therefore reads {"Build in progress...", ""}.
    void clearStatusMessage() override { status.push_back(QString()); }
    void showWarning(const QString& title, const QString& text) override {
        // A message box waits for the user, so the driver has to restore the cursor before it
        // shows one. Checking it here covers every test that leads to a message.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr)
            << "cursor still waiting at a message box";
        messages.push_back(title + "|" + text);
    }
    void showCritical(const QString& title, const QString& text) override {
        EXPECT_EQ(QApplication::overrideCursor(), nullptr)
            << "cursor still waiting at a message box";
        messages.push_back(title + "|" + text);
    }
    // What the console and the views show of the tab.
    void showTabOutputs(BuildTab& shown) override {
        // The cast holds because currentTab() and linkTab() hand out nothing but FakeTab objects.
        const auto& outputs = static_cast<const FakeTab&>(shown);
        consoleText = outputs.console;
        consoleStyle =
            "QTextEdit{background-color: " + outputs.colour + "; font: 13px \"Courier New\"}";
        // The views are taken over only when four texts are in the tab, since at() throws for a
        // type that was not set. A tab with fewer, such as the one with a single kept text in the
        // stop test, leaves views as they were.
        if (outputs.codes.size() == 4) {
            views = {outputs.codes.at(CODE_LLVM), outputs.codes.at(CODE_SPIR32),
                     outputs.codes.at(CODE_SPIR64), outputs.codes.at(CODE_ASM)};
        }
    }
    // One run gives true and then false, so the list also shows how many runs were begun.
    void buildRunning(bool running) override { runs.push_back(running); }
    // The list of files is filled in whatever the answer is. An accepted dialog with an empty list
    // is thus a case of its own, used in the link test.
    bool chooseLinkFiles(QString& files, VNOptions&) override {
        files = linkFiles;
        return acceptLink;
    }
    void saveLinkBinary(const QString& filter, const QString& extension) override {
        saved.push_back(filter + "|" + extension);
    }

    FakeTab tab;
    FakeTab link;
    bool hasTab = true;
    QString adb;
    QStringList status;
    QStringList messages;
    QString consoleText;
    QString consoleStyle;
    QStringList views;
    QString linkFiles;
    bool acceptLink = true;
    QStringList saved;
    // Where the programs are looked for; empty: the kit's.
    QString programs;
    std::vector<bool> runs;
};

// The two style sheets have to match, character for character, the one showTabOutputs() builds
// from the tab's colour: #6ee2a9 after a success, #e38e9a after a failure or a stop.
const QString kGreen = "QTextEdit{background-color: #6ee2a9; font: 13px \"Courier New\"}";
const QString kRed = "QTextEdit{background-color: #e38e9a; font: 13px \"Courier New\"}";

// The source copy has to stay first: the file test treats index 0 apart, as it lies in a folder of
// its own, and takes the rest with mid(1). The paths are read from the driver at the moment of the
// call, so a list taken before initFiles() keeps the old names.
QStringList tempPaths(const BuildDriver& d) {
    return {
        d.mSourceFile->fileName(), d.mLogFile->fileName(),        d.mAsmFile->fileName(),
        d.mLlvmFile->fileName(),   d.mIrFile->fileName(),         d.mSpir32File->fileName(),
        d.mSpir64File->fileName(), d.mSpir32TextFile->fileName(), d.mSpir64TextFile->fileName()};
}

} // namespace

TEST(BuildDriverFiles, NineFreshFilesEveryRunAndNoneLeftBehind) {
    FakeWindow window;
    QStringList first;
    {
        // The inner scope ends the driver's life before the last loop, which checks that its
        // destructor removed the second set of files.
        BuildDriver driver(window);
        first = tempPaths(driver);
        EXPECT_EQ(first.size(), 9);
        // The eight files after the source copy lie directly in the temporary folder.
        for (const QString& path : first.mid(1)) {
            EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
            EXPECT_EQ(QFileInfo(path).absolutePath(), QDir::tempPath());
        }
        // The source copy's folder, which the compiler searches for headers, is the run's own.
        const QFileInfo sourceFolder(QFileInfo(first.at(0)).absolutePath());
        EXPECT_TRUE(QFileInfo::exists(first[0]));
        EXPECT_EQ(sourceFolder.absolutePath(), QDir::tempPath());
        // Masks out the read and write bits of group and others and expects none of them to be
        // set. The execute bits are not looked at.
        EXPECT_EQ(sourceFolder.permissions() &
                      (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                  QFile::Permissions());
        // The folder joins the list as the tenth path, so the set of 10 below proves that no two
        // of the nine files share a name and that the later loops cover the folder too.
        first << sourceFolder.absoluteFilePath();
        EXPECT_EQ(QSet<QString>(first.begin(), first.end()).size(), 10);
        // A second call has to drop the first set and choose new names. If a name were used again,
        // its old path would still exist and the loop below would fail.
        driver.initFiles();
        for (const QString& path : first) {
            EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
        }
        // From here the list holds the second set, with its new source folder, for the check after
        // the driver is gone.
        first = tempPaths(driver);
        first << QFileInfo(first[0]).absolutePath();
    }
    for (const QString& path : first) {
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    }
}

TEST(BuildDriverArguments, OptionsMakeTheCompilerArguments) {
    // One row gives the settings of a tab and, in tail, the arguments expected after the six that
    // every row shares. Command 1 is a build and 2 a compile; current stands for
    // useCurrentArchitecture.
    struct Case {
        const char* what;
        int command;
        bool current;
        int isa;
        int device;
        const char* os;
        const char* buildOptions;
        bool stripped;
        QStringList tail;
    };
    const char* cur = kCurrentOperatingSystem;
    const char* droid = kAndroidOperatingSystem;
    // The rows show which setting wins. Instruction set 2 gives -simd=sse42 here but is dropped
    // for Android, where 3 still gives -simd=avx. A device other than 0 drops both the instruction
    // set and the target system: device 1 with set 4 on Android leaves -device=gpu alone, and the
    // unknown device 7 adds nothing at all.
    const Case cases[] = {
        {"build, defaults", 1, true, 0, 0, cur, "", false, {}},
        {"compile, current arch ignores isa", 2, true, 3, 0, cur, "", false, {}},
        {"ssse3", 1, false, 1, 0, cur, "", false, {"-simd=ssse3"}},
        {"sse42", 1, false, 2, 0, cur, "", false, {"-simd=sse42"}},
        {"sse42 not for android", 1, false, 2, 0, droid, "", false, {"-targetos=android"}},
        {"avx android", 1, false, 3, 0, droid, "", false, {"-simd=avx", "-targetos=android"}},
        {"avx2", 1, false, 4, 0, cur, "", false, {"-simd=avx2"}},
        {"default isa", 1, false, 0, 0, cur, "", false, {}},
        {"gpu", 1, false, 4, 1, droid, "", false, {"-device=gpu"}},
        {"coprocessor", 2, true, 0, 2, cur, "", false, {"-device=co"}},
        {"device out of range", 1, false, 4, 7, droid, "", false, {}},
        {"options and stripped",
         1,
         true,
         0,
         0,
         cur,
         "-cl-fast-relaxed-math -I /x",
         true,
         {"-bo=-cl-fast-relaxed-math -I /x", "-stripped"}},
    };
    FakeWindow window;
    // An untitled tab: no folder of its own joins the options.
    window.tab.name = QStringLiteral("document1.cl");
    // One driver serves all rows. Building the arguments starts no compiler, so its file names
    // stay the same and can be compared in each row.
    BuildDriver driver(window);
    for (const Case& c : cases) {
        VNOptions options;
        options.useCurrentArchitecture = c.current;
        options.instructionSet = c.isa;
        options.device = c.device;
        options.targetOS = c.os;
        options.buildOptions = c.buildOptions;
        options.strippedLLVM = c.stripped;
        // The command is not a parameter of getArgumentsForBuild(); it is read from this member,
        // which has to be set before the call.
        driver.mBuildCommand = c.command;
        QStringList arguments;
        ASSERT_TRUE(driver.getArgumentsForBuild(arguments, &window.tab, options));
        // The whole list is compared, so the order is part of the check: command, input, log,
        // LLVM, IR and assembly files, then the options.
        QStringList expected{c.command == 1 ? "-cmd=build" : "-cmd=compile",
                             "-input=" + driver.mSourceFile->fileName(),
                             "-output=" + driver.mLogFile->fileName(),
                             "-llvm=" + driver.mLlvmFile->fileName(),
                             "-ir=" + driver.mIrFile->fileName(),
                             "-asm=" + driver.mAsmFile->fileName()};
        expected += c.tail;
        EXPECT_EQ(arguments, expected) << c.what;
    }
}

// A saved file is named to the builds here as the file the text stands for (-source-file=), for a
// device its folder is where a quoted include is looked for first: given before the user's
// options, so that none of them can take it as its value; the options themselves go as typed,
// every character.
TEST(BuildDriverArguments, TheSavedFileComesFirstForTheCompilerToReadWhereItIs) {
    // The rows cover the quoting of the path. A plain path goes bare and one with a space or a
    // letter outside ASCII goes in single quotes. An apostrophe closes the quotes, follows as \'
    // and opens them again, so /home/it's/k.cl becomes '/home/it'\''s/k.cl'. A name without a
    // folder counts as untitled and adds no -source-file.
    const struct {
        const char* file;
        const char* buildOptions;
        const char* expected; // the -bo argument; none when empty
    } cases[] = {
        {"/home/user/kernel.cl", "", "-bo=-source-file=/home/user/kernel.cl"},
        {"/home/my kernels/k.cl", "-I /x -DN=2",
         "-bo=-source-file='/home/my kernels/k.cl' -I /x -DN=2"},
        {"/home/it's/k.cl", "", "-bo=-source-file='/home/it'\\''s/k.cl'"},
        {"/home/w\xc3\xabrk/k.cl", "-DJP=\xe6\x97\xa5\xe6\x9c\xac",
         "-bo=-source-file='/home/w\xc3\xabrk/k.cl' -DJP=\xe6\x97\xa5\xe6\x9c\xac"},
        {"document1.cl", "-DN=2", "-bo=-DN=2"},
        {"document2.cl", "", ""},
        // What the user writes goes after the file, for the compiler to refuse.
        {"/home/user/k.cl", "-DX=abc\\", "-bo=-source-file=/home/user/k.cl -DX=abc\\"},
        {"/home/user/k.cl", "-DX=\"abc", "-bo=-source-file=/home/user/k.cl -DX=\"abc"},
        {"/home/user/k.cl", "-D", "-bo=-source-file=/home/user/k.cl -D"},
    };
    FakeWindow window;
    BuildDriver driver(window);
    driver.mBuildCommand = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        window.tab.name = QString::fromUtf8(c.file);
        VNOptions options;
        options.buildOptions = c.buildOptions;
        QStringList arguments;
        ASSERT_TRUE(driver.getArgumentsForBuild(arguments, &window.tab, options));
        // Filtering keeps the other arguments out of the comparison and still catches a second -bo
        // argument, since the result is compared as a list.
        const QStringList given = arguments.filter(QRegularExpression("^-bo="));
        // An empty expected text means that there is no -bo argument at all, not one with nothing
        // after the equals sign. Both sides go through UTF-8 because some rows hold letters
        // outside ASCII.
        EXPECT_EQ(given, *c.expected ? QStringList{QString::fromUtf8(c.expected)} : QStringList());
        // A device's compiler reads a copy elsewhere: the file's folder serves quoted includes.
        options.remoteDevice = true;
        options.deviceSerial = "emulator-5554";
        const std::string device = BuildDriver::headerSearchOptions(window.tab, options);
        if (QFileInfo(window.tab.name).isAbsolute()) {
            // Searching backwards from position 0 can match only at the start, so this tests that
            // the text begins with -iquote, ahead of anything the user typed.
            EXPECT_EQ(device.rfind("-iquote ", 0), 0u) << device;
        } else {
            // An untitled tab has no folder to offer, so the user's options come back unchanged:
            // "-DN=2" for the first such row and an empty text for the second.
            EXPECT_EQ(device, c.buildOptions);
        }
    }
}

TEST(BuildDriverRun, SuccessfulBuildFillsViewsTabAndRefreshesPreparedAnalyzer) {
    FakeWindow window;
    window.tab.analyzer = true;
    BuildDriver driver(window);
    // buildFile() only begins the run. Nothing about its outputs can be checked until finish() has
    // returned.
    driver.buildFile();
    finish(driver);
    EXPECT_TRUE(window.messages.isEmpty()) << window.messages.join("\n").toStdString();
    EXPECT_EQ(window.status, QStringList({"Build in progress...", ""}));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(window.consoleText.contains("Build succeeded!"))
        << window.consoleText.toStdString();
    EXPECT_EQ(window.consoleStyle, kGreen);
    EXPECT_EQ(window.tab.colour, "#6ee2a9");
    EXPECT_EQ(window.tab.console, window.consoleText);
    EXPECT_EQ(window.tab.refreshes, 1);
    ASSERT_EQ(window.views.size(), 4);
    EXPECT_TRUE(window.views[0].contains("define")) << window.views[0].toStdString();
    EXPECT_TRUE(window.views[1].contains("spir-unknown-unknown") ||
                window.views[1].contains("spir"))
        << window.views[1].toStdString();
    EXPECT_TRUE(window.views[2].contains("spir64")) << window.views[2].toStdString();
    EXPECT_NE(window.views[3], "No ASM code available");
    // The loop relies on the four text types being numbered 0 to 3 in the order in which
    // FakeWindow lists its views: LLVM, 32-bit SPIR, 64-bit SPIR, assembly.
    for (int type = 0; type < 4; ++type) {
        EXPECT_EQ(window.tab.codes[type], window.views[type]) << type;
    }
    EXPECT_FALSE(window.tab.binaries[CODE_IR].empty());
    EXPECT_FALSE(window.tab.binaries[CODE_SPIR32].empty());
    EXPECT_FALSE(window.tab.binaries[CODE_SPIR64].empty());
    // The binaries are the files' bytes.
    QFile ir(driver.mIrFile->fileName());
    // The temporary files outlive the run, so the bytes can still be compared here. It has to be
    // done before the next command, because each run takes fresh files.
    ASSERT_TRUE(ir.open(QIODevice::ReadOnly));
    const QByteArray bytes = ir.readAll();
    EXPECT_EQ(std::vector<char>(bytes.begin(), bytes.end()), window.tab.binaries[CODE_IR]);

    // A compile never refreshes the analysis panel; a build without a prepared panel neither.
    driver.compileFile();
    finish(driver);
    EXPECT_TRUE(window.consoleText.contains(" succeeded!"));
    EXPECT_EQ(window.tab.refreshes, 1);
    EXPECT_FALSE(window.tab.binaries[CODE_SPIR64].empty());
    // The count of 1 from the first build has to survive both later runs: the compile while a
    // panel is prepared, and this build once there is none.
    window.tab.analyzer = false;
    driver.buildFile();
    finish(driver);
    EXPECT_EQ(window.tab.refreshes, 1);
}

TEST(BuildDriverRun, FailedBuildShowsRedLogWithTabNameAndPlaceholders) {
    FakeWindow window;
    window.tab.source = kBadKernel;
    window.tab.analyzer = true;
    window.tab.binaries[CODE_SPIR32] = {'o', 'l', 'd'};
    BuildDriver driver(window);
    driver.buildFile();
    finish(driver);
    EXPECT_TRUE(window.messages.isEmpty());
    EXPECT_FALSE(window.consoleText.contains(" succeeded!"));
    EXPECT_EQ(window.consoleStyle, kRed);
    EXPECT_EQ(window.tab.colour, "#e38e9a");
    // The compiler read a temporary copy, yet the log has to name the tab's file. The 2 is the
    // line of the undeclared name in kBadKernel.
    EXPECT_TRUE(window.consoleText.contains("/home/user/kernel.cl:2:"))
        << window.consoleText.toStdString();
    EXPECT_FALSE(window.consoleText.contains(driver.mSourceFile->fileName()));
    EXPECT_EQ(window.tab.refreshes, 0);
    // After a failed build each view shows its placeholder, so no text of an earlier run can be
    // taken for the result of this one.
    EXPECT_EQ(window.views,
              QStringList({"No LLVM code available", "No SPIR (32-bit) code available",
                           "No SPIR (64-bit) code available", "No ASM code available"}));
    // No SPIR run: its outputs stay empty, and an empty binary leaves nothing in the tab.
    EXPECT_EQ(QFileInfo(driver.mSpir64TextFile->fileName()).size(), 0);
    EXPECT_TRUE(window.tab.binaries[CODE_IR].empty());
}

// A compiler that ends with an exit code of its own before it writes a log (it refuses the
// architecture) has its reason, which it tells on its own output, named in the console.
TEST(BuildDriverRun, RefusedArchitectureIsNamedBelowTheEmptyLog) {
    FakeWindow window;
    // The instruction set takes effect only with this switched off; otherwise no -simd argument
    // would be sent and the compiler would have nothing to refuse.
    window.tab.options.useCurrentArchitecture = false;
    window.tab.options.instructionSet = ARCH_SSSE3;
    BuildDriver driver(window);
    driver.buildFile();
    finish(driver);
    EXPECT_TRUE(window.messages.isEmpty());
    // The placeholder for the empty log comes first, then a line with the program's name, its exit
    // code and what it wrote on its own output. Only the beginning is compared, so text may
    // follow.
    EXPECT_TRUE(window.consoleText.startsWith("No log text available\nryx64 failed with exit "
                                              "code 5: Unrecognized architecture: SSSE3\n"))
        << window.consoleText.toStdString();
    EXPECT_EQ(window.consoleStyle, kRed);
    EXPECT_EQ(window.tab.console, window.consoleText);
}

TEST(BuildDriverRun, RefusalsStartNothing) {
    FakeWindow window;
    BuildDriver driver(window);
    // With nothing started, finish() returns at once. It is still called so that a run begun by
    // mistake would end before the next command is given.
    window.hasTab = false;
    driver.buildFile();
    finish(driver);
    driver.compileFile();
    finish(driver);
    window.hasTab = true;
    window.tab.source.clear();
    driver.buildFile();
    finish(driver);
    EXPECT_EQ(window.messages,
              QStringList({"Warning!|There are no open tabs.\nCan't build.",
                           "Warning!|There are no open tabs.\nCan't compile.",
                           "Error!|No OpenCL code available\nPlease enter code on the OpenCL "
                           "code editor"}));
    // A refusal speaks through its message box alone and leaves the console untouched.
    EXPECT_TRUE(window.consoleText.isEmpty());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // A remote tab without an adb program has no compiler to run.
    window.tab.source = kGoodKernel;
    window.tab.options.remoteDevice = true;
    window.messages.clear();
    driver.buildFile();
    finish(driver);
    EXPECT_EQ(window.messages,
              QStringList({"Warning!|Error occurred.\nCan't find RYX engine executable"}));
}

TEST(BuildDriverRun, CompileThenLinkBinaries) {
    FakeWindow window;
    BuildDriver driver(window);
    driver.compileFile();
    finish(driver);
    ASSERT_TRUE(window.consoleText.contains(" succeeded!")) << window.consoleText.toStdString();
    // The IR of a compile is what a link takes as input, so the link test first has to make one.
    const std::vector<char> program = window.tab.binaries[CODE_IR];
    ASSERT_FALSE(program.empty());
    QTemporaryFile binary;
    ASSERT_TRUE(binary.open());
    binary.write(program.data(), static_cast<qint64>(program.size()));
    // Closing writes the bytes out for the linker to read. The file itself stays until the
    // QTemporaryFile object goes out of scope.
    binary.close();

    // An empty choice runs nothing.
    window.linkFiles.clear();
    // Emptied because the compile has filled it: only then does an empty console prove that the
    // link wrote nothing.
    window.consoleText.clear();
    driver.linkFile();
    finish(driver);
    EXPECT_TRUE(window.consoleText.isEmpty());
    EXPECT_TRUE(window.saved.isEmpty());

    // A link yields IR alone. The marker bytes show that the other binaries of the link tab are
    // left as they were.
    window.link.binaries[CODE_SPIR32] = {'k', 'e', 'e', 'p'};
    window.linkFiles = binary.fileName();
    driver.linkFile();
    finish(driver);
    EXPECT_EQ(driver.mBuildCommand, 3);
    EXPECT_TRUE(window.consoleText.contains(" succeeded!")) << window.consoleText.toStdString();
    EXPECT_FALSE(window.link.binaries[CODE_IR].empty());
    EXPECT_EQ(window.link.binaries[CODE_SPIR32], std::vector<char>({'k', 'e', 'e', 'p'}));
    // One entry after two calls of linkFile(): the save dialog follows the link that ran, not the
    // empty choice. The status list below shows the same, with a single linking message.
    EXPECT_EQ(window.saved, QStringList({"IR files (*.ir);;All files (*)|.ir"}));
    EXPECT_EQ(window.status,
              QStringList({"Compilation in progress...", "", "Linking in progress...", ""}));
}

TEST(BuildDriverBinary, ReadsWholeFileOrLeavesDataAlone) {
    FakeWindow window;
    BuildDriver driver(window);
    std::vector<char> data{'x'};
    // The files of a new driver exist but are empty. An empty binary leaves the caller's data
    // alone, whereas an empty text, a few lines down, replaces the old one by its placeholder.
    driver.getBinaryDataFromFile(driver.mIrFile.get(), data, CODE_IR);
    EXPECT_EQ(data, std::vector<char>({'x'}));
    QString text = "old";
    driver.getStringFromTempFile(driver.mAsmFile.get(), text, CODE_ASM);
    EXPECT_EQ(text, "No ASM code available");
    EXPECT_EQ(BuildDriver::NoCodeAvailableStr(5), "No binary IR available");
    // A number beyond the known types gives an empty text instead of a placeholder.
    EXPECT_EQ(BuildDriver::NoCodeAvailableStr(6), "");
}

TEST(BuildDriverRun, CommandGivenDuringARunIsRefusedWithAWord) {
    FakeWindow window;
    BuildDriver driver(window);
    QStringList firstFiles;
    // Delivered while the first run waits for the compiler.
    QTimer::singleShot(0, [&] {
        // The names are taken during the run and compared after it. A refused command that had
        // reached initFiles() would have replaced the files the compiler was still using.
        firstFiles = tempPaths(driver);
        driver.buildFile();
        driver.compileFile();
        driver.linkFile();
    });
    driver.buildFile();
    finish(driver);
    const QString refused = "A build is in progress: %1 was not started. Wait for its end, or "
                            "end it with Build > Stop.";
    // Each refusal names its own command in the status line, and the single empty entry comes at
    // the end, from the first run.
    EXPECT_EQ(window.status,
              QStringList({"Build in progress...", refused.arg("Build File"),
                           refused.arg("Compile File"), refused.arg("Link Files"), ""}));
    EXPECT_EQ(driver.mBuildCommand, 1);
    EXPECT_EQ(tempPaths(driver), firstFiles);
    EXPECT_TRUE(window.consoleText.contains("Build succeeded!"))
        << window.consoleText.toStdString();
    EXPECT_TRUE(window.saved.isEmpty());
    EXPECT_EQ(window.runs, std::vector<bool>({true, false}));
}

TEST(BuildDriverRun, BuildOptionsReachBothRuns) {
    FakeWindow window;
    // VALUE is defined by the build options alone, so each compiler run needs them to accept this
    // source.
    window.tab.source = "__kernel void k(__global int* a) { a[0] = VALUE; }\n";
    window.tab.options.buildOptions = "-D VALUE=3";
    BuildDriver driver(window);
    driver.buildFile();
    finish(driver);
    EXPECT_TRUE(window.consoleText.contains("Build succeeded!"))
        << window.consoleText.toStdString();
    ASSERT_EQ(window.views.size(), 4);
    // This view comes from the SPIR run. The constant 3 in its store shows that -D VALUE=3 was
    // passed on there as well, not only to the first run.
    EXPECT_TRUE(window.views[2].contains("store i32 3")) << window.views[2].toStdString();
    EXPECT_FALSE(window.tab.binaries[CODE_SPIR64].empty());
}

namespace {

// A stand-in for the compiler: its runs write a successful log and end, except the run named by
// STANDIN_HANG_AT ("compile", or "spir" for the SPIR run after it), which starts a child that
// waits for ever, writes both process ids to STANDIN_PIDS and waits for the child; with
// STANDIN_IGNORE_TERM set, both ignore SIGTERM.
const char kHangingCompiler[] = R"(#!/bin/sh
stage=compile
for a in "$@"; do
  case "$a" in
    -output=*) log="${a#-output=}" ;;
    -spir32=*) stage=spir ;;
  esac
done
if [ "$stage" != "$STANDIN_HANG_AT" ]; then
  [ -n "$log" ] && echo "Build succeeded!" > "$log"
  exit 0
fi
[ -n "$STANDIN_IGNORE_TERM" ] && trap '' TERM
sleep 1000 &
echo "$$ $!" > "$STANDIN_PIDS.part" && mv "$STANDIN_PIDS.part" "$STANDIN_PIDS"
wait
)";

// Ended, or a zombie that nothing reaps (the first process of a container may not).
bool processEnded(const QString& pid) {
    // On Linux, a process that is gone has no entry under /proc, so a failed open counts as ended.
    QFile stat("/proc/" + pid + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray text = stat.readAll();
    // The line reads like "4242 (sleep) S 1 ...". The name may itself hold spaces or brackets, so
    // the last closing bracket is the one to search for. Here it is at index 11, and the state
    // letter follows two places on, at 13. Without a bracket the process counts as still running
    // and the caller asks again.
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) == "Z";
}

// Whether the process ends within a few seconds: a signal sent to it is not handled the moment
// it is sent.
bool processEnds(const QString& pid) {
    // Looks every 10 ms for up to five seconds. The sleep blocks this thread, which does no harm
    // after finish(), when the driver no longer needs the event loop.
    const QDeadlineTimer deadline(5000);
    while (!processEnded(pid)) {
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(10);
    }
    return true;
}

} // namespace

// Stop ends the compiler and what it started, wherever the run is (the compile, the SPIR run
// after it), also a compiler that does not end when asked; the console says so in red after the
// log shown so far, no crash is reported, and the tab keeps the outputs of its last run.
TEST(BuildDriverStop, EndsTheCompilerAndWhatItStartedAndSaysSo) {
    const struct {
        const char* hangAt;
        bool ignoreTerm;
    } cases[] = {{"compile", false}, {"spir", false}, {"compile", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.hangAt) + (c.ignoreTerm ? ", SIGTERM ignored" : ""));
        // Each case has a folder of its own, so process ids written in an earlier case cannot be
        // read in a later one.
        QTemporaryDir programs;
        ASSERT_TRUE(programs.isValid());
        QFile script(programs.filePath("ryx64"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(kHangingCompiler);
        script.close();
        // The driver starts the script as a program, which needs the owner's execute bit.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString pidsFile = programs.filePath("pids");
        qputenv("STANDIN_HANG_AT", c.hangAt);
        qputenv("STANDIN_PIDS", pidsFile.toLocal8Bit());
        // The script tests for a text that is not empty, so an empty value counts the same as an
        // unset one.
        qputenv("STANDIN_IGNORE_TERM", c.ignoreTerm ? "1" : "");

        FakeWindow window;
        window.programs = programs.path();
        // Outputs of an imagined earlier run, placed so that any write by the stopped run would be
        // noticed.
        window.tab.codes[CODE_LLVM] = "kept llvm";
        window.tab.binaries[CODE_IR] = {'k', 'e', 'p', 't'};
        BuildDriver driver(window);
        QStringList pids;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QFile file(pidsFile);
            if (file.open(QIODevice::ReadOnly)) {
                pids = QString::fromLatin1(file.readAll()).split(' ', Qt::SkipEmptyParts);
                // Ended before the stop so that no later tick asks for another one. The script
                // moves its finished file into place, so once the file opens both ids are in it.
                poll.stop();
                driver.stop();
            }
        });
        poll.start(10);
        // The call returns with the script still to reach its waiting point. The poll and the stop
        // happen inside finish().
        driver.buildFile();
        finish(driver);

        ASSERT_EQ(pids.size(), 2);
        for (const QString& pid : pids) {
            // The second id still carries the line end written by echo, hence the trimming.
            EXPECT_TRUE(processEnds(pid.trimmed())) << pid.toStdString();
        }
        EXPECT_TRUE(driver.wasStopped());
        EXPECT_TRUE(window.messages.isEmpty()) << window.messages.join("\n").toStdString();
        const QString stopped = "Build stopped: the compiler was ended before it finished. The "
                                "outputs of the last run are kept.";
        // In the SPIR case the compile had already written its log, so the console shows "Build
        // succeeded!", an empty line and then the notice. In the compile cases no log exists yet
        // and the notice stands alone. The colour is red in each case, whatever the log said.
        EXPECT_EQ(window.consoleText,
                  QString(c.hangAt) == "spir" ? "Build succeeded!\n\n" + stopped : stopped);
        EXPECT_EQ(window.consoleStyle, kRed);
        EXPECT_EQ(window.tab.codes[CODE_LLVM], "kept llvm");
        EXPECT_EQ(window.tab.binaries[CODE_IR], std::vector<char>({'k', 'e', 'p', 't'}));
        EXPECT_EQ(window.runs, std::vector<bool>({true, false}));
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);

        // The next run is not stopped.
        qputenv("STANDIN_HANG_AT", "none");
        driver.buildFile();
        finish(driver);
        EXPECT_FALSE(driver.wasStopped());
        EXPECT_EQ(window.consoleText, "Build succeeded!\n");
    }
    // The variables belong to the whole test process and would otherwise be passed on to programs
    // started by later tests.
    qunsetenv("STANDIN_HANG_AT");
    qunsetenv("STANDIN_PIDS");
    qunsetenv("STANDIN_IGNORE_TERM");
}
