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
