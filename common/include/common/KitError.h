// KitError.h - the one type the kit throws for a failure it reports.
//
// It carries the failure's text exactly as it is shown, logged or sent over the wire, and where it
// was raised (file, line, function), taken by default from the place that constructs it. Code that
// reports a failure shows text() (or what(), the same characters); the place is for whoever
// debugs a failure that was caught far from where it happened.
//
// A failure of an OpenCL call, or one that must be answered as an OpenCL code, also carries that
// code (status()); a failure without one has status 0, which no such failure uses.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

class KitError : public std::runtime_error {
public:
    explicit KitError(std::string text, const char* file = __builtin_FILE(),
                      int line = __builtin_LINE(), const char* function = __builtin_FUNCTION())
        : std::runtime_error(text), mText(std::move(text)), mFile(file), mLine(line),
          mFunction(function) {}
    KitError(int status, std::string text, const char* file = __builtin_FILE(),
             int line = __builtin_LINE(), const char* function = __builtin_FUNCTION())
        : KitError(std::move(text), file, line, function) {
        mStatus = status;
    }

    const std::string& text() const noexcept { return mText; }
    const char* file() const noexcept { return mFile; }
    int line() const noexcept { return mLine; }
    const char* function() const noexcept { return mFunction; }
    int status() const noexcept { return mStatus; }

private:
    std::string mText;
    const char* mFile;
    int mLine;
    const char* mFunction;
    int mStatus = 0;
};
