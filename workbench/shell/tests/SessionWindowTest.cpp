// The main window's sessions: Save Session and Load Session over real tabs and panels, the
// autosave file and when it is written, the restore question after a run that did not end
// normally, damaged session files, writes that fail, and the settings one start leaves the next.
#include "testing/EventsUntil.h"
#include "testing/ModalDriver.h"

#include "analysis/KernelAnalyzerFacade.h"
#include "common/Paths.h"
#include "debugpanel/DebuggerFacade.h"
#include "editor/RYXOpenCLEditor.h"
#include "shell/ApplicationSettings.h"
#include "shell/RYXMainWindow.h"
#include "shell/RYXTab.h"
#include "shell/SessionController.h"
#include "shell/TabText.h"
#include "shell/VNSessionHandler.h"
#include "support/FileSizeLimit.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

using namespace Zavik::OpenCL::Tools;
using workbenchtest::ModalDriver;

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes `bytes` to `path`, making its folder (a test may be the first of its user to write there).
void WriteAll(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path())) << path.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// Writes the autosave of a window gone a while ago: one of an earlier build's naming (without a
// process id), whose window would have written it again within the last minute if it still ran.
void WriteGone(const QString& path, const QByteArray& bytes, int minutesAgo = 10) {
    WriteAll(path, bytes);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-60 * minutesAgo),
                                 QFileDevice::FileModificationTime));
}

// Chooses `path` in the file dialog handed over.
ModalDriver::Handler Choose(const QString& path, QString* title = nullptr) {
    return [path, title](QDialog* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        ASSERT_NE(files, nullptr) << "expected a file dialog";
        if (title != nullptr) {
            *title = files->windowTitle();
        }
        files->setOption(QFileDialog::DontConfirmOverwrite);
        files->setDirectory(QFileInfo(path).absolutePath());
        auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(QFileInfo(path).fileName());
        static_cast<QDialog*>(files)->accept();
    };
}

// Reads the text of the "Load session Log" dialog and closes it with its OK button.
ModalDriver::Handler ReadLog(QString* log) {
    return [log](QDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Load session Log");
        auto* text = dialog->findChild<QTextEdit*>();
        ASSERT_NE(text, nullptr);
        // The log is named by its label, so that a screen reader tells what it holds.
        auto* label = dialog->findChild<QLabel*>();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->buddy(), text);
        EXPECT_EQ(text->accessibleName(),
                  "Please note, some errors occured while loading the session:");
        *log = text->toPlainText();
        dialog->accept();
    };
}

// Waits for the end of the load `window` is making, if any (its log closed); the tabs closed
// meanwhile are gone then, as the window's own loop would have them.
void Loaded(RYXMainWindow& window) {
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] {
        return !window.sessions().loadUnderWay();
    })) << "the load did not end";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Loads the session file at `path` into `window` and waits for the load's end.
void LoadSession(RYXMainWindow& window, const QString& path) {
    window.sessions().performLoadSession(path);
    Loaded(window);
}

QAction* Action(RYXMainWindow& window, const char* text) {
    for (QAction* candidate : window.findChildren<QAction*>()) {
        if (candidate->text() == QString::fromUtf8(text)) {
            return candidate;
        }
    }
    ADD_FAILURE() << "no action " << text;
    static QAction none;
    return &none;
}

class SessionWindowTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mDir.isValid());
        QSettings().clear();
        // No autosave of an earlier window: no restore question unless a test asks for one.
        mTemp = QString::fromStdString(GetTempDir());
        QDir(mTemp).removeRecursively();
        mTemp = QString::fromStdString(GetTempDir());
    }
    void TearDown() override {
        // An empty name is the working directory: a set-up that stopped early has no temporary
        // directory to remove.
        if (!mTemp.isEmpty()) {
            QDir(mTemp).removeRecursively();
        }
        // A test that put a directory in the settings file's place takes it away again, also
        // when it failed, so that the tests after it have settings.
        const QString store = SettingsStorePath();
        if (QFileInfo(store).isDir()) {
            QDir(store).removeRecursively();
        }
    }

    QString path(const QString& name) const { return mDir.filePath(name); }
    // Loads the session file `name` into `window`; the text of the log it shows.
    QString loadSessionLog(RYXMainWindow& window, const QString& name) {
        mLog.clear();
        driver.queue(ReadLog(&mLog));
        LoadSession(window, path(name));
        return mLog;
    }
    // The session files of the per-user temporary directory.
    QStringList sessionFiles() const {
        return QDir(mTemp).entryList({"*.vnses"}, QDir::Files, QDir::Name);
    }

    ModalDriver driver;
    QTemporaryDir mDir;
    QString mTemp;
    // Where loadSessionLog's handler writes: it outlives the load, should the log not come then.
    QString mLog;
};

TEST_F(SessionWindowTest, SaveThenLoadInAFreshWindowRestoresTabsOptionsAndPanels) {
    const QString kernelFile = path("add.cl");
    WriteAll(kernelFile, "kernel void add(global int* a) {}\n");
    QString autosave;
    {
        RYXMainWindow window;
        ASSERT_EQ(window.tabWidget()->count(), 1);
        // An untitled tab with typed code, its own options and an open panel.
        RYXTab* untitled = window.currentEditorTab();
        const QString untitledName = untitled->getTabName();
        untitled->editor()->setPlainText("kernel void typed(global float* f) {}\n");
        VNOptions options;
        untitled->getTabOptions(options);
        options.buildOptions = "-cl-fast-relaxed-math";
        options.instructionSet = ARCH_AVX;
        options.useCurrentArchitecture = false;
        untitled->setTabOptions(options);
        Action(window, "Analyze Board")->trigger();
        untitled->analyzerPanel()->setGroupSizesFromString("128;4;1;Auto;2;1");
        untitled->analyzerPanel()->setIterationsText("25");
        // A titled tab, opened from its file and left as it is.
        driver.queue(Choose(kernelFile));
        Action(window, "&Open")->trigger();
        ASSERT_EQ(window.tabWidget()->count(), 2);
        ASSERT_EQ(window.currentEditorTab()->getTabName(), "add.cl");
        // The link tab's options.
        VNOptions link;
        link.buildOptions = "-create-library";
        window.linkEditorTab()->setTabOptions(link);

        QString title;
        driver.queue(Choose(path("work"), &title));
        Action(window, "Save Session...")->trigger();
        EXPECT_EQ(title, "Save Session");
        ASSERT_TRUE(QFile::exists(path("work.vnses")));
        autosave = window.sessions().autoSavePath();

        QSettings saved(path("work.vnses"), QSettings::IniFormat);
        EXPECT_EQ(saved.value("ActiveTab").toString(), "add.cl");
        EXPECT_EQ(saved.value("VNSession/VNTabs/size").toInt(), 3);
        EXPECT_EQ(saved.value("VNSession/VNTabs/1/TabOpt6").toString(), "-create-library");
        // Tab-bar order: the opened file went to position 0.
        EXPECT_EQ(saved.value("VNSession/VNTabs/2/TabName").toString(), "add.cl");
        EXPECT_EQ(saved.value("VNSession/VNTabs/2/IsUntitled").toBool(), false);
        EXPECT_FALSE(saved.contains("VNSession/VNTabs/2/VNFacadeVisible"));
        EXPECT_EQ(saved.value("VNSession/VNTabs/3/TabName").toString(), untitledName);
        EXPECT_EQ(saved.value("VNSession/VNTabs/3/IsUntitled").toBool(), true);
        EXPECT_EQ(saved.value("VNSession/VNTabs/3/TabOpt6").toString(), "-cl-fast-relaxed-math");
        EXPECT_EQ(saved.value("VNSession/VNTabs/3/VNFacadeVisible").toBool(), true);
        EXPECT_EQ(saved.value("VNSession/VNTabs/3/VNServerActive").toBool(), false);
        EXPECT_EQ(saved.value("VNSession/VNTabs/3/VNGroupSizes").toString(), "128;4;1;Auto;2;1");
        EXPECT_EQ(saved.value("VNSession/VNTabs/3/VNIterations").toUInt(), 25u);
        // Save Session also wrote the autosave file, with the same session.
        ASSERT_TRUE(autosave.startsWith(mTemp + "vnautosave-")) << autosave.toStdString();
        ASSERT_TRUE(autosave.endsWith(".vnses"));
        QSettings autosaved(autosave, QSettings::IniFormat);
        EXPECT_EQ(autosaved.value("VNSession/VNTabs/3/TabCode"),
                  saved.value("VNSession/VNTabs/3/TabCode"));
        EXPECT_EQ(autosaved.value("ActiveTab"), saved.value("ActiveTab"));
    }
    // The file changed on disk since: the session's code wins and the tab counts as modified.
    WriteAll(kernelFile, "kernel void changed() {}\n");

    RYXMainWindow fresh;
    ASSERT_EQ(fresh.tabWidget()->count(), 1);
    const QString freshName = fresh.currentEditorTab()->getTabName();
    QString title;
    driver.clear();
    driver.queue(Choose(path("work.vnses"), &title));
    Action(fresh, "Load Session...")->trigger();
    Loaded(fresh);
    EXPECT_EQ(title, "Load Session");
    EXPECT_EQ(driver.dialogTitles().size(), 1u) << "no log expected";
    ASSERT_EQ(fresh.tabWidget()->count(), 3);
    // The loaded tabs come first, in file order; the current one is the stored active tab.
    RYXTab* titled = fresh.editorTabAt(0);
    RYXTab* untitled = fresh.editorTabAt(1);
    EXPECT_EQ(fresh.editorTabAt(2)->getTabName(), freshName);
    EXPECT_EQ(fresh.currentEditorTab(), titled);
    EXPECT_EQ(titled->getTabSource(), "kernel void add(global int* a) {}\n");
    EXPECT_TRUE(titled->isModifiedTab());
    EXPECT_EQ(fresh.tabWidget()->tabText(0), "add.cl*");
    EXPECT_EQ(fresh.tabWidget()->tabToolTip(0), kernelFile);
    EXPECT_FALSE(titled->analyzerCreated);
    EXPECT_TRUE(untitled->isUntitledTab());
    EXPECT_TRUE(untitled->isModifiedTab());
    EXPECT_EQ(untitled->getTabSource(), "kernel void typed(global float* f) {}\n");
    VNOptions options;
    untitled->getTabOptions(options);
    EXPECT_EQ(options.buildOptions, "-cl-fast-relaxed-math");
    EXPECT_EQ(options.instructionSet, ARCH_AVX);
    EXPECT_TRUE(untitled->analyzerCreated);
    EXPECT_TRUE(untitled->analyzerShown);
    EXPECT_EQ(untitled->analyzerPanel()->getGroupSizesAsString(), "128;4;1;Auto;2;1");
    EXPECT_EQ(untitled->analyzerPanel()->iterationsText(), "25");
    EXPECT_FALSE(untitled->analyzerPanel()->isServerActive());
    VNOptions link;
    fresh.linkEditorTab()->getTabOptions(link);
    EXPECT_EQ(link.buildOptions, "-create-library");

    // Loading it again: the titled file is open already and is skipped with its line; the
    // untitled entry loads once more.
    const QString log = loadSessionLog(fresh, "work.vnses");
    EXPECT_EQ(log, "General:\nCould not load file 'add.cl' to session since it is already "
                   "open\n");
    EXPECT_EQ(fresh.tabWidget()->count(), 4);
}

// A tab's boards are made only when first opened: a new tab and a restored one whose board was
// neither shown nor serving have none, yet they keep the board's sizes and iterations, write the
// same session entry as a tab whose board was made, and show them once the board is opened.
TEST_F(SessionWindowTest, BoardsAreMadeOnlyWhenFirstOpened) {
    WriteAll(path("kept.vnses"),
             "[VNSession]\nVNTabs\\size=3\n"
             "VNTabs\\2\\IsUntitled=true\nVNTabs\\2\\TabName=kept.cl\n"
             "VNTabs\\2\\TabCode=kernel void k() {}\n"
             "VNTabs\\2\\VNGroupSizes=\"128;4;1;Auto;2;1;9\"\nVNTabs\\2\\VNIterations=25\n"
             "VNTabs\\3\\IsUntitled=true\nVNTabs\\3\\TabName=short.cl\n"
             "VNTabs\\3\\TabCode=kernel void s() {}\n"
             "VNTabs\\3\\VNGroupSizes=\"1;2\"\nVNTabs\\3\\VNIterations=3\n");
    RYXMainWindow window;
    RYXTab* fresh = window.currentEditorTab();
    EXPECT_EQ(fresh->madeAnalyzerPanel(), nullptr);
    EXPECT_EQ(fresh->madeDebuggerPanel(), nullptr);
    // A sizes text too short is refused as the board refuses it, and the tab keeps a new
    // board's sizes.
    EXPECT_EQ(loadSessionLog(window, "kept.vnses"),
              "General:\nshort.cl: Could not load global/local group sizes\n");
    ASSERT_EQ(window.tabWidget()->count(), 3);
    RYXTab* kept = window.editorTabAt(0);
    RYXTab* tooShort = window.editorTabAt(1);
    for (RYXTab* tab : {kept, tooShort, fresh}) {
        EXPECT_EQ(tab->madeAnalyzerPanel(), nullptr) << tab->getTabName().toStdString();
        EXPECT_EQ(tab->madeDebuggerPanel(), nullptr) << tab->getTabName().toStdString();
    }

    // Saved: the same entries as tabs whose boards were made (and left as they were).
    ASSERT_TRUE(window.sessions().performSaveSession(path("lazy.vnses")));
    for (RYXTab* tab : {kept, tooShort, fresh}) {
        tab->analyzerPanel();
        tab->debuggerPanel();
    }
    ASSERT_TRUE(window.sessions().performSaveSession(path("made.vnses")));
    QSettings lazy(path("lazy.vnses"), QSettings::IniFormat);
    QSettings made(path("made.vnses"), QSettings::IniFormat);
    EXPECT_EQ(lazy.allKeys(), made.allKeys());
    for (const QString& key : lazy.allKeys()) {
        EXPECT_EQ(lazy.value(key), made.value(key)) << key.toStdString();
    }
    EXPECT_EQ(lazy.value("VNSession/VNTabs/2/VNGroupSizes").toString(), "128;4;1;Auto;2;1");
    EXPECT_EQ(lazy.value("VNSession/VNTabs/2/VNIterations").toUInt(), 25u);
    EXPECT_EQ(lazy.value("VNSession/VNTabs/3/VNGroupSizes").toString(), "0;0;0;0;0;0");
    EXPECT_EQ(lazy.value("VNSession/VNTabs/4/VNGroupSizes").toString(), "0;0;0;0;0;0");
    EXPECT_EQ(lazy.value("VNSession/VNTabs/4/VNIterations").toUInt(), 1u);
    EXPECT_FALSE(lazy.contains("VNSession/VNTabs/2/VNFacadeVisible"));

    // Opened, the board shows what the tab kept.
    window.tabWidget()->setCurrentWidget(kept);
    Action(window, "Analyze Board")->trigger();
    EXPECT_TRUE(kept->showsAnalyzer());
    EXPECT_EQ(kept->analyzerPanel()->getGroupSizesAsString(), "128;4;1;Auto;2;1");
    EXPECT_EQ(kept->analyzerPanel()->iterationsText(), "25");
    EXPECT_EQ(kept->analyzerPanel()->view().localSizeEdit(0)->text(), "Auto");
}

// A session that would bring the window to more tabs than it holds is refused as a whole before
// any tab is made, with the reason in the load log; one that fits is loaded.
TEST_F(SessionWindowTest, ASessionOfMoreTabsThanTheWindowHoldsIsRefused) {
    const auto writeSession = [this](const QString& name, int tabs) {
        QByteArray text = "[VNSession]\nVNTabs\\size=" + QByteArray::number(tabs + 1) + "\n";
        for (int i = 2; i <= tabs + 1; ++i) {
            const QByteArray key = "VNTabs\\" + QByteArray::number(i) + "\\";
            text += key + "IsUntitled=true\n" + key + "TabName=t" + QByteArray::number(i) +
                    ".cl\n" + key + "TabCode=k\n" + key + "VNGroupSizes=\"0;0;0;0;0;0\"\n";
        }
        WriteAll(path(name), text);
    };
    const int most = SessionController::kMaxTabs;
    writeSession("full.vnses", most);
    writeSession("over.vnses", most + 1);
    writeSession("two.vnses", 2);
    struct Case {
        const char* name;
        const char* file;
        int openTabs;
        QString log;
    };
    const QString text = "General:\nThe session file %1 holds %2 tabs, %3more than the %4 tabs "
                         "the workbench holds. No tab was loaded.\n";
    const std::vector<Case> cases = {
        {"more than the window holds", "over.vnses", 0,
         text.arg(path("over.vnses")).arg(most + 1).arg("").arg(most)},
        {"as many as it holds, with a tab open", "full.vnses", 1,
         text.arg(path("full.vnses")).arg(most).arg("and 1 tab is open: together ").arg(most)},
        {"as many as it holds, with two tabs open", "full.vnses", 2,
         text.arg(path("full.vnses")).arg(most).arg("and 2 tabs are open: together ").arg(most)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RYXMainWindow window;
        for (int i = 1; i < c.openTabs; ++i) {
            Action(window, "&New")->trigger();
        }
        if (c.openTabs == 0) {
            Action(window, "Close A&ll")->trigger();
        }
        ASSERT_EQ(window.tabWidget()->count(), c.openTabs);
        EXPECT_EQ(loadSessionLog(window, c.file), c.log);
        EXPECT_EQ(window.tabWidget()->count(), c.openTabs);
        EXPECT_EQ(window.findChildren<RYXTab*>().size(), c.openTabs + 1); // and the link tab
        // A session that fits still loads, with nothing to tell.
        const std::size_t dialogs = driver.dialogTitles().size();
        LoadSession(window, path("two.vnses"));
        EXPECT_EQ(driver.dialogTitles().size(), dialogs);
        EXPECT_EQ(window.tabWidget()->count(), c.openTabs + 2);
    }
}

// An untitled tab of a session keeps its name while no open tab and no other tab of the session
// has it, and takes the next free one otherwise; the stored active tab is the one shown, and a
// new tab afterwards gets a name of its own too.
TEST_F(SessionWindowTest, UntitledTabsOfASessionTakeFreeNames) {
    RYXMainWindow window;
    ASSERT_EQ(window.tabWidget()->count(), 1);
    const QString open = window.currentEditorTab()->getTabName();
    const int n = RYXTab::untitledCount();
    const QString next = QString("document%1.cl").arg(n + 1);
    const QStringList session = {"ActiveTab=" + open,
                                 "[VNSession]",
                                 "VNTabs\\size=3",
                                 "VNTabs\\2\\IsUntitled=true",
                                 "VNTabs\\2\\TabName=" + open,
                                 "VNTabs\\2\\TabCode=clashing",
                                 "VNTabs\\2\\VNGroupSizes=\"1;1;1;1;1;1\"",
                                 "VNTabs\\3\\IsUntitled=true",
                                 "VNTabs\\3\\TabName=" + next,
                                 "VNTabs\\3\\TabCode=free",
                                 "VNTabs\\3\\VNGroupSizes=\"1;1;1;1;1;1\""};
    WriteAll(path("names.vnses"), session.join('\n').toUtf8() + '\n');
    LoadSession(window, path("names.vnses"));
    ASSERT_EQ(window.tabWidget()->count(), 3);
    RYXTab* clashing = window.editorTabAt(0);
    EXPECT_EQ(clashing->getTabSource(), "clashing");
    EXPECT_EQ(clashing->getTabName(), QString("document%1.cl").arg(n + 2));
    EXPECT_EQ(window.tabWidget()->tabText(0), clashing->getTabName() + "*");
    EXPECT_EQ(window.editorTabAt(1)->getTabName(), next);
    EXPECT_EQ(window.editorTabAt(2)->getTabName(), open);
    EXPECT_EQ(window.currentEditorTab(), clashing);
    EXPECT_TRUE(window.windowTitle().contains(clashing->getTabName()));

    Action(window, "&New")->trigger();
    QStringList names;
    for (int i = 0; i < window.tabWidget()->count(); ++i) {
        names << window.editorTabAt(i)->getTabName();
    }
    names.removeDuplicates();
    EXPECT_EQ(names.size(), 4) << names.join(" ").toStdString();

    // Loading the session again beside its own tabs: every name is still told apart.
    LoadSession(window, path("names.vnses"));
    names.clear();
    for (int i = 0; i < window.tabWidget()->count(); ++i) {
        names << window.editorTabAt(i)->getTabName();
    }
    EXPECT_EQ(names.size(), 6);
    names.removeDuplicates();
    EXPECT_EQ(names.size(), 6) << names.join(" ").toStdString();
}

// Loading a session adds no empty tab: the window's first untitled tab, saved with the session,
// comes back only once it holds code, however often the session is saved and loaded; an untitled
// tab with code, or one whose board was open, is loaded.
TEST_F(SessionWindowTest, LoadingASessionAddsNoEmptyTab) {
    RYXMainWindow window;
    ASSERT_EQ(window.tabWidget()->count(), 1);
    WriteAll(path("kernel.cl"), "__kernel void k() { }\n");
    driver.queueFiles({path("kernel.cl")});
    Action(window, "&Open")->trigger();
    ASSERT_EQ(window.tabWidget()->count(), 2);
    driver.clear();
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(window.sessions().performSaveSession(path("work.vnses")));
        Action(window, "&Close")->trigger();
        LoadSession(window, path("work.vnses"));
        EXPECT_EQ(window.tabWidget()->count(), 2) << round;
    }
    EXPECT_TRUE(driver.dialogTitles().empty());

    const QStringList session = {"[VNSession]",
                                 "VNTabs\\size=4",
                                 "VNTabs\\2\\IsUntitled=true",
                                 "VNTabs\\2\\TabName=empty.cl",
                                 "VNTabs\\2\\VNGroupSizes=\"1;1;1;1;1;1\"",
                                 "VNTabs\\3\\IsUntitled=true",
                                 "VNTabs\\3\\TabName=typed.cl",
                                 "VNTabs\\3\\TabCode=// typed",
                                 "VNTabs\\3\\VNGroupSizes=\"1;1;1;1;1;1\"",
                                 "VNTabs\\4\\IsUntitled=true",
                                 "VNTabs\\4\\TabName=board.cl",
                                 "VNTabs\\4\\VNFacadeVisible=true",
                                 "VNTabs\\4\\VNGroupSizes=\"1;1;1;1;1;1\""};
    WriteAll(path("mixed.vnses"), session.join('\n').toUtf8() + '\n');
    LoadSession(window, path("mixed.vnses"));
    ASSERT_EQ(window.tabWidget()->count(), 4);
    EXPECT_EQ(window.editorTabAt(0)->getTabName(), "typed.cl");
    EXPECT_EQ(window.editorTabAt(1)->getTabName(), "board.cl");
}

TEST_F(SessionWindowTest, ADamagedSessionLoadsWhatItCanAndReportsTheRestInOrder) {
    WriteAll(path("good.cl"), "kernel void good() {}\n");
    WriteAll(path("bad.vnses"), "[VNSession]\n"
                                "VNTabs\\size=900000000\n"
                                "VNTabs\\2\\TabName=nowhere.cl\n"
                                "VNTabs\\2\\TabFile=/dev/zero\n"
                                "VNTabs\\2\\TabCode=kept code\n"
                                "VNTabs\\2\\VNGroupSizes=1;2\n"
                                "VNTabs\\3\\TabName=good.cl\n"
                                "VNTabs\\3\\TabFile=" +
                                    path("good.cl").toUtf8() +
                                    "\n"
                                    "VNTabs\\3\\TabCode=\"kernel void good() {}\\n\"\n"
                                    "VNTabs\\3\\VNGroupSizes=\"1;1;1;1;1;1\"\n"
                                    "VNTabs\\3\\VNIterations=-5\n"
                                    "VNTabs\\4\\IsUntitled=true\n"
                                    "VNTabs\\4\\TabName=$(touch " +
                                    path("ran").toUtf8() +
                                    ")\n"
                                    "VNTabs\\4\\TabCode=x\n"
                                    "VNTabs\\4\\VNGroupSizes=\"1;1;1;1;1;1\"\n");
    RYXMainWindow window;
    const QString log = loadSessionLog(window, "bad.vnses");
    EXPECT_EQ(log, "General:\n"
                   "nowhere.cl: Could not open file '/dev/zero' of the session\n"
                   "Could not load global/local group sizes\n");
    ASSERT_EQ(window.tabWidget()->count(), 4);
    EXPECT_EQ(window.editorTabAt(0)->getTabSource(), "kept code");
    EXPECT_EQ(window.editorTabAt(1)->getTabSource(), "kernel void good() {}\n");
    EXPECT_FALSE(window.editorTabAt(1)->isModifiedTab());
    EXPECT_EQ(window.editorTabAt(1)->analyzerPanel()->iterationsText(), "0");
    EXPECT_EQ(window.editorTabAt(2)->getTabName(), "$(touch " + path("ran") + ")");
    EXPECT_FALSE(QFile::exists(path("ran")));
}

TEST_F(SessionWindowTest, AutosaveFollowsTheOptionAndAlsoRunsAtAnalysisStart) {
    for (const bool enabled : {true, false}) {
        QSettings().setValue("RYXMainWindow/SaveSessionEnabled", enabled);
        RYXMainWindow window;
        EXPECT_EQ(window.workbenchSettings().autoSave, enabled);
        EXPECT_EQ(window.sessions().autoSaveTimer()->isActive(), enabled);
        EXPECT_EQ(window.sessions().autoSaveTimer()->interval(), 60000);
        // The run's own file in the checked temporary directory, named after its start.
        const QString autosave = window.sessions().autoSavePath();
        EXPECT_TRUE(QFileInfo(autosave).fileName().startsWith("vnautosave-"));
        EXPECT_EQ(QFileInfo(autosave).absolutePath() + "/", mTemp);
        EXPECT_FALSE(autosave.contains(' ') || QFileInfo(autosave).fileName().contains(':'));
        QFile::remove(autosave);
        // An analysis run asks for the session to be saved, switch or not; so does the timer.
        emit window.currentEditorTab()->analyzerPanel()->NeedToSaveSession();
        ASSERT_TRUE(QFile::exists(autosave)) << enabled;
        QFile::remove(autosave);
        // The timer writes the same file (made to fire at once here).
        window.sessions().autoSaveTimer()->start(1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(autosave); }, 10000));
        window.sessions().autoSaveTimer()->stop();
        QSettings autosaved(autosave, QSettings::IniFormat);
        EXPECT_EQ(autosaved.value("VNSession/VNTabs/size").toInt(), 2);
    }
}

TEST_F(SessionWindowTest, AFailedSaveKeepsTheOldFileAndTellsTheUser) {
    RYXMainWindow window;
    // A session written before, then no room for the new one.
    ASSERT_TRUE(window.sessions().performSaveSession(path("kept.vnses")));
    const QByteArray old = ReadAll(path("kept.vnses"));
    window.currentEditorTab()->editor()->setPlainText(QString(4000, 'x'));
    driver.queue(Choose(path("kept.vnses")));
    {
        kit_test::FileSizeLimit full(old.size());
        ASSERT_TRUE(full.active());
        Action(window, "Save Session...")->trigger();
    }
    EXPECT_EQ(ReadAll(path("kept.vnses")), old);
    // The session's failure, then the autosave's that follows it.
    ASSERT_EQ(driver.boxes().size(), 2u);
    EXPECT_EQ(driver.boxes()[0].title, "Error!");
    EXPECT_EQ(driver.boxes()[0].text, "Failed to save the session to " + path("kept.vnses") +
                                          "\nThe file was left as it was.");
    EXPECT_EQ(driver.boxes()[1].title, "Warning!");
    EXPECT_EQ(driver.boxes()[1].text,
              "Failed to autosave the session to " + window.sessions().autoSavePath());

    // Autosave failures are told once until an autosave succeeds again.
    driver.clear();
    emit window.currentEditorTab()->analyzerPanel()->NeedToSaveSession();
    EXPECT_TRUE(driver.boxes().empty());
    const QByteArray autosaved = ReadAll(window.sessions().autoSavePath());
    EXPECT_FALSE(autosaved.isEmpty());
    window.currentEditorTab()->editor()->setPlainText(QString(8000, 'y'));
    {
        kit_test::FileSizeLimit full(autosaved.size());
        ASSERT_TRUE(full.active());
        emit window.currentEditorTab()->analyzerPanel()->NeedToSaveSession();
        emit window.currentEditorTab()->analyzerPanel()->NeedToSaveSession();
    }
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text,
              "Failed to autosave the session to " + window.sessions().autoSavePath());
    EXPECT_EQ(ReadAll(window.sessions().autoSavePath()), autosaved);
}

TEST_F(SessionWindowTest, TheNewestAutosavesOfWindowsThatAreGoneAreOfferedForRestore) {
    // Eight autosaves of windows that did not end normally, ten minutes apart, oldest first, each
    // with a tab of its code. A session saved there by hand is no window's autosave.
    for (int i = 0; i < 8; ++i) {
        WriteGone(mTemp + QString("vnautosave-s%1.vnses").arg(i),
                  "[VNSession]\nVNTabs\\size=2\nVNTabs\\2\\IsUntitled=true\n"
                  "VNTabs\\2\\TabName=restored" +
                      QByteArray::number(i) + ".cl\nVNTabs\\2\\TabCode=code " +
                      QByteArray::number(i) + "\nVNTabs\\2\\VNGroupSizes=\"1;1;1;1;1;1\"\n",
                  10 * (8 - i));
    }
    WriteAll(mTemp + "mine.vnses", "[General]\nActiveTab=a.cl\n");
    // Each offer shows when the file was written, its tab and the file.
    const auto offer = [&](int i) {
        const QString name = QString("vnautosave-s%1.vnses").arg(i);
        return QFileInfo(mTemp + name).lastModified().toString(Qt::TextDate) +
               QString(": restored%1.cl (%2)").arg(i).arg(name);
    };
    QStringList offered;
    QString label;
    bool autosavedWhileAsked = true;
    driver.queue([&](QDialog* dialog) {
        auto* input = qobject_cast<QInputDialog*>(dialog);
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->windowTitle(), "Restore Last Session");
        label = input->labelText();
        offered = input->comboBoxItems();
        EXPECT_EQ(input->textValue(), offered.value(0));
        EXPECT_FALSE(input->windowFlags() & Qt::WindowContextHelpButtonHint);
        // The window writes no autosave of its own while it asks.
        auto* asking = qobject_cast<RYXMainWindow*>(dialog->parentWidget());
        ASSERT_NE(asking, nullptr);
        asking->sessions().autoSaveSession();
        autosavedWhileAsked = asking->sessions().autoSaveTimer()->isActive() ||
                              QFileInfo::exists(asking->sessions().autoSavePath());
        input->accept();
    });
    {
        RYXMainWindow window;
        Loaded(window);
        EXPECT_EQ(label, "The last session did not exit successfully.\nRestore last session?");
        EXPECT_EQ(offered, QStringList({offer(7), offer(6), offer(5), offer(4), offer(3)}));
        EXPECT_FALSE(autosavedWhileAsked);
        ASSERT_EQ(window.tabWidget()->count(), 1);
        EXPECT_EQ(window.currentEditorTab()->getTabName(), "restored7.cl");
        EXPECT_EQ(window.currentEditorTab()->getTabSource(), "code 7");
        EXPECT_TRUE(window.sessions().autoSaveTimer()->isActive());
        // The restored autosave goes once the window's own holds its code.
        EXPECT_TRUE(QFileInfo::exists(mTemp + "vnautosave-s7.vnses"));
        window.sessions().autoSaveSession();
        EXPECT_FALSE(QFileInfo::exists(mTemp + "vnautosave-s7.vnses"));
    }
    // The window ended normally: its own autosave is gone; the four it offered but the user did
    // not choose stay, and the next start offers them first. Declined there, and that window
    // ended, they are gone; the next start offers the last two, and after them a start asks
    // nothing.
    EXPECT_EQ(sessionFiles(),
              QStringList({"mine.vnses", "vnautosave-s0.vnses", "vnautosave-s1.vnses",
                           "vnautosave-s2.vnses", "vnautosave-s3.vnses", "vnautosave-s4.vnses",
                           "vnautosave-s5.vnses", "vnautosave-s6.vnses"}));
    for (const QStringList& expected :
         {QStringList({offer(6), offer(5), offer(4), offer(3), offer(2)}),
          QStringList({offer(1), offer(0)})}) {
        driver.clear();
        driver.queue([&](QDialog* dialog) {
            offered = qobject_cast<QInputDialog*>(dialog)->comboBoxItems();
            dialog->reject();
        });
        RYXMainWindow next;
        Loaded(next);
        EXPECT_EQ(offered, expected);
        EXPECT_EQ(next.tabWidget()->count(), 1);
        EXPECT_TRUE(next.currentEditorTab()->isUntitledTab());
    }
    EXPECT_EQ(sessionFiles(), QStringList({"mine.vnses"}));
    driver.clear();
    RYXMainWindow last;
    Loaded(last);
    EXPECT_TRUE(driver.dialogTitles().empty());
    EXPECT_TRUE(last.currentEditorTab()->isUntitledTab());
}

// A session whose tab holds a port range the wrong way round (as Options once let through):
// the load says what is wrong and which ports it uses, starts the board's server on them and
// brings back its kernel and the variable bound to it.
TEST_F(SessionWindowTest, ASessionWithAReversedPortRangeRestoresItsBoardAndSaysWhy) {
    {
        QSettings settings;
        settings.beginGroup("Variables/Buffers/1");
        settings.setValue("Name", "bufA");
        settings.setValue("Memory space", "__global");
        settings.setValue("Access qualifier", "NONE");
        settings.setValue("Data type", "float");
        settings.setValue("Buffer size", 4);
        settings.setValue("Value", "");
        settings.setValue("IO Mode", 0);
        settings.setValue("Memory flags", "CL_MEM_READ_WRITE");
        settings.endGroup();
        settings.setValue("Variables/Buffers/size", 1);
    }
    // A range of this process alone, so that tests running beside it take other ports, among
    // those the port fields take and no other test uses.
    const unsigned low =
        2000u + static_cast<unsigned>(QCoreApplication::applicationPid() % 120) * 16;
    const unsigned high = low + 16;
    WriteAll(path("board.vnses"),
             "[VNSession]\n"
             "VNTabs\\size=2\n"
             "VNTabs\\2\\IsUntitled=true\n"
             "VNTabs\\2\\TabName=board.cl\n"
             "VNTabs\\2\\TabCode=\"__kernel void add(__global float* a, __global float* b) "
             "{ b[0] = a[0]; }\\n\"\n"
             "VNTabs\\2\\TabOpt1=true\n"
             "VNTabs\\2\\TabOpt5=true\n"
             "VNTabs\\2\\TabOpt13=" +
                 QByteArray::number(high) +
                 "\n"
                 "VNTabs\\2\\TabOpt14=" +
                 QByteArray::number(low) +
                 "\n"
                 "VNTabs\\2\\VNFacadeVisible=true\n"
                 "VNTabs\\2\\VNServerActive=true\n"
                 "VNTabs\\2\\VNSelectedKernel=add\n"
                 "VNTabs\\2\\VNCache=&add$a;b$float*;float*$__global;__global$NONE;NONE\n"
                 "VNTabs\\2\\VNVarsByKernel=add#a&0&bufA;b&&\n"
                 "VNTabs\\2\\VNGroupSizes=\"1;1;1;1;1;1\"\n"
                 "VNTabs\\2\\VNIterations=1\n"
                 "ActiveTab=board.cl\n");
    RYXMainWindow window;
    Loaded(window);
    const QString log = loadSessionLog(window, "board.vnses");
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
    EXPECT_EQ(log, QString("General:\nboard.cl: The minimum port (%1) must be below the maximum "
                           "port (%2). The ports %2 to %1 are used.\n")
                       .arg(high)
                       .arg(low));
    RYXTab* tab = window.currentEditorTab();
    ASSERT_EQ(tab->getTabName(), "board.cl");
    VNOptions options;
    tab->getTabOptions(options);
    EXPECT_EQ(options.minPort, low);
    EXPECT_EQ(options.maxPort, high);
    KernelAnalyzerFacade* panel = tab->analyzerPanel();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
    EXPECT_TRUE(panel->isServerActive());
    EXPECT_EQ(panel->selectedKernelText(), "add");
    ASSERT_EQ(panel->view().argumentsTable()->rowCount(), 2);
    EXPECT_EQ(panel->view().argumentsTable()->item(0, 5)->text(), "bufA");
    EXPECT_EQ(panel->getAssignedVariablesByKernels(), "add#a&0&bufA;b&&");

    // The next save keeps the usable range.
    ASSERT_TRUE(window.sessions().performSaveSession(path("again.vnses")));
    QSettings again(path("again.vnses"), QSettings::IniFormat);
    EXPECT_EQ(again.value("VNSession/VNTabs/2/TabOpt13").toUInt(), low);
    EXPECT_EQ(again.value("VNSession/VNTabs/2/TabOpt14").toUInt(), high);
}

// What one start leaves in the settings the next start finds: the window's place and size, the
// last device, the last directory, the adb program, the variables without the hidden local
// buffers the panels add, and the structs with each one after the structs it contains.
TEST_F(SessionWindowTest, SettingsComeBackAtTheNextStart) {
    {
        // An earlier run's variables and structs, a panel's hidden local buffer among them.
        QSettings settings;
        settings.setValue("Structs/User Structs/1/StructInfo", "A#int;x$float4;y");
        settings.setValue("Structs/User Structs/2/StructInfo", "B#A;a$char;c");
        settings.setValue("Structs/User Structs/size", 2);
        const struct {
            const char* name;
            const char* space;
            const char* type;
        } kBuffers[] = {{"data", "__global", "B"},
                        {"__Temp__Local__Buffer__For__tmp", "__local", "int"},
                        {"plain", "__global", "float4"}};
        int index = 0;
        for (const auto& buffer : kBuffers) {
            settings.beginGroup(QStringLiteral("Variables/Buffers/%1").arg(++index));
            settings.setValue("Name", buffer.name);
            settings.setValue("Memory space", buffer.space);
            settings.setValue("Access qualifier", "NONE");
            settings.setValue("Data type", buffer.type);
            settings.setValue("Buffer size", 4);
            settings.setValue("Value", "");
            settings.setValue("IO Mode", 0);
            settings.setValue("Memory flags", "CL_MEM_READ_WRITE");
            settings.endGroup();
        }
        settings.setValue("Variables/Buffers/size", index);
    }
    {
        auto first = std::make_unique<RYXMainWindow>();
        first->resize(760, 560);
        first->move(35, 45);
        driver.queue([](QDialog* dialog) {
            for (auto* radio : dialog->findChildren<QRadioButton*>()) {
                if (radio->text() == "Zavik(R) Graphics") {
                    radio->setChecked(true);
                }
            }
            dialog->accept();
        });
        Action(*first, "Options...")->trigger();
        ASSERT_EQ(first->lastUsedDevice(), DEVICE_GRAPHICS);
        first->workbenchSettings().adbPath = "/opt/sdk/platform-tools/adb";
        // Saving a session remembers its directory.
        QDir(mDir.path()).mkpath("sessions");
        driver.queue(Choose(path("sessions/work.vnses")));
        Action(*first, "Save Session...")->trigger();
        ASSERT_TRUE(QFile::exists(path("sessions/work.vnses")));
        Action(*first, "E&xit")->trigger();
    }
    ASSERT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();

    {
        RYXMainWindow second;
        EXPECT_EQ(second.size(), QSize(760, 560));
        EXPECT_EQ(second.pos(), QPoint(35, 45));
        EXPECT_EQ(second.lastUsedDevice(), DEVICE_GRAPHICS);
        VNOptions options;
        second.currentEditorTab()->getTabOptions(options);
        EXPECT_EQ(options.device, DEVICE_GRAPHICS);
        EXPECT_EQ(second.adbPath(), "/opt/sdk/platform-tools/adb");
        // Load Session opens where the last session was saved.
        QString opened;
        driver.queue([&](QDialog* dialog) {
            opened = qobject_cast<QFileDialog*>(dialog)->directory().absolutePath();
            dialog->reject();
        });
        Action(second, "Load Session...")->trigger();
        EXPECT_EQ(opened, QFileInfo(path("sessions")).absoluteFilePath());
        Action(second, "E&xit")->trigger();
    }
    EXPECT_TRUE(driver.boxes().empty());

    // The second start wrote back what it had read: the variables without the local buffer,
    // the structs in an order a reader can follow.
    QSettings settings;
    EXPECT_EQ(settings.value("Variables/Buffers/size").toInt(), 2);
    EXPECT_EQ(settings.value("Variables/Buffers/1/Name").toString(), "data");
    EXPECT_EQ(settings.value("Variables/Buffers/1/Data type").toString(), "B");
    EXPECT_EQ(settings.value("Variables/Buffers/2/Name").toString(), "plain");
    EXPECT_EQ(settings.value("Structs/User Structs/size").toInt(), 2);
    EXPECT_EQ(settings.value("Structs/User Structs/1/StructInfo").toString(), "A#int;x$float4;y");
    EXPECT_EQ(settings.value("Structs/User Structs/2/StructInfo").toString(), "B#A;a$char;c");
}

// The buffers of the settings that a start cannot load (a count above the largest buffer, a
// struct type that is not defined) are named with their reasons, and the exit writes them back
// as they were, beside the one that loaded: the next start finds all three.
TEST_F(SessionWindowTest, VariablesAStartCannotLoadAreNamedWithReasonsAndKept) {
    const QString store = QSettings().fileName();
    QSettings().sync();
    WriteAll(store, "[General]\n"
                    "[Variables]\n"
                    "Buffers\\1\\Name=keepA\n"
                    "Buffers\\1\\Memory%20space=__global\n"
                    "Buffers\\1\\Access%20qualifier=NONE\n"
                    "Buffers\\1\\Data%20type=int\n"
                    "Buffers\\1\\Buffer%20size=16\n"
                    "Buffers\\1\\IO%20Mode=0\n"
                    "Buffers\\1\\Memory%20flags=CL_MEM_READ_WRITE\n"
                    "Buffers\\2\\Name=hugeCount\n"
                    "Buffers\\2\\Memory%20space=__global\n"
                    "Buffers\\2\\Access%20qualifier=NONE\n"
                    "Buffers\\2\\Data%20type=int\n"
                    "Buffers\\2\\Buffer%20size=4294967295\n"
                    "Buffers\\2\\IO%20Mode=0\n"
                    "Buffers\\2\\Memory%20flags=CL_MEM_READ_WRITE\n"
                    "Buffers\\3\\Name=usesMissingStruct\n"
                    "Buffers\\3\\Memory%20space=__global\n"
                    "Buffers\\3\\Access%20qualifier=NONE\n"
                    "Buffers\\3\\Data%20type=Missing\n"
                    "Buffers\\3\\Buffer%20size=4\n"
                    "Buffers\\3\\IO%20Mode=0\n"
                    "Buffers\\3\\Memory%20flags=CL_MEM_READ_WRITE\n"
                    "Buffers\\size=3\n");
    for (int start = 0; start < 2; ++start) {
        {
            RYXMainWindow window;
            ASSERT_EQ(driver.boxes().size(), 1u) << start;
            EXPECT_EQ(driver.boxes()[0].title, "Warning!");
            const QStringList lines = driver.boxes()[0].text.split('\n');
            ASSERT_EQ(lines.size(), 4) << driver.boxes()[0].text.toStdString();
            EXPECT_EQ(lines[0], "Failed to load the following variables: hugeCount, "
                                "usesMissingStruct");
            // The largest buffer is the machine's, in the runtime's words.
            EXPECT_TRUE(lines[1].startsWith("hugeCount - ") &&
                        lines[1].contains("Maximum allowed buffer size on '"))
                << lines[1].toStdString();
            EXPECT_EQ(lines[2], "usesMissingStruct - Could not find 'Missing' struct definition");
            EXPECT_EQ(lines[3], "These entries are kept in the settings file as they are.");
            Action(window, "E&xit")->trigger();
        }
        driver.clear();
        QSettings settings;
        settings.beginGroup("Variables/Buffers");
        EXPECT_EQ(settings.value("size").toInt(), 3) << start;
        EXPECT_EQ(settings.value("1/Name").toString(), "keepA");
        EXPECT_EQ(settings.value("2/Name").toString(), "hugeCount");
        EXPECT_EQ(settings.value("2/Buffer size").toString(), "4294967295");
        EXPECT_EQ(settings.value("3/Name").toString(), "usesMissingStruct");
        EXPECT_EQ(settings.value("3/Data type").toString(), "Missing");
    }
}

// What is wrong with the settings file itself, or a device it names that does not exist, is told
// at start; the window opens on what could be read, and a file that cannot be read or parsed is
// left as it was, while one that was only cut short is written whole again with what it held.
TEST_F(SessionWindowTest, WhatIsWrongWithTheSettingsIsToldAtStart) {
    const QString store = SettingsStorePath();
    const QByteArray buffers = "[Variables]\n"
                               "Buffers\\1\\Access%20qualifier=NONE\n"
                               "Buffers\\1\\Name=first\n"
                               "Buffers\\1\\Data%20type=float\n"
                               "Buffers\\1\\Buffer%20size=4\n"
                               "Buffers\\1\\Memory%20space=__global\n"
                               "Buffers\\1\\Memory%20flags=CL_MEM_READ_WRITE\n"
                               "Buffers\\1\\IO%20Mode=0\n"
                               "Buffers\\2\\Access%20qualifier=NONE\n"
                               "Buffers\\2\\Name=second\n"
                               "Buffers\\2\\Data%20type=int\n"
                               "Buffers\\2\\Buffer%20size=8\n"
                               "Buffers\\2\\Memory%20space=__global\n"
                               "Buffers\\2\\Memory%20flags=CL_MEM_READ_WRITE\n"
                               "Buffers\\2\\IO%20Mode=0\n";
    const QString notSaved = "\nThe file is left as it is: the settings of this run are not saved.";
    const struct {
        const char* what;
        QByteArray bytes; // empty: a directory in the file's place; "|": a named pipe
        QString warning;  // %1 the file's path, %2 why it cannot be read
        E_DeviceOptions device;
        int buffersKept; // after the exit; -1: the file must be as it was
    } cases[] = {
        {"a directory", QByteArray(),
         "The settings file %1 cannot be read (not a plain file): the workbench starts with its "
         "default settings." +
             notSaved,
         DEVICE_CPU, -1},
        // Opening a pipe for reading waits for a writer: the start must not.
        {"a pipe", "|",
         "The settings file %1 cannot be read (not a plain file): the workbench starts with its "
         "default settings." +
             notSaved,
         DEVICE_CPU, -1},
        {"damaged", "[RYXMainWindow]\nlastUsedDevice=1\n[Variab",
         "The settings file %1 is damaged: some of its lines cannot be read. What could be read "
         "is used." +
             notSaved,
         DEVICE_GRAPHICS, -1},
        {"cut short", "[RYXMainWindow]\nlastUsedDevice=2\n" + buffers,
         "The settings file %1 was cut short inside \"Variables/Buffers\": the entries it still "
         "holds were read.",
         DEVICE_COPROCESSOR, 2},
        {"no such device", "[RYXMainWindow]\nlastUsedDevice=7\n",
         "The settings name device 7, which does not exist: new tabs are made for the CPU device.",
         DEVICE_CPU, 0},
    };
    for (const auto& c : cases) {
        QSettings().sync();
        QFile::remove(store);
        QString reason;
        if (c.bytes.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(store));
            QFile directory(store);
            directory.open(QIODevice::ReadOnly);
            reason = directory.errorString();
        } else if (c.bytes == "|") {
            ASSERT_EQ(mkfifo(QFile::encodeName(store).constData(), 0600), 0);
        } else {
            WriteAll(store, c.bytes);
        }
        {
            RYXMainWindow window;
            ASSERT_EQ(driver.boxes().size(), 1u) << c.what;
            EXPECT_EQ(driver.boxes()[0].title, "Warning!");
            EXPECT_EQ(driver.boxes()[0].text, QString(c.warning).replace("%1", store)) << c.what;
            EXPECT_EQ(window.lastUsedDevice(), c.device) << c.what;
            Action(window, "E&xit")->trigger();
        }
        driver.clear();
        if (c.buffersKept < 0) {
            if (c.bytes.isEmpty()) {
                EXPECT_TRUE(QFileInfo(store).isDir()) << c.what;
                ASSERT_TRUE(QDir(store).removeRecursively());
            } else if (c.bytes == "|") {
                struct stat info {};
                ASSERT_EQ(lstat(QFile::encodeName(store).constData(), &info), 0);
                EXPECT_TRUE(S_ISFIFO(info.st_mode));
                QFile::remove(store);
            } else {
                EXPECT_EQ(ReadAll(store), c.bytes) << c.what;
            }
            continue;
        }
        QSettings settings;
        EXPECT_EQ(settings.value("Variables/Buffers/size").toInt(), c.buffersKept) << c.what;
        if (c.buffersKept == 2) {
            EXPECT_EQ(settings.value("Variables/Buffers/1/Name").toString(), "first");
            EXPECT_EQ(settings.value("Variables/Buffers/2/Name").toString(), "second");
        }
    }
}

// A session's tab or link options that no options dialog would take (a port range out of its
// bounds, a device number that does not exist) are replaced by a new tab's values, and the log
// says which.
TEST_F(SessionWindowTest, SessionOptionsTheOptionsDialogWouldRefuseAreReplacedAndNamed) {
    WriteAll(path("odd.vnses"), "[VNSession]\n"
                                "VNTabs\\size=2\n"
                                "VNTabs\\1\\TabOpt8=12\n"
                                "VNTabs\\2\\IsUntitled=true\n"
                                "VNTabs\\2\\TabName=far.cl\n"
                                "VNTabs\\2\\TabCode=kernel void far() {}\n"
                                "VNTabs\\2\\TabOpt8=9\n"
                                "VNTabs\\2\\TabOpt13=70000\n"
                                "VNTabs\\2\\TabOpt14=5\n"
                                "VNTabs\\2\\VNGroupSizes=\"1;1;1;1;1;1\"\n");
    RYXMainWindow window;
    const QString log = loadSessionLog(window, "odd.vnses");
    EXPECT_EQ(log, "General:\n"
                   "far.cl: Device 9 does not exist: the CPU device is used.\n"
                   "The minimum port must be a number from 1 to 65535. The ports 5010 to 5999 "
                   "are used.\n"
                   "Link options: Device 12 does not exist: the CPU device is used.\n");
    ASSERT_EQ(window.currentEditorTab()->getTabName(), "far.cl");
    VNOptions options;
    window.currentEditorTab()->getTabOptions(options);
    EXPECT_EQ(options.device, DEVICE_CPU);
    EXPECT_EQ(options.minPort, 5010u);
    EXPECT_EQ(options.maxPort, 5999u);
    window.linkEditorTab()->getTabOptions(options);
    EXPECT_EQ(options.device, DEVICE_CPU);
}

// A start after an unclean end that restores an autosave cut short brings back the tabs it still
// holds and says what was wrong with it, instead of opening nothing without a word.
TEST_F(SessionWindowTest, ARestoredAutosaveCutShortSaysSoAndKeepsItsTabs) {
    const QString autosave = mTemp + "vnautosave-cut.vnses";
    WriteGone(autosave, "[General]\n"
                        "ActiveTab=second.cl\n"
                        "\n"
                        "[VNSession]\n"
                        "VNTabs\\1\\TabOpt1=true\n"
                        "VNTabs\\2\\IsUntitled=true\n"
                        "VNTabs\\2\\TabCode=first code\n"
                        "VNTabs\\2\\TabName=first.cl\n"
                        "VNTabs\\2\\VNGroupSizes=\"1;1;1;1;1;1\"\n"
                        "VNTabs\\3\\IsUntitled=true\n"
                        "VNTabs\\3\\TabCode=second co");
    driver.queue([](QDialog* dialog) { dialog->accept(); });
    QString log;
    driver.queue(ReadLog(&log));
    RYXMainWindow window;
    Loaded(window);
    EXPECT_TRUE(log.startsWith("General:\nThe session file " + autosave +
                               " was cut short: the tabs it still holds were loaded\n"))
        << log.toStdString();
    ASSERT_EQ(window.tabWidget()->count(), 2);
    EXPECT_EQ(window.editorTabAt(0)->getTabSource(), "first code");
    EXPECT_EQ(window.editorTabAt(1)->getTabSource(), "second co");
}

} // namespace

// A crash restore of a tab whose analysis board was open, before the window is on the screen:
// the board's mark is on, and the debug board then takes the analysis board's place instead of
// opening beside it, so that the window still fits a laptop's screen.
TEST_F(SessionWindowTest, ARestoredBoardKeepsItsMarkAndTheOtherBoardTakesItsPlace) {
    WriteGone(mTemp + "vnautosave-board.vnses", "[General]\n"
                                                "ActiveTab=board.cl\n"
                                                "[VNSession]\n"
                                                "VNTabs\\size=2\n"
                                                "VNTabs\\2\\IsUntitled=true\n"
                                                "VNTabs\\2\\TabName=board.cl\n"
                                                "VNTabs\\2\\TabCode=__kernel void k() { }\n"
                                                "VNTabs\\2\\VNFacadeVisible=true\n"
                                                "VNTabs\\2\\VNGroupSizes=\"1;1;1;1;1;1\"\n");
    driver.queue([](QDialog* dialog) { dialog->accept(); });
    RYXMainWindow window;
    Loaded(window);
    RYXTab* tab = window.currentEditorTab();
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(Action(window, "Analyze Board")->isChecked());
    EXPECT_FALSE(Action(window, "&Debug Board")->isChecked());

    Action(window, "&Debug Board")->trigger();
    window.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(tab->analyzerPanel()->isVisible());
    EXPECT_TRUE(tab->debuggerPanel()->isVisible());
    EXPECT_FALSE(Action(window, "Analyze Board")->isChecked());
    EXPECT_TRUE(Action(window, "&Debug Board")->isChecked());
    EXPECT_LE(window.minimumSizeHint().width(), 1280);

    // Closed again, the mark follows.
    Action(window, "&Debug Board")->trigger();
    EXPECT_FALSE(tab->debuggerPanel()->isVisible());
    EXPECT_FALSE(Action(window, "&Debug Board")->isChecked());
    EXPECT_TRUE(driver.boxes().empty());
}

// A session's tab whose code is more than an editor tab takes (a line too long to lay out, or
// too much text) is not restored, and the log says why; the other tabs are.
TEST_F(SessionWindowTest, ATabLargerThanAnEditorTakesIsRefusedWithTheReason) {
    QList<VNTabSession> records(4);
    records[1].tabName = "long.cl";
    records[1].code = "// " + QString(kMaxTabLineLength - 2, 'x');
    records[2].tabName = "kept.cl";
    records[2].code = "__kernel void kept() { }\n";
    records[3].tabName = "large.cl";
    while (records[3].code.size() <= kMaxTabTextLength) {
        records[3].code += QString(99, 'y') + "\n";
    }
    for (VNTabSession& record : records) {
        record.untitled = true;
        record.groupSizes = "1;1;1;1;1;1";
    }
    ASSERT_TRUE(VNSessionHandler(nullptr, path("large.vnses")).SaveSession(records, "long.cl"));
    RYXMainWindow window;
    const QString log = loadSessionLog(window, "large.vnses");
    EXPECT_EQ(log, QString("General:\n"
                           "long.cl: The tab is not restored. Its line 1 holds %1 characters, "
                           "more than the %2 an editor tab takes in one line.\n"
                           "large.cl: The tab is not restored. It holds %3 characters, more than "
                           "the %4 an editor tab takes.\n")
                       .arg(kMaxTabLineLength + 1)
                       .arg(kMaxTabLineLength)
                       .arg(records[3].code.size())
                       .arg(kMaxTabTextLength));
    ASSERT_EQ(window.tabWidget()->count(), 2);
    EXPECT_EQ(window.editorTabAt(0)->getTabName(), "kept.cl");
    EXPECT_EQ(window.editorTabAt(0)->getTabSource(), records[2].code);
}

// Every command of the window chosen while the start's restore question is open, as an assistive
// tool reaches the menus of the window not yet shown: nothing it needs is missing. Options
// (after New made a tab) takes the autosave switch off; commands that close tabs or end the
// window wait for the answer and then run; the restore still loads what was chosen.
TEST_F(SessionWindowTest, CommandsChosenWhileTheRestoreQuestionIsOpenRunSafely) {
    WriteGone(mTemp + "vnautosave-crashed.vnses", "[General]\n"
                                                  "ActiveTab=kept.cl\n"
                                                  "[VNSession]\n"
                                                  "VNTabs\\size=2\n"
                                                  "VNTabs\\2\\IsUntitled=true\n"
                                                  "VNTabs\\2\\TabName=kept.cl\n"
                                                  "VNTabs\\2\\TabCode=__kernel void kept() { }\n"
                                                  "VNTabs\\2\\VNGroupSizes=\"1;1;1;1;1;1\"\n");
    QStringList chosen;
    QStringList opened;
    bool timerWhileAsked = true;
    driver.queue([&](QDialog* question) {
        auto* window = qobject_cast<RYXMainWindow*>(question->parentWidget());
        ASSERT_NE(window, nullptr);
        // Every window the commands open is answered, the question left open: a box No (or its
        // escape), Options with the autosave switched off, any other dialog Cancel.
        bool busy = false;
        QTimer answering;
        // A dialog is answered only from its own event loop: one closed while it is being shown
        // (the toolkit may take events then) would leave its loop waiting for ever.
        const int commandLevel = QThread::currentThread()->loopLevel();
        QObject::connect(&answering, &QTimer::timeout, [&] {
            if (QThread::currentThread()->loopLevel() <= commandLevel) {
                return;
            }
            // Looked for among the windows: a splash-screen dialog (About) is shown modal but
            // does not count as the active modal window.
            QDialog* modal = nullptr;
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QDialog*>(top);
                if (dialog != nullptr && dialog != question && dialog->isVisible() &&
                    dialog->isModal()) {
                    modal = dialog;
                }
            }
            if (busy || modal == nullptr) {
                return;
            }
            busy = true;
            opened << modal->windowTitle();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                QAbstractButton* no = box->button(QMessageBox::No);
                if (no == nullptr) {
                    no = box->buttons().value(0);
                }
                no != nullptr ? no->click() : box->done(0);
            } else if (modal->windowTitle() == "Options") {
                for (auto* check : modal->findChildren<QCheckBox*>()) {
                    if (check->text() == "Save current session automatically") {
                        check->setChecked(false);
                    }
                }
                modal->accept();
            } else {
                modal->reject();
            }
            busy = false;
        });
        answering.start(5);
        // Options on the tab New made, then every command.
        Action(*window, "&New")->trigger();
        Action(*window, "Options...")->trigger();
        timerWhileAsked = window->sessions().autoSaveTimer()->isActive();
        for (QAction* action : window->findChildren<QAction*>()) {
            if (action->menu() == nullptr && !action->isSeparator() && !action->text().isEmpty()) {
                chosen << action->text();
                action->trigger();
            }
        }
        EXPECT_TRUE(question->isVisible());
        question->accept();
    });
    RYXMainWindow window;
    Loaded(window);
    EXPECT_TRUE(chosen.contains("E&xit")) << chosen.join(", ").toStdString();
    EXPECT_TRUE(opened.contains("Options")) << opened.join(", ").toStdString();
    EXPECT_FALSE(timerWhileAsked);
    // The restored tab is there, in front of those the commands made.
    ASSERT_GE(window.tabWidget()->count(), 1);
    EXPECT_EQ(window.editorTabAt(0)->getTabName(), "kept.cl");
    // The closing commands and Exit ran once the question was answered (each asking about the
    // restored tab's unsaved code, and not closing the tab of a build the commands started while
    // it runs), and the window goes on: Exit ends it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.buildDriver().isRunning(); }, 60000));
    QCoreApplication::processEvents();
    for (int i = 0; i < window.tabWidget()->count(); ++i) {
        driver.answer(QMessageBox::No);
    }
    Action(window, "E&xit")->trigger();
    EXPECT_EQ(window.tabWidget()->count(), 0);
}

// A restore leaves a mark beside its file while it runs, and a start that finds one (the restore
// ended the workbench: a crash, a kill) says so and sets the file aside instead of offering it
// again; the other session files are still offered.
TEST_F(SessionWindowTest, ARestoreThatEndedTheWorkbenchIsNotOfferedAgain) {
    // Cut short (no tab count): the load shows its log.
    const QByteArray session = "[General]\n"
                               "ActiveTab=again.cl\n"
                               "[VNSession]\n"
                               "VNTabs\\2\\IsUntitled=true\n"
                               "VNTabs\\2\\TabName=again.cl\n"
                               "VNTabs\\2\\TabCode=code\n";
    const QString failing = mTemp + "vnautosave-failing.vnses";
    const QString other = mTemp + "vnautosave-other.vnses";
    WriteGone(failing, session);
    WriteAll(failing + ".restoring", "");
    WriteGone(other, session);
    QStringList offered;
    bool markedWhileLoading = false;
    driver.queue([&](QDialog* dialog) {
        offered = qobject_cast<QInputDialog*>(dialog)->comboBoxItems();
        dialog->accept();
    });
    driver.queue([&](QDialog* dialog) {
        markedWhileLoading = QFileInfo::exists(other + ".restoring");
        dialog->accept();
    });
    RYXMainWindow window;
    Loaded(window);
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text, "Restoring the session " + failing +
                                          " ended the workbench at an earlier start. It is not "
                                          "offered again; the file is kept as " +
                                          failing + ".failed.");
    ASSERT_EQ(offered.size(), 1);
    EXPECT_TRUE(offered[0].endsWith(": again.cl (vnautosave-other.vnses)"))
        << offered[0].toStdString();
    EXPECT_TRUE(markedWhileLoading);
    EXPECT_FALSE(QFileInfo::exists(other + ".restoring"));
    EXPECT_EQ(ReadAll(failing + ".failed"), session);
    EXPECT_FALSE(QFileInfo::exists(failing + ".restoring"));
    EXPECT_EQ(window.currentEditorTab()->getTabName(), "again.cl");
}

// A link someone planted at the window's autosave name, while the directory was open to all, is
// not written through: the autosave takes its place, readable by the user alone.
TEST_F(SessionWindowTest, TheAutosaveIsNeverWrittenThroughALink) {
    const QString theirs = path("theirs.txt");
    WriteAll(theirs, "theirs");
    RYXMainWindow window;
    ASSERT_TRUE(QFile::link(theirs, window.sessions().autoSavePath()));
    window.currentEditorTab()->editor()->setPlainText("kernel void mine() {}");
    window.sessions().autoSaveSession();
    EXPECT_EQ(ReadAll(theirs), "theirs");
    const QFileInfo autosave(window.sessions().autoSavePath());
    EXPECT_FALSE(autosave.isSymLink());
    EXPECT_EQ(autosave.permissions() & 0x0077, 0);
    EXPECT_TRUE(ReadAll(window.sessions().autoSavePath()).contains("kernel void mine() {}"));
    EXPECT_TRUE(driver.boxes().empty());
}

// A run that ends removes its autosave file: only a run that did not end leaves one, so that a
// later start (on these settings or fresh ones) offers only what a crash left.
TEST_F(SessionWindowTest, AnEndedRunLeavesNoAutosave) {
    QString autosave;
    {
        RYXMainWindow window;
        autosave = window.sessions().autoSavePath();
        ASSERT_TRUE(window.sessions().performSaveSession(autosave));
        ASSERT_EQ(sessionFiles(), QStringList({QFileInfo(autosave).fileName()}));
        Action(window, "E&xit")->trigger();
    }
    EXPECT_FALSE(QFileInfo::exists(autosave));
    EXPECT_TRUE(sessionFiles().isEmpty());
    QSettings().clear();
    RYXMainWindow fresh;
    EXPECT_TRUE(driver.dialogTitles().empty());
    EXPECT_TRUE(fresh.currentEditorTab()->isUntitledTab());
}

// A full disk at the end: Exit says that the settings were not saved and keeps the old file, and
// the next start does not take the end for a crash (no restore offered, though the window had
// autosaved).
TEST_F(SessionWindowTest, SettingsThatCannotBeSavedAtTheEndAreToldAndNoCrashIsReported) {
    const QString store = SettingsStorePath();
    auto window = std::make_unique<RYXMainWindow>();
    ASSERT_TRUE(window->sessions().performSaveSession(window->sessions().autoSavePath()));
    QSettings().sync();
    const QByteArray before = ReadAll(store);
    {
        kit_test::FileSizeLimit full(16);
        ASSERT_TRUE(full.active());
        Action(*window, "E&xit")->trigger();
        window.reset();
    }
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].title, "Warning!");
    EXPECT_EQ(driver.boxes()[0].text,
              "Failed to save the settings to " + store + "\nThe file was left as it was.");
    EXPECT_EQ(ReadAll(store), before);
    EXPECT_TRUE(sessionFiles().isEmpty());

    driver.clear();
    RYXMainWindow next;
    EXPECT_TRUE(driver.dialogTitles().empty());
    EXPECT_TRUE(next.currentEditorTab()->isUntitledTab());
    EXPECT_TRUE(driver.boxes().empty());
}

// A tab whose server died keeps its kernel and its bindings: the session saved then holds them
// with the server not active, a load brings them back without starting a server (the board says
// its server is not running), the next save writes them again, and a Refresh gives them to a new
// server. The kernel binds each kind of argument: a buffer, a struct buffer, an image, a sampler,
// a struct by value and an int.
TEST_F(SessionWindowTest, ATabWhoseServerDiedKeepsItsKernelAndBindingsThroughLoadAndSave) {
    QImage pixels(4, 4, QImage::Format_RGB32);
    pixels.fill(qRgb(0, 128, 255));
    ASSERT_TRUE(pixels.save(path("in.png")));
    {
        QSettings settings;
        settings.setValue("Structs/User Structs/1/StructInfo", "S#int;x$float;y");
        settings.setValue("Structs/User Structs/size", 1);
        const struct {
            const char* name;
            const char* type;
        } kBuffers[] = {{"bufA", "float"}, {"sbuf", "S"}};
        int index = 0;
        for (const auto& buffer : kBuffers) {
            settings.beginGroup(QStringLiteral("Variables/Buffers/%1").arg(++index));
            settings.setValue("Name", buffer.name);
            settings.setValue("Memory space", "__global");
            settings.setValue("Access qualifier", "NONE");
            settings.setValue("Data type", buffer.type);
            settings.setValue("Buffer size", 4);
            settings.setValue("Value", "");
            settings.setValue("IO Mode", 0);
            settings.setValue("Memory flags", "CL_MEM_READ_WRITE");
            settings.endGroup();
        }
        settings.setValue("Variables/Buffers/size", index);
        settings.beginGroup("Variables/Images/1");
        settings.setValue("Name", "img");
        settings.setValue("Value", path("in.png"));
        settings.setValue("Access qualifier", "READ_ONLY");
        settings.setValue("width", 4);
        settings.setValue("height", 4);
        settings.setValue("Channel data type", "CL_UNORM_INT8");
        settings.setValue("Channel order", "CL_RGBA");
        settings.setValue("IO Mode", 0);
        settings.setValue("Memory flags", "CL_MEM_USE_HOST_PTR");
        settings.endGroup();
        settings.setValue("Variables/Images/size", 1);
        settings.beginGroup("Variables/Samplers/1");
        settings.setValue("Name", "smp");
        settings.setValue("Normalized coordinates", "0");
        settings.setValue("Addressing mode", "CL_ADDRESS_CLAMP_TO_EDGE");
        settings.setValue("Filtering mode", "CL_FILTER_NEAREST");
        settings.endGroup();
        settings.setValue("Variables/Samplers/size", 1);
    }
    // A range of this process alone, so that tests running beside it take other ports.
    const unsigned low =
        2000u + static_cast<unsigned>(QCoreApplication::applicationPid() % 120) * 16;
    const QByteArray assigned = "k#a&0&bufA;s&1&sbuf;img&2&img;smp&3&smp;v&5&3|2.5;n&4&7";
    WriteAll(path("live.vnses"),
             "[VNSession]\n"
             "VNTabs\\size=2\n"
             "VNTabs\\2\\IsUntitled=true\n"
             "VNTabs\\2\\TabName=bound.cl\n"
             "VNTabs\\2\\TabCode=\"typedef struct { int x; float y; } S;\\n"
             "__kernel void k(__global float* a, __global S* s, __read_only image2d_t img, "
             "sampler_t smp, S v, int n) { a[0] = s[0].y + v.y + n + "
             "read_imagef(img, smp, (int2)(0, 0)).x; }\\n\"\n"
             "VNTabs\\2\\TabOpt1=true\n"
             "VNTabs\\2\\TabOpt5=true\n"
             "VNTabs\\2\\TabOpt13=" +
                 QByteArray::number(low) + "\nVNTabs\\2\\TabOpt14=" + QByteArray::number(low + 16) +
                 "\n"
                 "VNTabs\\2\\VNFacadeVisible=true\n"
                 "VNTabs\\2\\VNServerActive=true\n"
                 "VNTabs\\2\\VNSelectedKernel=k\n"
                 "VNTabs\\2\\VNVarsByKernel=\"" +
                 assigned +
                 "\"\n"
                 "VNTabs\\2\\VNGroupSizes=\"1;1;1;1;1;1\"\n"
                 "VNTabs\\2\\VNIterations=1\n"
                 "ActiveTab=bound.cl\n");
    const QStringList kBound = {"bufA", "sbuf", "img", "smp"};
    QString cache;
    QString bindings;
    {
        RYXMainWindow window;
        LoadSession(window, path("live.vnses"));
        EXPECT_TRUE(driver.dialogTitles().empty()) << "no log expected";
        ASSERT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
        KernelAnalyzerFacade* panel = window.currentEditorTab()->analyzerPanel();
        ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
        ASSERT_TRUE(panel->isServerActive());
        ASSERT_EQ(panel->view().argumentsTable()->rowCount(), 6);
        bindings = panel->getAssignedVariablesByKernels();
        for (const QString& name : kBound) {
            EXPECT_TRUE(bindings.contains("&" + name)) << bindings.toStdString();
        }
        EXPECT_TRUE(bindings.endsWith(";n&4&7")) << bindings.toStdString();
        cache = panel->kernelCache()->CacheText();
        ASSERT_FALSE(cache.isEmpty());

        // The server dies under the tab: that is told, and the session saved then keeps it all.
        QProcess* server = panel->connection().client().server().serverProcess();
        ASSERT_NE(server, nullptr);
        server->kill();
        ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isServerActive(); }));
        EXPECT_EQ(panel->view().kernelComboBox()->toolTip(), KernelAnalyzerFacade::kServerDownNote);
        driver.clear();
        ASSERT_TRUE(window.sessions().performSaveSession(path("dead.vnses")));
        QSettings dead(path("dead.vnses"), QSettings::IniFormat);
        EXPECT_FALSE(dead.value("VNSession/VNTabs/2/VNServerActive").toBool());
        EXPECT_EQ(dead.value("VNSession/VNTabs/2/VNVarsByKernel").toString(), bindings);
    }
    // Loaded, and saved at once: nothing is lost, and no server is started meanwhile.
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "board shown" : "board hidden");
        {
            QSettings dead(path("dead.vnses"), QSettings::IniFormat);
            dead.setValue("VNSession/VNTabs/2/VNFacadeVisible", shown);
        }
        RYXMainWindow window;
        LoadSession(window, path("dead.vnses"));
        EXPECT_TRUE(driver.dialogTitles().empty()) << "no log expected";
        EXPECT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
        RYXTab* tab = window.currentEditorTab();
        ASSERT_EQ(tab->getTabName(), "bound.cl");
        ASSERT_NE(tab->madeAnalyzerPanel(), nullptr);
        EXPECT_EQ(tab->showsAnalyzer(), shown);
        KernelAnalyzerFacade* panel = tab->analyzerPanel();
        EXPECT_FALSE(panel->isServerActive());
        EXPECT_EQ(panel->connection().client().server().serverProcess(), nullptr);
        EXPECT_EQ(panel->selectedKernelText(), "k");
        EXPECT_EQ(panel->view().kernelComboBox()->toolTip(), KernelAnalyzerFacade::kServerDownNote);
        QTableWidget* arguments = panel->view().argumentsTable();
        ASSERT_EQ(arguments->rowCount(), 6);
        for (int row = 0; row < kBound.size(); ++row) {
            EXPECT_EQ(arguments->item(row, 5)->text(), kBound[row]);
        }
        EXPECT_EQ(panel->getAssignedVariablesByKernels(), bindings);
        ASSERT_TRUE(window.sessions().performSaveSession(path("again.vnses")));
        QSettings again(path("again.vnses"), QSettings::IniFormat);
        EXPECT_EQ(again.value("VNSession/VNTabs/2/VNSelectedKernel").toString(), "k");
        EXPECT_EQ(again.value("VNSession/VNTabs/2/VNCache").toString(), cache);
        EXPECT_EQ(again.value("VNSession/VNTabs/2/VNVarsByKernel").toString(), bindings);
        EXPECT_FALSE(again.value("VNSession/VNTabs/2/VNServerActive").toBool());
        if (!shown) {
            continue;
        }
        // Once a server is up, it is given the kernel and the bindings.
        panel->view().refreshButton()->click();
        ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !panel->isBusy(); }));
        ASSERT_TRUE(driver.boxes().empty()) << driver.boxes()[0].text.toStdString();
        ASSERT_TRUE(panel->isServerActive());
        EXPECT_TRUE(panel->kernelSelected());
        EXPECT_EQ(panel->view().kernelComboBox()->toolTip(), "");
        EXPECT_EQ(panel->getAssignedVariablesByKernels(), bindings);
        for (int row = 0; row < kBound.size(); ++row) {
            EXPECT_EQ(arguments->item(row, 5)->text(), kBound[row]);
        }
    }
}

// A large session loads on the window's event loop: the load returns at once, and what the
// window is asked meanwhile (an assistive tool's question, queued like any event) is answered
// between its tabs. A command that closes tabs or ends the window, chosen during the load, waits
// for the tabs and then asks about the user's changes as it would have before: the user's
// modified tab and every loaded tab are kept (Cancel), and nothing runs on a tab that is gone.
TEST_F(SessionWindowTest, TheWindowAnswersDuringALoadAndClosingCommandsWaitForItsTabs) {
    constexpr int kTabs = 300;
    QByteArray session =
        "ActiveTab=s0.cl\n[VNSession]\nVNTabs\\size=" + QByteArray::number(kTabs + 1) + "\n";
    for (int i = 0; i < kTabs; ++i) {
        const QByteArray key = "VNTabs\\" + QByteArray::number(i + 2) + "\\";
        session += key + "IsUntitled=true\n" + key + "TabName=s" + QByteArray::number(i) + ".cl\n" +
                   key + "TabCode=__kernel void k" + QByteArray::number(i) + "() { }\n" + key +
                   "VNGroupSizes=\"1;1;1;1;1;1\"\n";
    }
    WriteAll(path("large.vnses"), session);
    const struct {
        const char* command;
        // The tab the one question (answered Cancel) names: the user's, or the first of the left.
        bool asksAboutTheUsersTab;
    } cases[] = {{"&Close", true}, {"Close A&ll", false}, {"E&xit", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        driver.clear();
        RYXMainWindow window;
        RYXTab* mine = window.currentEditorTab();
        mine->editor()->selectAll();
        mine->editor()->insertPlainText("kernel void mine() {}");
        ASSERT_TRUE(mine->isModifiedTab());
        const QPointer<RYXTab> minePointer = mine;

        window.sessions().performLoadSession(path("large.vnses"));
        ASSERT_TRUE(window.sessions().loadUnderWay());
        EXPECT_LT(window.tabWidget()->count(), kTabs + 1) << "the load made its tabs at once";
        // Questions queued one after another while the load runs, each answered with the tabs
        // the window held then.
        std::vector<int> answeredAt;
        std::function<void()> ask = [&] {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&window);
            ASSERT_NE(face, nullptr);
            face->text(QAccessible::Name);
            answeredAt.push_back(window.tabWidget()->count());
            if (window.sessions().loadUnderWay()) {
                QMetaObject::invokeMethod(&window, ask, Qt::QueuedConnection);
            }
        };
        QMetaObject::invokeMethod(&window, ask, Qt::QueuedConnection);
        // The command is chosen once some tabs are in.
        ASSERT_TRUE(workbenchtest::ProcessEventsUntil(
            [&] { return window.tabWidget()->count() > kTabs / 10; }));
        ASSERT_TRUE(window.sessions().loadUnderWay());
        driver.answer(QMessageBox::Cancel);
        Action(window, c.command)->trigger();
        EXPECT_TRUE(driver.boxes().empty()) << "the command did not wait for the load";
        Loaded(window);
        ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !driver.boxes().empty(); }));
        QCoreApplication::processEvents();

        // Answered between the tabs, not only before or after them.
        const auto between = std::count_if(answeredAt.begin(), answeredAt.end(), [](int count) {
            return count > 1 && count < kTabs + 1;
        });
        EXPECT_GT(between, kTabs / 2);
        ASSERT_EQ(driver.boxes().size(), 1u);
        EXPECT_EQ(driver.boxes()[0].text,
                  QString("'%1' has been modified.\nDo you want to save your changes?")
                      .arg(c.asksAboutTheUsersTab ? mine->getTabName() : QString("s0.cl")));
        ASSERT_FALSE(minePointer.isNull());
        EXPECT_EQ(mine->getTabSource(), "kernel void mine() {}");
        ASSERT_EQ(window.tabWidget()->count(), kTabs + 1);
        EXPECT_EQ(window.editorTabAt(0)->getTabName(), "s0.cl");
        EXPECT_EQ(window.editorTabAt(kTabs), mine);
        EXPECT_EQ(window.currentEditorTab(), window.editorTabAt(0));
        EXPECT_TRUE(window.windowTitle().contains("s0.cl"));
    }
}

// A session whose tabs name a device adb does not know ("=") as where their servers ran: the
// device is checked once for the load, off the window's thread, and its tabs start no server
// there. One box tells the one cause (the load's log: the device and the tabs left without a
// server); each tab keeps its kernel as the session had it.
TEST_F(SessionWindowTest, ASessionOnADeviceAdbDoesNotKnowTellsItOnceAndStartsNothingThere) {
    const QString adb = QString::fromLocal8Bit(qgetenv("SIM_ADB"));
    ASSERT_FALSE(adb.isEmpty());
    const QString adbLog = path("adb.log");
    qputenv("SIM_ADB_LOG", adbLog.toUtf8());
    const QString listing = path("devices.txt");
    WriteAll(listing, "List of devices attached\nemulator-5554\tdevice\n");
    qputenv("SIM_ADB_DEVICES", listing.toUtf8());
    const auto cleanUp = qScopeGuard([] {
        qunsetenv("SIM_ADB_LOG");
        qunsetenv("SIM_ADB_DEVICES");
    });
    // Where the window reads it: an adb from the path would start a server of its own that
    // outlives the test.
    QSettings().setValue("RYXMainWindow/ADBPath", adb);
    constexpr int kTabs = 3;
    // As the other sessions here, the tabs from the second entry on.
    QByteArray session = "[VNSession]\nVNTabs\\size=" + QByteArray::number(kTabs + 1) + "\n";
    for (int i = 2; i <= kTabs + 1; ++i) {
        const QByteArray tab = "VNTabs\\" + QByteArray::number(i) + "\\";
        session += tab + "IsUntitled=true\n" + tab + "TabName=t" + QByteArray::number(i) + ".cl\n" +
                   tab + "TabCode=\"__kernel void k(__global int* a) { a[0] = 1; }\"\n" + tab +
                   "TabOpt3=true\n" + tab + "TabOpt10==\n" + tab + "VNFacadeVisible=true\n" + tab +
                   "VNServerActive=true\n" + tab + "VNSelectedKernel=k\n" + tab +
                   "VNCache=\"&k$a$int*$__global$NONE\"\n" + tab +
                   "VNGroupSizes=\"1;1;1;1;1;1\"\n" + tab + "VNIterations=1\n";
    }
    WriteAll(path("device.vnses"), session);
    QString log;
    {
        RYXMainWindow window;
        log = loadSessionLog(window, "device.vnses");
        std::vector<const KernelAnalyzerFacade*> panels;
        for (int i = 0; i < window.tabWidget()->count(); ++i) {
            const auto* tab = qobject_cast<const RYXTab*>(window.tabWidget()->widget(i));
            if (tab != nullptr && tab->madeAnalyzerPanel() != nullptr) {
                panels.push_back(tab->madeAnalyzerPanel());
            }
        }
        ASSERT_EQ(panels.size(), static_cast<std::size_t>(kTabs));
        // Whatever the panels were to tell has been told once they are idle.
        EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] {
            return std::none_of(panels.begin(), panels.end(),
                                [](const KernelAnalyzerFacade* panel) { return panel->isBusy(); });
        }));
        QCoreApplication::processEvents();
        QStringList boxes;
        for (const auto& box : driver.boxes()) {
            boxes << box.text;
        }
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join("\n---\n").toStdString();
        EXPECT_EQ(log.count("Remote device \"=\" is not connected."), 1) << log.toStdString();
        for (int i = 2; i <= kTabs + 1; ++i) {
            EXPECT_TRUE(log.contains(QStringLiteral("t%1.cl").arg(i))) << log.toStdString();
        }
        for (const KernelAnalyzerFacade* panel : panels) {
            EXPECT_FALSE(panel->isServerActive());
            EXPECT_EQ(panel->selectedKernelText(), "k");
        }
    }
    // adb was asked about the device once, and nothing was started or forwarded on it.
    const QStringList runs = QString::fromUtf8(ReadAll(adbLog)).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(runs.filter("forward").size() + runs.filter("shell").size(), 0)
        << runs.join('\n').toStdString();
    EXPECT_GE(runs.filter("devices").size(), 1) << runs.join('\n').toStdString();
    EXPECT_LE(runs.filter("devices").size(), 2) << runs.join('\n').toStdString();
}
