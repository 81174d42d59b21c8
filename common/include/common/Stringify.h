// Stringify.h - the one way a number becomes text.
//
// The stream's precision is the type's digits10, so float keeps 6 and double 15 significant
// digits, and integers print in plain decimal. Unscoped enumerations have a digits10 of 0 and
// print as their integer value.
#pragma once

#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <type_traits>

template <typename T> std::string stringify(const T& value) {
    // A char would print as a character; callers widen it so that it prints as a number.
    static_assert(!std::is_same_v<T, char> && !std::is_same_v<T, signed char> &&
                      !std::is_same_v<T, unsigned char>,
                  "widen character values to int or unsigned int before stringify");
    std::ostringstream out(std::ios_base::out);
    out.imbue(std::locale::classic()); // '.' as decimal point and no grouping, whatever the process
                                       // locale
    out.precision(std::numeric_limits<T>::digits10);
    out << value;
    return out.str();
}
