// ListParserTest.cpp - work-group size lists: accepted lists with their values, refused lists
// with their exact texts.
#include "common/KitError.h"
#include "engine/NumericListParser.h"

#include <gtest/gtest.h>

using Zavik::OpenCL::Tools::IsOfType;
using Zavik::OpenCL::Tools::NumericListParser;

// Each row goes to a fresh parser, which must report itself valid, leave no error text and give
// exactly the listed numbers, in the order written and with repeats kept ("3 1 3" stays three
// values).
TEST(NumericListParser, AcceptedListsExpandInOrder) {
    // A range is start:end:step and an empty step counts as 1. 4:16:4 reaches its end, while 1:6:2
    // stops at 5 because 7 would pass it. In 2147483000:2147483647:1000 the second value would not
    // fit int32_t, so one remains. The range -2:2 comes out without signs, though a lone -3 keeps
    // its own.
    const std::vector<std::pair<std::string, std::vector<int32_t>>> cases = {
        {"1 2,3", {1, 2, 3}},
        {"4:16:4", {4, 8, 12, 16}},
        {"1:6:2", {1, 3, 5}},
        {"1::5", {1, 2, 3, 4, 5}},
        {"-3", {-3}},
        {"+7,007", {7, 7}},
        {"-2:2", {2, 1, 0, 1, 2}},
        {"2147483000:2147483647:1000", {2147483000}},
        {"2147483646:2147483647", {2147483646, 2147483647}},
        {"3 1 3", {3, 1, 3}},
        {"\t1,2\t", {1, 2}},
        {" ,,1,, 2 ,", {1, 2}},
        {"1,2,4:16:4", {1, 2, 4, 8, 12, 16}},
    };
    for (const auto& [text, values] : cases) {
        SCOPED_TRACE(text);
        const NumericListParser parser(text, false);
        // ASSERT ends the test at the first bad row, because GetVector below throws when the
        // parser is not valid.
        ASSERT_TRUE(parser.Valid()) << parser.GetError();
        EXPECT_EQ(parser.GetError(), "");
        EXPECT_EQ(parser.GetVector(), values);
    }
}

TEST(NumericListParser, RefusedListsSayWhy) {
    // Texts are compared whole, including the leading space of " Can't parse empty token". In "1:
    // 5" the space splits first, so the token refused is "1:". The last row would expand to
    // 2147483647 values, far over the limit of 1048576.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "List is empty"},
        {" , ,, ", "List is empty"},
        {":", " Can't parse empty token"},
        {"1,::", " Can't parse empty token"},
        {"8:2", "Start > End in range"},
        {"3:3", "Start==End in range"},
        {"1:2:3:4", "Erroneous range"},
        {"1:10:0", "Erroneous step"},
        {"1:10:-2", "Erroneous step"},
        {"abc", "abc is not a number"},
        {"1: 5", "1: is not a number"},
        {"1,x,2", "x is not a number"},
        {"2147483648", "2147483648 is too large: the largest size is 2147483647"},
        {"9999999999", "9999999999 is too large: the largest size is 2147483647"},
        {"+9999999999", "+9999999999 is too large: the largest size is 2147483647"},
        {"1:2147483648", "2147483648 is too large: the largest size is 2147483647"},
        {"1:4:99999999999999999999", "99999999999999999999 is too large: the largest size is "
                                     "2147483647"},
        {"-2147483649", "-2147483649 is too small: the smallest value is -2147483648"},
        {"-", "- is not a number"},
        {"1-2", "1-2 is not a number"},
        {"0x10", "0x10 is not a number"},
        {"1\t2", "1\t2 is not a number"},
        {"a:b", "a is not a number"},
        {"1:b", "b is not a number"},
        {"1:2147483647", "Too many values in the list (more than 1048576)"},
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        const NumericListParser parser(text, false);
        EXPECT_FALSE(parser.Valid());
        EXPECT_EQ(parser.GetError(), error);
        try {
            // The call has to throw, and the next line runs only if it returned.
            parser.GetVector();
            ADD_FAILURE() << "GetVector of a refused list";
        } catch (const KitError& thrown) {
            EXPECT_EQ(thrown.text(), "There is no valid data");
        }
    }
}

TEST(NumericListParser, InitReplacesTheOutcome) {
    NumericListParser parser("x", false);
    parser.Init("5", false);
    ASSERT_TRUE(parser.Valid());
    EXPECT_EQ(parser.GetVector(), std::vector<int32_t>{5});
    parser.Init("", false);
    EXPECT_FALSE(parser.Valid());
    EXPECT_EQ(parser.GetError(), "List is empty");

    // The 42 is a marker: a refused text must leave the caller's variable as it was.
    int out = 42;
    for (const char* refused : {"", "+", "-", " 1", "1 ", "1.0", "-2147483649"}) {
        EXPECT_FALSE(IsOfType<int>(refused, out)) << refused;
        EXPECT_EQ(out, 42);
    }
    EXPECT_TRUE(IsOfType<int>("-2147483648", out));
    EXPECT_EQ(out, -2147483648);
}
