// session_tabs_bench - loads sessions of a small and of a large number of tabs into a window and
// prints the time per tab of each and their ratio, large / small. A restore whose work grows with
// the tab count alone keeps the ratio near 1; work that grows faster (every new tab going over
// all tabs before it) shows as a ratio that grows with the large count.
#include "shell/ApplicationSettings.h"
#include "shell/RYXMainWindow.h"
#include "shell/RYXTab.h"
#include "shell/VornakApplication.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>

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

// Seconds a fresh window takes to load a session of `count` tabs.
double LoadSeconds(const QString& dir, int count) {
    const QString path = dir + "/tabs" + QString::number(count) + ".vnses";
    if (!WriteSession(path, count)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    RYXMainWindow window;
    const auto start = std::chrono::steady_clock::now();
    window.performLoadSession(path);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (window.tabWidget()->count() != count) {
        std::fprintf(stderr, "the window holds %d tabs, not %d\n", window.tabWidget()->count(),
                     count);
        std::exit(1);
    }
    return seconds;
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
    const double smallSeconds = LoadSeconds(home.path(), small);
    const double largeSeconds = LoadSeconds(home.path(), large);
    const double smallPerTab = smallSeconds / small;
    const double largePerTab = largeSeconds / large;
    std::printf("%d tabs: %.2f s (%.1f ms a tab)\n", small, smallSeconds, 1000 * smallPerTab);
    std::printf("%d tabs: %.2f s (%.1f ms a tab)\n", large, largeSeconds, 1000 * largePerTab);
    std::printf("time a tab, %d tabs / %d tabs: %.2f\n", large, small, largePerTab / smallPerTab);
    QDir(QString::fromStdString("/tmp/session-bench-" +
                                std::to_string(QCoreApplication::applicationPid())))
        .removeRecursively();
    return 0;
}
