// UserText.cpp - the user's text as UTF-8 bytes and back.
#include "support/UserText.h"

#include <QByteArray>

namespace Zavik::OpenCL::Tools {

std::string UserBytes(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

QString UserText(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString UserText(const char* bytes) {
    return QString::fromUtf8(bytes);
}

} // namespace Zavik::OpenCL::Tools
