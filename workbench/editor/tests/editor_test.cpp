// The editor widget: gutter widths, indentation keys, the position text, find with wrap-around
// and its two messages, and the switch between the marker gutters.
#include "editor/EditorGutters.h"
#include "editor/RYXOpenCLEditor.h"
#include "testing/ModalDriver.h"
#include "testing/QtTestApplication.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTextBlock>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using namespace Zavik::OpenCL::Tools;
using workbenchtest::AnswerNotices;

namespace {

QString lines(int count) {
    QStringList all;
    for (int i = 1; i <= count; ++i) {
        all << QStringLiteral("line %1").arg(i);
    }
    return all.join(QLatin1Char('\n'));
}

class EditorTest : public testing::Test {
protected:
    void SetUp() override {
        editor = std::make_unique<RYXOpenCLEditor>(nullptr);
        editor->resize(500, 400);
        editor->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    }

    // Text with "|" marking the cursor and an optional "^" marking the selection's anchor.
    void setMarkedText(QString text) {
        // Both indexes are taken while the two markers are still in the text, so the marker that
        // comes second counts the first one and is lowered by one. "a^bc|d" gives anchor 1 and
        // cursor 4, which becomes 3, and that selects "bc" in "abcd". The text must hold a "|".
        int cursor = static_cast<int>(text.indexOf(QLatin1Char('|')));
        int anchor = static_cast<int>(text.indexOf(QLatin1Char('^')));
        if (anchor >= 0 && anchor < cursor) {
            --cursor;
        } else if (anchor > cursor) {
            --anchor;
        }
        text.remove(QLatin1Char('|'));
        text.remove(QLatin1Char('^'));
        editor->setPlainText(text);
        QTextCursor c = editor->textCursor();
        // The first move sets both ends of the selection and the second drags only the cursor,
        // leaving the anchor behind. Without a "^" both moves go to the same place and nothing is
        // selected.
        c.setPosition(anchor >= 0 ? anchor : cursor);
        c.setPosition(cursor, QTextCursor::KeepAnchor);
        editor->setTextCursor(c);
    }

    // Shows the cursor but not the anchor, so a selection left behind by a key would not appear in
    // the compared text.
    QString markedText() const {
        QString text = editor->toPlainText();
        text.insert(editor->textCursor().position(), QLatin1Char('|'));
        return text;
    }

    void placeCursor(int position) {
        QTextCursor c = editor->textCursor();
        c.setPosition(position);
        editor->setTextCursor(c);
    }

    std::unique_ptr<RYXOpenCLEditor> editor;
};

TEST_F(EditorTest, LineNumberGutterWidthFollowsTheDigitsOfTheLineCount) {
    struct Case {
        int lines;
        int gutter;
        int margin;
    };
    // The number gutter takes 10 pixels for each digit and 10 more: one digit gives 20, four
    // digits give 50. The margin adds the 20 pixels of the marker gutter. The last case goes from
    // 1000 lines back to 5, so the widths have to shrink as well as grow.
    for (const Case& c : {Case{1, 20, 40}, Case{9, 20, 40}, Case{10, 30, 50}, Case{99, 30, 50},
                          Case{100, 40, 60}, Case{1000, 50, 70}, Case{5, 20, 40}}) {
        SCOPED_TRACE(c.lines);
        editor->setPlainText(lines(c.lines));
        EXPECT_EQ(editor->getMaxLineNumber(), c.lines);
        EXPECT_EQ(editor->viewport()->geometry().left() - editor->contentsRect().left(), c.margin);
        EXPECT_EQ(editor->getLNWWidth(), c.gutter);
    }
}

TEST_F(EditorTest, GuttersSitLeftOfTheTextAfterAResize) {
    editor->setPlainText(lines(120));
    editor->resize(600, 300);
    // Runs the events that are already queued, so that a layout change following the resize is
    // done before the geometry is read.
    QTest::qWait(0);
    const QRect cr = editor->contentsRect();
    auto* numbers = editor->findChild<RYXLineNumbersWidget*>();
    auto* breakPoints = editor->findChild<RYXBreakPointsWidget*>();
    auto* profiling = editor->findChild<RYXILProfilingPointsWidget*>();
    ASSERT_TRUE(numbers && breakPoints && profiling);
    // 120 lines need three digits, hence the width of 40. The two marker gutters share the same 20
    // pixels at the left edge, which works because at most one of them is switched on.
    EXPECT_EQ(numbers->geometry(), QRect(cr.left() + 20, cr.top(), 40, cr.height()));
    EXPECT_EQ(breakPoints->geometry(), QRect(cr.left(), cr.top(), 20, cr.height()));
    EXPECT_EQ(profiling->geometry(), QRect(cr.left(), cr.top(), 20, cr.height()));
    EXPECT_EQ(editor->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_FALSE(editor->acceptDrops());
}

TEST_F(EditorTest, KeysIndentAndDeindent) {
    struct Case {
        const char* name;
        QString before;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString after;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    // The rows fix these rules. Return repeats the line's leading spaces, not tabs, and adds four
    // if the line's last character is "{", even with the cursor at its start. A "}" on a blank
    // line first removes up to four spaces before the cursor, within that line. After other text
    // it is preceded by the indentation less four, so 8 spaces give 4 and 2 give none, unless the
    // line holds a "{".
    const Case cases[] = {
        {"return after an opening brace", "    if (x) {|", Qt::Key_Return, none,
         "    if (x) {\n        |"},
        {"return after a statement", "    x = 1;|", Qt::Key_Return, none, "    x = 1;\n    |"},
        {"return on a tab-indented line", "\tx = 1;|", Qt::Key_Return, none, "\tx = 1;\n|"},
        {"return in the middle of a line", "  ab|cd", Qt::Key_Return, none, "  ab\n  |cd"},
        {"space after the final brace", "    if (x) { |", Qt::Key_Return, none,
         "    if (x) { \n    |"},
        {"keypad enter", "  {|", Qt::Key_Enter, Qt::KeypadModifier, "  {\n      |"},
        {"return with the cursor left of the indentation", "|    x {", Qt::Key_Return, none,
         "\n        |    x {"},
        {"brace on a line of six spaces", "      |", '}', none, "  }|"},
        {"brace on an empty line", "|", '}', none, "}|"},
        {"brace after an 8-space statement", "        x = 1;|", '}', none, "        x = 1;    }|"},
        {"brace after a 4-space statement", "    x = 1;|", '}', none, "    x = 1;}|"},
        {"brace after a 2-space statement", "  x = 1;|", '}', none, "  x = 1;}|"},
        {"brace on a line holding an opening brace", "        x {|", '}', none, "        x {}|"},
        {"brace at the left of a blank line keeps the line above", "ab\n|      ", '}', none,
         "ab\n}|      "},
        {"tab inserts four spaces", "x|y", Qt::Key_Tab, none, "x    |y"},
        {"tab replaces the selection", "a^bc|d", Qt::Key_Tab, none, "a    |d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setMarkedText(c.before);
        if (c.key == '}') {
            // This overload takes a character, so the key event carries "}" as its text, as a
            // typed brace would.
            QTest::keyClick(editor.get(), '}');
        } else {
            QTest::keyClick(editor.get(), static_cast<Qt::Key>(c.key), c.modifiers);
        }
        EXPECT_EQ(markedText().toStdString(), c.after.toStdString());
    }
}

// Tab is text in the editor; Ctrl+Tab and Ctrl+Shift+Tab take the keyboard past it, on and back,
// leaving the text as it was.
TEST(EditorFocusTest, CtrlTabLeavesTheEditorAndCtrlShiftTabComesBack) {
    QWidget window;
    // Qt's default tab order is the order in which the children are created, so these three must
    // be made as before, editor, after. The window owns them and deletes them with itself.
    auto* before = new QLineEdit(&window);
    auto* editor = new RYXOpenCLEditor(&window);
    auto* after = new QLineEdit(&window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(before);
    layout->addWidget(editor);
    layout->addWidget(after);
    window.show();
    QApplication::setActiveWindow(&window);
    editor->setPlainText(QStringLiteral("x"));
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_Tab, Qt::ControlModifier);
    // Asking the window, not the application, gives the child that has or would get the focus, so
    // the check does not depend on the platform really activating the window.
    EXPECT_EQ(window.focusWidget(), after);
    editor->setFocus();
    // Qt reports Tab pressed with Shift as Key_Backtab, so the way back is sent as that key.
    QTest::keyClick(editor, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(window.focusWidget(), before);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("x"));
}

TEST_F(EditorTest, PositionTextFollowsTheCursor) {
    editor->setPlainText(lines(20));
    placeCursor(0);
    EXPECT_EQ(editor->getPositionText(), QStringLiteral("Ln 1    Col 1"));

    // Blocks count from 0 while the position text counts lines and columns from 1: block 11 plus
    // three characters reads "Ln 12    Col 4".
    const int line12 = editor->document()->findBlockByNumber(11).position();
    placeCursor(line12 + 3);
    EXPECT_EQ(editor->getPositionText(), QStringLiteral("Ln 12    Col 4"));

    // A receiver connected after the editor sees the new text already.
    QString seen;
    QObject::connect(editor.get(), &QPlainTextEdit::cursorPositionChanged,
                     [&] { seen = editor->getPositionText(); });
    QTest::keyClick(editor.get(), Qt::Key_Down);
    EXPECT_EQ(seen, QStringLiteral("Ln 13    Col 4"));

    // The current line carries the light-grey band across the full width.
    const auto selections = editor->extraSelections();
    ASSERT_EQ(selections.size(), 1);
    EXPECT_EQ(selections[0].format.background().color(), QColor(0xc0, 0xc0, 0xc0));
    EXPECT_TRUE(selections[0].format.boolProperty(QTextFormat::FullWidthSelection));
    EXPECT_EQ(selections[0].cursor.blockNumber(), 12);
    EXPECT_FALSE(selections[0].cursor.hasSelection());
}

TEST_F(EditorTest, FindWalksTheMatchesAndReportsTheStartingPoint) {
    editor->setPlainText(QStringLiteral("alpha beta\nAlpha gamma"));
    placeCursor(0);
    // Each call passes the same text and flags, which continues the running search; changing
    // either would start a new one and lose the starting point.
    auto find = [&] {
        bool found = false;
        auto boxes = AnswerNotices([&] { found = editor->findExp("alpha", {}); });
        EXPECT_TRUE(found);
        return boxes;
    };

    EXPECT_TRUE(find().empty());
    // The search begins at the cursor itself, so a match that starts right there counts. It
    // becomes the starting point that a later call can come back to.
    EXPECT_EQ(editor->textCursor().selectionStart(), 0);
    EXPECT_TRUE(find().empty());
    // "alpha beta" and its newline take 11 characters, so the second match starts at 11. It is
    // written "Alpha", which shows that a search without flags ignores case.
    EXPECT_EQ(editor->textCursor().selectionStart(), 11);

    auto boxes = find();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Message"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Find reached the starting point of the search."));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
    // The third call wraps round to the first match. It still selects the match and returns true;
    // the message is only added to that.
    EXPECT_EQ(editor->textCursor().selectionStart(), 0);

    // The fourth call is a new search from the cursor.
    EXPECT_TRUE(find().empty());
    EXPECT_EQ(editor->textCursor().selectionStart(), 11);
}

TEST_F(EditorTest, FindThatMatchesNothingWarnsAndKeepsTheCursor) {
    editor->setPlainText(QStringLiteral("alpha beta"));
    placeCursor(5);
    // Starts as true, so that the false expected below can come only from findExp.
    bool found = true;
    auto boxes = AnswerNotices([&] { found = editor->findExp("zeta", {}); });
    EXPECT_FALSE(found);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Message"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Exp not found in document"));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    // The search looks through the whole text, and a failure must still leave the cursor where it
    // was, with nothing selected.
    EXPECT_EQ(editor->textCursor().position(), 5);
    EXPECT_FALSE(editor->textCursor().hasSelection());

    // An empty text is ignored without a word.
    boxes = AnswerNotices([&] { found = editor->findExp(QString(), {}); });
    EXPECT_FALSE(found);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(editor->textCursor().position(), 5);
}

TEST_F(EditorTest, FindBackwardsWrapsToTheEnd) {
    editor->setPlainText(QStringLiteral("ab ab ab"));
    placeCursor(0);
    // The matches start at 0, 3 and 6. Nothing lies before position 0, so the first backward
    // search wraps to the end and selects the match at 6. Wrapping alone brings no message, since
    // the starting point is the first match found and not the cursor.
    auto boxes =
        AnswerNotices([&] { EXPECT_TRUE(editor->findExp("ab", QTextDocument::FindBackward)); });
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(editor->textCursor().selectionStart(), 6);
    AnswerNotices([&] { EXPECT_TRUE(editor->findExp("ab", QTextDocument::FindBackward)); });
    EXPECT_EQ(editor->textCursor().selectionStart(), 3);
}

TEST_F(EditorTest, ChangingTheFlagsStartsANewSearch) {
    editor->setPlainText(QStringLiteral("Alpha alpha"));
    placeCursor(0);
    AnswerNotices([&] { EXPECT_TRUE(editor->findExp("alpha", {})); });
    EXPECT_EQ(editor->textCursor().selectionStart(), 0);

    // Case-sensitive from here: a new search whose first match is the second word, so coming
    // back to it reports the starting point.
    const auto flags = QTextDocument::FindCaseSensitively;
    auto boxes = AnswerNotices([&] { EXPECT_TRUE(editor->findExp("alpha", flags)); });
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(editor->textCursor().selectionStart(), 6);
    // The match at 6 is the only one in this case, so the search wraps straight back to it. If the
    // change of flags had kept 0 as the starting point, no message would appear here.
    boxes = AnswerNotices([&] { EXPECT_TRUE(editor->findExp("alpha", flags)); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Find reached the starting point of the search."));
    EXPECT_EQ(editor->textCursor().selectionStart(), 6);
}

TEST_F(EditorTest, AtMostOneMarkerGutterIsOn) {
    auto* breakPoints = editor->findChild<RYXBreakPointsWidget*>();
    auto* profiling = editor->findChild<RYXILProfilingPointsWidget*>();
    ASSERT_TRUE(breakPoints && profiling);
    // A gutter that is off hides itself when it is painted, so the paints still queued after
    // showing the editor have to run before visibility is checked.
    QTest::qWait(0);
    EXPECT_FALSE(breakPoints->isVisible());
    EXPECT_FALSE(profiling->isVisible());

    editor->setDebbugerActive(true);
    EXPECT_TRUE(editor->isDebuggerActive());
    EXPECT_TRUE(breakPoints->isVisible());

    editor->setAnalyzerActive(true);
    EXPECT_TRUE(editor->isAnalyzerActive());
    EXPECT_FALSE(editor->isDebuggerActive());
    EXPECT_TRUE(profiling->isVisible());
    // The breakpoint gutter hides itself when it is next painted.
    breakPoints->repaint();
    EXPECT_FALSE(breakPoints->isVisible());

    // Switching the analyzer off leaves both modes off; the debugger mode that was on before it
    // does not come back.
    editor->setAnalyzerActive(false);
    EXPECT_FALSE(editor->isAnalyzerActive());
    EXPECT_FALSE(editor->isDebuggerActive());
    profiling->repaint();
    EXPECT_FALSE(profiling->isVisible());
}

} // namespace

namespace {

// A source of `count` lines, each with two matches of "idx" (in two cases).
QString sourceWithMatches(int count) {
    QString text;
    for (int i = 0; i < count; ++i) {
        text += QStringLiteral("    out[idx] = in[IDX + %1];\n").arg(i);
    }
    return text;
}

} // namespace

// A large text goes in whole, as setPlainText puts it: unmodified, no history, cursor at the
// start, and its end told once.
TEST_F(EditorTest, LargeTextGoesInWholeAndUnmodified) {
    editor->setPlainText(QStringLiteral("before"));
    // Gives the document an undo step and a modified state first, so that the checks in the loop
    // prove that loading clears both.
    QTextCursor(editor->document()).insertText(QStringLiteral("x"));
    ASSERT_TRUE(editor->document()->isUndoAvailable());
    int finished = 0;
    QObject::connect(editor.get(), &RYXOpenCLEditor::bulkEditFinished, [&] { ++finished; });
    // The first text ends in an empty block, the second, one character shorter, in a line without
    // its newline. The short one comes last, replacing a much larger document.
    for (const QString& text : {sourceWithMatches(20000), sourceWithMatches(20000).chopped(1),
                                QStringLiteral("short\ntext")}) {
        finished = 0;
        // The checks follow at once without waiting for events, so the whole text has to be in,
        // and the bulk edit over, by the time this returns.
        editor->setTextInSlices(text);
        EXPECT_EQ(editor->toPlainText(), text);
        EXPECT_EQ(editor->document()->blockCount(), text.count(QLatin1Char('\n')) + 1);
        EXPECT_FALSE(editor->document()->isModified());
        EXPECT_FALSE(editor->document()->isUndoAvailable());
        EXPECT_EQ(editor->textCursor().position(), 0);
        EXPECT_FALSE(editor->isBulkEditing());
        // The short text, 10 characters long, goes in without a bulk edit and so without the
        // signal. The 1000 here only tells this test's texts apart; it is not the editor's own
        // limit.
        EXPECT_EQ(finished, text.size() > 1000 ? 1 : 0);
    }
}

// Replace All over many lines (many steps of the history) replaces every match in any case, and
// Undo and Redo take it back and forth as one step; typing after it keeps that, an edit made
// where it was undone ends it.
TEST_F(EditorTest, ReplaceAllOverManyLinesIsOneStepForUndoAndRedo) {
    const QString original = sourceWithMatches(12000);
    editor->setPlainText(original);
    // Puts an ordinary step into the history ahead of Replace All, to show later that undoing the
    // replacement stops before it.
    QTextCursor(editor->document()).insertText(QStringLiteral("// start\n"));
    const QString typed = QStringLiteral("// start\n") + original;
    QString replaced = typed;
    // The replacement contains the searched text itself. Like QString::replace, the editor must go
    // on after what it has inserted, or it would match its own output again.
    replaced.replace(QStringLiteral("idx"), QStringLiteral("index_idx"), Qt::CaseInsensitive);

    // 12000 lines with two matches each make 24000. "iDx" is written like neither of the forms in
    // the text, so both are found only when case is ignored.
    EXPECT_EQ(editor->replaceAll(QStringLiteral("iDx"), QStringLiteral("index_idx")), 24000);
    EXPECT_EQ(editor->toPlainText(), replaced);
    EXPECT_FALSE(editor->isBulkEditing());

    editor->undoEdit();
    EXPECT_EQ(editor->toPlainText(), typed);
    editor->redoEdit();
    EXPECT_EQ(editor->toPlainText(), replaced);

    // Typed on top: one Undo takes the typing, the next the whole Replace All, the next the
    // edit before it.
    QTextCursor end(editor->document());
    end.movePosition(QTextCursor::End);
    end.insertText(QStringLiteral("tail"));
    editor->undoEdit();
    EXPECT_EQ(editor->toPlainText(), replaced);
    // The shortcut has to behave like undoEdit and take back all the replacements together, not
    // just the last step in the document's history.
    QTest::keyClick(editor.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editor->toPlainText(), typed);
    editor->undoEdit();
    EXPECT_EQ(editor->toPlainText(), original);

    // Redone, undone as a whole, then an edit where it was: Redo has nothing of it left.
    editor->redoEdit();
    // The text was back at the original, so the first Redo returns the "// start" line and this
    // second one the whole Replace All.
    editor->redoEdit();
    EXPECT_EQ(editor->toPlainText(), replaced);
    editor->undoEdit();
    EXPECT_EQ(editor->toPlainText(), typed);
    // An edit made after an undo discards what could be redone. The redoEdit that follows must
    // therefore change nothing, and the undoEdit after it takes away only "new ".
    QTextCursor(editor->document()).insertText(QStringLiteral("new "));
    editor->redoEdit();
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("new ") + typed);
    editor->undoEdit();
    EXPECT_EQ(editor->toPlainText(), typed);
}

TEST_F(EditorTest, ReplaceAllCases) {
    // The first row shows that inserted text is not searched again: "a" becomes "aa" once, for a
    // count of 2. An empty search text replaces nothing and counts 0, while an empty replacement
    // deletes the matches and keeps the newline between them.
    const struct {
        const char* text;
        const char* find;
        const char* replacement;
        const char* result;
        int count;
    } cases[] = {
        {"a b A", "a", "aa", "aa b aa", 2},
        {"abc", "x", "y", "abc", 0},
        {"ab\nab", "ab", "", "\n", 2},
        {"abc", "", "y", "abc", 0},
    };
    for (const auto& c : cases) {
        editor->setPlainText(QString::fromUtf8(c.text));
        EXPECT_EQ(editor->replaceAll(QString::fromUtf8(c.find), QString::fromUtf8(c.replacement)),
                  c.count)
            << c.text;
        EXPECT_EQ(editor->toPlainText(), QString::fromUtf8(c.result)) << c.text;
        // Also runs after the rows that replaced nothing. setPlainText has cleared the history, so
        // the undo must then leave the text as it is.
        editor->undoEdit();
        EXPECT_EQ(editor->toPlainText(), QString::fromUtf8(c.text)) << c.text;
    }
}

TEST_F(EditorTest, GoToLineFindsTheLineByItsNumber) {
    editor->setTextInSlices(lines(50000));
    const struct {
        int line;
        int block;
    } cases[] = {{1, 0}, {2, 1}, {49999, 49998}, {50000, 49999}, {60000, 49999}, {0, 0}};
    for (const auto& c : cases) {
        editor->goToLine(c.line);
        EXPECT_EQ(editor->textCursor().blockNumber(), c.block) << c.line;
        EXPECT_EQ(editor->textCursor().positionInBlock(), 0) << c.line;
    }
}
