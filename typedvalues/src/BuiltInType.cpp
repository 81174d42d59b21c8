// BuiltInType.cpp - reading a built-in scalar or vector type name.
#include "typedvalues/BuiltInType.h"

#include <set>

namespace Zavik::OpenCL::Tools {

// Takes a type name apart into element, width and pointer flag, and can put the parts together
// again in one uniform spelling. The reader removes one trailing '*', gets the width from a vector
// attribute or from trailing digits, shortens the signedness prefix and accepts only parts found
// in its two sets. The result is written after every check has passed, so a refused name leaves it
// untouched; the naming function answers such a name with an empty string.
bool ReadBuiltInType(const std::string& type, BuiltInType& builtIn) {
    static const char kVectorMark[] = " __attribute__((ext_vector_type(";
    static const std::set<std::string> kScalars = {"char", "uchar", "short", "ushort",
                                                   "int",  "uint",  "long",  "ulong",
                                                   "half", "float", "double"};
    static const std::set<std::string> kWidths = {"", "2", "3", "4", "8", "16"};
    std::string element = type;
    const bool pointer = !element.empty() && element.back() == '*';
    if (pointer) {
        element.pop_back();
    }
    std::string width;
    const size_t vector = element.find(kVectorMark);
    if (vector != std::string::npos) {
        // sizeof counts the closing null character, hence the - 1: `rest` starts at the width, as
        // in "4)))".
        const std::string rest = element.substr(vector + sizeof(kVectorMark) - 1);
        const size_t digits = rest.find_first_not_of("0123456789");
        width = rest.substr(0, digits);
        // The npos test must come before substr(digits), which would throw for it.
        if (width.empty() || digits == std::string::npos || rest.substr(digits) != ")))") {
            return false;
        }
        element.erase(vector);
    } else {
        // The one place a type name is split at its digits: "float4" is float of width 4.
        const size_t last = element.find_last_not_of("0123456789");
        if (last == std::string::npos) {
            return false;
        }
        width = element.substr(last + 1);
        element.erase(last + 1);
    }
    if (element.compare(0, 9, "unsigned ") == 0) {
        element = "u" + element.substr(9);
    } else if (element.compare(0, 7, "signed ") == 0) {
        element.erase(0, 7);
    }
    if (kScalars.count(element) == 0 || kWidths.count(width) == 0) {
        return false;
    }
    builtIn.element = element;
    // The set lookup has already limited the text, so stoul cannot fail here; "float1" was
    // refused.
    builtIn.width = width.empty() ? 1 : static_cast<unsigned>(std::stoul(width));
    builtIn.pointer = pointer;
    return true;
}

std::string BuiltInTypeName(const std::string& type) {
    BuiltInType builtIn;
    if (!ReadBuiltInType(type, builtIn)) {
        return std::string();
    }
    return builtIn.element + (builtIn.width > 1 ? std::to_string(builtIn.width) : std::string()) +
           (builtIn.pointer ? "*" : "");
}

} // namespace Zavik::OpenCL::Tools
