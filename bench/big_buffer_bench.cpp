// big_buffer_bench - the workbench's own memory and responsiveness with a big values file, in one
// run:
//  1. the pick of a 2^24-float values file in the buffer dialog (its line count for the Size
//     field) beside the same count made as one read of the whole file on the GUI thread: the peak
//     memory each adds ÷ the file's size, and the longest stall of the GUI thread's timers;
//  2. an analysis through the analysis panel of a kernel whose buffer is bound to that file: the
//     workbench's resident memory after Analyze ÷ before Analyze (the buffer bound);
//  3. an analysis of a kernel with three buffers of 2^26 floats each, bound to one values file:
//     the workbench's peak resident memory while it reads and uploads them, above its resting
//     memory before Analyze, in units of one buffer's bytes.
#include "PanelRunEnd.h"

#include "analysis/KernelAnalyzerFacade.h"

#include "variables/CachedVariable.h"
#include "variables/FileChoosers.h"
#include "variables/VariableStore.h"
#include "variables/VariableTypeTable.h"

#include "common/KitError.h"
#include "engine/VornakBufferVariable.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

using namespace Zavik::OpenCL::Tools;

namespace {

constexpr unsigned kItems = 1u << 24;
constexpr unsigned kBigItems = 1u << 26;

const char* const kThreeBuffersSource = R"CL(
__kernel void sum3(__global const float* a, __global const float* b, __global const float* c,
                   __global float* out) {
    size_t i = get_global_id(0);
    if (i == 0) {
        out[0] = a[0] + b[get_global_size(0) - 1] + c[get_global_size(0) / 2];
    }
}
)CL";

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A field of /proc/self/status in bytes ("VmRSS").
double statusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, key.size(), key) == 0) {
            return std::stod(line.substr(key.size())) * 1024.0;
        }
    }
    throw std::runtime_error(std::string("no ") + field + " in /proc/self/status");
}

// The highest resident size while it lives, sampled every millisecond on a thread of its own
// (the kernel's own peak cannot be set back here).
class PeakSampler {
public:
    PeakSampler() : mPeak(statusBytes("VmRSS")) {
        mThread = std::thread([this] {
            while (!mDone.load()) {
                mPeak = std::max(mPeak.load(), statusBytes("VmRSS"));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~PeakSampler() { stop(); }
    double stop() {
        mDone = true;
        if (mThread.joinable()) {
            mThread.join();
        }
        return mPeak.load();
    }

private:
    std::atomic<double> mPeak;
    std::atomic<bool> mDone{false};
    std::thread mThread;
};

// The peak resident size since the last resetPeak (the kernel's own high-water mark).
void resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    if (!clear.flush()) {
        throw std::runtime_error("cannot reset the peak resident size");
    }
}

// A values file of `count` floats, one a line.
std::string writeValuesFile(const QString& dir, const QString& name, unsigned count) {
    const std::string path = (dir + "/" + name).toStdString();
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        throw std::runtime_error("cannot write " + path);
    }
    std::string block;
    char number[32];
    for (unsigned i = 0; i < count; ++i) {
        const float value = static_cast<float>(i % 1000) * 0.125f + 0.5f;
        const auto end = std::to_chars(number, number + sizeof number, value).ptr;
        block.append(number, end);
        block.push_back('\n');
        if (block.size() > (1u << 20)) {
            std::fwrite(block.data(), 1, block.size(), out);
            block.clear();
        }
    }
    std::fwrite(block.data(), 1, block.size(), out);
    std::fclose(out);
    return path;
}

class Chooser : public FileLineEdit {
public:
    Chooser() : FileLineEdit(nullptr) {}
    using FileLineEdit::takeChosenFile;
};

struct PickFigures {
    double peakBytes = 0; // above the resident size before
    double longestStall = 0;
    int lines = 0;
};

// Runs `pick` on the GUI thread while a 5 ms timer measures the longest gap between its ticks.
PickFigures measurePick(const std::function<int()>& pick) {
    QTimer ticker;
    double last = seconds();
    double longest = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double now = seconds();
        longest = std::max(longest, now - last);
        last = now;
    });
    ticker.start(5);
    QCoreApplication::processEvents();
    const double before = statusBytes("VmRSS");
    PeakSampler peak;
    last = seconds();
    PickFigures figures;
    figures.lines = pick();
    const double end = seconds();
    longest = std::max(longest, end - last);
    figures.peakBytes = peak.stop() - before;
    figures.longestStall = longest;
    return figures;
}

// The count as one read of the whole file on the GUI thread.
int countWhole(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        throw std::runtime_error("cannot open the values file");
    }
    const QByteArray bytes = file.readAll();
    const QString content =
        QString::fromLatin1(bytes.constData(),
                            bytes.indexOf('\0') < 0 ? bytes.size() : bytes.indexOf('\0'))
            .trimmed();
    return static_cast<int>(1 + content.count('\n'));
}

// Presses Analyze and waits for the run's end; its seconds. Throws when it gave no results.
double runAnalysis(KernelAnalyzerFacade& panel) {
    QEventLoop loop;
    RunEnd end(loop);
    panel.view().analyzeButton()->installEventFilter(&end);
    const double start = seconds();
    panel.view().analyzeButton()->click();
    if (panel.isAnalysisRunning()) {
        loop.exec();
    }
    const double taken = seconds() - start;
    panel.view().analyzeButton()->removeEventFilter(&end);
    if (panel.results().empty()) {
        throw std::runtime_error("the panel's run gave no results");
    }
    return taken;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir scratch;
    // The dialog remembers the folder of the file picked: in a settings file of this run.
    qputenv("XDG_CONFIG_HOME", scratch.path().toUtf8());
    QApplication app(argc, argv);
    VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30, CL_DEVICE_TYPE_CPU);
    try {
        const std::string values = writeValuesFile(scratch.path(), "values.csv", kItems);
        const QString valuesPath = QString::fromStdString(values);
        const double fileBytes = static_cast<double>(QFile(valuesPath).size());

        // 1. The file pick, beside one read of the whole file.
        Chooser chooser;
        int picked = 0;
        QObject::connect(&chooser, &FileLineEdit::sendFileLineNumbers,
                         [&picked](int lines) { picked = lines; });
        const PickFigures pick = measurePick([&] {
            chooser.takeChosenFile(valuesPath);
            return picked;
        });
        const PickFigures whole = measurePick([&] { return countWhole(valuesPath); });
        if (pick.lines != whole.lines || pick.lines != static_cast<int>(kItems)) {
            throw std::runtime_error("the counts differ: " + std::to_string(pick.lines) + " and " +
                                     std::to_string(whole.lines));
        }
        std::printf("values file: %u floats, %.1f MB\n", kItems, fileBytes / 1e6);
        std::printf("file pick       : peak +%.1f MB, longest GUI stall %.3f s\n",
                    pick.peakBytes / 1e6, pick.longestStall);
        std::printf("whole-file read : peak +%.1f MB, longest GUI stall %.3f s\n",
                    whole.peakBytes / 1e6, whole.longestStall);
        std::printf("file pick peak / file size: %.3f (target <= 0.1; whole-file read %.3f)\n",
                    pick.peakBytes / fileBytes, whole.peakBytes / fileBytes);
        std::printf("file pick longest GUI stall: %.3f s (target <= 0.1 s; whole-file read "
                    "%.3f s)\n",
                    pick.longestStall, whole.longestStall);

        // 2. An analysis with the buffer bound to the file.
        VariableStore variables;
        const unsigned first = 31000 + static_cast<unsigned>(::getpid() % 1000) * 8;
        auto panel = StartedPanel(nullptr, kSumSource, first, variables);
        BindSum(*panel, variables, kItems, values);

        QCoreApplication::processEvents();
        const double before = statusBytes("VmRSS");
        const double analysis = runAnalysis(*panel);
        // The panel's ping rebuilds its message buffer within seconds; one ping here, its answer
        // awaited.
        panel->connection().triggerSendPingToServer();
        if (!panel->connection().client().ping().underWay()) {
            throw std::runtime_error("no ping could be sent after the analysis");
        }
        while (panel->connection().client().ping().underWay()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            50);
        }
        if (!panel->connection().client().server().serverActive()) {
            throw std::runtime_error("the panel's server did not answer its ping");
        }
        const double after = statusBytes("VmRSS");
        std::printf("analysis: %.1f s; workbench resident %.1f MB before Analyze, %.1f MB after\n",
                    analysis, before / 1e6, after / 1e6);
        std::printf("resident after / before Analyze: %.3f (target <= 1.2)\n", after / before);
        panel.reset();
        variables.clear();
        QFile::remove(valuesPath);

        // 3. Three big buffers, each read from the file and sent in its turn.
        const std::string bigValues = writeValuesFile(scratch.path(), "big.csv", kBigItems);
        const double bufferBytes = 4.0 * kBigItems;
        auto big = StartedPanel(nullptr, kThreeBuffersSource, first, variables);
        for (const char* name : {"a", "b", "c"}) {
            variables.add(VariableStore::BuffersCategory,
                          new CachedVariable(new VornakBufferVariable(
                              name, "__global", "READ_ONLY", VORNAK_FLOAT, 1, "float", kBigItems,
                              bigValues, false, false, ARG_INPUT, "CL_MEM_USE_HOST_PTR", false)));
        }
        variables.add(VariableStore::BuffersCategory,
                      new CachedVariable(new VornakBufferVariable(
                          "sum", "__global", "READ_WRITE", VORNAK_FLOAT, 1, "float", 1, "", false,
                          true, ARG_INPUT, "CL_MEM_USE_HOST_PTR", false)));
        for (int i = 0; i < 4; ++i) {
            big->kernelCache()->AssignVariable("sum3", i, variables.buffers()[i]);
        }
        big->setSelectedKernel("sum3");
        Settle(*big);
        big->setGroupSizesFromString(QString("%1;0;0;1024;0;0").arg(kBigItems));
        big->setIterationsText("1");
        QCoreApplication::processEvents();
        const double resting = statusBytes("VmRSS");
        resetPeak();
        const double bigAnalysis = runAnalysis(*big);
        const double peak = statusBytes("VmHWM");
        std::printf("three buffers of %u floats (%.1f MB each): analysis %.1f s; workbench "
                    "resident %.1f MB before Analyze, peak %.1f MB during it\n",
                    kBigItems, bufferBytes / 1e6, bigAnalysis, resting / 1e6, peak / 1e6);
        std::printf("peak above resting / one buffer's bytes: %.2f (target <= 1.2)\n",
                    (peak - resting) / bufferBytes);
        big.reset();
        variables.clear();
    } catch (const KitError& failure) {
        std::fprintf(stderr, "big_buffer_bench: %s\n", failure.text().c_str());
        return 1;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "big_buffer_bench: %s\n", failure.what());
        return 1;
    }
    return 0;
}
