// The window keeps the user's work: a file that is not text is not opened (a save of the editor's
// text could not give its bytes back), a file removed or changed outside while its tab is open
// leaves the tab modified until the user decides, however the user comes back to the window, and
// a tab shows the modified mark exactly when closing it asks.
#include "WindowTestSupport.h"

#include "editor/RYXOpenCLEditor.h"
#include "shell/TabText.h"

#include <QFileSystemWatcher>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTextCursor>

namespace {

using namespace windowtest;
using workbenchtest::ModalDriver;
using Zavik::OpenCL::Tools::kMaxTabLineLength;
using Zavik::OpenCL::Tools::kMaxTabTextLength;

constexpr int kEventWaitMs = 20000;

// Every tab shows "*" exactly when it is modified, that is when closing it asks.
void ExpectMarksAgree() {
    QTabWidget* tabs = SharedWindow().tabWidget();
    for (int i = 0; i < tabs->count(); ++i) {
        EXPECT_EQ(tabs->tabText(i).endsWith('*'), SharedWindow().editorTabAt(i)->isModifiedTab())
            << tabs->tabText(i).toStdString();
    }
}

bool WaitForBox(const ModalDriver& driver, size_t count = 1) {
    return QTest::qWaitFor([&] { return driver.boxes().size() >= count; }, kEventWaitMs);
}

void Activate(QWidget& widget) {
    widget.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&widget));
}

} // namespace

// A program, text in another encoding, UTF-16 and text with a NUL byte are refused with the
// reason and make no tab, and so is text larger than a tab takes, or with a line longer than it
// takes (the editor would take minutes to lay it out, or crash); the file keeps its bytes. UTF-8
// text opens, and an edit undone and saved gives its bytes back.
TEST_F(WindowTest, AFileThatIsNotTextOrTooLargeIsNotOpenedAndKeepsItsBytes) {
    const QByteArray program = ReadAll(QCoreApplication::applicationFilePath());
    ASSERT_TRUE(program.startsWith("\x7f"
                                   "ELF"));
    // The byte that is no text is named by its place, so that the user can find it.
    const QString notText = "It is not a text file (it holds NUL bytes or bytes that are not "
                            "UTF-8 text), and saving it from the editor would change it: ";
    const QByteArray longLine = "// " + QByteArray(kMaxTabLineLength - 2, 'x') + "\n";
    QByteArray manyLines;
    while (manyLines.size() <= kMaxTabTextLength) {
        manyLines += QByteArray(99, 'y') + "\n";
    }
    const struct {
        const char* name;
        QByteArray bytes;
        QString refusal; // empty: it opens
    } files[] = {
        // A program's header holds a NUL byte within its first line.
        {"program.cl", program,
         notText + "Its line 1 holds the byte 0x00 at byte " +
             QString::number(program.indexOf('\0') + 1) + " of the line"},
        {"latin1.cl", "// caf\xe9\n__kernel void k() {}\n",
         notText + "Its line 1 holds the byte 0xE9 at byte 7 of the line"},
        {"latin1-later.cl", "__kernel void k() {}\n\n  // \xc3\xa9t\xe9\n",
         notText + "Its line 3 holds the byte 0xE9 at byte 9 of the line"},
        {"utf16.cl", QByteArray("\xff\xfe/\0/\0\n\0", 8),
         notText + "Its line 1 holds the byte 0xFF at byte 1 of the line"},
        {"nul.cl", QByteArray("__kernel void k() {}\n\0", 22),
         notText + "Its line 2 holds the byte 0x00 at byte 1 of the line"},
        {"overlong.cl", "// \xc0\xaf\n",
         notText + "Its line 1 holds the byte 0xC0 at byte 4 of the line"},
        {"long-line.cl", "__kernel void k() {}\n" + longLine,
         QString("Its line 2 holds %1 characters, more than the %2 an editor tab takes in one line")
             .arg(kMaxTabLineLength + 1)
             .arg(kMaxTabLineLength)},
        {"large.cl", manyLines,
         QString("It holds %1 characters, more than the %2 an editor tab takes")
             .arg(manyLines.size())
             .arg(kMaxTabTextLength)},
        {"utf8.cl",
         "// gr\xc3\xbc\xc3\x9f"
         "e\n__kernel void k() {}\n",
         QString()},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const QString file = path(f.name);
        WriteAll(file, f.bytes);
        ModalDriver driver;
        OpenFile(driver, file);
        if (!f.refusal.isEmpty()) {
            ASSERT_EQ(driver.boxes().size(), 1u);
            EXPECT_EQ(driver.boxes()[0].title, "Warning!");
            EXPECT_EQ(driver.boxes()[0].text, "Cannot open file " + file + ":\n" + f.refusal + ".");
            EXPECT_EQ(tabCount(), 1);
            EXPECT_TRUE(tab()->isUntitledTab());
        } else {
            EXPECT_TRUE(driver.boxes().empty());
            ASSERT_EQ(tabCount(), 2);
            EXPECT_EQ(tab()->getTabSource(), QString::fromUtf8(f.bytes));
            // A character typed and taken away again, then Save.
            QTextCursor cursor = tab()->editor()->textCursor();
            cursor.insertText("x");
            cursor.deletePreviousChar();
            action("&Save Source")->trigger();
            EXPECT_TRUE(driver.boxes().empty());
            EXPECT_EQ(tabText(0), QString(f.name));
        }
        EXPECT_EQ(ReadAll(file), f.bytes);
    }
}

// The file of an open tab is removed while the user is elsewhere. Coming back to the window
// (its editor takes the focus again) tells that the file was removed; the tab keeps its text,
// shows the mark, and Close asks: Yes writes the text back. While the user is at the window the
// removal is told at once.
TEST_F(WindowTest, AFileRemovedOutsideIsToldAndItsTabAsksBeforeItsTextGoes) {
    const QString file = path("gone2.cl");
    const QByteArray text = "__kernel void kept(__global int* a) { a[0] = 1; }\n";
    WriteAll(file, text);
    ModalDriver driver;
    OpenFile(driver, file);
    ASSERT_EQ(tabText(0), "gone2.cl");
    auto* watcher = window().findChild<QFileSystemWatcher*>();
    ASSERT_NE(watcher, nullptr);
    Activate(window());
    tab()->editor()->setFocus();

    QWidget elsewhere;
    elsewhere.show();
    Activate(elsewhere);
    QSignalSpy reported(watcher, &QFileSystemWatcher::fileChanged);
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(reported.wait(kEventWaitMs));
    QCoreApplication::processEvents();
    EXPECT_TRUE(driver.boxes().empty()) << "asked while the user is away";

    Activate(window());
    ASSERT_TRUE(WaitForBox(driver));
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].title, "Update");
    EXPECT_EQ(driver.boxes()[0].text, "'gone2.cl' has been removed outside the source editor.\n"
                                      "Its text stays in the editor; save it to keep it.");
    EXPECT_EQ(tab()->getTabSource(), QString::fromUtf8(text));
    EXPECT_EQ(tabText(0), "gone2.cl*");
    EXPECT_TRUE(tab()->isModifiedTab());

    driver.clear();
    driver.answer(QMessageBox::Yes);
    action("&Close")->trigger();
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].title, "Save");
    EXPECT_EQ(driver.boxes()[0].text,
              "'gone2.cl' has been modified.\nDo you want to save your changes?");
    EXPECT_EQ(tabCount(), 1);
    EXPECT_EQ(ReadAll(file), text);

    // At the window: told at once; Close asks, and Cancel keeps the tab.
    const QString other = path("gone3.cl");
    WriteAll(other, "kernel void k() {}\n");
    driver.clear();
    OpenFile(driver, other);
    tab()->editor()->setFocus();
    Activate(window());
    ASSERT_TRUE(QFile::remove(other));
    ASSERT_TRUE(WaitForBox(driver));
    EXPECT_TRUE(driver.boxes()[0].text.startsWith("'gone3.cl' has been removed outside"));
    EXPECT_EQ(tabText(0), "gone3.cl*");
    driver.clear();
    driver.answer(QMessageBox::Cancel);
    action("&Close")->trigger();
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].title, "Save");
    EXPECT_EQ(tabCount(), 2);
    ExpectMarksAgree();
}

// Changes outside, answered either way, on the current tab or another: every tab shows the mark
// exactly when it is modified, and Exit asks for each tab that shows it.
TEST_F(WindowTest, TheModifiedMarkAndTheCloseQuestionAgree) {
    const QString a = path("a.cl");
    const QString b = path("b.cl");
    WriteAll(a, "a1\n");
    WriteAll(b, "b1\n");
    ModalDriver driver;
    OpenFile(driver, a);
    OpenFile(driver, b);
    ASSERT_EQ(tabCount(), 3); // b (current), a, the untitled tab
    Activate(window());
    tab()->editor()->setFocus();

    // a, which is not the current tab, is read in again: no tab is marked.
    driver.answer(QMessageBox::Yes);
    WriteAll(a, "a2\n");
    ASSERT_TRUE(WaitForBox(driver));
    EXPECT_EQ(window().editorTabAt(1)->getTabSource(), "a2\n");
    EXPECT_EQ(tabText(0), "b.cl");
    EXPECT_EQ(tabText(1), "a.cl");
    ExpectMarksAgree();

    // No keeps the editor's text: the tab is modified.
    // (The box had the focus: the window is made the active one again.)
    Activate(window());
    driver.clear();
    driver.answer(QMessageBox::No);
    WriteAll(a, "a3\n");
    ASSERT_TRUE(WaitForBox(driver));
    EXPECT_EQ(window().editorTabAt(1)->getTabSource(), "a2\n");
    EXPECT_EQ(tabText(1), "a.cl*");
    ExpectMarksAgree();

    // Yes on a file that can no longer be read keeps the text: the tab is modified too.
    Activate(window());
    driver.clear();
    driver.answer(QMessageBox::Yes);
    WriteAll(b, QByteArray("b\0", 2));
    ASSERT_TRUE(WaitForBox(driver, 2));
    EXPECT_EQ(driver.boxes()[1].title, "Warning!");
    EXPECT_EQ(tab()->getTabSource(), "b1\n");
    EXPECT_EQ(tabText(0), "b.cl*");
    ExpectMarksAgree();

    // Exit asks for the two marked tabs; Yes writes the editor's text, Cancel keeps the window
    // and every tab, the saved one included.
    driver.clear();
    driver.answer(QMessageBox::Yes);
    driver.answer(QMessageBox::Cancel);
    action("E&xit")->trigger();
    ASSERT_EQ(driver.boxes().size(), 2u);
    EXPECT_EQ(driver.boxes()[0].text, "'b.cl' has been modified.\nDo you want to save your "
                                      "changes?");
    EXPECT_EQ(driver.boxes()[1].text, "'a.cl' has been modified.\nDo you want to save your "
                                      "changes?");
    EXPECT_EQ(ReadAll(b), "b1\n");
    EXPECT_EQ(ReadAll(a), "a3\n");
    ASSERT_EQ(tabCount(), 3);
    EXPECT_EQ(tabText(0), "b.cl");
    EXPECT_EQ(tabText(1), "a.cl*");
    ExpectMarksAgree();
}
