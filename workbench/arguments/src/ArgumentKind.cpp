// ArgumentKind.cpp - the icon of an argument's kind.
#include "arguments/ArgumentKind.h"

namespace Zavik::OpenCL::Tools {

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
