// A source's line ends and the rest of its bytes through the editor: the file's bytes read into
// an editor document, an edit made there, and the bytes a save writes.
#include "shell/TabText.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <vector>

// Failures show the bytes as text, line ends escaped.
inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
    *out << '"' << QByteArray(bytes).replace("\r", "\\r").replace("\n", "\\n").toStdString() << '"';
}

namespace Zavik::OpenCL::Tools {
namespace {

// Text typed at a column of a line (counted from 0), as the editor's cursor types it.
struct Typed {
    int line;
    int column;
    QString text;
};

// The bytes a save writes of the file `bytes` after `edits`.
QByteArray SavedAfter(const QByteArray& bytes, const std::vector<Typed>& edits) {
    QString text;
    EXPECT_TRUE(DecodeText(bytes, text));
    QTextDocument document;
    document.setPlainText(text);
    const SourceLineEnds ends(bytes, text);
    for (const Typed& edit : edits) {
        QTextCursor cursor(document.findBlockByNumber(edit.line));
        cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, edit.column);
        cursor.insertText(edit.text);
    }
    return ends.bytesOf(document);
}

TEST(SourceLineEnds, ASaveChangesNoByteTheUserDidNotChange) {
    const QByteArray crlf = "__kernel void k(__global int* a)\r\n{\r\n  int i = 0;\r\n"
                            "  a[i] = 1;\r\n}\r\n\r\n";
    struct Case {
        const char* name;
        QByteArray file;
        std::vector<Typed> edits;
        QByteArray saved;
    };
    const std::vector<Case> cases = {
        {"CRLF file saved unchanged", crlf, {}, crlf},
        {"CRLF file with a line edited",
         crlf,
         {{2, 12, "//x"}},
         "__kernel void k(__global int* a)\r\n{\r\n  int i = 0;//x\r\n  a[i] = 1;\r\n}\r\n\r\n"},
        {"CRLF file with lines added in its middle and at its end",
         crlf,
         {{3, 11, "\n  a[1] = 2;"}, {7, 0, "// end"}},
         "__kernel void k(__global int* a)\r\n{\r\n  int i = 0;\r\n  a[i] = 1;\r\n  a[1] = 2;\r\n"
         "}\r\n\r\n// end"},
        {"mixed ends: the lines not edited keep theirs, new ones take the most common",
         "a\nb\r\nc\n",
         {{2, 1, "\nd"}},
         "a\nb\r\nc\nd\n"},
        {"carriage returns alone", "one\rtwo\rthree", {{1, 3, "!"}}, "one\rtwo!\rthree"},
        {"a last line without an end gets one when a line follows it",
         "x\r\ny",
         {{1, 1, "\nz"}},
         "x\r\ny\r\nz"},
        {"a byte order mark and a no-break space stay",
         "\xEF\xBB\xBFint\xC2\xA0x;\n",
         {{0, 0, "const "}},
         "\xEF\xBB\xBF"
         "const int\xC2\xA0x;\n"},
        {"a paragraph separator stays",
         "a\xE2\x80\xA9"
         "b\n",
         {{1, 1, "c"}},
         "a\xE2\x80\xA9"
         "bc\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SavedAfter(c.file, c.edits), c.saved);
    }
}

TEST(SourceLineEnds, ANewSourceIsSavedWithLineFeeds) {
    QTextDocument document;
    document.setPlainText("a\nb");
    EXPECT_EQ(SourceLineEnds().bytesOf(document), "a\nb");
}

// What a build or a session takes of a tab is the text as typed: every character of every line.
TEST(EditorText, EveryCharacterTypedIsKept) {
    const struct {
        const char* name;
        QString typed;
        QString text;
    } cases[] = {
        {"a no-break space",
         QString::fromUtf8("printf(\"a\xC2\xA0"
                           "b\");\nint\xC2\xA0x;"),
         QString::fromUtf8("printf(\"a\xC2\xA0"
                           "b\");\nint\xC2\xA0x;")},
        {"a line separator",
         QString::fromUtf8("a\xE2\x80\xA8"
                           "b"),
         QString::fromUtf8("a\xE2\x80\xA8"
                           "b")},
        {"a paragraph separator ends a line",
         QString::fromUtf8("a\xE2\x80\xA9"
                           "b\n"),
         "a\nb\n"},
        {"empty lines", "\n\nx\n\n", "\n\nx\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTextDocument document;
        document.setPlainText(c.typed);
        EXPECT_EQ(EditorText(document).toStdString(), c.text.toStdString());
        // Typed into the editor rather than read in: the same.
        QTextDocument typedDocument;
        QTextCursor(&typedDocument).insertText(c.typed);
        EXPECT_EQ(EditorText(typedDocument).toStdString(), c.text.toStdString());
    }
}

} // namespace
} // namespace Zavik::OpenCL::Tools
