// The highlighter on a bare document: which characters get which colour and weight, and how
// block comments carry over lines.
#include "editor/RYXHighlighter.h"
#include "testing/QtTestApplication.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace Zavik::OpenCL::Tools;

namespace {

// What a test expects of one character. An unset member is a demand of its own: the format must
// then lack that property, so a format with an explicit normal weight does not match a Look
// without a weight.
struct Look {
    std::optional<QColor> colour; // none: not coloured
    std::optional<int> weight;    // none: weight not set
};

const Look kPlain{};
const Look kCall{QColor(0x00, 0x80, 0x80), QFont::Medium};
// The normal weight is spelled out, so a keyword whose format carries no weight at all fails the
// comparison. The same goes for types and qualifiers.
const Look kKeyword{QColor(0x00, 0x00, 0xff), QFont::Normal};
const Look kType{QColor(0x00, 0x00, 0x80), QFont::Normal};
const Look kQualifier{QColor(0x80, 0x00, 0x80), QFont::Normal};
const Look kBuiltin{QColor(0x80, 0x80, 0x00), QFont::Medium};
// Quotes and comments must leave the weight unset; only their colour is given.
const Look kQuote{QColor(0xff, 0x00, 0x00), std::nullopt};
const Look kComment{QColor(0x00, 0x80, 0x00), std::nullopt};

// A syntax highlighter puts its colours into the layout of each block and not into the document's
// own character formats, so they are read from there. Ranges are half open: one with start 4 and
// length 3 covers columns 4 to 6. A column that no range covers gets an empty format, which
// describes as "plain". The line must exist, because an invalid block has no layout.
QTextCharFormat formatAt(const QTextDocument& doc, int line, int column) {
    const QTextBlock block = doc.findBlockByNumber(line);
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        if (column >= range.start && column < range.start + range.length) {
            return range.format;
        }
    }
    return QTextCharFormat();
}

// Turns a format into text so that a failed comparison prints something readable. It asks whether
// each property is present, since the getters return a default for a missing one and would hide
// the difference between "not set" and "set to the default".
std::string describe(const QTextCharFormat& f) {
    std::string text = f.hasProperty(QTextFormat::ForegroundBrush)
                           ? f.foreground().color().name().toStdString()
                           : std::string("plain");
    if (f.hasProperty(QTextFormat::FontWeight)) {
        text += " weight " + std::to_string(f.fontWeight());
    }
    return text;
}

// The wording must stay the same as in the overload for formats, because the two results are
// compared as strings: kComment gives "#008000" and kPlain gives "plain" on both sides.
std::string describe(const Look& look) {
    std::string text = look.colour ? look.colour->name().toStdString() : std::string("plain");
    if (look.weight) {
        text += " weight " + std::to_string(*look.weight);
    }
    return text;
}

// Every character of `what` (its n-th occurrence in the text) on the given line looks alike.
void expectLook(const QTextDocument& doc, int line, const QString& what, int occurrence,
                const Look& look) {
    const QString text = doc.findBlockByNumber(line).text();
    qsizetype at = -1;
    // Occurrences count from 0, and starting at -1 makes the first search begin at column 0. For
    // "k" with occurrence 1 in "__kernel void k(" the first pass stops at column 2, inside
    // "__kernel", and the second at column 14, the function's name.
    for (int i = 0; i <= occurrence; ++i) {
        at = text.indexOf(what, at + 1);
    }
    // A fatal failure leaves only this helper; the calling test goes on with its next check.
    ASSERT_GE(at, 0) << what.toStdString() << " not in " << text.toStdString();
    for (qsizetype i = at; i < at + what.size(); ++i) {
        EXPECT_EQ(describe(formatAt(doc, line, static_cast<int>(i))), describe(look))
            << "'" << what.toStdString() << "' column " << i << " of \"" << text.toStdString()
            << "\"";
    }
}

// Lets the event loop run until no line waits for its colours (within a minute). A change is
// coloured within a time budget and the rest left for the next turns: on a busy machine even one
// short line may wait.
bool settle(const RYXHighlighter& highlighter) {
    QElapsedTimer waited;
    waited.start();
    while (highlighter.hasWaitingLines() && waited.elapsed() < 60000) {
        QCoreApplication::processEvents();
    }
    // The highlighter is asked once more, so that lines finished in the very last turn count as
    // settled and only a real timeout gives false. Callers assert on the result, because looks
    // read too early would be those of a half-coloured text.
    return !highlighter.hasWaitingLines();
}

class HighlighterTest : public testing::Test {
protected:
    void SetUp() override {
        // A document reports changes to its highlighter only once it has a layout, as every
        // document shown in an editor has.
        doc.documentLayout();
        highlighter = new RYXHighlighter(&doc);
    }

    // Each test gets a new document, and its destruction also deletes the highlighter, so no
    // TearDown is needed.
    QTextDocument doc;
    RYXHighlighter* highlighter = nullptr; // a child of the document
};

TEST_F(HighlighterTest, RulesOnOneLine) {
    struct Case {
        const char* line;
        const char* what;
        int occurrence;
        Look look;
    };
    // Many rows come in pairs that fix a boundary. A call needs its parenthesis right after the
    // name, so "compute(" is coloured and "compute (" is not, while the builtin "sqrt (" is
    // coloured either way. Listed words win over the call rule, as "if(", "int(" and "max(" show.
    // Quotes run from the first mark to the last, so the comma in "a", "b" is red too. Comments
    // win over quotes, even when they start inside them.
    const Case cases[] = {
        {"result = compute(x);", "compute", 0, kCall},
        {"result = compute (x);", "compute", 0, kPlain},
        {"result = compute (x);", "result", 0, kPlain},
        {"if(x) return;", "if", 0, kKeyword},
        {"if(x) return;", "return", 0, kKeyword},
        {"#ifdef DEBUG", "#ifdef", 0, kKeyword},
        {"#ifndef DEBUG", "#ifndef", 0, kKeyword},
        {"#include \"a.h\"", "#include", 0, kKeyword},
        {"#define N 4", "#define", 0, kKeyword},
        {"typedef struct point", "struct", 0, kKeyword},
        {"int gid = get_global_id(0);", "get_global_id", 0, kBuiltin},
        {"int gid = get_global_id(0);", "int", 0, kType},
        {"int gid = get_global_id(0);", "0", 0, kPlain},
        {"y = max(a, b) + maximum(a);", "max", 0, kBuiltin},
        {"y = max(a, b) + maximum(a);", "maximum", 0, kCall},
        {"y = sqrt (a);", "sqrt", 0, kBuiltin},
        {"float4 v = 1.5f + 42;", "float4", 0, kType},
        {"float4 v = 1.5f + 42;", "1.5f", 0, kPlain},
        {"float4 v = 1.5f + 42;", "42", 0, kPlain},
        {"myfloat4 v; float4x w; float4_t u;", "myfloat4", 0, kPlain},
        {"myfloat4 v; float4x w; float4_t u;", "float4x", 0, kPlain},
        {"myfloat4 v; float4_t u;", "float4_t", 0, kPlain},
        {"uintptr_t p; image2d_t img; NaN;", "uintptr_t", 0, kType},
        {"uintptr_t p; image2d_t img; NaN;", "image2d_t", 0, kType},
        {"uintptr_t p; image2d_t img; NaN;", "NaN", 0, kType},
        {"int(x)", "int", 0, kType},
        {"__kernel void k(__global float* a)", "__kernel", 0, kQualifier},
        {"__kernel void k(__global float* a)", "void", 0, kKeyword},
        {"__kernel void k(__global float* a)", "k", 1, kCall},
        {"__kernel void k(__global float* a)", "__global", 0, kQualifier},
        {"__kernel void k(__global float* a)", "float", 0, kType},
        {"kernel void k(global int* a, read_only image2d_t i)", "kernel", 0, kQualifier},
        {"kernel void k(global int* a, read_only image2d_t i)", "read_only", 0, kQualifier},
        {"x = __attribute__((packed));", "__attribute__", 0, kQualifier},
        {"printf(\"a\", \"b\");", "\"a\", \"b\"", 0, kQuote},
        {"printf(\"a\", \"b\");", "printf", 0, kCall},
        {"printf(\"a\", \"b\");", ");", 0, kPlain},
        {"s = \"if float4\";", "if float4", 0, kQuote},
        {"s = \"http://x\"; y", "\"http:", 0, kQuote},
        {"s = \"http://x\"; y", "//x\"; y", 0, kComment},
        {"x = 1; // if float4 get_global_id(0)", "// if float4 get_global_id(0)", 0, kComment},
        {"x = 1; // if float4 get_global_id(0)", "x = 1; ", 0, kPlain},
        {"a /* if */ b", "/* if */", 0, kComment},
        {"a /* if */ b", " b", 0, kPlain},
        {"a /* x */ b /* y */ c", "/* y */", 0, kComment},
        {"a /* x */ b /* y */ c", " b ", 0, kPlain},
        {"s = \"/* in quotes */\";", "/* in quotes */", 0, kComment},
        {"s = \"/* in quotes */\";", "\"", 0, kQuote},
        {"s = \"/* in quotes */\";", "\"", 1, kQuote},
        {"s = \"/* in quotes */\";", ";", 0, kPlain},
    };
    for (const Case& c : cases) {
        // All rows share one document, so a colour left over from the row before would show up as
        // a failure as well.
        doc.setPlainText(QString::fromUtf8(c.line));
        ASSERT_TRUE(settle(*highlighter)) << c.line;
        expectLook(doc, 0, QString::fromUtf8(c.what), c.occurrence, c.look);
        // Qt reports -1 for a block whose state was never set. A 0 therefore shows both that the
        // highlighter has handled the line and that no block comment is open at its end.
        EXPECT_EQ(doc.firstBlock().userState(), 0) << c.line;
    }
}

TEST_F(HighlighterTest, BlockCommentsOverLines) {
    struct Check {
        int line;
        const char* what;
        Look look;
    };
    struct Case {
        const char* name;
        const char* text;
        // One state for each line: 1 when the line ends inside an open block comment, otherwise 0.
        std::vector<int> states;
        std::vector<Check> checks;
    };
    const Case cases[] = {
        {"slash, star, slash is a whole comment",
         "x /*/ y\nz",
         {0, 0},
         {{0, "/*/", kComment}, {0, " y", kPlain}, {1, "z", kPlain}}},
        {"an open comment covers the next line and ends at its first closing",
         "int a; /* open\n\"q\" float4 // x\nend */ int b; */\nint c;",
         {1, 1, 0, 0},
         {{0, "int", kType},
          {0, "/* open", kComment},
          {1, "\"q\" float4 // x", kComment},
          {2, "end */", kComment},
          {2, "int", kType},
          {2, "b; */", kPlain},
          {3, "int", kType}}},
        {"an opening inside quotes still opens",
         "s = \"/*\"; t\ny */ z",
         {1, 0},
         {{0, "\"", kQuote}, {0, "/*\"; t", kComment}, {1, "y */", kComment}, {1, " z", kPlain}}},
        {"an opening after a line comment still opens",
         "x; // a /* b\nint c; */",
         {1, 0},
         {{0, "// a ", kComment}, {0, "/* b", kComment}, {1, "int c; */", kComment}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        doc.setPlainText(QString::fromUtf8(c.text));
        ASSERT_TRUE(settle(*highlighter));
        // This has to be fatal: the loop below indexes the states by line number and would run
        // past their end if the text had more lines than expected.
        ASSERT_EQ(doc.blockCount(), static_cast<int>(c.states.size()));
        for (int i = 0; i < doc.blockCount(); ++i) {
            EXPECT_EQ(doc.findBlockByNumber(i).userState(), c.states[static_cast<size_t>(i)])
                << "line " << i;
        }
        for (const Check& check : c.checks) {
            expectLook(doc, check.line, QString::fromUtf8(check.what), 0, check.look);
        }
    }
}

TEST_F(HighlighterTest, OpeningAndClosingACommentRecoloursTheLinesBelow) {
    doc.setPlainText(QStringLiteral("/* note\nint y;\nint z;"));
    ASSERT_TRUE(settle(*highlighter));
    expectLook(doc, 1, QStringLiteral("int y;"), 0, kComment);
    expectLook(doc, 2, QStringLiteral("int z;"), 0, kComment);

    QTextCursor cursor(doc.firstBlock());
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.insertText(QStringLiteral(" */"));
    ASSERT_TRUE(settle(*highlighter));
    EXPECT_EQ(doc.firstBlock().userState(), 0);
    expectLook(doc, 1, QStringLiteral("int"), 0, kType);
    expectLook(doc, 2, QStringLiteral("int"), 0, kType);
    expectLook(doc, 2, QStringLiteral(" z;"), 0, kPlain);

    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral(" /*"));
    cursor.insertBlock();
    cursor.insertText(QStringLiteral("int w;"));
    ASSERT_TRUE(settle(*highlighter));
    expectLook(doc, 3, QStringLiteral("int w;"), 0, kComment);
}

} // namespace

namespace {

// Every line's state and the look of its "int".
void expectAllLines(const QTextDocument& doc, int fromLine, int toLine, int state,
                    const Look& look) {
    // Both ends are included, and each line in the range must contain "int". The assertions are
    // fatal so that one broken rule reports the first bad line instead of tens of thousands.
    for (int line = fromLine; line <= toLine; ++line) {
        const QTextBlock block = doc.findBlockByNumber(line);
        ASSERT_EQ(block.userState(), state) << "line " << line;
        const qsizetype at = block.text().indexOf(QStringLiteral("int"));
        ASSERT_EQ(describe(formatAt(doc, line, static_cast<int>(at))), describe(look))
            << "line " << line;
    }
}

} // namespace

// A comment opened above many lines recolours them all, a while at a time, and so does closing
// it, also while the lines below still wait from the last change; an edit among waiting lines
// is coloured with the rest.
TEST(HighlighterOfALargeSource, ACommentOverManyLinesRecoloursThemAllInTheEnd) {
    // Laid out as the editor lays out its text.
    QTextDocument doc;
    // The document takes ownership of the layout. It is set before the highlighter is created,
    // which then works with this layout from the start.
    doc.setDocumentLayout(new QPlainTextDocumentLayout(&doc));
    auto* highlighter = new RYXHighlighter(&doc);
    constexpr int kLines = 40000;
    QString text;
    for (int i = 0; i < kLines; ++i) {
        text += QStringLiteral("int x%1;\n").arg(i);
    }
    // The text ends in a line break, so the document has 40001 blocks and the last one, number
    // 40000, is empty. The checks up to kLines - 1 leave it out, as it has no "int" yet.
    doc.setPlainText(text);
    ASSERT_TRUE(settle(*highlighter));
    expectAllLines(doc, 0, kLines - 1, 0, kType);

    QTextCursor top(&doc);
    top.insertText(QStringLiteral("/*"));
    ASSERT_TRUE(settle(*highlighter));
    expectAllLines(doc, 0, kLines - 1, 1, kComment);

    // Closed on line 10 while the lines below may still wait for the last change (the text
    // changes further down too): lines 0 to 10 stay in the comment, the rest is code again.
    top.movePosition(QTextCursor::End);
    // This fills the empty last block, which is why the final check can run up to kLines itself.
    top.insertText(QStringLiteral("int last;"));
    QTextCursor tenth(doc.findBlockByNumber(10));
    tenth.movePosition(QTextCursor::EndOfBlock);
    tenth.insertText(QStringLiteral(" */"));
    QTextCursor middle(doc.findBlockByNumber(kLines / 2));
    middle.insertText(QStringLiteral(" "));
    ASSERT_TRUE(settle(*highlighter));
    expectAllLines(doc, 0, 9, 1, kComment);
    expectAllLines(doc, 11, kLines, 0, kType);
    EXPECT_EQ(doc.findBlockByNumber(10).userState(), 0);
}
