// window_pause_bench - the window's longest pause, as an assistive tool meets it: a probe thread
// asks the GUI thread a trivial accessibility question (the main window's accessible name) every
// 0.1 s and times each answer. Printed for each case beside the same probe over an idle window,
// and as a ratio to the 0.2 s a user may wait at most:
//  1. Analyze of a kernel whose buffer is bound to a values CSV of 64 M lines (about 260 MB),
//     from the press to the results; and the same with a raw file of the same floats;
//  2. the load of a session of 2,000 tabs, until the window holds them all.
// Argument: "values" or "session" runs that case alone.
#include "PanelRunEnd.h"

#include "analysis/KernelAnalyzerFacade.h"

#include "variables/VariableStore.h"

#include "shell/ApplicationSettings.h"
#include "shell/RYXMainWindow.h"
#include "shell/RYXTab.h"
#include "shell/VornakApplication.h"

#include <QAccessible>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

using namespace Zavik::OpenCL::Tools;

namespace {

constexpr unsigned kValueLines = 1u << 26;
constexpr int kSessionTabs = 2000;
constexpr double kLimitSeconds = 0.2;

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Every 0.1 s from a thread of its own, a trivial accessibility question (the accessible name of
// `window`) posted to the GUI thread; the longest time from a question to its answer while it
// lives. Made and ended on the GUI thread.
class PauseProbe {
public:
    explicit PauseProbe(QWidget* window) : mWindow(window), mContext(new QObject) {
        mThread = std::thread([this] { run(); });
    }
    ~PauseProbe() { stop(); }
    // Ends the probe (an unanswered question counts up to now) and gives the longest pause.
    double stop() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mDone = true;
        }
        mChanged.notify_all();
        if (mThread.joinable()) {
            mThread.join();
        }
        // A question still posted goes with its context.
        mContext.reset();
        return mLongest;
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mMutex);
        while (!mDone) {
            const double asked = seconds();
            const unsigned question = ++mAsked;
            QMetaObject::invokeMethod(
                mContext.get(),
                [this, question] {
                    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(mWindow);
                    if (face != nullptr) {
                        face->text(QAccessible::Name);
                    }
                    std::lock_guard<std::mutex> guard(mMutex);
                    mAnswered = question;
                    mChanged.notify_all();
                },
                Qt::QueuedConnection);
            mChanged.wait(lock, [&] { return mDone || mAnswered == question; });
            mLongest = std::max(mLongest, seconds() - asked);
            mChanged.wait_until(lock,
                                std::chrono::steady_clock::now() + std::chrono::milliseconds(100),
                                [&] { return mDone; });
        }
    }

    QWidget* mWindow;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::unique_ptr<QObject> mContext;
    std::thread mThread;
    bool mDone = false;
    unsigned mAsked = 0;
    unsigned mAnswered = 0;
    double mLongest = 0;
};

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
            panel->analyzeButton()->click();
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

// The load of a 2,000-tab session into a fresh window: its longest pause until it holds them all.
void sessionCase(const QString& dir) {
    const QString path = dir + "/tabs.vnses";
    writeSession(path, kSessionTabs);
    RYXMainWindow window;
    window.show();
    QCoreApplication::processEvents();
    const double idle = idlePause(&window, 2.0);
    const double start = seconds();
    const double longest = longestPauseWhile(
        &window, [&] { window.performLoadSession(path); },
        [&] { return window.tabWidget()->count() >= kSessionTabs; });
    std::printf("session of %d tabs loaded in %.1f s\n", kSessionTabs, seconds() - start);
    printCase("Load of a 2,000-tab session:", longest, idle);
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
    AnalyzerConnection::setMaxAckTimeout(600000);
    const std::string only = argc > 1 ? argv[1] : "";
    int status = 0;
    try {
        if (only.empty() || only == "values") {
            QWidget window;
            window.setWindowTitle("Vornak for OpenCL API");
            window.show();
            QCoreApplication::processEvents();
            valuesCase(&window, scratch.path(), idlePause(&window, 2.0));
        }
        if (only.empty() || only == "session") {
            sessionCase(scratch.path());
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "window_pause_bench: %s\n", failure.what());
        status = 1;
    } catch (const std::string& failure) {
        std::fprintf(stderr, "window_pause_bench: %s\n", failure.c_str());
        status = 1;
    }
    QDir(QStringLiteral("/tmp/") + qgetenv("USER")).removeRecursively();
    return status;
}
