// NumericListParser.h - a list of integers as a user types it, such as "1,2,4:16:4", with every
// range expanded.
//
// Parsing never throws: the outcome is a valid flag and an error text; only GetVector throws,
// when the list did not parse.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

class NumericListParser {
public:
    NumericListParser(const std::string& text, bool signedMode);

    // Parses a new text into this parser, discarding the previous outcome.
    void Init(const std::string& text, bool signedMode);
    bool Valid() const { return mValid; }
    const std::string& GetError() const { return mError; }
    const std::vector<int32_t>& GetVector() const;

    bool ParseToken(const std::string& token);
    bool ParseUnsignedToken(const std::string& token);
    void Parse();

private:
    std::string mString;
    bool mValid = false;
    std::string mError;
    std::vector<int32_t> mVector;
    bool mSigned = false;
};

// True with `out` set when `text` is exactly one value of T (for int: an optional sign and
// decimal digits within the 32-bit range); false with `out` unchanged otherwise.
template <typename T> bool IsOfType(const std::string& text, T& out);
template <> bool IsOfType<int>(const std::string& text, int& out);

} // namespace Zavik::OpenCL::Tools
