// TypedChecker.cpp - conversion of component text for the ten component types.
#include "typedvalues/TypedChecker.h"

#include "ValueText.h"
#include "common/KitError.h"

#include <boost/lexical_cast.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

namespace Zavik::OpenCL::Tools {

namespace {

// Turns the text of vector components into numbers, by a rule the constructor picks from the type
// name. SplitAndValidate cuts a list at commas and passes each token to ConvertToken, which tries
// the quick ReadPlainNumber and falls back to ConvertElement for whatever that declines.
// ConvertElement is where a bad value becomes a KitError: the cast helpers throw CastFailure,
// which it catches and replaces with a message naming the text and the type.
struct CastFailure {};

template <typename V> V castWhole(const std::string& token) {
    V value{};
    // The conversion succeeds only if the whole token is used, so "12x" fails instead of giving
    // 12.
    if (!boost::conversion::try_lexical_convert(token, value)) {
        throw CastFailure();
    }
    return value;
}

// The integer value of `token` within [low, high], read as `Wide` reads it.
template <typename Wide>
long long castInRange(const std::string& token, long long low, long long high) {
    const long long value = static_cast<long long>(castWhole<Wide>(token));
    // Checked before the caller narrows the value: 300 for a range of 0 to 255 fails here, where a
    // plain cast to a byte would give 44.
    if (value < low || value > high) {
        throw CastFailure();
    }
    return value;
}

} // namespace

template <typename E>
TypedChecker<E>::TypedChecker(std::string typeName) : mTypeName(std::move(typeName)) {
    // "uchar" also contains "char" and starts with 'u', so it has to be tested first.
    if (mTypeName.find("uchar") != std::string::npos) {
        mRule = Rule::UnsignedChar;
    } else if (mTypeName.find("char") != std::string::npos) {
        mRule = Rule::Char;
    } else if (!mTypeName.empty() && mTypeName[0] == 'u') {
        mRule = Rule::NoMinus;
    }
}

template <typename E>
bool TypedChecker<E>::ReadPlainNumber(const char* begin, const char* end, E& value,
                                      const char*& stop) const {
    // std::from_chars reads a subset of what ConvertElement accepts (no "+", and the words for
    // infinity and not-a-number are left to it) and gives the same correctly rounded value.
    if (begin == end || *begin == '+' || (mRule == Rule::NoMinus && *begin == '-')) {
        // `stop` is not set on this path, so a caller may look at it only after a true result.
        return false;
    }
    if constexpr (std::is_floating_point_v<E>) {
        const auto read = std::from_chars(begin, end, value);
        stop = read.ptr;
        // from_chars does read "inf" and "nan"; the isfinite test hands them on to ConvertElement.
        return read.ec == std::errc() && std::isfinite(value);
    } else if (mRule == Rule::UnsignedChar || mRule == Rule::Char) {
        // Read through an int so that "65" gives the number 65 and the range can be tested;
        // `value` is written even when out of range and counts only if the result is true.
        int number = 0;
        const auto read = std::from_chars(begin, end, number);
        stop = read.ptr;
        const int low = mRule == Rule::Char ? -128 : 0;
        const int high = mRule == Rule::Char ? 127 : 255;
        value = static_cast<E>(number);
        return read.ec == std::errc() && number >= low && number <= high;
    } else if constexpr (sizeof(E) > 1) {
        const auto read = std::from_chars(begin, end, value);
        stop = read.ptr;
        return read.ec == std::errc();
    } else {
        return false;
    }
}

template <typename E> E TypedChecker<E>::ConvertToken(const char* begin, const char* end) {
    E value{};
    const char* stop = nullptr;
    // Without the test of `stop`, "1.5" for an int would be taken as 1, because reading ends at
    // the point.
    if (ReadPlainNumber(begin, end, value, stop) && stop == end) {
        return value;
    }
    return ConvertElement(std::string(begin, end));
}

template <typename E> E TypedChecker<E>::ConvertElement(const std::string& text) {
    try {
        if (mRule == Rule::UnsignedChar) {
            // Read as unsigned, where a "-" would wrap: only a negative zero is a value.
            const long long value = castInRange<unsigned int>(text, 0, 255);
            // The range alone is not enough: "-1" wraps to 4294967295 and is already refused, but
            // "-4294967295" wraps to 1 and would pass.
            if (!text.empty() && text[0] == '-' && value != 0) {
                throw CastFailure();
            }
            return static_cast<E>(value);
        }
        if (mRule == Rule::Char) {
            return static_cast<E>(castInRange<int>(text, -128, 127));
        }
        // The cast would wrap a negative number to a large unsigned one. This rule refuses "-0" as
        // well.
        if (mRule == Rule::NoMinus && !text.empty() && text[0] == '-') {
            throw CastFailure();
        }
        if constexpr (sizeof(E) == 1) {
            // A cast to a character type would read one character, not a number.
            constexpr long long low = std::numeric_limits<E>::min();
            constexpr long long high = std::numeric_limits<E>::max();
            return static_cast<E>(castInRange<int>(text, low, high));
        } else {
            return castWhole<E>(text);
        }
    } catch (const CastFailure&) {
        throw KitError("Failed to cast the input (" + text + ") to the appropriate type (" +
                       mTypeName + ")");
    }
}

template <typename E>
bool TypedChecker<E>::SplitAndValidate(unsigned width, const std::string& text,
                                       std::vector<E>& out) {
    out.clear();
    for (const std::string& token : SplitAtCommas(text, true)) {
        out.push_back(ConvertToken(token.data(), token.data() + token.size()));
    }
    // The width is only a lower limit: eight values for width 4 all stay in `out`.
    if (out.size() < width) {
        throw KitError(TooFewElementsText(out.size(), width));
    }
    return true;
}

// The member templates are defined in this file, so a component type needs a line here to be
// linkable from elsewhere. Half arrays use the float one.
template class TypedChecker<char>;
template class TypedChecker<unsigned char>;
template class TypedChecker<short>;
template class TypedChecker<unsigned short>;
template class TypedChecker<int>;
template class TypedChecker<unsigned int>;
template class TypedChecker<long long>;
template class TypedChecker<unsigned long long>;
template class TypedChecker<float>;
template class TypedChecker<double>;

} // namespace Zavik::OpenCL::Tools
