// ArgumentKind.cpp - an argument's kind by its type text, and the kind's icon.
#include "arguments/ArgumentKind.h"

namespace Zavik::OpenCL::Tools {

ArgumentKind ArgumentKindOf(const std::string& type, const std::string& addressQualifier) {
    if (type.find("image") != std::string::npos) {
        return ArgumentKind::Image;
    }
    if (type.find("sampler") != std::string::npos) {
        return ArgumentKind::Sampler;
    }
    if (type.find('*') != std::string::npos) {
        return addressQualifier == "__local" ? ArgumentKind::LocalBuffer : ArgumentKind::Buffer;
    }
    return ArgumentKind::ByValue;
}

ArgumentKind ArgumentKindOf(const QString& type) {
    return ArgumentKindOf(type.toStdString());
}

QString IconOf(ArgumentKind kind) {
    switch (kind) {
    case ArgumentKind::Image:
        return QStringLiteral(":images/image.png");
    case ArgumentKind::Sampler:
        return QStringLiteral(":images/sampler.png");
    case ArgumentKind::LocalBuffer:
    case ArgumentKind::Buffer:
        return QStringLiteral(":images/buffer.png");
    case ArgumentKind::ByValue:
        break;
    }
    return QStringLiteral(":images/kernel_arg.png");
}

} // namespace Zavik::OpenCL::Tools
