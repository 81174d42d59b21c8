// window_pause_bench - the window's longest pause, as an assistive tool meets it: a probe thread
// asks the GUI thread a trivial accessibility question (the main window's accessible name) every
// 0.1 s and times each answer. Printed for each case beside the same probe over an idle window,
// and as a ratio to the 0.2 s a user may wait at most. Run it on one processor (taskset -c 0) to
// see the window as a machine of one processor shows it. The cases, by argument (none: all):
//  values   Analyze of a kernel whose buffer is bound to a values CSV of 64 M lines (about 260 MB),
//           from the press to the results; and the same with a raw file of the same floats;
//  session  the load of a session of 2,000 tabs, until the window holds them all; then an
//           autosave of those tabs;
//  build    Build File of a 5.2 MB source of 26,920 kernels, and of a 22-line source whose macros
//           expand into two SPIR texts of 94 MB, with the LLVM and ASM views shown, from the
//           command to 3 s after the run's end;
//  editor   a source of 10 MB: File > Open, Edit > Go To its last line, Replace All of its
//           153,460 matches and Undo; a source of 200,000 lines: "/*" typed at its top (the rest
//           turns into a comment) and Replace All of its 1.2 M matches; an autosave of the window
//           with a modified tab of 4.3 MB;
//  results  the results of 8 configurations of 50,000 iterations arriving, then Export All
//           Configurations of their iteration times (400,001 lines).
#include "PanelRunEnd.h"
#include "PauseProbe.h"

#include "analysis/KernelAnalyzerFacade.h"

#include "variables/VariableStore.h"

#include "common/KitError.h"
#include "editor/FindDialog.h"
#include "editor/GotoLineDialog.h"
#include "editor/RYXOpenCLEditor.h"
#include "protocol/ResultsBlock.h"
#include "shell/ApplicationSettings.h"
#include "shell/RYXMainWindow.h"
#include "shell/RYXTab.h"
#include "shell/VornakApplication.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

using namespace Zavik::OpenCL::Tools;
using pausebench::PauseProbe;

namespace {

constexpr unsigned kValueLines = 1u << 26;
constexpr int kSessionTabs = 2000;
constexpr double kLimitSeconds = 0.2;

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The longest pause of the window while `work` is started on its event loop and until `ended`
// holds (looked at every 10 ms).
double longestPauseWhile(QWidget* window, const std::function<void()>& work,
                         const std::function<bool()>& ended) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (ended()) {
            loop.quit();
        }
    });
    QTimer::singleShot(0, window, work);
    check.start(10);
    PauseProbe probe(window);
    loop.exec();
    const double longest = probe.stop();
    // The probe's last answer is handed over by the event loop.
    QCoreApplication::processEvents();
    return longest;
}

// The longest pause of an idle window over `span` seconds: the baseline of this machine.
double idlePause(QWidget* window, double span) {
    const double until = seconds() + span;
    return longestPauseWhile(
        window, [] {}, [until] { return seconds() >= until; });
}

void printCase(const char* name, double longest, double idle) {
    std::printf("%-44s longest pause %.3f s (idle window %.3f s); / %.1f s limit: %.2f\n", name,
                longest, idle, kLimitSeconds, longest / kLimitSeconds);
}

// A values file of `count` floats, one a line; or the same floats as raw bytes.
std::string writeValuesFile(const QString& dir, const QString& name, unsigned count, bool raw) {
    const std::string path = (dir + "/" + name).toStdString();
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        throw std::runtime_error("cannot write " + path);
    }
    std::string block;
    char number[32];
    for (unsigned i = 0; i < count; ++i) {
        const float value = static_cast<float>(i % 1000) * 0.125f + 0.5f;
        if (raw) {
            block.append(reinterpret_cast<const char*>(&value), sizeof value);
        } else {
            block.append(number, std::to_chars(number, number + sizeof number, value).ptr);
            block.push_back('\n');
        }
        if (block.size() > (1u << 20)) {
            std::fwrite(block.data(), 1, block.size(), out);
            block.clear();
        }
    }
    std::fwrite(block.data(), 1, block.size(), out);
    if (std::fclose(out) != 0) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

struct Run {
    double longestPause = 0;
    double seconds = 0;
};

// Analyze with the kernel's input buffer bound to the file at `values`: the window's longest
// pause from the press to the results, and the run's length.
Run analyzeRun(QWidget* window, const std::string& values) {
    VariableStore variables;
    const unsigned first = 32000 + static_cast<unsigned>(::getpid() % 1000) * 8;
    auto panel = StartedPanel(window, kSumSource, first, variables);
    BindSum(*panel, variables, kValueLines, values);

    bool pressed = false;
    const double start = seconds();
    Run run;
    run.longestPause = longestPauseWhile(
        window,
        [&] {
            pressed = true;
            panel->view().analyzeButton()->click();
        },
        [&] { return pressed && !panel->isAnalysisRunning(); });
    run.seconds = seconds() - start;
    if (panel->results().empty()) {
        throw std::runtime_error("the panel's run gave no results");
    }
    panel.reset();
    variables.clear();
    return run;
}

void valuesCase(QWidget* window, const QString& dir, double idle) {
    const std::string csv = writeValuesFile(dir, "values.csv", kValueLines, false);
    const double megabytes = static_cast<double>(QFile(QString::fromStdString(csv)).size()) / 1e6;
    const Run csvRun = analyzeRun(window, csv);
    QFile::remove(QString::fromStdString(csv));
    const std::string raw = writeValuesFile(dir, "values.bin", kValueLines, true);
    const Run rawRun = analyzeRun(window, raw);
    QFile::remove(QString::fromStdString(raw));
    std::printf("values file: %u lines, %.0f MB as CSV; Analyze %.1f s with it, %.1f s with the "
                "raw file\n",
                kValueLines, megabytes, csvRun.seconds, rawRun.seconds);
    printCase("Analyze, 64 M-line values CSV:", csvRun.longestPause, idle);
    printCase("Analyze, raw file of the same floats:", rawRun.longestPause, idle);
}

// A session of `count` untitled tabs, each with a short kernel of its own.
void writeSession(const QString& path, int count) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw std::runtime_error("cannot write the session");
    }
    QByteArray text =
        "ActiveTab=tab1.cl\n[VNSession]\nVNTabs\\size=" + QByteArray::number(count) + "\n";
    for (int i = 1; i <= count; ++i) {
        const QByteArray key = "VNTabs\\" + QByteArray::number(i) + "\\";
        text += key + "IsUntitled=true\n";
        text += key + "TabName=tab" + QByteArray::number(i) + ".cl\n";
        text += key + "TabCode=__kernel void k" + QByteArray::number(i) + "() { }\n";
        text += key + "VNGroupSizes=\"1;1;1;1;1;1\"\n";
    }
    if (file.write(text) != text.size()) {
        throw std::runtime_error("cannot write the session");
    }
}

// The longest pause of `window` from running `work` (on its event loop) until `work` has returned
// and `after` seconds more have passed (what the work left for later, the window's painting of
// what it changed); the time `work` took goes to `took`.
double pauseOf(QWidget* window, const std::function<void()>& work, double after = 1.0,
               double* took = nullptr) {
    bool done = false;
    double start = 0;
    double end = 0;
    const double longest = longestPauseWhile(
        window,
        [&] {
            start = seconds();
            work();
            end = seconds();
            done = true;
        },
        [&] { return done && seconds() >= end + after; });
    if (took != nullptr) {
        *took = end - start;
    }
    return longest;
}

// The window's action of that text.
QAction* actionOf(QWidget& window, const char* text) {
    for (QAction* action : window.findChildren<QAction*>()) {
        if (action->text() == QString::fromUtf8(text)) {
            return action;
        }
    }
    throw std::runtime_error(std::string("no action ") + text);
}

// Answers the next modal dialog `answer` takes (it returns true), as a user would.
class ModalAnswer {
public:
    explicit ModalAnswer(std::function<bool(QWidget*)> answer) : mAnswer(std::move(answer)) {
        QObject::connect(&mPoll, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal != nullptr && mAnswer(modal)) {
                mPoll.stop();
            }
        });
        mPoll.start(10);
    }

private:
    std::function<bool(QWidget*)> mAnswer;
    QTimer mPoll;
};

// Chooses `path` in a file dialog.
ModalAnswer chooseFile(const QString& path) {
    return ModalAnswer([path](QWidget* modal) {
        auto* files = qobject_cast<QFileDialog*>(modal);
        if (files == nullptr) {
            return false;
        }
        files->setOption(QFileDialog::DontConfirmOverwrite);
        files->setDirectory(QFileInfo(path).absolutePath());
        files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
            ->setText(QFileInfo(path).fileName());
        static_cast<QDialog*>(files)->accept();
        return true;
    });
}

void writeText(const QString& path, const QString& text) {
    QFile file(path);
    const QByteArray bytes = text.toUtf8();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

// A window on the screen, fresh, with its idle pause measured.
struct ShownWindow {
    ShownWindow() {
        window.analysisWait().set(600000);
        window.show();
        QCoreApplication::processEvents();
        idle = idlePause(&window, 2.0);
    }
    RYXMainWindow window;
    double idle = 0;
};

// Opens the file at `path` in a new tab of `window` through File > Open.
double openFile(RYXMainWindow& window, const QString& path, double* took) {
    const ModalAnswer answer = chooseFile(path);
    return pauseOf(
        &window, [&] { actionOf(window, "&Open")->trigger(); }, 2.0, took);
}

// The load of a 2,000-tab session into a fresh window: its longest pause until it holds them all;
// then an autosave of those tabs.
void sessionCase(const QString& dir) {
    const QString path = dir + "/tabs.vnses";
    writeSession(path, kSessionTabs);
    ShownWindow shown;
    RYXMainWindow& window = shown.window;
    const double start = seconds();
    const double longest = longestPauseWhile(
        &window, [&] { window.sessions().performLoadSession(path); },
        [&] { return window.tabWidget()->count() >= kSessionTabs; });
    std::printf("session of %d tabs loaded in %.1f s\n", kSessionTabs, seconds() - start);
    printCase("Load of a 2,000-tab session:", longest, shown.idle);
    double took = 0;
    const double autosave = pauseOf(
        &window, [&] { window.sessions().autoSaveSession(); }, 1.0, &took);
    std::printf("autosave of %d tabs: %.2f s\n", kSessionTabs, took);
    printCase("Autosave of 2,000 tabs:", autosave, shown.idle);
}

// A source of `kernels` small kernels, about 193 bytes each.
QString manyKernels(int kernels) {
    QString text;
    for (int i = 0; i < kernels; ++i) {
        text += QStringLiteral("// kernel %1 of the many-kernel source\n"
                               "__kernel void k%1(__global float* a, __global const float* b, "
                               "float s) {\n    size_t i = get_global_id(0);\n"
                               "    a[i] = b[i] * s + %1.0f;\n}\n")
                    .arg(i, 5, 10, QLatin1Char('0'));
    }
    return text;
}

// 22 lines whose macros expand to 2^20 terms: their SPIR texts are of 94 MB each.
QString macroSource() {
    QString text = QStringLiteral("#define A0 (x)\n");
    for (int i = 1; i <= 20; ++i) {
        text += QStringLiteral("#define A%1 (A%2+A%2)\n").arg(i).arg(i - 1);
    }
    return text + QStringLiteral("__kernel void k(__global int* o, int x) { o[0] = A20; }\n");
}

// Build File of each source with the output views shown: from the command to 3 s after the run.
void buildCase(const QString& dir) {
    ShownWindow shown;
    RYXMainWindow& window = shown.window;
    for (const char* dock : {"LLVM View", "ASM View"}) {
        window.findChild<QDockWidget*>(QString::fromUtf8(dock))->show();
    }
    const struct {
        const char* name;
        QString text;
        const char* label;
    } sources[] = {
        {"many_kernels.cl", manyKernels(26920), "Build of a 5.2 MB, 26,920-kernel source:"},
        {"macros.cl", macroSource(), "Build of the macro source (2 x 94 MB SPIR):"},
    };
    for (const auto& source : sources) {
        const QString path = dir + "/" + source.name;
        writeText(path, source.text);
        openFile(window, path, nullptr);
        double took = 0;
        const double longest = pauseOf(
            &window, [&] { actionOf(window, "&Build File")->trigger(); }, 3.0, &took);
        const RYXTab* tab = window.currentEditorTab();
        std::printf("%s: %.0f KB source built in %.1f s; LLVM %.1f MB, SPIR 64 %.1f MB, ASM %.1f "
                    "MB; %s\n",
                    source.name, static_cast<double>(source.text.toUtf8().size()) / 1e3, took,
                    static_cast<double>(tab->getCode(CODE_LLVM).size()) / 1e6,
                    static_cast<double>(tab->getCode(CODE_SPIR64).size()) / 1e6,
                    static_cast<double>(tab->getCode(CODE_ASM).size()) / 1e6,
                    tab->getConsoleOutput().contains(" succeeded!") ? "succeeded" : "FAILED");
        printCase(source.label, longest, shown.idle);
    }
}

// `lines` lines, `matches` of them (spread evenly) holding "idx" `each` times.
QString sourceOfLines(int lines, int matches, int each) {
    QString text;
    const QString plain = QStringLiteral("    x = y * z + w; // plain line %1\n");
    QString hit = QStringLiteral("    out[");
    for (int i = 0; i < each; ++i) {
        hit += QStringLiteral("idx + ");
    }
    hit += QStringLiteral("%1] = 0;\n");
    for (int i = 0; i < lines; ++i) {
        const bool match = static_cast<long long>(i) * matches / lines !=
                           static_cast<long long>(i + 1) * matches / lines;
        text += (match ? hit : plain).arg(i);
    }
    return text;
}

// Replace All of "idx" in the current tab, through the find dialog's button.
double replaceAll(RYXMainWindow& window, double* took) {
    return pauseOf(
        &window,
        [&] {
            actionOf(window, "&Find and Replace")->trigger();
            window.findCommands().findDialog()->findField()->setText(QStringLiteral("idx"));
            window.findCommands().findDialog()->replaceField()->setText(QStringLiteral("index"));
            for (QPushButton* button :
                 window.findCommands().findDialog()->findChildren<QPushButton*>()) {
                if (button->text() == QStringLiteral("Replace All")) {
                    button->click();
                }
            }
            window.findCommands().findDialog()->hide();
        },
        2.0, took);
}

void editorCase(const QString& dir) {
    ShownWindow shown;
    RYXMainWindow& window = shown.window;
    double took = 0;

    const QString big = dir + "/ten_megabytes.cl";
    writeText(big, sourceOfLines(306921, 153460, 1));
    std::printf("10 MB source: %lld bytes, 306,921 lines\n",
                static_cast<long long>(QFileInfo(big).size()));
    printCase("Open of a 10 MB source:", openFile(window, big, &took), shown.idle);
    std::printf("  open took %.2f s\n", took);
    const ModalAnswer lastLine([](QWidget* modal) {
        auto* dialog = qobject_cast<GotoLineDialog*>(modal);
        if (dialog == nullptr) {
            return false;
        }
        dialog->lineBox()->setValue(dialog->lineBox()->maximum());
        dialog->accept();
        return true;
    });
    printCase("Go To the last line of 10 MB:",
              pauseOf(&window, [&] { actionOf(window, "&Go To...")->trigger(); }), shown.idle);
    printCase("Replace All, 153,460 matches in 10 MB:", replaceAll(window, &took), shown.idle);
    std::printf("  replace all took %.2f s\n", took);
    printCase("Undo of that Replace All:",
              pauseOf(
                  &window, [&] { actionOf(window, "&Undo")->trigger(); }, 2.0, &took),
              shown.idle);
    std::printf("  undo took %.2f s\n", took);

    const QString lines = dir + "/two_hundred_thousand_lines.cl";
    writeText(lines, sourceOfLines(200000, 200000, 6));
    openFile(window, lines, nullptr);
    RYXOpenCLEditor* editor = window.currentEditorTab()->editor();
    editor->moveCursor(QTextCursor::Start);
    printCase("\"/*\" typed above 200,000 lines:",
              pauseOf(
                  &window,
                  [&] {
                      for (const QChar key : QStringLiteral("/*")) {
                          QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(key));
                          QCoreApplication::sendEvent(editor, &press);
                      }
                  },
                  3.0),
              shown.idle);
    printCase("Replace All, 1.2 M matches in 200,000 lines:", replaceAll(window, &took),
              shown.idle);
    std::printf("  replace all took %.2f s\n", took);

    // A modified tab of 4.3 MB among the window's tabs.
    editor->setTextInSlices(sourceOfLines(110000, 0, 0));
    QTextCursor(editor->document()).insertText(QStringLiteral("// edited\n"));
    std::printf("modified tab of %.1f MB\n",
                static_cast<double>(editor->toPlainText().toUtf8().size()) / 1e6);
    printCase("Autosave with a 4.3 MB modified tab:",
              pauseOf(
                  &window, [&] { window.sessions().autoSaveSession(); }, 1.0, &took),
              shown.idle);
    std::printf("  autosave took %.2f s\n", took);
}

// The results of 8 configurations of 50,000 iterations each arriving in an analysis panel, then
// their iteration times exported, 400,001 lines.
void resultsCase(const QString& dir) {
    ShownWindow shown;
    QWidget& window = shown.window;
    KernelAnalyzerFacade panel(nullptr);
    // The kernel the results are of, as its server described it.
    if (!panel.kernelCache()->Update("&k$out$float*$__global$NONE")) {
        throw std::runtime_error("the panel did not take the kernel");
    }
    {
        // Listed as a refresh lists it, without its server.
        const QSignalBlocker quiet(panel.view().kernelComboBox());
        panel.view().kernelComboBox()->addItem(QStringLiteral("k"));
    }
    panel.resize(900, 700);
    panel.show();
    constexpr int kIterations = 50000;
    std::vector<KernelAnalysisResults> records(8);
    for (std::size_t r = 0; r < records.size(); ++r) {
        KernelAnalysisResults& record = records[r];
        record.globalX = 1u << 20;
        record.localX = 1u << r;
        for (int i = 0; i < kIterations; ++i) {
            const float time = 0.125f + 0.001f * static_cast<float>((i * 7 + r) % 1000);
            record.totalSamples.push_back(time);
            record.queueSamples.push_back(time / 8);
            record.submitSamples.push_back(time / 4);
            record.executionSamples.push_back(time / 2);
        }
    }
    std::vector<char> frame;
    BuildAnalysisResultsBlock(frame, records, 1, 0, 7);
    // What the panel reads follows the reply's type and length.
    const std::vector<char> block(frame.begin() + 8, frame.end());
    std::string refused;
    const double arriving = pauseOf(&window, [&] {
        try {
            panel.showResultsBlock(block);
        } catch (const KitError& failure) {
            refused = failure.text();
        }
    });
    if (!refused.empty()) {
        throw std::runtime_error("the panel refused the results: " + refused);
    }
    printCase("Results of 8 x 50,000 iterations arriving:", arriving, shown.idle);
    if (panel.results().size() != records.size()) {
        throw std::runtime_error("the panel did not take the results");
    }
    panel.view().resultsTabs()->setCurrentIndex(1);
    const QString exported = dir + "/all_configurations.csv";
    const ModalAnswer answer = chooseFile(exported);
    double took = 0;
    const double longest = pauseOf(
        &window, [&] { panel.exportAllConfigurations(); }, 1.0, &took);
    QFile written(exported);
    written.open(QIODevice::ReadOnly);
    const QByteArray text = written.readAll();
    std::printf("exported %lld lines, %.1f MB, in %.2f s\n",
                static_cast<long long>(text.count('\n')), static_cast<double>(text.size()) / 1e6,
                took);
    printCase("Export All Configurations, 400,001 lines:", longest, shown.idle);
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        return 1;
    }
    // Settings and temporary files of the bench's own.
    qputenv("XDG_CONFIG_HOME", scratch.filePath("config").toLocal8Bit());
    qputenv("USER", "window-pause-bench-" + QByteArray::number(::getpid()));
    VornakApplication app(argc, argv);
    UseWorkbenchSettingsStore();
    VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30, CL_DEVICE_TYPE_CPU);
    std::vector<std::string> cases(argv + 1, argv + argc);
    auto runs = [&cases](const char* name) {
        return cases.empty() || std::find(cases.begin(), cases.end(), name) != cases.end();
    };
    int status = 0;
    try {
        if (runs("values")) {
            QWidget window;
            window.setWindowTitle("Vornak for OpenCL API");
            window.show();
            QCoreApplication::processEvents();
            valuesCase(&window, scratch.path(), idlePause(&window, 2.0));
        }
        if (runs("session")) {
            sessionCase(scratch.path());
        }
        if (runs("editor")) {
            editorCase(scratch.path());
        }
        if (runs("results")) {
            resultsCase(scratch.path());
        }
        if (runs("build")) {
            buildCase(scratch.path());
        }
    } catch (const KitError& failure) {
        std::fprintf(stderr, "window_pause_bench: %s\n", failure.text().c_str());
        status = 1;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "window_pause_bench: %s\n", failure.what());
        status = 1;
    }
    QDir(QStringLiteral("/tmp/") + qgetenv("USER")).removeRecursively();
    return status;
}
