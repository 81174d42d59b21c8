// HostStrings.h - bounded copies of text and memory, and text helpers.
//
// The bounded copies return 0, EINVAL (a missing pointer) or ERANGE (a size that does not fit),
// set errno to the same value, never throw and never write outside the destination.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <locale>
#include <string>

namespace Zavik::OpenCL::Utils {

int safeStrCpy(char* dst, size_t dstSize, const char* src);
int safeStrNCpy(char* dst, size_t dstSize, const char* src, size_t count);
int safeStrCat(char* dst, size_t dstSize, const char* src);
int safeStrPrintf(char* dst, size_t dstSize, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int safeVStrPrintf(char* dst, size_t dstSize, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
int safeMemCpy(void* dst, size_t dstSize, const void* src, size_t count);
char* safe_strtok(char* str, const char* delim, char** context);

} // namespace Zavik::OpenCL::Utils

std::string TrimString(const std::string& text, const char* chars);
// `text` between double quotes as LLVM's text form writes a name: a backslash doubled, a double
// quote and every byte that is no printable ASCII character as a backslash and two hexadecimal
// digits.
std::string LlvmQuoted(const std::string& text);
// `text` between double quotes as the assembler writes a string: a backslash and a double quote
// escaped, every byte that is no printable ASCII character as a backslash and three octal digits.
std::string AssemblyQuoted(const std::string& text);
// True when a program source holds nothing but blanks, tabs and line ends: there is nothing to
// build, and the builds refuse it with NO_CODE_TEXT (Constants.h).
bool HoldsNoCode(const std::string& source);
std::string ToNarrow(const wchar_t* text, char dflt, const std::locale& loc);
int CharToHexDigit(char c);
