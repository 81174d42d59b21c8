// The kit's error type: its text is kept byte for byte, and it records where it was raised.
#include "common/KitError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Holds the line number of the throw in Raise, for comparison with what the caught error reports.
int RaiseLine = 0;

[[noreturn]] void Raise(const std::string& text) {
    // The throw must stay on the very next line, since even a comment put between the two would
    // make the recorded number wrong.
    RaiseLine = __LINE__ + 1;
    throw KitError(text);
}

TEST(KitError, KeepsTheTextByteForByte) {
    const std::vector<std::string> texts = {
        "",
        "Failed to enqueue the kernel (CL_INVALID_KERNEL_ARGS)",
        "Failed to push include files to Android device\nadb: no devices",
        "Caf\xc3\xa9 \xe2\x80\x94 \xff\x80 bytes that are not UTF-8 stay as they are",
        std::string(100000, 'x'),
    };
    for (const std::string& text : texts) {
        try {
            Raise(text);
        } catch (const KitError& error) {
            EXPECT_EQ(error.text(), text);
            // Building a string from what() stops at the first NUL, so no text in the list may
            // contain one.
            EXPECT_EQ(std::string(error.what()), text);
        }
    }
}

TEST(KitError, RecordsWhereItWasRaised) {
    try {
        Raise("where");
    } catch (const KitError& error) {
        // Only part of the path is matched, as __FILE__ may carry directories that depend on the
        // build.
        EXPECT_NE(std::strstr(error.file(), "KitErrorTest.cpp"), nullptr) << error.file();
        EXPECT_EQ(error.line(), RaiseLine);
        EXPECT_STREQ(error.function(), "Raise");
    }
}

TEST(KitError, IsCaughtAsAStandardExceptionWhereNothingCloserCatchesIt) {
    try {
        Raise("the same text");
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "the same text");
        // Catching by reference keeps the thrown object whole, so the cast can still find its real
        // type.
        EXPECT_NE(dynamic_cast<const KitError*>(&error), nullptr);
    }
}

} // namespace
