// TabText.h - the text an editor tab takes: UTF-8 text without NUL bytes, so that a save of the
// editor's text gives the same bytes back, of a size and with lines short enough for the editor
// to lay out (a line of millions of characters takes it minutes, and much longer ones crash it).
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <vector>

class QTextDocument;

namespace Zavik::OpenCL::Tools {

// The most characters an editor tab takes, and the most in one of its lines.
constexpr qsizetype kMaxTabTextLength = 16 * 1024 * 1024;
constexpr qsizetype kMaxTabLineLength = 65536;

// The text of `bytes` when they are UTF-8 text without NUL bytes; false for anything else (a
// program, an image, text in another encoding such as UTF-16).
bool DecodeText(const QByteArray& bytes, QString& text);

// Where `bytes` stop being such text, as a sentence that starts with "Its line" and names the
// line, the byte (in hexadecimal) and its place in the line, counted in bytes from 1; empty when
// they are such text.
QString UndecodedBytePlace(const QByteArray& bytes);

// Why an editor tab does not take `text` (too long, or a line too long), as a sentence that
// starts with "It"; empty when it takes it.
QString TabTextProblem(const QString& text);

// The text of an editor's document as the user typed it, for builds and sessions: its lines
// joined by line feeds, every character kept (a no-break space stays one, which the document's
// plain text makes a blank).
QString EditorText(const QTextDocument& document);

// How a source's file ends its lines, kept from its reading to its saving, so that a save changes
// no byte the user did not change: the editor takes a carriage return and a line feed, a line
// feed, a carriage return alone and a paragraph separator alike as the end of a line, and a byte
// order mark is gone from its text. A save writes the lines before and after what was edited with
// the ends they had, the edited and new lines with the file's most common end (a line feed for a
// new file), and the byte order mark the file began with.
class SourceLineEnds {
public:
    // A new source's: no lines yet, line feeds.
    SourceLineEnds() = default;
    // The ends of the file that held `bytes`, whose text (DecodeText) is `text`.
    SourceLineEnds(const QByteArray& bytes, const QString& text);

    // The bytes of the file that holds the lines of `document` (an editor's).
    QByteArray bytesOf(const QTextDocument& document) const;

private:
    bool mByteOrderMark = false;
    // For each line of the file, the hash of its text and how it ended (the last line: not at
    // all).
    std::vector<std::size_t> mLineHashes;
    std::vector<unsigned char> mEnds;
    unsigned char mUsualEnd = 1;
};

} // namespace Zavik::OpenCL::Tools
