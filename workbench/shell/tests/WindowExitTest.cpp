// Ending the workbench while a panel waits for its server: Exit, the window manager's close and
// a tab's close reach the window inside the panel's wait (as assistive tools and the window
// manager do; only the user's input is held back there). The panel's work runs to its end, the
// unsaved-work question is asked after it, and the tab and its server go only then.
#include "WindowTestSupport.h"
#include "testing/EventsUntil.h"
#include "testing/ModalDriver.h"

#include "analysis/AnalyzerConnection.h"
#include "analysis/KernelAnalyzerFacade.h"
#include "debugpanel/DebuggerFacade.h"
#include "debugpanel/Dispatcher.h"
#include "editor/RYXOpenCLEditor.h"
#include "shell/RYXMainWindow.h"
#include "shell/RYXTab.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <tuple>
#include <utility>

namespace {

using namespace Zavik::OpenCL::Tools;
using windowtest::TypeOver;
using workbenchtest::ModalDriver;

// A range of its own, away from the default one that the program runs in other tests use: the
// build gives one of its tree's own ("first-last"), so that the same test of another build tree
// on the machine runs its servers on other ports.
std::pair<unsigned, unsigned> TestPorts() {
    const QStringList range = qEnvironmentVariable("EXIT_TEST_PORTS", "6310-6399").split('-');
    return {range.value(0).toUInt(), range.value(1).toUInt()};
}

struct PanelCase {
    const char* name;
    // Refreshes the panel of `tab` (its wait is where the command arrives) and gives its
    // server's process id and the kernels it shows.
    std::function<qint64(RYXTab&, QStringList& kernels)> refresh;
    // Whether the refresh waits for its server's replies. One that does not returns with its
    // exchange under way: the command then runs in the window's own loop, and the tab goes with
    // the exchange.
    bool waits = true;
    // Readies the panel before the command is sent (the panel's server is up first, so that the
    // command meets the refresh's exchange on the server, not its start).
    std::function<void(RYXTab&)> prepare;
};

QStringList ChoicesIn(const QWidget& panel) {
    QStringList choices;
    for (const QComboBox* combo : panel.findChildren<QComboBox*>()) {
        for (int i = 0; i < combo->count(); ++i) {
            choices << combo->itemText(i);
        }
    }
    return choices;
}

qint64 ProcessId(const QProcess* process) {
    return process == nullptr ? 0 : process->processId();
}

qint64 RefreshAnalyzer(RYXTab& tab, QStringList& kernels) {
    KernelAnalyzerFacade* panel = tab.analyzerPanel();
    panel->refreshKernelAnalyzer();
    kernels = ChoicesIn(*panel);
    return ProcessId(panel->connection().client().server().serverProcess());
}

void StartAnalyzerServer(RYXTab& tab) {
    KernelAnalyzerFacade* panel = tab.analyzerPanel();
    panel->refreshKernelAnalyzer();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil(
        [&] { return !panel->connection().client().server().serverStarting(); }));
    ASSERT_TRUE(panel->isServerActive());
}

void StartDebuggerServer(RYXTab& tab) {
    DebuggerFacade* panel = tab.debuggerPanel();
    panel->refreshKernelAnalyzer();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->exchangeUnderWay(); }));
    ASSERT_TRUE(panel->dispatcher().client().server().serverActive());
}

qint64 RefreshDebugger(RYXTab& tab, QStringList& kernels) {
    DebuggerFacade* panel = tab.debuggerPanel();
    panel->refreshKernelAnalyzer();
    kernels = ChoicesIn(*panel);
    return ProcessId(panel->dispatcher().client().server().serverProcess());
}

bool Runs(qint64 pid) {
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
}

struct CommandCase {
    const char* name;
    // Sends the closing command to `window` as it comes from outside the user's input.
    std::function<void(RYXMainWindow&)> send;
    // Whether the command ends the window (Exit, close) or only takes the tab.
    bool endsWindow;
};

QAction* ActionOf(RYXMainWindow& window, const char* text) {
    for (QAction* action : window.findChildren<QAction*>()) {
        if (action->text() == QString::fromUtf8(text)) {
            return action;
        }
    }
    return nullptr;
}

class WindowExitTest : public testing::TestWithParam<std::tuple<PanelCase, CommandCase>> {};

TEST_P(WindowExitTest, CommandInsideAPanelWaitRunsAfterIt) {
    const PanelCase& panel = std::get<0>(GetParam());
    const CommandCase& command = std::get<1>(GetParam());

    auto window = std::make_unique<RYXMainWindow>();
    window->show();
    ASSERT_EQ(window->tabWidget()->count(), 1);
    QPointer<RYXTab> tab = window->currentEditorTab();
    ASSERT_NE(tab, nullptr);
    VNOptions options;
    tab->getTabOptions(options);
    std::tie(options.minPort, options.maxPort) = TestPorts();
    tab->setTabOptions(options);
    TypeOver(tab->editor(), QStringLiteral("__kernel void spin() { }\n"));

    ModalDriver driver;
    driver.answer(QMessageBox::No);
    if (panel.prepare) {
        panel.prepare(*tab);
    }
    // Posted now, delivered by the first event loop: the panel's wait.
    bool sent = false;
    QTimer::singleShot(0, window.get(), [&] {
        sent = true;
        command.send(*window);
    });
    QStringList kernels;
    const qint64 server = panel.refresh(*tab, kernels);

    if (sent) {
        // The command came inside the panel's wait (the debugger's server start): it waits for
        // the refresh, which ran to its end (or to its exchange under way) under it, and nothing
        // was asked or closed inside it.
        if (panel.waits) {
            EXPECT_TRUE(kernels.contains(QStringLiteral("spin")))
                << kernels.join(',').toStdString();
        }
        ASSERT_FALSE(tab.isNull());
        EXPECT_EQ(window->tabWidget()->count(), 1);
        EXPECT_TRUE(driver.boxes().empty());
    }
    // Otherwise the refresh returned with its exchange under way, and the command comes from the
    // window's own loop, meeting it.
    EXPECT_TRUE(Runs(server));

    // Back in the event loop the command runs: the question, then the tab and its server go (the
    // analysis panel's server ends without the window waiting for it).
    QSignalSpy gone(tab.data(), &QObject::destroyed);
    EXPECT_TRUE(gone.wait(120000));
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_TRUE(driver.boxes()[0].text.contains(QStringLiteral("has been modified")));
    EXPECT_EQ(window->tabWidget()->count(), 0);
    EXPECT_EQ(window->isVisible(), !command.endsWindow);
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([server] { return !Runs(server); }));
}

const PanelCase kPanels[] = {{"Analyzer", RefreshAnalyzer, false, StartAnalyzerServer},
                             {"Debugger", RefreshDebugger, false, StartDebuggerServer}};

const CommandCase kCommands[] = {
    {"Exit", [](RYXMainWindow& window) { ActionOf(window, "E&xit")->trigger(); }, true},
    {"WindowClose", [](RYXMainWindow& window) { window.QMainWindow::close(); }, true},
    {"TabClose", [](RYXMainWindow& window) { emit window.tabWidget()->tabCloseRequested(0); },
     false},
};

INSTANTIATE_TEST_SUITE_P(Panels, WindowExitTest,
                         testing::Combine(testing::ValuesIn(kPanels), testing::ValuesIn(kCommands)),
                         [](const testing::TestParamInfo<WindowExitTest::ParamType>& tested) {
                             return std::string(std::get<0>(tested.param).name) +
                                    std::get<1>(tested.param).name;
                         });

} // namespace
