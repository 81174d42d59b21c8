// The build-options picker and the link-files dialog: their lists and texts, what they hand back
// and the link options edited from the link-files dialog.
#include "options/BuildOptionsDialog.h"
#include "options/LinkFilesDialog.h"

#include "GuiTestSupport.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using namespace Zavik::OpenCL::Tools;
using namespace optionstest;

namespace {

// The compile list and the link list are both expected to show this exact text, at row 8 and row
// 5. The adjacent literals join into one string, so each piece but the last keeps its trailing
// blank.
const QString kUnsafeMath = "Allow optimizations for floating-point arithmetic that (a) assume "
                            "that arguments and results are valid, (b) may violate IEEE 754 "
                            "standard and (c) may violate the OpenCL numerical compliance "
                            "requirements";

// Reads one column from top to bottom, so the result pins the row order as well as the texts. Each
// cell read must have an item, because item() gives null for a cell that was never filled; a table
// without rows gives an empty list.
QStringList Column(QTableWidget* table, int col) {
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row) {
        texts << table->item(row, col)->text();
    }
    return texts;
}

// Matches whole texts in column 0, so "-w" does not pick "-Werror" too, and an option the table
// lacks is passed over silently.
void SelectRows(QTableWidget* table, const QStringList& options) {
    for (int row = 0; row < table->rowCount(); ++row) {
        if (options.contains(table->item(row, 0)->text())) {
            // Select without a clearing flag adds to what is already selected, which is what lets
            // two options be chosen; Rows extends the one index to its whole row.
            table->selectionModel()->select(table->model()->index(row, 0),
                                            QItemSelectionModel::Select |
                                                QItemSelectionModel::Rows);
        }
    }
}

// The cell's rectangle is in viewport coordinates, so the events go to the viewport and not to the
// table. The cell must be laid out, which is why the callers show their dialog and wait for it
// first.
void ClickCell(QTableWidget* table, int row, int col, bool twice = false) {
    const QPoint at = table->visualRect(table->model()->index(row, col)).center();
    // A double click is a click followed by the second press that the system reports as double.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
    if (twice) {
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, at);
    }
}

} // namespace

// The constructor's second argument chooses the list: false gives the options for compiling, true
// those for linking. The row order matters beyond this test, since the double-click test addresses
// rows 6 and 2 by number.
TEST(BuildOptionsPicker, CompileListWithItsDescriptions) {
    BuildOptionsDialog picker(nullptr, false);
    auto* table = picker.findChild<QTableWidget*>();
    // An assertion and not an expectation, because the lines below dereference the table.
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(picker.windowTitle(), "Select Options");
    EXPECT_EQ(picker.size(), QSize(900, 450));
    EXPECT_FALSE(picker.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), "Option");
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "Description");
    EXPECT_TRUE(table->verticalHeader()->isHidden());
    EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_NE(FindByText<QPushButton>(&picker, "Add >"), nullptr);
    EXPECT_NE(FindByText<QPushButton>(&picker, "Cancel"), nullptr);
    // Before any choice the string is null, not merely empty; that difference is how a caller
    // tells a picker closed without a choice from one accepted with nothing selected.
    EXPECT_TRUE(picker.getBuildOptionsString().isNull());

    EXPECT_EQ(Column(table, 0),
              (QStringList{"-D <name>", "-D <name>=<definition>", "-I dir",
                           "-cl-single-precision-constant", "-cl-denorms-are-zero",
                           "-cl-opt-disable", "-cl-mad-enable", "-cl-no-signed-zeros",
                           "-cl-unsafe-math-optimizations", "-cl-finite-math-only",
                           "-cl-fast-relaxed-math", "-w", "-Werror", "-cl-std="}));
    const QStringList descriptions = Column(table, 1);
    EXPECT_EQ(descriptions[0], "Predefine name as a macro, with definition 1");
    EXPECT_EQ(descriptions[1],
              "The contents of definition are tokenized and processed as if they appeared during "
              "translation phase three in a '#define' directive");
    EXPECT_EQ(descriptions[2],
              "Add the directory dir to the list of directories to be searched for header files");
    EXPECT_EQ(descriptions[3],
              "Treat double precision floating-point constant as single precision constant");
    EXPECT_EQ(descriptions[4],
              "This option controls how single precision and double precision denormalized "
              "numbers");
    EXPECT_EQ(descriptions[5],
              "This option disables all optimizations. The default is optimizations are enabled");
    EXPECT_EQ(descriptions[6], "Allow a * b + c to be replaced by a mad");
    EXPECT_EQ(descriptions[7], "Allow optimizations for floating-point arithmetic that ignore "
                               "the signedness of zero");
    EXPECT_EQ(descriptions[8], kUnsafeMath);
    EXPECT_EQ(descriptions[9], "Allow optimizations for floating-point arithmetic that assume "
                               "that arguments and results are not NaNs or +/- infinity");
    EXPECT_EQ(descriptions[10], "Sets the optimization options -cl-finite-math-only and "
                                "-cl-unsafe-math-optimizations");
    EXPECT_EQ(descriptions[11], "Inhibit all warning messages");
    EXPECT_EQ(descriptions[12], "Make all warnings into errors");
    EXPECT_EQ(descriptions[13], "Determine the OpenCL C language version to use. A value for "
                                "this option must be provided. Valid values are: CL1.1");
    // The tool tip carries the full cell text in both columns, so a description wider than its
    // column can still be read.
    for (int row = 0; row < table->rowCount(); ++row) {
        for (int col = 0; col < 2; ++col) {
            EXPECT_EQ(table->item(row, col)->toolTip(), table->item(row, col)->text());
        }
    }
}

// Rows 0 and 1 exist only for linking. The others also appear in the compile list and keep their
// wording there: link rows 2, 5 and 7 match compile rows 4, 8 and 10.
TEST(BuildOptionsPicker, LinkListReusesTheCompileDescriptions) {
    BuildOptionsDialog picker(nullptr, true);
    auto* table = picker.findChild<QTableWidget*>();
    EXPECT_EQ(Column(table, 0), (QStringList{"-create-library", "-enable-link-options",
                                             "-cl-denorms-are-zero", "-cl-opt-disable",
                                             "-cl-no-signed-zeros", "-cl-unsafe-math-optimizations",
                                             "-cl-finite-math-only", "-cl-fast-relaxed-math"}));
    const QStringList descriptions = Column(table, 1);
    EXPECT_EQ(descriptions[0], "Create a library of compiled binaries");
    // The three escaped bytes are an en dash in UTF-8. They stand in a literal of their own
    // because a hex escape takes in every hex digit that follows, and the "c" of "create" would be
    // read as part of the last byte.
    EXPECT_EQ(descriptions[1],
              QString::fromUtf8("Allows the linker to modify the library behavior based on one "
                                "or more link options when this library is linked with a program "
                                "executabl. This option must be specified with the "
                                "\xE2\x80\x93"
                                "create-library option."));
    EXPECT_EQ(descriptions[2],
              "This option controls how single precision and double precision denormalized "
              "numbers");
    EXPECT_EQ(descriptions[5], kUnsafeMath);
    EXPECT_EQ(descriptions[7], "Sets the optimization options -cl-finite-math-only and "
                               "-cl-unsafe-math-optimizations");
}

// Each block builds a new picker, so no selection or result carries over from one way of closing
// it to the next.
TEST(BuildOptionsPicker, ChosenOptionsComeBackEachWithOneBlank) {
    {
        BuildOptionsDialog picker(nullptr, false);
        SelectRows(picker.findChild<QTableWidget*>(), {"-w", "-Werror"});
        FindByText<QPushButton>(&picker, "Add >")->click();
        EXPECT_EQ(picker.result(), QDialog::Accepted);
        // The blank follows each option, the last one included, so the caller can append the
        // string to other options as it stands.
        EXPECT_EQ(picker.getBuildOptionsString(), "-w -Werror ");
    }
    {
        BuildOptionsDialog picker(nullptr, false);
        FindByText<QPushButton>(&picker, "Add >")->click();
        EXPECT_EQ(picker.result(), QDialog::Accepted);
        EXPECT_TRUE(picker.getBuildOptionsString().isEmpty());
        // isEmpty() holds for a null string too, so this second check is what proves that Add with
        // nothing selected differs from Cancel.
        EXPECT_FALSE(picker.getBuildOptionsString().isNull());
    }
    {
        // The selection made before Cancel must not leak out: the string stays null although "-w"
        // was selected.
        BuildOptionsDialog picker(nullptr, false);
        SelectRows(picker.findChild<QTableWidget*>(), {"-w"});
        FindByText<QPushButton>(&picker, "Cancel")->click();
        EXPECT_EQ(picker.result(), QDialog::Rejected);
        EXPECT_TRUE(picker.getBuildOptionsString().isNull());
    }
}

TEST(BuildOptionsPicker, DoubleClickChoosesTheRow) {
    BuildOptionsDialog picker(nullptr, false);
    picker.show();
    // The click position comes from the table's layout, so the window has to be on screen before a
    // cell can be hit.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
    auto* table = picker.findChild<QTableWidget*>();
    // The click lands on the description column, yet the option of column 0 is what comes back:
    // row 6 is "-cl-mad-enable".
    ClickCell(table, 6, 1, true);
    EXPECT_EQ(picker.result(), QDialog::Accepted);
    // The first press has already selected the row, so the text is built as for Add, with its
    // closing blank.
    EXPECT_EQ(picker.getBuildOptionsString(), "-cl-mad-enable ");

    // Without a selection only the row's option, with no blank.
    BuildOptionsDialog bare(nullptr, false);
    auto* bareTable = bare.findChild<QTableWidget*>();
    bareTable->clearSelection();
    // Emitting the signal directly leaves out the presses that would select the row, and needs no
    // visible window.
    emit bareTable->cellDoubleClicked(2, 1);
    EXPECT_EQ(bare.getBuildOptionsString(), "-I dir");
}

// Gives each test a new directory with two files to choose and a driver that answers the dialogs
// opened on top. A button's click() runs its handler before it returns, so an answer has to be
// queued before the click that needs it.
class LinkFilesTest : public ::testing::Test {
protected:
    // Runs once, ahead of the suite's first test, so the variable is in place before any of its
    // dialogs is built.
    static void SetUpTestSuite() {
        // Every processor offers the default instruction set then.
        setenv("OCL_CFG_BYPASS_CPU_DETECT", "", 1);
    }

    void SetUp() override {
        RemoveAdb();
        m_dir = MakeTempDir("link");
        for (const char* name : {"a.ir", "b.ir"}) {
            WriteFile(m_dir + "/" + name, "binary");
        }
        m_driver = std::make_unique<ModalDriver>();
    }
    void TearDown() override {
        // The driver goes before the directory whose files it hands out. Dialogs are locals of the
        // test body and are already gone by now.
        m_driver.reset();
        // With an error code remove_all reports a failure instead of throwing, so a directory that
        // cannot be deleted does not fail the test.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // Joins the parts exactly as SetUp does when it writes the files, since the tests compare
    // paths as plain strings.
    QString Path(const char* name) const { return QString::fromStdString(m_dir + "/" + name); }

    static QString Files(const LinkFilesDialog& dialog) {
        // The starting text tells a dialog that writes an empty list from one that leaves the
        // argument alone: an expected "" can only have been written.
        QString files = "untouched";
        dialog.getLinkFiles(files);
        return files;
    }

    std::string m_dir;
    std::unique_ptr<ModalDriver> m_driver;
};

TEST_F(LinkFilesTest, TitleNamesTheMachineAndDevice) {
    // The serial shows only for a remote machine, which also changes the ending from "64 bit" to
    // "Android(32 bit)". Device 5 is none of the named devices, and the title then ends right
    // after the dash.
    const struct {
        bool remote;
        const char* serial;
        int device;
        const char* title;
    } cases[] = {
        {false, "", DEVICE_CPU, "Select IR Files (Local - Zavik CPU - 64 bit)"},
        {false, "", DEVICE_GRAPHICS, "Select IR Files (Local - Zavik(R) Graphics - 64 bit)"},
        {false, "", DEVICE_COPROCESSOR,
         "Select IR Files (Local - Zavik(R) Quorix Tal(TM) Coprocessor - 64 bit)"},
        {true, "emulator-5554", DEVICE_CPU,
         "Select IR Files (Remote[emulator-5554] - Zavik CPU - Android(32 bit))"},
        {true, "S", DEVICE_GRAPHICS,
         "Select IR Files (Remote[S] - Zavik(R) Graphics - Android(32 bit))"},
        {false, "", 5, "Select IR Files (Local - "},
        {true, "S", 5, "Select IR Files (Remote[S] - "},
    };
    for (const auto& c : cases) {
        VNOptions options;
        options.remoteDevice = c.remote;
        options.deviceSerial = c.serial;
        options.device = c.device;
        LinkFilesDialog dialog(nullptr, options);
        EXPECT_EQ(dialog.windowTitle(), c.title);
    }

    LinkFilesDialog dialog(nullptr, VNOptions());
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    auto* table = dialog.findChild<QTableWidget*>();
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_EQ(table->columnCount(), 2);
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), "Files");
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), " ");
    EXPECT_TRUE(table->verticalHeader()->isHidden());
    EXPECT_EQ(table->selectionMode(), QAbstractItemView::SingleSelection);
    // As the default button, Done receives Return from the rest of the dialog; the keyboard test
    // depends on that when it checks that Return on the icon does not close the window.
    EXPECT_TRUE(FindByText<QPushButton>(&dialog, "Done")->isDefault());
    for (const char* button : {"Cancel", "Choose Files", "Link Options"}) {
        EXPECT_NE(FindByText<QPushButton>(&dialog, button), nullptr) << button;
    }
}

TEST_F(LinkFilesTest, ChosenFilesComeBackInOrderJoinedByCommas) {
    LinkFilesDialog dialog(nullptr, VNOptions());
    auto* table = dialog.findChild<QTableWidget*>();
    QPushButton* choose = FindByText<QPushButton>(&dialog, "Choose Files");

    QStringList filters;
    // The handler runs inside the click below and captures by reference, so the locals it fills
    // must outlive that click. Rejecting the file dialog must leave the table without rows.
    m_driver->queue([&](QDialog* files) {
        filters = static_cast<QFileDialog*>(files)->nameFilters();
        static_cast<QDialog*>(files)->reject();
    });
    choose->click();
    EXPECT_EQ(filters, (QStringList{"IR files (*.ir)", "All files (*)"}));
    EXPECT_EQ(table->rowCount(), 0);

    QString title;
    m_driver->queueFiles({Path("a.ir"), Path("b.ir")}, &title);
    choose->click();
    EXPECT_EQ(title, "Select IR File");
    // Choosing a.ir a second time appends a third row: files add up over several choices and
    // duplicates are kept, because the order and number of files are the user's.
    m_driver->queueFiles({Path("a.ir")});
    choose->click();
    // Stops the test on a wrong count, since the lines below dereference items of row 1.
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(Column(table, 0), (QStringList{Path("a.ir"), Path("b.ir"), Path("a.ir")}));
    EXPECT_EQ(table->item(1, 0)->toolTip(), Path("b.ir"));
    EXPECT_EQ(table->item(1, 1)->text(), "");
    EXPECT_EQ(dialog.height(), 300);
    const int columns = table->columnWidth(0) + table->columnWidth(1) + 40;
    // The width is the larger of the columns plus 40 and 8 pixels for each title character. A
    // title of 44 characters, such as "Select IR Files (Local - Zavik CPU - 64 bit)", asks for
    // 352; columns of 300 and 20 give 360 and would win. The cast gives std::max two values of one
    // type.
    EXPECT_EQ(dialog.width(), std::max(columns, 8 * static_cast<int>(dialog.windowTitle().size())));

    // Three rows are listed, but nothing is handed back until Done accepts them.
    EXPECT_EQ(Files(dialog), "");
    FindByText<QPushButton>(&dialog, "Done")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(Files(dialog), Path("a.ir") + "," + Path("b.ir") + "," + Path("a.ir"));
}

TEST_F(LinkFilesTest, ClickingTheIconRemovesTheFile) {
    LinkFilesDialog dialog(nullptr, VNOptions());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* table = dialog.findChild<QTableWidget*>();
    m_driver->queueFiles({Path("a.ir"), Path("b.ir")});
    FindByText<QPushButton>(&dialog, "Choose Files")->click();
    ASSERT_EQ(table->rowCount(), 2);

    // A click on the path removes nothing; only column 1 acts. After the removal b.ir moves up to
    // row 0.
    ClickCell(table, 0, 0);
    EXPECT_EQ(table->rowCount(), 2);
    ClickCell(table, 0, 1);
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 0)->text(), Path("b.ir"));

    FindByText<QPushButton>(&dialog, "Done")->click();
    EXPECT_EQ(Files(dialog), Path("b.ir"));
}

// From the keyboard, Space, Return or F2 on a row's "X" (named for assistive tools) removes it
// as a click does; on its path they do nothing of the kind (Return is Done's).
TEST_F(LinkFilesTest, TheIconRemovesTheFileFromTheKeyboard) {
    LinkFilesDialog dialog(nullptr, VNOptions());
    dialog.show();
    auto* table = dialog.findChild<QTableWidget*>();
    // Choosing the pair twice gives the rows a, b, a, b: one for each of the three keys to remove
    // and one to be left over.
    for (int i = 0; i < 2; ++i) {
        m_driver->queueFiles({Path("a.ir"), Path("b.ir")});
        FindByText<QPushButton>(&dialog, "Choose Files")->click();
    }
    ASSERT_EQ(table->rowCount(), 4);
    // The icon cell has no text of its own, so this role is what gives a screen reader something
    // to say.
    EXPECT_EQ(table->item(0, 1)->data(Qt::AccessibleTextRole).toString(), "Remove file");
    table->setFocus();
    table->setCurrentCell(0, 0);
    QTest::keyClick(table, Qt::Key_Space);
    EXPECT_EQ(table->rowCount(), 4);
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_F2}) {
        // The current cell is set anew for each key because the row it was on has just been
        // removed. Row 0 goes each time: a, b, a, b becomes b, a, b, then a, b, then b.
        table->setCurrentCell(0, 1);
        QTest::keyClick(table, key);
    }
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 0)->text(), Path("b.ir"));
    // Had Return reached the default button, the dialog would have closed with the right rows
    // still in the table, so the row count alone would not show it.
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(LinkFilesTest, DoneWithoutFilesGivesNoFiles) {
    LinkFilesDialog dialog(nullptr, VNOptions());
    FindByText<QPushButton>(&dialog, "Done")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Accepting an empty table writes an empty list over the caller's string, as the "untouched"
    // start in Files shows.
    EXPECT_EQ(Files(dialog), "");
}

// The link options and the files follow different rules: options confirmed in the inner dialog
// stay even when the outer one is cancelled, while the files are given back only after Done.
TEST_F(LinkFilesTest, LinkOptionsSurviveACancellation) {
    VNOptions given;
    given.buildOptions = "-cl-opt-disable";
    LinkFilesDialog dialog(nullptr, given);

    QString tab1;
    // Starts as the opposite of what is expected, so the check fails if the handler never ran.
    bool advancedEnabled = true;
    m_driver->queue([&](QDialog* options) {
        auto* tabs = options->findChild<QTabWidget*>();
        tab1 = tabs->tabText(1);
        advancedEnabled = tabs->isTabEnabled(2);
        options->findChild<QLineEdit*>("buildOptionsEdit")->setText("-create-library");
        FindByText<QRadioButton>(options, "Zavik(R) Graphics")->click();
        FindByText<QPushButton>(options, "OK")->click();
    });
    FindByText<QPushButton>(&dialog, "Link Options")->click();
    EXPECT_EQ(m_driver->dialogTitles(), std::vector<QString>{"Linkage Options"});
    EXPECT_EQ(tab1, "Link Options");
    EXPECT_FALSE(advancedEnabled);
    // The device picked in the inner dialog shows at once in the outer title, before the outer
    // dialog is closed.
    EXPECT_EQ(dialog.windowTitle(), "Select IR Files (Local - Zavik(R) Graphics - 64 bit)");
    EXPECT_EQ(dialog.height(), 300);

    // A cancelled options dialog changes nothing.
    m_driver->queue([](QDialog* options) {
        options->findChild<QLineEdit*>("buildOptionsEdit")->setText("-discarded");
        FindByText<QPushButton>(options, "Cancel")->click();
    });
    FindByText<QPushButton>(&dialog, "Link Options")->click();

    FindByText<QPushButton>(&dialog, "Cancel")->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // A default record has neither the edited text nor the graphics device, so both values below
    // must come from the dialog.
    VNOptions back;
    dialog.getLinkOptions(back);
    EXPECT_EQ(back.buildOptions, "-create-library");
    EXPECT_EQ(back.device, DEVICE_GRAPHICS);
    EXPECT_EQ(Files(dialog), "");
    EXPECT_TRUE(m_driver->boxes().empty());
}

// The link options are edited on the settings the window handed over: its options dialog shows
// the window's adb path and autosave switch, and what it keeps goes back to the window.
TEST_F(LinkFilesTest, LinkOptionsWorkOnTheWindowsSettings) {
    // Handed over by address, so the settings are declared before the dialog and outlive it.
    WorkbenchSettings settings;
    settings.adbPath = "/sdk/platform-tools/adb";
    settings.autoSave = false;
    LinkFilesDialog dialog(nullptr, VNOptions(), &settings);

    QString shownAdb;
    bool shownAutoSave = true;
    m_driver->queue([&](QDialog* options) {
        shownAdb = options->findChild<QLineEdit*>("adbPathEdit")->text();
        shownAutoSave =
            FindByText<QCheckBox>(options, "Save current session automatically")->isChecked();
        options->findChild<QLineEdit*>("adbPathEdit")->setText("/opt/adb");
        FindByText<QPushButton>(options, "OK")->click();
    });
    FindByText<QPushButton>(&dialog, "Link Options")->click();
    EXPECT_EQ(shownAdb, "/sdk/platform-tools/adb");
    EXPECT_FALSE(shownAutoSave);
    // The new path reaches the window's settings as soon as the inner dialog is confirmed; Done is
    // not needed. The switch nobody touched keeps its false.
    EXPECT_EQ(settings.adbPath, "/opt/adb");
    EXPECT_FALSE(settings.autoSave);
    EXPECT_TRUE(m_driver->boxes().empty());
}
