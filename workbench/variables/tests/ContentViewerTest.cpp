// The content viewers: pages of a buffer or a file, edits stored into the buffer with their
// refusals, the three text forms of char elements, saving with the remembered directory and the
// prompt on closing, and the picture viewer.
#include "VariablesTestSupport.h"

#include "support/FileSizeLimit.h"

#include "variables/ShowBufferContentDialog.h"
#include "variables/ShowImageContentDialog.h"
#include "variables/VariableTypeTable.h"

#include "engine/VornakStructBufferVariable.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace variablestest {
namespace {

// Empties the directory before handing it out, so files from an earlier test or run cannot satisfy
// a check. KIT_TEST_HOME must be set, and whatever already lies under `name` there is deleted, so
// a test calls this once, before it writes anything.
QString TestDir(const QString& name) {
    const QString dir = QString::fromLocal8Bit(std::getenv("KIT_TEST_HOME")) + "/" + name;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

// Binary mode keeps the line ends exactly as given, which the mixed CR LF case and the byte
// comparisons of saved files need. The unnamed stream closes at the end of the statement, so the
// file is complete for the next reader.
void WriteText(const QString& path, const std::string& text) {
    std::ofstream(path.toStdString(), std::ios::binary) << text;
}

// A missing file reads as an empty string, just like an empty one, so a comparison with non-empty
// text also proves that the file was written.
std::string ReadText(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A buffer of `count` elements whose element i holds `value(i)` (one CSV line per element).
std::unique_ptr<VornakBufferVariable> CsvBuffer(const std::string& type, unsigned count,
                                                const std::function<std::string(unsigned)>& value,
                                                const QString& dir) {
    // For a vector type `value` has to return all components of the element, separated by commas.
    // The file is named after the type alone, so a second call with the same type and directory
    // writes over the first file.
    std::string csv;
    for (unsigned i = 0; i < count; ++i) {
        csv += value(i) + "\n";
    }
    const QString path = dir + "/" + QString::fromStdString(type) + ".csv";
    WriteText(path, csv);
    EVornakPrimitives primitive = VORNAK_STRUCT;
    unsigned width = 1;
    VornakTypedVariable::BreakTypeToParts(type, primitive, width);
    // The constructor takes the path without complaining when the file cannot be read. As the test
    // of an unreadable owned buffer shows, that error comes out of showContent instead.
    return std::make_unique<VornakBufferVariable>("buf", "__global", "WRITE_ONLY", primitive, width,
                                                  type, count, path.toStdString(), false, false,
                                                  ARG_INPUT, "", true);
}

// With no source file and the flag before ARG_INPUT set to true, where CsvBuffer passes false,
// every component starts at 0. The tests rely on this for the expected cell texts and for saved
// lines such as "0,0".
std::unique_ptr<VornakBufferVariable> ZeroBuffer(const std::string& type, unsigned count) {
    EVornakPrimitives primitive = VORNAK_STRUCT;
    unsigned width = 1;
    VornakTypedVariable::BreakTypeToParts(type, primitive, width);
    return std::make_unique<VornakBufferVariable>("zeros", "__global", "WRITE_ONLY", primitive,
                                                  width, type, count, "", false, true, ARG_INPUT,
                                                  "", true);
}

// All three marks are required together, so a cell that turned grey but kept its old text, or
// stayed selectable, does not count as unused.
bool IsGrey(QTableWidgetItem* item) {
    return item->flags() == Qt::NoItemFlags && item->background().color() == QColor("#AFB0B3") &&
           item->text().isEmpty();
}

// The counterpart of IsGrey for a cell in use. It leaves the text alone, since any value may stand
// there.
bool IsWhiteAndEditable(QTableWidgetItem* item) {
    return item->background().color() == QColor("White") && (item->flags() & Qt::ItemIsEditable);
}

// Types `text` into a cell the way a user does: the press keeps the old text, then the edit.
void Edit(QTableWidget* table, int row, int column, const QString& text) {
    // The order matters: the press comes while the old text is still in the cell, so a refused
    // edit can put it back. setText then reports the change synchronously, so the buffer and the
    // driver's boxes can be checked as soon as Edit returns. Text equal to what the cell already
    // shows reports no change at all.
    emit table->cellPressed(row, column);
    table->item(row, column)->setText(text);
}

// The handler runs later, while the viewer is inside its modal call, so the path is captured by
// value and `title` must outlive the save. A failed ASSERT in the handler leaves only the handler,
// not the test that queued it.
ModalDriver::Handler SaveAs(const QString& path, QString* title = nullptr) {
    return [path, title](QDialog* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        ASSERT_NE(files, nullptr);
        if (title != nullptr) {
            *title = files->windowTitle();
        }
        // Writing over a file is what the tests mean; the dialog's own question stays away.
        files->setOption(QFileDialog::DontConfirmOverwrite);
        // The directory goes first because selectFile gets the bare name only. The name is passed
        // on without any suffix added here, so a suffix in the resulting path is the viewer's
        // work.
        files->setDirectory(QFileInfo(path).absolutePath());
        files->selectFile(QFileInfo(path).fileName());
        // QFileDialog declares accept() protected while QDialog has it public. The call is
        // virtual, so the file dialog's own version still runs.
        static_cast<QDialog*>(files)->accept();
    };
}

// GoogleTest builds a new fixture for each test, so each starts with a new driver and an emptied
// directory. Within one test the boxes pile up, which is why the loops call driver.clear() before
// each step whose boxes they count.
class BufferViewerTest : public ::testing::Test {
protected:
    ModalDriver driver;
    QString dir = TestDir("viewer");
};

TEST_F(BufferViewerTest, PagesHoldTwoHundredRowsAndTheLastPageGreysItsUnusedRows) {
    // One element more than a page holds: elements 0 to 199 fill the first page, and element 200
    // stands alone on the second.
    auto buffer = CsvBuffer(
        "float", 201, [](unsigned i) { return std::to_string(i); }, dir);
    ShowBufferContentDialog viewer(nullptr);
    viewer.showContent(buffer.get(), false);
    QTableWidget* table = viewer.table();
    EXPECT_EQ(viewer.windowTitle(), "buf");
    EXPECT_EQ(viewer.pageCount(), 2u);
    EXPECT_EQ(table->rowCount(), 200);
    EXPECT_EQ(table->columnCount(), 1);
    EXPECT_TRUE(viewer.nextButton()->isEnabled() && viewer.endButton()->isEnabled());
    EXPECT_FALSE(viewer.prevButton()->isEnabled() || viewer.startButton()->isEnabled());
    // The expected text comes from the buffer itself, so the test does not depend on how floats
    // are formatted.
    EXPECT_EQ(table->item(199, 0)->text().toStdString(), buffer->asString(199, 0));
    EXPECT_EQ(table->verticalHeaderItem(199)->text(), "200");

    viewer.showNext();
    // The last page keeps its 200 rows although one is used. Row 0 holds element 200 under the
    // header 201, as headers count from 1 over the whole buffer, and the other rows are greyed and
    // lose their header text.
    EXPECT_EQ(table->rowCount(), 200);
    EXPECT_EQ(table->item(0, 0)->text().toStdString(), buffer->asString(200, 0));
    EXPECT_EQ(table->verticalHeaderItem(0)->text(), "201");
    EXPECT_TRUE(IsGrey(table->item(1, 0)) && IsGrey(table->item(199, 0)));
    EXPECT_EQ(table->verticalHeaderItem(1)->text(), "");
    EXPECT_FALSE(viewer.nextButton()->isEnabled() || viewer.endButton()->isEnabled());
    EXPECT_TRUE(viewer.prevButton()->isEnabled() && viewer.startButton()->isEnabled());

    // The same table serves every page, so going back has to undo the greying. Rows 1 and 199 were
    // grey a moment ago, while row 0 was in use on both pages.
    viewer.showPrev();
    for (int row : {0, 1, 199}) {
        EXPECT_TRUE(IsWhiteAndEditable(table->item(row, 0))) << row;
    }
    EXPECT_EQ(table->verticalHeaderItem(1)->text(), "2");

    // 450 elements make pages of 200, 200 and 50. The last page, number 2 counted from 0, starts
    // at element 400, so row 49 is element 449 with the header 450, and row 50 is the first unused
    // one.
    auto three = ZeroBuffer("float", 450);
    ShowBufferContentDialog thirds(nullptr);
    thirds.showContent(three.get(), false);
    EXPECT_EQ(thirds.pageCount(), 3u);
    thirds.showEnd();
    EXPECT_EQ(thirds.currentPage(), 2u);
    EXPECT_EQ(thirds.table()->verticalHeaderItem(49)->text(), "450");
    EXPECT_FALSE(IsGrey(thirds.table()->item(49, 0)));
    EXPECT_TRUE(IsGrey(thirds.table()->item(50, 0)));

    // Exactly one full page must not bring an empty second page with it.
    auto one = ZeroBuffer("float", 200);
    ShowBufferContentDialog single(nullptr);
    single.showContent(one.get(), false);
    EXPECT_EQ(single.pageCount(), 1u);
    EXPECT_FALSE(single.nextButton()->isEnabled() || single.endButton()->isEnabled());
}

TEST_F(BufferViewerTest, ColumnsAreTheBasicComponentsOfOneElement) {
    auto vectors = ZeroBuffer("float4", 3);
    ShowBufferContentDialog viewer(nullptr);
    viewer.showContent(vectors.get(), false);
    EXPECT_EQ(viewer.table()->columnCount(), 4);
    // A buffer that fits on one page gets only as many rows as it has elements; the grey filler
    // rows appear where there are several pages.
    EXPECT_EQ(viewer.table()->rowCount(), 3);

    // One int and the two components of a float2 give three columns: vector fields are spread out
    // just like plain vectors.
    VornakStructDefinition* definition = Define("S", {{"int", "a"}, {"float2", "b"}});
    {
        VornakStructBufferVariable structs("sb", "__global", "WRITE_ONLY", 2, "", definition, false,
                                           true, ARG_INPUT, "", true);
        ShowBufferContentDialog structViewer(nullptr);
        structViewer.showContent(&structs, false);
        EXPECT_EQ(structViewer.table()->columnCount(), 3);
    }
    // The definition goes last: the inner scope has already destroyed the viewer and the struct
    // buffer that use it.
    definition->Release(true);
}

TEST_F(BufferViewerTest, AcceptedEditsAreStoredAndRefusedOnesRestoreTheCell) {
    auto buffer = ZeroBuffer("float", 300);
    ShowBufferContentDialog viewer(nullptr);
    viewer.showContent(buffer.get(), false);
    viewer.showNext();
    // Row 3 of the second page is element 200 + 3 = 203. A store that forgot the page offset would
    // change element 3 instead.
    Edit(viewer.table(), 3, 0, "2.5");
    EXPECT_FLOAT_EQ(std::stof(buffer->asString(203, 0)), 2.5f);
    EXPECT_TRUE(viewer.contentChanged());
    EXPECT_TRUE(driver.boxes().empty());

    const QString before = viewer.table()->item(4, 0)->text();
    // "abc" has to stay the last input: the check after the loop reads the box this pass leaves
    // behind.
    for (const QString& text : {QString(), QString("abc")}) {
        driver.clear();
        Edit(viewer.table(), 4, 0, text);
        // An ASSERT, because boxes()[0] below must not be read when no box came up.
        ASSERT_EQ(driver.boxes().size(), 1u);
        EXPECT_EQ(driver.boxes()[0].title, "Type error");
        EXPECT_TRUE(driver.boxes()[0].text.startsWith("Cannot use the entered value: "));
        EXPECT_EQ(viewer.table()->item(4, 0)->text(), before);
    }
    EXPECT_EQ(driver.boxes()[0].text,
              "Cannot use the entered value: Failed to cast the input (abc) to the appropriate "
              "type (float)");
    // The driver is not cleared here, so the newest box is the last in the list and the one for
    // "abc" is still in front of it.
    Edit(viewer.table(), 4, 0, "");
    EXPECT_EQ(driver.boxes().back().text,
              "Cannot use the entered value: Empty string is not a valid value");
}

TEST_F(BufferViewerTest, CharElementsSwitchBetweenDecimalHexadecimalAndCharacterForms) {
    // `stored` is the decimal text in the buffer and `hex` what the cell shows for the same byte.
    struct Case {
        std::string type;
        std::string stored;
        QString hex;
    };
    // The hexadecimal form shows the single byte: -1 gives "ff" without sign extension, -128 gives
    // "80", and 10 gives "a", lower case and without a leading zero. The 201 elements provide the
    // second page on which the chosen form is checked again.
    for (const Case& c : {Case{"char", "-1", "ff"}, Case{"uchar", "255", "ff"},
                          Case{"char", "-128", "80"}, Case{"char", "10", "a"}}) {
        auto buffer = CsvBuffer(
            c.type, 201, [&](unsigned) { return c.stored; }, dir);
        ShowBufferContentDialog viewer(nullptr);
        // The element kind is set before showContent here, as in the other tests that use it, so
        // the first page is already filled with the representation choice in place.
        viewer.setCharElements(c.type == "uchar" ? VORNAK_UCHAR : VORNAK_CHAR,
                               QString::fromStdString(c.type));
        viewer.showContent(buffer.get(), false);
        QTableWidget* table = viewer.table();
        EXPECT_TRUE(viewer.representationGroup()->isVisibleTo(&viewer));
        EXPECT_EQ(viewer.representationGroup()->title(), "Representation Method");
        EXPECT_EQ(table->item(0, 0)->text().toStdString(), c.stored);

        // setChecked from code sends toggled but not clicked, so the cells change here only if the
        // viewer follows the former.
        viewer.hexadecimalButton()->setChecked(true);
        EXPECT_EQ(table->item(0, 0)->text(), c.hex) << c.type << c.stored;
        viewer.asciiButton()->setChecked(true);
        // Going through uint8_t turns a negative char into its byte value, -1 into 255 and -128
        // into 128, and the cell shows the character with that code. Converting the signed value
        // directly to char16_t would give 0xFFFF for -1.
        const auto byte = static_cast<uint8_t>(std::stoi(c.stored));
        EXPECT_EQ(table->item(0, 0)->text(), QString(QChar(static_cast<char16_t>(byte))));
        viewer.decimalButton()->setChecked(true);
        EXPECT_EQ(table->item(0, 0)->text().toStdString(), c.stored);

        // The chosen form stays on the next page.
        viewer.hexadecimalButton()->setChecked(true);
        viewer.showNext();
        EXPECT_EQ(table->item(0, 0)->text(), c.hex);
        EXPECT_EQ(viewer.currentMethod(), Hexadecimal);
    }
}

// The keys start on the values, and Tab goes on as the viewer reads: the representation beside
// them, then the buttons under both.
TEST_F(BufferViewerTest, TabFollowsTheReadingOrder) {
    auto buffer = CsvBuffer(
        "char", 201, [](unsigned) { return std::string("1"); }, dir);
    ShowBufferContentDialog viewer(nullptr);
    viewer.setCharElements(VORNAK_CHAR, "char");
    viewer.showContent(buffer.get(), false);
    viewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    // The window has to be active before focus and key events behave as they do for a user.
    QApplication::setActiveWindow(&viewer);
    // The values are read off the window's thread; the table shows once they are in.
    ASSERT_TRUE(QTest::qWaitFor([&viewer] { return viewer.table()->isVisible(); }, 60000));
    // The keys start on the values.
    ASSERT_EQ(viewer.focusWidget(), viewer.table());
    // A QTableWidget by default keeps Tab for moving from cell to cell, so this step also needs
    // the viewer's table to give that up.
    QTest::keyClick(viewer.table(), Qt::Key_Tab);
    EXPECT_TRUE(qobject_cast<QRadioButton*>(viewer.focusWidget()) != nullptr);
    // One more Tab leaves the radio buttons altogether instead of going on to the next of them.
    QTest::keyClick(viewer.focusWidget(), Qt::Key_Tab);
    auto* button = qobject_cast<QPushButton*>(viewer.focusWidget());
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Save As...");
}

TEST_F(BufferViewerTest, CharEditsAreCheckedInTheFormShown) {
    // `form` is the representation shown while the text is typed, and it decides how `entered` is
    // read; `stored` is always decimal.
    struct Case {
        std::string type;
        ECharMethod form;
        QString entered;
        std::string stored; // empty: refused with `refusal`
        QString refusal;
    };
    // The cases sit on the limits of the types: 300 and -1 lie outside 0 to 255, -129 is one below
    // the smallest char, and -128 is still accepted. In the hexadecimal form "41" means 4 * 16 + 1
    // = 65, the same byte as the character A. The character form takes a single character, so "ab"
    // is refused.
    const std::vector<Case> cases = {
        {"char", Hexadecimal, "41", "65", ""},
        {"uchar", Decimal, "300", "", "300 is not a valid 'unsigned char' value."},
        {"uchar", Decimal, "-1", "", "-1 is not a valid 'unsigned char' value."},
        {"char", Decimal, "-129", "", "-129 is not a valid 'char' value."},
        {"char", Decimal, "x", "", "x is not a valid 'char' value."},
        {"char", ASCII, "ab", "", "ab is not a valid ASCII value."},
        {"uchar", ASCII, "A", "65", ""},
        {"char", Decimal, "-128", "-128", ""},
    };
    for (const Case& c : cases) {
        auto buffer = ZeroBuffer(c.type, 2);
        ShowBufferContentDialog viewer(nullptr);
        viewer.setCharElements(c.type == "uchar" ? VORNAK_UCHAR : VORNAK_CHAR,
                               QString::fromStdString(c.type));
        viewer.showContent(buffer.get(), false);
        QRadioButton* form = c.form == ASCII         ? viewer.asciiButton()
                             : c.form == Hexadecimal ? viewer.hexadecimalButton()
                                                     : viewer.decimalButton();
        form->setChecked(true);
        driver.clear();
        Edit(viewer.table(), 1, 0, c.entered);
        if (c.stored.empty()) {
            ASSERT_EQ(driver.boxes().size(), 1u) << c.entered.toStdString();
            EXPECT_EQ(driver.boxes()[0].text, "Cannot use the entered value: " + c.refusal);
            // A refused edit leaves both the stored 0 and the changed mark alone.
            EXPECT_EQ(buffer->asString(1, 0), "0");
            EXPECT_FALSE(viewer.contentChanged());
        } else {
            EXPECT_TRUE(driver.boxes().empty()) << c.entered.toStdString();
            // asString keeps giving the decimal text whatever form the table shows, so "41" typed
            // as hexadecimal is found as "65".
            EXPECT_EQ(buffer->asString(1, 0), c.stored);
            EXPECT_TRUE(viewer.contentChanged());
        }
    }
}

TEST_F(BufferViewerTest, ClosingAfterAnEditOffersToSaveAndTheSavedFileBecomesTheSource) {
    // The buffer outlives both viewers, which get it with `false` and therefore do not own it.
    // Edits go straight into it, so what the first viewer changed is still there for the second.
    auto buffer = ZeroBuffer("int2", 2);
    auto* viewer = new ShowBufferContentDialog(nullptr);
    viewer->showContent(buffer.get(), false);
    Edit(viewer->table(), 1, 1, "7");

    // Discard: nothing written, the source unchanged.
    driver.answer(QMessageBox::Discard);
    // The answer is given beforehand because close() does not return until the modal question has
    // been dealt with.
    viewer->close();
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].title, "Buffer content changed");
    EXPECT_EQ(driver.boxes()[0].text, "Do you wish to save your changes?");
    EXPECT_EQ(buffer->SourceValue(), "");
    delete viewer;

    viewer = new ShowBufferContentDialog(nullptr);
    viewer->showContent(buffer.get(), false);
    Edit(viewer->table(), 0, 0, "3");
    QString title;
    driver.answer(QMessageBox::Save);
    // Closing with Save opens two windows, first the question and then the file dialog. Both
    // replies must be in place before close().
    driver.queue(SaveAs(dir + "/saved", &title));
    viewer->close();
    delete viewer;
    EXPECT_EQ(title, "Save Table");
    // The name was chosen without a suffix, so the viewer adds .csv, and the buffer takes the
    // completed path as its source.
    EXPECT_EQ(buffer->SourceValue(), (dir + "/saved.csv").toStdString());
    // The 7 comes from the first viewer: Discard kept it out of a file but did not take it back
    // out of the buffer. The 3 is the second viewer's edit.
    EXPECT_EQ(ReadText(dir + "/saved.csv"), "3,0\n0,7\n");
    // The settings are read by their full key as well as through the getter, which pins the stored
    // group and key names. The remembered directory ends in a slash.
    EXPECT_EQ(QSettings().value("Variable file location/Variable file directory").toString(),
              dir + "/");
    EXPECT_EQ(VariableTypeTable::GetLastArgumentDirectory(), dir + "/");
}

TEST_F(BufferViewerTest, SavingKeepsANameThatContainsCsvAndCopiesAShownFile) {
    const QString shown = dir + "/table.csv";
    // The file has 201 lines, but the header line does not count as a row, so the 200 others fit
    // exactly on one page.
    std::string lines = "x,y\n";
    for (int i = 0; i < 200; ++i) {
        lines += std::to_string(i) + "," + std::to_string(2 * i) + "\n";
    }
    WriteText(shown, lines);
    ShowBufferContentDialog viewer(nullptr);
    viewer.setHeaderLine(true);
    viewer.showContent(shown);
    EXPECT_EQ(viewer.windowTitle(), shown);
    EXPECT_EQ(viewer.pageCount(), 1u);
    EXPECT_EQ(viewer.table()->rowCount(), 200);
    EXPECT_EQ(viewer.table()->horizontalHeaderItem(1)->text(), "y");
    EXPECT_EQ(viewer.table()->item(199, 1)->text(), "398");
    // A shown file is read-only, unlike the cells of a buffer.
    EXPECT_EQ(viewer.table()->editTriggers(), QAbstractItemView::NoEditTriggers);

    // The name has .csv in the middle and not at its end, and that is enough for no second suffix
    // to be added.
    driver.queue(SaveAs(dir + "/copy.csv.old"));
    EXPECT_EQ(viewer.saveContentToFile(), dir + "/copy.csv.old");
    EXPECT_EQ(ReadText(dir + "/copy.csv.old"), lines);

    // The same viewer is used again for the failing calls: a missing file and an empty one are
    // told apart by their messages, and both are thrown instead of shown in a box.
    EXPECT_EQ(ThrownBy([&] { viewer.showContent(dir + "/missing.csv"); }),
              "Source File doesn't exist");
    WriteText(dir + "/empty.csv", "");
    EXPECT_EQ(ThrownBy([&] { viewer.showContent(dir + "/empty.csv"); }), "No data to show");
}

// The names in `dir`, so that a test sees a temporary file left behind.
QStringList Names(const QString& dir) {
    // Hidden files are listed too, since a temporary file may have a name with a leading dot.
    // Sorting by name makes two lists comparable with ==.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

TEST_F(BufferViewerTest, SavingOverAFileReplacesItWholeAndAFailedSaveKeepsIt) {
    // A buffer and a shown file both write over the user's older file.
    const QString shown = dir + "/shown.csv";
    std::string shownLines;
    for (int i = 0; i < 300; ++i) {
        shownLines += std::to_string(i) + "\n";
    }
    WriteText(shown, shownLines);
    // Both sources span two pages, so saving has to write all the content and not just the page on
    // show. The expected texts are 1200 bytes for the buffer and 1090 for the file, well over the
    // size limit set below.
    auto buffer = ZeroBuffer("int2", 300);
    std::string bufferLines;
    for (int i = 0; i < 300; ++i) {
        bufferLines += "0,0\n";
    }
    struct Case {
        const char* what;
        std::function<void(ShowBufferContentDialog&)> show;
        std::string expected;
    } cases[] = {
        {"buffer", [&](ShowBufferContentDialog& v) { v.showContent(buffer.get(), false); },
         bufferLines},
        {"file", [&](ShowBufferContentDialog& v) { v.showContent(shown); }, shownLines},
    };
    for (const Case& c : cases) {
        const QString target = dir + "/kept.csv";
        WriteText(target, "old,1\n");
        // The mode is set explicitly so that the check after the successful save finds permissions
        // taken over from the old file.
        ASSERT_EQ(chmod(target.toLocal8Bit().constData(), 0640), 0);
        ShowBufferContentDialog viewer(nullptr);
        c.show(viewer);
        // Taken with the target already in place, so the list must be the same after the failed
        // save and after the successful one.
        const QStringList before = Names(dir);

        // No room for the new content: the old file stays whole and the user is told.
        driver.clear();
        driver.queue(SaveAs(target));
        {
            // The braces end the limit before the target is read back and before the second save,
            // which needs the room. active() is asserted because without the limit the save would
            // simply succeed.
            kit_test::FileSizeLimit full(64);
            ASSERT_TRUE(full.active());
            EXPECT_EQ(viewer.saveContentToFile(), "") << c.what;
        }
        EXPECT_EQ(ReadText(target), "old,1\n") << c.what;
        ASSERT_EQ(driver.boxes().size(), 1u) << c.what;
        EXPECT_EQ(driver.boxes()[0].title, "Error!") << c.what;
        EXPECT_EQ(Names(dir), before) << c.what;

        // With room the new content takes the old file's place entirely (no old column left
        // in front) and keeps its permissions.
        driver.clear();
        driver.queue(SaveAs(target));
        EXPECT_EQ(viewer.saveContentToFile(), target) << c.what;
        EXPECT_EQ(ReadText(target), c.expected) << c.what;
        EXPECT_TRUE(driver.boxes().empty()) << c.what;
        // Qt keeps permissions as hexadecimal digits, so 0x0640 corresponds to the octal mode
        // 0640. The mask drops the separate owner digit at 0x4000 and keeps user, group and
        // others.
        EXPECT_EQ(QFile(target).permissions() & 0x0777, QFile::Permissions(0x0640)) << c.what;
        EXPECT_EQ(Names(dir), before) << c.what;
    }
}

// A file's pages are read when shown: the later pages are found by a pass of their own, and
// each row holds its file line, whatever line ends and field counts the lines have.
TEST_F(BufferViewerTest, FilePagesAreReadAsTheyAreShown) {
    // `lines` counts the header line too. The cases give 450, 450, 400, 200 and 199 rows, hence a
    // partly used last page, full last pages and a single short page.
    struct Case {
        bool header;
        int lines;
    } cases[] = {{false, 450}, {true, 451}, {false, 400}, {true, 201}, {false, 199}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + (c.header ? " with a header" : ""));
        const QString path = dir + "/pages.csv";
        std::string text = c.header ? "first,second\r\n" : "";
        // Starting at 1 with a header makes `i` the index of the line in the file in both cases,
        // so the checks can work out the expected text from the line number alone.
        for (int i = c.header ? 1 : 0; i < c.lines; ++i) {
            // Every seventh line ends in CR LF, every eleventh has one field only.
            text += std::to_string(i) + (i % 11 == 5 ? "" : "," + std::to_string(2 * i)) +
                    (i % 7 == 0 ? "\r\n" : "\n");
        }
        WriteText(path, text);
        ShowBufferContentDialog viewer(nullptr);
        viewer.setHeaderLine(c.header);
        viewer.showContent(path);
        // The page count is final only once the pass over the file has ended, and waiting here
        // keeps the event loop running for it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !viewer.findingPages(); }, 10000));
        const int rows = c.lines - (c.header ? 1 : 0);
        // Division rounded up: 450 rows give 649 / 200 = 3 pages, 400 give 599 / 200 = 2, and 199
        // give 398 / 200 = 1.
        const uint64_t pages = (rows + 199) / 200;
        EXPECT_EQ(viewer.pageCount(), pages);
        EXPECT_EQ(viewer.table()->columnCount(), 2);
        // Each page shown, last to first: the rows hold exactly their lines.
        std::vector<uint64_t> order;
        viewer.showEnd();
        // The test before the decrement lets the unsigned counter run from pages - 1 down to 0
        // without wrapping. showEnd() has already reached the first of these pages, so showPrev()
        // is skipped on the first turn.
        for (uint64_t page = pages; page-- > 0;) {
            if (page + 1 < pages) {
                viewer.showPrev();
            }
            ASSERT_EQ(viewer.currentPage(), page);
            // Only the lines of one page are held at a time, however long the file is.
            EXPECT_LE(viewer.heldFileLines(), 200);
            for (int row = 0; row < viewer.table()->rowCount(); ++row) {
                const int line = static_cast<int>(page) * 200 + row;
                QTableWidgetItem* first = viewer.table()->item(row, 0);
                if (line >= rows) {
                    EXPECT_TRUE(IsGrey(first)) << line;
                    continue;
                }
                const int i = line + (c.header ? 1 : 0);
                EXPECT_EQ(viewer.table()->verticalHeaderItem(row)->text(),
                          QString::number(line + 1));
                EXPECT_EQ(first->text(), QString::number(i));
                EXPECT_EQ(viewer.table()->item(row, 1)->text(),
                          i % 11 == 5 ? QString() : QString::number(2 * i));
            }
        }
        EXPECT_FALSE(viewer.prevButton()->isEnabled());
        EXPECT_EQ(viewer.nextButton()->isEnabled(), pages > 1);
    }
}

// A dump far larger than anything read here: its first page shows while the pass over the rest
// goes on, a wait cursor tells that paging waits for it, and closing ends it and lets go of
// every row.
TEST_F(BufferViewerTest, ALargeFileShowsItsFirstPageAtOnceAndAClosedViewerHoldsNoRows) {
    const QString path = dir + "/large.csv";
    std::string text;
    // The real lines cover the first page with some to spare, so the 200 rows checked below never
    // reach the empty stretch behind them.
    for (int i = 0; i < 300; ++i) {
        text += std::to_string(i) + "," + std::to_string(-i) + "\n";
    }
    WriteText(path, text);
    // 64 GiB without blocks behind them: no test machine reads that in the time this test runs.
    ASSERT_EQ(truncate(path.toLocal8Bit().constData(), 64ll << 30), 0);
    ShowBufferContentDialog viewer(nullptr);
    viewer.showContent(path);
    // Checked before the event loop runs again: showContent returns with the first page filled
    // while the pass is still going.
    EXPECT_TRUE(viewer.findingPages());
    EXPECT_EQ(viewer.table()->rowCount(), 200);
    EXPECT_EQ(viewer.table()->item(199, 1)->text(), "-199");
    EXPECT_EQ(viewer.heldFileLines(), 200);
    // Paging stays off as long as the number of pages is unknown, although there is certainly more
    // to show.
    EXPECT_FALSE(viewer.nextButton()->isEnabled() || viewer.endButton()->isEnabled());
    viewer.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return viewer.cursor().shape() == Qt::BusyCursor; }, 10000));

    viewer.close();
    // Checked right after close() without waiting, so the pass must have ended by the time it
    // returns. The table is gone too, so a pointer taken from table() must not be used after
    // closing.
    EXPECT_FALSE(viewer.findingPages());
    EXPECT_EQ(viewer.heldFileLines(), 0);
    EXPECT_EQ(viewer.table(), nullptr);
    EXPECT_EQ(viewer.pageCount(), 0u);
    EXPECT_NE(viewer.cursor().shape(), Qt::BusyCursor);
    // The directory is emptied only when a later TestDir call asks for the same name, so a file of
    // this apparent size is removed here.
    QFile::remove(path);
}

TEST_F(BufferViewerTest, WrongVariablesAreRefusedAsDeveloperErrors) {
    ShowBufferContentDialog viewer(nullptr);
    // Both mistakes are reported in a box and do not throw, so the calls need no ThrownBy. The
    // sampler goes in with `false` and stays with its unique_ptr.
    viewer.showContent(static_cast<VornakBaseVariable*>(nullptr), false);
    std::unique_ptr<CachedVariable> sampler(Sampler("s"));
    viewer.showContent(sampler->getVariable(), false);
    ASSERT_EQ(driver.boxes().size(), 2u);
    EXPECT_EQ(driver.boxes()[0].title, "Internal error");
    EXPECT_EQ(driver.boxes()[0].text, "Developer error - variable parameter is invalid");
    EXPECT_EQ(driver.boxes()[1].text,
              "Developer error - got to a buffer displaying method with a variable of a "
              "different type");
    EXPECT_EQ(viewer.table(), nullptr);
}

TEST_F(BufferViewerTest, AnOwnedBufferThatCannotBeReadThrowsItsError) {
    // A bare pointer on purpose: `true` hands the buffer to the viewer, which keeps it even though
    // showContent throws. A smart pointer here would free it a second time.
    auto* buffer = new VornakBufferVariable("bad", "__global", "WRITE_ONLY", VORNAK_FLOAT, 1,
                                            "float", 4, (dir + "/nowhere.csv").toStdString(), false,
                                            false, ARG_INPUT, "", true);
    ShowBufferContentDialog viewer(nullptr);
    EXPECT_NE(ThrownBy([&] { viewer.showContent(buffer, true); }), "<nothing thrown>");
    EXPECT_EQ(viewer.table(), nullptr);
    viewer.close(); // frees the owned buffer (the sanitizer build checks it)
}

// Uses a directory of its own, because TestDir empties whatever directory carries the given name.
class ImageViewerTest : public ::testing::Test {
protected:
    ModalDriver driver;
    QString dir = TestDir("pictures");
};

TEST_F(ImageViewerTest, AnImageVariablesPixelsShowInItsChannelOrderAndType) {
    // One red and one blue pixel in each format.
    const float floats[] = {1, 0, 0, 1, 0, 0, 1, 1};
    // Red is 0, 0, 255, 255 in BGRA and 255, 0, 0, 255 in RGBA, so a viewer that ignored the
    // channel order would swap the two pixels.
    const unsigned char bgra[] = {0, 0, 255, 255, 255, 0, 0, 255};
    const unsigned char rgba[] = {255, 0, 0, 255, 0, 0, 255, 255};
    // `size` is in bytes for two pixels of four channels: 2 * 4 * 1 = 8 for the byte formats and 2
    // * 4 * 4 = 32 for floats.
    struct Case {
        const char* order;
        const char* type;
        const void* bytes;
        int size;
    };
    for (const Case& c :
         {Case{"CL_BGRA", "CL_UNORM_INT8", bgra, 8}, Case{"CL_RGBA", "CL_UNORM_INT8", rgba, 8},
          Case{"CL_RGBA", "CL_FLOAT", floats, 32}}) {
        auto* image = new VornakImageVariable("img", "__global", "__read_only", c.type, c.order, 2,
                                              1, ARG_INPUT, "", false);
        image->InitRawData(static_cast<const unsigned char*>(c.bytes), c.size);
        ShowImageContentDialog viewer(nullptr);
        viewer.showContent(image, true);
        EXPECT_EQ(viewer.windowTitle(), "img");
        ASSERT_NE(viewer.picture(), nullptr);
        const QImage shown = viewer.picture()->toImage();
        ASSERT_EQ(shown.size(), QSize(2, 1)) << c.order << " " << c.type;
        // QColor built from a pixel value ignores its alpha, so only the colour is compared.
        EXPECT_EQ(QColor(shown.pixel(0, 0)), QColor(255, 0, 0)) << c.order << " " << c.type;
        EXPECT_EQ(QColor(shown.pixel(1, 0)), QColor(0, 0, 255)) << c.order << " " << c.type;
        // isVisibleTo tells whether a button would show along with the viewer, so it works without
        // the window being on screen. The paging buttons must be hidden for a picture.
        for (QPushButton* button : viewer.findChildren<QPushButton*>()) {
            EXPECT_EQ(button->isVisibleTo(&viewer), button->text() == "Save As...");
        }
    }

    // Bytes that do not cover the stated size are not read past their end: nothing is shown.
    auto* cut = new VornakImageVariable("cut", "__global", "__read_only", "CL_UNORM_INT8",
                                        "CL_BGRA", 4, 4, ARG_INPUT, "", false);
    // Eight bytes cover two pixels, while 4 x 4 pixels of four bytes need 64.
    cut->InitRawData(bgra, sizeof bgra);
    ShowImageContentDialog viewer(nullptr);
    EXPECT_EQ(ThrownBy([&] { viewer.showContent(cut, true); }),
              "Image cut cannot be shown. The pixels hold 8 bytes; a 4 x 4 image of CL_BGRA / "
              "CL_UNORM_INT8 takes 64 bytes.");
    EXPECT_EQ(viewer.picture(), nullptr);
    EXPECT_FALSE(viewer.isVisible());
    viewer.close(); // frees the owned image (the sanitizer build checks it)
}

// A picture larger than the screen can show whole is shown reduced by a whole factor, and the
// title says so.
TEST_F(ImageViewerTest, ALargePictureIsShownReduced) {
    // Halving gives 2050 x 3. As all pixels have one colour, the way they are combined does not
    // matter, and the yellow last pixel shows that the reduced picture is filled right to its
    // corner.
    QImage wide(4100, 6, QImage::Format_RGB32);
    wide.fill(Qt::yellow);
    const QString path = dir + "/wide.png";
    ASSERT_TRUE(wide.save(path));
    ShowImageContentDialog viewer(nullptr);
    viewer.showContent(path);
    ASSERT_NE(viewer.picture(), nullptr);
    EXPECT_EQ(viewer.picture()->size(), QSize(2050, 3));
    EXPECT_EQ(QColor(viewer.picture()->toImage().pixel(2049, 2)), QColor(Qt::yellow));
    EXPECT_EQ(viewer.windowTitle(), path + " - shown at 1/2 size");
}

TEST_F(ImageViewerTest, SavingAddsBmpToUnknownSuffixesAndReportsAnEmptyPicture) {
    QImage source(3, 2, QImage::Format_RGB32);
    source.fill(Qt::green);
    const QString path = dir + "/in.png";
    ASSERT_TRUE(source.save(path));
    ShowImageContentDialog viewer(nullptr);
    viewer.showContent(path);
    EXPECT_EQ(viewer.windowTitle(), path);
    QString title;
    // The unknown suffix is kept and .bmp is put after it, whereas kept.png further down is saved
    // under the very name chosen.
    driver.queue(SaveAs(dir + "/out.xyz", &title));
    EXPECT_EQ(viewer.saveContentToFile(), dir + "/out.xyz.bmp");
    EXPECT_EQ(title, "Save Image");
    EXPECT_EQ(QImage(dir + "/out.xyz.bmp").size(), QSize(3, 2));
    EXPECT_TRUE(driver.boxes().empty());

    // No room for the new picture: the old one stays and the user is told.
    const QString kept = dir + "/kept.png";
    // The old picture is 5 x 5 and the new one 3 x 2, so the size alone tells which of them is in
    // the file.
    QImage old(5, 5, QImage::Format_RGB32);
    old.fill(Qt::red);
    ASSERT_TRUE(old.save(kept));
    driver.queue(SaveAs(kept));
    {
        // A PNG signature and header alone take more than 16 bytes, so the new picture cannot be
        // written. The braces lift the limit before the old file is read back and saved over.
        kit_test::FileSizeLimit full(16);
        ASSERT_TRUE(full.active());
        EXPECT_EQ(viewer.saveContentToFile(), "");
    }
    EXPECT_EQ(QImage(kept).size(), QSize(5, 5));
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text, "Error saving image");
    driver.clear();
    driver.queue(SaveAs(kept));
    EXPECT_EQ(viewer.saveContentToFile(), kept);
    EXPECT_EQ(QImage(kept).size(), QSize(3, 2));
    EXPECT_TRUE(driver.boxes().empty());

    // A file that is no picture is refused with its reason, and nothing is shown.
    WriteText(dir + "/text.png", "not a picture");
    ShowImageContentDialog broken(nullptr);
    // rfind with position 0 finds the text only at the very start, so a result of 0 means "begins
    // with". The reason after the line break is left open.
    EXPECT_EQ(ThrownBy([&] {
                  broken.showContent(dir + "/text.png");
              }).rfind((dir + "/text.png is of invalid image format.\n").toStdString(), 0),
              0u);
    EXPECT_FALSE(broken.isVisible());
    // After the refused file the viewer has no picture. The outcome of the save is the single
    // warning box, which can be counted because the driver's list was empty before.
    driver.queue(SaveAs(dir + "/none.png"));
    broken.saveContentToFile();
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].title, "Warning!");
    EXPECT_EQ(driver.boxes()[0].text, "Error saving image");
}

} // namespace
} // namespace variablestest
