// The main window in-process: the title, the actions with their menus, shortcuts and tool-bar
// places, the tab and file commands, files changed on disk, find and replace, go to line, the
// console's jump to a diagnostic, the output views and the cursor position following the current
// tab, and the exports.
#include "TitleOptions.h"
#include "WindowTestSupport.h"

#include "analysis/KernelAnalyzerFacade.h"
#include "common/KitError.h"
#include "debugpanel/DebuggerFacade.h"
#include "editor/FindDialog.h"
#include "editor/GotoLineDialog.h"
#include "editor/QConsoleTextEdit.h"
#include "editor/RYXOpenCLEditor.h"
#include "shell/HelpViewer.h"
#include "shell/VornakApplication.h"
#include "support/FileSizeLimit.h"
#include "variables/StructCreator.h"
#include "variables/StructDefinitionCreator.h"
#include "variables/VariableCreator.h"

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace Zavik::OpenCL::Tools;
using namespace windowtest;

namespace windowtest {

// The window is built on the first call and kept in a function-local static, so callers share one
// instance. Whatever a test changes in it (tabs, docks, size, last used device) is still there for
// the next caller unless it is put back. The application object must exist before the first call,
// because a widget cannot be made without it.
RYXMainWindow& SharedWindow() {
    static RYXMainWindow* window = nullptr;
    if (window == nullptr) {
        window = new RYXMainWindow();
        window->show();
        // The window goes before the application object does.
        struct Release : testing::Environment {
            // Holds the address of the static pointer rather than the window's own address, so
            // TearDown can both delete the window and set the static to null. A later call of
            // SharedWindow() would then build a new window instead of returning a dangling
            // reference.
            RYXMainWindow** window;
            explicit Release(RYXMainWindow** w) : window(w) {}
            void TearDown() override {
                delete *window;
                *window = nullptr;
            }
        };
        // googletest takes ownership of the registered object and deletes it, so it is allocated
        // here and never freed by hand. The address handed over is that of a static local, which
        // stays valid after this function has returned.
        testing::AddGlobalTestEnvironment(new Release(&window));
    }
    return *window;
}

} // namespace windowtest

namespace {

// Compared as a whole string with the console's style sheet, so a change of the font part breaks
// the tests just as a change of the colour does. White is the neutral state: the console has it
// for a tab that was never built and when no tab is open.
const QString kWhite = "QTextEdit{background-color: #ffffff; font: 13px \"Courier New\"}";

// Separators are written as "---" in their place, so a comparison of the list checks the grouping
// as well as the order of the commands. Texts keep their ampersands, which means that a moved
// mnemonic shows up as a difference too.
QStringList menuEntries(QMenu* menu) {
    QStringList entries;
    for (QAction* action : menu->actions()) {
        entries << (action->isSeparator() ? QStringLiteral("---") : action->text());
    }
    return entries;
}

// Looks only at the top level of the menu bar and matches the full title, ampersand included:
// "&File" is found, "File" is not. The result is null when no title matches, and also when the
// matching action carries no menu, so the caller has to check it.
QMenu* menuTitled(QMainWindow& window, const QString& title) {
    for (QAction* action : window.menuBar()->actions()) {
        if (action->text() == title) {
            return action->menu();
        }
    }
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The application's backstop.

namespace {

// Throws from inside an event handler, so that the exception travels up through the application's
// event delivery as one from a slot would. Only QEvent::User calls raise(); other events the
// object receives are handled as usual. raise must be set before a user event is sent, since
// calling an empty std::function throws by itself.
struct Thrower : QObject {
    std::function<void()> raise;
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) {
            raise();
        }
        return QObject::event(event);
    }
};

} // namespace

// Runs one exception of the kit's own type, one that is no class at all and one standard exception
// through the application. Only the KitError text reaches the user; the int and the
// std::runtime_error both give the general sentence, so "not ours" must not appear in the box.
TEST(NotifyTest, EachThrownTypeIsShownAndTheProgramGoesOn) {
    struct Case {
        std::function<void()> raise;
        QString text;
    };
    const std::vector<Case> cases = {
        {[] { throw KitError("No OpenCL code here"); }, "No OpenCL code here"},
        {[] { throw 42; }, "Unknown error happened, aborting last operation"},
        {[] { throw std::runtime_error("not ours"); },
         "Unknown error happened, aborting last operation"},
    };
    for (const Case& c : cases) {
        Thrower receiver;
        receiver.raise = c.raise;
        // A slot that set the wait cursor and then threw gets the normal cursor back.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // Starts as true so that the false expected below can only come from sendEvent's result.
        bool delivered = true;
        workbenchtest::ModalDriver driver;
        QEvent event(QEvent::User);
        delivered = QCoreApplication::sendEvent(&receiver, &event);
        // Polls with the event loop running, because the box may open only after sendEvent has
        // returned. Reading the boxes straight away could find none.
        QTRY_COMPARE(driver.boxes().size(), size_t(1));
        EXPECT_FALSE(delivered);
        EXPECT_EQ(driver.boxes()[0].title, "Vornak Error");
        EXPECT_EQ(driver.boxes()[0].text, c.text);
        EXPECT_EQ(driver.boxes()[0].icon, QMessageBox::Critical);
        // A null result means that the stack of override cursors is empty. One cursor is pushed in
        // each round, so a round that left its own behind would also spoil the rounds after it.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
    // An event that throws nothing is delivered as usual.
    Thrower quiet;
    // An empty lambda and not an unset std::function: the unset one would throw
    // std::bad_function_call and turn this into another failing case.
    quiet.raise = [] {};
    QEvent event(QEvent::User);
    EXPECT_TRUE(QCoreApplication::sendEvent(&quiet, &event));
}

// ---------------------------------------------------------------------------------------------
// Title, actions, menus, tool bar.

TEST_F(WindowTest, TitleFollowsTheCurrentTabsOptions) {
    // Taken before any change, because the title is expected to end in " - " and this name for as
    // long as a tab is open. After Close All there is no tab left to ask.
    const QString name = tab()->getTabName();
    // The expected title is built from place, device, target and instruction set. An isa from 1 to
    // 4 adds SSSE3, SSE4.2, AVX or AVX2, and 0 adds nothing. Android alone gives "Android(32 bit)"
    // but stays Local; a serial makes it Remote, so device 1 with serial "S" reads "Remote[S] -
    // Zavik(R) Graphics - Android(32 bit)".
    struct Case {
        int device;
        bool current;
        int isa;
        const char* os;
        const char* serial;
        QString title;
    };
    const QString base = "Vornak for OpenCL API";
    const std::vector<Case> cases = {
        {0, true, 0, kCurrentOperatingSystem, "", base + " (Local - Zavik CPU - 64 bit)"},
        {0, false, 4, kCurrentOperatingSystem, "", base + " (Local - Zavik CPU - 64 bit - AVX2)"},
        {0, false, 1, kCurrentOperatingSystem, "", base + " (Local - Zavik CPU - 64 bit - SSSE3)"},
        {0, false, 2, kCurrentOperatingSystem, "", base + " (Local - Zavik CPU - 64 bit - SSE4.2)"},
        {0, false, 3, kAndroidOperatingSystem, "",
         base + " (Local - Zavik CPU - Android(32 bit) - AVX)"},
        {0, false, 0, kCurrentOperatingSystem, "", base + " (Local - Zavik CPU - 64 bit)"},
        {1, true, 0, kCurrentOperatingSystem, "", base + " (Local - Zavik(R) Graphics - 64 bit)"},
        {2, true, 0, kCurrentOperatingSystem, "",
         base + " (Local - Zavik(R) Quorix Tal(TM) Coprocessor - 64 bit)"},
        {1, true, 0, kAndroidOperatingSystem, "S",
         base + " (Remote[S] - Zavik(R) Graphics - Android(32 bit))"},
        {0, true, 0, kAndroidOperatingSystem, "S",
         base + " (Remote[S] - Zavik CPU - Android(32 bit))"},
    };
    for (const Case& c : cases) {
        // The options go straight into the tab, past the Options dialog, and the title is then
        // recomputed by an explicit call. The test therefore does not depend on setTabOptions
        // refreshing the window by itself.
        tab()->setTabOptions(TitleOptions(c.device, c.current, c.isa, c.os, c.serial));
        invoke("updateWindowTitle");
        EXPECT_EQ(window().windowTitle(), c.title + " - " + name);
    }
    // With no tab left, the title falls back to the bare program name, without device or file, and
    // neither board may stay marked as open.
    action("Close A&ll")->trigger();
    EXPECT_EQ(window().windowTitle(), base);
    EXPECT_FALSE(action("Analyze Board")->isChecked());
    EXPECT_FALSE(action("&Debug Board")->isChecked());
}

// Works in three passes over the same window: each action by its text, then the menu bar, then the
// tool bar and docks. An action that is missing from a menu but still exists passes the first pass
// and fails the second, so a new command needs an entry in both tables.
TEST_F(WindowTest, ActionsMenusShortcutsAndToolBar) {
    // text, status tip, shortcuts (all of them, as the platform gives them), icon.
    struct Row {
        const char* text;
        const char* tip;
        // The complete list is compared, in its order. An action that should have one shortcut
        // fails when it has the platform's alternatives as well, and an empty list demands that
        // there is none.
        QList<QKeySequence> keys;
        bool icon;
    };
    // Expects the primary key of a standard command and nothing else, as for New, Open, Save and
    // Close.
    auto std1 = [](QKeySequence::StandardKey key) {
        return QList<QKeySequence>{QKeySequence(key)};
    };
    // Expects every binding the running platform defines for the command. The list differs between
    // desktops, so it is asked for at run time instead of being written out as keys.
    auto all = [](QKeySequence::StandardKey key) { return QKeySequence::keyBindings(key); };
    const std::vector<Row> rows = {
        {"&New", "Create a new file", std1(QKeySequence::New), true},
        {"&Open", "Open a file", std1(QKeySequence::Open), true},
        {"&Save Source", "Save Source", std1(QKeySequence::Save), false},
        {"Save LLVM As...", "", {}, false},
        {"Save SPIR LLVM (32-bit) As...", "", {}, false},
        {"Save SPIR LLVM (64-bit) As...", "", {}, false},
        {"Save ASM As...", "", {}, false},
        {"Save Source &As...", "", {}, false},
        {"Sav&e All", "", {QKeySequence(QStringLiteral("Ctrl+Shift+S"))}, false},
        {"&Close", "", std1(QKeySequence::Close), false},
        {"Close A&ll", "", {}, false},
        {"Close All &But This", "", {}, false},
        {"E&xit", "", all(QKeySequence::Quit), false},
        {"Save Session...", "", {}, false},
        {"Load Session...", "", {}, false},
        {"&Undo", "", all(QKeySequence::Undo), false},
        {"&Redo", "", all(QKeySequence::Redo), false},
        {"Restore File Source", "Restore code from file", {}, false},
        {"Cu&t", "", all(QKeySequence::Cut), false},
        {"&Copy", "", all(QKeySequence::Copy), false},
        {"&Paste", "", all(QKeySequence::Paste), false},
        {"&Select All", "", all(QKeySequence::SelectAll), false},
        {"&Build File", "Build Kernel", {}, true},
        {"Compile File", "Compile Kernel", {}, true},
        {"Link Files", "Link Files", {}, true},
        {"Create Program Binary...", "Create Program Binary...", {}, false},
        {"Create SPIR Binary (32-bit)...", "", {}, false},
        {"Create SPIR Binary (64-bit)...", "", {}, false},
        {"Create linked program's binary IR...", "", {}, false},
        {"Options...", "", {}, false},
        {"Link Options...", "", {}, false},
        {"Analyze Board", "Analyze Board", {}, true},
        {"&Debug Board", "Debug Board", {}, true},
        {"Device Info", "Device Information", {}, true},
        {"Variable management", "", {}, false},
        {"Struct management", "", {}, false},
        {"About", "", {}, false},
        {"&Find and Replace", "", all(QKeySequence::Find), false},
        {"&Go To...", "", {QKeySequence(QStringLiteral("Ctrl+G"))}, false},
        {"&Help", "", {QKeySequence(Qt::Key_F1)}, false},
        {"Assign Variable", "", {}, false},
        {"Un-assign Variable", "", {}, false},
        {"Export Selected Configuration", "", {}, false},
        {"Export All Configurations", "", {}, false},
        {"Show All Configurations", "", {}, false},
    };
    // Guards the table itself: a row dropped by mistake would otherwise just mean one check fewer.
    // Whoever adds or removes an action row has to change this number too.
    ASSERT_EQ(rows.size(), 45u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        QAction* a = action(row.text);
        EXPECT_TRUE(a->isEnabled());
        EXPECT_EQ(a->statusTip(), QString(row.tip));
        EXPECT_EQ(a->shortcuts(), row.keys);
        // A picture that does not load leaves an icon that draws nothing.
        EXPECT_EQ(!a->icon().pixmap(37, 37).isNull(), row.icon);
    }
    EXPECT_TRUE(action("Analyze Board")->isCheckable());
    EXPECT_TRUE(action("&Debug Board")->isCheckable());

    // The order here is the order on screen, both of the menus and of their entries. The View
    // entries and "&Stop" are not in the action table above; LLVM View, ASM View and the tool
    // bar's toggle get separate checks of their status tips further down.
    const std::vector<std::pair<QString, QStringList>> menus = {
        {"&File",
         {"&New", "&Open", "&Save Source", "Save Source &As...", "Sav&e All", "Save LLVM As...",
          "Save SPIR LLVM (32-bit) As...", "Save SPIR LLVM (64-bit) As...", "Save ASM As...", "---",
          "&Close", "Close A&ll", "Close All &But This", "---", "Save Session...",
          "Load Session...", "---", "E&xit"}},
        {"&Edit",
         {"&Undo", "&Redo", "Restore File Source", "---", "Cu&t", "&Copy", "&Paste", "---",
          "&Select All", "---", "&Find and Replace", "&Go To..."}},
        {"&View", {"Console", "LLVM View", "ASM View", "RYX Toolbar"}},
        {"&Tools", {"Options...", "Link Options..."}},
        {"&Build", {"&Build File", "Compile File", "Link Files", "---", "&Stop"}},
        {"&Analyze",
         {"Analyze Board", "&Debug Board", "Variable management", "Struct management", "---",
          "Assign Variable", "Un-assign Variable", "Export Selected Configuration",
          "Export All Configurations", "Show All Configurations"}},
        {"&Help", {"Device Info", "About", "&Help"}},
    };
    // Titles are collected in their own list because the lookup by name in the loop below would
    // not notice an additional menu or two menus that changed places. The comparison after the
    // loop does.
    QStringList titles;
    for (QAction* a : window().menuBar()->actions()) {
        titles << a->text();
    }
    QStringList expectedTitles;
    for (const auto& menu : menus) {
        expectedTitles << menu.first;
        QMenu* found = menuTitled(window(), menu.first);
        ASSERT_NE(found, nullptr) << menu.first.toStdString();
        EXPECT_EQ(menuEntries(found), menu.second) << menu.first.toStdString();
    }
    EXPECT_EQ(titles, expectedTitles);
    EXPECT_EQ(action("LLVM View")->statusTip(), "Show LLVM Code");
    EXPECT_EQ(action("ASM View")->statusTip(), "Show ASM Code");
    EXPECT_FALSE(action("LLVM View")->icon().pixmap(37, 37).isNull());
    EXPECT_FALSE(action("ASM View")->icon().pixmap(37, 37).isNull());
    EXPECT_FALSE(window().tabWidget()->tabIcon(0).pixmap(16, 16).isNull());
    EXPECT_EQ(action("RYX Toolbar")->statusTip(), "Show Toolbar");

    // The tool bar: its direct items and the three drop-down buttons with their menus.
    auto* bar = window().findChild<QToolBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->windowTitle(), "RYX Toolbar");
    EXPECT_EQ(bar->iconSize(), QSize(37, 37));
    EXPECT_EQ(bar->allowedAreas(), Qt::TopToolBarArea);
    // A plain action on the bar is shown by a QToolButton as well, so the type alone does not tell
    // a drop-down; having a menu does. A drop-down becomes its entries in brackets joined by "|",
    // as in "[&Open|Load Session...]", which lets one list comparison cover the bar and its menus.
    QStringList items;
    for (QAction* a : bar->actions()) {
        if (a->isSeparator()) {
            items << "---";
        } else if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(a));
                   button != nullptr && button->menu() != nullptr) {
            EXPECT_EQ(button->popupMode(), QToolButton::InstantPopup);
            EXPECT_FALSE(button->icon().pixmap(37, 37).isNull());
            items << "[" + menuEntries(button->menu()).join("|") + "]";
        } else {
            items << a->text();
        }
    }
    EXPECT_EQ(items,
              QStringList({"&New", "[&Open|Load Session...]",
                           "[&Save Source|Save LLVM As...|Save SPIR LLVM (32-bit) As...|Save SPIR "
                           "LLVM (64-bit) As...|Save ASM As...|Save Session...]",
                           "---", "&Build File", "Compile File", "Link Files",
                           "[Create Program Binary...|Create SPIR Binary (32-bit)...|Create SPIR "
                           "Binary (64-bit)...|Create linked program's binary IR...]",
                           "LLVM View", "ASM View", "---", "Analyze Board", "&Debug Board",
                           "Device Info"}));

    // The docks: the console shown at the bottom, the two views hidden at the right.
    std::map<QString, QDockWidget*> docks;
    // Keyed by window title, so two docks with the same title would fall together and the count of
    // three below would fail.
    for (QDockWidget* dock : window().findChildren<QDockWidget*>()) {
        docks[dock->windowTitle()] = dock;
    }
    ASSERT_EQ(docks.size(), 3u);
    EXPECT_EQ(window().dockWidgetArea(docks["Console"]), Qt::BottomDockWidgetArea);
    EXPECT_EQ(window().dockWidgetArea(docks["LLVM View"]), Qt::RightDockWidgetArea);
    EXPECT_EQ(window().dockWidgetArea(docks["ASM View"]), Qt::RightDockWidgetArea);
}

// Needs no window, because helpDocument() is called on the class and only builds the path for a
// directory. KIT_BIN_DIR has to be a string literal: it is put into QStringLiteral here and joined
// to another literal in the viewer test.
TEST(HelpTest, TheHelpDocumentIsInTheKit) {
    const QFileInfo document(RYXMainWindow::helpDocument(QStringLiteral(KIT_BIN_DIR)));
    EXPECT_TRUE(document.isFile()) << document.filePath().toStdString();
    EXPECT_EQ(document.fileName(), "README.md");
}

// The kit's document is shown by the workbench itself, rendered (headings and tables, not the
// Markdown marks) and read-only, from its top.
TEST_F(WindowTest, HelpViewerShowsTheKitsDocumentRendered) {
    const QString document = RYXMainWindow::helpDocument(QStringLiteral(KIT_BIN_DIR));
    // Lives on the stack although it has a parent. Its destructor takes it out of the window's
    // children at the end of the test, so the window does not delete it a second time, and the
    // next test, which expects to find no HelpViewer in the window, does not see it.
    HelpViewer viewer(&window());
    ASSERT_TRUE(viewer.showDocument(document));
    const QString text = viewer.browser()->toPlainText();
    for (const char* shown :
         {"workbench/shell/", "ryx64 -cmd=build -input=examples/vector_add.cl"}) {
        EXPECT_TRUE(text.contains(QLatin1String(shown))) << shown;
    }
    // Every heading and the document's last words, so that a text the renderer takes for markup
    // (a "<port>" outside code) and drops with the rest is seen.
    QFile source(document);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(source.readAll()).split(QLatin1Char('\n'));
    int headings = 0;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("#"))) {
            // Takes what follows the first space, so "## Build it" is looked for as "Build it". A
            // line in a code block that starts with "#" is treated the same way, and its remainder
            // must be in the rendered text too.
            const QString heading = line.section(QLatin1Char(' '), 1);
            EXPECT_TRUE(text.contains(heading)) << heading.toStdString();
            ++headings;
        }
    }
    // Without a lower limit, a document with no headings at all would pass the loop above without
    // a single check.
    EXPECT_GE(headings, 5);
    // Blank lines are dropped first, so the last three entries hold text. Marks are then taken off
    // to match the rendering: a line such as "- See [the guide](a.md) `now`" becomes "See the
    // guide now". If a new kind of markup is used at the end of the document, it has to be removed
    // here as well.
    const QStringList written = lines.filter(QRegularExpression(QStringLiteral("\\S")));
    // A link shows its text alone, a list item no mark.
    const QString lastWords =
        written.mid(written.size() - 3)
            .replaceInStrings(QRegularExpression(QStringLiteral("^\\s*- ")), QString())
            .join(QLatin1Char(' '))
            .replace(QRegularExpression(QStringLiteral("\\[([^\\]]*)\\]\\([^)]*\\)")),
                     QStringLiteral("\\1"))
            .remove(QLatin1Char('`'))
            .simplified();
    // Both sides have their white space collapsed, since the renderer breaks lines in other places
    // than the source. Only the last 40 characters are compared, which is enough to show that the
    // end of the document was not lost.
    EXPECT_TRUE(text.simplified().endsWith(lastWords.right(40)))
        << lastWords.toStdString() << "\n---\n"
        << text.right(200).toStdString();
    for (const char* mark : {"## ", "|---|", "```"}) {
        EXPECT_FALSE(text.contains(QLatin1String(mark))) << mark;
    }
    EXPECT_TRUE(viewer.browser()->isReadOnly());
    EXPECT_EQ(viewer.browser()->textCursor().position(), 0);
    // The topics the document links to are in the kit beside it, and open rendered in the same
    // window, as a click on the link opens them.
    viewer.browser()->setSource(QUrl(QStringLiteral("docs/device.md")));
    const QString topic = viewer.browser()->toPlainText();
    EXPECT_TRUE(topic.startsWith(QLatin1String("Android devices")))
        << topic.left(200).toStdString();
    EXPECT_FALSE(topic.contains(QLatin1String("# "))) << topic.left(200).toStdString();
    // The size fits the screen it opens on.
    const QSize room = window().screen()->availableSize();
    // The room is the screen without panels and docks, as Qt reports it, and not the full
    // resolution.
    EXPECT_LE(viewer.width(), room.width());
    EXPECT_LE(viewer.height(), room.height());

    // What is no readable document leaves the shown one as it was.
    const QString kept = viewer.browser()->toPlainText();
    // Three ways of having no document: an empty path, a directory and a file that does not exist.
    // Each must return false. The text kept here is the device topic opened just above, so the
    // check also shows that a failure does not lead back to the first page.
    for (const QString& path : {QString(), QStringLiteral(KIT_BIN_DIR),
                                QStringLiteral(KIT_BIN_DIR "/no-such-document.md")}) {
        EXPECT_FALSE(viewer.showDocument(path)) << path.toStdString();
    }
    EXPECT_EQ(viewer.browser()->toPlainText(), kept);
}

// Where the document is missing (this test program has none beside it), Help says where it
// should be and opens no window.
TEST_F(WindowTest, HelpWithoutItsDocumentSaysWhereItShouldBe) {
    // The driver has to exist before the action is triggered. The modal box runs its own event
    // loop inside trigger(), so the test's next statement is reached only once something has
    // closed the box.
    workbenchtest::ModalDriver driver;
    action("&Help")->trigger();
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].title, "Warning!");
    // The expected path is worked out from the directory of this test program, not from
    // KIT_BIN_DIR as in the viewer test. That is why the same command finds a document there and
    // none here.
    EXPECT_EQ(driver.boxes()[0].text,
              "Failed to open help URL.\nPlease refer manualy to: " +
                  RYXMainWindow::helpDocument(QCoreApplication::applicationDirPath()));
    EXPECT_EQ(window().findChild<HelpViewer*>(), nullptr);
}

TEST_F(WindowTest, DeviceInfoActionShowsThePlatformsDevices) {
    workbenchtest::ModalDriver driver;
    int columns = 0;
    // Runs while the dialog is open, inside trigger() below. A failed ASSERT in the lambda leaves
    // only the lambda, so columns starts at 0 and the count checked at the end fails as well when
    // there is no table.
    driver.queue([&](QDialog* d) {
        auto* table = d->findChild<QTableWidget*>();
        ASSERT_NE(table, nullptr);
        columns = table->columnCount();
        d->accept();
    });
    action("Device Info")->trigger();
    ASSERT_EQ(driver.dialogTitles().size(), 1u);
    EXPECT_EQ(driver.dialogTitles()[0], "Zavik Platform Devices");
    EXPECT_EQ(columns, 2); // "Property" and the kit's one CPU device
    EXPECT_TRUE(driver.boxes().empty());
}

// Goes through both option dialogs in turn and checks where each change lands: on the current tab,
// in the title, in the window's last used device, or on the link tab only.
TEST_F(WindowTest, OptionsChangeTheTabTheTitleAndTheDeviceOfNewTabs) {
    workbenchtest::ModalDriver driver;
    QString title;
    driver.queue([&](QDialog* d) {
        title = d->windowTitle();
        for (auto* radio : d->findChildren<QRadioButton*>()) {
            if (radio->text() == "Zavik(R) Graphics") {
                radio->setChecked(true);
            }
        }
        // Found by object name, which both the Options and the Link Options dialog use for their
        // line. Renaming the widget breaks the two lookups in this test.
        auto* options = d->findChild<QLineEdit*>("buildOptionsEdit");
        ASSERT_NE(options, nullptr);
        options->setText("-cl-fast-relaxed-math");
        d->accept();
    });
    action("Options...")->trigger();
    EXPECT_EQ(title, "Options");
    VNOptions options;
    tab()->getTabOptions(options);
    EXPECT_EQ(options.device, DEVICE_GRAPHICS);
    EXPECT_EQ(options.buildOptions, "-cl-fast-relaxed-math");
    EXPECT_TRUE(window().windowTitle().contains("Zavik(R) Graphics"));
    EXPECT_EQ(window().lastUsedDevice(), DEVICE_GRAPHICS);
    // The new tab takes the device from the window's last used one. Its build options are not
    // copied from the first tab, as the check for an empty string further down shows.
    action("&New")->trigger();
    tab()->getTabOptions(options);
    EXPECT_EQ(options.device, DEVICE_GRAPHICS);

    // Link Options change only the hidden link tab.
    const QString before = window().windowTitle();
    driver.queue([&](QDialog* d) {
        title = d->windowTitle();
        d->findChild<QLineEdit*>("buildOptionsEdit")->setText("-create-library");
        d->accept();
    });
    action("Link Options...")->trigger();
    EXPECT_EQ(title, "Linkage Options");
    // The same options variable is filled again from another tab, so each group of checks has to
    // follow its own getTabOptions call directly.
    window().linkEditorTab()->getTabOptions(options);
    EXPECT_EQ(options.buildOptions, "-create-library");
    tab()->getTabOptions(options);
    // The current tab is the one made by New. Empty build options mean that neither the first
    // tab's "-cl-fast-relaxed-math" nor the link tab's "-create-library" has reached it.
    EXPECT_TRUE(options.buildOptions.empty());
    EXPECT_EQ(window().windowTitle(), before);

    // Back to the CPU for the tests that follow.
    driver.queue([&](QDialog* d) {
        for (auto* radio : d->findChildren<QRadioButton*>()) {
            if (radio->text() == "Zavik CPU") {
                radio->setChecked(true);
            }
        }
        d->accept();
    });
    action("Options...")->trigger();
    EXPECT_EQ(window().lastUsedDevice(), DEVICE_CPU);
    EXPECT_TRUE(driver.boxes().empty());
}

// Which board is open belongs to the tab, while the check marks belong to actions shared by the
// whole window. The marks therefore have to be set again at each change of tab, and the test goes
// to another tab and back to see that they are.
TEST_F(WindowTest, BoardsShowOnePanelAtATimeAndFollowTheCurrentTab) {
    RYXTab* first = tab();
    action("Analyze Board")->trigger();
    EXPECT_TRUE(first->analyzerPanel()->isVisible());
    EXPECT_TRUE(first->analyzerShown);
    EXPECT_TRUE(first->isAnalyzerCreated());
    EXPECT_TRUE(first->editor()->isAnalyzerActive());
    EXPECT_TRUE(action("Analyze Board")->isChecked());

    // The debugger board takes the analysis panel's place.
    action("&Debug Board")->trigger();
    EXPECT_FALSE(first->analyzerPanel()->isVisible());
    EXPECT_TRUE(first->debuggerPanel()->isVisible());
    // The editor has one state per board, and opening a board must switch the other one's off.
    // Checking just the panels would miss an editor that still answers to the analysis board.
    EXPECT_TRUE(first->editor()->isDebuggerActive());
    EXPECT_FALSE(first->editor()->isAnalyzerActive());
    EXPECT_FALSE(action("Analyze Board")->isChecked());
    EXPECT_TRUE(action("&Debug Board")->isChecked());

    // Another tab shows neither; coming back shows the debugger board again.
    action("&New")->trigger();
    EXPECT_FALSE(action("&Debug Board")->isChecked());
    EXPECT_FALSE(tab()->debuggerPanel()->isVisible());
    // Only the current tab is changed here; no board action is triggered. The mark that returns
    // comes from what the first tab remembers.
    window().tabWidget()->setCurrentWidget(first);
    EXPECT_TRUE(action("&Debug Board")->isChecked());
    action("&Debug Board")->trigger();
    EXPECT_FALSE(first->debuggerPanel()->isVisible());
    EXPECT_FALSE(action("&Debug Board")->isChecked());

    // Without tabs the boards and every relay to the analysis board warn.
    workbenchtest::ModalDriver driver;
    action("Close A&ll")->trigger();
    const char* const warning[] = {"Analyze Board",
                                   "Assign Variable",
                                   "Un-assign Variable",
                                   "Export Selected Configuration",
                                   "Export All Configurations",
                                   "Show All Configurations"};
    for (const char* text : warning) {
        action(text)->trigger();
    }
    // The size is asserted first because the loop reads boxes()[i] for each text. The boxes are
    // recorded in the order of the triggers, so box i belongs to warning[i] and a wrong text can
    // be reported with its command.
    ASSERT_EQ(driver.boxes().size(), std::size(warning));
    for (std::size_t i = 0; i < std::size(warning); ++i) {
        EXPECT_EQ(driver.boxes()[i].text, "No tabs are open") << warning[i];
    }
    // Triggering a checkable action flips its mark before the window can refuse, so a refused
    // board must have its mark taken off again.
    EXPECT_FALSE(action("Analyze Board")->isChecked());
}

// A laptop's screen (1280x720, less a panel and the title bar): with either board open, on any
// of its pages, the window asks for no more than that, and at that size the boards' tables keep
// room for rows and every control lies in the window (inside a scrolled page, it can be
// scrolled to).
TEST_F(WindowTest, EitherBoardFitsALaptopScreen) {
    // The height is the 720 lines of the screen less 80 for the panel and the title bar. The full
    // width stays available.
    const QSize laptop(1280, 640);
    RYXTab* current = tab();
    // The window is shared between tests, so its size is remembered here and put back at the end.
    const QSize before = window().size();
    for (const char* board : {"Analyze Board", "&Debug Board"}) {
        action(board)->trigger();
        QWidget* panel = QString(board) == "Analyze Board"
                             ? static_cast<QWidget*>(current->analyzerPanel())
                             : static_cast<QWidget*>(current->debuggerPanel());
        ASSERT_TRUE(panel->isVisible()) << board;
        auto* pages = panel->findChild<QTabWidget*>();
        ASSERT_NE(pages, nullptr) << board;
        for (int page = 0; page < pages->count(); ++page) {
            pages->setCurrentIndex(page);
            const std::string where =
                std::string(board) + " / " + pages->tabText(page).toStdString();
            // Resized again for each page, because a page with a larger minimum may have made the
            // window grow. The events are then processed so that the layouts settle; geometry read
            // before that would still be the last page's.
            window().resize(laptop);
            QCoreApplication::processEvents();
            // Takes the larger of the layout's own minimum and one set by hand, separately for
            // width and height. Either of them alone could hide a demand that keeps the window
            // from shrinking to the laptop's size.
            const QSize wanted = window().minimumSizeHint().expandedTo(window().minimumSize());
            EXPECT_LE(wanted.height(), laptop.height()) << where;
            EXPECT_LE(wanted.width(), laptop.width()) << where;
            EXPECT_EQ(window().height(), laptop.height()) << where;
            QWidget* shown = pages->currentWidget();
            for (QTableWidget* table : shown->findChildren<QTableWidget*>()) {
                if (table->isVisibleTo(shown)) {
                    // The viewport is the area without the headers, so this asks for two whole
                    // rows: with a default row height of 30, at least 60 pixels. Tables hidden on
                    // the page are passed over, since they may have no size yet.
                    EXPECT_GE(table->viewport()->height(),
                              2 * table->verticalHeader()->defaultSectionSize())
                        << where << " " << table->accessibleName().toStdString();
                }
            }
            const QRect inside = window().rect();
            for (QWidget* control : shown->findChildren<QWidget*>()) {
                // Controls that a user clicks or types into. Labels and frames are left out, as it
                // does no harm to the operation of a board when a part of them is cut.
                const bool interactive = qobject_cast<QAbstractButton*>(control) != nullptr ||
                                         qobject_cast<QLineEdit*>(control) != nullptr ||
                                         qobject_cast<QComboBox*>(control) != nullptr ||
                                         qobject_cast<QAbstractSpinBox*>(control) != nullptr;
                // A spin box has a line edit inside it, and a line edit can hold a button of its
                // own. These inner widgets are skipped because their outer control is already
                // checked; measuring them again would report one fault twice.
                if (!interactive || !control->isVisibleTo(shown) ||
                    qobject_cast<QLineEdit*>(control->parentWidget()) != nullptr ||
                    qobject_cast<QAbstractSpinBox*>(control->parentWidget()) != nullptr) {
                    continue;
                }
                EXPECT_GT(control->height(), 0) << where;
                // The position is translated into the window's coordinates, because a widget's own
                // geometry is relative to its parent and could not be compared with the window's
                // rectangle.
                const QRect at(control->mapTo(&window(), QPoint(0, 0)), control->size());
                bool scrolled = false;
                // Climbs from the control to the top of the widget tree and stops at the first
                // scroll area. Being inside one is enough, wherever it is, since the control can
                // then be scrolled into view even if it lies outside the window now.
                for (QWidget* up = control; up != nullptr && !scrolled; up = up->parentWidget()) {
                    scrolled = qobject_cast<QScrollArea*>(up) != nullptr;
                }
                EXPECT_TRUE(scrolled || inside.contains(at))
                    << where << " " << control->metaObject()->className() << " "
                    << control->accessibleName().toStdString();
            }
        }
        // Leaves each board on its first page, so that a later opening starts from a known state.
        pages->setCurrentIndex(0);
    }
    // Only the debugger board is still open, since opening it closed the analysis board. One more
    // trigger leaves the tab without a board before the old size is put back.
    action("&Debug Board")->trigger();
    window().resize(before);
}

// What screen readers and GUI test tools do with a checkable tool button (its first accessible
// action) opens and closes its board or view as a mouse click does, and the marks follow.
TEST_F(WindowTest, BoardButtonsPressedThroughAccessibilityOpenTheBoards) {
    auto* bar = window().findChild<QToolBar*>();
    ASSERT_NE(bar, nullptr);
    // Reports a missing dock as a failure but still returns a real widget. The callers use the
    // pointer at once, so a null would crash the program and lose the remaining checks.
    auto dock = [](const char* title) {
        for (auto* candidate : window().findChildren<QDockWidget*>()) {
            if (candidate->windowTitle() == title) {
                return static_cast<QWidget*>(candidate);
            }
        }
        ADD_FAILURE() << "no dock " << title;
        return static_cast<QWidget*>(window().centralWidget());
    };
    // The widget is given as a function and not as a pointer, so it is looked up anew at each
    // check. The first two entries ask the current tab for its panel, the other two search the
    // window's docks by title.
    struct Board {
        const char* action;
        std::function<QWidget*()> panel;
    };
    const std::vector<Board> boards = {
        {"Analyze Board", [] { return static_cast<QWidget*>(tab()->analyzerPanel()); }},
        {"&Debug Board", [] { return static_cast<QWidget*>(tab()->debuggerPanel()); }},
        {"LLVM View", [&] { return dock("LLVM View"); }},
        {"ASM View", [&] { return dock("ASM View"); }},
    };
    for (const Board& board : boards) {
        SCOPED_TRACE(board.action);
        QAction* toggle = action(board.action);
        auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(toggle));
        ASSERT_NE(button, nullptr);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(accessible, nullptr);
        QAccessibleActionInterface* actions = accessible->actionInterface();
        ASSERT_NE(actions, nullptr);
        ASSERT_FALSE(actions->actionNames().isEmpty());
        // The name is taken from the button and not written out, since the action offered first
        // depends on the kind of button and on Qt.
        const QString press = actions->actionNames().first();

        // The first press has to open and the second to close, so each pair leaves the board shut.
        // That matters for the next entry: an analysis board left open would be closed by the
        // debugger board and the states expected here would no longer hold.
        for (const bool shown : {true, false}) {
            actions->doAction(press);
            EXPECT_EQ(board.panel()->isVisible(), shown) << press.toStdString();
            EXPECT_EQ(toggle->isChecked(), shown);
            EXPECT_EQ(button->isChecked(), shown);
        }
        for (const bool shown : {true, false}) {
            QTest::mouseClick(button, Qt::LeftButton);
            EXPECT_EQ(board.panel()->isVisible(), shown);
            EXPECT_EQ(button->isChecked(), shown);
        }
    }

    // Without tabs the accessible press warns like the click, and the mark stays off.
    workbenchtest::ModalDriver driver;
    action("Close A&ll")->trigger();
    auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action("Analyze Board")));
    // Asked for again after the tabs have gone. The tool bar belongs to the window and not to a
    // tab, so its buttons are still there and can be pressed.
    QAccessibleActionInterface* actions =
        QAccessible::queryAccessibleInterface(button)->actionInterface();
    actions->doAction(actions->actionNames().first());
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text, "No tabs are open");
    EXPECT_FALSE(button->isChecked());
    EXPECT_FALSE(action("Analyze Board")->isChecked());
}

// Both management windows are opened without a modal loop: trigger() returns while they are
// visible, so no driver is needed. The test hides them and does not delete them, because they
// remain children of the shared window.
TEST_F(WindowTest, VariableManagementOpensWithoutAssign) {
    action("Variable management")->trigger();
    auto* dialog = window().findChild<VariableCreator*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    // Assigning needs a variable argument chosen on a board. Opened from the menu, the window
    // serves for management alone, and the button must not be offered.
    EXPECT_FALSE(dialog->assignButton()->isVisible());
    dialog->hide();
    action("Struct management")->trigger();
    auto* structs = window().findChild<StructCreator*>();
    ASSERT_NE(structs, nullptr);
    EXPECT_TRUE(structs->isVisible());
    structs->hide();
}

// What the structs window adds, edits and deletes is in the settings right after it; an edit the
// user cancels leaves them as they were.
TEST_F(WindowTest, StructChangesAreSavedAsTheyAreMade) {
    action("Struct management")->trigger();
    auto* structs = window().findChild<StructCreator*>();
    ASSERT_NE(structs, nullptr);
    // Reads the settings in the layout QSettings uses for arrays: the count under "size" and the
    // entries numbered from 1, hence the loop from 1 up to and including the count. A missing
    // count reads as 0 and gives an empty list. A new QSettings object is made at each call, so
    // later changes are seen.
    const auto stored = [] {
        QSettings settings;
        QStringList infos;
        for (int i = 1; i <= settings.value("Structs/User Structs/size").toInt(); ++i) {
            infos << settings.value(QStringLiteral("Structs/User Structs/%1/StructInfo").arg(i))
                         .toString();
        }
        return infos;
    };
    // Finds the button by its text and clicks it, so the dialog's own checks run. Calling accept()
    // directly could go past them.
    const auto pressOk = [](QDialog* dialog) {
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == "OK") {
                button->click();
            }
        }
    };
    // Structs are searched below the first top-level item of the tree. Setting the current index
    // does not emit pressed(), so it is sent by hand for whatever listens to the mouse. If no
    // child has the name, nothing is selected and the step that follows fails its check.
    const auto select = [&](const QString& name) {
        const QModelIndex root = structs->model()->index(0, 0);
        for (int row = 0; row < structs->model()->rowCount(root); ++row) {
            const QModelIndex item = structs->model()->index(row, 0, root);
            if (item.data().toString() == name) {
                structs->treeView()->setCurrentIndex(item);
                emit structs->treeView()->pressed(item);
            }
        }
    };
    workbenchtest::ModalDriver driver;
    driver.queue([&](QDialog* dialog) {
        auto* editor = qobject_cast<StructDefinitionCreator*>(dialog);
        ASSERT_NE(editor, nullptr);
        editor->nameEdit()->setText("Pair");
        // Clicking the cell is imitated by its signal, which has to come before the typing: the
        // field name typed next belongs to the row chosen here.
        emit editor->table()->cellClicked(0, 0);
        QTest::keyClicks(editor->fieldNameEdit(), "x");
        pressOk(dialog);
    });
    for (QPushButton* button : structs->findChildren<QPushButton*>()) {
        if (button->text() == "Add") {
            button->click();
        }
    }
    // The stored form is the struct's name, "#", then type and field name joined by ";". The test
    // sets no type for x, so "char" is what a new field starts with. The whole list is compared,
    // so the settings must hold no user structs when the test begins.
    EXPECT_EQ(stored(), QStringList({"Pair#char;x"}));

    select("Pair");
    driver.queue([&](QDialog* dialog) {
        auto* editor = qobject_cast<StructDefinitionCreator*>(dialog);
        ASSERT_NE(editor, nullptr);
        // Adds a second field, which is row 1 of the table. It must be selected before its type
        // and name are set, or they would go to the row that was current before. With "int" and
        // "y" the stored text grows by "$int;y", "$" being the mark between fields.
        editor->addButton()->click();
        emit editor->table()->cellClicked(1, 0);
        editor->typeBox()->setCurrentText("int");
        QTest::keyClicks(editor->fieldNameEdit(), "y");
        pressOk(dialog);
    });
    structs->editAction()->trigger();
    EXPECT_EQ(stored(), QStringList({"Pair#char;x$int;y"}));

    select("Pair");
    // The dialog is left without OK. The comparison with the same text as before shows that
    // editing works on something other than the stored struct until it is confirmed.
    driver.queue([](QDialog* dialog) { dialog->reject(); });
    structs->editAction()->trigger();
    EXPECT_EQ(stored(), QStringList({"Pair#char;x$int;y"}));

    select("Pair");
    structs->deleteAction()->trigger();
    EXPECT_EQ(stored(), QStringList());
    EXPECT_TRUE(driver.boxes().empty());
    structs->hide();
}

// ---------------------------------------------------------------------------------------------
// Tabs and files.

TEST_F(WindowTest, UntitledTabsAreNumberedForTheRun) {
    // The counter runs for the whole process and other tests make tabs too, so the number is read
    // and not taken to be 1. With a first tab of document7.cl, New gives document8.cl; after that
    // one is closed, the next is document9.cl, as numbers are not used again.
    const int first = RYXTab::untitledCount();
    EXPECT_EQ(tab()->getTabName(), QString("document%1.cl").arg(first));
    action("&New")->trigger();
    EXPECT_EQ(tabCount(), 2);
    // New tabs go in at index 0, on the left, and become current. Other tests rely on this when
    // they address tabs by position.
    EXPECT_EQ(tabText(0), QString("document%1.cl").arg(first + 1));
    EXPECT_EQ(window().tabWidget()->currentIndex(), 0);
    action("&Close")->trigger();
    action("&New")->trigger();
    EXPECT_EQ(tabText(0), QString("document%1.cl").arg(first + 2));
    EXPECT_EQ(tab()->getFileName(), tab()->getTabName());
    EXPECT_TRUE(tab()->isUntitledTab());
    // A tab that was never built gives a sentence for its ASM code but an empty string for its log
    // and no bytes for its LLVM binary. Code that tests for "nothing built" cannot use an empty
    // string for all of them.
    EXPECT_EQ(tab()->getCode(CODE_ASM), "No ASM code available");
    EXPECT_EQ(tab()->getCode(CODE_LOG), "");
    EXPECT_TRUE(tab()->getBinary(CODE_LLVM).empty());
}

TEST_F(WindowTest, OpenSwitchesToAnOpenFileAndMarksEdits) {
    const QString file = path("kernel.cl");
    WriteAll(file, "__kernel void k() {}\n");
    workbenchtest::ModalDriver driver;
    QString title;
    // Queued before the trigger, since the file dialog is modal and the callback is what picks the
    // file and closes it. The title is copied out while the dialog still exists.
    driver.queue([&](QDialog* d) { ChooseFile(d, file, &title); });
    action("&Open")->trigger();
    EXPECT_EQ(title, "Open File");
    // Two, because the fixture starts with one untitled tab and opening a file does not replace
    // it.
    ASSERT_EQ(tabCount(), 2);
    EXPECT_EQ(tabText(0), "kernel.cl");
    EXPECT_EQ(window().tabWidget()->tabToolTip(0), file);
    EXPECT_EQ(tab()->getTabSource(), "__kernel void k() {}\n");
    EXPECT_FALSE(tab()->isModifiedTab());

    // The same file again only brings its tab to the front.
    window().tabWidget()->setCurrentIndex(1);
    driver.queue([&](QDialog* d) { ChooseFile(d, file); });
    action("&Open")->trigger();
    EXPECT_EQ(tabCount(), 2);
    EXPECT_EQ(window().tabWidget()->currentIndex(), 0);

    // A typed change marks the tab; a change of formatting alone does not.
    tab()->editor()->moveCursor(QTextCursor::End);
    tab()->editor()->insertPlainText("// more\n");
    EXPECT_TRUE(tab()->isModifiedTab());
    EXPECT_EQ(tabText(0), "kernel.cl*");

    // Save writes the file without asking and takes the mark away.
    action("&Save Source")->trigger();
    EXPECT_EQ(ReadAll(file), "__kernel void k() {}\n// more\n");
    EXPECT_EQ(tabText(0), "kernel.cl");
    EXPECT_EQ(window().statusBar()->currentMessage(), "File saved successfully!");
    EXPECT_TRUE(driver.boxes().empty());

    // A file that cannot be read makes no tab: it is gone by the time the tab reads it.
    const QString gone = path("gone.cl");
    WriteAll(gone, "x");
    driver.queue([&](QDialog* d) {
        ChooseFile(d, gone);
        QFile::remove(gone);
    });
    action("&Open")->trigger();
    EXPECT_EQ(tabCount(), 2);
}

// A source with CRLF line ends (168 bytes, 6 lines), "//x" typed at the end of its first line and
// saved: its bytes are the old ones with "//x" inserted, every CR still there.
TEST_F(WindowTest, ASavedSourceKeepsItsLineEnds) {
    const QByteArray lines[] = {"__kernel void scale(__global float* data, float factor) {",
                                "    int i = get_global_id(0);",
                                "    data[i] = data[i] * factor;",
                                "    // each work item scales one element",
                                "}",
                                ""};
    QByteArray before;
    for (const QByteArray& line : lines) {
        // Each of the six entries gets a CRLF, and the last one is cut off again below because the
        // sixth line is empty. The text lengths are 57, 29, 31, 40 and 1, which is 158, and five
        // line ends of two bytes make the 168 asserted next.
        before += line + "\r\n";
    }
    before.chop(2);
    ASSERT_EQ(before.size(), 168);
    const QString file = path("crlf.cl");
    WriteAll(file, before);
    workbenchtest::ModalDriver driver;
    OpenFile(driver, file);
    // Makes sure that the opened file is the current tab before anything is typed. Otherwise the
    // keys would go to the untitled tab and the comparison would fail for a misleading reason.
    ASSERT_EQ(tab()->getFileName(), file);
    QPlainTextEdit* editor = tab()->editor();
    editor->moveCursor(QTextCursor::Start);
    editor->moveCursor(QTextCursor::EndOfLine);
    QTest::keyClicks(editor, "//x");
    action("&Save Source")->trigger();
    QByteArray expected = before;
    // The position is the length of the first line, 57, which is just in front of its CR. An
    // editor that lost or normalized line ends would give a file of another length.
    expected.insert(lines[0].size(), "//x");
    EXPECT_EQ(ReadAll(file), expected);
    EXPECT_TRUE(driver.boxes().empty());
}

TEST_F(WindowTest, SaveToAnUnwritablePlaceOrAFullDiskKeepsTheOldFile) {
    const QString file = path("kept.cl");
    WriteAll(file, "old\n");
    workbenchtest::ModalDriver driver;
    driver.queue([&](QDialog* d) { ChooseFile(d, file); });
    action("&Open")->trigger();
    TypeOver(tab()->editor(), "new text\n");

    // A directory that is not there takes no file, whoever the user is.
    window().statusBar()->clearMessage();
    const QString nowhere = path("missing/kept.cl");
    driver.queue([&](QDialog* d) { ChooseFile(d, nowhere); });
    action("Save Source &As...")->trigger();
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].title, "Warning!");
    // Only the beginning is compared, because the reason on the next line is the system's own
    // wording.
    EXPECT_TRUE(driver.boxes()[0].text.startsWith("Cannot write file " + nowhere + ":\n"))
        << driver.boxes()[0].text.toStdString();
    // A failed Save As must not move the tab to the new name. If it did, the next plain Save would
    // go to the place that has just failed, and the old file would never get the text.
    EXPECT_EQ(tab()->getFileName(), file);
    EXPECT_EQ(ReadAll(file), "old\n");
    EXPECT_TRUE(tab()->isModifiedTab());
    EXPECT_NE(window().statusBar()->currentMessage(), "File saved successfully!");

    // A full disk (every write of the process stops at a size limit, whoever the user is):
    // Save keeps the old file whole, says so and leaves the tab modified.
    driver.clear();
    TypeOver(tab()->editor(), QString(100000, 'n'));
    {
        // The limit of 20,000 bytes lies well below the 100,000 characters typed, so the write has
        // to stop partway. The object is confined to this block so that it spans this one save,
        // and active() is asserted because an unlimited save would succeed and prove nothing.
        kit_test::FileSizeLimit full(20000);
        ASSERT_TRUE(full.active());
        action("&Save Source")->trigger();
    }
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_TRUE(driver.boxes()[0].text.startsWith("Cannot write file " + file + ":\n"))
        << driver.boxes()[0].text.toStdString();
    EXPECT_EQ(ReadAll(file), "old\n");
    EXPECT_TRUE(tab()->isModifiedTab());
    EXPECT_EQ(tab()->getFileName(), file);
    // Goes back to a short text, so that the Save As below has known content to compare and does
    // not write the long one.
    TypeOver(tab()->editor(), "new text\n");

    // Save As to a writable place: no extension is added, the tab follows the new file.
    const QString other = path("renamed.txt");
    driver.queue([&](QDialog* d) { ChooseFile(d, other); });
    action("Save Source &As...")->trigger();
    EXPECT_EQ(ReadAll(other), "new text\n");
    EXPECT_EQ(tab()->getFileName(), other);
    EXPECT_EQ(tabText(0), "renamed.txt");
    EXPECT_EQ(window().tabWidget()->tabToolTip(0), other);
    EXPECT_EQ(ReadAll(file), "old\n");

    // Save on an untitled tab asks for a name; cancelling changes nothing.
    action("&New")->trigger();
    // The save before this left "File saved successfully!" in the status bar. It is cleared so
    // that the empty message expected at the end really shows that the cancelled save reported
    // nothing.
    window().statusBar()->clearMessage();
    QString title;
    driver.queue([&](QDialog* d) { ChooseFile(d, QString(), &title); });
    action("&Save Source")->trigger();
    EXPECT_EQ(title, "Save As");
    EXPECT_TRUE(tab()->isUntitledTab());
    EXPECT_TRUE(window().statusBar()->currentMessage().isEmpty());
}

TEST_F(WindowTest, CloseAsksWithThreeAnswers) {
    const QString file = path("asked.cl");
    WriteAll(file, "one\n");
    workbenchtest::ModalDriver driver;
    driver.queue([&](QDialog* d) { ChooseFile(d, file); });
    action("&Open")->trigger();
    ASSERT_EQ(tabCount(), 2);
    TypeOver(tab()->editor(), "two\n");

    driver.answer(QMessageBox::Cancel);
    action("&Close")->trigger();
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].title, "Save");
    EXPECT_EQ(driver.boxes()[0].text, "'asked.cl' has been modified.\nDo you want to save your "
                                      "changes?");
    // Cancel leaves the tab open and still modified, which is why the Close that follows asks the
    // same question again.
    EXPECT_EQ(tabCount(), 2);

    driver.answer(QMessageBox::Yes);
    action("&Close")->trigger();
    EXPECT_EQ(tabCount(), 1);
    EXPECT_EQ(ReadAll(file), "two\n");
    EXPECT_TRUE(window().cursorPositionLabel()->text().isEmpty());

    // No: closed without writing.
    driver.queue([&](QDialog* d) { ChooseFile(d, file); });
    action("&Open")->trigger();
    TypeOver(tab()->editor(), "three\n");
    driver.answer(QMessageBox::No);
    action("&Close")->trigger();
    EXPECT_EQ(tabCount(), 1);
    EXPECT_EQ(ReadAll(file), "two\n");

    // Yes on an untitled tab asks for a name; cancelling that keeps the tab.
    TypeOver(tab()->editor(), "untitled\n");
    // Two windows appear one after the other and are prepared separately: answer() is for the
    // message box, queue() for the file dialog that Yes leads to. The empty file name stands for
    // cancelling that dialog.
    driver.answer(QMessageBox::Yes);
    driver.queue([&](QDialog* d) { ChooseFile(d, QString()); });
    action("&Close")->trigger();
    EXPECT_EQ(tabCount(), 1);
}

// A tab is closed while a box of its own is open (a panel tells a failed exchange so, and a screen
// reader's action reaches the window's commands meanwhile): the tab's code, waiting in the box,
// goes on once the box is answered, and only then does the tab go. Deleted under the box, the box
// (a child of the tab) and the code after it would be freed memory.
TEST_F(WindowTest, ATabClosedUnderItsOwnBoxGoesOnlyOnceTheBoxHasReturned) {
    // Becomes null by itself when the tab is destroyed, so the test can tell whether the tab still
    // exists without touching freed memory. A plain pointer could not show this.
    const QPointer<RYXTab> closing = tab();
    bool boxReturned = false;
    bool tabThereAfterItsBox = false;
    // The tab is the timer's context, as if its own code had opened the box. exec() runs a nested
    // event loop; Close is triggered from inside it, and the box is answered 100 ms later. That
    // delay gives a deletion that does not wait for the box the chance to happen and be noticed.
    QTimer::singleShot(0, closing.data(), [&] {
        QMessageBox box(QMessageBox::Critical, "Error!", "The exchange failed", QMessageBox::Ok,
                        closing.data());
        QTimer::singleShot(0, &box, [&] {
            action("&Close")->trigger();
            QTimer::singleShot(100, &box, [&] { box.done(0); });
        });
        box.exec();
        // Recorded right after the box has returned and before the flag that ends the wait, so the
        // outer test never reads it too early.
        tabThereAfterItsBox = !closing.isNull();
        boxReturned = true;
    });
    QTRY_VERIFY(boxReturned);
    EXPECT_TRUE(tabThereAfterItsBox);
    // The tab leaves the tab widget at once, so the count is already 0, while the object itself
    // may live a little longer. The next line therefore waits for its destruction instead of
    // expecting it immediately.
    EXPECT_EQ(tabCount(), 0);
    QTRY_VERIFY(closing.isNull());
}

TEST_F(WindowTest, SaveAllAndCloseAllStoppingAtCancel) {
    const QString a = path("a.cl");
    const QString b = path("b.cl");
    WriteAll(a, "a\n");
    WriteAll(b, "b\n");
    workbenchtest::ModalDriver driver;
    // Each file opens at the left of the one before, so opening a and then b gives the order b, a,
    // untitled. The order matters below, since the questions and their answers go from left to
    // right.
    for (const QString& file : {a, b}) {
        driver.queue([file](QDialog* d) { ChooseFile(d, file); });
        action("&Open")->trigger();
        TypeOver(tab()->editor(), QFileInfo(file).baseName() + " changed\n");
    }
    ASSERT_EQ(tabCount(), 3); // b, a, the untitled tab
    // The untitled tab is left alone: its Save As is cancelled.
    action("Sav&e All")->trigger();
    EXPECT_EQ(ReadAll(a), "a changed\n");
    EXPECT_EQ(ReadAll(b), "b changed\n");
    EXPECT_EQ(tabText(0), "b.cl");
    EXPECT_EQ(tabText(1), "a.cl");

    for (int i = 0; i < 3; ++i) {
        window().editorTabAt(i)->editor()->insertPlainText("x");
    }
    driver.clear();
    // No closes b without saving and Cancel then stops at a. The untitled tab is never asked
    // about, so there are two boxes for three modified tabs, and a and the untitled tab remain.
    driver.answer(QMessageBox::No);
    driver.answer(QMessageBox::Cancel);
    action("Close A&ll")->trigger();
    EXPECT_EQ(driver.boxes().size(), 2u);
    EXPECT_EQ(tabCount(), 2);
    EXPECT_EQ(window().editorTabAt(0)->getTabName(), "a.cl");
    EXPECT_TRUE(window().editorTabAt(0)->isModifiedTab());

    // Close All But This never closes the current tab.
    window().tabWidget()->setCurrentIndex(1);
    driver.answer(QMessageBox::No);
    action("Close All &But This")->trigger();
    EXPECT_EQ(tabCount(), 1);
    EXPECT_TRUE(tab()->isUntitledTab());
}

TEST_F(WindowTest, FileChangedOnDiskAsksWhenTheWindowTakesFocus) {
    const QString file = path("watched.cl");
    WriteAll(file, "first\n");
    workbenchtest::ModalDriver driver;
    driver.queue([&](QDialog* d) { ChooseFile(d, file); });
    action("&Open")->trigger();
    tab()->editor()->setFocus();

    // Writes the file behind the window's back, then sends focus events until the question
    // appears. At 50 ms a round, 1200 rounds make 60 seconds at most, and the loop ends with the
    // first box. Old boxes are cleared first, because one of those would end the wait at once.
    auto changeAndFocus = [&](const QByteArray& content, QMessageBox::StandardButton answer) {
        driver.clear();
        driver.answer(answer);
        WriteAll(file, content);
        // The watcher reports on its own time (up to a minute on a busy machine); the question
        // comes with the next focus.
        for (int i = 0; i < 1200 && driver.boxes().empty(); ++i) {
            QTest::qWait(50);
            QFocusEvent focus(QEvent::FocusIn);
            QCoreApplication::sendEvent(&window(), &focus);
        }
        ASSERT_EQ(driver.boxes().size(), 1u);
        EXPECT_EQ(driver.boxes()[0].title, "Update");
        EXPECT_EQ(driver.boxes()[0].text, "'watched.cl' has been modified outside the source "
                                          "editor.\nDo you want to update the changes?");
    };
    // After No the tab keeps its text, which now differs from the disk. It is therefore marked as
    // modified although nobody has typed in it.
    changeAndFocus("second\n", QMessageBox::No);
    EXPECT_EQ(tab()->getTabSource(), "first\n");
    EXPECT_EQ(tabText(0), "watched.cl*");

    // After Yes the file's text is taken over, and the mark left by the round before goes away,
    // since tab and disk agree again.
    changeAndFocus("third\n", QMessageBox::Yes);
    EXPECT_EQ(tab()->getTabSource(), "third\n");
    EXPECT_EQ(tabText(0), "watched.cl");
    EXPECT_FALSE(tab()->isModifiedTab());

    // The window's own save raises no question.
    tab()->editor()->insertPlainText("mine ");
    driver.clear();
    action("&Save Source")->trigger();
    // Ten rounds of 20 ms give the file watcher about 200 ms to report the save, with a focus
    // event in each so that a pending question would come up.
    for (int i = 0; i < 10; ++i) {
        QTest::qWait(20);
        QFocusEvent focus(QEvent::FocusIn);
        QCoreApplication::sendEvent(&window(), &focus);
    }
    EXPECT_TRUE(driver.boxes().empty());
}

TEST_F(WindowTest, DroppedSourceFilesOpenOthersAreIgnored) {
    const QString kernel = path("dropped.cl");
    const QString notes = path("notes.TXT");
    WriteAll(kernel, "__kernel void d() {}\n");
    WriteAll(notes, "not a source");
    // A drop comes as an enter event and then the drop itself, both sent to the window directly.
    // The mime data lives on the stack of this function and outlasts both events, which hold only
    // a pointer to it. The enter has to be accepted even when just some of the files can be
    // opened.
    auto drop = [](const QStringList& paths) {
        QList<QUrl> urls;
        for (const QString& p : paths) {
            urls << QUrl::fromLocalFile(p);
        }
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(&window(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window(), &event);
    };
    drop({kernel, notes});
    // The untitled tab and dropped.cl. The .TXT file was dropped together with it and neither got
    // a tab nor kept the source from opening.
    ASSERT_EQ(tabCount(), 2);
    EXPECT_EQ(tabText(0), "dropped.cl");
    EXPECT_EQ(tab()->getTabSource(), "__kernel void d() {}\n");

    // The same file again only brings its tab to the front.
    window().tabWidget()->setCurrentIndex(1);
    drop({kernel});
    EXPECT_EQ(tabCount(), 2);
    EXPECT_EQ(window().tabWidget()->currentIndex(), 0);
}

// Only regular files are read into a tab: a FIFO (whose open would wait for a writer), a device
// and a directory are refused at once with their reason, wherever the window opens a file, and
// no tab is made for them (Restore File Source keeps the text).
TEST_F(WindowTest, OnlyRegularFilesAreOpened) {
    const QString fifo = path("pipe.cl");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString device = path("device.cl");
    // A symbolic link with a source file's name, so the kind of file has to be found out behind
    // the link and not from the name. /dev/zero never reaches an end, and reading it as a whole
    // would not finish.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), device));
    const QString directory = path("folder.cl");
    ASSERT_TRUE(QDir().mkpath(directory));
    // Takes a driver it does not use, so that it has the same signature as open below and both fit
    // the opens member of a case.
    auto drop = [](workbenchtest::ModalDriver&, const QString& file) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(&window(), &enter);
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window(), &event);
    };
    auto open = [](workbenchtest::ModalDriver& driver, const QString& file) {
        driver.queue([file](QDialog* d) { ChooseFile(d, file); });
        action("&Open")->trigger();
    };
    struct Case {
        const char* way;
        QString file;
        std::function<void(workbenchtest::ModalDriver&, const QString&)> opens;
        QString reason;
    };
    const std::vector<Case> cases = {
        {"File > Open", fifo, open, "It is a FIFO"},
        {"File > Open", device, open, "It is a device"},
        {"a drop", fifo, drop, "It is a FIFO"},
        {"a drop", device, drop, "It is a device"},
        {"a drop", directory, drop, "It is a directory"},
    };
    // A new driver for each case keeps the boxes apart, so exactly one is expected every time. The
    // tab count stays at the fixture's single untitled tab.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.way) + ": " + c.file.toStdString());
        workbenchtest::ModalDriver driver;
        c.opens(driver, c.file);
        ASSERT_EQ(driver.boxes().size(), 1u);
        EXPECT_EQ(driver.boxes()[0].title, "Warning!");
        EXPECT_EQ(driver.boxes()[0].text, "Cannot open file " + c.file + ":\n" + c.reason + ".");
        EXPECT_EQ(tabCount(), 1);
    }

    // A tab's file replaced by a FIFO: Restore File Source keeps the editor's text.
    workbenchtest::ModalDriver driver;
    const QString file = path("replaced.cl");
    WriteAll(file, "kept\n");
    OpenFile(driver, file);
    ASSERT_EQ(tabCount(), 2);
    // The file is removed and a FIFO made under the same name while its tab is open. The tab was
    // fine when it was opened, so the kind of file has to be checked again at every read.
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    action("Restore File Source")->trigger();
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text, "Cannot open file " + file + ":\nIt is a FIFO.");
    EXPECT_EQ(tab()->getTabSource(), "kept\n");
}

namespace {

// Opens a file holding `content` and types `typed` at its end with key presses ("\n" is
// Return).
void OpenAndType(workbenchtest::ModalDriver& driver, const QString& file, const QByteArray& content,
                 const QString& typed) {
    WriteAll(file, content);
    OpenFile(driver, file);
    QPlainTextEdit* editor = SharedWindow().currentEditorTab()->editor();
    editor->moveCursor(QTextCursor::End);
    // Return is pressed before every piece but the first, so "edit one\nedit two" gives two runs
    // of keys with one Return between them. An empty text splits into one empty piece: nothing is
    // typed, and the file is opened without being modified.
    const QStringList lines = typed.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            QTest::keyClick(editor, Qt::Key_Return);
        }
        QTest::keyClicks(editor, lines[i]);
    }
}

} // namespace

// The mark follows the document's own modified state: Undo back to the saved text takes it
// away, Redo brings it back, and after a save the saved text is the one Undo must return to.
TEST_F(WindowTest, ModifiedMarkFollowsUndoAndRedo) {
    workbenchtest::ModalDriver driver;
    OpenAndType(driver, path("undo.cl"), "kernel\n", "ab");
    EXPECT_EQ(tabText(0), "undo.cl*");
    // Each step gives the state expected after its command. Undo takes away the typed "ab" and
    // meets the text on disk, so the mark goes. Once Save has stored the text with "ab", the same
    // Undo leads away from the saved text and sets the mark, and Redo clears it.
    const struct {
        const char* command;
        bool modified;
    } steps[] = {{"&Undo", false}, {"&Redo", true},        {"&Save Source", false},
                 {"&Undo", true},  {"&Redo", false},       {"&Undo", true},
                 {"&Undo", true},  {"&Save Source", false}};
    for (const auto& step : steps) {
        action(step.command)->trigger();
        EXPECT_EQ(tab()->isModifiedTab(), step.modified) << step.command;
        EXPECT_EQ(tabText(0), step.modified ? "undo.cl*" : "undo.cl") << step.command;
    }
    // A file changed outside whose tab keeps its text stays marked whatever Undo does.
    QTest::keyClicks(tab()->editor(), "c");
    // Sets the mark by hand, as for a file that changed on disk while the tab kept its own text.
    // Undoing the typed "c" returns the document to its saved state, yet the tab still differs
    // from the file, so this mark must outlast the Undo.
    tab()->markModified();
    action("&Undo")->trigger();
    EXPECT_TRUE(tab()->isModifiedTab());
}

// Restore File Source puts the file's text in the editor as one step: Undo brings the edits
// back (and the mark), Redo the file's text again.
TEST_F(WindowTest, RestoreFileSourceCanBeUndone) {
    const QString file = path("restore.cl");
    workbenchtest::ModalDriver driver;
    OpenAndType(driver, file, "from the file\n", "edit one\nedit two");
    const QString edited = tab()->getTabSource();

    action("Restore File Source")->trigger();
    EXPECT_EQ(tab()->getTabSource(), "from the file\n");
    EXPECT_EQ(tabText(0), "restore.cl");
    action("&Undo")->trigger();
    EXPECT_EQ(tab()->getTabSource(), edited);
    EXPECT_EQ(tabText(0), "restore.cl*");
    action("&Redo")->trigger();
    EXPECT_EQ(tab()->getTabSource(), "from the file\n");
    EXPECT_EQ(tabText(0), "restore.cl");

    // A file that cannot be read leaves the text and its history as they were.
    action("&Undo")->trigger();
    // The Undo just before leaves a step waiting to be redone. A restore that touched the document
    // before it had read the file would throw that step away, and the Redo at the end would then
    // change nothing.
    QFile::remove(file);
    action("Restore File Source")->trigger();
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_TRUE(driver.boxes()[0].text.startsWith("Cannot open file " + file));
    EXPECT_EQ(tab()->getTabSource(), edited);
    action("&Redo")->trigger();
    EXPECT_EQ(tab()->getTabSource(), "from the file\n");
}

// Exit and the window's close ask every modified tab's question before any tab closes: a
// Cancel, or a save that does not happen, leaves every tab open with its panel and the status
// bar's position; a tab saved on the way stays saved.
TEST_F(WindowTest, ExitAsksEveryTabBeforeClosingAny) {
    const QString a = path("a.cl");
    const QString b = path("b.cl");
    workbenchtest::ModalDriver driver;
    OpenAndType(driver, a, "a\n", QString());
    OpenAndType(driver, b, "b\n", QString());
    ASSERT_EQ(tabCount(), 3); // b, a, the untitled tab
    // The panel is opened on the untitled tab, the last to be asked. An exit that began to take
    // tabs apart before all answers were in would show there.
    window().editorTabAt(2)->analyzerPanel()->show();
    // Answers are given in the order in which the tabs stand: b, a, untitled. In the first case b
    // is saved, a is not and the last question stops the exit. In the third none is cancelled, but
    // the untitled tab's Yes leads to a file dialog that is, which must stop the exit too.
    const struct {
        const char* name;
        std::function<void()> close;
        std::vector<QMessageBox::StandardButton> answers;
        // The untitled tab's Save As is cancelled when it is answered Yes.
        bool untitledSaveCancelled;
    } cases[] = {
        {"Exit, Cancel at the last tab",
         [] { action("E&xit")->trigger(); },
         {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel},
         false},
        {"Exit, Cancel at the second",
         [] { action("E&xit")->trigger(); },
         {QMessageBox::No, QMessageBox::Cancel},
         false},
        {"Exit, the untitled tab not saved",
         [] { action("E&xit")->trigger(); },
         {QMessageBox::No, QMessageBox::No, QMessageBox::Yes},
         true},
        {"window close, Cancel at the last tab",
         [] { window().QMainWindow::close(); },
         {QMessageBox::No, QMessageBox::Yes, QMessageBox::Cancel},
         false},
    };
    for (const auto& c : cases) {
        // Types one more character into each tab at the start of every round, because a tab saved
        // in the round before is no longer modified and would not be asked about.
        for (int i = 0; i < 3; ++i) {
            window().editorTabAt(i)->editor()->moveCursor(QTextCursor::End);
            QTest::keyClicks(window().editorTabAt(i)->editor(), "x");
        }
        window().tabWidget()->setCurrentIndex(0);
        // Read after the first tab has been made current, so there is a definite text to compare.
        // An exit that walks through the tabs or clears the status bar has to leave it as it was.
        const QString position = window().cursorPositionLabel()->text();
        ASSERT_FALSE(position.isEmpty());
        const QByteArray aBefore = ReadAll(a);
        const QByteArray bBefore = ReadAll(b);
        driver.clear();
        for (QMessageBox::StandardButton answer : c.answers) {
            driver.answer(answer);
        }
        if (c.untitledSaveCancelled) {
            driver.queue([](QDialog* d) { ChooseFile(d, QString()); });
        }
        c.close();
        // Deletions that were only scheduled are carried out now. Without this, a tab wrongly
        // marked for deletion would still be there for the checks below and the test would pass.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(driver.boxes().size(), c.answers.size()) << c.name;
        for (const auto& box : driver.boxes()) {
            EXPECT_EQ(box.title, "Save") << c.name;
        }
        ASSERT_EQ(tabCount(), 3) << c.name;
        EXPECT_TRUE(window().isVisible()) << c.name;
        // Asks whether the panel would be visible if its tab were. The tab is not the current one,
        // so isVisible() would be false in any case.
        EXPECT_TRUE(window().editorTabAt(2)->analyzerPanel()->isVisibleTo(window().editorTabAt(2)))
            << c.name;
        EXPECT_EQ(window().cursorPositionLabel()->text(), position) << c.name;
        // Only the answers given before the Cancel took effect: b (left) is asked first.
        const bool bSaved = c.answers[0] == QMessageBox::Yes;
        const bool aSaved = c.answers.size() > 1 && c.answers[1] == QMessageBox::Yes;
        EXPECT_EQ(ReadAll(b) != bBefore, bSaved) << c.name;
        EXPECT_EQ(ReadAll(a) != aBefore, aSaved) << c.name;
        EXPECT_EQ(window().editorTabAt(0)->isModifiedTab(), !bSaved) << c.name;
        EXPECT_EQ(window().editorTabAt(1)->isModifiedTab(), !aSaved) << c.name;
        EXPECT_TRUE(window().editorTabAt(2)->isModifiedTab()) << c.name;
    }
}

TEST_F(WindowTest, ExitCancelledKeepsTheWindowAndItsTabs) {
    TypeOver(tab()->editor(), "unsaved work");
    workbenchtest::ModalDriver driver;
    driver.answer(QMessageBox::Cancel);
    action("E&xit")->trigger();
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].title, "Save");
    EXPECT_EQ(tabCount(), 1);
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(tab()->getTabSource(), "unsaved work");
}

// ---------------------------------------------------------------------------------------------
// Find, replace, go to line, console jump.

TEST_F(WindowTest, FindReplaceAndReplaceAll) {
    tab()->editor()->setPlainText("alpha beta Alpha gamma alpha");
    // The same dialog object is used for the whole test and only shown by the action. It is hidden
    // at the end, since it lives on with the shared window.
    FindDialog* find = window().findCommands().findDialog();
    action("&Find and Replace")->trigger();
    EXPECT_TRUE(find->isVisible());
    find->findField()->setText("alpha");
    find->replaceField()->setText("X");
    find->matchCaseBox()->setChecked(true);
    // Returns null when no button has the text. The calls below use the result directly, so a
    // renamed button stops the program here instead of failing a check.
    auto button = [find](const char* text) {
        for (auto* b : find->findChildren<QPushButton*>()) {
            if (b->text() == text) {
                return b;
            }
        }
        return static_cast<QPushButton*>(nullptr);
    };
    // Puts the cursor at the start, since the search begins at the cursor. The first match is then
    // the word at position 0.
    QTextCursor start(tab()->editor()->document());
    tab()->editor()->setTextCursor(start);
    workbenchtest::ModalDriver driver;
    button("Find Next")->click();
    EXPECT_EQ(tab()->editor()->textCursor().selectedText(), "alpha");
    EXPECT_EQ(tab()->editor()->textCursor().selectionStart(), 0);

    // Replace finds the next match and replaces it at once.
    button("Replace")->click();
    // The search goes on after the selected word at 0 to 5. "Alpha" at 11 is passed over because
    // Match Case is on, so the word at 23 is replaced. The word that was selected when the button
    // was pressed stays as it is.
    EXPECT_EQ(tab()->getTabSource(), "alpha beta Alpha gamma X");

    // Replace All ignores both boxes: forward and any case.
    tab()->editor()->setPlainText("alpha beta Alpha gamma alpha");
    QTextCursor middle(tab()->editor()->document());
    // Starts in the middle, right before "Alpha", so that a search which ran only from the cursor
    // onwards would miss the first word.
    middle.setPosition(11);
    tab()->editor()->setTextCursor(middle);
    button("Replace All")->click();
    EXPECT_EQ(tab()->getTabSource(), "X beta X gamma X");
    // The cursor's number is put back, not its place in the words. The text shrinks from 28 to 16
    // characters, so 11 was in front of "Alpha" before and lies within "gamma" afterwards.
    EXPECT_EQ(tab()->editor()->textCursor().position(), 11);
    find->hide();
}

TEST_F(WindowTest, GoToLine) {
    tab()->editor()->setPlainText("1\n2\n3\n4\n5");
    workbenchtest::ModalDriver driver;
    QString instruction;
    driver.queue([&](QDialog* d) {
        auto* dialog = qobject_cast<GotoLineDialog*>(d);
        ASSERT_NE(dialog, nullptr);
        for (auto* label : dialog->findChildren<QLabel*>()) {
            if (label->text().startsWith("Please")) {
                instruction = label->text();
            }
        }
        EXPECT_EQ(dialog->lineBox()->maximum(), 5);
        EXPECT_EQ(dialog->lineBox()->value(), 1);
        dialog->lineBox()->setValue(4);
        dialog->accept();
    });
    action("&Go To...")->trigger();
    EXPECT_EQ(instruction, "Please insert line number (1-5):");
    EXPECT_EQ(tab()->editor()->textCursor().blockNumber(), 3);
}

TEST_F(WindowTest, ConsoleLineJumpsToItsPosition) {
    QString text;
    for (int i = 1; i <= 20; ++i) {
        text += QString("line %1 of the kernel\n").arg(i, 2, 10, QChar('0'));
    }
    tab()->editor()->setPlainText(text);
    // Positions in the console count from 1, the editor's from 0, so ":12:5:" leads to block 11,
    // column 4. A line that starts with another file does not move the cursor even if this tab's
    // name comes later in it. Nor does one without a column, or one whose line number is too large
    // for a 32-bit integer.
    struct Case {
        QString line;
        int block; // expected 0-based line, -1 for no move
        int column;
    };
    // A place in the tab's own file moves its cursor; one in another file that is not there,
    // or in no file, leaves it.
    const QString name = tab()->getFileName();
    const std::vector<Case> cases = {
        {name + ":12:5: error: use of undeclared identifier", 11, 4},
        {"a.cl:3:4: note " + name + ":7:2: error", -1, 0},
        {name + ":1:1: warning: x", 0, 0},
        {"/nonexistent/x.cl:12:5: error: use of undeclared identifier", -1, 0},
        {"<command line>:1:9: warning: 'N' macro redefined", -1, 0},
        {"no position in this line", -1, 0},
        {name + ":12: error: only a line", -1, 0},
        {name + ":99999999999:1: error", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        QTextCursor home(tab()->editor()->document());
        // Position 5 lies in the first line and is none of the expected targets, not even the one
        // at 0, so a cursor that stayed can be told from one that moved. It is set again for each
        // case.
        home.setPosition(5);
        tab()->editor()->setTextCursor(home);
        QString line = c.line;
        // Sends what a double click on a console line would send. The cursor is read directly
        // afterwards, so the jump has to be done by the time the signal returns.
        emit window().outputs().console()->doubleClickedSignal(line);
        const QTextCursor cursor = tab()->editor()->textCursor();
        if (c.block < 0) {
            EXPECT_EQ(cursor.position(), 5);
        } else {
            EXPECT_EQ(cursor.blockNumber(), c.block);
            EXPECT_EQ(cursor.positionInBlock(), c.column);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Output views and exports.

TEST_F(WindowTest, ViewsFollowTheCurrentTab) {
    RYXTab* built = tab();
    built->editor()->setPlainText("first\nsecond\nthird line\n");
    QTextCursor cursor(built->editor()->document()->findBlockByNumber(2));
    // Four steps to the right from the start of the third line. The label counts both from 1,
    // which makes "Ln 3    Col 5" out of block 2 and column 4.
    cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 4);
    built->editor()->setTextCursor(cursor);
    built->setConsoleOutput("the log");
    built->setConsoleOutputColor("#e38e9a");
    built->setCode("llvm text", CODE_LLVM);
    built->setCode("asm text", CODE_ASM);
    EXPECT_EQ(window().cursorPositionLabel()->text(), "Ln 3    Col 5");
    // The new tab has no output of its own, so each view must drop the first tab's text. The
    // console becomes empty, while the code views show their sentence for missing code.
    action("&New")->trigger();
    EXPECT_EQ(window().cursorPositionLabel()->text(), "Ln 1    Col 1");
    EXPECT_EQ(window().outputs().console()->toPlainText(), "");
    EXPECT_EQ(window().outputs().console()->styleSheet(), kWhite);
    EXPECT_EQ(window().outputs().llvmView()->toPlainText(), "No LLVM code available");
    EXPECT_EQ(window().outputs().spir32View()->toPlainText(), "No SPIR (32-bit) code available");
    EXPECT_EQ(window().outputs().spir64View()->toPlainText(), "No SPIR (64-bit) code available");
    EXPECT_EQ(window().outputs().asmView()->toPlainText(), "No ASM code available");

    window().tabWidget()->setCurrentWidget(built);
    EXPECT_EQ(window().cursorPositionLabel()->text(), "Ln 3    Col 5");
    EXPECT_EQ(window().outputs().console()->toPlainText(), "the log");
    EXPECT_EQ(window().outputs().console()->styleSheet(),
              "QTextEdit{background-color: #e38e9a; font: 13px \"Courier New\"}");
    EXPECT_EQ(window().outputs().llvmView()->toPlainText(), "llvm text");
    EXPECT_EQ(window().outputs().asmView()->toPlainText(), "asm text");
    EXPECT_EQ(window().outputs().spir32View()->toPlainText(), "No SPIR (32-bit) code available");

    // An edit turns the tab's console colour back to neutral.
    built->editor()->insertPlainText("x");
    // The colour tells how the last build of this text went. After an edit it no longer applies,
    // so the tab itself, and not just the visible console, goes back to neutral.
    EXPECT_EQ(built->getConsoleOutputColor(), "#ffffff");

    workbenchtest::ModalDriver driver;
    driver.answer(QMessageBox::No);
    driver.answer(QMessageBox::No);
    action("Close A&ll")->trigger();
    EXPECT_EQ(window().cursorPositionLabel()->text(), "");
    EXPECT_EQ(window().outputs().console()->toPlainText(), "");
    EXPECT_EQ(window().outputs().llvmView()->toPlainText(), "No LLVM code available");
    EXPECT_EQ(window().outputs().console()->styleSheet(), kWhite);
}

TEST_F(WindowTest, TextExports) {
    tab()->setCode("define void @k()", CODE_LLVM);
    tab()->setCode("spir32 text", CODE_SPIR32);
    tab()->setCode("spir64 text", CODE_SPIR64);
    // chosen is what is typed in the dialog, written the file expected on disk. "out" becomes
    // "out.ll", while "my.ll.backup" is written under that very name. The last case has no ASM
    // code, and the sentence shown in its place is what ends up in the file.
    struct Case {
        const char* action;
        QString chosen;
        QString written;
        QByteArray content;
    };
    const std::vector<Case> cases = {
        {"Save LLVM As...", "out", "out.ll", "define void @k()"},
        {"Save LLVM As...", "my.ll.backup", "my.ll.backup", "define void @k()"},
        {"Save SPIR LLVM (32-bit) As...", "s32", "s32.ll", "spir32 text"},
        {"Save SPIR LLVM (64-bit) As...", "s64", "s64.ll", "spir64 text"},
        {"Save ASM As...", "never", "never.asm", "No ASM code available"},
    };
    workbenchtest::ModalDriver driver;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        QString title;
        driver.queue([&](QDialog* d) { ChooseFile(d, path(c.chosen), &title); });
        action(c.action)->trigger();
        EXPECT_EQ(title, "Save As");
        EXPECT_EQ(ReadAll(path(c.written)), c.content);
        EXPECT_EQ(window().statusBar()->currentMessage(), "File saved successfully!");
    }
    EXPECT_TRUE(driver.boxes().empty());
}

// Outputs too large to lay out at once: each view shows their head within its limits (lines,
// characters, a line's length) and says so in a last line that names the command that saves all
// of it; the tab keeps the whole, which that command writes.
TEST_F(WindowTest, AnOutputTooLargeToShowIsShownInPartAndSavedWhole) {
    // Each of the three outputs breaks another limit: 8,000 lines against 5,000, one line of 3,000
    // characters against 2,000, and a log whose lines are few but so long that the total is too
    // much.
    QString llvm;
    for (int i = 0; i < 8000; ++i) {
        llvm += QString("  %%v%1 = add i32 %%a, %%b\n").arg(i);
    }
    const QString longLine(3000, 'm');
    const QString assembly = "\tmovq %rax, %rbx\n" + longLine + "\n\tret\n";
    QString log;
    for (int i = 0; i < 300; ++i) {
        log += QString(9000, 'w') + "\n";
    }
    RYXTab* large = tab();
    large->setCode(llvm, CODE_LLVM);
    large->setCode(assembly, CODE_ASM);
    large->setConsoleOutput(log);
    // The texts were put into the tab, not into the views. Going to another tab and back makes the
    // window fill the views from this tab again.
    action("&New")->trigger();
    window().tabWidget()->setCurrentWidget(large);

    // Builds the expected last line. The number is that of the whole output, with separators for
    // thousands: the assembly of 17, 3,000 and 6 characters is reported as 3,023. The console
    // passes null for the command, since no command saves the log, and its note ends without that
    // part.
    const auto note = [](const QString& text, const char* save) {
        QString line = QString("[Only part of this output is shown: it holds %L1 characters, too "
                               "many to show at once (at most 5,000 lines of at most 2,000 "
                               "characters are shown).")
                           .arg(text.size());
        return save == nullptr ? line + "]" : line + " " + save + " saves all of it.]";
    };
    const QStringList llvmLines = llvm.split('\n');
    EXPECT_EQ(window().outputs().llvmView()->toPlainText(),
              QStringList(llvmLines.mid(0, 5000)).join('\n') + "\n" +
                  note(llvm, "File > Save LLVM As..."));
    EXPECT_EQ(window().outputs().asmView()->toPlainText(),
              "\tmovq %rax, %rbx\n" + longLine.left(2000) + "...\n\tret\n" +
                  note(assembly, "File > Save ASM As..."));
    // 199 lines cut to 2,000 characters (with their ends) are what 400,000 characters take.
    const QString shownLog = window().outputs().console()->toPlainText();
    // A cut line takes 2,000 characters, three dots and its line end, 2,004 in all. 199 of them
    // make 398,796, and one more would make 400,800 and pass the limit of 400,000. The note
    // follows as the last line without an end of its own, so the line ends count the shown lines.
    EXPECT_EQ(shownLog.count('\n'), 199);
    EXPECT_TRUE(shownLog.startsWith(QString(2000, 'w') + "...\n"));
    EXPECT_TRUE(shownLog.endsWith("\n" + note(log, nullptr)));
    EXPECT_EQ(large->getCode(CODE_LLVM), llvm);

    workbenchtest::ModalDriver driver;
    driver.queue([&](QDialog* d) { ChooseFile(d, path("whole.ll")); });
    action("Save LLVM As...")->trigger();
    EXPECT_EQ(ReadAll(path("whole.ll")), llvm.toUtf8());
    EXPECT_TRUE(driver.boxes().empty());
}

// A name typed without the extension over an existing file: the save dialog asks about the file
// the command writes (with the extension added), stays open on No, and the file asked about is the
// one written. A name that has another extension is given the command's: the question is about
// that file, never about the one typed.
TEST_F(WindowTest, SaveDialogsAskAboutTheFileTheyWrite) {
    tab()->setCode("define void @k()", CODE_LLVM);
    // Contains a zero byte, so a save that handled the data as a C string would stop after two
    // bytes and fail the comparison.
    const std::vector<char> ir = {'B', 'C', '\0', '\x01'};
    tab()->setBinary(ir, CODE_IR);
    tab()->setBinary({'6', '4'}, CODE_SPIR64);
    // In the fifth case "k.ll" is typed for a SPIR binary: the file written is k.ll.spir, which
    // does not exist, so no question comes and k.ll keeps its content. The sixth case has both
    // files, and the question is about k.ll.spir.
    struct Case {
        const char* action;
        QStringList existing;
        QString typed;
        QMessageBox::StandardButton answer;
        // The question's file, none when there is none; the file then written, none when none.
        QString askedAbout;
        QString written;
        QByteArray content;
    };
    const std::vector<Case> cases = {
        {"Save LLVM As...", {"k.ll"}, "k", QMessageBox::Yes, "k.ll", "k.ll", "define void @k()"},
        {"Save LLVM As...", {"k.ll"}, "k", QMessageBox::No, "k.ll", "", ""},
        {"Create Program Binary...",
         {"prog.ir"},
         "prog",
         QMessageBox::Yes,
         "prog.ir",
         "prog.ir",
         QByteArray(ir.data(), int(ir.size()))},
        {"Create Program Binary...", {"prog.ir"}, "prog", QMessageBox::No, "prog.ir", "", ""},
        {"Create SPIR Binary (64-bit)...",
         {"k.ll"},
         "k.ll",
         QMessageBox::Yes,
         "",
         "k.ll.spir",
         "64"},
        {"Create SPIR Binary (64-bit)...",
         {"k.ll", "k.ll.spir"},
         "k.ll",
         QMessageBox::Yes,
         "k.ll.spir",
         "k.ll.spir",
         "64"},
    };
    workbenchtest::ModalDriver driver;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.typed.toStdString() + " " +
                     (c.answer == QMessageBox::Yes ? "Yes" : "No"));
        // The directory is emptied and made again for every case, because the files of one case
        // would cause questions in the next and spoil the count at the end.
        QDir(path("")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(path("")));
        for (const QString& name : c.existing) {
            WriteAll(path(name), "old");
        }
        driver.clear();
        driver.answer(c.answer);
        bool stayedOpen = false;
        driver.queue([&](QDialog* dialog) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            ASSERT_NE(files, nullptr);
            files->setDirectory(path(""));
            files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(c.typed);
            // Called through QDialog because accept() is protected in QFileDialog; being virtual,
            // it still runs the file dialog's version. The question about replacing the file is
            // asked and answered inside this call, so afterwards the dialog is hidden after Yes
            // and still visible after No. Then it must be rejected here, or trigger() would not
            // return.
            static_cast<QDialog*>(files)->accept();
            stayedOpen = files->isVisible();
            if (stayedOpen) {
                files->reject();
            }
        });
        action(c.action)->trigger();
        if (c.askedAbout.isEmpty()) {
            EXPECT_TRUE(driver.boxes().empty());
        } else {
            ASSERT_EQ(driver.boxes().size(), 1u);
            EXPECT_EQ(driver.boxes()[0].text,
                      c.askedAbout + " already exists.\nDo you want to replace it?");
        }
        EXPECT_EQ(stayedOpen, c.answer == QMessageBox::No);
        for (const QString& name : c.existing) {
            if (name != c.written) {
                EXPECT_EQ(ReadAll(path(name)), "old") << name.toStdString();
            }
        }
        if (!c.written.isEmpty()) {
            EXPECT_EQ(ReadAll(path(c.written)), c.content);
        }
        // Counts the files so that one written under an unexpected name is found too. In the fifth
        // case one file existed and one was added, which makes two; after a No, or when an
        // existing file is replaced, the number stays the same.
        EXPECT_EQ(QDir(path("")).entryList(QDir::Files).size(),
                  c.existing.size() +
                      (c.written.isEmpty() || c.existing.contains(c.written) ? 0 : 1));
    }
}

TEST_F(WindowTest, BinaryExports) {
    // The byte arrays differ from each other, so an export that took the wrong binary would be
    // noticed. Two of them hold a zero byte, one in the middle and one at the end, where a string
    // conversion would cut them.
    const std::vector<char> ir = {'B', 'C', '\0', '\x01'};
    const std::vector<char> s32 = {'3', '2'};
    const std::vector<char> s64 = {'6', '4', '\0'};
    const std::vector<char> linked = {'L', 'N', 'K'};
    tab()->setBinary(ir, CODE_IR);
    tab()->setBinary(s32, CODE_SPIR32);
    tab()->setBinary(s64, CODE_SPIR64);
    // The linked program is kept in the hidden link tab, not in the current one. Its export has to
    // read from there, and the other three from the current tab.
    window().linkEditorTab()->setBinary(linked, CODE_IR);
    struct Case {
        const char* action;
        QString chosen;
        QString written;
        std::vector<char> bytes;
    };
    const std::vector<Case> cases = {
        {"Create Program Binary...", "prog", "prog.ir", ir},
        {"Create SPIR Binary (32-bit)...", "k32", "k32.spir", s32},
        {"Create SPIR Binary (64-bit)...", "k64.spir", "k64.spir", s64},
        {"Create linked program's binary IR...", "linked", "linked.ir", linked},
    };
    workbenchtest::ModalDriver driver;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        QString title;
        driver.queue([&](QDialog* d) { ChooseFile(d, path(c.chosen), &title); });
        action(c.action)->trigger();
        EXPECT_EQ(title, "Save IR File");
        // Built from pointer and length, so that zero bytes count in the comparison. "k64.spir"
        // already ends in its extension and is written without a second one.
        EXPECT_EQ(ReadAll(path(c.written)), QByteArray(c.bytes.data(), int(c.bytes.size())));
    }
    EXPECT_TRUE(driver.boxes().empty());

    // An existing file is replaced.
    driver.queue([&](QDialog* d) { ChooseFile(d, path("prog.ir")); });
    tab()->setBinary({'N', 'E', 'W'}, CODE_IR);
    action("Create Program Binary...")->trigger();
    EXPECT_EQ(ReadAll(path("prog.ir")), "NEW");

    // An existing file in a directory that takes no new files is kept, and the box gives the
    // system's own reason ("Operation not permitted" for the process's own /proc directory even
    // for root, "Read-only file system" on such a one), not always "Permission denied".
    const QString refusing = path("proc.ir");
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self"), refusing));
    ASSERT_NE(::access(QFile::encodeName(refusing).constData(), W_OK), 0);
    // errno has to be read directly after the access() call, before another library call can
    // overwrite it. The expected reason thus comes from the system the test runs on.
    const QString reason = QString::fromLocal8Bit(std::strerror(errno));
    // A file that exists in the process's own /proc directory. The link gives it a place below the
    // test's directory, so the name looks ordinary to the dialog.
    const QString kept = refusing + "/status";
    driver.queue([&](QDialog* d) { ChooseFile(d, kept); });
    action("Create Program Binary...")->trigger();
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].title, "Warning!");
    EXPECT_EQ(driver.boxes()[0].text, "Error overwriting File " + kept + ":\n" + reason + ".");
    driver.clear();

    // A tab that was never built has nothing to save: no dialog opens.
    action("&New")->trigger();
    action("Create Program Binary...")->trigger();
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text,
              "No binary data found to save. Make sure you build/compile first.");
    EXPECT_TRUE(driver.dialogTitles().empty() || driver.dialogTitles().back() == "Save IR File");

    // Without tabs the three tab exports warn; the link binary needs none.
    driver.clear();
    driver.answer(QMessageBox::No);
    driver.answer(QMessageBox::No);
    action("Close A&ll")->trigger();
    // Drops whatever was recorded while the tabs were closed, so that the single box expected
    // below can only come from the export.
    driver.clear();
    action("Create SPIR Binary (32-bit)...")->trigger();
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text, "No tabs are open");
}
