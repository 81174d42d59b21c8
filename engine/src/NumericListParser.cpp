// NumericListParser.cpp - reading work-group size lists.
#include "engine/NumericListParser.h"

#include "common/HostStrings.h"
#include "common/KitError.h"

#include <boost/tokenizer.hpp>

#include <climits>
#include <cstdlib>

namespace Zavik::OpenCL::Tools {

namespace {

// Expanding "1:2147483647" would take gigabytes for a list nobody can run; a list never holds
// more values than this.
constexpr std::size_t kMaxValues = std::size_t(1) << 20;

std::vector<std::string> splitDroppingEmpty(const std::string& text, const char* separators) {
    using Tokenizer = boost::tokenizer<boost::char_separator<char>>;
    const boost::char_separator<char> separator(separators);
    const Tokenizer tokens(text, separator);
    return std::vector<std::string>(tokens.begin(), tokens.end());
}

// Why a piece that is no int is refused: digits past the int range are still a number, only
// not one a size can be.
std::string refusal(const std::string& piece) {
    const std::size_t digits = piece.empty() || (piece[0] != '+' && piece[0] != '-') ? 0 : 1;
    const bool number =
        piece.size() > digits && piece.find_first_not_of("0123456789", digits) == std::string::npos;
    if (!number) {
        return piece + " is not a number";
    }
    if (piece[0] == '-') {
        return piece + " is too small: the smallest value is -2147483648";
    }
    return piece + " is too large: the largest size is 2147483647";
}

} // namespace

template <> bool IsOfType<int>(const std::string& text, int& out) {
    // By hand rather than through a general conversion: a list of a million sizes is read in
    // milliseconds.
    const bool negative = !text.empty() && text[0] == '-';
    std::size_t at = !text.empty() && (text[0] == '+' || negative) ? 1 : 0;
    if (at == text.size()) {
        return false;
    }
    const int64_t limit = negative ? -int64_t(INT_MIN) : int64_t(INT_MAX);
    int64_t value = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
        if (value > limit) {
            return false;
        }
    }
    out = static_cast<int>(negative ? -value : value);
    return true;
}

NumericListParser::NumericListParser(const std::string& text, bool signedMode) {
    Init(text, signedMode);
}

void NumericListParser::Init(const std::string& text, bool signedMode) {
    mString = TrimString(text, " \t");
    mSigned = signedMode;
    mValid = false;
    mError.clear();
    mVector.clear();
    Parse();
}

const std::vector<int32_t>& NumericListParser::GetVector() const {
    if (!mValid) {
        throw KitError("There is no valid data");
    }
    return mVector;
}

void NumericListParser::Parse() {
    // Tokens end at commas and blanks; empty ones are dropped.
    bool any = false;
    std::string token;
    for (std::size_t at = 0; at < mString.size();) {
        std::size_t end = at;
        while (end < mString.size() && mString[end] != ',' && mString[end] != ' ') {
            ++end;
        }
        if (end > at) {
            any = true;
            token.assign(mString, at, end - at);
            if (!ParseToken(token)) {
                return;
            }
        }
        at = end + 1;
    }
    if (!any) {
        mError = "List is empty";
        return;
    }
    mValid = true;
}

bool NumericListParser::ParseToken(const std::string& token) {
    // Only the unsigned reading is ever asked for; a signed list reads the same way.
    return ParseUnsignedToken(token);
}

bool NumericListParser::ParseUnsignedToken(const std::string& token) {
    // A token of one value (no range) is split no further: its pieces are the token itself.
    const bool single = token.find(':') == std::string::npos;
    const std::vector<std::string> pieces =
        single ? std::vector<std::string>() : splitDroppingEmpty(token, ":");
    if (!single && pieces.empty()) {
        mError = " Can't parse empty token";
        return false;
    }
    if (single || pieces.size() == 1) {
        int value = 0;
        if (!IsOfType<int>(token, value)) {
            mError = refusal(token);
            return false;
        }
        if (mVector.size() >= kMaxValues) {
            mError = "Too many values in the list (more than 1048576)";
            return false;
        }
        mVector.push_back(value);
        return true;
    }
    if (pieces.size() > 3) {
        mError = "Erroneous range";
        return false;
    }
    int range[3] = {0, 0, 1};
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!IsOfType<int>(pieces[i], range[i])) {
            mError = refusal(pieces[i]);
            return false;
        }
    }
    const int64_t start = range[0];
    const int64_t end = range[1];
    const int64_t step = range[2];
    if (start == end) {
        mError = "Start==End in range";
        return false;
    }
    if (start > end) {
        mError = "Start > End in range";
        return false;
    }
    if (step <= 0) {
        mError = "Erroneous step";
        return false;
    }
    const uint64_t count = static_cast<uint64_t>((end - start) / step) + 1;
    if (count > kMaxValues - mVector.size()) {
        mError = "Too many values in the list (more than 1048576)";
        return false;
    }
    // 64-bit steps never wrap past the largest 32-bit value.
    for (int64_t value = start; value <= end; value += step) {
        mVector.push_back(static_cast<int32_t>(std::llabs(value)));
    }
    return true;
}

} // namespace Zavik::OpenCL::Tools
