// The debugger panel against the kit's VNServer64: the refresh that starts the panel's own server
// on a free port of the tab's range, builds the source and lists its kernels; the binding of
// buffers, images, by-value values and local sizes with the size defaults and the buffer view;
// a debug session
// driven through the panel's Dispatcher and read back into the panel's tables and colours; and a
// server that dies or stops answering in the middle of an exchange.
#include "debugpanel/DebuggerFacade.h"

#include "ChooseVariable.h"
#include "DispatcherCalls.h"
#include "testing/EventsUntil.h"
#include "testing/ModalDriver.h"
#include "testing/PortRange.h"

#include "arguments/ArgumentEditors.h"
#include "arguments/KernelAnalyzerCache.h"
#include "arguments/KernelArgumentTable.h"
#include "debugpanel/DebugVariableContentDialog.h"
#include "engine/VornakImageVariable.h"
#include "variables/CachedVariable.h"
#include "variables/VariableCreator.h"
#include "variables/VariableStore.h"

#include "common/KitError.h"
#include "engine/VornakBufferVariable.h"
#include "engine/VornakUniformVariable.h"
#include "typedvalues/VornakTypedVariable.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <memory>

using namespace Zavik::OpenCL::Tools;
using workbenchtest::ModalDriver;

namespace {

const char* const kOneKernel = "__kernel void k(__global int* out, int n) {\n"
                               "  int gid = get_global_id(0);\n"
                               "  int v = gid * n;\n"
                               "  out[gid] = v;\n"
                               "}\n";

const char* const kTwoKernels = "__kernel void first(__global float* a) { a[0] = 1.0f; }\n"
                                "__kernel void second(__global int* b, int c) { b[0] = c; }\n";

const char* const kBinding =
    "__kernel void bind(__global float4* in, __read_only image2d_t picture, int count,\n"
    "                   __local float* scratch, __global float* out) {\n"
    "  int i = get_global_id(0);\n"
    "  scratch[0] = in[i].x;\n"
    "  out[i] = scratch[0] * count;\n"
    "}\n";

QStringList comboTexts(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) {
        out << combo->itemText(i);
    }
    return out;
}

std::vector<char> serialised(VornakBaseVariable& variable) {
    variable.serializeVariable();
    std::vector<char> bytes;
    variable.copySerializedData(bytes);
    return bytes;
}

class DebuggerPanelServer : public testing::Test {
protected:
    void SetUp() override {
        mOldPath = qgetenv("PATH");
        const QByteArray bin = qgetenv("KIT_BIN_DIR");
        ASSERT_FALSE(bin.isEmpty());
        // The server's debugger runs the offline compiler by name.
        qputenv("PATH", bin + ":" + mOldPath);
        VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30, CL_DEVICE_TYPE_CPU);
        mMinPort = workbenchtest::OwnPortRangeStart(2);
        mPanel = std::make_unique<DebuggerFacade>(nullptr);
        VNOptions options;
        options.minPort = mMinPort;
        options.maxPort = mMinPort + 400;
        mPanel->setDebuggerFacadeData(options, QString::fromLatin1(kOneKernel));
    }
    void TearDown() override {
        mPanel.reset();
        qputenv("PATH", mOldPath);
    }

    std::string reply() { return mPanel->dispatcher().client().resultText(); }

    // Runs the test's own event loop until the panel's exchanges are over.
    void settle() {
        ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !mPanel->exchangeUnderWay(); }));
    }

    // One call with its arguments through the panel's Dispatcher; the reply text.
    std::string call(FunctionByIndex code, std::vector<std::vector<char>> arguments = {}) {
        EXPECT_EQ(debugpaneltest::CallServer(mPanel->dispatcher(), code, std::move(arguments)), "");
        return reply();
    }

    pid_t serverPid() const {
        QProcess* process = mPanel->dispatcher().client().server().serverProcess();
        return process == nullptr ? 0 : static_cast<pid_t>(process->processId());
    }

    QByteArray mOldPath;
    unsigned mMinPort = 0;
    std::unique_ptr<DebuggerFacade> mPanel;
};

// The variables of the main window the binding test chooses from.
struct VariableLists {
    VariableStore store;
    const QList<CachedVariable*>& buffers = store.buffers();
    const QList<CachedVariable*>& images = store.images();
};

CachedVariable* floatBuffer(const std::string& name, const std::string& type, unsigned width,
                            unsigned count, ERYXArgIOMode mode) {
    return new CachedVariable(new VornakBufferVariable(name, "__global", "NONE", VORNAK_FLOAT,
                                                       width, type, count, "", false, true, mode,
                                                       "CL_MEM_USE_HOST_PTR", true));
}

CachedVariable* image(const std::string& name, unsigned width, unsigned height,
                      ERYXArgIOMode mode) {
    return new CachedVariable(new VornakImageVariable(name, "__global", "__read_only",
                                                      "CL_UNORM_INT8", "CL_RGBA", width, height,
                                                      mode, "CL_MEM_READ_ONLY", false));
}

// Chooses `text` in the next menu that pops up; records whether that entry was enabled.
void chooseInNextMenu(const QString& text, bool* enabled) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, text, enabled] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        for (QAction* action : menu->actions()) {
            if (action->text() == text) {
                *enabled = action->isEnabled();
                if (action->isEnabled()) {
                    menu->setActiveAction(action);
                    QTest::keyClick(menu, Qt::Key_Return);
                    return;
                }
            }
        }
        menu->close();
    });
    poll->start(5);
}

// Answers the next variables dialog by choosing `name`.
void chooseVariable(ModalDriver& driver, const QString& name) {
    driver.queue([name](QDialog* dialog) { ChooseVariable(dialog, name); });
}

} // namespace

TEST_F(DebuggerPanelServer, RefreshStartsItsServerInTheTabsRangeBuildsAndListsTheKernels) {
    ModalDriver driver;
    QSignalSpy created(mPanel.get(), &DebuggerFacade::ServerCreated);
    mPanel->setSourceCode(QString::fromLatin1(kTwoKernels));
    mPanel->view().refreshButton()->click();
    settle();
    ASSERT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    ASSERT_TRUE(mPanel->dispatcher().client().server().serverActive());
    const uint32_t port = mPanel->dispatcher().client().server().port();
    EXPECT_GE(port, mMinPort);
    EXPECT_LT(port, mMinPort + 400);
    EXPECT_EQ(created.count(), 1);
    EXPECT_EQ(comboTexts(mPanel->view().kernelComboBox()),
              (QStringList{"--Please Select--", "first", "second"}));
    EXPECT_FALSE(mPanel->kernelSelected());
    EXPECT_EQ(mPanel->dispatcher().maxAckTimeout(), 10000);

    // A second refresh keeps the server and sends the source again; one kernel is chosen at once.
    const qint64 pid = mPanel->dispatcher().client().server().serverProcess()->processId();
    mPanel->setSourceCode(QString::fromLatin1(kOneKernel));
    mPanel->refreshKernelAnalyzer();
    settle();
    EXPECT_TRUE(driver.boxes().empty());
    EXPECT_EQ(mPanel->dispatcher().client().server().port(), port);
    EXPECT_EQ(mPanel->dispatcher().client().server().serverProcess()->processId(), pid);
    EXPECT_EQ(comboTexts(mPanel->view().kernelComboBox()), (QStringList{"--Please Select--", "k"}));
    EXPECT_EQ(mPanel->view().kernelComboBox()->currentText(), "k");
    EXPECT_TRUE(mPanel->kernelSelected());

    // "--Please Select--" empties the form.
    mPanel->view().kernelComboBox()->setCurrentIndex(0);
    mPanel->setKernelToAnalyze();
    EXPECT_FALSE(mPanel->kernelSelected());
    EXPECT_EQ(mPanel->view().arguments().table()->rowCount(), 0);
}

TEST_F(DebuggerPanelServer, ArgumentsAreBoundWithTheirSizeDefaultsAndABufferIsShown) {
    ModalDriver driver;
    VariableLists lists;
    lists.store.add(VariableStore::BuffersCategory,
                    floatBuffer("inBuf", "float4", 4, 3, ARG_INPUT));
    lists.store.add(VariableStore::BuffersCategory,
                    floatBuffer("outBuf", "float", 1, 16, ARG_OUTPUT));
    lists.store.add(VariableStore::ImagesCategory, image("inPic", 640, 480, ARG_INPUT));
    lists.store.add(VariableStore::ImagesCategory, image("outPic", 320, 200, ARG_OUTPUT));
    mPanel->setVariableLists(&lists.store);
    mPanel->setSourceCode(QString::fromLatin1(kBinding));
    mPanel->refreshKernelAnalyzer();
    settle();
    ASSERT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    ASSERT_TRUE(mPanel->kernelSelected());
    QTableWidget* table = mPanel->view().arguments().table();
    ASSERT_EQ(table->rowCount(), 5);
    EXPECT_EQ(table->item(0, 4)->text(), "in");
    // Every cell takes the keys: the arrow keys can make any of them current.
    EXPECT_EQ(table->item(0, 0)->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    EXPECT_EQ(table->item(0, 5)->text(), "Click Here To Assign");
    KernelArgumentTable* binding = mPanel->view().arguments().argumentTable();
    ASSERT_NE(binding->uniformEditor(2), nullptr);
    ASSERT_NE(binding->localEditor(3), nullptr);

    const auto field = [&](int i) { return mPanel->view().arguments().rangeField(i)->text(); };
    const auto boundTo = [&](unsigned long index) -> CachedVariable* {
        return mPanel->kernelCache()->GetDetails("bind").at(index).variable;
    };
    mPanel->view().arguments().rangeField(2)->setText("7");
    mPanel->view().arguments().rangeField(5)->setText("9");

    // Clicks outside the sixth column and on a by-value row's editor open no dialog.
    mPanel->assignVarToRow(0, 4);
    EXPECT_TRUE(driver.dialogTitles().empty());

    // An input buffer sets the global X size to its element count.
    chooseVariable(driver, "inBuf");
    mPanel->assignVarToRow(0, 5);
    EXPECT_EQ(table->item(0, 5)->text(), "inBuf");
    EXPECT_EQ(boundTo(0), lists.buffers[0]);
    EXPECT_EQ((QStringList{field(0), field(1), field(2), field(3), field(4), field(5)}),
              (QStringList{"3", "0", "7", "0", "0", "9"}));

    // An output image changes nothing; an input image gives its size and 16 by 16.
    chooseVariable(driver, "outPic");
    mPanel->assignVarToRow(1, 5);
    EXPECT_EQ(boundTo(1), lists.images[1]);
    EXPECT_EQ(field(0), "3");
    chooseVariable(driver, "inPic");
    mPanel->assignVarToRow(1, 5);
    EXPECT_EQ(table->item(1, 5)->text(), "inPic");
    EXPECT_EQ((QStringList{field(0), field(1), field(2), field(3), field(4), field(5)}),
              (QStringList{"640", "480", "7", "16", "16", "9"}));

    // A buffer of the wrong type is refused; the earlier binding holds and the cell shows it,
    // the defaults still apply.
    chooseVariable(driver, "outBuf");
    mPanel->assignVarToRow(0, 5);
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].title, "Error!");
    EXPECT_TRUE(driver.boxes()[0].text.startsWith("Variable 'outBuf(float)' does not match"))
        << driver.boxes()[0].text.toStdString();
    EXPECT_EQ(boundTo(0), lists.buffers[0]);
    EXPECT_EQ(table->item(0, 5)->text(), "inBuf");
    driver.clear();

    // A by-value text binds a value; an empty one removes it.
    UniformLineEdit* count = binding->uniformEditor(2);
    count->setText("5");
    emit count->doneEditingTableLine(count);
    const auto valueOf = [&](unsigned long index) {
        return mPanel->kernelCache()->GetDetails("bind").at(index).value;
    };
    ASSERT_NE(valueOf(2), nullptr);
    EXPECT_EQ(valueOf(2)->variable().Type(), VORNAK_VAR_UNIFORM);
    count->setText("");
    emit count->doneEditingTableLine(count);
    EXPECT_EQ(valueOf(2), nullptr);

    // A local size makes one hidden buffer, sized after it was made.
    LocalBufferLineEdit* scratch = binding->localEditor(3);
    scratch->setText("64");
    emit scratch->doneEditingTableLine(scratch);
    ASSERT_EQ(lists.buffers.size(), 3);
    auto* local = dynamic_cast<VornakBufferVariable*>(lists.buffers[2]->getVariable());
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->Name(), "__Temp__Local__Buffer__For__scratch");
    EXPECT_EQ(local->MemSpace(), "__local");
    EXPECT_EQ(local->BufferSize(), 64u);
    EXPECT_FALSE(local->AllZeroes());
    EXPECT_EQ(boundTo(3), lists.buffers[2]);
    scratch->setText("64");
    emit scratch->doneEditingTableLine(scratch);
    EXPECT_EQ(lists.buffers.size(), 3);
    EXPECT_TRUE(driver.boxes().empty());

    // "Show Content" on the bound buffer: its values before they were loaded are refused...
    chooseVariable(driver, "inBuf");
    mPanel->assignVarToRow(0, 5);
    table->setCurrentCell(0, 5);
    bool enabled = false;
    std::string refusal;
    chooseInNextMenu("Show Content", &enabled);
    try {
        mPanel->showArgsContextMenu(QPoint(5, 5));
    } catch (const KitError& text) {
        refusal = text.text();
    }
    EXPECT_TRUE(enabled);
    EXPECT_EQ(refusal, "Cannot get the item from a non-initialized buffer (inBuf)");

    // ...and once loaded they fill a table of one row per element and one column per component.
    auto* in = dynamic_cast<VornakBufferVariable*>(lists.buffers[0]->getVariable());
    std::string error;
    in->Initialize(&error, true, 0);
    ASSERT_EQ(error, "");
    QString title;
    QStringList headers;
    int rows = -1;
    driver.queue([&](QDialog* dialog) {
        auto* view = qobject_cast<DebugVariableContentDialog*>(dialog);
        ASSERT_NE(view, nullptr);
        title = dialog->windowTitle();
        rows = view->valuesTable()->rowCount();
        for (int i = 0; i < view->valuesTable()->columnCount(); ++i) {
            headers << view->valuesTable()->horizontalHeaderItem(i)->text();
        }
        dialog->accept();
    });
    chooseInNextMenu("Show Content", &enabled);
    mPanel->showArgsContextMenu(QPoint(5, 5));
    EXPECT_EQ(title, "Buffer Content: inBuf");
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(headers, (QStringList{"X", "Y", "Z", "W"}));

    // A by-value row is no buffer: the entry is disabled. "Un-assign Variable" clears a binding.
    table->setCurrentCell(2, 5);
    ASSERT_EQ(table->currentRow(), 2);
    enabled = true;
    chooseInNextMenu("Show Content", &enabled);
    mPanel->showArgsContextMenu(QPoint(5, 5));
    EXPECT_FALSE(enabled);
    table->setCurrentCell(0, 5);
    chooseInNextMenu("Un-assign Variable", &enabled);
    mPanel->showArgsContextMenu(QPoint(5, 5));
    EXPECT_EQ(boundTo(0), nullptr);
    EXPECT_EQ(table->item(0, 5)->text(), "Click Here To Assign");

    // The bindings stay with the kernel: choosing it again shows them.
    mPanel->setKernelToAnalyze();
    settle();
    EXPECT_EQ(table->item(1, 5)->text(), "inPic");
    EXPECT_EQ(binding->localEditor(3)->text(), "64");
    mPanel->setVariableLists(nullptr);
}

TEST_F(DebuggerPanelServer, BuildFailuresAreShownAndLeaveTheListEmpty) {
    ModalDriver driver;
    struct Case {
        const char* source;
        const char* textStart;
        // What the box says of where the fault is: the tab's file, as the Console names it.
        const char* names;
    };
    const Case cases[] = {
        {"int twice(int x) { return 2 * x; }\n", "No kernels found in the code, can't analyze", ""},
        {"__kernel void broken( { nothing }\n",
         "Build failed, can't analyze kernels\nBuild fail log:\n", "\ndocument1.cl:1:"},
    };
    mPanel->setSourceName("document1.cl");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        driver.clear();
        mPanel->setSourceCode(QString::fromLatin1(c.source));
        mPanel->refreshKernelAnalyzer();
        settle();
        ASSERT_EQ(driver.boxes().size(), 1u);
        EXPECT_EQ(driver.boxes()[0].title, "Error!");
        EXPECT_TRUE(driver.boxes()[0].text.startsWith(c.textStart))
            << driver.boxes()[0].text.toStdString();
        EXPECT_TRUE(driver.boxes()[0].text.contains(c.names))
            << driver.boxes()[0].text.toStdString();
        EXPECT_FALSE(driver.boxes()[0].text.contains(QRegularExpression("\n1:\\d+:\\d+: ")))
            << driver.boxes()[0].text.toStdString();
        EXPECT_EQ(mPanel->view().kernelComboBox()->count(), 0);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(mPanel->dispatcher().maxAckTimeout(), 10000);
    }
}

TEST_F(DebuggerPanelServer, ASessionIsSteppedAndReadIntoTheTablesAndColours) {
    ModalDriver driver;
    mPanel->refreshKernelAnalyzer();
    settle();
    ASSERT_TRUE(mPanel->kernelSelected());

    QSignalSpy validLines(mPanel.get(), &DebuggerFacade::createValidBreakPoints);
    mPanel->parseForDebuggingAndInitModel();
    settle();
    ASSERT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    ASSERT_EQ(validLines.count(), 1);
    const auto lines = validLines[0][0].value<std::vector<bool>>();
    if (lines.size() <= 2) {
        GTEST_SKIP() << "the debugger makes no line micro-kernels in this build";
    }
    // "1;0;1;1;1;1;" gives one more, false, element for the text after the last ';'.
    EXPECT_EQ(lines, (std::vector<bool>{true, false, true, true, true, true, false}));
    QTableWidget* watch = mPanel->view().watchTable();
    ASSERT_GE(watch->rowCount(), 2);
    QStringList names;
    for (int row = 0; row < watch->rowCount(); ++row) {
        names << watch->item(row, 0)->text();
        EXPECT_EQ(watch->item(row, 1)->text(), "");
    }
    QStringList sorted = names;
    sorted.sort();
    EXPECT_EQ(names, sorted);
    EXPECT_TRUE(names.contains("gid"));
    EXPECT_TRUE(names.contains("v"));

    VornakBufferVariable out("out", "__global", "NONE", VORNAK_INT, 1, "int", 4, "", false, true,
                             ARG_OUTPUT, "CL_MEM_READ_WRITE", true);
    std::string error;
    out.Initialize(&error, true, 0);
    ASSERT_EQ(error, "");
    VornakUniformVariable n("n", "__private", "NONE", VORNAK_INT, 1, "int");
    n.Initialize("7", 0);
    const int32_t first = 0;
    const int32_t second = 1;
    const auto int32Bytes = [](const int32_t& value) {
        const char* bytes = reinterpret_cast<const char*>(&value);
        return std::vector<char>(bytes, bytes + sizeof value);
    };
    EXPECT_EQ(call(FUNC_SetKernelArgument, {int32Bytes(first), serialised(out)}), "");
    EXPECT_EQ(call(FUNC_SetKernelArgument, {int32Bytes(second), serialised(n)}), "");
    const int global[3] = {4, 1, 1};
    const int local[3] = {2, 1, 1};
    EXPECT_EQ(debugpaneltest::SetRange(mPanel->dispatcher(), global, local), "");
    EXPECT_EQ(reply(), "");

    // The work item chosen in the spin boxes goes to the server and comes back into the labels.
    for (QSpinBox* spin : mPanel->findChildren<QSpinBox*>()) {
        if (spin->accessibleName() == "Global Work Item X:") {
            spin->setValue(3);
        }
    }
    mPanel->setWorkItem();
    mPanel->updateWorkIdx();
    settle();
    QStringList labels;
    for (QLabel* label : mPanel->view().workItemBox()->findChildren<QLabel*>()) {
        if (label->text().size() == 1 && label->text()[0].isDigit()) {
            labels << label->text();
        }
    }
    EXPECT_EQ(labels, (QStringList{"3", "0", "0"}));

    QSignalSpy itemLine(mPanel.get(), &DebuggerFacade::workItemLineNumberChanged);
    QSignalSpy groupLine(mPanel.get(), &DebuggerFacade::workGroupLineNumberChanged);
    mPanel->updateCurrentLines();
    settle();
    ASSERT_EQ(itemLine.count(), 1);
    EXPECT_EQ(itemLine[0][0].toInt(), 2);
    EXPECT_EQ(groupLine.count(), 1);

    call(FUNC_StepWorkItem);
    call(FUNC_StepWorkItem);
    mPanel->updateCurrentLines();
    settle();
    EXPECT_EQ(itemLine[1][0].toInt(), 4);

    const auto rowOf = [&](const QString& name) { return static_cast<int>(names.indexOf(name)); };
    // Values that changed since the last update are red; the next update turns them black.
    mPanel->updateWatchVariableValues();
    settle();
    EXPECT_EQ(watch->item(rowOf("gid"), 1)->text(), "3");
    EXPECT_EQ(watch->item(rowOf("v"), 1)->text(), "21");
    EXPECT_EQ(watch->item(rowOf("gid"), 1)->foreground().color(), QColor(Qt::red));
    EXPECT_EQ(watch->item(rowOf("v"), 1)->foreground().color(), QColor(Qt::red));
    mPanel->updateWatchVariableValues();
    settle();
    EXPECT_EQ(watch->item(rowOf("v"), 1)->text(), "21");
    EXPECT_EQ(watch->item(rowOf("gid"), 1)->foreground().color(), QColor(Qt::black));
    EXPECT_EQ(watch->item(rowOf("v"), 1)->foreground().color(), QColor(Qt::black));
    EXPECT_EQ(mPanel->watchVariables().at("v").value, "21");

    // Run to the end; a click on a buffer row reads its content into a viewer.
    call(FUNC_ContinueGlobalWorkGroup);
    mPanel->addGlobalVariable("out", "");
    mPanel->showItemData(0, 1);
    settle();
    const auto viewers = mPanel->findChildren<QDialog*>();
    ASSERT_EQ(viewers.size(), 1);
    EXPECT_EQ(viewers[0]->windowTitle(), "out");
    QTableWidget* values = viewers[0]->findChild<QTableWidget*>();
    ASSERT_NE(values, nullptr);
    ASSERT_EQ(values->rowCount(), 4);
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(values->item(i, 0), nullptr);
        EXPECT_EQ(values->item(i, 0)->text(), QString::number(7 * i));
    }
    viewers[0]->close();

    // A name the server does not know shows nothing.
    mPanel->addGlobalVariable("nothing", "");
    mPanel->showItemData(1, 0);
    settle();
    EXPECT_TRUE(driver.boxes().empty());

    EXPECT_EQ(call(FUNC_EndDebugSession), "");
}

TEST_F(DebuggerPanelServer, AServerKilledMidExchangeIsReportedAndStartedAgain) {
    ModalDriver driver;
    mPanel->setSourceCode(QString::fromLatin1(kTwoKernels));
    mPanel->refreshKernelAnalyzer();
    settle();
    ASSERT_TRUE(mPanel->dispatcher().client().server().serverActive());
    const pid_t pid = serverPid();
    ASSERT_GT(pid, 0);
    // The server takes the connection but does not answer until it is killed in the middle of
    // the exchange: the panel's first timer event while it waits is the moment.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (++ticks == 1) {
            ::kill(pid, SIGKILL);
        }
    });
    ticker.start(20);
    mPanel->view().kernelComboBox()->setCurrentIndex(1);
    mPanel->setKernelToAnalyze();
    settle();
    ticker.stop();
    EXPECT_GE(ticks, 1);
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].title, "Error!");
    EXPECT_EQ(driver.boxes()[0].text, "Failed sending function index to server");
    EXPECT_FALSE(mPanel->kernelSelected());
    // The process's end is noticed: the server no longer counts as active.
    const QDeadlineTimer deadline(10000);
    while (mPanel->dispatcher().client().server().serverActive() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_FALSE(mPanel->dispatcher().client().server().serverActive());

    // The next refresh starts another server and works with it.
    driver.clear();
    mPanel->refreshKernelAnalyzer();
    settle();
    EXPECT_TRUE(driver.boxes().empty());
    EXPECT_TRUE(mPanel->dispatcher().client().server().serverActive());
    EXPECT_NE(serverPid(), pid);
    EXPECT_NE(mPanel->dispatcher().client().server().port(), 0u);
    EXPECT_EQ(comboTexts(mPanel->view().kernelComboBox()),
              (QStringList{"--Please Select--", "first", "second"}));
}

TEST_F(DebuggerPanelServer, AServerThatNeverAnswersIsCutAtTheLimitAndThePanelCanGo) {
    ModalDriver driver;
    mPanel->setSourceCode(QString::fromLatin1(kTwoKernels));
    mPanel->refreshKernelAnalyzer();
    settle();
    ASSERT_TRUE(mPanel->dispatcher().client().server().serverActive());
    const pid_t pid = serverPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    mPanel->dispatcher().setMaxAckTimeout(400);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    mPanel->view().kernelComboBox()->setCurrentIndex(2);
    mPanel->setKernelToAnalyze();
    // The choice returned at once: its exchange runs on while the window's own loop goes on.
    EXPECT_TRUE(mPanel->exchangeUnderWay());
    EXPECT_EQ(ticks, 0);
    settle();
    ticker.stop();
    EXPECT_GE(ticks, 1);
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text, "Failed sending function index to server");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // The panel still answers its user, and it goes (with its stopped server) without harm.
    driver.clear();
    mPanel->view().debugButton()->click();
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text, "Currently debugging is possible only for Windows");
    mPanel.reset();
    // Its end is not waited for: it comes as an event of the test's own loop.
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return ::kill(pid, 0) != 0; }));
}

TEST_F(DebuggerPanelServer, PressesDuringAnExchangeWaitTheirTurnInTheOrderOfThePresses) {
    ModalDriver driver;
    mPanel->setSourceCode(QString::fromLatin1(kTwoKernels));
    mPanel->refreshKernelAnalyzer();
    settle();
    ASSERT_EQ(mPanel->view().kernelComboBox()->count(), 3);
    QSignalSpy over(mPanel.get(), &DebuggerFacade::exchangesOver);
    // The first choice's exchange is under way until the test's loop runs; what is pressed
    // meanwhile (each with the form as it is when pressed) waits for it.
    mPanel->view().kernelComboBox()->setCurrentIndex(1);
    mPanel->setKernelToAnalyze();
    mPanel->view().kernelComboBox()->setCurrentIndex(2);
    mPanel->setKernelToAnalyze();
    mPanel->view().kernelComboBox()->setCurrentIndex(1);
    mPanel->stepWorkItemSlot();
    EXPECT_TRUE(mPanel->exchangeUnderWay());
    EXPECT_FALSE(mPanel->kernelSelected());
    EXPECT_TRUE(driver.boxes().empty());
    settle();
    // Each ran in its turn: the second kernel's arguments are shown, and the step, which has no
    // session, was refused with the panel's words once its turn came.
    EXPECT_TRUE(mPanel->kernelSelected());
    ASSERT_EQ(mPanel->view().arguments().table()->rowCount(), 2);
    EXPECT_EQ(mPanel->view().arguments().table()->item(1, 4)->text(), "c");
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text, "Parameters not set for debugging! Cannot proceed.");
    EXPECT_EQ(over.count(), 1);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(DebuggerPanelServer, APanelClosedDuringAnExchangeRunsNothingOfItAfterwards) {
    ModalDriver driver;
    mPanel->refreshKernelAnalyzer();
    settle();
    ASSERT_TRUE(mPanel->kernelSelected());
    const pid_t pid = serverPid();
    ASSERT_GT(pid, 0);
    // The server holds its reply: the reading is under way, and a second waits its turn.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    QSignalSpy lines(mPanel.get(), &DebuggerFacade::workItemLineNumberChanged);
    mPanel->updateWatchVariableValues();
    mPanel->updateCurrentLines();
    ASSERT_TRUE(mPanel->exchangeUnderWay());
    mPanel.reset();
    // The server went with the panel; whatever the exchange's end posted goes with it too.
    // Its end is not waited for: it comes as an event of the test's own loop.
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return ::kill(pid, 0) != 0; }));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(lines.count(), 0);
    EXPECT_TRUE(driver.boxes().empty());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(DebuggerPanelServer, TheServersStartIsAStateThePanelWaitsInAndPressesMeanwhileFollowIt) {
    ModalDriver driver;
    mPanel->setSourceCode(QString::fromLatin1(kTwoKernels));
    QSignalSpy over(mPanel.get(), &DebuggerFacade::exchangesOver);
    // What the test's loop sees, in order: its own timer, the server that came up, and the
    // reading pressed during the start (with the kernel list and the boxes there were by then).
    std::vector<std::string> seen;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ticker.stop();
        seen.push_back(mPanel->dispatcher().client().server().serverStarting()
                           ? "tick while starting"
                           : "tick");
    });
    QObject::connect(mPanel.get(), &DebuggerFacade::ServerCreated,
                     [&] { seen.push_back("created"); });
    QObject::connect(mPanel.get(), &DebuggerFacade::workItemLineNumberChanged, [&] {
        seen.push_back("lines after " + std::to_string(mPanel->view().kernelComboBox()->count()) +
                       " entries and " + std::to_string(driver.boxes().size()) + " boxes");
    });
    ticker.start(20);
    mPanel->view().refreshButton()->click();
    // The refresh returned with its server starting, not yet answering.
    EXPECT_TRUE(mPanel->dispatcher().client().server().serverStarting());
    EXPECT_FALSE(mPanel->dispatcher().client().server().serverActive());
    EXPECT_TRUE(mPanel->exchangeUnderWay());
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(seen.empty());
    // Pressed during the start: each waits its turn behind the refresh.
    mPanel->updateCurrentLines();
    mPanel->stepWorkItemSlot();
    EXPECT_TRUE(driver.boxes().empty());
    settle();
    EXPECT_EQ(seen, (std::vector<std::string>{"tick while starting", "created",
                                              "lines after 3 entries and 0 boxes"}));
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text, "Parameters not set for debugging! Cannot proceed.");
    EXPECT_TRUE(mPanel->dispatcher().client().server().serverActive());
    EXPECT_EQ(comboTexts(mPanel->view().kernelComboBox()),
              (QStringList{"--Please Select--", "first", "second"}));
    EXPECT_EQ(over.count(), 1);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(DebuggerPanelServer, APanelClosedWhileItsServerStartsRunsNothingMoreAndItsServerGoes) {
    ModalDriver driver;
    int told = 0;
    QObject::connect(mPanel.get(), &DebuggerFacade::ServerCreated, [&] { ++told; });
    QObject::connect(mPanel.get(), &DebuggerFacade::workItemLineNumberChanged, [&] { ++told; });
    mPanel->refreshKernelAnalyzer();
    mPanel->updateCurrentLines();
    // The server's process runs and has not answered yet.
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return serverPid() > 0; }));
    ASSERT_TRUE(mPanel->dispatcher().client().server().serverStarting());
    const pid_t pid = serverPid();
    mPanel.reset();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Its server is ended without the window waiting for it, and whatever of the start was still
    // to come (its pause of a second, its ping) finds nothing: the loop runs well past it.
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return ::kill(pid, 0) != 0; }));
    bool pastThePause = false;
    QTimer::singleShot(2000, [&] { pastThePause = true; });
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return pastThePause; }));
    EXPECT_EQ(told, 0);
    EXPECT_TRUE(driver.boxes().empty());
}

namespace {

// The panel's controller on its own against the kit's server, run by the test's own loop.
class DebugSessionServer : public testing::Test {
protected:
    using Call = DebugSessionController::Call;

    void SetUp() override {
        mOldPath = qgetenv("PATH");
        const QByteArray bin = qgetenv("KIT_BIN_DIR");
        ASSERT_FALSE(bin.isEmpty());
        qputenv("PATH", bin + ":" + mOldPath);
        VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30, CL_DEVICE_TYPE_CPU);
        const unsigned minPort = workbenchtest::OwnPortRangeStart(2);
        mSession = std::make_unique<DebugSessionController>();
        mSession->setPortsRange(minPort, minPort + 400);
        mSession->setSourceCode(QString::fromLatin1(kOneKernel));
    }
    void TearDown() override {
        mSession.reset();
        qputenv("PATH", mOldPath);
    }

    // Runs `calls`, then the test's loop until they are over; the failure's text.
    std::string runAll(std::vector<Call> calls) {
        bool over = false;
        std::string failure;
        mSession->run(std::move(calls), [&](const std::string& why) {
            failure = why;
            over = true;
        });
        EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return over; }));
        return failure;
    }

    // A session on the kernel with `out` and `n` = 7 bound, a range of 4 by 2, following work
    // item 3; false (the test skipped or failed) when there is none.
    bool startSessionOnItemThree() {
        auto started = std::make_shared<debugpaneltest::Outcome>();
        mSession->startServer([started] { started->over = true; });
        if (!debugpaneltest::RunUntilOver(started) ||
            !mSession->dispatcher().client().server().serverActive()) {
            ADD_FAILURE() << "the server did not start";
            return false;
        }
        EXPECT_EQ(runAll({mSession->buildKernelList()}), "");
        if (mSession->kernelNames() != std::vector<std::string>{"k"}) {
            ADD_FAILURE() << "the kernel was not listed";
            return false;
        }
        EXPECT_EQ(runAll({mSession->chooseKernel(QStringLiteral("k"))}), "");
        std::vector<Call> start = mSession->startSession();
        start.push_back(mSession->readVariableNames());
        EXPECT_EQ(runAll(std::move(start)), "");
        if (mSession->validLines().size() <= 2) {
            return false;
        }
        mOut = std::make_unique<VornakBufferVariable>("out", "__global", "NONE", VORNAK_INT, 1,
                                                      "int", 4, "", false, true, ARG_OUTPUT,
                                                      "CL_MEM_READ_WRITE", true);
        std::string error;
        mOut->Initialize(&error, true, 0);
        EXPECT_EQ(error, "");
        VornakUniformVariable n("n", "__private", "NONE", VORNAK_INT, 1, "int");
        n.Initialize("7", 0);
        const auto index = [](int32_t value) {
            const char* bytes = reinterpret_cast<const char*>(&value);
            return std::vector<char>(bytes, bytes + sizeof value);
        };
        EXPECT_EQ(runAll({Call(FUNC_SetKernelArgument, {index(0), serialised(*mOut)}),
                          Call(FUNC_SetKernelArgument, {index(1), serialised(n)})}),
                  "");
        const int global[3] = {4, 1, 1};
        const int local[3] = {2, 1, 1};
        EXPECT_EQ(debugpaneltest::SetRange(mSession->dispatcher(), global, local), "");
        EXPECT_EQ(runAll({mSession->select(FUNC_selectWorkItem, "3:0:0")}), "");
        return !testing::Test::HasFailure();
    }

    QByteArray mOldPath;
    std::unique_ptr<VornakBufferVariable> mOut;
    std::unique_ptr<DebugSessionController> mSession;
};

} // namespace

TEST_F(DebugSessionServer, AStepsValuesAndLinesArriveWhileTheTestsOwnLoopRuns) {
    if (!startSessionOnItemThree()) {
        if (!HasFailure()) {
            GTEST_SKIP() << "the debugger makes no line micro-kernels in this build";
        }
        return;
    }
    bool over = false;
    std::string failure = "untold";
    int linesShown = 0;
    std::vector<Call> calls;
    calls.push_back(mSession->step(FUNC_StepWorkItem, false));
    calls.push_back(mSession->step(FUNC_StepWorkItem, false));
    calls.push_back(mSession->readWatchValues());
    Call lines = mSession->readCurrentLines();
    lines.then = [&] { ++linesShown; };
    calls.push_back(std::move(lines));
    mSession->run(std::move(calls), [&](const std::string& why) {
        failure = why;
        over = true;
    });
    // The run returned with its first step under way and nothing of the replies read.
    EXPECT_TRUE(mSession->dispatcher().callUnderWay());
    EXPECT_EQ(mSession->watchVariables().at("v").value, "");
    EXPECT_EQ(linesShown, 0);
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return over; }));
    EXPECT_EQ(failure, "");
    EXPECT_EQ(linesShown, 1);
    EXPECT_EQ(mSession->currentLines().first, 4);
    EXPECT_EQ(mSession->watchVariables().at("gid").value, "3");
    EXPECT_EQ(mSession->watchVariables().at("v").value, "21");
    EXPECT_TRUE(mSession->watchVariables().at("v").changed);
    EXPECT_FALSE(mSession->dispatcher().callUnderWay());

    // A refusal ends the sequence: what follows it is not sent.
    bool readAfter = false;
    Call after = mSession->readWatchValues();
    after.read = [&] { readAfter = true; };
    std::vector<Call> refused;
    refused.push_back(mSession->chooseKernel(QStringLiteral("nothing")));
    refused.push_back(std::move(after));
    EXPECT_NE(runAll(std::move(refused)), "");
    EXPECT_FALSE(readAfter);
    EXPECT_EQ(runAll(mSession->endSession()), "");
}

TEST_F(DebugSessionServer, AControllerGoneDuringAStepRunsNothingOfItAfterwards) {
    if (!startSessionOnItemThree()) {
        if (!HasFailure()) {
            GTEST_SKIP() << "the debugger makes no line micro-kernels in this build";
        }
        return;
    }
    const pid_t pid =
        static_cast<pid_t>(mSession->dispatcher().client().server().serverProcess()->processId());
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    bool told = false;
    Call values = mSession->readWatchValues();
    values.then = [&] { told = true; };
    std::vector<Call> calls;
    calls.push_back(mSession->step(FUNC_StepWorkItem, false));
    calls.push_back(std::move(values));
    mSession->run(std::move(calls), [&](const std::string&) { told = true; });
    ASSERT_TRUE(mSession->dispatcher().callUnderWay());
    mSession.reset();
    // Its end is not waited for: it comes as an event of the test's own loop.
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return ::kill(pid, 0) != 0; }));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(told);
}
