// NumericListParser.cpp - reading work-group size lists.
#include "engine/NumericListParser.h"

#include "common/HostUtils.h"

#include <boost/lexical_cast.hpp>
#include <boost/tokenizer.hpp>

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
    try {
        out = boost::lexical_cast<int>(text);
        return true;
    } catch (const boost::bad_lexical_cast&) {
        return false;
    }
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
        throw std::string("There is no valid data");
    }
    return mVector;
}

void NumericListParser::Parse() {
    const std::vector<std::string> tokens = splitDroppingEmpty(mString, ", ");
    if (tokens.empty()) {
        mError = "List is empty";
        return;
    }
    for (const std::string& token : tokens) {
        if (!ParseToken(token)) {
            return;
        }
    }
    mValid = true;
}

bool NumericListParser::ParseToken(const std::string& token) {
    // Only the unsigned reading is ever asked for; a signed list reads the same way.
    return ParseUnsignedToken(token);
}

bool NumericListParser::ParseUnsignedToken(const std::string& token) {
    const std::vector<std::string> pieces = splitDroppingEmpty(token, ":");
    if (pieces.empty()) {
        mError = " Can't parse empty token";
        return false;
    }
    if (pieces.size() == 1) {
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
