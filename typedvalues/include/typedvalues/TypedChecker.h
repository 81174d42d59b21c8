// TypedChecker.h - turns the text of components into values of one component type E.
//
// The rule a token must obey comes from the type text of the array the checker serves (so a
// "uchar4" checker takes 0 to 255); every refusal gives the one text "Failed to cast the input
// (<token>) to the appropriate type (<type text>)".
#pragma once

#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

template <typename E> class TypedChecker {
public:
    explicit TypedChecker(std::string typeName);
    virtual ~TypedChecker() = default;

    // One token, read whole: nothing is trimmed.
    E ConvertElement(const std::string& text);
    // The same for the token from `begin` to `end`, without making a string of it unless the
    // token is refused or has a form only ConvertElement reads (a "+", a word, an overflow).
    E ConvertToken(const char* begin, const char* end);
    // The number at `begin` when it has the plain form ConvertElement reads as such (digits, a
    // "-", a point, an exponent; within the type's range): its value in `value`, the first
    // character after it in `stop`. False for anything else, which only ConvertElement decides.
    bool ReadPlainNumber(const char* begin, const char* end, E& value, const char*& stop) const;
    // Every comma-separated token of `text` (empty tokens included, which fail) into `out`;
    // throws when fewer than `width` values result. Returns true.
    bool SplitAndValidate(unsigned width, const std::string& text, std::vector<E>& out);

private:
    // Which rule the type text selects, settled once.
    enum class Rule { UnsignedChar, Char, NoMinus, Plain };

    std::string mTypeName;
    Rule mRule = Rule::Plain;
};

} // namespace Zavik::OpenCL::Tools
