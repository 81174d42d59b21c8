// Workbench windows side by side: separate processes of this program, each with a main window on
// the one settings store and the one temporary directory of the test's user, as when a user starts
// the workbench twice. What each window adds or changes survives the other's writes and exits, and
// each window's autosave is its own: a start offers exactly those of windows that are gone, never
// a running window's, and removes what it offered once it ends normally.
//
// The same program is the window of each such process: with SIDE_BY_SIDE_STEPS set it runs those
// steps (see RunWindowSteps) instead of the tests.
#include "testing/ModalDriver.h"

#include "common/KitError.h"
#include "common/Paths.h"
#include "editor/RYXOpenCLEditor.h"
#include "shell/ApplicationSettings.h"
#include "shell/RYXMainWindow.h"
#include "shell/RYXTab.h"
#include "shell/VornakApplication.h"
#include "shell/WorkFolder.h"
#include "variables/StructCreator.h"
#include "variables/StructDefinitionCreator.h"
#include "variables/VariableCreator.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

using namespace Zavik::OpenCL::Tools;

QAction* FindAction(QWidget& window, const QString& text) {
    for (QAction* action : window.findChildren<QAction*>()) {
        if (action->text() == text) {
            return action;
        }
    }
    std::fprintf(stderr, "no action %s\n", qPrintable(text));
    std::exit(3);
}

// ---------------------------------------------------------------------------------------------
// A window's process. Its steps, separated by ";", run in order:
//   start          the main window is made; a restore question is answered Cancel, the names it
//                  offered written one a line to <dir>/<name>.offered
//   autosave       code is typed into the window's tab, and the window writes its autosave file
//   ready=FILE     makes <dir>/FILE
//   wait=FILE      waits (taking the window's events) for <dir>/FILE
//   buffer=NAME    adds an int buffer variable of 4 elements called NAME
//   struct=NAME    adds a struct NAME with one char field, through the struct dialogs
//   adb=PATH       Options: the adb path set to PATH, OK
//   options        Options opened and cancelled
//   build=TEXT     Options: the tab's build options set to TEXT, OK
//   exit           File/Exit; the process ends with 0
//   hang           waits to be killed
// A step that cannot be done ends the process with 3.

// Answers the modal windows of the window's process: the restore question with Cancel (writing
// what it offered), the dialog a step expects with its handler, any other with its escape.
class Answerer : public QObject {
public:
    Answerer(const QString& offeredFile) : mOfferedFile(offeredFile) {
        connect(&mTimer, &QTimer::timeout, this, [this] { poll(); });
        mTimer.start(5);
    }
    std::function<void(QDialog*)> next;

private:
    void poll() {
        auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (modal == nullptr || !modal->isVisible() || mBusy) {
            return;
        }
        mBusy = true;
        if (auto* question = qobject_cast<QInputDialog*>(modal)) {
            QFile file(mOfferedFile);
            if (file.open(QIODevice::WriteOnly)) {
                file.write(question->comboBoxItems().join('\n').toUtf8() + '\n');
            }
            question->reject();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            std::fprintf(stderr, "box: %s\n", qPrintable(box->text()));
            box->button(QMessageBox::No) != nullptr ? box->button(QMessageBox::No)->click()
                                                    : box->done(0);
        } else if (next) {
            const auto handler = std::move(next);
            next = nullptr;
            handler(modal);
        } else {
            modal->reject();
        }
        mBusy = false;
    }

    QTimer mTimer;
    QString mOfferedFile;
    bool mBusy = false;
};

bool WaitForFile(const QString& path) {
    QElapsedTimer clock;
    clock.start();
    while (!QFileInfo::exists(path)) {
        if (clock.elapsed() > 120000) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}

int RunWindowSteps(const QString& steps) {
    const QString dir = qEnvironmentVariable("SIDE_BY_SIDE_DIR") + "/";
    const QString name = qEnvironmentVariable("SIDE_BY_SIDE_NAME");
    Answerer answerer(dir + name + ".offered");
    std::unique_ptr<RYXMainWindow> window;
    const auto options = [&](const std::function<void(QDialog*)>& change) {
        answerer.next = [change](QDialog* dialog) {
            change(dialog);
            dialog->accept();
        };
        FindAction(*window, "Options...")->trigger();
    };
    for (const QString& step : steps.split(';', Qt::SkipEmptyParts)) {
        const QString what = step.section('=', 0, 0);
        const QString value = step.section('=', 1);
        if (what == "start") {
            window = std::make_unique<RYXMainWindow>();
        } else if (what == "autosave") {
            window->currentEditorTab()->editor()->setPlainText("// typed in " + name);
            if (!window->sessions().performSaveSession(window->sessions().autoSavePath())) {
                return 3;
            }
        } else if (what == "ready") {
            QFile(dir + value).open(QIODevice::WriteOnly);
        } else if (what == "wait") {
            if (!WaitForFile(dir + value)) {
                return 3;
            }
        } else if (what == "buffer") {
            FindAction(*window, "Variable management")->trigger();
            std::unique_ptr<DataTypesDetailsStruct> type(
                StructCreator::getTypeDetailsByString("int"));
            try {
                VariableCreator::GetInstance(window.get())
                    ->AddNewBuffer("__global", type.get(), value, "", false, true, "NONE",
                                   "CL_MEM_READ_WRITE", 4, 0, false);
            } catch (const KitError& error) {
                std::fprintf(stderr, "buffer: %s\n", error.text().c_str());
                return 3;
            }
            VariableCreator::GetInstance(window.get())->hide();
        } else if (what == "struct") {
            FindAction(*window, "Struct management")->trigger();
            auto* structs = window->findChild<StructCreator*>();
            answerer.next = [value](QDialog* dialog) {
                auto* editor = qobject_cast<StructDefinitionCreator*>(dialog);
                editor->nameEdit()->setText(value);
                emit editor->table()->cellClicked(0, 0);
                QTest::keyClicks(editor->fieldNameEdit(), "x");
                for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                    if (button->text() == "OK") {
                        button->click();
                    }
                }
            };
            for (QPushButton* button : structs->findChildren<QPushButton*>()) {
                if (button->text() == "Add") {
                    button->click();
                }
            }
            structs->hide();
        } else if (what == "adb") {
            options([value](QDialog* dialog) {
                dialog->findChild<QLineEdit*>("adbPathEdit")->setText(value);
            });
        } else if (what == "options") {
            answerer.next = [](QDialog* dialog) { dialog->reject(); };
            FindAction(*window, "Options...")->trigger();
        } else if (what == "build") {
            options([value](QDialog* dialog) {
                dialog->findChild<QLineEdit*>("buildOptionsEdit")->setText(value);
            });
        } else if (what == "exit") {
            FindAction(*window, "E&xit")->trigger();
            window.reset();
            return 0;
        } else if (what == "hang") {
            for (;;) {
                QTest::qWait(1000);
            }
        } else {
            std::fprintf(stderr, "unknown step %s\n", qPrintable(step));
            return 3;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The tests.

class SideBySideTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mDir.isValid());
        QSettings().clear();
        QSettings().sync();
        QFile::remove(SettingsStorePath());
        mTemp = QString::fromStdString(GetTempDir());
        QDir(mTemp).removeRecursively();
        mTemp = QString::fromStdString(GetTempDir());
    }
    void TearDown() override {
        mWindows.clear();
        if (!mTemp.isEmpty()) {
            QDir(mTemp).removeRecursively();
        }
    }

    // Starts a window's process with `steps`; `name` names its files.
    QProcess& startWindow(const QString& name, const QString& steps) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SIDE_BY_SIDE_STEPS", steps);
        env.insert("SIDE_BY_SIDE_NAME", name);
        env.insert("SIDE_BY_SIDE_DIR", mDir.path());
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start(QCoreApplication::applicationFilePath(), {});
        EXPECT_TRUE(process->waitForStarted()) << name.toStdString();
        mWindows.push_back(std::move(process));
        return *mWindows.back();
    }
    bool waitFor(const QString& file) const { return WaitForFile(mDir.filePath(file)); }
    void touch(const QString& file) const { QFile(mDir.filePath(file)).open(QIODevice::WriteOnly); }
    static void ends(QProcess& process, int code) {
        ASSERT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), code);
    }
    static void kill(QProcess& process) {
        process.kill();
        ASSERT_TRUE(process.waitForFinished(30000));
    }
    // What a window's restore question offered; empty when it asked nothing.
    QStringList offered(const QString& name) const {
        QFile file(mDir.filePath(name + ".offered"));
        return file.open(QIODevice::ReadOnly)
                   ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)
                   : QStringList();
    }
    // The autosave files of the temporary directory.
    QStringList autosaves() const {
        return QDir(mTemp).entryList({"vnautosave-*.vnses"}, QDir::Files, QDir::Name);
    }
    static QString autosaveOf(const QProcess& process) {
        return "-" + QString::number(process.processId()) + ".vnses";
    }
    // Starts a window in this process, answering its restore question Cancel; what it offered
    // (nothing when it asked nothing).
    QStringList startHere(std::unique_ptr<RYXMainWindow>& window) {
        const QString file = mDir.filePath("here.offered");
        QFile::remove(file);
        Answerer answerer(file);
        window = std::make_unique<RYXMainWindow>();
        return offered("here");
    }
    QTemporaryDir mDir;
    QString mTemp;
    std::vector<std::unique_ptr<QProcess>> mWindows;
};

// Window A adds a buffer and a struct and sets the adb path; window B, started before those
// changes, adds its own and accepts Options with other build options only. Both end normally;
// a third start finds all of both, with A's adb path.
TEST_F(SideBySideTest, WhatEachWindowChangesSurvivesTheOthersWritesAndExits) {
    QSettings().setValue("RYXMainWindow/ADBPath", "/usr/bin/adb");
    QProcess& a = startWindow("a", "start;ready=a-started;wait=b-started;buffer=vA;struct=SA;"
                                   "adb=/opt/adbA;ready=a-done;wait=b-done;exit");
    QProcess& b = startWindow("b", "start;ready=b-started;wait=a-done;buffer=vB;struct=SB;"
                                   "build=-DFROM_B;ready=b-done;exit");
    ends(a, 0);
    ends(b, 0);

    workbenchtest::ModalDriver driver;
    {
        RYXMainWindow third;
        // Everything loaded: no warning.
        EXPECT_TRUE(driver.boxes().empty());
        EXPECT_EQ(third.adbPath(), "/opt/adbA");
        FindAction(third, "E&xit")->trigger();
    }
    QSettings settings;
    QStringList buffers;
    for (int i = 1; i <= settings.value("Variables/Buffers/size").toInt(); ++i) {
        buffers << settings.value(QString("Variables/Buffers/%1/Name").arg(i)).toString();
    }
    EXPECT_EQ(buffers, QStringList({"vA", "vB"}));
    QStringList structs;
    for (int i = 1; i <= settings.value("Structs/User Structs/size").toInt(); ++i) {
        structs << settings.value(QString("Structs/User Structs/%1/StructInfo").arg(i)).toString();
    }
    EXPECT_EQ(structs, QStringList({"SA#char;x", "SB#char;x"}));
    EXPECT_EQ(settings.value("RYXMainWindow/ADBPath").toString(), "/opt/adbA");
}

// Window B opens Options and cancels it, with an adb on the search path that its dialog shows;
// window A then sets its adb path, and B ends after it: A's path stays, as no window wrote what
// its dialog only showed.
TEST_F(SideBySideTest, OptionsCancelledInOneWindowKeepTheOthersAdbPath) {
    // An adb on the search path of the windows, which the dialog shows when none is set.
    ASSERT_TRUE(QDir(mDir.path()).mkpath("bin"));
    const QString adb = mDir.filePath("bin/adb");
    QFile script(adb);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n");
    script.close();
    ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(mDir.filePath("bin")) + ":" + path);
    QProcess& b = startWindow("b", "start;options;ready=b-cancelled;wait=a-done;exit");
    QProcess& a = startWindow("a", "start;wait=b-cancelled;adb=/opt/adbA;ready=a-done;exit");
    qputenv("PATH", path);
    ends(a, 0);
    ends(b, 0);
    EXPECT_EQ(QSettings().value("RYXMainWindow/ADBPath").toString(), "/opt/adbA");
}

// Two windows started within one second and both killed: the next start offers both autosaves.
// One killed and one ended normally: the killed one's alone. A start beside a running window asks
// nothing of it, and offers only what a window that is gone left.
TEST_F(SideBySideTest, EachWindowsAutosaveIsOfferedOnlyOnceItsWindowIsGone) {
    {
        QProcess& first = startWindow("first", "start;autosave;ready=first;hang");
        QProcess& second = startWindow("second", "start;autosave;ready=second;hang");
        ASSERT_TRUE(waitFor("first") && waitFor("second"));
        // Each asked nothing: neither offers the other's, which runs.
        EXPECT_TRUE(offered("first").isEmpty());
        EXPECT_TRUE(offered("second").isEmpty());
        ASSERT_EQ(autosaves().size(), 2);
        const QString firstFile = autosaveOf(first);
        const QString secondFile = autosaveOf(second);
        kill(first);
        kill(second);
        std::unique_ptr<RYXMainWindow> window;
        const QStringList names = startHere(window);
        ASSERT_EQ(names.size(), 2) << names.join(", ").toStdString();
        EXPECT_TRUE(names.filter(firstFile).size() == 1 && names.filter(secondFile).size() == 1)
            << names.join(", ").toStdString();
        window.reset();
        // Offered, and the window after it ended normally: both gone.
        EXPECT_TRUE(autosaves().isEmpty()) << autosaves().join(", ").toStdString();
    }
    {
        QProcess& killed = startWindow("killed", "start;autosave;ready=killed;hang");
        QProcess& ended = startWindow("ended", "start;autosave;ready=ended;wait=go;exit");
        ASSERT_TRUE(waitFor("killed") && waitFor("ended"));
        const QString killedFile = autosaveOf(killed);
        kill(killed);
        touch("go");
        ends(ended, 0);
        std::unique_ptr<RYXMainWindow> window;
        const QStringList names = startHere(window);
        ASSERT_EQ(names.size(), 1);
        EXPECT_TRUE(names[0].contains(killedFile)) << names[0].toStdString();
    }
    {
        QProcess& running = startWindow("running", "start;autosave;ready=running;wait=stop;exit");
        ASSERT_TRUE(waitFor("running"));
        // What a window that is gone left beside it.
        const QString goneFile = "vnautosave-Sat-Dec-5-09-07-03-2026-4242.vnses";
        QFile gone(mTemp + goneFile);
        ASSERT_TRUE(gone.open(QIODevice::WriteOnly));
        gone.write("[VNSession]\nVNTabs\\2\\IsUntitled=true\nVNTabs\\2\\TabName=gone.cl\n"
                   "VNTabs\\2\\TabCode=// gone\nVNTabs\\size=2\n");
        gone.close();
        std::unique_ptr<RYXMainWindow> window;
        const QStringList names = startHere(window);
        ASSERT_EQ(names.size(), 1);
        EXPECT_TRUE(names[0].endsWith(goneFile + ")")) << names[0].toStdString();
        window.reset();
        // The running window's autosave is still there, and goes with its normal end.
        EXPECT_EQ(autosaves().filter(autosaveOf(running)).size(), 1);
        touch("stop");
        ends(running, 0);
        EXPECT_TRUE(autosaves().isEmpty()) << autosaves().join(", ").toStdString();
    }
}

// Seven windows killed one after the other, each start offering what those before it left (the
// five newest): nothing piles up once starts end normally, the first removing the five it offered,
// the next the two left.
TEST_F(SideBySideTest, AutosavesOfKilledWindowsDoNotPileUp) {
    for (int i = 1; i <= 7; ++i) {
        const QString name = QString("w%1").arg(i);
        QProcess& window = startWindow(name, "start;autosave;ready=" + name + ";hang");
        ASSERT_TRUE(waitFor(name));
        EXPECT_EQ(offered(name).size(), std::min(i - 1, 5)) << i;
        kill(window);
    }
    EXPECT_EQ(autosaves().size(), 7);
    std::unique_ptr<RYXMainWindow> window;
    EXPECT_EQ(startHere(window).size(), 5);
    window.reset();
    EXPECT_EQ(autosaves().size(), 2);
    EXPECT_EQ(startHere(window).size(), 2);
    window.reset();
    EXPECT_TRUE(autosaves().isEmpty()) << autosaves().join(", ").toStdString();
    EXPECT_TRUE(QDir(mTemp).entryList({"*.lock"}, QDir::Files).isEmpty());
}

} // namespace

int main(int argc, char** argv) {
    VornakApplication app(argc, argv);
    UseWorkbenchSettingsStore();
    const QString steps = qEnvironmentVariable("SIDE_BY_SIDE_STEPS");
    if (!steps.isEmpty()) {
        // As at the workbench's own start: the window's build folders go into a work folder of
        // its own, which a later start removes when this process is killed.
        const WorkFolder workFolder;
        return RunWindowSteps(steps);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
