// The debugger panel without a server: its layout with the names users see, the Debug action's
// refusal, every step, continue and select action without a session, Stop with the editor's
// breakpoint gutter, the tool bar's shortcuts, and a refresh for a device that is offline or whose
// server never answers (through the simulated adb).
#include "debugpanel/DebuggerFacade.h"

#include "ServerClientProbe.h"

#include "editor/RYXOpenCLEditor.h"
#include "testing/ChildProcesses.h"
#include "testing/EventsUntil.h"
#include "testing/ModalDriver.h"
#include "testing/PortRange.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

using namespace Zavik::OpenCL::Tools;
using workbenchtest::ModalDriver;

namespace {

const char kNoSession[] = "Parameters not set for debugging! Cannot proceed.";

QStringList headers(const QTableWidget* table) {
    QStringList out;
    for (int i = 0; i < table->columnCount(); ++i) {
        out << table->horizontalHeaderItem(i)->text();
    }
    return out;
}

void addRow(QTableWidget* table, const QString& first) {
    const int row = table->rowCount();
    table->insertRow(row);
    table->setItem(row, 0, new QTableWidgetItem(first));
}

} // namespace

TEST(DebuggerPanelLayout, HoldsTheKernelRowTheTwoTabsAndTheirControls) {
    DebuggerFacade panel(nullptr);
    EXPECT_EQ(panel.view().refreshButton()->text(), "Refresh kernel(s)");
    EXPECT_EQ(panel.view().debugButton()->text(), "    Debug    ");
    EXPECT_EQ(panel.view().debugButton()->accessibleName(), "Debug");
    EXPECT_EQ(panel.view().kernelComboBox()->accessibleName(), " Select Kernel to Analyze:");
    ASSERT_EQ(panel.view().tabWidget()->count(), 2);
    EXPECT_EQ(panel.view().tabWidget()->tabText(0), "Assign Parameters");
    EXPECT_EQ(panel.view().tabWidget()->tabText(1), "Debug");

    EXPECT_EQ(headers(panel.view().arguments().table()),
              (QStringList{"Arg #", "Memory Space", "Access Quailifier", "Data Type", "Name",
                           "Assigned Variable"}));
    EXPECT_EQ(headers(panel.view().watchTable()), (QStringList{"Variable", "Value"}));
    EXPECT_EQ(headers(panel.view().buffersTable()), (QStringList{"Name", "Value"}));
    for (QTableWidget* table : {panel.view().arguments().table(), panel.view().watchTable(),
                                panel.view().buffersTable()}) {
        EXPECT_EQ(table->rowCount(), 0);
        EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
        EXPECT_TRUE(table->verticalHeader()->isHidden());
        EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectItems);
    }
    EXPECT_EQ(panel.view().arguments().table()->accessibleName(), "Kernel Arguments");
    EXPECT_EQ(panel.view().watchTable()->accessibleName(), "Watch Variables");
    EXPECT_EQ(panel.view().buffersTable()->accessibleName(), "OpenCL Buffers");
    QStringList boxes;
    for (QGroupBox* box : panel.findChildren<QGroupBox*>()) {
        boxes << box->title();
    }
    boxes.sort();
    EXPECT_EQ(boxes,
              (QStringList{"Kernel Arguments", "OpenCL Buffers", "Select Local Workgroup",
                           "Select Work Item", "Watch Variables", "Workgroup size definitions"}));

    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(panel.view().arguments().rangeField(i)->text(), "0");
    }
    EXPECT_EQ(panel.view().arguments().rangeField(0)->accessibleName(), "Global size(s): X:");
    EXPECT_EQ(panel.view().arguments().rangeField(5)->accessibleName(), "Local size(s): Z:");

    // The selection boxes start disabled with all their spin boxes, so "Select" is never reached.
    EXPECT_TRUE(panel.view().workItemBox()->isCheckable());
    EXPECT_TRUE(panel.view().workItemBox()->isChecked());
    EXPECT_FALSE(panel.view().workGroupBox()->isChecked());
    EXPECT_FALSE(panel.view().workItemBox()->isEnabled());
    EXPECT_FALSE(panel.view().workGroupBox()->isEnabled());
    const auto spins = panel.findChildren<QSpinBox*>();
    EXPECT_EQ(spins.size(), 9);
    for (QSpinBox* spin : spins) {
        EXPECT_FALSE(spin->isEnabled()) << spin->accessibleName().toStdString();
    }
    for (QPushButton* button : panel.findChildren<QPushButton*>()) {
        if (button->text() == "Select") {
            EXPECT_FALSE(button->isEnabled());
        }
    }
}

// Sized to contents, the last column took the editors' narrow width and clipped the size
// editor's hint ("...er size for the buffer") while the table had room to its right.
TEST(DebuggerPanelLayout, TheAssignedVariableColumnTakesTheRoomTheTableHas) {
    DebuggerFacade panel(nullptr);
    panel.resize(1000, 600);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    auto argument = [](const char* name, const char* type, const char* space) {
        ArgumentBinding binding;
        binding.name = name;
        binding.type = binding.bindingType = type;
        binding.addressQualifier = space;
        binding.accessQualifier = "NONE";
        binding.shape = ShapeOfArgument(type, binding.addressQualifier == "__local");
        return binding;
    };
    panel.addArgsToTable({argument("p", "float4", "__private"), argument("t", "int*", "__local")});
    QCoreApplication::processEvents();

    QTableWidget* table = panel.view().arguments().table();
    const QHeaderView* header = table->horizontalHeader();
    EXPECT_EQ(header->sectionViewportPosition(5) + header->sectionSize(5),
              table->viewport()->width());
    auto* sizeEditor = qobject_cast<QLineEdit*>(table->cellWidget(1, 5));
    ASSERT_NE(sizeEditor, nullptr);
    EXPECT_GT(sizeEditor->width(),
              sizeEditor->fontMetrics().horizontalAdvance(sizeEditor->placeholderText()));
}

TEST(DebuggerPanelLayout, ToolBarHasSevenEnabledActionsWithTheirTipsAndShortcuts) {
    DebuggerFacade panel(nullptr);
    struct Expected {
        const char* tip;
        QKeySequence key;
    };
    const Expected expected[] = {
        {"Step Work Item (F5)", QKeySequence(Qt::Key_F5)},
        {"Step Work Group (F6)", QKeySequence(Qt::Key_F6)},
        {"Step Kernel (F7)", QKeySequence(Qt::Key_F7)},
        {nullptr, QKeySequence()},
        {"Continue Work Item (F9)", QKeySequence(Qt::Key_F9)},
        {"Continue Work Group (F10)", QKeySequence(Qt::Key_F10)},
        {"Continue Kernel (F11)", QKeySequence(Qt::Key_F11)},
        {nullptr, QKeySequence()},
        {"Stop Debugging (Ctrl+F5)", QKeySequence(Qt::CTRL | Qt::Key_F5)},
    };
    const QList<QAction*> actions = panel.view().toolBar()->actions();
    ASSERT_EQ(actions.size(), 9);
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        if (expected[i].tip == nullptr) {
            EXPECT_TRUE(actions[i]->isSeparator());
            continue;
        }
        EXPECT_EQ(actions[i]->toolTip(), expected[i].tip);
        EXPECT_EQ(actions[i]->statusTip(), expected[i].tip);
        EXPECT_EQ(actions[i]->shortcut(), expected[i].key);
        EXPECT_TRUE(actions[i]->isEnabled());
        QWidget* button = panel.view().toolBar()->widgetForAction(actions[i]);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->accessibleName(), expected[i].tip);
    }
}

TEST(DebuggerPanelActions, DebugRefusesOnThisPlatformAndChangesNothing) {
    ModalDriver driver;
    DebuggerFacade panel(nullptr);
    QSignalSpy created(&panel, &DebuggerFacade::ServerCreated);
    panel.view().debugButton()->click();
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].title, "Error!");
    EXPECT_EQ(driver.boxes()[0].text, "Currently debugging is possible only for Windows");
    EXPECT_EQ(driver.boxes()[0].icon, QMessageBox::Critical);
    EXPECT_FALSE(panel.dispatcher().client().server().serverActive());
    EXPECT_EQ(panel.dispatcher().client().server().serverProcess(), nullptr);
    EXPECT_EQ(created.count(), 0);
    EXPECT_FALSE(panel.debugSessionStarted());
}

TEST(DebuggerPanelActions, StepContinueAndSelectWithoutASessionWarnAndSendNothing) {
    ModalDriver driver;
    DebuggerFacade panel(nullptr);
    QSignalSpy itemLines(&panel, &DebuggerFacade::workItemLineNumberChanged);
    const std::vector<void (DebuggerFacade::*)()> handlers = {
        &DebuggerFacade::stepWorkItemSlot,           &DebuggerFacade::stepLocalWorkGroupSlot,
        &DebuggerFacade::stepGlobalWorkGroupSlot,    &DebuggerFacade::continueWorkItemSlot,
        &DebuggerFacade::continueLocalWorkGroupSlot, &DebuggerFacade::continueGlobalWorkGroupSlot,
        &DebuggerFacade::selectWorkItemSlot,         &DebuggerFacade::selectLocalWorkGroupSlot,
    };
    for (auto slot : handlers) {
        (panel.*slot)();
    }
    ASSERT_EQ(driver.boxes().size(), handlers.size());
    for (const auto& box : driver.boxes()) {
        EXPECT_EQ(box.title, "Warning!");
        EXPECT_EQ(box.text, kNoSession);
        EXPECT_EQ(box.icon, QMessageBox::Warning);
    }
    EXPECT_EQ(itemLines.count(), 0);
    EXPECT_TRUE(ServerClientProbe::message(panel.dispatcher().client()).empty());
    EXPECT_EQ(panel.dispatcher().client().server().serverProcess(), nullptr);
}

TEST(DebuggerPanelActions, StopEmptiesTheTablesShowsTheAssignmentTabAndClearsTheGutter) {
    ModalDriver driver;
    DebuggerFacade panel(nullptr);
    RYXOpenCLEditor editor(nullptr);
    editor.setPlainText("a\nb\nc\n");
    QObject::connect(&panel, &DebuggerFacade::createValidBreakPoints, &editor,
                     &RYXOpenCLEditor::createValidBreakPoints);
    QObject::connect(&panel, &DebuggerFacade::clearBreakPoints, &editor,
                     &RYXOpenCLEditor::clearBreakPoints);
    // The gutter carries marks as a session start would have left them.
    emit panel.createValidBreakPoints({false, true, true});
    editor.toggleBreakPoint(1);
    ASSERT_FALSE(editor.breakPoints().isEmpty());
    addRow(panel.view().watchTable(), "x");
    addRow(panel.view().watchTable(), "y");
    panel.addGlobalVariable("out", "ignored");
    EXPECT_EQ(panel.view().buffersTable()->item(0, 1)->text(), "...");
    panel.view().tabWidget()->setCurrentIndex(1);

    panel.stopDebuggerSlot();
    EXPECT_EQ(panel.view().watchTable()->rowCount(), 0);
    EXPECT_EQ(panel.view().buffersTable()->rowCount(), 0);
    EXPECT_EQ(panel.view().tabWidget()->currentIndex(), 0);
    EXPECT_TRUE(editor.breakPoints().isEmpty());
    EXPECT_TRUE(driver.boxes().empty());
    EXPECT_TRUE(ServerClientProbe::message(panel.dispatcher().client()).empty());
}

TEST(DebuggerPanelActions, ShortcutsReachTheirSlotsWhileThePanelIsShown) {
    ModalDriver driver;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* panel = new DebuggerFacade(&window);
    // The panel of another editor tab lies hidden in the same window: its keys stay silent.
    auto* hidden = new DebuggerFacade(&window);
    layout->addWidget(panel);
    layout->addWidget(hidden);
    hidden->hide();
    QSignalSpy cleared(panel, &DebuggerFacade::clearBreakPoints);
    QSignalSpy hiddenCleared(hidden, &DebuggerFacade::clearBreakPoints);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    addRow(panel->view().watchTable(), "x");

    const Qt::Key keys[] = {Qt::Key_F5, Qt::Key_F6,  Qt::Key_F7,
                            Qt::Key_F9, Qt::Key_F10, Qt::Key_F11};
    for (Qt::Key key : keys) {
        // The keys reach their actions on either tab of the panel.
        panel->view().tabWidget()->setCurrentIndex(key == Qt::Key_F5 ? 0 : 1);
        QTest::keyClick(&window, key);
        // The box took the focus; the window gets it back for the next key.
        QApplication::setActiveWindow(&window);
    }
    ASSERT_EQ(driver.boxes().size(), 6u);
    for (const auto& box : driver.boxes()) {
        EXPECT_EQ(box.text, kNoSession);
    }

    QTest::keyClick(&window, Qt::Key_F5, Qt::ControlModifier);
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_EQ(hiddenCleared.count(), 0);
    EXPECT_EQ(panel->view().watchTable()->rowCount(), 0);
    EXPECT_EQ(panel->view().tabWidget()->currentIndex(), 0);
    EXPECT_EQ(driver.boxes().size(), 6u);
}

TEST(DebuggerPanelActions, ARemoteRefreshReportsAnOfflineDeviceAndAServerThatNeverAnswers) {
    ModalDriver driver;
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    DebuggerFacade panel(nullptr);
    QSignalSpy created(&panel, &DebuggerFacade::ServerCreated);
    panel.setDeviceSerial("SER1");
    // No adb path was ever set: the device cannot be listed (which is asked off the window's
    // thread).
    panel.refreshKernelAnalyzer();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel.exchangeUnderWay(); }));
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].title, "Error!");
    EXPECT_EQ(driver.boxes()[0].text, "Remote device \"SER1\" cannot be reached: adb could not "
                                      "list the devices.\nno adb program is set");
    EXPECT_EQ(panel.dispatcher().client().server().serverProcess(), nullptr);

    // Listed as online, but the stand-in adb starts no server there: its process ends at once,
    // which is reported with its cause instead of counting the server as running.
    const QString listing = scratch.filePath("devices.txt");
    QFile file(listing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("List of devices attached\nSER1\tdevice\n");
    file.close();
    qputenv("SIM_ADB_DEVICES", listing.toUtf8());
    qputenv("SIM_ADB_ROOT", scratch.filePath("device").toUtf8());
    panel.setAdbPath(QString::fromLocal8Bit(qgetenv("SIM_ADB")));
    const unsigned first = workbenchtest::OwnPortRangeStart(3);
    panel.setPortsRange(first, first + 400);
    driver.clear();
    QSignalSpy lines(&panel, &DebuggerFacade::workItemLineNumberChanged);
    panel.refreshKernelAnalyzer();
    // A reading pressed while the server starts waits its turn; its own start fails too, and the
    // reading fails as a call to a server that is not there.
    panel.updateCurrentLines();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel.exchangeUnderWay(); }));
    qunsetenv("SIM_ADB_DEVICES");
    qunsetenv("SIM_ADB_ROOT");
    ASSERT_EQ(driver.boxes().size(), 2u);
    EXPECT_EQ(driver.boxes()[0].text, "Vornak server could not start.\nVNServer32 on the device "
                                      "SER1 failed with exit code 0");
    EXPECT_EQ(driver.boxes()[1].title, "Warning!");
    EXPECT_EQ(driver.boxes()[1].text, "Failed sending function index to server");
    EXPECT_EQ(lines.count(), 0);
    EXPECT_FALSE(panel.dispatcher().client().server().serverActive());
    EXPECT_NE(panel.dispatcher().client().server().port(), 0u);
    EXPECT_EQ(created.count(), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The failed starts' forwards go off the window's thread: the test waits for them.
    EXPECT_TRUE(
        workbenchtest::ProcessEventsUntil([] { return ServerInstance::endsUnderWay() == 0; }));
}

// A refresh whose adb hangs (the device listing, or the push of a header) holds neither the
// window nor the panel's close: the refresh returns at once and the panel waits in it, and the
// panel that goes kills its adb and tells nothing.
TEST(DebuggerPanelActions, ARemoteRefreshWhoseAdbHangsHoldsNeitherTheWindowNorTheClose) {
    ModalDriver driver;
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString adb = QString::fromLocal8Bit(qgetenv("SIM_ADB"));
    const QString headers = scratch.filePath("inc");
    ASSERT_TRUE(QDir().mkpath(headers));
    QFile header(headers + "/h.h");
    ASSERT_TRUE(header.open(QIODevice::WriteOnly));
    header.write("#define SCALE 2\n");
    header.close();
    const QString listing = scratch.filePath("devices.txt");
    QFile file(listing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("List of devices attached\nSER1\tdevice\n");
    file.close();
    const QString adbLog = scratch.filePath("adb.log");
    qputenv("SIM_ADB_DEVICES", listing.toUtf8());
    qputenv("SIM_ADB_ROOT", scratch.filePath("device").toUtf8());
    qputenv("SIM_ADB_LOG", adbLog.toUtf8());
    const auto cleanUp = qScopeGuard([] {
        for (const char* name :
             {"SIM_ADB_DEVICES", "SIM_ADB_ROOT", "SIM_ADB_LOG", "SIM_ADB_HANG_MATCH"}) {
            qunsetenv(name);
        }
    });
    const auto adbLogText = [&] {
        QFile log(adbLog);
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    };
    for (const char* hang : {"devices", "push"}) {
        SCOPED_TRACE(hang);
        QFile::remove(adbLog);
        qputenv("SIM_ADB_HANG_MATCH", hang);
        auto panel = std::make_unique<DebuggerFacade>(nullptr);
        panel->setDeviceSerial("SER1");
        panel->setAdbPath(adb);
        const unsigned first = workbenchtest::OwnPortRangeStart(3);
        panel->setPortsRange(first, first + 400);
        panel->setBuildOptions("-I " + headers);
        panel->setSourceCode(
            "#include \"h.h\"\n__kernel void k(__global int* a) { a[0] = SCALE; }\n");
        panel->refreshKernelAnalyzer();
        EXPECT_TRUE(panel->exchangeUnderWay());
        // The test's timer fires, and its events go on, while adb hangs.
        bool fired = false;
        QTimer::singleShot(10, [&fired] { fired = true; });
        EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] {
            return fired && adbLogText().contains(hang) &&
                   workbenchtest::RunningChildrenOf(adb).size() == 1;
        }));
        EXPECT_TRUE(panel->exchangeUnderWay());
        EXPECT_TRUE(driver.boxes().empty());
        EXPECT_EQ(panel->dispatcher().client().server().serverProcess(), nullptr);

        // The panel goes while adb hangs: its adb is killed, without a box.
        panel.reset();
        EXPECT_TRUE(workbenchtest::ProcessEventsUntil(
            [&] { return workbenchtest::RunningChildrenOf(adb).empty(); }));
        EXPECT_TRUE(driver.boxes().empty());
    }
}

TEST(DebuggerPanelActions, ARemoteRefreshPushesTheHeadersBeforeItStartsAServer) {
    ModalDriver driver;
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString headers = scratch.filePath("inc");
    ASSERT_TRUE(QDir().mkpath(headers));
    QFile header(headers + "/h.h");
    ASSERT_TRUE(header.open(QIODevice::WriteOnly));
    header.write("#define SCALE 2\n");
    header.close();
    const QString listing = scratch.filePath("devices.txt");
    QFile file(listing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("List of devices attached\nSER1\tdevice\n");
    file.close();
    const QString adbLog = scratch.filePath("adb.log");
    qputenv("SIM_ADB_DEVICES", listing.toUtf8());
    qputenv("SIM_ADB_ROOT", scratch.filePath("device").toUtf8());
    qputenv("SIM_ADB_LOG", adbLog.toUtf8());
    DebuggerFacade panel(nullptr);
    QSignalSpy created(&panel, &DebuggerFacade::ServerCreated);
    panel.setDeviceSerial("SER1");
    panel.setAdbPath(QString::fromLocal8Bit(qgetenv("SIM_ADB")));
    const unsigned first = workbenchtest::OwnPortRangeStart(3);
    panel.setPortsRange(first, first + 400);
    panel.setBuildOptions("-I " + headers);
    panel.setSourceCode("#include \"h.h\"\n__kernel void k(__global int* a) { a[0] = SCALE; }\n");
    const auto adbRuns = [&] {
        QFile log(adbLog);
        return log.open(QIODevice::ReadOnly)
                   ? QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts)
                   : QStringList();
    };

    // A header that cannot be pushed: one box, and no server is started for a build that could
    // not succeed.
    qputenv("SIM_ADB_FAIL_MATCH", "push");
    panel.refreshKernelAnalyzer();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel.exchangeUnderWay(); }));
    qunsetenv("SIM_ADB_FAIL_MATCH");
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_TRUE(driver.boxes()[0].text.contains(QRegularExpression(
        "^Failed to push include files to Android device\npush of " +
        QRegularExpression::escape(headers) + "/h\\.h to /data/tmp/VNBuild[^/]+/h" +
        QRegularExpression::escape(QFileInfo(headers).canonicalFilePath()) +
        "/h\\.h failed with exit code 1$")))
        << driver.boxes()[0].text.toStdString();
    EXPECT_EQ(panel.dispatcher().client().server().serverProcess(), nullptr);
    EXPECT_EQ(created.count(), 0);
    for (const QString& run : adbRuns()) {
        EXPECT_FALSE(run.contains("forward") || run.contains("VNServer32")) << run.toStdString();
    }

    // Pushed: the header is on the device before the server starts, and leaves it once the
    // refresh is over (here the stand-in starts no server, which the one box says).
    QFile::remove(adbLog);
    driver.clear();
    panel.refreshKernelAnalyzer();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel.exchangeUnderWay(); }));
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_TRUE(driver.boxes()[0].text.startsWith("Vornak server could not start."));
    // The failed start's forward and the headers go off the window's thread, whenever their adb
    // is done.
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] {
        return ServerInstance::endsUnderWay() == 0 && !adbRuns().filter("\trmdir\t").isEmpty();
    }));
    QStringList runs = adbRuns();
    runs.removeIf([](const QString& run) { return run.contains("\tforward\t--remove\t"); });
    const auto firstWith = [&runs](const QString& word) {
        for (int i = 0; i < runs.size(); ++i) {
            if (runs[i].contains(word)) {
                return i;
            }
        }
        return -1;
    };
    ASSERT_GE(firstWith("\tpush\t"), 0) << runs.join('\n').toStdString();
    EXPECT_LT(firstWith("\tpush\t"), firstWith("\tforward\ttcp:"));
    EXPECT_LT(firstWith("VNServer32"), firstWith("\trm\t-f\t/data/tmp/VNBuild"));
    EXPECT_TRUE(runs.last().startsWith("-s\tSER1\tshell\trmdir\t/data/tmp/VNBuild"))
        << runs.last().toStdString();
    // A run is logged as it starts: the last ones end before the device's folder goes with the
    // test's, which they would otherwise leave half removed in the temporary directory.
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([] {
        return workbenchtest::RunningChildrenOf(QString::fromLocal8Bit(qgetenv("SIM_ADB"))).empty();
    }));
    qunsetenv("SIM_ADB_DEVICES");
    qunsetenv("SIM_ADB_ROOT");
    qunsetenv("SIM_ADB_LOG");
}
