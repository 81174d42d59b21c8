// ArgumentKind.cpp - the icon of an argument's kind.
#include "arguments/ArgumentKind.h"

#include "variables/VariableKinds.h"

namespace Zavik::OpenCL::Tools {

QString IconOf(ArgumentKind kind) {
    const std::size_t listed = VariableKindFor(kind);
    return listed < kVariableKindCount ? VariableKinds()[listed].icon
                                       : QStringLiteral(":images/kernel_arg.png");
}

} // namespace Zavik::OpenCL::Tools
