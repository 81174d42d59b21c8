// ArgumentKind.h - the icon the argument tables show for a kernel argument's kind (the kind
// itself is told by the engine's one rule, see engine/KernelArgTypes.h).
#pragma once

#include "engine/KernelArgTypes.h"

#include <QString>

namespace Zavik::OpenCL::Tools {

// The resource name of the kind's icon in the "Arg #" cell.
QString IconOf(ArgumentKind kind);

} // namespace Zavik::OpenCL::Tools
