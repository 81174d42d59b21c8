// HostStrings.cpp - bounded copies of text and memory, and text helpers.
#include "common/HostStrings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Zavik::OpenCL::Utils {

namespace {

// Sets errno and returns the same code, so the callers below report an error both ways with one
// return statement.
int Fail(int code) {
    errno = code;
    return code;
}

} // namespace

// Copies all of src or nothing. The rest of dst is zeroed up to dstSize, so dstSize must not
// exceed the real buffer. With dstSize 4, "abc" fits and "abcd" gives ERANGE, as no room is left
// for the terminator.
int safeStrCpy(char* dst, size_t dstSize, const char* src) {
    errno = 0;
    if (dst == nullptr || src == nullptr) {
        return Fail(EINVAL);
    }
    const size_t length = dstSize == 0 ? 0 : strnlen(src, dstSize);
    if (dstSize == 0 || length >= dstSize) {
        return Fail(ERANGE);
    }
    std::memcpy(dst, src, length);
    std::memset(dst + length, 0, dstSize - length);
    return 0;
}

// Fills exactly count bytes of dst, with text and then zeros. If src has count or more characters
// and count is below dstSize, no terminator is written: "abcdef" with count 3 stores only "abc".
int safeStrNCpy(char* dst, size_t dstSize, const char* src, size_t count) {
    errno = 0;
    if (dst == nullptr || src == nullptr) {
        return Fail(EINVAL);
    }
    // The zero padding runs up to count bytes, so a count beyond the destination would write
    // past its end.
    if (dstSize == 0 || count > dstSize) {
        return Fail(ERANGE);
    }
    const size_t length = strnlen(src, count);
    if (length >= dstSize) {
        return Fail(ERANGE);
    }
    std::memcpy(dst, src, length);
    std::memset(dst + length, 0, count - length);
    return 0;
}

int safeStrCat(char* dst, size_t dstSize, const char* src) {
    errno = 0;
    if (dst == nullptr || src == nullptr) {
        return Fail(EINVAL);
    }
    if (dstSize == 0) {
        return Fail(ERANGE);
    }
    const size_t length = strnlen(dst, dstSize);
    const size_t added = strnlen(src, dstSize);
    // An unterminated dst has length equal to dstSize, which makes the right side 0 and refuses
    // every src. Otherwise one byte stays free for the terminator: dstSize 8 holding "abcde"
    // accepts two more characters.
    if (added >= dstSize - length) {
        return Fail(ERANGE);
    }
    std::memcpy(dst + length, src, added);
    dst[length + added] = '\0';
    return 0;
}

// Keeps the vsnprintf result: text that is too long is cut, and the length it needed is returned.
// "hello" into 4 bytes stores "hel" and returns 5. safeStrPrintf turns that case into an error.
int safeVStrPrintf(char* dst, size_t dstSize, const char* format, va_list args) {
    errno = 0;
    if (dst == nullptr || format == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (dstSize == 0) {
        errno = ERANGE;
        return -1;
    }
    return vsnprintf(dst, dstSize, format, args);
}

int safeStrPrintf(char* dst, size_t dstSize, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = safeVStrPrintf(dst, dstSize, format, args);
    va_end(args);
    if (dst == nullptr || format == nullptr || dstSize == 0) {
        return length; // refused before formatting; errno tells why
    }
    // A cut result is not kept; dst becomes empty, so callers see the whole text or none of it.
    if (length < 0 || static_cast<size_t>(length) >= dstSize) {
        dst[0] = '\0';
        errno = ERANGE;
        return -1;
    }
    return length;
}

// A count of 0 is an error here, ERANGE, and not an empty copy. Overlapping blocks are allowed
// because the copy is a memmove.
int safeMemCpy(void* dst, size_t dstSize, const void* src, size_t count) {
    errno = 0;
    if (dst == nullptr || src == nullptr) {
        return Fail(EINVAL);
    }
    if (dstSize < count || count == 0) {
        return Fail(ERANGE);
    }
    std::memmove(dst, src, count);
    return 0;
}

// Pass the text on the first call and null afterwards, with the same context. The text is
// modified, since strtok_r overwrites delimiters with zeros.
char* safe_strtok(char* str, const char* delim, char** context) {
    if (context == nullptr || delim == nullptr || (str == nullptr && *context == nullptr)) {
        errno = EINVAL;
        return nullptr;
    }
    return strtok_r(str, delim, context);
}

} // namespace Zavik::OpenCL::Utils

// chars is a set of characters, not a prefix or suffix. Text made up only of them gives an empty
// string, and a null set returns the text unchanged.
std::string TrimString(const std::string& text, const char* chars) {
    if (chars == nullptr) {
        return text;
    }
    const size_t first = text.find_first_not_of(chars);
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = text.find_last_not_of(chars);
    return text.substr(first, last - first + 1);
}

std::string LlvmQuoted(const std::string& text) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            quoted += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F && c != '"') {
            quoted += c;
        } else {
            // Other bytes become a backslash and two hex digits, so a quote is written \22 and a
            // newline \0A.
            quoted += {'\\', kDigits[byte >> 4], kDigits[byte & 0xF]};
        }
    }
    return quoted + "\"";
}

std::string AssemblyQuoted(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            quoted += {'\\', c};
        } else if (byte >= 0x20 && byte < 0x7F) {
            quoted += c;
        } else {
            // Three octal digits are always written, so a digit that follows in the text cannot be
            // read as part of the escape. A newline becomes \012.
            quoted +=
                {'\\', static_cast<char>('0' + (byte >> 6)),
                 static_cast<char>('0' + ((byte >> 3) & 7)), static_cast<char>('0' + (byte & 7))};
        }
    }
    return quoted + "\"";
}

// Comments count as code; only an empty or all-whitespace source gives true.
bool HoldsNoCode(const std::string& source) {
    return source.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

// Converts one wide character to one char through the locale's ctype facet; a character without a
// narrow form becomes dflt.
std::string ToNarrow(const wchar_t* text, char dflt, const std::locale& loc) {
    std::string result;
    if (text == nullptr) {
        return result;
    }
    const auto& facet = std::use_facet<std::ctype<wchar_t>>(loc);
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        result += facet.narrow(*p, dflt);
    }
    return result;
}

int CharToHexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}
