// TabText.cpp - the text an editor tab takes.
#include "shell/TabText.h"

#include <QHash>
#include <QStringDecoder>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <array>

namespace Zavik::OpenCL::Tools {

bool DecodeText(const QByteArray& bytes, QString& text) {
    if (bytes.contains('\0')) {
        return false;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    text = decoder.decode(bytes);
    return !decoder.hasError();
}

namespace {

// The length of the UTF-8 sequence that starts at `at`, or 0 when none does there: the shortest
// form of a code point up to U+10FFFF that is no surrogate, as the decoder takes it.
qsizetype Utf8SequenceAt(const QByteArray& bytes, qsizetype at) {
    const auto byte = [&bytes](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return lead == 0 ? 0 : 1;
    }
    qsizetype length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (at + length > bytes.size() || byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    for (qsizetype i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

} // namespace

QString EditorText(const QTextDocument& document) {
    // The raw text separates the lines by paragraph separators, and holds nothing else of the
    // document's own.
    return document.toRawText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
}

QString UndecodedBytePlace(const QByteArray& bytes) {
    qsizetype line = 1;
    qsizetype lineStart = 0;
    for (qsizetype at = 0; at < bytes.size();) {
        const qsizetype length = Utf8SequenceAt(bytes, at);
        if (length == 0) {
            const auto byte = static_cast<unsigned char>(bytes[at]);
            return QStringLiteral("Its line %1 holds the byte 0x%2 at byte %3 of the line")
                .arg(line)
                .arg(QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0')))
                .arg(at - lineStart + 1);
        }
        if (bytes[at] == '\n') {
            ++line;
            lineStart = at + 1;
        }
        at += length;
    }
    return QString();
}

QString TabTextProblem(const QString& text) {
    if (text.size() > kMaxTabTextLength) {
        return QStringLiteral("It holds %1 characters, more than the %2 an editor tab takes")
            .arg(text.size())
            .arg(kMaxTabTextLength);
    }
    qsizetype start = 0;
    for (qsizetype line = 1;; ++line) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0) {
            end = text.size();
        }
        if (end - start > kMaxTabLineLength) {
            return QStringLiteral(
                       "Its line %1 holds %2 characters, more than the %3 an editor tab takes in "
                       "one line")
                .arg(line)
                .arg(end - start)
                .arg(kMaxTabLineLength);
        }
        if (end == text.size()) {
            return QString();
        }
        start = end + 1;
    }
}

namespace {

// The ends of a line, by their code; 0 is no end (the last line).
enum LineEnd : unsigned char {
    kNoEnd,
    kLineFeed,
    kCarriageReturnLineFeed,
    kCarriageReturn,
    kParagraphSeparator,
    kBeginningOfFrame,
    kEndOfFrame
};
constexpr std::array<char16_t, 7> kEndCharacters = {0, u'\n', u'\n', u'\r', 0x2029, 0xfdd0, 0xfdd1};

// The end that starts at `at` in `text`, with its length; kNoEnd when none does. These are the
// characters the editor starts a new line at.
LineEnd EndAt(const QString& text, qsizetype at, qsizetype& length) {
    length = 1;
    const char16_t c = text.at(at).unicode();
    if (c == u'\r' && at + 1 < text.size() && text.at(at + 1) == u'\n') {
        length = 2;
        return kCarriageReturnLineFeed;
    }
    for (unsigned char end = kLineFeed; end < kEndCharacters.size(); ++end) {
        if (end != kCarriageReturnLineFeed && c == kEndCharacters[end]) {
            return static_cast<LineEnd>(end);
        }
    }
    return kNoEnd;
}

QString EndText(unsigned char end) {
    return end == kCarriageReturnLineFeed ? QStringLiteral("\r\n")
                                          : QString(QChar(kEndCharacters[end]));
}

const QByteArray kByteOrderMark("\xEF\xBB\xBF");

} // namespace

SourceLineEnds::SourceLineEnds(const QByteArray& bytes, const QString& text)
    : mByteOrderMark(bytes.startsWith(kByteOrderMark)) {
    std::array<std::size_t, kEndCharacters.size()> counts{};
    qsizetype start = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        qsizetype length = 1;
        const LineEnd end = EndAt(text, at, length);
        if (end == kNoEnd) {
            continue;
        }
        mLineHashes.push_back(qHash(QStringView(text).mid(start, at - start)));
        mEnds.push_back(end);
        ++counts[end];
        at += length - 1;
        start = at + 1;
    }
    mLineHashes.push_back(qHash(QStringView(text).mid(start)));
    mEnds.push_back(kNoEnd);
    // The usual end of the file is one of the three ends of text files; a line feed when tied.
    for (unsigned char end : {kCarriageReturnLineFeed, kCarriageReturn}) {
        if (counts[end] > counts[mUsualEnd]) {
            mUsualEnd = end;
        }
    }
}

QByteArray SourceLineEnds::bytesOf(const QTextDocument& document) const {
    QStringList lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        lines << block.text();
    }
    const std::size_t count = static_cast<std::size_t>(lines.size());
    const std::size_t known = mLineHashes.size();
    const auto same = [&](std::size_t line, std::size_t old) {
        return qHash(QStringView(lines.at(static_cast<qsizetype>(line)))) == mLineHashes[old];
    };
    // The lines before and after the edits are the file's own, with their ends.
    std::size_t before = 0;
    while (before < std::min(count, known) && same(before, before)) {
        ++before;
    }
    std::size_t after = 0;
    while (after < std::min(count, known) - before && same(count - 1 - after, known - 1 - after)) {
        ++after;
    }
    QString text;
    text.reserve(document.characterCount() + lines.size());
    for (std::size_t line = 0; line < count; ++line) {
        text += lines.at(static_cast<qsizetype>(line));
        if (line + 1 == count) {
            break;
        }
        unsigned char end = kNoEnd;
        if (line < before) {
            end = mEnds[line];
        } else if (line >= count - after) {
            end = mEnds[known - (count - line)];
        }
        text += EndText(end == kNoEnd ? mUsualEnd : end);
    }
    return (mByteOrderMark ? kByteOrderMark : QByteArray()) + text.toUtf8();
}

} // namespace Zavik::OpenCL::Tools
