// ArgumentKind.h - a kernel argument's kind and the icon the argument tables show for it. The kind
// itself is told by the engine's one rule (engine/ArgumentShape.h, which holds no more than the
// kind and shape of an argument).
#pragma once

#include "engine/ArgumentShape.h"

#include <QString>

namespace Zavik::OpenCL::Tools {

// The resource name of the kind's icon in the "Arg #" cell.
QString IconOf(ArgumentKind kind);

} // namespace Zavik::OpenCL::Tools
