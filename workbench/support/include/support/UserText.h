// UserText.h - the one conversion of the user's text (build options, paths, kernel and variable
// names, sources) to the bytes that files, programs, the server and sessions carry, and back:
// UTF-8, every character kept as typed.
#pragma once

#include <QString>

#include <string>

namespace Zavik::OpenCL::Tools {

// The bytes of `text` as UTF-8.
std::string UserBytes(const QString& text);

// The text of `bytes` read as UTF-8 (a byte that is none stands for U+FFFD, as everywhere in
// the window).
QString UserText(const std::string& bytes);
QString UserText(const char* bytes);

} // namespace Zavik::OpenCL::Tools
