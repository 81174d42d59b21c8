// ShellWords.h - splitting option text into words the way a shell splits a command line, and
// reading the words as the compiler reads its options.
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

// Whether `word` is an option of the compiler's command line whose value may be the next word
// (-D, -I, -iquote, -include, -x, ...): written alone, it takes the next word whatever it is.
bool TakesSeparateValue(const std::string& word);

// The compiler's complaint about option words whose last option needs a value that does not
// follow, in its own words ("argument to '-D' is missing (expected 1 value)"); empty when every
// option has its value. An option that takes the next word as its value takes it even when it
// looks like an option: "-D -I" defines a macro named "-I" and misses nothing.
std::string MissingOptionValue(const std::vector<std::string>& words);

// Why the compiler would refuse `text` as build options before it reads a source, in one line:
// a quote left open or a lone backslash at the end (a shell refuses those), or an option missing
// its value (see MissingOptionValue). Empty when it takes them.
std::string BuildOptionsProblem(const std::string& text);

// The text of BuildOptionsProblem for a quote left open or a lone backslash at the end.
extern const char kUnsplitOptionsProblem[];

} // namespace Zavik::OpenCL::Tools
