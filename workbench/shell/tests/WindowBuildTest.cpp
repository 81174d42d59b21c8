// Builds from the window through the kit's real offline compiler: the console's colour and log,
// the views, the jump from a diagnostic to its line, compiling two tabs and linking them on the
// link tab, and a tab that cannot be closed while its build runs.
#include "WindowTestSupport.h"

#include "analysis/KernelAnalyzerFacade.h"
#include "debugpanel/DebuggerFacade.h"
#include "editor/QConsoleTextEdit.h"
#include "editor/RYXOpenCLEditor.h"
#include "testing/EventsUntil.h"
#include "testing/PortRange.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryFile>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace Zavik::OpenCL::Tools;
using namespace windowtest;

namespace {

const char kGoodKernel[] = "__kernel void add(__global float* a, __global const float* b) {\n"
                           "    size_t i = get_global_id(0);\n"
                           "    a[i] += b[i];\n"
                           "}\n";
const char kBadKernel[] = "__kernel void add(__global float* a) {\n"
                          "    a[0] = 1.0f;\n"
                          "    a[1] = undeclared_name;\n"
                          "}\n";
const char kMacroErrorKernel[] = "#define IDX(v) (v + UNDEF_Q)\n"
                                 "__kernel void add(__global float* a) {\n"
                                 "    a[0] = 1.0f;\n"
                                 "    a[1] = IDX(1);\n"
                                 "}\n";
const char kUser[] = "float twice(float x) { return 2.0f * x; }\n";
const char kCaller[] = "float twice(float x);\n"
                       "__kernel void run(__global float* a) { a[0] = twice(a[0]); }\n";

const QString kGreen = "QTextEdit{background-color: #6ee2a9; font: 13px \"Courier New\"}";
const QString kRed = "QTextEdit{background-color: #e38e9a; font: 13px \"Courier New\"}";

class WindowBuildTest : public WindowTest {};

} // namespace

TEST_F(WindowBuildTest, SuccessfulBuildFillsConsoleAndViews) {
    tab()->editor()->setPlainText(kGoodKernel);
    workbenchtest::ModalDriver driver;
    runBuild("&Build File");
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    EXPECT_EQ(window().outputs().console()->styleSheet(), kGreen);
    EXPECT_TRUE(window().outputs().console()->toPlainText().contains("Build succeeded!"))
        << window().outputs().console()->toPlainText().toStdString();
    EXPECT_EQ(tab()->getConsoleOutputColor(), "#6ee2a9");
    EXPECT_TRUE(window().outputs().llvmView()->toPlainText().contains("define"));
    EXPECT_NE(window().outputs().asmView()->toPlainText(), "No ASM code available");
    EXPECT_FALSE(window().outputs().asmView()->toPlainText().isEmpty());
    EXPECT_TRUE(window().outputs().spir64View()->toPlainText().contains("spir64"));
    EXPECT_FALSE(tab()->getBinary(CODE_IR).empty());
    EXPECT_FALSE(tab()->getBinary(CODE_SPIR64).empty());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(window().statusBar()->currentMessage().isEmpty());

    // Another tab and back: the same texts.
    const QString llvm = window().outputs().llvmView()->toPlainText();
    RYXTab* built = tab();
    action("&New")->trigger();
    EXPECT_EQ(window().outputs().llvmView()->toPlainText(), "No LLVM code available");
    window().tabWidget()->setCurrentWidget(built);
    EXPECT_EQ(window().outputs().llvmView()->toPlainText(), llvm);
    EXPECT_EQ(window().outputs().console()->styleSheet(), kGreen);
}

TEST_F(WindowBuildTest, SyntaxErrorNamesTheTabAndTheConsoleJumpsToTheLine) {
    const struct {
        const char* name;
        const char* kernel;
        int line; // of the diagnostic, 1-based
        int column;
    } cases[] = {
        {"plain", kBadKernel, 3, 12},
        // Inside a macro: the line where the macro is used.
        {"macro", kMacroErrorKernel, 4, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tab()->editor()->setPlainText(c.kernel);
        const QString name = tab()->getFileName();
        workbenchtest::ModalDriver driver;
        runBuild("&Build File");
        EXPECT_EQ(window().outputs().console()->styleSheet(), kRed);
        EXPECT_EQ(tab()->getConsoleOutputColor(), "#e38e9a");
        const QString log = window().outputs().console()->toPlainText();
        EXPECT_TRUE(log.contains("Build failed!")) << log.toStdString();
        QString diagnostic;
        for (const QString& line : log.split('\n')) {
            if (line.startsWith(QString("%1:%2:%3: error:").arg(name).arg(c.line).arg(c.column))) {
                diagnostic = line;
            }
        }
        ASSERT_FALSE(diagnostic.isEmpty()) << log.toStdString();
        EXPECT_EQ(window().outputs().llvmView()->toPlainText(), "No LLVM code available");
        EXPECT_EQ(window().outputs().asmView()->toPlainText(), "No ASM code available");

        // A double click on the diagnostic's line of the console.
        QTextCursor start(tab()->editor()->document());
        tab()->editor()->setTextCursor(start);
        const int at = log.indexOf(diagnostic);
        QTextCursor consoleCursor(window().outputs().console()->document());
        consoleCursor.setPosition(at + 2);
        window().outputs().console()->setTextCursor(consoleCursor);
        const QPoint point = window().outputs().console()->cursorRect(consoleCursor).center();
        QTest::mouseDClick(window().outputs().console()->viewport(), Qt::LeftButton, Qt::NoModifier,
                           point);
        EXPECT_EQ(tab()->editor()->textCursor().blockNumber(), c.line - 1);
        EXPECT_EQ(tab()->editor()->textCursor().positionInBlock(), c.column - 1);
    }
}

TEST_F(WindowBuildTest, HeadersBesideTheSavedFileAndInAFolderWithABlankAreFound) {
    ASSERT_TRUE(QDir().mkpath(path("my kernels/hinc")));
    ASSERT_TRUE(QDir().mkpath(path("inc dir")));
    WriteAll(path("my kernels/hinc/ok.h"), "#define BESIDE 3\n");
    WriteAll(path("inc dir/spaced.h"), "#define SPACED 2\n");
    const QString file = path("my kernels/h3.cl");
    WriteAll(file, "#include \"hinc/ok.h\"\n#include <spaced.h>\n"
                   "__kernel void k(__global int* a) { a[0] = SPACED + BESIDE; }\n");
    workbenchtest::ModalDriver driver;
    OpenFile(driver, file);
    ASSERT_EQ(tab()->getFileName(), file);
    VNOptions options;
    tab()->getTabOptions(options);
    options.buildOptions = "-I \"" + path("inc dir").toStdString() + "\"";
    options.minPort = workbenchtest::OwnPortRangeStart(1);
    options.maxPort = options.minPort + 399;
    tab()->setTabOptions(options);
    runBuild("&Build File");
    EXPECT_TRUE(driver.boxes().empty());
    const QString log = window().outputs().console()->toPlainText();
    EXPECT_TRUE(log.contains("Build succeeded!")) << log.toStdString();
    EXPECT_TRUE(window().outputs().spir64View()->toPlainText().contains("spir64"));

    // The panels' servers build with the same headers.
    KernelAnalyzerFacade* analyzer = tab()->analyzerPanel();
    analyzer->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !analyzer->isBusy(); }));
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    EXPECT_EQ(analyzer->view().kernelComboBox()->findText("k"), 1);
    DebuggerFacade* debugger = tab()->debuggerPanel();
    debugger->refreshKernelAnalyzer();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !debugger->exchangeUnderWay(); }));
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    EXPECT_NE(debugger->findChild<QComboBox*>()->findText("k"), -1);
    driver.answer(QMessageBox::No);
    action("&Close")->trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A header's quoted include is looked for beside that header, then in the -I folders, as clang-15
// reads the file in place: never beside the source, neither by the window's Build nor by the
// panels' servers, for the saved text and for unsaved changes alike (the beside header would stop
// the build).
TEST_F(WindowBuildTest, AHeadersQuotedIncludeIsTheOneClangTakesSavedOrEdited) {
    for (const char* folder : {"projQ", "incQ", "incQ2"}) {
        ASSERT_TRUE(QDir().mkpath(path(folder)));
    }
    WriteAll(path("incQ/hq.h"), "#include \"x.h\"\n");
    WriteAll(path("projQ/x.h"), "#error the header beside the source\n");
    WriteAll(path("incQ2/x.h"), "#define WHICH 2\n");
    const QString file = path("projQ/kq.cl");
    WriteAll(file, "#include <hq.h>\n__kernel void k(__global int* a) { a[0] = WHICH; }\n");
    const QStringList folders{"-I", path("incQ"), "-I", path("incQ2")};
    QProcess clang;
    clang.start("clang-15", QStringList{"-x", "cl", "-fsyntax-only"} + folders + QStringList{file});
    if (clang.waitForFinished()) {
        EXPECT_EQ(clang.exitCode(), 0) << clang.readAllStandardError().toStdString();
    }
    workbenchtest::ModalDriver driver;
    OpenFile(driver, file);
    VNOptions options;
    tab()->getTabOptions(options);
    options.buildOptions =
        "-I \"" + path("incQ").toStdString() + "\" -I \"" + path("incQ2").toStdString() + "\"";
    options.minPort = workbenchtest::OwnPortRangeStart(1);
    options.maxPort = options.minPort + 399;
    tab()->setTabOptions(options);
    KernelAnalyzerFacade* analyzer = tab()->analyzerPanel();
    DebuggerFacade* debugger = tab()->debuggerPanel();
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "unsaved changes" : "the saved file");
        if (edited) {
            QTextCursor end(tab()->editor()->document());
            end.movePosition(QTextCursor::End);
            end.insertText("__kernel void k2(__global int* a) { a[1] = WHICH; }\n");
        }
        runBuild("&Build File");
        EXPECT_TRUE(driver.boxes().empty());
        const QString log = window().outputs().console()->toPlainText();
        EXPECT_TRUE(log.contains("Build succeeded!")) << log.toStdString();
        EXPECT_TRUE(window().outputs().llvmView()->toPlainText().contains("store i32 2,"));
        EXPECT_TRUE(window().outputs().spir64View()->toPlainText().contains("store i32 2,"));
        analyzer->refreshKernelAnalyzer();
        ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !analyzer->isBusy(); }));
        EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
        EXPECT_EQ(analyzer->view().kernelComboBox()->findText(edited ? "k2" : "k"), edited ? 2 : 1);
        debugger->refreshKernelAnalyzer();
        ASSERT_TRUE(
            workbenchtest::ProcessEventsUntil([&] { return !debugger->exchangeUnderWay(); }));
        EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
        EXPECT_NE(debugger->findChild<QComboBox*>()->findText("k"), -1);
    }
    driver.answer(QMessageBox::No);
    action("&Close")->trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

namespace {

// A console line that starts with `start`, or the empty text.
QString ConsoleLine(QConsoleTextEdit* console, const QString& start) {
    for (const QString& line : console->toPlainText().split('\n')) {
        if (line.startsWith(start)) {
            return line;
        }
    }
    return QString();
}

// A double click on the console's line `line`.
void DoubleClickConsoleLine(QConsoleTextEdit* console, const QString& line) {
    QTextCursor cursor(console->document());
    cursor.setPosition(console->toPlainText().indexOf(line) + 2);
    console->setTextCursor(cursor);
    QTest::mouseDClick(console->viewport(), Qt::LeftButton, Qt::NoModifier,
                       console->cursorRect(cursor).center());
}

} // namespace

// Build options typed into Options reach the compiler and the panels' servers as typed: an include
// folder with an accented name, a macro and a kernel name in Japanese. The views name the user's
// file as the compiler names a file it is given, never the copy the build compiles.
TEST_F(WindowBuildTest, TextAsTypedReachesTheCompilerAndTheServers) {
    ASSERT_TRUE(QDir().mkpath(path("w\u00ebrk")));
    ASSERT_TRUE(QDir().mkpath(path("src")));
    WriteAll(path("w\u00ebrk/hdr.h"), "#define FROM_WERK 5\n");
    const QString file = path("src/kj.cl");
    WriteAll(file, "#include \"hdr.h\"\n#define STR(x) #x\n#define XSTR(x) STR(x)\n"
                   "constant char s[] = XSTR(JP);\n"
                   "__kernel void NAME(__global char* o) { o[0] = s[0] + FROM_WERK; }\n");
    workbenchtest::ModalDriver driver;
    OpenFile(driver, file);
    const QString typed =
        "-I \"" + path("w\u00ebrk") + "\" -DJP=\u65e5\u672c -DNAME=k_\u65e5\u672c";
    driver.queue([&](QDialog* d) {
        d->findChild<QLineEdit*>("buildOptionsEdit")->setText(typed);
        d->accept();
    });
    action("Options...")->trigger();
    VNOptions options;
    tab()->getTabOptions(options);
    EXPECT_EQ(options.buildOptions, typed.toStdString());
    options.minPort = workbenchtest::OwnPortRangeStart(1);
    options.maxPort = options.minPort + 399;
    tab()->setTabOptions(options);

    runBuild("&Build File");
    EXPECT_TRUE(driver.boxes().empty());
    const QString log = window().outputs().console()->toPlainText();
    EXPECT_TRUE(log.contains("Build succeeded!")) << log.toStdString();
    EXPECT_TRUE(log.contains("Using build options: -source-file=")) << log.toStdString();
    const QString llvm = window().outputs().llvmView()->toPlainText();
    EXPECT_TRUE(llvm.contains("@\"k_\\E6\\97\\A5\\E6\\9C\\AC\"(")) << llvm.toStdString();
    // The first byte of the macro's text (0xE6) and the header's value: -26 + 5.
    EXPECT_TRUE(llvm.contains("store i8 -21,")) << llvm.toStdString();
    // The views name the user's file.
    EXPECT_TRUE(
        llvm.startsWith("; ModuleID = '" + file + "'\nsource_filename = \"" + file + "\"\n"))
        << llvm.left(300).toStdString();
    EXPECT_TRUE(window().outputs().asmView()->toPlainText().contains("\t.file\t\"kj.cl\"\n"));
    const QString spir = window().outputs().spir64View()->toPlainText();
    EXPECT_TRUE(spir.contains("c\"\\E6\\97\\A5\\E6\\9C\\AC\\00\"")) << spir.toStdString();
    EXPECT_TRUE(
        spir.startsWith("; ModuleID = '" + file + "'\nsource_filename = \"" + file + "\"\n"))
        << spir.left(300).toStdString();
    for (const QString& view : {llvm, spir, window().outputs().asmView()->toPlainText()}) {
        EXPECT_FALSE(
            view.contains(QFileInfo(window().buildDriver().mSourceFile->fileName()).fileName()));
    }

    // The analysis panel's server builds the same source with the same options, over the wire,
    // and its kernel is chosen by its name.
    KernelAnalyzerFacade* analyzer = tab()->analyzerPanel();
    analyzer->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !analyzer->isBusy(); }));
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    const int kernel = analyzer->view().kernelComboBox()->findText("k_\u65e5\u672c");
    ASSERT_EQ(kernel, 1);
    analyzer->view().kernelComboBox()->setCurrentIndex(kernel);
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    driver.answer(QMessageBox::No);
    action("&Close")->trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A double click on a diagnostic of an included header opens the header at its line; one in a
// place that is no file says so and leaves the cursor where it is.
TEST_F(WindowBuildTest, ADiagnosticInAnotherFileOpensThatFileAtItsLine) {
    ASSERT_TRUE(QDir().mkpath(path("hsrc")));
    const QString header = path("hsrc/hdr_err.h");
    WriteAll(header, "// a header\n\nint f(void) { return undeclared_x; }\n");
    const QString file = path("hsrc/k.cl");
    WriteAll(file, "#include \"hdr_err.h\"\n__kernel void k(__global int* o) { o[0] = N; }\n");
    workbenchtest::ModalDriver driver;
    OpenFile(driver, file);
    RYXTab* source = tab();
    VNOptions options;
    source->getTabOptions(options);
    options.buildOptions = "-DN=1 -DN=2";
    source->setTabOptions(options);
    runBuild("&Build File");

    const QString redefined =
        ConsoleLine(window().outputs().console(), "<command line>:2:9: warning:");
    ASSERT_FALSE(redefined.isEmpty()) << window().outputs().console()->toPlainText().toStdString();
    QTextCursor start(source->editor()->document());
    source->editor()->setTextCursor(start);
    DoubleClickConsoleLine(window().outputs().console(), redefined);
    EXPECT_EQ(tab(), source);
    EXPECT_EQ(source->editor()->textCursor().position(), 0);
    EXPECT_EQ(window().statusBar()->currentMessage(),
              "The diagnostic is in another file: <command line>");

    const QString inHeader = ConsoleLine(window().outputs().console(), header + ":3:22: error:");
    ASSERT_FALSE(inHeader.isEmpty()) << window().outputs().console()->toPlainText().toStdString();
    DoubleClickConsoleLine(window().outputs().console(), inHeader);
    ASSERT_NE(tab(), source);
    EXPECT_EQ(tab()->getFileName(), header);
    EXPECT_EQ(tab()->editor()->textCursor().blockNumber(), 2);
    EXPECT_EQ(tab()->editor()->textCursor().positionInBlock(), 21);
    EXPECT_TRUE(driver.boxes().empty());
    action("&Close")->trigger();
    action("&Close")->trigger();
}

TEST_F(WindowBuildTest, CompileTwoTabsAndLinkThemOnTheLinkTab) {
    workbenchtest::ModalDriver driver;
    QStringList binaries;
    for (const char* source : {kUser, kCaller}) {
        action("&New")->trigger();
        tab()->editor()->setPlainText(source);
        runBuild("Compile File");
        ASSERT_TRUE(window().outputs().console()->toPlainText().contains("Compilation succeeded!"))
            << window().outputs().console()->toPlainText().toStdString();
        const QString out = path(QString("part%1.ir").arg(binaries.size()));
        driver.queue([&, out](QDialog* d) { ChooseFile(d, out); });
        action("Create Program Binary...")->trigger();
        ASSERT_FALSE(ReadAll(out).isEmpty());
        binaries << out;
    }

    // The link-files dialog: choose both binaries, then Done; then save the linked binary.
    const QString linked = path("linked.ir");
    driver.queue([&](QDialog* link) {
        QPushButton* choose = nullptr;
        QPushButton* done = nullptr;
        for (auto* b : link->findChildren<QPushButton*>()) {
            if (b->text() == "Choose Files") {
                choose = b;
            } else if (b->text() == "Done") {
                done = b;
            }
        }
        ASSERT_TRUE(choose != nullptr && done != nullptr);
        driver.queue([&, done](QDialog* d) {
            auto* files = qobject_cast<QFileDialog*>(d);
            ASSERT_NE(files, nullptr);
            files->setDirectory(mDir.path());
            auto* nameEdit = files->findChild<QLineEdit*>("fileNameEdit");
            nameEdit->setText("\"part0.ir\" \"part1.ir\"");
            static_cast<QDialog*>(files)->accept();
            driver.queue([&](QDialog* save) { ChooseFile(save, linked); });
            QTimer::singleShot(0, done, &QPushButton::click);
        });
        QTimer::singleShot(0, choose, &QPushButton::click);
    });
    runBuild("Link Files");
    EXPECT_TRUE(window().outputs().console()->toPlainText().contains("Linkage succeeded!"))
        << window().outputs().console()->toPlainText().toStdString();
    EXPECT_EQ(window().outputs().console()->styleSheet(), kGreen);
    EXPECT_FALSE(window().linkEditorTab()->getBinary(CODE_IR).empty());
    EXPECT_TRUE(window().linkEditorTab()->getBinary(CODE_SPIR32).empty());
    const QByteArray saved = ReadAll(linked);
    const std::vector<char> held = window().linkEditorTab()->getBinary(CODE_IR);
    EXPECT_EQ(saved, QByteArray(held.data(), int(held.size())));
    EXPECT_EQ(driver.pendingHandlers(), 0u);
}

TEST_F(WindowBuildTest, TheBuildingTabAndTheWindowStayWhileTheCompilerRuns) {
    tab()->editor()->setPlainText(kGoodKernel);
    RYXTab* building = tab();
    workbenchtest::ModalDriver driver;
    driver.answer(QMessageBox::Ok);
    // The window's close offers to stop the build: declined, the build goes on.
    driver.answer(QMessageBox::No);
    int tabsDuringRun = -1;
    bool sawRun = false;
    // While the compiler runs the window keeps taking commands: closing the tab and the window.
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!window().buildDriver().isRunning() || sawRun) {
            return;
        }
        sawRun = true;
        probe.stop();
        action("&Close")->trigger();
        window().QWidget::close();
        tabsDuringRun = tabCount();
    });
    probe.start();
    runBuild("&Build File");
    probe.stop();
    ASSERT_TRUE(sawRun);
    EXPECT_EQ(tabsDuringRun, 1);
    EXPECT_EQ(tab(), building);
    EXPECT_TRUE(window().isVisible());
    ASSERT_EQ(driver.boxes().size(), 2u);
    EXPECT_EQ(driver.boxes()[0].text,
              "A build is in progress.\nWait for it to end before closing.");
    EXPECT_EQ(driver.boxes()[1].text, "A build is in progress.\nStop it and exit?");
    EXPECT_EQ(window().outputs().console()->styleSheet(), kGreen);
}

namespace {

// The offline compilers the test program runs now.
QList<pid_t> runningCompilers() {
    QList<pid_t> found;
    const QString self = QString::number(::getpid());
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (text.contains("(ryx64)") && fields.size() > 1 && fields[0] != "Z" &&
            fields[1] == self.toLatin1()) {
            found << entry.toInt();
        }
    }
    return found;
}

// Whether the process ends within a few seconds (a zombie nothing reaps counts as ended).
bool processEnds(pid_t pid) {
    const QDeadlineTimer deadline(5000);
    for (;;) {
        QFile stat(QString("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ")) {
            return true;
        }
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(10);
    }
}

// Runs `step` once, as soon as an offline compiler of the test program runs; its process id goes
// to `compiler`.
class OnceTheCompilerRuns {
public:
    OnceTheCompilerRuns(std::function<void()> step, pid_t& compiler) {
        QObject::connect(&mPoll, &QTimer::timeout, [this, step, &compiler] {
            const QList<pid_t> running = runningCompilers();
            if (!running.isEmpty()) {
                compiler = running.first();
                mPoll.stop();
                step();
            }
        });
        mPoll.start(10);
    }

private:
    QTimer mPoll;
};

} // namespace

// A compiler that never ends (its source includes a pipe nobody writes): Build > Stop, enabled
// only while the run goes on, ends it; the console says so in red without any box, and the next
// build runs as usual.
TEST_F(WindowBuildTest, StopEndsAHangingCompilerAndTheWindowBuildsOn) {
    const QString pipe = path("nobody_writes.h");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    tab()->editor()->setPlainText("#include \"" + pipe + "\"\n" + kGoodKernel);
    EXPECT_FALSE(action("&Stop")->isEnabled());
    workbenchtest::ModalDriver driver;
    pid_t compiler = 0;
    bool enabledDuringRun = false;
    const OnceTheCompilerRuns stop(
        [&] {
            enabledDuringRun = action("&Stop")->isEnabled();
            action("&Stop")->trigger();
        },
        compiler);
    runBuild("&Build File");
    ASSERT_NE(compiler, 0);
    EXPECT_TRUE(enabledDuringRun);
    EXPECT_TRUE(processEnds(compiler));
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    EXPECT_EQ(window().outputs().console()->toPlainText(),
              "Build stopped: the compiler was ended before it finished. The outputs of the last "
              "run are kept.");
    EXPECT_EQ(window().outputs().console()->styleSheet(), kRed);
    EXPECT_EQ(window().outputs().llvmView()->toPlainText(), "No LLVM code available");
    EXPECT_FALSE(action("&Stop")->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    tab()->editor()->setPlainText(kGoodKernel);
    runBuild("&Build File");
    EXPECT_TRUE(window().outputs().console()->toPlainText().contains("Build succeeded!"));
    EXPECT_TRUE(window().outputs().llvmView()->toPlainText().contains("define"));
}

// Closing the window while the compiler hangs asks whether to stop the build: No lets it run;
// Yes stops it and the exit goes on once the run has ended, with its usual questions (here the
// unsaved tab's, answered Cancel so that the shared window stays).
TEST_F(WindowBuildTest, ClosingDuringABuildOffersToStopIt) {
    const QString pipe = path("nobody_writes.h");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    TypeOver(tab()->editor(), "#include \"" + pipe + "\"\n" + kGoodKernel);
    workbenchtest::ModalDriver driver;
    driver.answer(QMessageBox::No);
    driver.answer(QMessageBox::Yes);
    driver.answer(QMessageBox::Cancel);
    pid_t compiler = 0;
    bool runningAfterNo = false;
    const OnceTheCompilerRuns close(
        [&] {
            window().QWidget::close();
            runningAfterNo = runningCompilers().contains(compiler);
            window().QWidget::close();
        },
        compiler);
    runBuild("&Build File");
    ASSERT_NE(compiler, 0);
    EXPECT_TRUE(runningAfterNo);
    EXPECT_TRUE(processEnds(compiler));
    EXPECT_TRUE(window().outputs().console()->toPlainText().startsWith("Build stopped"));
    // The exit goes on from the event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.boxes().size() == 3; }));
    ASSERT_EQ(driver.boxes().size(), 3u);
    EXPECT_EQ(driver.boxes()[0].text, "A build is in progress.\nStop it and exit?");
    EXPECT_EQ(driver.boxes()[1].text, "A build is in progress.\nStop it and exit?");
    EXPECT_TRUE(driver.boxes()[2].text.contains("has been modified"))
        << driver.boxes()[2].text.toStdString();
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(tabCount(), 1);
}

// Tab B is current while tab A builds (switched to during the run, where another Build is
// refused with a word): the views keep showing B's outputs, A's wait in A and show with it.
TEST_F(WindowBuildTest, EachTabsViewsShowItsOwnOutputsWhateverIsCurrentDuringTheBuild) {
    tab()->editor()->setPlainText("__kernel void kernel_of_b(__global int* o) { o[0] = 2; }\n");
    RYXTab* b = tab();
    runBuild("&Build File");
    ASSERT_TRUE(window().outputs().llvmView()->toPlainText().contains("kernel_of_b"));
    const QString logOfB = window().outputs().console()->toPlainText();
    action("&New")->trigger();
    RYXTab* a = tab();
    a->editor()->setPlainText("__kernel void kernel_of_a(__global int* o) { o[0] = 1; }\n");

    QString refusal;
    // Delivered once the run waits for the compiler.
    QTimer::singleShot(0, [&] {
        window().tabWidget()->setCurrentWidget(b);
        action("&Build File")->trigger();
        refusal = window().statusBar()->currentMessage();
    });
    runBuild("&Build File");
    EXPECT_EQ(refusal, "A build is in progress: Build File was not started. Wait for its end, or "
                       "end it with Build > Stop.");
    ASSERT_EQ(tab(), b);
    EXPECT_TRUE(window().outputs().llvmView()->toPlainText().contains("kernel_of_b"));
    EXPECT_FALSE(window().outputs().llvmView()->toPlainText().contains("kernel_of_a"));
    EXPECT_FALSE(window().outputs().spir64View()->toPlainText().contains("kernel_of_a"));
    EXPECT_EQ(window().outputs().console()->toPlainText(), logOfB);
    EXPECT_TRUE(a->getCode(CODE_LLVM).contains("kernel_of_a"));

    window().tabWidget()->setCurrentWidget(a);
    EXPECT_TRUE(window().outputs().llvmView()->toPlainText().contains("kernel_of_a"));
    EXPECT_TRUE(window().outputs().spir64View()->toPlainText().contains("kernel_of_a"));
    EXPECT_TRUE(window().outputs().console()->toPlainText().contains("Build succeeded!"));
    EXPECT_EQ(window().outputs().console()->styleSheet(), kGreen);
}
