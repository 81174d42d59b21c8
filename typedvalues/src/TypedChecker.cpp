// TypedChecker.cpp - conversion of component text for the ten component types.
#include "typedvalues/TypedChecker.h"

#include "ValueText.h"
#include "common/Stringify.h"

#include <boost/lexical_cast.hpp>

#include <limits>

namespace Zavik::OpenCL::Tools {

namespace {

struct CastFailure {};

template <typename V> V castWhole(const std::string& token) {
    V value{};
    if (!boost::conversion::try_lexical_convert(token, value)) {
        throw CastFailure();
    }
    return value;
}

// The integer value of `token` within [low, high], read as `Wide` reads it.
template <typename Wide>
long long castInRange(const std::string& token, long long low, long long high) {
    const long long value = static_cast<long long>(castWhole<Wide>(token));
    if (value < low || value > high) {
        throw CastFailure();
    }
    return value;
}

} // namespace

template <typename E> E TypedChecker<E>::ConvertElement(const std::string& text) {
    try {
        if (mTypeName.find("uchar") != std::string::npos) {
            // Read as unsigned, where a "-" would wrap: only a negative zero is a value.
            const long long value = castInRange<unsigned int>(text, 0, 255);
            if (!text.empty() && text[0] == '-' && value != 0) {
                throw CastFailure();
            }
            return static_cast<E>(value);
        }
        if (mTypeName.find("char") != std::string::npos) {
            return static_cast<E>(castInRange<int>(text, -128, 127));
        }
        if (!mTypeName.empty() && mTypeName[0] == 'u' && !text.empty() && text[0] == '-') {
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
        throw std::string("Failed to cast the input (" + text + ") to the appropriate type (" +
                          mTypeName + ")");
    }
}

template <typename E>
bool TypedChecker<E>::SplitAndValidate(unsigned width, const std::string& text,
                                       std::vector<E>& out) {
    out.clear();
    for (const std::string& token : SplitAtCommas(text, true)) {
        out.push_back(ConvertElement(token));
    }
    if (out.size() < width) {
        throw std::string("Too few elements for this type - found " +
                          stringify<unsigned int>(static_cast<unsigned int>(out.size())) +
                          " instead of " + stringify<unsigned int>(width));
    }
    return true;
}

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
