// ShellWords.h - splitting option text into words the way a shell splits a command line.
#pragma once

#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

// Splits `text` at unquoted blanks, tabs and line ends and removes the quoting: '...' keeps every
// character, "..." keeps every character except that a backslash escapes $ ` " \ and a line end,
// and an unquoted backslash escapes the next character (a backslash before a line end joins the
// lines). Nothing is expanded: $, *, ~ and the like stay as they are. Returns false, with `words`
// unspecified, when a quote is left open or the text ends in a lone backslash, which a shell
// would refuse as a syntax error.
bool SplitShellWords(const std::string& text, std::vector<std::string>& words);

} // namespace Zavik::OpenCL::Tools
