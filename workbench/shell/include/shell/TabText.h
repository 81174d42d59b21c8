// TabText.h - the text an editor tab takes: UTF-8 text without NUL bytes, so that a save of the
// editor's text gives the same bytes back, of a size and with lines short enough for the editor
// to lay out (a line of millions of characters takes it minutes, and much longer ones crash it).
#pragma once

#include <QByteArray>
#include <QString>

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

} // namespace Zavik::OpenCL::Tools
