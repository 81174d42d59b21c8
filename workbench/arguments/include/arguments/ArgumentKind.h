// ArgumentKind.h - what a kernel argument takes, told from its type text, with the icon the
// argument tables show for it.
#pragma once

#include <QString>

#include <string>

namespace Zavik::OpenCL::Tools {

enum class ArgumentKind { Image, Sampler, LocalBuffer, Buffer, ByValue };

// An image or sampler type by its name, any other pointer a buffer (a local buffer when the
// address qualifier is "__local"), anything else a value: scalar, vector or struct. Where the
// kernel cache knows the built-in type behind a typedef, that is the text to give.
ArgumentKind ArgumentKindOf(const std::string& type,
                            const std::string& addressQualifier = std::string());
ArgumentKind ArgumentKindOf(const QString& type);

// The resource name of the kind's icon in the "Arg #" cell.
QString IconOf(ArgumentKind kind);

} // namespace Zavik::OpenCL::Tools
