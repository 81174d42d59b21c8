// The analysis panel against the kit's VNServer64 on the kit's platform: a failed build's log, a
// two-kernel program, variables made by the variables dialog's own class and bound through the
// table, a run over 1024 work items with Auto local sizes, its results, the unbinding after it,
// the stored results of a kernel chosen again, and its output file opened from the results.
#include "analysis/KernelAnalyzerFacade.h"

#include "CallUntilOver.h"
#include "ChooseVariable.h"
#include "testing/EventsUntil.h"
#include "testing/ModalDriver.h"
#include "testing/PortRange.h"

#include "arguments/ArgumentEditors.h"
#include "support/MemoryRoom.h"
#include "variables/CachedVariable.h"
#include "variables/ShowBufferContentDialog.h"
#include "variables/ShowImageContentDialog.h"
#include "variables/VariableCreator.h"
#include "variables/VariableStore.h"

#include "common/Platform.h"
#include "engine/VornakBufferVariable.h"
#include "protocol/Frames.h"
#include "serverclient/Messenger.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace Zavik::OpenCL::Tools;
using workbenchtest::ModalDriver;

namespace {

const char* const kBrokenSource = "#error stop && go\nkernel void k(global int* x) {}\n";

const char* const kSource = R"CL(
__kernel void process(__global float* data, __local float* tmp, __read_only image2d_t img,
                      sampler_t s, float scale) {
    size_t i = get_global_id(0);
    size_t l = get_local_id(0);
    tmp[l] = data[i];
    float4 p = read_imagef(img, s, (int2)(0, 0));
    data[i] = tmp[l] * scale + p.x;
}

__kernel void other(__global int* x) {
    x[get_global_id(0)] = 1;
}
)CL";

// A left click on a cell, as the user makes it: the press is recorded, then the click acts.
void clickCell(QTableWidget* table, int row, int column, Qt::MouseButton button = Qt::LeftButton) {
    const QPoint at = table->visualItemRect(table->item(row, column)).center();
    QTest::mousePress(table->viewport(), button, Qt::NoModifier, at);
    QTest::mouseRelease(table->viewport(), button, Qt::NoModifier, at);
}

ModalDriver::Handler choose(const QString& name) {
    return [name](QDialog* dialog) { ChooseVariable(dialog, name); };
}

class ServerPanel : public testing::Test {
protected:
    void SetUp() override {
        mOldPath = qgetenv("PATH");
        const QByteArray bin = qgetenv("KIT_BIN_DIR");
        ASSERT_FALSE(bin.isEmpty());
        qputenv("PATH", bin + ":" + mOldPath);
        panel = std::make_unique<KernelAnalyzerFacade>(nullptr);
        panel->connection().ackWait().set(120000);
        panel->resize(900, 700);
        panel->show();
        // A range of its own, so that tests running beside this one rarely meet it.
        const unsigned first = workbenchtest::OwnPortRangeStart(2) + 200;
        panel->setKernelAnalyzerFacadeData(DEVICE_CPU, "", "", kBrokenSource, "", first,
                                           first + 400);
        panel->setVariableLists(&store);
        VariableCreator::GetInstance(nullptr)->Initialize(&store);
    }
    void TearDown() override {
        panel.reset();
        store.clear();
        qputenv("PATH", mOldPath);
    }

    ModalDriver driver;
    std::unique_ptr<KernelAnalyzerFacade> panel;
    VariableStore store;
    const QList<CachedVariable*>& buffers = store.buffers();
    const QList<CachedVariable*>& images = store.images();
    const QList<CachedVariable*>& samplers = store.samplers();
    QTemporaryDir scratch;
    QByteArray mOldPath;
};

} // namespace

// A refresh and a kernel choice start their exchanges and return: nothing of the server's answer
// is there until the test's own event loop runs, and a command meanwhile is taken up once the
// exchange under way is over. A panel closed in the middle of an exchange goes cleanly.
TEST_F(ServerPanel, ExchangesAnswerThroughTheCallersOwnEventLoop) {
    panel->setKernelAnalyzerFacadeData(DEVICE_CPU, "", "", kSource, "",
                                       panel->connection().client().server().minPort(),
                                       panel->connection().client().server().maxPort());
    QSignalSpy over(panel.get(), &KernelAnalyzerFacade::exchangesOver);
    panel->refreshKernelAnalyzer();
    // Its server is on its way up, or listing the kernels.
    EXPECT_TRUE(panel->isBusy());
    EXPECT_EQ(panel->view().kernelComboBox()->count(), 0);
    // Chosen while the kernels are being listed: chosen once they are in.
    panel->setSelectedKernel("other");
    EXPECT_EQ(panel->view().kernelComboBox()->count(), 0);
    ASSERT_TRUE(over.wait(120000));
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    EXPECT_EQ(panel->view().kernelComboBox()->count(), 3);
    EXPECT_EQ(panel->view().kernelComboBox()->currentText(), "other");
    EXPECT_TRUE(panel->kernelSelected());
    EXPECT_EQ(panel->view().argumentsTable()->rowCount(), 1);

    // A choice, and another asked while it is under way: the last one is the panel's.
    over.clear();
    panel->setSelectedKernel("process");
    EXPECT_TRUE(panel->isBusy());
    EXPECT_EQ(panel->view().argumentsTable()->rowCount(), 1);
    panel->setSelectedKernel("other");
    panel->setSelectedKernel("process");
    ASSERT_TRUE(over.wait(120000));
    EXPECT_FALSE(panel->isBusy());
    EXPECT_TRUE(panel->kernelSelected());
    EXPECT_EQ(panel->view().argumentsTable()->rowCount(), 5);
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();

    // The panel goes while a refresh waits for the server, then while a choice does: nothing of
    // the exchange reaches the panel that went, and the server goes with it.
    const std::function<void()> exchanges[] = {
        [&] { panel->refreshKernelAnalyzer(); },
        [&] { panel->setSelectedKernel("other"); },
    };
    for (const auto& exchange : exchanges) {
        exchange();
        ASSERT_TRUE(panel->isBusy());
        panel.reset();
        QTest::qWait(200);
        EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
        panel = std::make_unique<KernelAnalyzerFacade>(nullptr);
        panel->setKernelAnalyzerFacadeData(DEVICE_CPU, "", "", kSource, "",
                                           workbenchtest::OwnPortRangeStart(2) + 200,
                                           workbenchtest::OwnPortRangeStart(2) + 600);
        panel->refreshKernelAnalyzer();
        ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
        ASSERT_EQ(panel->view().kernelComboBox()->count(), 3);
    }
}

TEST_F(ServerPanel, WholeRoadFromRefreshToResults) {
    // A failed build: its whole log, "&&" included, in the box; no kernels.
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    ASSERT_TRUE(panel->isServerActive());
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].title, "Error!");
    EXPECT_TRUE(driver.boxes()[0].text.startsWith(
        "Build failed, can't analyze kernels\nBuild fail log:\n"));
    EXPECT_TRUE(driver.boxes()[0].text.contains("stop && go"))
        << driver.boxes()[0].text.toStdString();
    EXPECT_EQ(panel->view().kernelComboBox()->count(), 0);

    driver.clear();
    panel->setKernelAnalyzerFacadeData(DEVICE_CPU, "", "", kSource, "",
                                       panel->connection().client().server().minPort(),
                                       panel->connection().client().server().maxPort());
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    ASSERT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    ASSERT_EQ(panel->view().kernelComboBox()->count(), 3);
    QStringList kernels;
    for (int i = 0; i < 3; ++i) {
        kernels << panel->view().kernelComboBox()->itemText(i);
    }
    EXPECT_EQ(kernels[0], "--Please Select--");
    EXPECT_TRUE(kernels.contains("process"));
    EXPECT_TRUE(kernels.contains("other"));

    panel->setSelectedKernel("process");
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    ASSERT_TRUE(panel->kernelSelected());
    QTableWidget* arguments = panel->view().argumentsTable();
    ASSERT_EQ(arguments->rowCount(), 5);
    EXPECT_EQ(arguments->item(0, 3)->text(), "float*");
    EXPECT_EQ(arguments->item(1, 1)->text(), "__local");
    EXPECT_EQ(arguments->item(2, 3)->text(), "image2d_t");
    EXPECT_EQ(arguments->item(3, 3)->text(), "sampler_t");
    EXPECT_EQ(arguments->item(4, 3)->text(), "float");

    // Variables made by the variables dialog's own class.
    const QString picture = scratch.filePath("in.png");
    QImage pixels(4, 4, QImage::Format_RGB32);
    pixels.fill(qRgb(255, 0, 0));
    ASSERT_TRUE(pixels.save(picture));
    VariableCreator* variables = VariableCreator::GetInstance(nullptr);
    const std::unique_ptr<DataTypesDetailsStruct> floatRow(
        VariableTypeTable::TypeDetailsByName("float"));
    variables->AddNewBuffer("__global", floatRow.get(), "data", "", false, true, "NONE",
                            "CL_MEM_USE_HOST_PTR", 1024, ARG_INOUT, true);
    variables->AddNewImage("image2d_t", "img", picture, "READ_ONLY", 4, 4, "CL_UNORM_INT8",
                           "CL_RGBA", ARG_INPUT, "CL_MEM_USE_HOST_PTR", false);
    variables->AddNewSampler("s", false, "CL_ADDRESS_CLAMP_TO_EDGE", "CL_FILTER_NEAREST");
    ASSERT_EQ(buffers.size(), 1);
    ASSERT_EQ(images.size(), 1);
    ASSERT_EQ(samplers.size(), 1);

    // Bound through the table: a right-button press opens nothing, a left click the dialog.
    clickCell(arguments, 0, 5, Qt::RightButton);
    EXPECT_TRUE(driver.dialogTitles().empty());
    for (const auto& [row, name] : {std::pair<int, QString>{0, "data"}, {2, "img"}, {3, "s"}}) {
        driver.queue(choose(name));
        clickCell(arguments, row, 5);
        EXPECT_EQ(arguments->item(row, 5)->text(), name);
    }
    EXPECT_EQ(driver.pendingHandlers(), 0u);
    auto* local = qobject_cast<LocalBufferLineEdit*>(arguments->cellWidget(1, 5));
    ASSERT_NE(local, nullptr);
    QSignalSpy saved(&store, &VariableStore::variablesChanged);
    local->setText("256");
    emit local->doneEditingTableLine(local);
    // The window saves on the store's signal: the buffer the table adds is signalled once.
    EXPECT_EQ(saved.count(), 1);
    auto* scale = qobject_cast<UniformLineEdit*>(arguments->cellWidget(4, 5));
    ASSERT_NE(scale, nullptr);
    scale->setText("2");
    emit scale->doneEditingTableLine(scale);
    ASSERT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    ASSERT_EQ(buffers.size(), 2); // the hidden __local buffer joined the list
    EXPECT_EQ(buffers[1]->getVariable()->Name(), "__Temp__Local__Buffer__For__tmp");

    panel->setGroupSizesFromString("1024;0;0;Auto;0;0");
    panel->setIterationsText("3");
    panel->view().analyzeButton()->click();
    EXPECT_FALSE(panel->view().analyzeButton()->isEnabled());
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isAnalysisRunning(); }));
    ASSERT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    EXPECT_TRUE(panel->view().analyzeButton()->isEnabled());
    EXPECT_FALSE(panel->view().progressDialog()->isVisible());

    // Every local size that divides 1024 within the device's limits: several configurations.
    const auto& results = panel->results();
    ASSERT_GE(results.size(), 2u);
    EXPECT_EQ(panel->view().configComboBox()->count(), static_cast<int>(results.size()) + 1);
    std::size_t best = 0;
    std::size_t worst = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].globalX, 1024u);
        EXPECT_EQ(results[i].totalSamples.size(), 3u);
        if (results[i].totalMedian < results[best].totalMedian) {
            best = i;
        }
        if (results[i].totalMedian > results[worst].totalMedian) {
            worst = i;
        }
    }
    EXPECT_EQ(panel->view().bestConfigEdit()->text(),
              panel->view().configComboBox()->itemText(int(best) + 1));
    EXPECT_EQ(panel->view().worstConfigEdit()->text(),
              panel->view().configComboBox()->itemText(int(worst) + 1));
    EXPECT_EQ(panel->view().configComboBox()->currentIndex(), int(best) + 1);
    EXPECT_EQ(panel->view().mainTabs()->currentIndex(), 1);
    EXPECT_EQ(panel->view().statisticsTable()->rowCount(), 5);
    EXPECT_EQ(panel->view().iterationTable()->rowCount(), 3);
    // The buffer and the image have rows; the input image shows its own file.
    ASSERT_EQ(panel->view().variableTimesTable()->rowCount(), 2);
    EXPECT_EQ(panel->view().variableTimesTable()->item(0, 0)->text(), "data");
    const QString output = panel->view().variableTimesTable()->item(0, 3)->text();
    EXPECT_TRUE(output.endsWith(".csv")) << output.toStdString();
    EXPECT_EQ(panel->view().variableTimesTable()->item(1, 0)->text(), "img");
    EXPECT_EQ(panel->view().variableTimesTable()->item(1, 3)->text(), picture);

    // The output file opens in the buffer viewer, which goes when it is closed.
    panel->view().resultsTabs()->setCurrentIndex(2);
    clickCell(panel->view().variableTimesTable(), 0, 3);
    auto viewers = panel->findChildren<ShowBufferContentDialog*>();
    ASSERT_EQ(viewers.size(), 1);
    EXPECT_GT(viewers[0]->table()->rowCount(), 0);
    viewers[0]->close();
    clickCell(panel->view().variableTimesTable(), 1, 3);
    auto pictures = panel->findChildren<ShowImageContentDialog*>();
    ASSERT_EQ(pictures.size(), 1);
    ASSERT_NE(pictures[0]->picture(), nullptr);
    EXPECT_EQ(pictures[0]->picture()->width(), 4);
    pictures[0]->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(panel->findChildren<ShowContentDialog*>().isEmpty());

    // Every argument was unbound after the run: a new analysis without arguments fails its
    // first configuration, which says why in the Error Log.
    {
        std::unique_ptr<Messenger> messenger(panel->connection().makeMessenger());
        driver.clear();
        EXPECT_EQ(AnalysisTesting::CallUntilOver(panel->connection().client(), *messenger,
                                                 FUNC_AnalyzeGroupSizes, {U64Payload(2)}),
                  "");
        EXPECT_EQ(driver.dialogTitles(), std::vector<QString>{"Error Log"});
    }

    // Choosing the kernel again shows its stored results.
    const QString bestText = panel->view().bestConfigEdit()->text();
    panel->view().configComboBox()->setCurrentIndex(int(worst) + 1);
    emit panel->view().configComboBox()->activated(int(worst) + 1);
    panel->setSelectedKernel("other");
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    EXPECT_EQ(panel->view().argumentsTable()->rowCount(), 1);
    EXPECT_EQ(panel->view().configComboBox()->count(), 1);
    panel->setSelectedKernel("process");
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    EXPECT_EQ(panel->view().configComboBox()->count(), static_cast<int>(results.size()) + 1);
    EXPECT_EQ(panel->view().configComboBox()->currentIndex(), int(worst) + 1);
    EXPECT_EQ(panel->view().bestConfigEdit()->text(), bestText);
    EXPECT_EQ(panel->view().argumentsTable()->item(0, 5)->text(), "data");
}

// A kernel that faults ends the panel's server, and the user reads in the server's error log
// which kernel crashed, in which configuration and with which signal.
TEST_F(ServerPanel, KernelThatFaultsIsNamedToTheUser) {
    const char* const faulting =
        "__kernel void far(__global int* a) { a[get_global_id(0) * 268435456] = 1; }\n";
    panel->setKernelAnalyzerFacadeData(DEVICE_CPU, "", "", faulting, "",
                                       panel->connection().client().server().minPort(),
                                       panel->connection().client().server().maxPort());
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    ASSERT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    panel->setSelectedKernel("far");
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    ASSERT_TRUE(panel->kernelSelected());
    const std::unique_ptr<DataTypesDetailsStruct> intRow(
        VariableTypeTable::TypeDetailsByName("int"));
    VariableCreator::GetInstance(nullptr)->AddNewBuffer("__global", intRow.get(), "a", "", false,
                                                        true, "NONE", "CL_MEM_USE_HOST_PTR", 4,
                                                        ARG_INOUT, true);
    driver.queue(choose("a"));
    clickCell(panel->view().argumentsTable(), 0, 5);
    ASSERT_EQ(panel->view().argumentsTable()->item(0, 5)->text(), "a");

    // The run's progress dialog comes first and is left as the driver leaves it; the error log
    // is read.
    QString shown;
    std::function<void(QDialog*)> readLog = [&](QDialog* dialog) {
        if (dialog->windowTitle() != "Error Log") {
            dialog->reject();
            driver.queue(readLog);
            return;
        }
        const auto* view = dialog->findChild<QTextEdit*>();
        shown = view != nullptr ? view->toPlainText() : "<no text view>";
        dialog->accept();
    };
    driver.queue(readLog);
    panel->setGroupSizesFromString("4;0;0;1;0;0");
    panel->setIterationsText("1");
    panel->view().analyzeButton()->click();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !shown.isEmpty(); }));
    EXPECT_EQ(shown, "Vornak server exited with error: Kernel far crashed with SIGSEGV in "
                     "configuration G(4,0,0):L(1,0,0)\n");
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isAnalysisRunning(); }));
    // The Error Log is the one window: the run's cut connection says nothing more. The panel
    // keeps its kernel and bindings for the next Analyze, which starts a new server.
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    EXPECT_FALSE(panel->isServerActive());
    EXPECT_TRUE(panel->view().analyzeButton()->isEnabled());
    EXPECT_EQ(panel->view().kernelComboBox()->currentText(), "far");
    EXPECT_EQ(panel->view().argumentsTable()->item(0, 5)->text(), "a");
    shown.clear();
    driver.queue(readLog);
    panel->view().analyzeButton()->click();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !shown.isEmpty(); }));
    EXPECT_TRUE(shown.endsWith("Kernel far crashed with SIGSEGV in configuration "
                               "G(4,0,0):L(1,0,0)\n"))
        << shown.toStdString();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isAnalysisRunning(); }));
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
}

namespace {

// The texts of the Error Log windows the driver reads, one for each queueOne (the first at
// construction); the other dialogs that come meanwhile are rejected.
class ErrorLogReader {
public:
    explicit ErrorLogReader(ModalDriver& driver) : mDriver(driver) { queueOne(); }

    const QStringList& texts() const { return mTexts; }
    // Reads one more Error Log window.
    void queueOne() {
        mDriver.queue([this](QDialog* dialog) {
            if (dialog->windowTitle() != "Error Log") {
                dialog->reject();
                queueOne();
                return;
            }
            const auto* view = dialog->findChild<QTextEdit*>();
            mTexts << (view != nullptr ? view->toPlainText() : "<no text view>");
            dialog->accept();
        });
    }

private:
    ModalDriver& mDriver;
    QStringList mTexts;
};

// A buffer of `count` ints the user made, bound to row `row` of the table.
void bindIntBuffer(QTableWidget* arguments, ModalDriver& driver, const QString& name,
                   unsigned count, int row) {
    const std::unique_ptr<DataTypesDetailsStruct> intRow(
        VariableTypeTable::TypeDetailsByName("int"));
    VariableCreator::GetInstance(nullptr)->AddNewBuffer("__global", intRow.get(), name, "", false,
                                                        true, "NONE", "CL_MEM_USE_HOST_PTR", count,
                                                        ARG_INOUT, true);
    driver.queue(choose(name));
    clickCell(arguments, row, 5);
    ASSERT_EQ(arguments->item(row, 5)->text(), name);
}

} // namespace

// A kernel that writes just past the end of its buffer is named in the Error Log with the buffer;
// the server serves on and the panel keeps its kernel, bindings and sizes: the next Analyze runs.
TEST_F(ServerPanel, AReachOutsideABufferIsNamedAndThePanelStaysAsItWas) {
    const char* const source = "__kernel void near(__global int* o) { o[get_global_id(0)] = 7; }\n";
    panel->setKernelAnalyzerFacadeData(DEVICE_CPU, "", "", source, "",
                                       panel->connection().client().server().minPort(),
                                       panel->connection().client().server().maxPort());
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    ASSERT_TRUE(panel->kernelSelected());
    ASSERT_NO_FATAL_FAILURE(bindIntBuffer(panel->view().argumentsTable(), driver, "o", 1000, 0));

    ErrorLogReader logs(driver);
    panel->setGroupSizesFromString("1100;0;0;0;Auto;Auto");
    panel->setIterationsText("2");
    panel->view().analyzeButton()->click();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !logs.texts().isEmpty(); }));
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isAnalysisRunning(); }));
    EXPECT_EQ(logs.texts(),
              QStringList{"Failed to analyze the kernel with global group size 1100, local group "
                          "size 0, iteration 0:\nKernel near wrote past the end of buffer o "
                          "(1000 elements) in configuration G(1100,0,0):L(0,0,0)"});
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    EXPECT_TRUE(panel->isServerActive());
    EXPECT_TRUE(panel->view().analyzeButton()->isEnabled());
    EXPECT_EQ(panel->view().kernelComboBox()->currentText(), "near");
    EXPECT_EQ(panel->view().argumentsTable()->item(0, 5)->text(), "o");
    EXPECT_EQ(panel->getGroupSizesAsString(), "1100;0;0;0;Auto;Auto");

    panel->setGroupSizesFromString("1000;0;0;0;Auto;Auto");
    panel->view().analyzeButton()->click();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isAnalysisRunning(); }));
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    ASSERT_EQ(panel->results().size(), 1u);
    EXPECT_EQ(panel->results()[0].globalX, 1000u);
}

// A run whose kernel never ends is stopped by closing its progress window, by its close button or
// by Escape: the server ends, the Error Log names the kernel that was still running and where,
// and Analyze is enabled again. The next Analyze starts a new server and uploads again.
TEST_F(ServerPanel, ClosingTheProgressWindowStopsTheRunAndNamesTheKernel) {
    const char* const source = "__kernel void e(__global int* a, int spin) {\n"
                               "  int i = get_global_id(0);\n"
                               "  if (spin) { for (;;) { a[i] += 1; } }\n"
                               "  a[i] = 5;\n"
                               "}\n";
    panel->setKernelAnalyzerFacadeData(DEVICE_CPU, "", "", source, "",
                                       panel->connection().client().server().minPort(),
                                       panel->connection().client().server().maxPort());
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    ASSERT_TRUE(panel->kernelSelected());
    QTableWidget* arguments = panel->view().argumentsTable();
    ASSERT_NO_FATAL_FAILURE(bindIntBuffer(arguments, driver, "a", 4, 0));
    const auto spinCell = [&] {
        return qobject_cast<UniformLineEdit*>(arguments->cellWidget(1, 5));
    };
    ASSERT_NE(spinCell(), nullptr);
    spinCell()->setText("1");
    emit spinCell()->doneEditingTableLine(spinCell());
    panel->setGroupSizesFromString("4;0;0;1;Auto;Auto");
    panel->setIterationsText("1");

    const struct {
        const char* name;
        std::function<void(QProgressDialog*)> close;
    } ways[] = {
        {"close button", [](QProgressDialog* progress) { progress->close(); }},
        {"Escape", [](QProgressDialog* progress) { QTest::keyClick(progress, Qt::Key_Escape); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        ErrorLogReader logs(driver);
        panel->view().analyzeButton()->click();
        QProgressDialog* progress = panel->view().progressDialog();
        ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return progress->isVisible(); }));
        ASSERT_TRUE(panel->isServerActive());
        // The kernel has started by the time its configuration's first progress report would
        // follow it; it sends none, so a moment is given instead.
        workbenchtest::ProcessEventsUntil([] { return false; }, 1500);
        way.close(progress);
        ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isAnalysisRunning(); }));
        ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !logs.texts().isEmpty(); }));
        // What ran, named once; nothing of the server's own end.
        EXPECT_EQ(logs.texts(),
                  QStringList{"Kernel e was still running in configuration G(4,0,0):L(1,0,0)"});
        EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
        EXPECT_FALSE(panel->isServerActive());
        EXPECT_FALSE(progress->isVisible());
        EXPECT_TRUE(panel->view().analyzeButton()->isEnabled());
        EXPECT_EQ(arguments->item(0, 5)->text(), "a");
        EXPECT_EQ(spinCell()->text(), "1");
    }

    // The kernel told to end: a new server runs it to its results, the run going on once the
    // server has started.
    spinCell()->setText("0");
    emit spinCell()->doneEditingTableLine(spinCell());
    panel->view().analyzeButton()->click();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] {
        return !panel->isAnalysisRunning() &&
               !panel->connection().client().server().serverStarting();
    }));
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    EXPECT_TRUE(panel->isServerActive());
    ASSERT_EQ(panel->results().size(), 1u);
    EXPECT_EQ(panel->results()[0].globalX, 4u);
}

namespace {

// A two-dimensional matrix product that scales and accumulates into c, its element type named
// through a typedef: c = alpha a b + beta c over ni x nj, a being ni x nk and b nk x nj.
const char* const kGemmSource =
    "typedef float DATA_TYPE;\n"
    "__kernel void gemm(__global DATA_TYPE* a, __global DATA_TYPE* b, __global DATA_TYPE* c,\n"
    "                   DATA_TYPE alpha, DATA_TYPE beta, int ni, int nj, int nk) {\n"
    "  int j = get_global_id(0);\n"
    "  int i = get_global_id(1);\n"
    "  if (i < ni && j < nj) {\n"
    "    c[i * nj + j] *= beta;\n"
    "    for (int k = 0; k < nk; k++) {\n"
    "      c[i * nj + j] += alpha * a[i * nk + k] * b[k * nj + j];\n"
    "    }\n"
    "  }\n"
    "}\n";
constexpr int kNi = 16;
constexpr int kNj = 24;
constexpr int kNk = 8;
constexpr float kAlpha = 1.5f;
constexpr float kBeta = 0.5f;

// Small values, so that every sum is exact whatever the order of its terms.
std::vector<float> gemmValues(int count, int seed) {
    std::vector<float> values(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        values[static_cast<std::size_t>(i)] = float((i * seed) % 7 - 3);
    }
    return values;
}

// A values CSV file of `values` at `path`, one a line; its path.
QString valuesFile(const QString& path, const std::vector<float>& values) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    for (float value : values) {
        file.write(QByteArray::number(double(value)) + "\n");
    }
    return path;
}

// c after one run of the kernel by a plain OpenCL host on the kit's platform.
std::vector<float> gemmOnce() {
    std::vector<float> a = gemmValues(kNi * kNk, 3);
    std::vector<float> b = gemmValues(kNk * kNj, 5);
    std::vector<float> c = gemmValues(kNi * kNj, 2);
    cl_platform_id platform = GetOCLPlatform(kZavikPlatformName);
    cl_device_id device = nullptr;
    EXPECT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &device, nullptr), CL_SUCCESS);
    cl_int code = CL_SUCCESS;
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &code);
    cl_command_queue queue = clCreateCommandQueue(context, device, 0, &code);
    const char* source = kGemmSource;
    cl_program program = clCreateProgramWithSource(context, 1, &source, nullptr, &code);
    EXPECT_EQ(clBuildProgram(program, 1, &device, "", nullptr, nullptr), CL_SUCCESS);
    cl_kernel kernel = clCreateKernel(program, "gemm", &code);
    cl_mem memory[3] = {};
    std::vector<float>* arrays[3] = {&a, &b, &c};
    for (int m = 0; m < 3; ++m) {
        memory[m] = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                                   arrays[m]->size() * sizeof(float), arrays[m]->data(), &code);
        EXPECT_EQ(clSetKernelArg(kernel, cl_uint(m), sizeof(cl_mem), &memory[m]), CL_SUCCESS);
    }
    const int sizes[3] = {kNi, kNj, kNk};
    EXPECT_EQ(clSetKernelArg(kernel, 3, sizeof kAlpha, &kAlpha), CL_SUCCESS);
    EXPECT_EQ(clSetKernelArg(kernel, 4, sizeof kBeta, &kBeta), CL_SUCCESS);
    for (cl_uint s = 0; s < 3; ++s) {
        EXPECT_EQ(clSetKernelArg(kernel, 5 + s, sizeof(int), &sizes[s]), CL_SUCCESS);
    }
    const size_t global[2] = {kNj, kNi};
    EXPECT_EQ(
        clEnqueueNDRangeKernel(queue, kernel, 2, nullptr, global, nullptr, 0, nullptr, nullptr),
        CL_SUCCESS);
    EXPECT_EQ(clEnqueueReadBuffer(queue, memory[2], CL_TRUE, 0, c.size() * sizeof(float), c.data(),
                                  0, nullptr, nullptr),
              CL_SUCCESS);
    for (cl_mem m : memory) {
        clReleaseMemObject(m);
    }
    clReleaseKernel(kernel);
    clReleaseProgram(program);
    clReleaseCommandQueue(queue);
    clReleaseContext(context);
    return c;
}

std::vector<float> csvFloats(const QString& path) {
    QFile file(path);
    std::vector<float> values;
    if (!file.open(QIODevice::ReadOnly)) {
        return values;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty()) {
            values.push_back(line.toFloat());
        }
    }
    return values;
}

} // namespace

// gemm over 24 x 16 work items, every local size in X and Y, three iterations each: the dump of c
// after each configuration is what one run of the kernel gives, as a plain host computes it,
// however many runs came before it.
TEST_F(ServerPanel, EachConfigurationsDumpIsOneRunOfIt) {
    panel->setKernelAnalyzerFacadeData(DEVICE_CPU, "", "", kGemmSource, "",
                                       panel->connection().client().server().minPort(),
                                       panel->connection().client().server().maxPort());
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    ASSERT_TRUE(panel->kernelSelected());
    QTableWidget* arguments = panel->view().argumentsTable();
    const std::unique_ptr<DataTypesDetailsStruct> floatRow(
        VariableTypeTable::TypeDetailsByName("float"));
    const struct {
        const char* name;
        int count;
        int seed;
        int mode;
    } buffers[] = {{"a", kNi * kNk, 3, ARG_INPUT},
                   {"b", kNk * kNj, 5, ARG_INPUT},
                   {"c", kNi * kNj, 2, ARG_INOUT}};
    for (int row = 0; row < 3; ++row) {
        VariableCreator::GetInstance(nullptr)->AddNewBuffer(
            "__global", floatRow.get(), buffers[row].name,
            valuesFile(scratch.filePath(QString(buffers[row].name) + ".csv"),
                       gemmValues(buffers[row].count, buffers[row].seed)),
            false, false, "NONE", "CL_MEM_USE_HOST_PTR",
            static_cast<unsigned long>(buffers[row].count), buffers[row].mode,
            buffers[row].mode != ARG_INPUT);
        driver.queue(choose(buffers[row].name));
        clickCell(arguments, row, 5);
        ASSERT_EQ(arguments->item(row, 5)->text(), buffers[row].name);
    }
    const QString values[] = {QString::number(double(kAlpha)), QString::number(double(kBeta)),
                              QString::number(kNi), QString::number(kNj), QString::number(kNk)};
    for (int row = 3; row < 8; ++row) {
        auto* cell = qobject_cast<UniformLineEdit*>(arguments->cellWidget(row, 5));
        ASSERT_NE(cell, nullptr) << row;
        cell->setText(values[row - 3]);
        emit cell->doneEditingTableLine(cell);
    }
    panel->setGroupSizesFromString("24;16;1;Auto;Auto;1");
    panel->setIterationsText("3");
    panel->view().analyzeButton()->click();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isAnalysisRunning(); }));
    ASSERT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();

    const std::vector<float> once = gemmOnce();
    const auto& results = panel->results();
    ASSERT_GE(results.size(), 20u);
    for (const KernelAnalysisResults& record : results) {
        SCOPED_TRACE(std::to_string(record.localX) + "x" + std::to_string(record.localY));
        ASSERT_EQ(record.totalSamples.size(), 3u);
        EXPECT_EQ(csvFloats(QString::fromStdString(record.outputPaths.at("c"))), once);
    }
}

// The panel builds a source with a struct behind its packing line, yet the build's diagnostics
// name the lines the editor shows.
TEST_F(ServerPanel, BuildErrorsOfASourceWithAStructNameTheEditorsLines) {
    const char* const source = "typedef struct { char c; int n; } S;\n"
                               "__kernel void k(__global float* o, S s) {\n"
                               "  o[0] = s.n + DEFAULT_ORDER;\n"
                               "}\n";
    panel->setKernelAnalyzerFacadeData(DEVICE_CPU, "", "", source, "",
                                       panel->connection().client().server().minPort(),
                                       panel->connection().client().server().maxPort());
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    ASSERT_EQ(driver.boxes().size(), 1u);
    const QString text = driver.boxes()[0].text;
    EXPECT_TRUE(text.contains(":3:16: error: use of undeclared identifier 'DEFAULT_ORDER'"))
        << text.toStdString();
    EXPECT_FALSE(text.contains(":4:")) << text.toStdString();
}

// A by-value text is a value list, never a file's name: an int typed "7" reaches the kernel as 7,
// also while the working directory holds a file named "7" (whose four bytes read 42), and so
// does a vector's.
TEST_F(ServerPanel, AValueTypedIsTheValueNotAFileOfThatName) {
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(scratch.path()));
    const auto back = qScopeGuard([&] { QDir::setCurrent(before); });
    for (const char* name : {"7", "7,8"}) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("\x2A\x00\x00\x00\x2A\x00\x00\x00", 8));
    }
    panel->setKernelAnalyzerFacadeData(DEVICE_CPU, "", "",
                                       "kernel void put(global int* out, int v, int2 w) {\n"
                                       "    size_t i = get_global_id(0);\n"
                                       "    out[i] = i == 0 ? v : i == 1 ? w.x : w.y;\n"
                                       "}\n",
                                       "", panel->connection().client().server().minPort(),
                                       panel->connection().client().server().maxPort());
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    ASSERT_TRUE(panel->kernelSelected());
    QTableWidget* arguments = panel->view().argumentsTable();
    const std::unique_ptr<DataTypesDetailsStruct> intRow(
        VariableTypeTable::TypeDetailsByName("int"));
    VariableCreator::GetInstance(nullptr)->AddNewBuffer("__global", intRow.get(), "out", "", false,
                                                        true, "NONE", "CL_MEM_USE_HOST_PTR", 3,
                                                        ARG_OUTPUT, true);
    driver.queue(choose("out"));
    clickCell(arguments, 0, 5);
    ASSERT_EQ(arguments->item(0, 5)->text(), "out");
    const char* typed[] = {"7", "7,8"};
    for (int row = 1; row <= 2; ++row) {
        auto* cell = qobject_cast<UniformLineEdit*>(arguments->cellWidget(row, 5));
        ASSERT_NE(cell, nullptr);
        cell->setText(typed[row - 1]);
        QTest::keyClick(cell, Qt::Key_Return);
    }
    // What the table and a session show is what was typed.
    EXPECT_TRUE(panel->getAssignedVariablesByKernels().endsWith("v&4&7;w&4&7,8"))
        << panel->getAssignedVariablesByKernels().toStdString();
    panel->setGroupSizesFromString("3;0;0;1;0;0");
    panel->setIterationsText("1");
    panel->view().analyzeButton()->click();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isAnalysisRunning(); }));
    ASSERT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    ASSERT_EQ(panel->results().size(), 1u);
    EXPECT_EQ(csvFloats(QString::fromStdString(panel->results()[0].outputPaths.at("out"))),
              (std::vector<float>{7, 7, 8}));
}

// A server whose device takes less than this machine's (the runtime told to have 1 GiB: 256 MiB
// at most in one object, as a device may) refuses a larger buffer as soon as its head arrives and
// cuts the transfer: the user reads one box that names the argument, its size and what failed,
// the server's own reason included, never a chain of time-outs. The server serves on.
TEST_F(ServerPanel, AnArgumentTheServerRefusesIsNamedInOneBox) {
    const char* const source = "__kernel void k(__global int* big) { big[0] = 1; }\n";
    panel->setKernelAnalyzerFacadeData(DEVICE_CPU, "", "", source, "",
                                       panel->connection().client().server().minPort(),
                                       panel->connection().client().server().maxPort());
    qputenv("POCL_MEMORY_LIMIT", "1");
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    qunsetenv("POCL_MEMORY_LIMIT");
    ASSERT_TRUE(panel->kernelSelected());
    constexpr unsigned kCount = 80000000; // 320 MB
    ASSERT_NO_FATAL_FAILURE(
        bindIntBuffer(panel->view().argumentsTable(), driver, "big", kCount, 0));
    panel->setGroupSizesFromString("1;0;0;1;0;0");
    panel->setIterationsText("1");
    driver.clear();
    panel->view().analyzeButton()->click();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isAnalysisRunning(); }));
    ASSERT_EQ(driver.boxes().size(), 1u);
    const QString text = driver.boxes()[0].text;
    EXPECT_EQ(driver.boxes()[0].title, "Error!");
    EXPECT_TRUE(text.startsWith("Failed to bind argument 0 \"big\" (32000")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nThe connection to the server failed: ")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nThe server: Refused an argument of 32000")) << text.toStdString();
    EXPECT_TRUE(panel->view().analyzeButton()->isEnabled());
    EXPECT_TRUE(panel->isServerActive());

    // A buffer the server's device takes binds and runs on the same server.
    driver.clear();
    VornakBufferVariable* big = nullptr;
    for (CachedVariable* held : buffers) {
        if (held->getVariable()->Name() == "big") {
            big = dynamic_cast<VornakBufferVariable*>(held->getVariable());
        }
    }
    ASSERT_NE(big, nullptr);
    big->UpdateProperties("big", "__global", "NONE", VORNAK_INT, 1, "int", 1000, "", false, true,
                          ARG_INOUT, "CL_MEM_USE_HOST_PTR", true);
    panel->view().analyzeButton()->click();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isAnalysisRunning(); }));
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    EXPECT_EQ(panel->results().size(), 1u);
}

// Under a memory limit of the test's own (the process's address space, as a small machine or a
// container bounds it), a buffer whose values file is larger than what is left is refused before
// it is built or read: one box names the argument, its size and what is free, and the panel
// answers after it (the same kernel with a buffer that fits runs on the same server).
TEST_F(ServerPanel, ABufferLargerThanTheMemoryLeftIsRefusedInOneBox) {
    const char* const source = "__kernel void k(__global int* big) { big[0] = 1; }\n";
    panel->setKernelAnalyzerFacadeData(DEVICE_CPU, "", "", source, "",
                                       panel->connection().client().server().minPort(),
                                       panel->connection().client().server().maxPort());
    // The server starts before the limit: it is not the workbench's memory.
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    ASSERT_TRUE(panel->kernelSelected());
    constexpr unsigned kCount = 150000000; // 600 MB
    const QString values = scratch.filePath("big.bin");
    {
        QFile file(values);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(kCount) * 4)); // sparse: no disk taken
    }
    const std::unique_ptr<DataTypesDetailsStruct> intRow(
        VariableTypeTable::TypeDetailsByName("int"));
    VariableCreator::GetInstance(nullptr)->AddNewBuffer("__global", intRow.get(), "big", values,
                                                        false, false, "NONE", "CL_MEM_USE_HOST_PTR",
                                                        kCount, ARG_INOUT, true);
    driver.queue(choose("big"));
    clickCell(panel->view().argumentsTable(), 0, 5);
    ASSERT_EQ(panel->view().argumentsTable()->item(0, 5)->text(), "big");

    // What the process holds now and 256 MiB more.
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
    const auto restore = qScopeGuard([&] { setrlimit(RLIMIT_AS, &before); });
    {
        QFile status("/proc/self/status");
        ASSERT_TRUE(status.open(QIODevice::ReadOnly));
        const int64_t held = KilobytesOf(status.readAll().toStdString(), "VmSize");
        ASSERT_GT(held, 0);
        rlimit limited = before;
        limited.rlim_cur = rlim_t(held) * 1024 + (rlim_t(256) << 20);
        ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
    }
    const MemoryRoom room = FreeMemory();
    EXPECT_LE(room.bytes, uint64_t(256) << 20);

    panel->setGroupSizesFromString("1;0;0;1;0;0");
    panel->setIterationsText("1");
    driver.clear();
    panel->view().analyzeButton()->click();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isAnalysisRunning(); }));
    ASSERT_EQ(driver.boxes().size(), 1u);
    const QString text = driver.boxes()[0].text;
    EXPECT_EQ(driver.boxes()[0].title, "Error!");
    EXPECT_TRUE(text.startsWith("Argument big: Buffer 'big' holds 600000000 bytes, more than the "
                                "workbench can still take: "))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(" bytes are free (the process's address-space limit). Its values "
                              "were not read."))
        << text.toStdString();
    EXPECT_TRUE(panel->view().analyzeButton()->isEnabled());
    EXPECT_TRUE(panel->isServerActive());

    // The panel answers: a buffer that fits runs, under the same limit.
    driver.clear();
    for (CachedVariable* held : buffers) {
        if (auto* big = dynamic_cast<VornakBufferVariable*>(held->getVariable());
            big != nullptr && big->Name() == "big") {
            big->UpdateProperties("big", "__global", "NONE", VORNAK_INT, 1, "int", 1000, "", false,
                                  true, ARG_INOUT, "CL_MEM_USE_HOST_PTR", true);
        }
    }
    panel->view().analyzeButton()->click();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isAnalysisRunning(); }));
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    EXPECT_EQ(panel->results().size(), 1u);
}

// A panel closed while its server starts (a tab closed, a session loaded anew): the server ends
// with it, and nothing of the refresh (its build, a box, the server taken as created) comes
// afterwards.
TEST_F(ServerPanel, APanelClosedWhileItsServerStartsEndsItAndDoesNothingMore) {
    panel->setKernelAnalyzerFacadeData(DEVICE_CPU, "", "", kSource, "",
                                       panel->connection().client().server().minPort(),
                                       panel->connection().client().server().maxPort());
    int created = 0;
    QObject::connect(panel.get(), &KernelAnalyzerFacade::ServerCreated, [&created] { ++created; });
    panel->refreshKernelAnalyzer();
    // The refresh returned with the server on its way up.
    EXPECT_TRUE(panel->connection().client().server().serverStarting());
    EXPECT_FALSE(panel->isServerActive());
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] {
        const QProcess* process = panel->connection().client().server().serverProcess();
        return process != nullptr && process->state() == QProcess::Running;
    }));
    const auto pid =
        static_cast<pid_t>(panel->connection().client().server().serverProcess()->processId());
    panel.reset();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([pid] { return ::kill(pid, 0) != 0; }));
    // Past the moment its first ping would have come.
    workbenchtest::ProcessEventsUntil([] { return false; }, 2000);
    EXPECT_EQ(created, 0);
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
}

// A panel closed while its server is held by a kernel that never ends, and does not end on the
// abort either (stopped, it takes nothing in): the close returns at once, and the test's own loop
// turns while the server is given its grace; then it is killed, and the dumps of the run before,
// which it could not remove, go.
TEST_F(ServerPanel, APanelClosedWhileItsServerDoesNotEndGoesAtOnceAndItsServerAfterItsGrace) {
    const char* const source = "__kernel void e(__global int* a, int spin) {\n"
                               "  int i = get_global_id(0);\n"
                               "  if (spin) { for (;;) { a[i] += 1; } }\n"
                               "  a[i] = 5;\n"
                               "}\n";
    panel->setKernelAnalyzerFacadeData(DEVICE_CPU, "", "", source, "",
                                       panel->connection().client().server().minPort(),
                                       panel->connection().client().server().maxPort());
    panel->refreshKernelAnalyzer();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    ASSERT_TRUE(panel->kernelSelected());
    QTableWidget* arguments = panel->view().argumentsTable();
    ASSERT_NO_FATAL_FAILURE(bindIntBuffer(arguments, driver, "a", 4, 0));
    const auto spin = [&](const char* value) {
        auto* cell = qobject_cast<UniformLineEdit*>(arguments->cellWidget(1, 5));
        ASSERT_NE(cell, nullptr);
        cell->setText(value);
        emit cell->doneEditingTableLine(cell);
    };
    panel->setGroupSizesFromString("4;0;0;1;Auto;Auto");
    panel->setIterationsText("1");
    // A run that ends leaves its dump.
    ASSERT_NO_FATAL_FAILURE(spin("0"));
    panel->view().analyzeButton()->click();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isAnalysisRunning(); }));
    ASSERT_EQ(panel->results().size(), 1u) << driver.boxes().size();
    const QString dump = QString::fromStdString(panel->results()[0].outputPaths.at("a"));
    ASSERT_TRUE(QFile::exists(dump)) << dump.toStdString();

    ASSERT_NO_FATAL_FAILURE(spin("1"));
    panel->view().analyzeButton()->click();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil(
        [&] { return panel->view().progressDialog()->isVisible(); }));
    const auto pid =
        static_cast<pid_t>(panel->connection().client().server().serverProcess()->processId());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const auto release = qScopeGuard([pid] {
        if (::kill(pid, 0) == 0) {
            ::kill(pid, SIGKILL);
        }
    });

    panel.reset();
    // Its end is under way, and only the test's loop takes it further.
    EXPECT_GE(ServerInstance::endsUnderWay(), 1);
    EXPECT_EQ(::kill(pid, 0), 0);
    int turnsWhileItRan = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (::kill(pid, 0) == 0) {
            ++turnsWhileItRan;
        }
    });
    tick.start(10);
    ASSERT_TRUE(
        workbenchtest::ProcessEventsUntil([&] { return ServerInstance::endsUnderWay() == 0; }));
    EXPECT_GT(turnsWhileItRan, 0);
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_FALSE(QFile::exists(dump));
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
}
