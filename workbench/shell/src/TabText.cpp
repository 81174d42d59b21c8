// TabText.cpp - the text an editor tab takes.
#include "shell/TabText.h"

#include <QStringDecoder>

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

} // namespace Zavik::OpenCL::Tools
