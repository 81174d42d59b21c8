// The breakpoint and profiling-point gutters: clicks, the editor's records and signals, what
// the breakpoint gutter paints, and the cursor following the debugger. Also the line numbers.
#include "editor/EditorGutters.h"
#include "editor/RYXOpenCLEditor.h"
#include "testing/QtTestApplication.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <memory>

using namespace Zavik::OpenCL::Tools;

namespace {

// The background of the gutters, so a pixel of this colour means that nothing is drawn there.
// Colours are compared exactly, which works only for pixels away from antialiased edges.
const QColor kGrey(0xc0, 0xc0, 0xc0);
const QColor kRed(0xff, 0x00, 0x00);
const QColor kBlue(0x00, 0x00, 0xff);
const QColor kYellow(0xff, 0xff, 0x00);

class GutterTest : public testing::Test {
protected:
    void SetUp() override {
        editor = std::make_unique<RYXOpenCLEditor>(nullptr);
        editor->resize(400, 300);
        editor->setPlainText(QStringLiteral("first\nsecond\nthird"));
        editor->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
        gutter = editor->findChild<RYXBreakPointsWidget*>();
        profiling = editor->findChild<RYXILProfilingPointsWidget*>();
        numbers = editor->findChild<RYXLineNumbersWidget*>();
        ASSERT_TRUE(gutter && profiling && numbers);
    }

    // Top of a 1-based line in the gutters' coordinates, which share the text's vertical origin.
    int lineTop(int line) const {
        // The line has to exist, since a block number past the end gives an invalid block. Tests
        // that need a place below the text add line heights to the top of the last line instead.
        QTextCursor c(editor->document()->findBlockByNumber(line - 1));
        return editor->cursorRect(c).top();
    }
    // Taken as the distance between two tops, so it needs a document of at least two lines and an
    // unwrapped first line.
    int lineHeight() const { return lineTop(2) - lineTop(1); }

    void click(QWidget* widget, int y, Qt::MouseButton button = Qt::LeftButton) {
        // x 10 is the middle of the 20-pixel marker gutters, so only the height decides which line
        // is hit.
        QTest::mouseClick(widget, button, Qt::NoModifier, QPoint(10, y));
    }

    // grab() runs the gutter's paint code at once, so the image shows the present state without
    // waiting for events. What the gutter does while painting, such as moving the cursor to a
    // debugged line, happens here too.
    QImage paintedGutter() { return gutter->grab().toImage(); }

    // The middle of the line's circle.
    static QColor circleCentre(const QImage& image, int top) {
        // The circle sits in the line's top 19 pixels, 0 to 18, so 9 is its middle in both
        // directions.
        return image.pixelColor(9, top + 9);
    }

    // The circle's antialiased left edge lies within the first few pixels of the line's middle.
    static bool redEdge(const QImage& image, int top) {
        for (int x = 0; x < 5; ++x) {
            const QColor p = image.pixelColor(x, top + 9);
            // Grey has equal parts and gives a difference of 0, while pure red gives 255. An edge
            // pixel mixed half and half comes to about 128 and still counts as red.
            if (p.red() - p.green() > 100 && p.red() - p.blue() > 100) {
                return true;
            }
        }
        return false;
    }

    // The arrow's shaft runs at the truncated middle of the line's top 19 pixels.
    static int shaftY(int top) { return static_cast<int>(top + 9.5); }

    std::unique_ptr<RYXOpenCLEditor> editor;
    // The three gutters are children of the editor and are deleted with it, so these pointers own
    // nothing.
    RYXBreakPointsWidget* gutter = nullptr;
    RYXILProfilingPointsWidget* profiling = nullptr;
    RYXLineNumbersWidget* numbers = nullptr;
};

TEST_F(GutterTest, LineUnderAPosition) {
    const int h = lineHeight();
    ASSERT_GT(h, 0);
    EXPECT_EQ(editor->getBlockAt(lineTop(1)), 1);
    EXPECT_EQ(editor->getBlockAt(lineTop(1) + h - 1), 1);
    EXPECT_EQ(editor->getBlockAt(lineTop(2)), 2);
    EXPECT_EQ(editor->getBlockAt(lineTop(3) + h / 2), 3);
    EXPECT_EQ(editor->getBlockAt(lineTop(3) + 10 * h), 3) << "below the last line";
    EXPECT_EQ(editor->getBlockAt(lineTop(1) - 1), 0) << "above the first line";
}

TEST_F(GutterTest, ClicksBeforeAnyRecordsChangeNothing) {
    editor->setDebbugerActive(true);
    QSignalSpy requests(gutter, &RYXBreakPointsWidget::breakPointToggleRequested);
    QSignalSpy changes(editor.get(), &RYXOpenCLEditor::breakPointChanged);
    click(gutter, lineTop(1) + 2);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0][0].toUInt(), 1u);
    EXPECT_EQ(changes.size(), 0);
    EXPECT_TRUE(editor->breakPoints().isEmpty());
}

TEST_F(GutterTest, ClicksToggleBreakPointsOfLinesThatHaveARecord) {
    editor->setDebbugerActive(true);
    editor->createValidBreakPoints({false, true, false});
    QSignalSpy changes(editor.get(), &RYXOpenCLEditor::breakPointChanged);

    QImage image = paintedGutter();
    EXPECT_EQ(circleCentre(image, lineTop(1)), kGrey) << "hollow circle";
    EXPECT_TRUE(redEdge(image, lineTop(1))) << "its edge";
    EXPECT_EQ(circleCentre(image, lineTop(2)), kGrey) << "no circle on an invalid line";
    EXPECT_FALSE(redEdge(image, lineTop(2)));

    click(gutter, lineTop(1) + 3);
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0][0].toUInt(), 1u);
    EXPECT_TRUE(changes[0][1].toBool());
    EXPECT_EQ(circleCentre(paintedGutter(), lineTop(1)), kRed) << "filled circle";

    // Validity decides only whether a circle is drawn. A line that has a record can be toggled and
    // is reported as changed even when it is not valid.
    click(gutter, lineTop(2) + 3);
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes[1][0].toUInt(), 2u);
    EXPECT_TRUE(changes[1][1].toBool());
    EXPECT_EQ(circleCentre(paintedGutter(), lineTop(2)), kGrey) << "set, yet still not drawn";

    // Three records cover lines 1 and 2 only.
    click(gutter, lineTop(3) + 3);
    EXPECT_EQ(changes.size(), 2);

    click(gutter, lineTop(1) + 3);
    ASSERT_EQ(changes.size(), 3);
    EXPECT_FALSE(changes[2][1].toBool());
    EXPECT_EQ(circleCentre(paintedGutter(), lineTop(1)), kGrey);
}

TEST_F(GutterTest, ClickBelowTheLastLineActsOnTheLastLine) {
    editor->setDebbugerActive(true);
    editor->createValidBreakPoints({false, true, true, true});
    QSignalSpy changes(editor.get(), &RYXOpenCLEditor::breakPointChanged);
    click(gutter, lineTop(3) + 5 * lineHeight());
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0][0].toUInt(), 3u);
}

TEST_F(GutterTest, AClickAboveTheFirstLineTogglesNothing) {
    editor->setDebbugerActive(true);
    editor->createValidBreakPoints({true, true, true});
    ASSERT_GT(lineTop(1), 0) << "the document has a margin above its first line";
    QSignalSpy requests(gutter, &RYXBreakPointsWidget::breakPointToggleRequested);
    QSignalSpy changes(editor.get(), &RYXOpenCLEditor::breakPointChanged);
    click(gutter, 0);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0][0].toUInt(), 0u);
    EXPECT_EQ(changes.size(), 0);
    EXPECT_FALSE(editor->breakPoints()[0].set);
}

TEST_F(GutterTest, OnlyTheLeftButtonCounts) {
    editor->setDebbugerActive(true);
    editor->createValidBreakPoints({false, true, true});
    QSignalSpy requests(gutter, &RYXBreakPointsWidget::breakPointToggleRequested);
    QSignalSpy profilingRequests(profiling,
                                 &RYXILProfilingPointsWidget::ProfilingPointToggleRequested);
    QSignalSpy changes(editor.get(), &RYXOpenCLEditor::breakPointChanged);
    click(gutter, lineTop(1) + 3, Qt::RightButton);
    click(gutter, lineTop(1) + 3, Qt::MiddleButton);
    EXPECT_EQ(requests.size(), 0);
    EXPECT_EQ(changes.size(), 0);

    editor->setAnalyzerActive(true);
    click(profiling, lineTop(1) + 3, Qt::RightButton);
    EXPECT_EQ(profilingRequests.size(), 0);
}

TEST_F(GutterTest, ProfilingPointClicksAreAskedForAndIgnored) {
    // Nothing ever gives the editor profiling-point records, so a click only asks.
    editor->setAnalyzerActive(true);
    ASSERT_TRUE(profiling->isVisible());
    QSignalSpy requests(profiling, &RYXILProfilingPointsWidget::ProfilingPointToggleRequested);
    QSignalSpy changes(editor.get(), &RYXOpenCLEditor::ILProfilingPointChanged);
    click(profiling, lineTop(2) + 3);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0][0].toInt(), 2);
    EXPECT_EQ(changes.size(), 0);
    // Neither number names a line, and the call has to return quietly for a negative one as well
    // as for 0.
    editor->toggleILProfilingPoint(-1);
    editor->toggleILProfilingPoint(0);
    EXPECT_EQ(changes.size(), 0);

    const QImage image = profiling->grab().toImage();
    // Column 9 is where the breakpoint gutter has the middle of its circles. Looking at every
    // third row is enough, since a mark of that size covers several rows.
    for (int y = 0; y < image.height(); y += 3) {
        ASSERT_EQ(image.pixelColor(9, y), kGrey) << "y " << y;
    }
}

TEST_F(GutterTest, SetBreakPointsSetsListedLinesInRangeSilently) {
    editor->setDebbugerActive(true);
    editor->createValidBreakPoints({false, true, false});
    QSignalSpy changes(editor.get(), &RYXOpenCLEditor::breakPointChanged);
    editor->setBreakPoints({1u, 7u});
    EXPECT_EQ(changes.size(), 0);
    ASSERT_EQ(editor->breakPoints().size(), 3);
    EXPECT_TRUE(editor->breakPoints()[1].set);
    EXPECT_TRUE(editor->breakPoints()[1].valid);
    EXPECT_FALSE(editor->breakPoints()[2].set);
    EXPECT_FALSE(editor->breakPoints()[2].valid);
    EXPECT_EQ(circleCentre(paintedGutter(), lineTop(1)), kRed);

    // A new list of valid lines starts with nothing set.
    editor->createValidBreakPoints({false, true, true, true});
    ASSERT_EQ(editor->breakPoints().size(), 4);
    for (const RYXBreakPoint& record : editor->breakPoints()) {
        EXPECT_FALSE(record.set);
    }
}

TEST_F(GutterTest, ArrowsMarkTheDebuggedLinesWithTheWorkItemOnTop) {
    editor->setDebbugerActive(true);
    // Marking no line as valid keeps circles out of the image, so the sampled pixels can come only
    // from arrows. An arrow needs a record for its line but not a valid one.
    editor->createValidBreakPoints({false, false, false, false});
    editor->setWorkGroupLineNumber(2);
    editor->setWorkItemLineNumber(2);
    QImage image = paintedGutter();
    const int shaft = shaftY(lineTop(2));
    EXPECT_EQ(image.pixelColor(8, shaft), kYellow) << "thin work-item arrow on top";
    EXPECT_EQ(image.pixelColor(8, shaft - 3), kBlue) << "thick work-group arrow below it";
    EXPECT_EQ(image.pixelColor(8, shaft + 2), kBlue);
    EXPECT_EQ(image.pixelColor(1, shaft), kGrey) << "the shaft starts at x 3";
    EXPECT_EQ(image.pixelColor(8, shaftY(lineTop(1))), kGrey);

    editor->setWorkGroupLineNumber(3);
    image = paintedGutter();
    EXPECT_EQ(image.pixelColor(8, shaftY(lineTop(2))), kYellow);
    EXPECT_EQ(image.pixelColor(8, shaftY(lineTop(2)) - 3), kGrey);
    EXPECT_EQ(image.pixelColor(8, shaftY(lineTop(3)) - 3), kBlue);

    editor->clearBreakPoints();
    image = paintedGutter();
    EXPECT_EQ(image.pixelColor(8, shaftY(lineTop(2))), kGrey) << "no records, no arrows";
    EXPECT_EQ(image.pixelColor(8, shaftY(lineTop(3)) - 3), kGrey);
}

TEST_F(GutterTest, ArrowsAndCirclesOnlyOnLinesWithARecord) {
    editor->setDebbugerActive(true);
    editor->createValidBreakPoints({true, true, true});
    editor->setWorkItemLineNumber(3);
    const QImage image = paintedGutter();
    EXPECT_TRUE(redEdge(image, lineTop(2)));
    EXPECT_FALSE(redEdge(image, lineTop(3)));
    EXPECT_EQ(image.pixelColor(8, shaftY(lineTop(3))), kGrey);
}

TEST_F(GutterTest, CursorFollowsTheDebuggerLines) {
    editor->setPlainText(QStringLiteral("a\nbb\nccc\ndddd"));
    editor->setDebbugerActive(true);
    auto placeCursor = [&](int line, int column) {
        QTextCursor c = editor->textCursor();
        c.setPosition(editor->document()->findBlockByNumber(line - 1).position() + column);
        editor->setTextCursor(c);
    };
    auto expectCursorAt = [&](int line) {
        EXPECT_EQ(editor->textCursor().blockNumber() + 1, line);
        EXPECT_EQ(editor->textCursor().positionInBlock(), 0);
    };
    placeCursor(1, 1);

    // Each setter repaints the editor at once, its breakpoint gutter included.
    editor->setWorkItemLineNumber(3);
    expectCursorAt(3);
    editor->setWorkGroupLineNumber(2);
    expectCursorAt(2);

    // Lines already followed do not pull the cursor back.
    placeCursor(4, 2);
    // Sets the value the work item already has. With no change to follow, neither this call nor
    // the extra repaint may move the cursor from where the user put it.
    editor->setWorkItemLineNumber(3);
    gutter->repaint();
    EXPECT_EQ(editor->textCursor().blockNumber(), 3);
    EXPECT_EQ(editor->textCursor().positionInBlock(), 2);
}

TEST_F(GutterTest, OnePaintFollowsOneChangedLineWorkItemFirst) {
    editor->setPlainText(QStringLiteral("a\nbb\nccc\ndddd"));
    // Neither line is followed while the gutter is off...
    editor->setWorkGroupLineNumber(2);
    editor->setWorkItemLineNumber(4);
    EXPECT_EQ(editor->textCursor().blockNumber(), 0);
    // ...and switching it on paints it once.
    editor->setDebbugerActive(true);
    EXPECT_EQ(editor->textCursor().blockNumber(), 3);
    gutter->repaint();
    EXPECT_EQ(editor->textCursor().blockNumber(), 1);
}

TEST_F(GutterTest, CursorStaysWhileTheDebuggerGutterIsOff) {
    editor->setWorkItemLineNumber(3);
    // Tries a repaint of the gutter and then a rendering of the whole editor; neither may follow
    // the line while the debugger mode is off.
    gutter->repaint();
    editor->grab();
    EXPECT_EQ(editor->textCursor().blockNumber(), 0);
    EXPECT_FALSE(gutter->isVisible());
}

TEST_F(GutterTest, LineNumbersArePaintedRightAlignedOnVisibleLinesOnly) {
    const QImage image = numbers->grab().toImage();
    // Counts the dark pixels in the rows from top up to but not including bottom, cut to the
    // image, and notes the rightmost column that has one. The background grey is 192 in each part,
    // well above the limit of 80, so only the digits count.
    auto darkIn = [&](int top, int bottom, int* rightmost) {
        int count = 0;
        for (int y = std::max(top, 0); y < std::min(bottom, image.height()); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor p = image.pixelColor(x, y);
                if (p.red() < 80 && p.green() < 80 && p.blue() < 80) {
                    ++count;
                    if (rightmost != nullptr) {
                        *rightmost = std::max(*rightmost, x);
                    }
                }
            }
        }
        return count;
    };
    const int h = lineHeight();
    for (int line = 1; line <= 3; ++line) {
        int rightmost = -1;
        EXPECT_GT(darkIn(lineTop(line), lineTop(line) + h, &rightmost), 0) << "line " << line;
        // The last dark column must lie within four pixels of the right edge, which means x 16 or
        // more in the 20-pixel gutter of a three-line text. Starting from -1 makes a line without
        // digits fail here too.
        EXPECT_GE(rightmost, image.width() - 4) << "line " << line;
    }
    EXPECT_EQ(darkIn(lineTop(3) + h, image.height(), nullptr), 0);
    // The background is the light grey in every other pixel.
    const QColor a = image.pixelColor(0, image.height() - 1);
    const QColor b = image.pixelColor(1, image.height() - 1);
    // Exactly one of two neighbouring pixels may be grey. They are taken from the bottom row,
    // which lies below the last line and so holds no digits.
    EXPECT_TRUE((a == kGrey) != (b == kGrey));
}

} // namespace

// F8 in the editor toggles the breakpoint of the cursor's line as a click on that line in the
// gutter does, while the gutter shows (the debugger's mode); the gutter's tip tells the key.
TEST_F(GutterTest, F8TogglesTheBreakPointOfTheCursorsLine) {
    // The records are made before the debugger mode is switched on, so the first F8 is ignored
    // because of the mode and not for want of a record.
    editor->createValidBreakPoints({false, true, false});
    QSignalSpy changes(editor.get(), &RYXOpenCLEditor::breakPointChanged);
    editor->setFocus();
    QTest::keyClick(editor.get(), Qt::Key_F8);
    EXPECT_EQ(changes.size(), 0) << "no breakpoints outside the debugger's mode";

    editor->setDebbugerActive(true);
    const struct {
        int line;
        bool set;
    } presses[] = {{1, true}, {1, false}, {2, true}};
    for (const auto& press : presses) {
        editor->setTextCursor(QTextCursor(editor->document()->findBlockByNumber(press.line - 1)));
        QTest::keyClick(editor.get(), Qt::Key_F8);
        ASSERT_EQ(changes.size(), 1) << press.line;
        EXPECT_EQ(changes[0][0].toUInt(), static_cast<uint>(press.line));
        EXPECT_EQ(changes[0][1].toBool(), press.set) << press.line;
        // Emptying the spy lets each round expect exactly one change and read it at index 0.
        changes.clear();
    }
    EXPECT_EQ(circleCentre(paintedGutter(), lineTop(1)), kGrey) << "set and cleared again";
    EXPECT_TRUE(gutter->toolTip().contains("F8"));
}
