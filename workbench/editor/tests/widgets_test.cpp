// The find dialog, the go-to-line dialog and the build console: their texts, the find
// buttons' requests, and the console's double click.
#include "editor/FindDialog.h"
#include "editor/GotoLineDialog.h"
#include "editor/QConsoleTextEdit.h"
#include "editor/RYXOpenCLEditor.h"
#include "testing/QtTestApplication.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <memory>

using namespace Zavik::OpenCL::Tools;

// Stands in for the main window's find commands: what they do with the current tab's editor on
// the find dialog's requests, done with one editor.
class StandInMainWindow : public QWidget {
    Q_OBJECT
public:
    // The editor is never shown; the tests look only at its text and its cursor.
    RYXOpenCLEditor editor;
    // Null until take() is called and not owned. The slots read the search text and flags through
    // it, so take() has to come before the first click.
    FindDialog* dialog = nullptr;
    // The names of the slots that ran, in order, which lets a test check both which requests
    // arrived and how often.
    QStringList calls;

    // Takes the requests of `findDialog`.
    void take(FindDialog* findDialog) {
        dialog = findDialog;
        connect(dialog, &FindDialog::findRequested, this, &StandInMainWindow::findText);
        connect(dialog, &FindDialog::replaceRequested, this, &StandInMainWindow::replaceText);
        connect(dialog, &FindDialog::replaceAllRequested, this, &StandInMainWindow::replaceAllText);
    }

private slots:
    void findText() {
        calls << QStringLiteral("findText");
        // The requests are handled without arguments, so text and flags are read from the dialog
        // at the moment of the click.
        editor.findExp(dialog->findField()->text(), dialog->findFlags());
    }
    void replaceText() {
        calls << QStringLiteral("replaceText");
        // Called directly and not through the dialog, so one click on Replace records
        // "replaceText" followed by "findText".
        findText();
        QTextCursor cursor = editor.textCursor();
        if (cursor.hasSelection()) {
            // Inserting with a selected range replaces it, so the match just found gives way to
            // the new text.
            cursor.insertText(dialog->replaceField()->text());
        }
    }
    // Only records the request; the editor's text stays as it is.
    void replaceAllText() { calls << QStringLiteral("replaceAllText"); }
};

namespace {

// Searches nested children too and returns the first button with exactly this text, or null. The
// callers click the result unchecked, so the text must match the button's label to the letter.
QPushButton* buttonNamed(QWidget* parent, const QString& text) {
    for (QPushButton* button : parent->findChildren<QPushButton*>()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

// The texts keep the order in which findChildren lists the labels, so comparing with a fixed list
// checks their order and number as well as their wording.
QStringList texts(const QList<QLabel*>& labels) {
    QStringList all;
    for (const QLabel* label : labels) {
        all << label->text();
    }
    return all;
}

QStringList texts(const QList<QPushButton*>& buttons) {
    QStringList all;
    for (const QPushButton* button : buttons) {
        all << button->text();
    }
    return all;
}

void expectTitleAndSystemMenuOnly(const QWidget& dialog) {
    const Qt::WindowFlags flags = dialog.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
}

TEST(FindDialogTest, ShowsItsTexts) {
    QWidget parent;
    FindDialog dialog(&parent);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Find and Replace"));
    EXPECT_EQ(texts(dialog.findChildren<QLabel*>()),
              QStringList({"Find What:", "Replace With:", "Search Up", "Match Case"}));
    EXPECT_EQ(texts(dialog.findChildren<QPushButton*>()),
              QStringList({"Find Next", "Replace", "Replace All", "Cancel"}));
    for (const QCheckBox* box : dialog.findChildren<QCheckBox*>()) {
        // The captions "Search Up" and "Match Case" are separate labels, as the list above shows,
        // so the boxes themselves carry no text.
        EXPECT_TRUE(box->text().isEmpty());
        EXPECT_FALSE(box->isChecked());
    }
    EXPECT_TRUE(dialog.findField()->text().isEmpty());
    EXPECT_TRUE(dialog.replaceField()->text().isEmpty());
    EXPECT_FALSE(dialog.isModal());
    expectTitleAndSystemMenuOnly(dialog);
}

// Goes through all four combinations of the two boxes, so neither flag can depend on the other:
// none, backward, both, and case-sensitive alone.
TEST(FindDialogTest, FlagsFollowTheCheckBoxes) {
    QWidget parent;
    FindDialog dialog(&parent);
    EXPECT_EQ(dialog.findFlags(), QTextDocument::FindFlags());
    dialog.searchUpBox()->setChecked(true);
    EXPECT_EQ(dialog.findFlags(), QTextDocument::FindFlags(QTextDocument::FindBackward));
    dialog.matchCaseBox()->setChecked(true);
    EXPECT_EQ(dialog.findFlags(), QTextDocument::FindBackward | QTextDocument::FindCaseSensitively);
    dialog.searchUpBox()->setChecked(false);
    EXPECT_EQ(dialog.findFlags(), QTextDocument::FindFlags(QTextDocument::FindCaseSensitively));
}

TEST(FindDialogTest, ButtonsRequestTheirCommands) {
    StandInMainWindow window;
    FindDialog dialog(&window);
    window.take(&dialog);
    window.editor.setPlainText(QStringLiteral("Foo foo FOO"));

    // Forwards and without regard to case.
    dialog.findField()->setText(QStringLiteral("foo"));
    QTest::mouseClick(buttonNamed(&dialog, "Find Next"), Qt::LeftButton);
    EXPECT_EQ(window.calls, QStringList({"findText"}));
    // The words start at 0, 4 and 8. Searching forwards from the start without regard to case,
    // "foo" already matches the "Foo" at 0.
    EXPECT_EQ(window.editor.textCursor().selectionStart(), 0);

    // Backwards and case-sensitively, from the end.
    QTextCursor end = window.editor.textCursor();
    end.movePosition(QTextCursor::End);
    window.editor.setTextCursor(end);
    dialog.searchUpBox()->setChecked(true);
    dialog.matchCaseBox()->setChecked(true);
    QTest::mouseClick(buttonNamed(&dialog, "Find Next"), Qt::LeftButton);
    // Backwards from position 11 the "FOO" at 8 comes first, but its case differs, so the match is
    // the "foo" at 4. A result of 8 would mean that Match Case was ignored, and 0 that Search Up
    // was.
    EXPECT_EQ(window.editor.textCursor().selectionStart(), 4);
    EXPECT_EQ(window.editor.textCursor().selectedText(), QStringLiteral("foo"));

    dialog.replaceField()->setText(QStringLiteral("bar"));
    dialog.searchUpBox()->setChecked(false);
    // With Match Case left on, the forward search would pass over "Foo" and replace the word at 4
    // instead of the one at 0.
    dialog.matchCaseBox()->setChecked(false);
    QTextCursor start = window.editor.textCursor();
    start.setPosition(0);
    window.editor.setTextCursor(start);
    QTest::mouseClick(buttonNamed(&dialog, "Replace"), Qt::LeftButton);
    EXPECT_EQ(window.editor.toPlainText(), QStringLiteral("bar foo FOO"));

    QTest::mouseClick(buttonNamed(&dialog, "Replace All"), Qt::LeftButton);
    // Two searches, then Replace with the search it makes itself, then Replace All: three kinds of
    // request and five entries.
    EXPECT_EQ(window.calls,
              QStringList({"findText", "findText", "replaceText", "findText", "replaceAllText"}));
}

TEST(FindDialogTest, ButtonsNoOneTakesDoNothing) {
    QWidget parent;
    FindDialog dialog(&parent);
    dialog.findField()->setText(QStringLiteral("x"));
    // Nothing is connected to the signals here, so the dialog alone has to cope with the clicks
    // and leave its field unchanged.
    for (const char* name : {"Find Next", "Replace", "Replace All"}) {
        QTest::mouseClick(buttonNamed(&dialog, name), Qt::LeftButton);
    }
    EXPECT_EQ(dialog.findField()->text(), QStringLiteral("x"));
}

TEST(FindDialogTest, CancelHidesAndKeepsTheTexts) {
    StandInMainWindow window;
    FindDialog dialog(&window);
    window.take(&dialog);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClicks(dialog.findField(), QStringLiteral("needle"));
    QTest::keyClicks(dialog.replaceField(), QStringLiteral("thread"));
    dialog.matchCaseBox()->setChecked(true);
    QTest::mouseClick(buttonNamed(&dialog, "Cancel"), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    // Rejected is also the result a new dialog starts with, so it is the visibility check above
    // that shows the button did something.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(window.calls.isEmpty());
    // The same object is shown again: Cancel may only hide it, and showing it must not reset the
    // fields or the boxes.
    dialog.show();
    EXPECT_EQ(dialog.findField()->text(), QStringLiteral("needle"));
    EXPECT_EQ(dialog.replaceField()->text(), QStringLiteral("thread"));
    EXPECT_TRUE(dialog.matchCaseBox()->isChecked());
}

TEST(GotoLineDialogTest, TextsAndTheLineRange) {
    QWidget parent;
    GotoLineDialog dialog(&parent);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("GoTo Line #"));
    EXPECT_EQ(texts(dialog.findChildren<QPushButton*>()), QStringList({"OK", "Cancel"}));
    expectTitleAndSystemMenuOnly(dialog);

    QLabel* instruction = dialog.findChild<QLabel*>();
    ASSERT_NE(instruction, nullptr);
    // The dialog has no instruction of its own; the text depends on the number of lines, so
    // whoever opens it must set it.
    EXPECT_TRUE(instruction->text().isEmpty());

    // As the main window fills it for a 12-line source.
    RYXOpenCLEditor editor;
    QStringList lines;
    for (int i = 0; i < 12; ++i) {
        lines << QStringLiteral("x");
    }
    // Joining puts breaks only between the lines, 11 for 12 lines, so there is no empty thirteenth
    // line to raise the maximum.
    editor.setPlainText(lines.join(QLatin1Char('\n')));
    const int max = editor.getMaxLineNumber();
    EXPECT_EQ(max, 12);
    dialog.setInstructionText(QStringLiteral("Please insert line number (1-%1):").arg(max));
    dialog.lineBox()->setMaximum(max);
    dialog.lineBox()->setValue(1);
    EXPECT_EQ(instruction->text(), QStringLiteral("Please insert line number (1-12):"));

    QSpinBox* box = dialog.lineBox();
    // The test sets only the maximum. That 0 becomes 1 shows that the dialog brings its own
    // minimum, since a plain QSpinBox starts at 0.
    box->setValue(0);
    EXPECT_EQ(box->value(), 1);
    box->setValue(13);
    EXPECT_EQ(box->value(), 12);
    box->setValue(7);
    EXPECT_EQ(box->value(), 7);
}

// A typed number past the last line goes to the last line, whether Return or OK takes it;
// numbers in range are taken as typed.
TEST(GotoLineDialogTest, ANumberPastTheLastLineIsTheLastLine) {
    // 13 is the first number out of range and 12 the last within it. The 24-digit number does not
    // fit into an int, so it must end at the last line without being converted as it stands. No
    // expected line is 1, the value the box starts with, so an ignored entry cannot pass.
    const struct {
        const char* typed;
        int line;
    } cases[] = {{"99", 12}, {"13", 12}, {"7", 7}, {"12", 12}, {"123456789012345678901234", 12}};
    for (const bool byReturn : {true, false}) {
        for (const auto& c : cases) {
            QWidget parent;
            // A new dialog for each entry keeps the result and value of the previous one from
            // passing for this one's.
            GotoLineDialog dialog(&parent);
            dialog.lineBox()->setMaximum(12);
            dialog.lineBox()->setValue(1);
            dialog.show();
            QApplication::setActiveWindow(&dialog);
            dialog.lineBox()->setFocus();
            // Typing then replaces the 1; otherwise "7" would be added to it and make a different
            // number.
            dialog.lineBox()->selectAll();
            QTest::keyClicks(dialog.lineBox(), c.typed);
            if (byReturn) {
                QTest::keyClick(dialog.lineBox(), Qt::Key_Return);
            } else {
                QTest::mouseClick(buttonNamed(&dialog, "OK"), Qt::LeftButton);
            }
            EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.typed;
            EXPECT_EQ(dialog.lineBox()->value(), c.line)
                << c.typed << (byReturn ? " Return" : " OK");
        }
    }
}

// Each open, the first included, selects the line box's number: typing replaces it.
TEST(GotoLineDialogTest, EveryOpenSelectsTheNumberSoThatTypingReplacesIt) {
    QWidget parent;
    GotoLineDialog dialog(&parent);
    // The second number is typed into the same dialog after it was accepted once, which covers a
    // reopening as well as the first open.
    for (const char* typed : {"500", "42"}) {
        dialog.lineBox()->setMaximum(1000);
        dialog.lineBox()->setValue(1);
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        // The keys go to whatever widget the dialog gave the focus to. The test sets neither focus
        // nor selection, because both are what it checks: without them the old 1 would remain
        // among the typed digits.
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        QTest::keyClicks(focused, typed);
        QTest::keyClick(focused, Qt::Key_Return);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.lineBox()->value(), QString(typed).toInt());
    }
}

TEST(GotoLineDialogTest, OkAcceptsAndCancelRejects) {
    QWidget parent;
    GotoLineDialog dialog(&parent);
    dialog.show();
    QTest::mouseClick(buttonNamed(&dialog, "OK"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    // The dialog is opened again after an accept, so it has to be usable more than once.
    dialog.show();
    QTest::mouseClick(buttonNamed(&dialog, "Cancel"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

class ConsoleTest : public testing::Test {
protected:
    void SetUp() override {
        console.resize(500, 200);
        // Text can be selected with the mouse but not edited, so the lines stay as set up.
        console.setTextInteractionFlags(Qt::TextSelectableByMouse);
        // This makes three lines: 0 is the start message, 1 is empty and 2 is the error. The tests
        // address them by these numbers.
        console.setPlainText(QStringLiteral(
            "Build started\n\nkernel.cl:3:12: error: use of undeclared identifier 'x'"));
        console.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&console));
        // The signal passes its text by reference; the list stores a copy, which stays valid after
        // the signal has returned.
        QObject::connect(&console, &QConsoleTextEdit::doubleClickedSignal,
                         [this](QString& line) { seen << line; });
    }

    void doubleClickLine(int line) {
        QTextCursor c(console.document()->findBlockByNumber(line));
        // cursorRect() is in viewport coordinates, which is why the clicks go to the viewport and
        // not to the console. The cursor stands at the start of the line, and two pixels to the
        // right lands on its first character. An empty line has a cursor rectangle too, so it can
        // be clicked in the same way.
        const QPoint at = console.cursorRect(c).center() + QPoint(2, 0);
        // As a window system delivers it: a click, then the double click.
        QTest::mouseClick(console.viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(console.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }

    QConsoleTextEdit console;
    QStringList seen;
};

TEST_F(ConsoleTest, DoubleClickHandsOnTheWholeLine) {
    doubleClickLine(2);
    // Exactly one entry: the single click sent before the double click must not emit the signal.
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0], QStringLiteral("kernel.cl:3:12: error: use of undeclared identifier 'x'"));
    // A text edit normally selects the word under a double click, and the console must not leave
    // such a selection behind.
    EXPECT_FALSE(console.textCursor().hasSelection()) << "no word is selected";

    doubleClickLine(0);
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[1], QStringLiteral("Build started"));
}

TEST_F(ConsoleTest, DoubleClickOnAnEmptyLineHandsOnTheEmptyText) {
    doubleClickLine(1);
    // The signal must come even for a line without text; the size check tells an empty text from
    // no signal at all.
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(seen[0].isEmpty());
}

} // namespace

#include "widgets_test.moc"
