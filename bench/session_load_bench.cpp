// session_load_bench - Load Session of a real-size session into a shown window: a session of 100
// tabs (the first argument gives another count), each a kernel bound to variables of the window's
// 500 (400 float buffers and a buffer of each of 100 struct types), whose servers ran when it was
// saved. Measured: the time from the command until every tab's panel is ready (its server up and
// its kernel chosen) and the window's longest pause meanwhile, as an assistive tool asking every
// 20 ms meets it; printed beside the same tabs' servers started one after another (a Refresh of
// each panel, waited for before the next, after a load that starts none), with their ratio. The
// session file is the window's own: the tabs are made and bound in a first window and saved by
// Save Session. Run it pinned to one processor (taskset -c 0) and on all of them.
#include "PauseProbe.h"

#include "analysis/KernelAnalyzerFacade.h"
#include "options/VNOptions.h"
#include "shell/ApplicationSettings.h"
#include "shell/RYXMainWindow.h"
#include "shell/RYXTab.h"
#include "shell/VNSessionHandler.h"
#include "shell/VornakApplication.h"
#include "typedvalues/VornakTypedVariable.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Zavik::OpenCL::Tools;
using pausebench::PauseProbe;
using pausebench::Seconds;

namespace {

constexpr int kStructTypes = 100;
constexpr int kFloatBuffers = 400;
constexpr double kPauseLimit = 0.2;
constexpr double kRatioTarget = 0.3;
// Long enough for a hundred servers started one after another on one loaded processor.
constexpr double kWaitLimit = 1200;

QString StructName(int type) {
    return QStringLiteral("S%1").arg(type);
}

// The window's 500 variables and 100 struct types, in the settings it reads at its start.
void WriteVariables() {
    QSettings settings;
    for (int type = 0; type < kStructTypes; ++type) {
        settings.setValue(QStringLiteral("Structs/User Structs/%1/StructInfo").arg(type + 1),
                          StructName(type) + QStringLiteral("#int;x$float;y"));
    }
    settings.setValue("Structs/User Structs/size", kStructTypes);
    int index = 0;
    auto buffer = [&](const QString& name, const QString& type) {
        settings.beginGroup(QStringLiteral("Variables/Buffers/%1").arg(++index));
        settings.setValue("Name", name);
        settings.setValue("Memory space", "__global");
        settings.setValue("Access qualifier", "NONE");
        settings.setValue("Data type", type);
        settings.setValue("Buffer size", 16);
        settings.setValue("Value", "");
        settings.setValue("IO Mode", 0);
        settings.setValue("Memory flags", "CL_MEM_READ_WRITE");
        settings.endGroup();
    };
    for (int i = 0; i < kFloatBuffers; ++i) {
        buffer(QStringLiteral("buf%1").arg(i), QStringLiteral("float"));
    }
    for (int type = 0; type < kStructTypes; ++type) {
        buffer(QStringLiteral("sbuf%1").arg(type), StructName(type));
    }
    settings.setValue("Variables/Buffers/size", index);
}

// Tab `i`'s kernel: a float buffer, a buffer of one of the struct types and an int.
QString Source(int i) {
    const QString type = StructName(i % kStructTypes);
    return QStringLiteral("typedef struct { int x; float y; } %1;\n"
                          "__kernel void k%2(__global float* a, __global %1* s, int n) {\n"
                          "    a[0] = s[0].y + s[0].x + n;\n}\n")
        .arg(type)
        .arg(i);
}

QString Bindings(int i) {
    return QStringLiteral("k%1#a&0&buf%2;s&1&sbuf%3;n&4&7")
        .arg(i)
        .arg(i % kFloatBuffers)
        .arg(i % kStructTypes);
}

// Runs the event loop until `done` holds; false when it did not within kWaitLimit seconds.
bool WaitUntil(const std::function<bool()>& done) {
    const double until = Seconds() + kWaitLimit;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || Seconds() > until) {
            loop.quit();
        }
    });
    check.start(5);
    if (!done()) {
        loop.exec();
    }
    return done();
}

// Boxes and logs told and closed so far: a panel that told why its server did not start will not
// be ready.
int gBoxesSeen = 0;

// A box that would hold the bench is told and closed.
void CloseBoxes() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) {
        return;
    }
    ++gBoxesSeen;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        std::fprintf(stderr, "box: %s\n", qPrintable(box->text()));
    } else if (auto* log = modal->findChild<QTextEdit*>()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(modal->windowTitle()),
                     qPrintable(log->toPlainText()));
    } else {
        std::fprintf(stderr, "dialog: %s\n", qPrintable(modal->windowTitle()));
    }
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->reject();
    } else {
        modal->close();
    }
}

// The panel of the window's tab `index` is ready: its server is up and its kernel chosen.
bool PanelReady(RYXMainWindow& window, int index) {
    RYXTab* tab = window.editorTabAt(index);
    const KernelAnalyzerFacade* panel = tab != nullptr ? tab->madeAnalyzerPanel() : nullptr;
    return panel != nullptr && panel->isServerActive() && panel->kernelSelected();
}

struct Prepared {
    double sequentialSeconds = 0;
    std::vector<QString> bindings;
};

// Starts the server of each of the first `tabs` panels of `window` by its Refresh, one after
// another (each waited for); the time they took.
double StartOneAfterAnother(RYXMainWindow& window, int tabs) {
    double seconds = 0;
    for (int i = 0; i < tabs; ++i) {
        KernelAnalyzerFacade* panel = window.editorTabAt(i)->analyzerPanel();
        const double start = Seconds();
        panel->refreshKernelAnalyzer();
        // A start that failed was told in a box: that tab will not be ready.
        gBoxesSeen = 0;
        if (!WaitUntil([&] { return PanelReady(window, i) || gBoxesSeen > 0; }) ||
            !PanelReady(window, i)) {
            throw std::runtime_error("a tab's server did not start");
        }
        seconds += Seconds() - start;
    }
    return seconds;
}

// The baseline: the saved session loaded with its servers marked as not running (so that the
// load starts none), then each tab's server started one after another.
double Sequential(const QString& dir, const QString& saved, int tabs) {
    const QString stopped = dir + "/stopped.vnses";
    QFile::remove(stopped);
    if (!QFile::copy(saved, stopped)) {
        throw std::runtime_error("cannot copy the session");
    }
    {
        QSettings session(stopped, QSettings::IniFormat);
        for (int i = 0; i < tabs; ++i) {
            session.setValue(QStringLiteral("VNSession/VNTabs/%1/VNServerActive").arg(i + 2),
                             false);
        }
    }
    RYXMainWindow window;
    window.analysisWait().set(600000);
    window.show();
    window.sessions().performLoadSession(stopped);
    if (!WaitUntil([&] { return !window.sessions().loadUnderWay(); })) {
        throw std::runtime_error("the session did not load");
    }
    return StartOneAfterAnother(window, tabs);
}

// A window with the session's tabs (from a file of code and options alone, written by the
// session writer): each panel's server started by its Refresh (the first builds of the platform
// happen here, before anything is measured), the kernel bound; then saved by the window's Save
// Session to `saved`.
Prepared PrepareAndSave(const QString& dir, const QString& saved, int tabs, unsigned firstPort) {
    QList<VNTabSession> records;
    records.append(VNTabSession()); // the link tab
    for (int i = 0; i < tabs; ++i) {
        VNTabSession record;
        record.tabName = QStringLiteral("tab%1.cl").arg(i);
        record.code = Source(i);
        record.untitled = true;
        record.options.device = DEVICE_CPU;
        record.options.minPort = firstPort;
        record.options.maxPort = firstPort + 4 * static_cast<unsigned>(tabs) + 100;
        record.analyzerCreated = true;
        record.facadeVisible = true;
        record.groupSizes = QStringLiteral("1;1;1;1;1;1");
        record.iterations = QStringLiteral("1");
        records.append(record);
    }
    const QString first = dir + "/first.vnses";
    if (!VNSessionHandler(nullptr, first).SaveSession(records, QStringLiteral("tab0.cl"))) {
        throw std::runtime_error("cannot write the first session");
    }
    RYXMainWindow window;
    window.analysisWait().set(600000);
    window.show();
    window.sessions().performLoadSession(first);
    if (!WaitUntil([&] { return !window.sessions().loadUnderWay(); })) {
        throw std::runtime_error("the first session did not load");
    }
    Prepared prepared;
    StartOneAfterAnother(window, tabs);
    for (int i = 0; i < tabs; ++i) {
        KernelAnalyzerFacade* panel = window.editorTabAt(i)->analyzerPanel();
        panel->setPendingAssignments(Bindings(i));
        panel->setAssignedVariablesByKernels();
        prepared.bindings.push_back(panel->getAssignedVariablesByKernels());
    }
    if (!window.sessions().performSaveSession(saved)) {
        throw std::runtime_error("cannot save the session");
    }
    return prepared;
}

struct Loaded {
    double seconds = 0;
    double longestPause = 0;
    double idlePause = 0;
    int ready = 0;
    int boundBack = 0;
};

// Load Session of `saved` into a fresh shown window, until every tab's panel is ready.
Loaded LoadAndMeasure(const QString& saved, const Prepared& prepared) {
    const int tabs = static_cast<int>(prepared.bindings.size());
    RYXMainWindow window;
    window.analysisWait().set(600000);
    window.show();
    Loaded loaded;
    {
        PauseProbe idle(&window, 20);
        const double until = Seconds() + 2;
        WaitUntil([&] { return Seconds() >= until; });
        loaded.idlePause = idle.stop();
    }
    auto allReady = [&] {
        if (window.sessions().loadUnderWay()) {
            return false;
        }
        // A start that failed was told: the rest is counted as it is once the load is over.
        if (gBoxesSeen > 0) {
            return true;
        }
        for (int i = 0; i < tabs; ++i) {
            if (!PanelReady(window, i)) {
                return false;
            }
        }
        return true;
    };
    gBoxesSeen = 0;
    const double start = Seconds();
    PauseProbe probe(&window, 20);
    QTimer::singleShot(0, &window, [&] { window.sessions().performLoadSession(saved); });
    WaitUntil(allReady);
    loaded.seconds = Seconds() - start;
    loaded.longestPause = probe.stop();
    for (int i = 0; i < tabs; ++i) {
        if (PanelReady(window, i)) {
            ++loaded.ready;
            if (window.editorTabAt(i)->madeAnalyzerPanel()->getAssignedVariablesByKernels() ==
                prepared.bindings[static_cast<std::size_t>(i)]) {
                ++loaded.boundBack;
            }
        }
    }
    return loaded;
}

int Processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        return 1;
    }
    // Settings and temporary files of the bench's own.
    qputenv("XDG_CONFIG_HOME", scratch.filePath("config").toLocal8Bit());
    qputenv("USER", "session-load-bench-" + QByteArray::number(::getpid()));
    VornakApplication app(argc, argv);
    UseWorkbenchSettingsStore();
    VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30, CL_DEVICE_TYPE_CPU);
    const int tabs = argc > 1 ? std::atoi(argv[1]) : 100;
    if (tabs < 1) {
        std::fprintf(stderr, "usage: session_load_bench [tabs]\n");
        return 2;
    }
    // A range of this run's own, so that benches and tests beside it take other ports: above the
    // ranges the in-process tests take (below 32768), whose simulated devices' servers listen on
    // this machine's ports (a test that ends what a killed workbench left on a device port ends
    // whatever listens there), and below the window tests' (from 61000).
    const unsigned firstPort = 33000u + static_cast<unsigned>(::getpid() % 27) * 1000u;
    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, &app, CloseBoxes);
    boxes.start(200);
    int status = 0;
    try {
        WriteVariables();
        const QString saved = scratch.filePath("session.vnses");
        Prepared prepared = PrepareAndSave(scratch.path(), saved, tabs, firstPort);
        prepared.sequentialSeconds = Sequential(scratch.path(), saved, tabs);
        const Loaded loaded = LoadAndMeasure(saved, prepared);
        std::printf("Load Session of %d tabs (%d variables, %d struct types, each tab a bound "
                    "kernel) on %d processor(s)\n",
                    tabs, kFloatBuffers + kStructTypes, kStructTypes, Processors());
        std::printf("  servers started one after another:    %7.1f s\n",
                    prepared.sequentialSeconds);
        std::printf("  Load Session until every panel ready: %7.1f s; ratio %.2f (target <= "
                    "%.2f)\n",
                    loaded.seconds, loaded.seconds / prepared.sequentialSeconds, kRatioTarget);
        std::printf("  longest pause of the window:          %7.3f s (idle window %.3f s); / "
                    "%.1f s limit: %.2f\n",
                    loaded.longestPause, loaded.idlePause, kPauseLimit,
                    loaded.longestPause / kPauseLimit);
        std::printf("  panels ready: %d of %d; bindings back as saved: %d of %d\n", loaded.ready,
                    tabs, loaded.boundBack, tabs);
        if (loaded.ready != tabs || loaded.boundBack != tabs) {
            status = 1;
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "session_load_bench: %s\n", failure.what());
        status = 1;
    }
    QDir(QStringLiteral("/tmp/") + qgetenv("USER")).removeRecursively();
    return status;
}
