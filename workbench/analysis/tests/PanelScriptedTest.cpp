// The analysis panel against a scripted server: the exact bytes of its program calls and of a
// run, a hand-written results block shown in the tables and exported byte for byte, long kernel
// names and full times shown whole, the boxes of the server's refusals, the refusals of Analyze,
// and a results block that cannot be read.
#include "analysis/KernelAnalyzerFacade.h"

#include "ChooseVariable.h"
#include "ScriptedServer.h"
#include "testing/ChildProcesses.h"
#include "testing/EventsUntil.h"
#include "testing/ModalDriver.h"
#include "testing/TextFit.h"

#include "support/FileSizeLimit.h"

#include "arguments/ArgumentEditors.h"
#include "variables/CachedVariable.h"
#include "variables/ShowBufferContentDialog.h"
#include "variables/VariableCreator.h"
#include "variables/VariableStore.h"
#include "variables/VariableTypeTable.h"

#include "common/KitError.h"
#include "common/Paths.h"
#include "engine/VornakBufferVariable.h"
#include "engine/VornakImageVariable.h"
#include "engine/VornakStructBufferVariable.h"
#include "engine/VornakStructDefinition.h"
#include "engine/VornakStructUniformVariable.h"
#include "engine/VornakUniformVariable.h"
#include "variables/ShowImageContentDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QErrorMessage>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

using namespace Zavik::OpenCL::Tools;
using namespace AnalysisTesting;
using workbenchtest::ModalDriver;

namespace {

// Kernel a(__global int* x, float2 v) and kernel b() as the server reports them.
const std::string kBuildReply = "&a$x;v$int*;float2$__global;__private$NONE;NONE#b$$$$";
const char* const kSource = "kernel void a(global int* x, float2 v) {}\nkernel void b() {}\n";

void putU32(Bytes& out, uint32_t value) {
    const char* bytes = reinterpret_cast<const char*>(&value);
    out.insert(out.end(), bytes, bytes + 4);
}
void putF(Bytes& out, float value) {
    const char* bytes = reinterpret_cast<const char*>(&value);
    out.insert(out.end(), bytes, bytes + 4);
}
void putText(Bytes& out, const std::string& text) {
    putU32(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// Two configurations of 1024 work items, written field by field as the server lays them out.
Bytes HandWrittenBlock() {
    Bytes records;
    // G(1024,1,1) L(64,1,1)
    for (uint32_t v : {1024u, 1u, 1u, 64u, 1u, 1u}) {
        putU32(records, v);
    }
    for (float v : {1.5f, 2.5f, 1.25f, 0.5f, 0.75f}) { // mean, max, median, min, deviation
        putF(records, v);
    }
    for (float v : {9.f, 9.f, 9.f}) {
        putF(records, v);
    }
    // mean, median, deviation, minimum, maximum: execution, queue, submit
    for (float v : {0.25f, 0.125f, 0.0625f, 0.5f, 0.375f, 0.1875f, 1.f, 2.f, 3.f, 4.f, 5.f, 6.f,
                    7.f, 8.f, 10.f}) {
        putF(records, v);
    }
    putU32(records, 2);
    for (float v :
         {1.f, 0.5f, 0.25f, 0.125f, 2.f, 1.5f, 1.25f, 1.125f}) { // total, queue, exec, submit
        putF(records, v);
    }
    putU32(records, 1);
    putText(records, "x");
    putF(records, 0.5f);
    putF(records, 0.25f);
    putText(records, "/tmp/out/x_0.csv");

    // G(1024,1,1) L(128,1,1)
    for (uint32_t v : {1024u, 1u, 1u, 128u, 1u, 1u}) {
        putU32(records, v);
    }
    for (float v : {3.f, 4.f, 3.5f, 2.f, 1e-05f}) {
        putF(records, v);
    }
    for (int i = 0; i < 18; ++i) {
        putF(records, 0.f);
    }
    putU32(records, 1);
    for (float v : {3.f, 2.f, 1.f, 0.5f}) {
        putF(records, v);
    }
    putU32(records, 1);
    putText(records, "x");
    putF(records, 0.75f);
    putF(records, 0.f);
    putText(records, "N/A");

    Bytes block;
    putU32(block, static_cast<uint32_t>(records.size() + 12));
    block.insert(block.end(), records.begin(), records.end());
    putU32(block, 1); // dimensions
    putU32(block, 0); // best
    putU32(block, 1); // worst
    return block;
}

// One configuration of three iterations whose times, as measured ones do, take all their
// digits to write ("17.6856", "411.939").
Bytes FullTimesBlock() {
    Bytes records;
    for (uint32_t v : {1024u, 1u, 1u, 64u, 1u, 1u}) {
        putU32(records, v);
    }
    float time = 0.0123456789f;
    for (int i = 0; i < 5 + 3 + 15; ++i) { // totals, the three not shown, the other statistics
        putF(records, time);
        time = time * 1.37f + 0.000123f;
    }
    putU32(records, 3);
    for (int i = 0; i < 3 * 4; ++i) {
        putF(records, time);
        time = time * 1.37f + 0.000123f;
    }
    putU32(records, 0);
    Bytes block;
    putU32(block, static_cast<uint32_t>(records.size() + 12));
    block.insert(block.end(), records.begin(), records.end());
    for (uint32_t v : {1u, 0u, 0u}) { // dimensions, best, worst
        putU32(block, v);
    }
    return block;
}

QString readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString("<none>");
}

QStringList rowTexts(const QTableWidget* table) {
    QStringList rows;
    for (int r = 0; r < table->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < table->columnCount(); ++c) {
            const QTableWidgetItem* item = table->item(r, c);
            cells << (item != nullptr ? item->text() : QString());
        }
        rows << cells.join(',');
    }
    return rows;
}

ModalDriver::Handler SaveAs(const QString& path) {
    return [path](QDialog* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        ASSERT_NE(files, nullptr);
        files->setDirectory(QFileInfo(path).absolutePath());
        files->selectFile(QFileInfo(path).fileName());
        static_cast<QDialog*>(files)->accept();
    };
}

// The messages the panel sent, without the pings its timer may have sent in between.
std::vector<Bytes> callsOf(ScriptedServer& server) {
    std::vector<Bytes> out;
    for (const Bytes& message : server.messages()) {
        if (message != i32s({6})) {
            out.push_back(message);
        }
    }
    return out;
}

class ScriptedPanel : public testing::Test {
protected:
    void SetUp() override {
        analyzer.replies[0] = resultWithNul(kBuildReply);
        analyzer.replies[1] = resultWithNul("a;b");
        server = std::make_unique<ScriptedServer>(analyzer.responder());
        newPanel();
    }
    // A panel whose server is the scripted one.
    void newPanel() {
        panel = std::make_unique<KernelAnalyzerFacade>(nullptr);
        panel->connection().ackWait().set(60000);
        panel->connection().adoptServer(server->port());
        panel->setKernelAnalyzerFacadeData(DEVICE_CPU, "-cl-fast-relaxed-math", "", kSource, "",
                                           5010, 5999);
        panel->setVariableLists(&store);
    }
    void TearDown() override {
        // No abort message to a server that is only a script.
        panel->connection().forgetServer();
        panel.reset();
        store.clear();
    }

    // Refreshes and chooses kernel a, binding x to a buffer and v to "1,2".
    void prepareKernelA() {
        panel->refreshKernelAnalyzer();
        EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
        panel->setSelectedKernel("a");
        EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
        ASSERT_TRUE(panel->kernelSelected());
        auto* buffer =
            new VornakBufferVariable("buf", "__global", "READ_WRITE", VORNAK_INT, 1, "int", 4, "",
                                     false, true, ARG_INOUT, "CL_MEM_USE_HOST_PTR", true);
        store.add(VariableStore::BuffersCategory, new CachedVariable(buffer));
        try {
            panel->kernelCache()->AssignVariable("a", 0, buffers.back());
            panel->kernelCache()->AssignVariable("a", 1, std::string("1,2"));
        } catch (const KitError& failure) {
            FAIL() << failure.text();
        }
        panel->setSelectedKernel("a");
        EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
        server->clearMessages();
    }

    // Runs an analysis that the server stops with "stop" after the arguments; the calls sent.
    std::vector<Bytes> runStoppedAfterTheArguments() {
        analyzer.replies[7] = errorOf("stop");
        server->clearMessages();
        driver.clear();
        panel->view().analyzeButton()->click();
        EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isAnalysisRunning(); }));
        return callsOf(*server);
    }

    ModalDriver driver;
    Analyzer analyzer;
    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<KernelAnalyzerFacade> panel;
    VariableStore store;
    const QList<CachedVariable*>& buffers = store.buffers();
    const QList<CachedVariable*>& images = store.images();
    QTemporaryDir scratch;
};

} // namespace

TEST_F(ScriptedPanel, RefreshAndKernelChoiceSendTheseBytes) {
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    const std::vector<Bytes> expected = {
        functionMessage(0),
        argumentMessage(0, 0, textData(kSource)),
        argumentMessage(0, 1, u64Data(2)),
        argumentMessage(0, 2, textData("-cl-fast-relaxed-math")),
        functionMessage(1),
    };
    EXPECT_EQ(callsOf(*server), expected);
    ASSERT_EQ(panel->view().kernelComboBox()->count(), 3);
    EXPECT_EQ(panel->view().kernelComboBox()->itemText(0), "--Please Select--");
    EXPECT_EQ(panel->view().kernelComboBox()->itemText(1), "a");
    EXPECT_EQ(panel->view().kernelComboBox()->itemText(2), "b");
    EXPECT_TRUE(driver.boxes().empty());
    EXPECT_FALSE(panel->kernelSelected());

    server->clearMessages();
    panel->setSelectedKernel("a");
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    EXPECT_EQ(callsOf(*server),
              (std::vector<Bytes>{functionMessage(2), argumentMessage(2, 0, textData("a"))}));
    EXPECT_TRUE(panel->kernelSelected());
    ASSERT_EQ(panel->view().argumentsTable()->rowCount(), 2);
    EXPECT_EQ(panel->view().argumentsTable()->item(0, 5)->text(), "Click Here To Assign");
    EXPECT_EQ(panel->view().argumentsTable()->item(0, 3)->text(), "int*");
    EXPECT_NE(qobject_cast<UniformLineEdit*>(panel->view().argumentsTable()->cellWidget(1, 5)),
              nullptr);

    // A name that is not listed shows item 0 and sends nothing.
    server->clearMessages();
    panel->setSelectedKernel("gone");
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    EXPECT_EQ(panel->view().kernelComboBox()->currentIndex(), 0);
    EXPECT_TRUE(callsOf(*server).empty());

    // The refresh after the choice chooses the same kernel again; a source with "struct" goes
    // with the packing line in front, and a line directive that numbers the user's lines from 1.
    server->clearMessages();
    panel->setSelectedKernel("a");
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    panel->setKernelAnalyzerFacadeData(DEVICE_GRAPHICS, "", "", "// a structure\n", "", 5010, 5999);
    server->clearMessages();
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    const std::vector<Bytes> calls = callsOf(*server);
    ASSERT_GE(calls.size(), 7u);
    EXPECT_EQ(calls[1],
              argumentMessage(0, 0, textData("#pragma pack(1)\n#line 1\n// a structure\n")));
    EXPECT_EQ(calls[2], argumentMessage(0, 1, u64Data(4)));
    EXPECT_EQ(calls[5], functionMessage(2));
    EXPECT_EQ(panel->view().kernelComboBox()->currentText(), "a");
    EXPECT_TRUE(panel->kernelSelected());

    // A source that packs its structs otherwise is told that its packing is not followed, in a
    // note that does not wait for an answer, and is still listed.
    auto shownNotes = [] {
        QStringList texts;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QErrorMessage*>(widget) != nullptr && widget->isVisible()) {
                texts << widget->findChild<QTextEdit*>()->toPlainText();
            }
        }
        return texts;
    };
    EXPECT_TRUE(shownNotes().isEmpty());
    panel->setKernelAnalyzerFacadeData(DEVICE_GRAPHICS, "", "", "#pragma pack(2)\nstruct s;\n", "",
                                       5010, 5999);
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    // As the note shows it: its line end is laid out as a space.
    EXPECT_EQ(shownNotes().join('|').toStdString(),
              "Please note - Currently #pragma pack(x) where x != 1 is not supported. Analyses "
              "with structs might not work properly");
    EXPECT_TRUE(driver.boxes().empty());
    EXPECT_EQ(panel->view().kernelComboBox()->currentText(), "a");
}

TEST_F(ScriptedPanel, UnbindingSendsTheArgumentIndex) {
    panel->UnSetKernelArgument(3);
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    const Bytes expectedArgument = {1, 0, 0, 0, 8, 0, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0};
    EXPECT_EQ(callsOf(*server),
              (std::vector<Bytes>{Bytes{0, 0, 0, 0, 8, 0, 0, 0}, expectedArgument}));
}

TEST_F(ScriptedPanel, ServerRefusalsReachTheUser) {
    struct Case {
        const char* name;
        int32_t code;
        Bytes reply;
        const char* box;
    };
    const Case cases[] = {
        {"no kernels", 0, resultWithNul("&"), "No kernels found in the code, can't analyze"},
        {"build log with &", 0, resultWithNul("x.cl:1: error: a && b\n&"),
         "Build failed, can't analyze kernels\nBuild fail log:\nx.cl:1: error: a && b\n"},
        // The runtime numbers the source; the box names it as the Console does.
        {"numbered source", 0,
         resultWithNul("In file included from 1:3:\n/inc/h.h:2:1: warning: w\n1:4:12: error: "
                       "use of undeclared identifier 'x'\n  12:3\n10:2:3: note: here\n&"),
         "Build failed, can't analyze kernels\nBuild fail log:\nIn file included from "
         "document1.cl:3:\n/inc/h.h:2:1: warning: w\ndocument1.cl:4:12: error: use of undeclared "
         "identifier 'x'\n  12:3\ndocument1.cl:2:3: note: here\n"},
        {"no build reply", 0, resultOf(""), "Could not read build results from server."},
        {"cache text refused", 0, resultWithNul("&not a kernel text"),
         "Failed to update cache with data from server"},
    };
    panel->setSourceName("document1.cl");
    for (const Case& c : cases) {
        analyzer.replies[c.code] = c.reply;
        driver.clear();
        panel->refreshKernelAnalyzer();
        EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
        ASSERT_EQ(driver.boxes().size(), 1u) << c.name;
        EXPECT_EQ(driver.boxes()[0].title, "Error!") << c.name;
        EXPECT_EQ(driver.boxes()[0].text, c.box) << c.name;
        EXPECT_EQ(panel->view().kernelComboBox()->count(), 0) << c.name;
    }
    analyzer.replies[0] = resultWithNul(kBuildReply);
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    analyzer.replies[2] = resultWithNul("Kernel a is not in the program");
    driver.clear();
    panel->setSelectedKernel("a");
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text, "Kernel a is not in the program");
    EXPECT_FALSE(panel->kernelSelected());
}

TEST_F(ScriptedPanel, AnalysisRunSendsTheseCallsAndShowsTheResults) {
    prepareKernelA();
    analyzer.replies[7] = concat({progressOf(0, 2), progressOf(3, 1), progressOf(3, 2),
                                  analysisResultsOf(HandWrittenBlock())});
    panel->setGroupSizesFromString("1024;1;1;Auto;1;1");
    panel->setIterationsText("3");
    int saves = 0;
    QObject::connect(panel.get(), &KernelAnalyzerFacade::NeedToSaveSession, [&] { ++saves; });
    panel->view().analyzeButton()->click();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isAnalysisRunning(); }));
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    EXPECT_EQ(saves, 1);

    // The panel keeps no bytes once they are sent: the expected ones are made afresh.
    auto* buffer = buffers.back()->getVariable();
    EXPECT_TRUE(buffer->serializedData().empty());
    buffer->serializeVariable();
    std::vector<char> serialized;
    buffer->copySerializedData(serialized);
    auto value = std::make_unique<VornakUniformVariable>("v", "__private", "NONE", VORNAK_FLOAT, 2,
                                                         "float2");
    value->Initialize("1,2", 0);
    value->serializeVariable();
    std::vector<char> serializedValue;
    value->copySerializedData(serializedValue);

    const std::vector<Bytes> expected = {
        functionMessage(10),
        argumentMessage(10, 0, u32Data(0)),
        functionMessage(3),
        argumentMessage(3, 0, u64Data(2)),
        functionMessage(4),
        argumentMessage(4, 0, u32Data(3)),
        functionMessage(5),
        argumentMessage(5, 0, u32Data(0)),
        argumentMessage(5, 1, textData("1024")),
        argumentMessage(5, 2, textData("AutoLocalGroupSizeTest")),
        functionMessage(5),
        argumentMessage(5, 0, u32Data(1)),
        argumentMessage(5, 1, textData("1")),
        argumentMessage(5, 2, textData("1")),
        functionMessage(5),
        argumentMessage(5, 0, u32Data(2)),
        argumentMessage(5, 1, textData("1")),
        argumentMessage(5, 2, textData("1")),
        functionMessage(6),
        argumentMessage(6, 0, u32Data(0)),
        argumentMessage(6, 1, Bytes(serialized.begin(), serialized.end())),
        functionMessage(6),
        argumentMessage(6, 0, u32Data(1)),
        argumentMessage(6, 1, Bytes(serializedValue.begin(), serializedValue.end())),
        functionMessage(7),
        argumentMessage(7, 0, u64Data(2)),
        functionMessage(8),
        argumentMessage(8, 0, u32Data(0)),
        functionMessage(8),
        argumentMessage(8, 0, u32Data(1)),
    };
    EXPECT_EQ(callsOf(*server), expected);

    // The run is over: idle, results shown with the best configuration.
    EXPECT_TRUE(panel->view().analyzeButton()->isEnabled());
    EXPECT_FALSE(panel->view().progressDialog()->isVisible());
    EXPECT_EQ(panel->view().mainTabs()->currentIndex(), 1);
    ASSERT_EQ(panel->view().configComboBox()->count(), 3);
    EXPECT_EQ(panel->view().configComboBox()->itemText(1), "G(1024,1,1):L(64,1,1)");
    EXPECT_EQ(panel->view().configComboBox()->itemText(2), "G(1024,1,1):L(128,1,1)");
    EXPECT_EQ(panel->view().configComboBox()->currentIndex(), 1);
    EXPECT_EQ(panel->view().bestConfigEdit()->text(), "G(1024,1,1):L(64,1,1)");
    EXPECT_EQ(panel->view().bestTimeEdit()->text(), "1.25");
    EXPECT_EQ(panel->view().worstConfigEdit()->text(), "G(1024,1,1):L(128,1,1)");
    EXPECT_EQ(panel->view().worstTimeEdit()->text(), "3.5");
    EXPECT_EQ(
        rowTexts(panel->view().statisticsTable()),
        (QStringList{"Average,1.5,0.125,0.0625,0.25", "Median,1.25,0.375,0.1875,0.5",
                     "Standard deviation,0.75,2,3,1", "Minimum,0.5,5,6,4", "Maximum,2.5,8,10,7"}));
    EXPECT_EQ(rowTexts(panel->view().iterationTable()),
              (QStringList{"0,1,0.5,0.125,0.25", "1,2,1.5,1.125,1.25"}));
    EXPECT_EQ(rowTexts(panel->view().variableTimesTable()),
              (QStringList{"x,0.5,0.25,/tmp/out/x_0.csv"}));

    // Exports, byte for byte.
    const QString all = scratch.filePath("all");
    driver.queue(SaveAs(all));
    panel->exportAllConfigurations();
    EXPECT_EQ(readFile(all + ".csv"), "Gx,Gy,Gz,Lx,Ly,Lz,Measurement,Total,Queue,Submit,Execution\n"
                                      "1024,1,1,64,1,1,Average,1.5,0.125,0.0625,0.25\n"
                                      "1024,1,1,64,1,1,Median,1.25,0.375,0.1875,0.5\n"
                                      "1024,1,1,64,1,1,StandardDeviation,0.75,2,3,1\n"
                                      "1024,1,1,64,1,1,Minimum,0.5,5,6,4\n"
                                      "1024,1,1,64,1,1,Maximum,2.5,8,10,7\n"
                                      "1024,1,1,128,1,1,Average,3,0,0,0\n"
                                      "1024,1,1,128,1,1,Median,3.5,0,0,0\n"
                                      "1024,1,1,128,1,1,StandardDeviation,1e-05,0,0,0\n"
                                      "1024,1,1,128,1,1,Minimum,2,0,0,0\n"
                                      "1024,1,1,128,1,1,Maximum,4,0,0,0\n");
    const QString one = scratch.filePath("one.csv.txt");
    driver.queue(SaveAs(one));
    panel->exportOneConfiguration();
    EXPECT_EQ(readFile(one), "Measurement,Total,Queue,Submit,Execution\n"
                             "Average,1.5,0.125,0.0625,0.25\n"
                             "Median,1.25,0.375,0.1875,0.5\n"
                             "Standard deviation,0.75,2,3,1\n"
                             "Minimum,0.5,5,6,4\n"
                             "Maximum,2.5,8,10,7\n");

    panel->view().resultsTabs()->setCurrentIndex(1);
    const QString iterations = scratch.filePath("iterations.CSV");
    driver.queue(SaveAs(iterations));
    panel->exportAllConfigurations();
    EXPECT_EQ(readFile(iterations + ".csv"),
              "Gx,Gy,Gz,Lx,Ly,Lz,Iteration #,Total,Queue,Submit,Execution\n"
              "1024,1,1,64,1,1,0,1,0.5,0.125,0.25\n"
              "1024,1,1,64,1,1,1,2,1.5,1.125,1.25\n"
              "1024,1,1,128,1,1,0,3,2,0.5,1\n");

    panel->view().resultsTabs()->setCurrentIndex(2);
    const QString variables = scratch.filePath("variables.csv");
    driver.queue(SaveAs(variables));
    panel->exportAllConfigurations();
    EXPECT_EQ(readFile(variables), "Gx,Gy,Gz,Lx,Ly,Lz,Name,Read Time,Read Back Time,Input/Output\n"
                                   "1024,1,1,64,1,1,x,0.5,0.25,/tmp/out/x_0.csv\n");

    // Shown in the table viewer, which goes when closed.
    panel->showAllConfigurations();
    auto viewers = panel->findChildren<ShowBufferContentDialog*>();
    ASSERT_EQ(viewers.size(), 1);
    EXPECT_EQ(rowTexts(viewers[0]->table()),
              (QStringList{"1024,1,1,64,1,1,x,0.5,0.25,/tmp/out/x_0.csv"}));
    // Titled with what it shows, wide enough for every column, and its Save still copies the
    // file it shows.
    EXPECT_EQ(viewers[0]->windowTitle(), "All Configurations - Variable Handling");
    QCoreApplication::processEvents();
    QTableWidget* shownTable = viewers[0]->table();
    EXPECT_LE(shownTable->horizontalHeader()->length(), shownTable->viewport()->width());
    EXPECT_LE(viewers[0]->width(), viewers[0]->screen()->availableGeometry().width());
    const QString copied = scratch.filePath("shown.csv");
    driver.queue(SaveAs(copied));
    EXPECT_EQ(viewers[0]->saveContentToFile(), copied);
    EXPECT_EQ(readFile(copied), readFile(variables));
    viewers[0]->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(panel->findChildren<ShowBufferContentDialog*>().isEmpty());

    // The header item empties the tables; another configuration fills them; choosing the kernel
    // again shows the configuration chosen last.
    panel->view().configComboBox()->setCurrentIndex(0);
    emit panel->view().configComboBox()->activated(0);
    EXPECT_EQ(panel->view().statisticsTable()->rowCount(), 0);
    emit panel->view().configComboBox()->activated(2);
    EXPECT_EQ(rowTexts(panel->view().iterationTable()), QStringList{"0,3,2,0.5,1"});
    EXPECT_EQ(rowTexts(panel->view().variableTimesTable()), QStringList{"x,0.75,0,N/A"});
    panel->setSelectedKernel("b");
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    panel->setSelectedKernel("a");
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    EXPECT_EQ(panel->view().configComboBox()->currentIndex(), 2);
    EXPECT_EQ(panel->view().bestTimeEdit()->text(), "1.25");
}

// The panel at a width it may have beside the editor: a kernel name longer than the first item
// of the kernel box, and times written in full in the result tables, are shown whole.
TEST_F(ScriptedPanel, LongKernelNamesAndFullTimesCanBeRead) {
    const std::string longName = "bars_fill_every_second_row";
    analyzer.replies[0] =
        resultWithNul("&a$x;v$int*;float2$__global;__private$NONE;NONE#" + longName + "$$$$");
    analyzer.replies[1] = resultWithNul("a;" + longName);
    panel->resize(640, 560);
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    prepareKernelA();
    QComboBox* kernels = panel->view().kernelComboBox();
    ASSERT_EQ(kernels->count(), 3);
    kernels->setCurrentIndex(2);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QStringList cutNames = workbenchtest::CutItems(*kernels);
    EXPECT_TRUE(cutNames.isEmpty()) << cutNames.join('\n').toStdString();
    EXPECT_FALSE(workbenchtest::KeepPicture(*panel, "board-long-kernel-name.png").isEmpty());
    kernels->setCurrentIndex(1);

    analyzer.replies[7] = analysisResultsOf(FullTimesBlock());
    panel->view().analyzeButton()->click();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isAnalysisRunning(); }));
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    ASSERT_EQ(panel->view().iterationTable()->rowCount(), 3);
    EXPECT_GE(panel->view().iterationTable()->item(0, 1)->text().size(), 7)
        << rowTexts(panel->view().iterationTable()).join(" ").toStdString(); // a time in full
    for (int page : {0, 1}) {
        panel->view().resultsTabs()->setCurrentIndex(page);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QTableWidget* table =
            page == 0 ? panel->view().statisticsTable() : panel->view().iterationTable();
        const QStringList cut = workbenchtest::CutTexts(*table);
        EXPECT_TRUE(cut.isEmpty()) << table->accessibleName().toStdString() << ":\n"
                                   << cut.join('\n').toStdString();
    }
    EXPECT_FALSE(workbenchtest::KeepPicture(*panel, "iteration-times.png").isEmpty());
}

// The progress window goes once the run's results are on the screen: a user (or a screen
// reader) who acts as it goes meets this run's table, never the one about to be made anew.
TEST_F(ScriptedPanel, TheProgressWindowGoesOnlyOnceTheRunsResultsAreShown) {
    prepareKernelA();
    analyzer.replies[7] = analysisResultsOf(HandWrittenBlock());
    ASSERT_EQ(panel->view().statisticsTable()->rowCount(), 0);
    // The rows the results table held each time the progress window went.
    std::vector<int> rowsWhenHidden;
    struct HideWatch : QObject {
        std::function<void()> hidden;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Hide) {
                hidden();
            }
            return false;
        }
    } watch;
    watch.hidden = [&] { rowsWhenHidden.push_back(panel->view().statisticsTable()->rowCount()); };
    panel->view().progressDialog()->installEventFilter(&watch);
    panel->view().analyzeButton()->click();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isAnalysisRunning(); }));
    panel->view().progressDialog()->removeEventFilter(&watch);
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    ASSERT_FALSE(rowsWhenHidden.empty());
    for (const int rows : rowsWhenHidden) {
        EXPECT_GT(rows, 0);
    }
}

// An export that cannot be written says why instead of passing over it in silence.
TEST_F(ScriptedPanel, ExportsThatCannotBeWrittenSayWhy) {
    prepareKernelA();
    analyzer.replies[7] = analysisResultsOf(HandWrittenBlock());
    panel->view().analyzeButton()->click();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isAnalysisRunning(); }));
    ASSERT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();

    // A full disk (every write of the process stops at a size limit, whoever the user is).
    const QString full = scratch.filePath("all.csv");
    driver.queue(SaveAs(full));
    {
        kit_test::FileSizeLimit limit(16);
        ASSERT_TRUE(limit.active());
        panel->exportAllConfigurations();
    }
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text.toStdString(),
              ("Error writing to file " + full + ":\nFile too large.").toStdString());
}

TEST_F(ScriptedPanel, TheServerIsPingedAfterARefreshOrRunThatWentWellOnly) {
    const AnalyzerConnection& connection = panel->connection();
    // A refresh whose call was answered but whose reply is a failure leaves the ping stopped.
    analyzer.replies[0] = resultWithNul("&");
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_FALSE(connection.client().ping().running());
    analyzer.replies[0] = resultWithNul(kBuildReply);
    driver.clear();
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    EXPECT_TRUE(connection.client().ping().running());

    prepareKernelA();
    struct Case {
        const char* name;
        Bytes reply;
        bool pinged;
    };
    const Case cases[] = {
        {"results shown", analysisResultsOf(HandWrittenBlock()), true},
        {"an error text ends the run", errorOf("Kernel execution failed"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        analyzer.replies[7] = c.reply;
        panel->view().analyzeButton()->click();
        ASSERT_TRUE(panel->isAnalysisRunning());
        EXPECT_FALSE(connection.client().ping().running());
        ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isAnalysisRunning(); }));
        EXPECT_EQ(connection.client().ping().running(), c.pinged);
    }
}

TEST_F(ScriptedPanel, ResultsThatCannotBeReadLeaveThePanelIdle) {
    prepareKernelA();
    Bytes block = HandWrittenBlock();
    block.resize(block.size() - 20);
    analyzer.replies[7] = analysisResultsOf(block);
    panel->view().analyzeButton()->click();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isAnalysisRunning(); }));
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].title, "Error!");
    EXPECT_EQ(driver.boxes()[0].text,
              "The analysis results received from the server are incomplete");
    EXPECT_TRUE(panel->view().analyzeButton()->isEnabled());
    EXPECT_FALSE(panel->view().progressDialog()->isVisible());
    EXPECT_TRUE(panel->results().empty());

    // An error text of the server ends the run the same way.
    driver.clear();
    analyzer.replies[7] = errorOf("Kernel execution failed");
    panel->view().analyzeButton()->click();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isAnalysisRunning(); }));
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text, "Kernel execution failed");
    EXPECT_TRUE(panel->view().analyzeButton()->isEnabled());
    EXPECT_FALSE(panel->view().progressDialog()->isVisible());
}

TEST_F(ScriptedPanel, AnalyzeRefusals) {
    prepareKernelA();
    // Rebuilding the table makes new editors: look the value editor up each time.
    auto value = [&] {
        return qobject_cast<UniformLineEdit*>(panel->view().argumentsTable()->cellWidget(1, 5));
    };
    ASSERT_NE(value(), nullptr);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* title;
        const char* box;
    };
    const Case cases[] = {
        {"iterations missing", [&] { panel->setIterationsText(""); }, "Error!",
         "Error received from server: Please set iterations to at least 1"},
        {"blank in a size list", [&] { panel->view().localSizeEdit(0)->setText("1, 2"); }, "Error!",
         "Work group sizes string can't contain whitespaces."},
        {"too many values", [&] { value()->setText("1,2,3"); }, "Warning!",
         "Too many elements for argument \"v\"\nShould be 2"},
        {"unbound buffer",
         [&] {
             panel->kernelCache()->UnassignVariable("a", 0ul);
             panel->setSelectedKernel("a");
             EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
         },
         "Error!", "Argument \"x\" was not set properly."},
    };
    for (const Case& c : cases) {
        panel->setIterationsText("1");
        panel->setGroupSizesFromString("1024;1;1;1;1;1");
        analyzer.replies[4] = resultOf("");
        if (std::string(c.name) == "iterations missing") {
            analyzer.replies[4] = resultWithNul("Please set iterations to at least 1");
        }
        c.arrange();
        driver.clear();
        panel->view().analyzeButton()->click();
        ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isAnalysisRunning(); }))
            << c.name;
        ASSERT_EQ(driver.boxes().size(), 1u) << c.name;
        EXPECT_EQ(driver.boxes()[0].title, c.title) << c.name;
        EXPECT_EQ(driver.boxes()[0].text, c.box) << c.name;
        EXPECT_TRUE(panel->view().analyzeButton()->isEnabled()) << c.name;
        EXPECT_FALSE(panel->view().progressDialog()->isVisible()) << c.name;
        value()->setText("1,2");
    }
}

// A by-value argument sends the value its cell shows: the one the cache made when the cell was
// left, or, for a text typed and not yet taken (the cell kept the focus), the value the run takes
// from it; a text that makes no value stops the run with the parse's words and keeps the value.
TEST_F(ScriptedPanel, ByValueArgumentsSendTheValueTheCellShows) {
    prepareKernelA();
    auto value = [&] {
        return qobject_cast<UniformLineEdit*>(panel->view().argumentsTable()->cellWidget(1, 5));
    };
    // The bytes of v made afresh from `text`, as a run made them from the cell.
    auto bytesOf = [](const std::string& text) {
        VornakUniformVariable made("v", "__private", "NONE", VORNAK_FLOAT, 2, "float2");
        made.Initialize(text, 0);
        made.serializeVariable();
        return made.serializedData();
    };
    auto heldText = [&] {
        const BoundValue* held = panel->kernelCache()->GetDetails("a").at(1).value.get();
        return held != nullptr ? held->variable().asString() : std::string("<none>");
    };
    struct Case {
        const char* name;
        std::function<void()> edit;
        const char* sent;
    };
    const Case cases[] = {
        {"as bound", [] {}, "1,2"},
        {"taken with Return",
         [&] {
             value()->setText("3,4");
             QTest::keyClick(value(), Qt::Key_Return);
         },
         "3,4"},
        {"typed, the cell never left", [&] { value()->setText("5,6"); }, "5,6"},
        {"completed when taken",
         [&] {
             value()->setText("7");
             QTest::keyClick(value(), Qt::Key_Return);
         },
         "7,7"},
        {"shown again by a new kernel choice", [&] { panel->setSelectedKernel("a"); }, "7,7"},
    };
    for (const Case& c : cases) {
        c.edit();
        const std::vector<Bytes> calls = runStoppedAfterTheArguments();
        ASSERT_EQ(driver.boxes().size(), 1u) << c.name;
        EXPECT_EQ(driver.boxes()[0].text, "stop") << c.name;
        const Bytes expected = argumentMessage(6, 1, bytesOf(c.sent));
        EXPECT_EQ(std::count(calls.begin(), calls.end(), expected), 1) << c.name;
        // What was sent is what the cache holds from then on (what a session saves).
        EXPECT_EQ(heldText(), c.sent) << c.name;
    }

    std::string refusal;
    try {
        bytesOf("8,x");
    } catch (const KitError& text) {
        refusal = text.text();
    }
    ASSERT_FALSE(refusal.empty());
    value()->setText("8,x");
    const std::vector<Bytes> calls = runStoppedAfterTheArguments();
    ASSERT_EQ(driver.boxes().size(), 1u);
    // The value's own refusal, naming the argument it is for.
    EXPECT_EQ(driver.boxes()[0].text.toStdString(), "Argument v: " + refusal);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), functionMessage(7)), 0);
    EXPECT_EQ(heldText(), "7,7");
}

// A __local argument sends the buffer bound to it. Kernels whose __local arguments share a name
// share the temporary buffer's name too; one that was never given a size is refused as not set
// instead of sending the size given to the other kernel.
TEST_F(ScriptedPanel, ALocalArgumentSendsTheBufferBoundToIt) {
    analyzer.replies[0] = resultWithNul("&a$t$float*$__local$NONE#b$t$float*$__local$NONE");
    analyzer.replies[1] = resultWithNul("a;b");
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    panel->setSelectedKernel("a");
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    auto* size =
        qobject_cast<LocalBufferLineEdit*>(panel->view().argumentsTable()->cellWidget(0, 5));
    ASSERT_NE(size, nullptr);
    size->setText("64");
    QTest::keyClick(size, Qt::Key_Return);
    const CachedVariable* bound = panel->kernelCache()->GetDetails("a").at(0).variable;
    ASSERT_NE(bound, nullptr);
    std::vector<Bytes> calls = runStoppedAfterTheArguments();
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text, "stop");
    bound->getVariable()->serializeVariable();
    const Bytes local = argumentMessage(6, 1, bound->getVariable()->serializedData());
    EXPECT_EQ(std::count(calls.begin(), calls.end(), local), 1);

    panel->setSelectedKernel("b");
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    ASSERT_TRUE(panel->kernelSelected());
    calls = runStoppedAfterTheArguments();
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text, "Argument \"t\" was not set properly.");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), local), 0);
}

// A buffer's values are held once: values read from their source only while the upload runs
// (the next run reads them again, the same), values the user has loaded or edited kept.
TEST_F(ScriptedPanel, AnUploadKeepsNoSecondCopyOfABuffersValues) {
    prepareKernelA();
    const QString csv = scratch.filePath("values.csv");
    {
        QFile file(csv);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("7\n-8\n9\n10\n");
    }
    auto* fromFile = new VornakBufferVariable("fromfile", "__global", "READ_WRITE", VORNAK_INT, 1,
                                              "int", 4, csv.toStdString(), false, false, ARG_INOUT,
                                              "CL_MEM_USE_HOST_PTR", true);
    store.add(VariableStore::BuffersCategory, new CachedVariable(fromFile));
    panel->kernelCache()->AssignVariable("a", 0, buffers.back());
    panel->setSelectedKernel("a");
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    Bytes values;
    for (int32_t v : {7, -8, 9, 10}) {
        const char* bytes = reinterpret_cast<const char*>(&v);
        values.insert(values.end(), bytes, bytes + 4);
    }
    const auto sentValues = [&](const std::vector<Bytes>& calls) {
        // The buffer's message ends with its values.
        const auto sent = std::find_if(calls.begin(), calls.end(), [&](const Bytes& call) {
            return call.size() > values.size() &&
                   std::search(call.begin(), call.end(), values.begin(), values.end()) !=
                       call.end();
        });
        return sent != calls.end();
    };
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        EXPECT_TRUE(sentValues(runStoppedAfterTheArguments()));
        EXPECT_FALSE(fromFile->IsInitialized());
        EXPECT_TRUE(fromFile->serializedData().empty());
    }

    // Loaded and edited by the user: the edit is what every later run sends.
    std::string error;
    fromFile->Initialize(&error, true, 0);
    ASSERT_EQ(error, "");
    fromFile->SetItemAt(0, 0, "70");
    values[0] = 70;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        EXPECT_TRUE(sentValues(runStoppedAfterTheArguments()));
        EXPECT_TRUE(fromFile->IsInitialized());
        EXPECT_TRUE(fromFile->serializedData().empty());
    }
}

// A buffer too large to be copied into its message goes to the wire from where its values are,
// byte for byte the message its whole record makes.
TEST_F(ScriptedPanel, ALargeBufferIsSentAsItsWholeRecord) {
    prepareKernelA();
    auto* large =
        new VornakBufferVariable("large", "__global", "READ_WRITE", VORNAK_INT, 1, "int", 160000,
                                 "", true, false, ARG_INOUT, "CL_MEM_USE_HOST_PTR", true);
    store.add(VariableStore::BuffersCategory, new CachedVariable(large));
    panel->kernelCache()->AssignVariable("a", 0, buffers.back());
    panel->setSelectedKernel("a");
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    const std::vector<Bytes> calls = runStoppedAfterTheArguments();
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text, "stop");
    try {
        large->serializeVariable();
    } catch (const KitError& text) {
        FAIL() << text.text();
    }
    ASSERT_GT(large->serializedData().size(), 640000u);
    EXPECT_EQ(
        std::count(calls.begin(), calls.end(), argumentMessage(6, 1, large->serializedData())), 1);
}

// Values read for a run that ends early are given back all the same: after the server refused
// the buffer, and after its values file failed to convert (the zeroes that took its values' place
// included). The next run reads them again.
TEST_F(ScriptedPanel, ValuesReadForARunThatFailedAreGivenBack) {
    prepareKernelA();
    struct Case {
        const char* name;
        const char* values;
        Bytes reply; // the server's answer to the buffer
        const char* box;
    };
    const Case cases[] = {
        {"refused by the server", "7\n-8\n9\n10\n", resultWithNul("no room"),
         "):\nError received from server: no room"},
        {"values that do not convert", "7\n-8\nnine\n10\n", resultOf(""), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString csv = scratch.filePath(QString("values-%1.csv").arg(&c - cases));
        {
            QFile file(csv);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.values);
        }
        auto* fromFile = new VornakBufferVariable("fromfile", "__global", "READ_WRITE", VORNAK_INT,
                                                  1, "int", 4, csv.toStdString(), false, false,
                                                  ARG_INOUT, "CL_MEM_USE_HOST_PTR", true);
        store.add(VariableStore::BuffersCategory, new CachedVariable(fromFile));
        panel->kernelCache()->AssignVariable("a", 0, buffers.back());
        panel->setSelectedKernel("a");
        EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
        analyzer.replies[6] = c.reply;
        const std::vector<Bytes> calls = runStoppedAfterTheArguments();
        analyzer.replies.erase(6);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), functionMessage(7)), 0);
        ASSERT_EQ(driver.boxes().size(), 1u);
        if (c.box != nullptr) {
            // Named by the argument's index and name, with the size of its record.
            EXPECT_TRUE(driver.boxes()[0].text.startsWith("Failed to bind argument 0 \"x\" ("))
                << driver.boxes()[0].text.toStdString();
            EXPECT_TRUE(driver.boxes()[0].text.endsWith(c.box))
                << driver.boxes()[0].text.toStdString();
        }
        EXPECT_FALSE(fromFile->IsInitialized());
        EXPECT_EQ(fromFile->DataPtr(), nullptr);
        EXPECT_TRUE(fromFile->serializedData().empty());
    }
}

// A struct buffer's values file is read at every run, as a plain buffer's is: a file edited
// between two runs sends its new values. A values file with a row that does not read is refused
// with the argument, the file and the line.
TEST_F(ScriptedPanel, AStructBuffersValuesFileIsReadAtEveryRun) {
    analyzer.replies[0] = resultWithNul("&s$nodes$S*$__global$NONE");
    analyzer.replies[1] = resultWithNul("s");
    const std::unique_ptr<DataTypesDetailsStruct> charRow(
        VariableTypeTable::TypeDetailsByName("char"));
    const std::unique_ptr<DataTypesDetailsStruct> intRow(
        VariableTypeTable::TypeDetailsByName("int"));
    auto* definition =
        new VornakStructDefinition("S", {"c", "n"}, {charRow.get(), intRow.get()}, {});
    store.addStruct(definition);
    const QString csv = scratch.filePath("nodes.csv");
    const auto write = [&](const char* text) {
        QFile file(csv);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };
    write("7,42\n7,42\n7,42\n7,42\n");
    auto* nodes = new VornakStructBufferVariable("nodes", "__global", "NONE", 4, csv.toStdString(),
                                                 definition, false, false, ARG_INPUT,
                                                 "CL_MEM_USE_HOST_PTR", false);
    store.add(VariableStore::BuffersCategory, new CachedVariable(nodes));
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    panel->setSelectedKernel("s");
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    ASSERT_TRUE(panel->kernelSelected());
    panel->kernelCache()->AssignVariable("s", 0, buffers.back());
    panel->setSelectedKernel("s");
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    // What a struct buffer of the file's values sends now.
    const auto record = [&] {
        VornakStructBufferVariable fresh("nodes", "__global", "NONE", 4, csv.toStdString(),
                                         definition, false, false, ARG_INPUT, "CL_MEM_USE_HOST_PTR",
                                         false);
        std::string error;
        fresh.Initialize(&error, true, 0);
        EXPECT_EQ(error, "");
        fresh.serializeVariable();
        return argumentMessage(6, 1, fresh.serializedData());
    };
    for (const char* values : {"7,42\n7,42\n7,42\n7,42\n", "9,43\n9,44\n9,45\n9,46\n"}) {
        SCOPED_TRACE(values);
        write(values);
        const Bytes expected = record();
        const std::vector<Bytes> calls = runStoppedAfterTheArguments();
        ASSERT_EQ(driver.boxes().size(), 1u);
        EXPECT_EQ(driver.boxes()[0].text, "stop");
        EXPECT_EQ(std::count(calls.begin(), calls.end(), expected), 1);
        EXPECT_FALSE(nodes->IsInitialized());
    }

    write("9,43\n9\n9,45\n9,46\n");
    runStoppedAfterTheArguments();
    ASSERT_EQ(driver.boxes().size(), 1u);
    const std::string text = driver.boxes()[0].text.toStdString();
    EXPECT_EQ(text.rfind("Argument nodes: ", 0), 0u) << text;
    EXPECT_NE(text.find("line 2 of " + csv.toStdString()), std::string::npos) << text;
}

// An argument declared through a typedef is sent as the type it binds as, whatever its name says:
// a float4 called "image_px" is a value, not an image.
TEST_F(ScriptedPanel, ATypedefIsSentAsTheTypeItBindsAs) {
    analyzer.replies[0] = resultWithNul("&t$p$image_px$__private$NONE$float4");
    analyzer.replies[1] = resultWithNul("t");
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    panel->setSelectedKernel("t");
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    ASSERT_TRUE(panel->kernelSelected());
    auto* cell = qobject_cast<UniformLineEdit*>(panel->view().argumentsTable()->cellWidget(0, 5));
    ASSERT_NE(cell, nullptr);
    cell->setText("1,2,3,4");
    QTest::keyClick(cell, Qt::Key_Return);

    VornakUniformVariable made("p", "__private", "NONE", VORNAK_FLOAT, 4, "float4");
    made.Initialize("1,2,3,4", 0);
    made.serializeVariable();
    const std::vector<Bytes> calls = runStoppedAfterTheArguments();
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text, "stop");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), argumentMessage(6, 1, made.serializedData())),
              1);
}

// A struct value goes as the bytes of its definition: the value the cache made from the cell, and
// once the struct's fields change, one made anew from the cell for the fields as they are now.
TEST_F(ScriptedPanel, StructValuesGoAsTheirStructIsNow) {
    analyzer.replies[0] = resultWithNul("&s$p$S$__private$NONE");
    analyzer.replies[1] = resultWithNul("s");
    const std::unique_ptr<DataTypesDetailsStruct> float2Row(
        VariableTypeTable::TypeDetailsByName("float2"));
    const std::unique_ptr<DataTypesDetailsStruct> intRow(
        VariableTypeTable::TypeDetailsByName("int"));
    const std::unique_ptr<DataTypesDetailsStruct> floatRow(
        VariableTypeTable::TypeDetailsByName("float"));
    auto* definition =
        new VornakStructDefinition("S", {"a", "b"}, {float2Row.get(), intRow.get()}, {});
    store.addStruct(definition);
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    panel->setSelectedKernel("s");
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    ASSERT_TRUE(panel->kernelSelected());
    panel->kernelCache()->AssignVariable("s", 0, std::string("1,2,3"));
    panel->setSelectedKernel("s");
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    auto* cell = qobject_cast<UniformLineEdit*>(panel->view().argumentsTable()->cellWidget(0, 5));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->text(), "1,2|3");
    auto bytesOfCell = [&] {
        VornakStructUniformVariable made("p", "__private", "NONE", definition);
        made.Initialize("1,2,3", 0);
        made.serializeVariable();
        return made.serializedData();
    };

    const Bytes withInt = bytesOfCell();
    std::vector<Bytes> calls = runStoppedAfterTheArguments();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), argumentMessage(6, 1, withInt)), 1);

    ASSERT_TRUE(
        store.updateStruct(definition, "S", {"a", "b"}, {float2Row.get(), floatRow.get()}, {}));
    const Bytes withFloat = bytesOfCell();
    ASSERT_NE(withFloat, withInt);
    calls = runStoppedAfterTheArguments();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), argumentMessage(6, 1, withFloat)), 1);
}

// Each value cell is made for its argument's element type and width, a struct's for the struct: a
// half vector is a vector like any other.
TEST_F(ScriptedPanel, EachValueCellIsMadeForItsArgumentsType) {
    analyzer.replies[0] = resultWithNul("&k$a;b;c;d$float4;half4;uint;S$__private;__private;"
                                        "__private;__private$NONE;NONE;NONE;NONE");
    analyzer.replies[1] = resultWithNul("k");
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    panel->setSelectedKernel("k");
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    ASSERT_TRUE(panel->kernelSelected());
    const struct {
        const char* type;
        int width;
        bool isStruct;
    } cells[] = {{"float", 4, false}, {"half", 4, false}, {"uint", 1, false}, {"S", 1, true}};
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        auto* cell =
            qobject_cast<UniformLineEdit*>(panel->view().argumentsTable()->cellWidget(row, 5));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->Type(), cells[row].type);
        EXPECT_EQ(cell->Width(), cells[row].width);
        EXPECT_EQ(cell->IsStructType(), cells[row].isStruct);
    }
}

// A struct taken by value is a value whatever its name holds: its cell takes the value and the
// run sends it, also when the name holds "image" or "sampler".
TEST_F(ScriptedPanel, AStructNamedLikeAnImageOrSamplerTakesAValue) {
    const std::unique_ptr<DataTypesDetailsStruct> float2Row(
        VariableTypeTable::TypeDetailsByName("float2"));
    for (const char* name : {"image_info", "sampler_setup"}) {
        SCOPED_TRACE(name);
        analyzer.replies[0] =
            resultWithNul(std::string("&s$p$") + name + "$__private$NONE$" + name);
        analyzer.replies[1] = resultWithNul("s");
        auto* definition = new VornakStructDefinition(name, {"a"}, {float2Row.get()}, {});
        store.addStruct(definition);
        panel->refreshKernelAnalyzer();
        EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
        panel->setSelectedKernel("s");
        EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
        ASSERT_TRUE(panel->kernelSelected());
        auto* cell =
            qobject_cast<UniformLineEdit*>(panel->view().argumentsTable()->cellWidget(0, 5));
        ASSERT_NE(cell, nullptr);
        cell->setText("1,2");
        QTest::keyClick(cell, Qt::Key_Return);

        VornakStructUniformVariable made("p", "__private", "NONE", definition);
        made.Initialize("1,2", 0);
        made.serializeVariable();
        const std::vector<Bytes> calls = runStoppedAfterTheArguments();
        ASSERT_EQ(driver.boxes().size(), 1u);
        EXPECT_EQ(driver.boxes()[0].text, "stop");
        EXPECT_EQ(
            std::count(calls.begin(), calls.end(), argumentMessage(6, 1, made.serializedData())),
            1);
    }
}

namespace {

// One configuration G(64,1,1) L(local,1,1) with one iteration and the given outputs.
Bytes OneRecord(uint32_t local, float median,
                const std::vector<std::pair<std::string, std::string>>& outputs) {
    Bytes record;
    for (uint32_t v : {64u, 1u, 1u, local, 1u, 1u}) {
        putU32(record, v);
    }
    for (float v : {median, median, median, median, 0.f}) {
        putF(record, v);
    }
    for (int i = 0; i < 18; ++i) {
        putF(record, 0.f);
    }
    putU32(record, 1);
    for (float v : {median, 0.f, 0.f, 0.f}) {
        putF(record, v);
    }
    putU32(record, static_cast<uint32_t>(outputs.size()));
    for (const auto& [name, output] : outputs) {
        putText(record, name);
        putF(record, 0.5f);
        putF(record, 0.25f);
        putText(record, output);
    }
    return record;
}

Bytes BlockOf(const std::vector<Bytes>& records, uint32_t best, uint32_t worst) {
    Bytes all;
    for (const Bytes& record : records) {
        all.insert(all.end(), record.begin(), record.end());
    }
    Bytes block;
    putU32(block, static_cast<uint32_t>(all.size() + 12));
    block.insert(block.end(), all.begin(), all.end());
    putU32(block, 1);
    putU32(block, best);
    putU32(block, worst);
    return block;
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

void clickCell(QTableWidget* table, int row, int column) {
    const QPoint at = table->visualItemRect(table->item(row, column)).center();
    QTest::mousePress(table->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(table->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

// Where the workbench writes the picture of the image dump `dump` of the temporary directory:
// its own folder of pictures, at the dump's place in that directory.
QString PictureOf(const QString& dump) {
    const QString temporary = QString::fromStdString(GetTempDir());
    const QString place = dump.mid(temporary.size());
    return temporary + "VNPictures/" + place.left(place.size() - 3) + "bmp";
}

} // namespace

TEST_F(ScriptedPanel, OutputFilesOpenInTheirViewers) {
    // Kernel p(__global uchar4* x, __write_only image2d_t pic).
    analyzer.replies[0] = resultWithNul("&p$x;pic$uchar4*;image2d_t$__global;__global$NONE;"
                                        "WRITE_ONLY");
    analyzer.replies[1] = resultWithNul("p");
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    ASSERT_TRUE(panel->kernelSelected());
    store.add(VariableStore::BuffersCategory,
              new CachedVariable(new VornakBufferVariable("xs", "__global", "NONE", VORNAK_UCHAR, 4,
                                                          "uchar4", 2, "", false, true, ARG_OUTPUT,
                                                          "CL_MEM_USE_HOST_PTR", true)));
    store.add(VariableStore::ImagesCategory,
              new CachedVariable(new VornakImageVariable("picture", "__global", "WRITE_ONLY",
                                                         "CL_UNORM_INT8", "CL_RGBA", 4, 2,
                                                         ARG_OUTPUT, "CL_MEM_USE_HOST_PTR", true)));
    try {
        panel->kernelCache()->AssignVariable("p", 0, buffers.back());
        panel->kernelCache()->AssignVariable("p", 1, images.back());
    } catch (const KitError& failure) {
        FAIL() << failure.text();
    }
    panel->setSelectedKernel("p");
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));

    // The dumps are in the temporary directory; the server's paths name other directories, of
    // which only the file names count.
    const QString tempDir = QString::fromStdString(GetTempDir());
    const QString stem = QString("panelout_%1_").arg(QCoreApplication::applicationPid());
    ASSERT_TRUE(writeBytes(tempDir + stem + "x.csv", "1,2,3,4\n5,6,7,8\n"));
    ASSERT_TRUE(writeBytes(tempDir + stem + "pic.img", QByteArray(32, '\x7f')));
    ASSERT_TRUE(writeBytes(tempDir + stem + "short.img", QByteArray(31, '\x7f')));
    panel->showResultsBlock(
        BlockOf({OneRecord(16, 1.f,
                           {{"pic", "/elsewhere/" + (stem + "pic.img").toStdString()},
                            {"x", "/elsewhere/dir with blank/" + (stem + "x.csv").toStdString()}}),
                 OneRecord(32, 2.f, {{"pic", (tempDir + stem + "short.img").toStdString()}})},
                0, 1));
    QTableWidget* outputs = panel->view().variableTimesTable();
    panel->view().mainTabs()->setCurrentIndex(1);
    panel->view().resultsTabs()->setCurrentIndex(2);
    panel->show();
    ASSERT_EQ(rowTexts(outputs).size(), 2);

    clickCell(outputs, 1, 3); // x: the values file, as unsigned chars of width 4
    auto viewers = panel->findChildren<ShowBufferContentDialog*>();
    ASSERT_EQ(viewers.size(), 1);
    EXPECT_TRUE(viewers[0]->isChar());
    EXPECT_EQ(viewers[0]->typeText(), "uchar4*");
    EXPECT_EQ(viewers[0]->table()->rowCount(), 2);
    viewers[0]->close();

    // Someone planted the folder of pictures as a link to a folder of theirs while the directory
    // was open to all: the link goes, and the picture is written into the workbench's own folder.
    QDir(tempDir + "VNPictures").removeRecursively();
    const QString theirs = scratch.filePath("theirs");
    ASSERT_TRUE(QDir().mkpath(theirs));
    ASSERT_TRUE(QFile::link(theirs, tempDir + "VNPictures"));
    clickCell(outputs, 0, 3); // pic: the dump becomes a BMP of the workbench's
    const QString bmp = PictureOf(tempDir + stem + "pic.img");
    EXPECT_EQ(outputs->item(0, 3)->text(), bmp);
    EXPECT_TRUE(QDir(theirs).isEmpty());
    EXPECT_FALSE(QFileInfo(tempDir + "VNPictures").isSymLink());
    EXPECT_EQ(QFileInfo(tempDir + "VNPictures").permissions() & 0x0077, 0);
    EXPECT_EQ(QFileInfo(bmp).permissions() & 0x0077, 0);
    EXPECT_FALSE(QFile::exists(tempDir + stem + "pic.bmp"));
    QImage written(bmp);
    EXPECT_EQ(written.size(), QSize(4, 2));
    auto pictures = panel->findChildren<ShowImageContentDialog*>();
    ASSERT_EQ(pictures.size(), 1);
    ASSERT_NE(pictures[0]->picture(), nullptr);
    EXPECT_EQ(pictures[0]->picture()->size(), QSize(4, 2));
    pictures[0]->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(panel->findChildren<ShowContentDialog*>().isEmpty());
    EXPECT_TRUE(driver.boxes().empty());
    // The cell now names the picture, which opens as it is named.
    clickCell(outputs, 0, 3);
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    pictures = panel->findChildren<ShowImageContentDialog*>();
    ASSERT_EQ(pictures.size(), 1);
    ASSERT_NE(pictures[0]->picture(), nullptr);
    EXPECT_EQ(pictures[0]->picture()->size(), QSize(4, 2));
    EXPECT_EQ(pictures[0]->windowTitle(), bmp);
    pictures[0]->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // A dump shorter than its picture is refused, and no BMP is written.
    emit panel->view().configComboBox()->activated(2);
    clickCell(outputs, 0, 3);
    ASSERT_FALSE(driver.boxes().empty());
    EXPECT_EQ(driver.boxes()[0].title, "Warning!");
    EXPECT_TRUE(driver.boxes()[0].text.contains("shorter")) << driver.boxes()[0].text.toStdString();
    EXPECT_FALSE(QFile::exists(PictureOf(tempDir + stem + "short.img")));
    for (ShowContentDialog* viewer : panel->findChildren<ShowContentDialog*>()) {
        viewer->close();
    }

    // A path that leads out of the temporary directory opens nothing there.
    driver.clear();
    outputs->item(0, 3)->setText("/tmp/x/..");
    clickCell(outputs, 0, 3);
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text, "Source File doesn't exist.\n");

    // A path on the Android device is fetched through adb once; the cell then shows the copy.
    driver.clear();
    const QString deviceRoot = scratch.filePath("device");
    ASSERT_TRUE(QDir().mkpath(deviceRoot + "/data/tmp"));
    ASSERT_TRUE(writeBytes(deviceRoot + "/data/tmp/" + stem + "dev.csv", "9,9\n"));
    qputenv("SIM_ADB_ROOT", deviceRoot.toUtf8());
    panel->connection().client().device().setAdbPath(QString::fromLocal8Bit(qgetenv("SIM_ADB")));
    panel->connection().setServerSerial("emu-1");
    emit panel->view().configComboBox()->activated(1);
    ASSERT_EQ(outputs->rowCount(), 2);
    outputs->item(1, 3)->setText("/data/tmp/" + stem +
                                 "dev.csv (Click to download from remote device)");
    clickCell(outputs, 1, 3);
    // The fetch runs off the window's thread: the viewer opens once the copy is here.
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] {
        return !panel->findChildren<ShowBufferContentDialog*>().isEmpty() ||
               !driver.boxes().empty();
    }));
    qunsetenv("SIM_ADB_ROOT");
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    // Into a folder of the connection's own: another tab's copy of the same name is another
    // file.
    EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(tempDir) + "VNFetched-[^/]+/" +
                                   stem + "dev\\.csv$")
                    .match(outputs->item(1, 3)->text())
                    .hasMatch())
        << outputs->item(1, 3)->text().toStdString();
    viewers = panel->findChildren<ShowBufferContentDialog*>();
    ASSERT_EQ(viewers.size(), 1);
    EXPECT_EQ(viewers[0]->table()->rowCount(), 1);
    viewers[0]->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The copy opens again as the cell names it, without another fetch.
    const QString copy = outputs->item(1, 3)->text();
    QFile::remove(deviceRoot + "/data/tmp/" + stem + "dev.csv");
    clickCell(outputs, 1, 3);
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    EXPECT_EQ(outputs->item(1, 3)->text(), copy);
    viewers = panel->findChildren<ShowBufferContentDialog*>();
    ASSERT_EQ(viewers.size(), 1);
    EXPECT_EQ(viewers[0]->table()->rowCount(), 1);

    for (const char* name : {"x.csv", "pic.img", "short.img", "dev.csv"}) {
        QFile::remove(tempDir + stem + name);
    }
    QFile::remove(bmp);
}

namespace {

template <typename T> QByteArray BytesOf(std::initializer_list<T> values) {
    QByteArray bytes;
    for (T value : values) {
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    return bytes;
}

std::vector<QRgb> PixelsOf(const QImage& picture) {
    std::vector<QRgb> pixels;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            pixels.push_back(picture.pixel(x, y) | 0xff000000u);
        }
    }
    return pixels;
}

} // namespace

// The results' viewer offers the character forms of a values file exactly where the argument's
// elements are characters, as the type the argument binds as tells: a typedef of uchar holds
// uchars, a struct whose name holds "char" does not.
TEST_F(ScriptedPanel, TheResultsViewerOffersCharacterFormsForCharacterElementsOnly) {
    struct Case {
        const char* written; // the argument's type as the kernel names it
        const char* binding; // the type it binds as, as the server reports it
        bool characters;
    };
    const Case cases[] = {{"uchar*", "uchar*", true},
                          {"BYTE*", "uchar*", true}, // typedef uchar BYTE
                          {"char4*", "char4*", true},
                          {"charge*", "charge*", false}, // struct charge
                          {"int*", "int*", false}};
    const QString tempDir = QString::fromStdString(GetTempDir());
    const QString stem = QString("charforms_%1_").arg(QCoreApplication::applicationPid());
    QString names, types, spaces, access, binding;
    std::vector<std::pair<std::string, std::string>> outputs;
    for (const Case& c : cases) {
        const QString name = QString("a%1").arg(&c - cases);
        const QString separator = names.isEmpty() ? "" : ";";
        names += separator + name;
        types += separator + c.written;
        spaces += separator + "__global";
        access += separator + "NONE";
        binding += separator + c.binding;
        ASSERT_TRUE(writeBytes(tempDir + stem + name + ".csv", "65,66,67,68\n"));
        outputs.emplace_back(name.toStdString(), (tempDir + stem + name + ".csv").toStdString());
    }
    analyzer.replies[0] = resultWithNul(
        ("&p$" + names + "$" + types + "$" + spaces + "$" + access + "$" + binding).toStdString());
    analyzer.replies[1] = resultWithNul("p");
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    ASSERT_TRUE(panel->kernelSelected());
    panel->showResultsBlock(BlockOf({OneRecord(16, 1.f, outputs)}, 0, 0));
    QTableWidget* files = panel->view().variableTimesTable();
    panel->view().mainTabs()->setCurrentIndex(1);
    panel->view().resultsTabs()->setCurrentIndex(2);
    panel->show();
    ASSERT_EQ(files->rowCount(), 5);
    for (int row = 0; row < files->rowCount(); ++row) {
        const Case& c = cases[files->item(row, 0)->text().mid(1).toInt()];
        SCOPED_TRACE(c.written);
        clickCell(files, row, 3);
        const auto viewers = panel->findChildren<ShowBufferContentDialog*>();
        ASSERT_EQ(viewers.size(), 1);
        EXPECT_EQ(viewers[0]->isChar(), c.characters);
        EXPECT_EQ(viewers[0]->representationGroup()->isVisibleTo(viewers[0]), c.characters);
        viewers[0]->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    for (const auto& output : outputs) {
        QFile::remove(QString::fromStdString(output.second));
    }
}

// An image dump opens as the picture of what the kernel wrote, in the image's channel order and
// type: a channel the kernel reads as 0..1 (normalized, float) clamped to 0..1 and shown as
// 0..255, an integer channel clamped to 0..255, one channel as grey, two as red and green, alpha
// not shown; the picture is written into the workbench's folder of pictures. A dump that cannot be
// shown is refused in one box and no window opens; a dump too large to show whole is shown reduced,
// and no picture of its size is written.
TEST_F(ScriptedPanel, ImageDumpsShowAsTheKernelWroteThem) {
    // Kernel p(__global uchar4* x, __write_only image2d_t pic).
    analyzer.replies[0] = resultWithNul("&p$x;pic$uchar4*;image2d_t$__global;__global$NONE;"
                                        "WRITE_ONLY");
    analyzer.replies[1] = resultWithNul("p");
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    ASSERT_TRUE(panel->kernelSelected());
    const QString tempDir = QString::fromStdString(GetTempDir());
    const QString stem = QString("paneldump_%1_").arg(QCoreApplication::applicationPid());
    QTableWidget* outputs = panel->view().variableTimesTable();
    panel->view().mainTabs()->setCurrentIndex(1);
    panel->view().resultsTabs()->setCurrentIndex(2);
    panel->show();
    int made = 0;
    // Binds a new image of the format to pic, writes `dump` as its dump and clicks it.
    const auto open = [&](const char* order, const char* type, unsigned width, unsigned height,
                          const QByteArray& dump) {
        const std::string name = "image" + std::to_string(++made);
        store.add(VariableStore::ImagesCategory,
                  new CachedVariable(new VornakImageVariable(name, "__global", "__write_only", type,
                                                             order, width, height, ARG_OUTPUT,
                                                             "CL_MEM_USE_HOST_PTR", true)));
        panel->kernelCache()->AssignVariable("p", 1, images.back());
        panel->setSelectedKernel("p");
        EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
        const QString path = tempDir + stem + QString::fromStdString(name) + ".img";
        if (!dump.isNull()) {
            EXPECT_TRUE(writeBytes(path, dump));
        }
        panel->showResultsBlock(BlockOf(
            {OneRecord(16, 1.f,
                       {{"pic", "/elsewhere/" + QFileInfo(path).fileName().toStdString()}})},
            0, 0));
        driver.clear();
        clickCell(outputs, 0, 3);
        return path;
    };
    const auto viewers = [&] { return panel->findChildren<ShowImageContentDialog*>(); };
    const auto closeViewers = [&] {
        for (ShowContentDialog* viewer : panel->findChildren<ShowContentDialog*>()) {
            viewer->close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* order;
        const char* type;
        QByteArray dump; // 2 x 2 pixels
        std::vector<QRgb> shown;
    };
    const Case cases[] = {
        {"CL_RGBA",
         "CL_FLOAT",
         BytesOf<float>({1, 0, 0, 1, 0.25f, 0.5f, 0.75f, 1, -1, 2, nan, 0, 0.5f, 0.5f, 0.5f, 1}),
         {qRgb(255, 0, 0), qRgb(64, 128, 191), qRgb(0, 255, 0), qRgb(128, 128, 128)}},
        {"CL_R",
         "CL_UNORM_INT8",
         BytesOf<uint8_t>({0, 64, 200, 255}),
         {qRgb(0, 0, 0), qRgb(64, 64, 64), qRgb(200, 200, 200), qRgb(255, 255, 255)}},
        {"CL_RG",
         "CL_UNORM_INT8",
         BytesOf<uint8_t>({255, 0, 0, 255, 10, 20, 128, 128}),
         {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(10, 20, 0), qRgb(128, 128, 0)}},
        {"CL_RGBA",
         "CL_SIGNED_INT16",
         BytesOf<int16_t>({-5, 300, 100, 1, 0, 0, 0, 0, 255, 255, 255, 255, 1, 2, 3, 4}),
         {qRgb(0, 255, 100), qRgb(0, 0, 0), qRgb(255, 255, 255), qRgb(1, 2, 3)}},
        {"CL_BGRA",
         "CL_UNORM_INT8",
         BytesOf<uint8_t>({0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0, 0, 10, 20, 30, 40}),
         {qRgb(255, 0, 0), qRgb(0, 0, 255), qRgb(0, 255, 0), qRgb(30, 20, 10)}},
    };
    for (const Case& c : cases) {
        const std::string format = std::string(c.order) + " / " + c.type;
        const QString path = open(c.order, c.type, 2, 2, c.dump);
        EXPECT_TRUE(driver.boxes().empty())
            << format << ": " << driver.boxes()[0].text.toStdString();
        ASSERT_EQ(viewers().size(), 1) << format;
        ASSERT_NE(viewers()[0]->picture(), nullptr) << format;
        EXPECT_EQ(PixelsOf(viewers()[0]->picture()->toImage()), c.shown) << format;
        const QString bmp = PictureOf(path);
        EXPECT_EQ(outputs->item(0, 3)->text(), bmp) << format;
        EXPECT_EQ(PixelsOf(QImage(bmp)), c.shown) << format;
        closeViewers();
        QFile::remove(path);
        QFile::remove(bmp);
    }

    // Refused, in one box that says why and what to do, and no window.
    struct Refusal {
        const char* order;
        const char* type;
        QByteArray dump;
        QString box;
    };
    const Refusal refusals[] = {
        {"CL_BGRA", "CL_FLOAT", QByteArray(64, '\0'),
         " cannot be shown: CL_BGRA / CL_FLOAT is not an image format: channel order CL_BGRA "
         "takes 8-bit channel types only.\nThe file holds the image's pixels as the kernel "
         "wrote them."},
        {"CL_R", "CL_UNORM_INT8", QByteArray(5, '\0'),
         " is longer than a 2 x 2 image.\nIt holds 5 bytes; a 2 x 2 image of CL_R / "
         "CL_UNORM_INT8 takes 4 bytes. The image variable was changed after the run, or the run "
         "did not end: analyze the kernel again to show it."},
        {"CL_R", "CL_UNORM_INT8", QByteArray(), "Source File doesn't exist.\n"},
    };
    for (const Refusal& r : refusals) {
        const QString path = open(r.order, r.type, 2, 2, r.dump);
        ASSERT_EQ(driver.boxes().size(), 1u) << r.box.toStdString();
        EXPECT_EQ(driver.boxes()[0].title, "Warning!");
        const QString expected = r.dump.isNull() ? r.box + path : "The image file " + path + r.box;
        EXPECT_EQ(driver.boxes()[0].text, expected);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(panel->findChildren<ShowContentDialog*>().isEmpty()) << r.box.toStdString();
        EXPECT_FALSE(QFile::exists(PictureOf(path)));
        QFile::remove(path);
    }

    // Too large to show whole: every third pixel of every third row, and no BMP of it.
    QByteArray wide(8200 * 2, '\0');
    for (int i = 0; i < wide.size(); ++i) {
        wide[i] = static_cast<char>(i % 8200 % 251);
    }
    const QString path = open("CL_R", "CL_UNORM_INT8", 8200, 2, wide);
    EXPECT_TRUE(driver.boxes().empty());
    ASSERT_EQ(viewers().size(), 1);
    const QImage reduced = viewers()[0]->picture()->toImage();
    ASSERT_EQ(reduced.size(), QSize(2734, 1));
    for (int x : {0, 1, 100, 2733}) {
        EXPECT_EQ(qRed(reduced.pixel(x, 0)), 3 * x % 251) << x;
    }
    EXPECT_EQ(viewers()[0]->windowTitle(), path + " - shown at 1/3 size");
    EXPECT_EQ(outputs->item(0, 3)->text().toStdString(), path.toStdString());
    EXPECT_FALSE(QFile::exists(PictureOf(path)));
    closeViewers();
    QFile::remove(path);
}

// The dumps of one name of two servers (each in its folder) give two pictures, each of its own
// dump, and no picture goes into a server's folder: the server removes the folder whole.
TEST_F(ScriptedPanel, PicturesOfTwoServersDumpsOfOneNameAreTwo) {
    // Kernel p(__global uchar4* x, __write_only image2d_t pic), pic bound to a 2 x 1 CL_R image.
    analyzer.replies[0] = resultWithNul("&p$x;pic$uchar4*;image2d_t$__global;__global$NONE;"
                                        "WRITE_ONLY");
    analyzer.replies[1] = resultWithNul("p");
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    ASSERT_TRUE(panel->kernelSelected());
    store.add(VariableStore::ImagesCategory,
              new CachedVariable(new VornakImageVariable("grey", "__global", "__write_only",
                                                         "CL_UNORM_INT8", "CL_R", 2, 1, ARG_OUTPUT,
                                                         "CL_MEM_USE_HOST_PTR", true)));
    panel->kernelCache()->AssignVariable("p", 1, images.back());
    panel->setSelectedKernel("p");
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    QTableWidget* outputs = panel->view().variableTimesTable();
    panel->view().mainTabs()->setCurrentIndex(1);
    panel->view().resultsTabs()->setCurrentIndex(2);
    panel->show();
    const QString tempDir = QString::fromStdString(GetTempDir());
    const QString pid = QString::number(QCoreApplication::applicationPid());
    QStringList pictures;
    for (const QString& server : {pid + "01", pid + "02"}) {
        const QString folder = tempDir + "VNDumps" + server;
        ASSERT_TRUE(QDir().mkpath(folder));
        const char value = server.endsWith('1') ? 10 : 200;
        ASSERT_TRUE(writeBytes(folder + "/pic.img", QByteArray(2, value)));
        panel->showResultsBlock(BlockOf(
            {OneRecord(16, 1.f, {{"pic", ("/x/VNDumps" + server + "/pic.img").toStdString()}})}, 0,
            0));
        driver.clear();
        clickCell(outputs, 0, 3);
        EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
        const QString picture = PictureOf(folder + "/pic.img");
        EXPECT_EQ(outputs->item(0, 3)->text(), picture);
        EXPECT_EQ(qRed(QImage(picture).pixel(1, 0)), static_cast<unsigned char>(value))
            << server.toStdString();
        pictures.append(picture);
        for (ShowContentDialog* viewer : panel->findChildren<ShowContentDialog*>()) {
            viewer->close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // What the server removes when it ends: its dump, then its folder, which is empty.
        EXPECT_TRUE(QFile::remove(folder + "/pic.img"));
        EXPECT_TRUE(QDir().rmdir(folder)) << folder.toStdString();
    }
    EXPECT_EQ(qRed(QImage(pictures[0]).pixel(0, 0)), 10);
    for (const QString& picture : pictures) {
        QFile::remove(picture);
        QDir().rmdir(QFileInfo(picture).path());
    }
}

TEST_F(ScriptedPanel, AssignmentRestoreReportsEachKernelsFailures) {
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    panel->setSelectedKernel("a");
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    store.add(VariableStore::BuffersCategory,
              new CachedVariable(new VornakBufferVariable("present", "__global", "NONE", VORNAK_INT,
                                                          1, "int", 4, "", false, true, ARG_INPUT,
                                                          "CL_MEM_USE_HOST_PTR", true)));
    // Kernel a: x misses its buffer, v gets its value; kernel b: no arguments, skipped; kernel
    // gone: no longer in the program.
    panel->setPendingAssignments("a#x&0&missing;v&4&3,4^b^gone#y&0&present");
    try {
        panel->setVariableLists(&store);
        ADD_FAILURE() << "nothing thrown";
    } catch (const KitError& failure) {
        EXPECT_EQ(failure.text(),
                  "An error occured while restoring the assigned variables for kernel 'a'\n"
                  "Buffer 'missing' not found\n\n"
                  "An error occured while restoring the assigned variables for kernel 'gone'\n"
                  "Cannot assign a variable to gone as no such kernel exists\n\n");
    }
    // The kernel shown was chosen again and shows what was restored.
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    auto* value = qobject_cast<UniformLineEdit*>(panel->view().argumentsTable()->cellWidget(1, 5));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->text(), "3,4");
    EXPECT_EQ(panel->view().argumentsTable()->item(0, 5)->text(), "Click Here To Assign");
    EXPECT_EQ(panel->getAssignedVariablesByKernels(), "a#x&&;v&4&3,4^b");
}

// A click on the binding cell that chooses a variable of another type is refused; the earlier
// binding holds and the cell shows it. The cell always shows what the kernel cache binds.
TEST_F(ScriptedPanel, ARefusedBindingKeepsTheEarlierOneAndTheCellShowsIt) {
    prepareKernelA();
    store.add(VariableStore::BuffersCategory,
              new CachedVariable(new VornakBufferVariable(
                  "floats", "__global", "NONE", VORNAK_FLOAT, 1, "float", 4, "", false, true,
                  ARG_INPUT, "CL_MEM_USE_HOST_PTR", true)));
    store.add(VariableStore::BuffersCategory,
              new CachedVariable(new VornakBufferVariable("ints", "__global", "NONE", VORNAK_INT, 1,
                                                          "int", 4, "", false, true, ARG_INPUT,
                                                          "CL_MEM_USE_HOST_PTR", true)));
    QTableWidget* table = panel->view().argumentsTable();
    panel->show();
    ASSERT_EQ(table->item(0, 5)->text(), "buf");
    const auto bound = [&]() -> std::string {
        const CachedVariable* variable = panel->kernelCache()->GetDetails("a").at(0).variable;
        return variable != nullptr ? variable->getVariable()->Name() : "";
    };
    // Chooses `name` in the variables window that a left click on x's cell opens.
    const auto clickAndChoose = [&](const QString& name) {
        driver.queue([name](QDialog* dialog) { ChooseVariable(dialog, name); });
        const QRect cell = table->visualItemRect(table->item(0, 5));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        EXPECT_EQ(driver.pendingHandlers(), 0u);
    };

    clickAndChoose("floats");
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].title, "Error!");
    EXPECT_TRUE(driver.boxes()[0].text.startsWith("Variable 'floats(float)' does not match"))
        << driver.boxes()[0].text.toStdString();
    EXPECT_EQ(bound(), "buf");
    EXPECT_EQ(table->item(0, 5)->text(), "buf");

    // A variable of the argument's type is bound and shown.
    driver.clear();
    clickAndChoose("ints");
    EXPECT_TRUE(driver.boxes().empty());
    EXPECT_EQ(bound(), "ints");
    EXPECT_EQ(table->item(0, 5)->text(), "ints");
}

// The binding cell acts on the keyboard as on a left click, with no mouse press before: Return,
// Space and F2 on a buffer's cell open the variables dialog, where the variable is chosen with
// the arrow keys and Return; so does Analyze > Assign Variable on the current row. A right click
// opens nothing. The value cell of a by-value argument reads as its editor's text, and its keys
// take the keyboard into the editor, which Tab reaches from the table.
TEST_F(ScriptedPanel, TheBindingCellsActFromTheKeyboard) {
    prepareKernelA();
    store.add(VariableStore::BuffersCategory,
              new CachedVariable(new VornakBufferVariable("ints", "__global", "NONE", VORNAK_INT, 1,
                                                          "int", 4, "", false, true, ARG_INPUT,
                                                          "CL_MEM_USE_HOST_PTR", true)));
    QTableWidget* table = panel->view().argumentsTable();
    panel->show();
    QApplication::setActiveWindow(panel.get());
    const auto bound = [&]() -> std::string {
        const CachedVariable* variable = panel->kernelCache()->GetDetails("a").at(0).variable;
        return variable != nullptr ? variable->getVariable()->Name() : "";
    };
    // In the variables dialog, from its tree: the arrow keys to `name`, then Return.
    const auto chooseByKeys = [](const QString& name) {
        return [name](QDialog* dialog) {
            auto* creator = qobject_cast<VariableCreator*>(dialog);
            ASSERT_NE(creator, nullptr);
            QTreeView* tree = creator->treeView();
            EXPECT_EQ(dialog->focusWidget(), tree);
            for (int i = 0; i < 10 && tree->currentIndex().data().toString() != name; ++i) {
                QTest::keyClick(tree, Qt::Key_Down);
            }
            ASSERT_EQ(tree->currentIndex().data().toString(), name);
            EXPECT_TRUE(creator->assignButton()->isEnabled());
            QTest::keyClick(tree, Qt::Key_Return);
        };
    };
    const struct {
        Qt::Key key;
        const char* name;
    } keys[] = {{Qt::Key_Return, "ints"}, {Qt::Key_Space, "buf"}, {Qt::Key_F2, "ints"}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        table->setCurrentCell(0, 5);
        table->setFocus();
        driver.queue(chooseByKeys(k.name));
        QTest::keyClick(table, k.key);
        EXPECT_EQ(driver.pendingHandlers(), 0u);
        EXPECT_EQ(bound(), k.name);
        EXPECT_EQ(table->item(0, 5)->text(), k.name);
    }
    EXPECT_TRUE(driver.boxes().empty());

    // A right click opens nothing; the menu command on the current row opens the dialog.
    driver.clear();
    const QRect cell = table->visualItemRect(table->item(0, 5));
    QTest::mouseClick(table->viewport(), Qt::RightButton, Qt::NoModifier, cell.center());
    EXPECT_TRUE(driver.dialogTitles().empty());
    table->setCurrentCell(0, 0);
    driver.queue(chooseByKeys("buf"));
    panel->assignSelectedVar();
    EXPECT_EQ(driver.pendingHandlers(), 0u);
    EXPECT_EQ(bound(), "buf");

    // The by-value cell: read as its editor's text; Return goes into the editor, as Tab from the
    // table does.
    auto* value = qobject_cast<UniformLineEdit*>(table->cellWidget(1, 5));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(table->item(1, 5)->data(Qt::AccessibleTextRole).toString(), value->text());
    value->setText("3,4");
    EXPECT_EQ(table->item(1, 5)->data(Qt::AccessibleTextRole).toString(), "3,4");
    EXPECT_EQ(value->accessibleName(), "v");
    table->setCurrentCell(1, 5);
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Return);
    EXPECT_EQ(panel->focusWidget(), value);
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Tab);
    EXPECT_EQ(panel->focusWidget(), value);
    EXPECT_TRUE(driver.dialogTitles().size() == 1u) << driver.dialogTitles().size();
}

// A run started from the keyboard on Analyze gives the keyboard back to Analyze when it ends:
// disabled for the run, Analyze handed it on to Deep Analysis meanwhile.
TEST_F(ScriptedPanel, AnalyzeHasTheKeyboardAgainAfterTheRun) {
    prepareKernelA();
    analyzer.replies[7] = analysisResultsOf(HandWrittenBlock());
    panel->setGroupSizesFromString("1024;1;1;Auto;1;1");
    panel->show();
    QApplication::setActiveWindow(panel.get());
    panel->view().analyzeButton()->setFocus();
    QTest::keyClick(panel->view().analyzeButton(), Qt::Key_Space);
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isAnalysisRunning(); }));
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    EXPECT_TRUE(panel->view().analyzeButton()->isEnabled());
    EXPECT_EQ(panel->focusWidget(), panel->view().analyzeButton());
}

// An image is bound only to an argument that uses it as it was made for: a write-only image
// chosen for a read-only argument is refused with the reason, and the argument stays unbound. A
// picture replaced by one of another size after its image was made stops the run, naming both
// sizes.
TEST_F(ScriptedPanel, ImagesAreCheckedWhenBoundAndWhenSent) {
    // Kernel p(__read_only image2d_t src, __write_only image2d_t dst).
    analyzer.replies[0] = resultWithNul("&p$src;dst$image2d_t;image2d_t$__global;__global$"
                                        "READ_ONLY;WRITE_ONLY");
    analyzer.replies[1] = resultWithNul("p");
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    panel->setSelectedKernel("p");
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    ASSERT_TRUE(panel->kernelSelected());
    QImage picture(2, 2, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QString path = scratch.filePath("src.png");
    ASSERT_TRUE(picture.save(path));
    auto* src = new VornakImageVariable("src", "__global", "__read_only", "CL_UNORM_INT8",
                                        "CL_BGRA", 2, 2, ARG_INPUT, "CL_MEM_USE_HOST_PTR", false);
    src->Initialize(path.toStdString());
    store.add(VariableStore::ImagesCategory, new CachedVariable(src));
    store.add(VariableStore::ImagesCategory,
              new CachedVariable(new VornakImageVariable("dst", "__global", "__write_only",
                                                         "CL_UNORM_INT8", "CL_BGRA", 2, 2,
                                                         ARG_OUTPUT, "CL_MEM_USE_HOST_PTR", true)));
    QTableWidget* table = panel->view().argumentsTable();
    panel->show();
    const auto clickAndChoose = [&](int row, const QString& name) {
        driver.queue([name](QDialog* dialog) { ChooseVariable(dialog, name); });
        const QRect cell = table->visualItemRect(table->item(row, 5));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        EXPECT_EQ(driver.pendingHandlers(), 0u);
    };
    const auto bound = [&](int row) -> std::string {
        const CachedVariable* variable = panel->kernelCache()->GetDetails("p").at(row).variable;
        return variable != nullptr ? variable->getVariable()->Name() : "";
    };

    clickAndChoose(0, "dst");
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].title, "Error!");
    EXPECT_EQ(driver.boxes()[0].text.trimmed(),
              "Variable 'dst(__write_only)' does not match argument 'src(__read_only)' access");
    EXPECT_EQ(bound(0), "");
    driver.clear();
    clickAndChoose(0, "src");
    clickAndChoose(1, "dst");
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    EXPECT_EQ(bound(0), "src");
    EXPECT_EQ(bound(1), "dst");

    QImage square(3, 3, QImage::Format_RGB32);
    square.fill(Qt::blue);
    ASSERT_TRUE(square.save(path));
    panel->setIterationsText("1");
    panel->setGroupSizesFromString("2;2;1;1;1;1");
    analyzer.replies[4] = resultOf("");
    driver.clear();
    panel->view().analyzeButton()->click();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isAnalysisRunning(); }));
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].title, "Error!");
    EXPECT_EQ(driver.boxes()[0].text, "The picture " + path +
                                          " is 3 x 3 pixels, image src is 2 x 2: pick the picture "
                                          "again in the image's dialog, or one of 2 x 2 pixels.");
    EXPECT_TRUE(panel->view().analyzeButton()->isEnabled());
}

// The result tables show results: keys typed on them, or a double click, edit nothing.
TEST_F(ScriptedPanel, TheResultTablesCannotBeTypedOver) {
    prepareKernelA();
    panel->showResultsBlock(HandWrittenBlock());
    panel->view().mainTabs()->setCurrentIndex(1);
    panel->show();
    QTableWidget* tables[] = {panel->view().statisticsTable(), panel->view().iterationTable()};
    for (QTableWidget* table : tables) {
        panel->view().resultsTabs()->setCurrentWidget(table->parentWidget());
        ASSERT_TRUE(table->isVisible()) << table->accessibleName().toStdString();
        const QStringList before = rowTexts(table);
        ASSERT_FALSE(before.isEmpty());
        table->setFocus();
        table->setCurrentCell(2, 0);
        QTest::keyClicks(table, "7x");
        QTest::keyClick(table, Qt::Key_F2);
        QTest::keyClick(table, Qt::Key_Return);
        const QPoint at = table->visualItemRect(table->item(0, 1)).center();
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_EQ(table->findChild<QLineEdit*>(), nullptr) << table->accessibleName().toStdString();
        EXPECT_EQ(rowTexts(table), before) << table->accessibleName().toStdString();
    }
}

TEST_F(ScriptedPanel, WhileTheServerWorksThePanelStaysSound) {
    prepareKernelA();
    analyzer.replies[7] = concat({progressOf(0, 1), analysisResultsOf(HandWrittenBlock())});
    server->holdAfterAck(7);
    panel->show();
    panel->view().analyzeButton()->click();
    ASSERT_TRUE(panel->isAnalysisRunning());
    // The set-up's calls are answered in the test's loop; the start is held by the server.
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] {
        const std::vector<Bytes> calls = callsOf(*server);
        return std::count(calls.begin(), calls.end(), functionMessage(7)) == 1;
    }));
    // The modal dialog stays until the results: no automatic reset or close at its maximum.
    // (The tests' dialog driver answers every modal dialog, so its visibility is not looked at.)
    EXPECT_TRUE(panel->view().progressDialog()->isModal());
    EXPECT_FALSE(panel->view().progressDialog()->autoReset());
    EXPECT_FALSE(panel->view().progressDialog()->autoClose());
    EXPECT_FALSE(panel->view().analyzeButton()->isEnabled());
    EXPECT_TRUE(panel->view().progressDialog()->labelText().startsWith("Analyzing kernel \"a\"\n"));

    // Neither another refresh nor a deleted variable disturbs the run.
    panel->refreshKernelAnalyzer();
    emit VariableCreator::GetInstance(nullptr)->VariableDeleted({buffers.front()});
    EXPECT_EQ(panel->view().argumentsTable()->item(0, 5)->text(), "Click Here To Assign");
    EXPECT_TRUE(panel->isAnalysisRunning());
    server->releaseHeld();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isAnalysisRunning(); }));
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    EXPECT_EQ(panel->view().configComboBox()->count(), 3);
    EXPECT_TRUE(panel->view().analyzeButton()->isEnabled());

    // The panel goes while the server still works on the next run: its thread is ended and
    // nothing is left running.
    prepareKernelA();
    panel->view().analyzeButton()->click();
    ASSERT_TRUE(panel->isAnalysisRunning());
    panel->connection().forgetServer();
    panel.reset();
    panel = std::make_unique<KernelAnalyzerFacade>(nullptr);
}

// An Analyze press starts the run's set-up and returns: its calls are answered in the caller's
// own event loop. The panel goes while the server holds the answer to a setting, then to an
// argument: nothing of the set-up runs on the panel that went, and what the upload kept goes.
TEST_F(ScriptedPanel, APanelClosedWhileItsRunIsSetUpGoesCleanly) {
    for (const int held :
         {static_cast<int>(FUNC_SetIterations), static_cast<int>(FUNC_SetKernelArgument)}) {
        SCOPED_TRACE(held);
        prepareKernelA();
        server->holdAfterAck(held);
        // The click returns while the server holds the answer the set-up waits for.
        panel->view().analyzeButton()->click();
        EXPECT_TRUE(panel->isAnalysisRunning());
        ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] {
            const std::vector<Bytes> calls = callsOf(*server);
            const auto at = std::find(calls.begin(), calls.end(), functionMessage(held));
            return at != calls.end() && at + 1 != calls.end();
        }));
        EXPECT_TRUE(panel->isAnalysisRunning());
        panel->connection().forgetServer();
        panel.reset();
        server->releaseHeld();
        QTest::qWait(100);
        EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
        const std::vector<Bytes> calls = callsOf(*server);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), functionMessage(FUNC_AnalyzeGroupSizes)),
                  0);
        // A new panel on the same server, as the fixture makes it.
        server->holdAfterAck(-1);
        panel = std::make_unique<KernelAnalyzerFacade>(nullptr);
        panel->connection().ackWait().set(60000);
        panel->connection().adoptServer(server->port());
        panel->setKernelAnalyzerFacadeData(DEVICE_CPU, "-cl-fast-relaxed-math", "", kSource, "",
                                           5010, 5999);
        panel->setVariableLists(&store);
    }
}

// A variable the user deletes while its values are on their way to the server (a small one,
// sent with no window held up in front of the user) goes at once: the call under way reaches
// nothing of it, and the run ends as a run whose argument went.
TEST_F(ScriptedPanel, AVariableDeletedWhileItsValuesAreSentIsNoLongerReached) {
    prepareKernelA();
    // The run, once its arguments are in, is stopped by the server.
    analyzer.replies[7] = errorOf("stop");
    server->holdAfterAck(FUNC_SetKernelArgument);
    panel->view().analyzeButton()->click();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] {
        const std::vector<Bytes> calls = callsOf(*server);
        const auto at =
            std::find(calls.begin(), calls.end(), functionMessage(FUNC_SetKernelArgument));
        return at != calls.end() && at + 1 != calls.end();
    }));
    ASSERT_TRUE(panel->isAnalysisRunning());
    // As the variables dialog deletes a bound variable once the user said Yes.
    CachedVariable* bound = buffers.back();
    bound->UnassignAll();
    emit VariableCreator::GetInstance(nullptr)->VariableDeleted({bound});
    ASSERT_TRUE(store.remove(bound));
    server->holdAfterAck(-1);
    server->releaseHeld();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isAnalysisRunning(); }));
}

TEST_F(ScriptedPanel, AndroidRefreshChecksTheDeviceAndPushesTheHeaders) {
    const QString headers = scratch.filePath("inc");
    ASSERT_TRUE(QDir().mkpath(headers));
    ASSERT_TRUE(writeBytes(headers + "/h.h", "#define SCALE 2\n"));
    const QString deviceRoot = scratch.filePath("device");
    const QString listing = scratch.filePath("devices.txt");
    const QString source = QString("#include \"h.h\"\n") + kSource;
    panel->connection().client().device().setAdbPath(QString::fromLocal8Bit(qgetenv("SIM_ADB")));
    panel->setKernelAnalyzerFacadeData(DEVICE_CPU, "-I " + headers, "", source, "emu-1", 5010,
                                       5999);
    qputenv("SIM_ADB_DEVICES", listing.toUtf8());
    qputenv("SIM_ADB_ROOT", deviceRoot.toUtf8());

    // Not online: only another device is listed as online; the first line names the cause.
    for (const char* state : {"offline", "unauthorized"}) {
        SCOPED_TRACE(state);
        ASSERT_TRUE(
            writeBytes(listing, QByteArray("List of devices attached\nemu-2\tdevice\nemu-1\t") +
                                    state + "\n"));
        driver.clear();
        panel->refreshKernelAnalyzer();
        EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
        ASSERT_EQ(driver.boxes().size(), 1u);
        EXPECT_EQ(driver.boxes()[0].text,
                  QString("Remote device \"emu-1\" is %1.\nadb reports the device emu-1 as \"%1\"")
                      .arg(state));
        EXPECT_TRUE(callsOf(*server).empty());
    }

    // Online, but the header push fails: the refresh ends with an empty kernel box.
    ASSERT_TRUE(writeBytes(listing, "List of devices attached\nemu-1\tdevice\n"));
    qputenv("SIM_ADB_FAIL_MATCH", "push");
    driver.clear();
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    qunsetenv("SIM_ADB_FAIL_MATCH");
    ASSERT_EQ(driver.boxes().size(), 1u);
    const QString real = QFileInfo(headers).canonicalFilePath();
    EXPECT_TRUE(driver.boxes()[0].text.contains(QRegularExpression(
        "^Failed to push include files to Android device\npush of " +
        QRegularExpression::escape(headers) + "/h\\.h to /data/tmp/VNBuild[^/]+/h" +
        QRegularExpression::escape(real) + "/h\\.h failed with exit code 1$")))
        << driver.boxes()[0].text.toStdString();
    EXPECT_EQ(panel->view().kernelComboBox()->count(), 0);
    EXPECT_TRUE(callsOf(*server).empty());

    // The header reaches the device and the build options name the device's directory.
    const QString adbLog = scratch.filePath("adb.log");
    qputenv("SIM_ADB_LOG", adbLog.toUtf8());
    driver.clear();
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    // The header was on the device for the build, in the build's folder there, and left it
    // afterwards with the folder (off the window's thread, after the refresh).
    QStringList runs;
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] {
        runs = readFile(adbLog).split('\n', Qt::SkipEmptyParts);
        return runs.size() >= 4 &&
               !QFileInfo::exists(deviceRoot + runs[1].section('\t', 4).section('/', 0, 3));
    }));
    ASSERT_EQ(runs.size(), 4) << runs.join('\n').toStdString();
    const QString device = runs[1].section('\t', 4);
    const QString folder = device.section('/', 0, 3);
    EXPECT_EQ(runs[0], "devices");
    EXPECT_EQ(runs[1], "-s\temu-1\tpush\t" + headers + "/h.h\t" + folder + "/h" + real + "/h.h");
    EXPECT_EQ(runs[2], "-s\temu-1\tshell\trm\t-f\t" + device);
    EXPECT_TRUE(runs[3].startsWith("-s\temu-1\tshell\trmdir\t" + folder + "/h" + real + "\t"));
    EXPECT_TRUE(runs[3].endsWith("\t" + folder)) << runs[3].toStdString();
    EXPECT_FALSE(QFileInfo::exists(deviceRoot + folder));
    const std::vector<Bytes> calls = callsOf(*server);
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[1], argumentMessage(0, 0, textData(source.toStdString())));
    const std::string options(calls[3].begin() + 13, calls[3].end());
    EXPECT_NE(options.find("-I " + (folder + "/h" + real).toStdString()), std::string::npos)
        << options;
    EXPECT_EQ(options.find("-I " + headers.toStdString()), std::string::npos) << options;
    EXPECT_EQ(panel->view().kernelComboBox()->count(), 3);
    qunsetenv("SIM_ADB_DEVICES");
    qunsetenv("SIM_ADB_ROOT");
    qunsetenv("SIM_ADB_LOG");
}

// A refresh on a device whose adb hangs in the device check, in the header push or in the
// server's forward: the refresh returns at once, the panel is refreshing while the test's own
// events go on, and closing the panel then kills the hung adb and goes cleanly.
TEST_F(ScriptedPanel, ARefreshWhoseAdbHangsHoldsNeitherTheWindowNorTheClose) {
    const QString adb = QString::fromLocal8Bit(qgetenv("SIM_ADB"));
    const QString headers = scratch.filePath("inc");
    ASSERT_TRUE(QDir().mkpath(headers));
    ASSERT_TRUE(writeBytes(headers + "/h.h", "#define SCALE 2\n"));
    const QString listing = scratch.filePath("devices.txt");
    ASSERT_TRUE(writeBytes(listing, "List of devices attached\nemu-1\tdevice\n"));
    qputenv("SIM_ADB_DEVICES", listing.toUtf8());
    qputenv("SIM_ADB_ROOT", scratch.filePath("device").toUtf8());
    const QString adbLog = scratch.filePath("adb.log");
    qputenv("SIM_ADB_LOG", adbLog.toUtf8());
    const auto cleanUp = qScopeGuard([] {
        for (const char* name :
             {"SIM_ADB_DEVICES", "SIM_ADB_ROOT", "SIM_ADB_LOG", "SIM_ADB_HANG_MATCH"}) {
            qunsetenv(name);
        }
    });
    struct Case {
        const char* hang;  // what the hanging run's arguments hold
        bool includes;     // the source includes a header (pushed before the build)
        bool serverActive; // no start (and no forward) when the panel has its server
    };
    for (const Case& c :
         {Case{"devices", false, true}, Case{"push", true, true}, Case{"forward", false, false}}) {
        SCOPED_TRACE(c.hang);
        QFile::remove(adbLog);
        qputenv("SIM_ADB_HANG_MATCH", c.hang);
        panel->connection().client().device().setAdbPath(adb);
        panel->setKernelAnalyzerFacadeData(
            DEVICE_CPU, "-I " + headers, "",
            QString(c.includes ? "#include \"h.h\"\n" : "") + kSource, "emu-1", 5010, 5999);
        if (!c.serverActive) {
            panel->connection().forgetServer();
        }
        driver.clear();
        panel->refreshKernelAnalyzer();
        EXPECT_TRUE(panel->isBusy());
        // The test's timer fires, and its events go on, while adb hangs.
        bool fired = false;
        QTimer::singleShot(10, [&fired] { fired = true; });
        EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] {
            return fired && readFile(adbLog).contains(c.hang) &&
                   workbenchtest::RunningChildrenOf(adb).size() == 1;
        }));
        EXPECT_TRUE(panel->isBusy());
        EXPECT_TRUE(driver.boxes().empty());
        EXPECT_EQ(panel->view().kernelComboBox()->count(), 0);

        // The panel goes while adb hangs: its adb is killed, without a box.
        panel.reset();
        EXPECT_TRUE(workbenchtest::ProcessEventsUntil(
            [&] { return workbenchtest::RunningChildrenOf(adb).empty(); }));
        EXPECT_TRUE(driver.boxes().empty());
        newPanel();
    }
}

// A device listing that adb never answers ends at its limit, once: one box names the device and
// what adb could not do, and the panel is idle again.
TEST_F(ScriptedPanel, ADeviceListingThatNeverAnswersIsToldOnceAtItsLimit) {
    const QString adb = QString::fromLocal8Bit(qgetenv("SIM_ADB"));
    const QString adbLog = scratch.filePath("adb.log");
    qputenv("SIM_ADB_LOG", adbLog.toUtf8());
    qputenv("SIM_ADB_HANG_MATCH", "devices");
    const auto cleanUp = qScopeGuard([] {
        qunsetenv("SIM_ADB_LOG");
        qunsetenv("SIM_ADB_HANG_MATCH");
    });
    panel->connection().client().device().setAdbPath(adb);
    // A serial of its own: the listing it did not answer is remembered for a few seconds.
    panel->setKernelAnalyzerFacadeData(DEVICE_CPU, "", "", kSource, "emu-9", 5010, 5999);
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(panel->isBusy());
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text,
              "Remote device \"emu-9\" cannot be reached: adb could not list the devices.\n"
              "adb did not answer within 30 s");
    EXPECT_EQ(readFile(adbLog), "devices\n");
    EXPECT_TRUE(workbenchtest::RunningChildrenOf(adb).empty());
    EXPECT_TRUE(callsOf(*server).empty());
}

// A call whose connection is refused as its server's device goes (adb lists it no more, or in
// another state, and has dropped its forward): whether the device went is asked off the window's
// thread, and the call's own failure waits for the answer. One box tells the one cause, naming the
// device; the panel is without a server. A device that adb still lists keeps the call's failure.
TEST_F(ScriptedPanel, ACallThatItsDevicesLossBrokeIsToldInOneBoxNamingTheDevice) {
    const QString listing = scratch.filePath("devices.txt");
    qputenv("SIM_ADB_DEVICES", listing.toUtf8());
    const auto cleanUp = qScopeGuard([] { qunsetenv("SIM_ADB_DEVICES"); });
    struct Case {
        const char* name;
        QByteArray listed;
        QString box; // how the one box begins
    };
    const std::vector<Case> cases = {
        {"not listed", "List of devices attached\nemu-2\tdevice\n",
         "Remote device \"emu-1\" is not connected.\n"},
        {"offline", "List of devices attached\nemu-1\toffline\n",
         "Remote device \"emu-1\" is offline.\n"},
        {"still there", "List of devices attached\nemu-1\tdevice\n", "Connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        panel->refreshKernelAnalyzer();
        ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
        ASSERT_EQ(panel->view().kernelComboBox()->count(), 3);
        // The tab's server runs on the device emu-1, and the connection to it breaks.
        panel->connection().client().device().setAdbPath(
            QString::fromLocal8Bit(qgetenv("SIM_ADB")));
        panel->setKernelAnalyzerFacadeData(DEVICE_CPU, "-cl-fast-relaxed-math", "", kSource,
                                           "emu-1", 5010, 5999);
        panel->connection().setServerSerial("emu-1");
        ASSERT_TRUE(writeBytes(listing, c.listed));
        server.reset();
        driver.clear();
        panel->setSelectedKernel("a");
        ASSERT_TRUE(workbenchtest::ProcessEventsUntil(
            [&] { return !panel->isBusy() && !driver.boxes().empty(); }));
        // Whatever else was to come has come by now.
        QTest::qWait(200);
        QStringList texts;
        for (const auto& box : driver.boxes()) {
            texts << box.text;
        }
        const bool gone = std::string(c.name) != "still there";
        ASSERT_EQ(texts.size(), gone ? 1 : 2) << texts.join("\n---\n").toStdString();
        EXPECT_TRUE(texts[0].startsWith(c.box)) << texts[0].toStdString();
        EXPECT_EQ(panel->isServerActive(), !gone);
        if (!gone) {
            // The connection's failure, then the call's.
            EXPECT_EQ(texts[1], "Failed sending function index to server");
        }
        server = std::make_unique<ScriptedServer>(analyzer.responder());
        panel->connection().forgetServer();
        panel.reset();
        newPanel();
    }
}

// A kernel the server lists that the panel's cache does not hold (the list of another server on
// a port the tab took for its own): the cache's text names the kernel, and the box the tab and
// its server's port, with or without a server to choose it on.
TEST_F(ScriptedPanel, AKernelTheCacheDoesNotHoldIsNamedWithTheTabAndItsServer) {
    analyzer.replies[1] = resultWithNul("a;b;near");
    panel->setSourceName("document1.cl");
    panel->refreshKernelAnalyzer();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    const QString cause = "Cannot assign a variable to near as no such kernel exists\n"
                          "In the tab document1.cl";
    for (const bool serverUp : {true, false}) {
        SCOPED_TRACE(serverUp ? "server up" : "no server");
        if (!serverUp) {
            panel->connection().forgetServer();
        }
        driver.clear();
        panel->setSelectedKernel("near");
        ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
        ASSERT_EQ(driver.boxes().size(), 1u);
        EXPECT_EQ(
            driver.boxes()[0].text,
            cause +
                (serverUp ? ", its server on port " + QString::number(server->port()) : QString()) +
                ".");
        EXPECT_FALSE(panel->kernelSelected());
    }
}

TEST_F(ScriptedPanel, ChangedSourceAsksBeforeTheRun) {
    prepareKernelA();
    panel->setKernelAnalyzerFacadeData(DEVICE_CPU, "-cl-fast-relaxed-math", "",
                                       QString(kSource) + "// edited\n", "", 5010, 5999);
    // Cancel: nothing is sent.
    driver.answer(QMessageBox::Cancel);
    panel->view().analyzeButton()->click();
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text,
              "Source code, build options or device was changed.\nRebuild?");
    EXPECT_TRUE(callsOf(*server).empty());
    EXPECT_TRUE(panel->view().analyzeButton()->isEnabled());

    // Yes: rebuilt, the same kernel chosen again, then the run.
    analyzer.replies[7] = analysisResultsOf(HandWrittenBlock());
    driver.clear();
    driver.answer(QMessageBox::Yes);
    panel->view().analyzeButton()->click();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isAnalysisRunning(); }));
    ASSERT_EQ(driver.boxes().size(), 1u);
    const std::vector<Bytes> calls = callsOf(*server);
    ASSERT_GE(calls.size(), 10u);
    EXPECT_EQ(calls[0], functionMessage(0));
    EXPECT_EQ(calls[1], argumentMessage(0, 0, textData(std::string(kSource) + "// edited\n")));
    // The refresh chooses the kernel again, then the run starts.
    EXPECT_EQ(calls[5], functionMessage(2));
    EXPECT_EQ(calls[7], functionMessage(10));
    EXPECT_EQ(panel->view().configComboBox()->count(), 3);
}

// A buffer or an image larger than the device can allocate for one argument is refused before any
// byte of it is read or sent (its values file, its picture), in one box that names the argument
// by its index and name, its size and the limit; the run goes no further.
TEST_F(ScriptedPanel, AnArgumentLargerThanTheDeviceTakesIsRefusedBeforeAnythingIsSent) {
    // Kernel p(__global float* x, __read_only image2d_t pic): four floats, and a picture of 4 x 2
    // pixels of four bytes (a file that is never there: it is not read); the device takes 15
    // bytes, then 31 bytes at most.
    analyzer.replies[0] = resultWithNul("&p$x;pic$float*;image2d_t$__global;__global$NONE;"
                                        "READ_ONLY");
    analyzer.replies[1] = resultWithNul("p");
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    ASSERT_TRUE(panel->kernelSelected());
    const QString values = scratch.filePath("xs.csv");
    ASSERT_TRUE(writeBytes(values, "1\n2\n3\n4\n"));
    store.add(VariableStore::BuffersCategory,
              new CachedVariable(new VornakBufferVariable(
                  "xs", "__global", "NONE", VORNAK_FLOAT, 1, "float", 4, values.toStdString(),
                  false, false, ARG_INPUT, "CL_MEM_USE_HOST_PTR", false)));
    auto* picture =
        new VornakImageVariable("picture", "__global", "__read_only", "CL_UNORM_INT8", "CL_RGBA", 4,
                                2, ARG_INPUT, "CL_MEM_USE_HOST_PTR", false);
    picture->Initialize(scratch.filePath("never-read.png").toStdString());
    store.add(VariableStore::ImagesCategory, new CachedVariable(picture));
    try {
        panel->kernelCache()->AssignVariable("p", 0, buffers.back());
        panel->kernelCache()->AssignVariable("p", 1, images.back());
    } catch (const KitError& failure) {
        FAIL() << failure.text();
    }
    panel->setSelectedKernel("p");
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    const uint64_t before = VornakTypedVariable::BufferMaxMemAllocSize();
    const auto restore = qScopeGuard(
        [before] { VornakTypedVariable::SetBufferMaxMemAllocSize(before, CL_DEVICE_TYPE_CPU); });
    const struct {
        uint64_t limit;
        const char* box;
    } cases[] = {
        {15, "Argument 0 \"x\" holds 16 bytes, more than the 15 bytes the device can allocate "
             "for one argument."},
        {31, "Argument 1 \"pic\" holds 32 bytes, more than the 31 bytes the device can allocate "
             "for one argument."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        VornakTypedVariable::SetBufferMaxMemAllocSize(c.limit, CL_DEVICE_TYPE_CPU);
        const std::vector<Bytes> calls = runStoppedAfterTheArguments();
        ASSERT_EQ(driver.boxes().size(), 1u);
        EXPECT_EQ(driver.boxes()[0].title, "Error!");
        EXPECT_EQ(driver.boxes()[0].text, c.box);
        // The buffer before the refused image went; nothing of the refused argument did.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), functionMessage(6)),
                  c.limit == 15 ? 0 : 1);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), functionMessage(7)), 0);
        EXPECT_TRUE(panel->view().analyzeButton()->isEnabled());
        // The run's progress window went with the run.
        EXPECT_FALSE(panel->view().progressDialog()->isVisible());
    }
}

// An Analyze press that reaches the panel while one of its exchanges runs (an assistive tool acts
// while the window waits for the server) is neither dropped nor tried again and again: the run
// starts once the exchange is over.
TEST_F(ScriptedPanel, AnAnalyzePressDuringAnExchangeStartsTheRunOnceItIsOver) {
    prepareKernelA();
    analyzer.replies[7] = analysisResultsOf(HandWrittenBlock());
    server->holdAfterAck(0);
    bool pressed = false;
    QTimer press;
    QObject::connect(&press, &QTimer::timeout, [&] {
        if (!pressed && panel->connection().exchangeUnderWay()) {
            pressed = true;
            // The button's own press, as an assistive tool makes it (its enabled state aside).
            ASSERT_TRUE(QMetaObject::invokeMethod(panel.get(), "runAnalysis"));
            // Taken, not dropped: the run waits for the exchange.
            EXPECT_TRUE(panel->isAnalysisRunning());
            server->releaseHeld();
        }
    });
    press.start(0);
    panel->refreshKernelAnalyzer();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    press.stop();
    ASSERT_TRUE(pressed);
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] {
        return panel->view().configComboBox()->count() == 3 && !panel->isAnalysisRunning();
    }));
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    const std::vector<Bytes> calls = callsOf(*server);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), functionMessage(7)), 1);
}

// A refresh lists the kernels anew and makes the argument table again, which may come while the
// user is typing into a value cell (a restored board whose server comes up late): what was typed
// is kept, keys typed while the table is empty reach no other field, and once the kernel's
// arguments are back the value cell has the keys again.
TEST_F(ScriptedPanel, ATableMadeAnewUnderTheKeysKeepsWhatWasTypedAndTheKeys) {
    prepareKernelA();
    QTableWidget* table = panel->view().argumentsTable();
    const auto value = [&] { return qobject_cast<UniformLineEdit*>(table->cellWidget(1, 5)); };
    const auto held = [&] {
        const BoundValue* bound = panel->kernelCache()->GetDetails("a").at(1).value.get();
        return bound != nullptr ? bound->variable().asString() : std::string("<none>");
    };
    panel->show();
    QApplication::setActiveWindow(panel.get());
    // The other fields the keys could fall into, as they are.
    QList<QLineEdit*> others = panel->findChildren<QLineEdit*>();
    others.removeIf([&](QLineEdit* edit) { return table->isAncestorOf(edit); });
    ASSERT_FALSE(others.isEmpty());
    QStringList before;
    for (QLineEdit* edit : others) {
        before << edit->text();
    }
    const auto othersNow = [&] {
        QStringList now;
        for (QLineEdit* edit : others) {
            now << edit->text();
        }
        return now;
    };

    ASSERT_NE(value(), nullptr);
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), value());
    QTest::keyClick(value(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(value(), "5,6");

    server->holdAfterAck(0);
    panel->refreshKernelAnalyzer();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return table->rowCount() == 0; }));
    // While the server builds, the keys stay with the table (which has nothing to take them).
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), table)
        << QApplication::focusWidget()->metaObject()->className();
    QTest::keyClicks(QApplication::focusWidget(), "9");
    EXPECT_EQ(othersNow(), before);

    server->holdAfterAck(-1);
    server->releaseHeld();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil(
        [&] { return !panel->isBusy() && table->rowCount() == 2 && value() != nullptr; }));
    EXPECT_EQ(value()->text(), "5,6");
    EXPECT_EQ(held(), "5,6");
    ASSERT_EQ(QApplication::focusWidget(), value());
    QTest::keyClicks(QApplication::focusWidget(), ",");
    EXPECT_EQ(value()->text(), "5,6,");
    EXPECT_EQ(othersNow(), before);
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
}
