// session_tabs_bench - loads sessions of a small and of a large number of tabs into a window and
// prints the time per tab of each and their ratio, large / small. A restore whose work grows with
// the tab count alone keeps the ratio near 1; work that grows faster (every new tab going over
// all tabs before it) shows as a ratio that grows with the large count. It also prints the
// resident memory each load added, a tab.
#include "shell/ApplicationSettings.h"
#include "shell/RYXMainWindow.h"
#include "shell/RYXTab.h"
#include "shell/VornakApplication.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace Zavik::OpenCL::Tools;

namespace {

// A session of `count` untitled tabs, each with a short kernel of its own.
bool WriteSession(const QString& path, int count) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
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
    return file.write(text) == text.size();
}

// The resident size of this process in bytes.
double ResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0) {
            return std::stod(line.substr(6)) * 1024.0;
        }
    }
    return 0;
}

struct Load {
    double seconds = 0;
    double bytesPerTab = 0;
};

// The time a fresh window takes to load a session of `count` tabs, and the resident memory the
// load added, a tab.
Load LoadSession(const QString& dir, int count) {
    const QString path = dir + "/tabs" + QString::number(count) + ".vnses";
    if (!WriteSession(path, count)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    RYXMainWindow window;
    QCoreApplication::processEvents();
    const double before = ResidentBytes();
    const auto start = std::chrono::steady_clock::now();
    window.sessions().performLoadSession(path);
    // The load makes its tabs on the window's event loop.
    while (window.sessions().loadUnderWay()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    Load load;
    load.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    load.bytesPerTab = (ResidentBytes() - before) / count;
    if (window.tabWidget()->count() != count) {
        std::fprintf(stderr, "the window holds %d tabs, not %d\n", window.tabWidget()->count(),
                     count);
        std::exit(1);
    }
    return load;
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    if (!home.isValid()) {
        return 1;
    }
    // Settings and temporary files of the bench's own.
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
    qputenv("USER", ("session-bench-" + QByteArray::number(QCoreApplication::applicationPid())));
    VornakApplication app(argc, argv);
    UseWorkbenchSettingsStore();
    const int small = argc > 1 ? std::atoi(argv[1]) : 200;
    const int large = argc > 2 ? std::atoi(argv[2]) : 1000;
    const Load smallLoad = LoadSession(home.path(), small);
    const Load largeLoad = LoadSession(home.path(), large);
    const double smallPerTab = smallLoad.seconds / small;
    const double largePerTab = largeLoad.seconds / large;
    std::printf("%d tabs: %.2f s (%.1f ms a tab), %.0f KB resident a tab\n", small,
                smallLoad.seconds, 1000 * smallPerTab, smallLoad.bytesPerTab / 1024);
    std::printf("%d tabs: %.2f s (%.1f ms a tab), %.0f KB resident a tab\n", large,
                largeLoad.seconds, 1000 * largePerTab, largeLoad.bytesPerTab / 1024);
    std::printf("time a tab, %d tabs / %d tabs: %.2f\n", large, small, largePerTab / smallPerTab);
    QDir(QString::fromStdString("/tmp/session-bench-" +
                                std::to_string(QCoreApplication::applicationPid())))
        .removeRecursively();
    return 0;
}
