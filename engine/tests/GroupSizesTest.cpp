// The work-group size lists: parsing per dimension, matching the global lists into
// configurations, and the valid local configurations of one global configuration.
#include "AnalyzerProbe.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace Zavik::OpenCL::Tools;
using enginetest::AnalyzerProbe;
using enginetest::ThrownText;

namespace {

using Ints = std::vector<int>;

// Stops at "See " because only the start of the error is compared; what follows it is left
// unchecked.
const std::string kNotDivisible =
    "Failed to parse local workgroup sizes - 4 does not divide 10.\nThis is not allowed "
    "according to OpenCL specification. \nSee ";

// One SetGroupSizes call on the X dimension and the lists it must leave behind. In rows with an
// error the expected lists are empty, because each row starts from a new analyzer.
struct SetCase {
    // A comma-separated list in which a range such as 1:4 includes both ends. A lone "0" leaves
    // the dimension unused, and then the local text yields no sizes either.
    const char* global;
    // A lone "0" means no local sizes, which differs from an empty text: that is an error. The
    // generation keyword is case-sensitive but may contain spaces.
    const char* local;
    Ints globals;
    Ints locals;
    // True when the local sizes come from the generation keyword instead of a written list.
    bool generate;
    std::string errorStart; // empty: no error
};

TEST(GroupSizesTest, TextsBecomeTheListsOfOneDimension) {
    // Written local sizes must divide the global ones: 10 % 4 leaves 2, so that row fails, while 5
    // and 2 divide both 10 and 20. A local 0 inside a list is kept and exempt from the division
    // test, whereas a 0 among several global sizes is an error.
    const SetCase cases[] = {
        {" 64,\t128 \n", "8, 16", {64, 128}, {8, 16}, false, ""},
        {"1:4", "1", {1, 2, 3, 4}, {1}, false, ""},
        {"0", "8", {}, {}, false, ""},
        {"0", "AutoLocalGroupSizeTest", {}, {}, false, ""},
        {"64", "0", {64}, {}, false, ""},
        {"64", "", {}, {}, false, "Failed to parse local workgroup sizes - List is empty"},
        {"64", "AutoLocalGroupSizeTest", {64}, {1, 2, 4, 8, 16, 32, 64, 128}, true, ""},
        {"64", "Auto LocalGroupSizeTest", {64}, {1, 2, 4, 8, 16, 32, 64, 128}, true, ""},
        {"0,64",
         "8",
         {},
         {},
         false,
         "Failed to parse global workgroup sizes - Can't use zero as a value."},
        {"-1",
         "1",
         {},
         {},
         false,
         "Failed to parse global workgroup sizes - -1 is too small: the smallest size is 1"},
        {"4,-2147483648",
         "0",
         {},
         {},
         false,
         "Failed to parse global workgroup sizes - -2147483648 is too small: the smallest size "
         "is 1"},
        {"", "8", {}, {}, false, "Failed to parse global workgroup sizes - List is empty"},
        {"64",
         "autolocalgroupsizetest",
         {},
         {},
         false,
         "Failed to parse local workgroup sizes - autolocalgroupsizetest is not a number"},
        {"10", "4", {}, {}, false, kNotDivisible},
        {"10,20", "0,5,2", {10, 20}, {0, 5, 2}, false, ""},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(std::string(c.global) + " / " + c.local);
        AnalyzerProbe analyzer;
        // Must come before SetGroupSizes, which builds the generated list from this maximum. With
        // 128 the list runs from 1 to 128 even for a global size of 64; sizes that do not fit the
        // global size are dropped later, by CreateValidLocalGroupSizes.
        analyzer.mPlan.SetMaxWorkGroupSize(128);
        const std::string error =
            ThrownText([&] { analyzer.SetGroupSizes(DIM_X, c.global, c.local); });
        if (c.errorStart.empty()) {
            // ThrownText gives this marker when the call returns normally, so an exception with an
            // empty text would still be noticed.
            EXPECT_EQ(error, "<nothing thrown>");
        } else {
            EXPECT_EQ(error.substr(0, c.errorStart.size()), c.errorStart);
        }
        EXPECT_EQ(analyzer.mPlan.Axis(DIM_X).globals, c.globals);
        EXPECT_EQ(analyzer.mPlan.Axis(DIM_X).locals, c.locals);
        EXPECT_EQ(analyzer.mPlan.Axis(DIM_X).generate, c.generate);
    }
}

TEST(GroupSizesTest, RefusedCallsChangeNothing) {
    AnalyzerProbe analyzer;
    analyzer.mPlan.SetMaxWorkGroupSize(64);
    // 64 is written twice and both entries count, which gives X the eight local sizes that the
    // last refused case relies on.
    analyzer.SetGroupSizes(DIM_X, "64", "1,2,4,8,16,32,64,64");
    // This is the Y state that has to survive every refused call below.
    analyzer.SetGroupSizes(DIM_Y, "32", "AutoLocalGroupSizeTest");
    const Ints generated = {1, 2, 4, 8, 16, 32, 64};
    // 1,048,576 ones. Alone they stay under the limit of 7,669,584 configurations, but with X's
    // eight local sizes they make 8,388,608, so the refusal depends on the other dimension's lists
    // as well.
    const std::string manyOnes = [] {
        std::string text;
        for (int i = 0; i < 1 << 20; ++i) {
            text += "1,";
        }
        return text;
    }();
    // Each pair fails for a reason of its own: text that is no number, an open range, an empty
    // list, a zero among global sizes, a negative size, a local size that does not divide, and too
    // many configurations.
    const std::pair<const char*, std::string> refused[] = {
        {"x", "4"},  {"16", "4:"}, {"4", ""},       {"0,16", "4"},
        {"-1", "1"}, {"16", "3"},  {"1", manyOnes}, // with X's eight local sizes: too many
                                                    // configurations
    };
    for (const auto& [global, local] : refused) {
        // Shortens the local text, since the last case would otherwise put two million characters
        // into the trace.
        SCOPED_TRACE(std::string(global) + " / " + local.substr(0, 8));
        EXPECT_NE(ThrownText([&] { analyzer.SetGroupSizes(DIM_Y, global, local); }),
                  "<nothing thrown>");
        // The analyzer is shared by all passes of the loop, so both global and local lists must be
        // intact after each refusal, including calls where only the local text was bad.
        EXPECT_EQ(analyzer.mPlan.Axis(DIM_Y).globals, Ints{32});
        EXPECT_EQ(analyzer.mPlan.Axis(DIM_Y).locals, generated);
        EXPECT_TRUE(analyzer.mPlan.Axis(DIM_Y).generate);
    }
    // Any other dimension number means Z.
    analyzer.SetGroupSizes(static_cast<EKernelAnalyzerDimensions>(7), "8", "2");
    unsigned long dims = 0;
    // Sets X again after the call with 7. Had that number been taken for X, this call would have
    // overwritten it and left Z empty.
    analyzer.SetGroupSizes(DIM_X, "4", "0");
    analyzer.mPlan.PrepareDimensionsToAnalyze(dims);
    // Y still holds its 32 from the start, so three dimensions are in use only if the 8 went to Z.
    EXPECT_EQ(dims, 3u);
}

// The configurations the lists can make are counted from their lengths before any pair is
// looked at: beyond what one results reply can hold, the call is refused at once, even when
// pairing the lists would take hours or fill the memory.
TEST(GroupSizesTest, ListsThatMakeTooManyConfigurationsAreRefused) {
    // Leaves a comma after the last item, which the parser accepts without adding an empty entry.
    const auto repeated = [](const std::string& item, std::size_t times) {
        std::string text;
        for (std::size_t i = 0; i < times; ++i) {
            text += item + ",";
        }
        return text;
    };
    const std::string tooMany = "Too many configurations: the global and local sizes of all "
                                "dimensions together can make more than 7669584, the most one "
                                "analysis can run";
    struct Case {
        std::string xGlobal, xLocal, yGlobal, yLocal;
        std::string error; // of the Y call; empty: none
    };
    // The count multiplies global configurations by the local sizes of each dimension. One more
    // local size in the second row adds 1872 and passes the limit. In the fourth row a maximum of
    // 1024 generates 11 sizes, and 11 x 1,048,576 = 11,534,336 is too many. The third and last
    // rows would mean about 2^40 pairs, so they finish quickly only if the lengths are checked
    // first.
    const Case cases[] = {
        // 1872 global configurations x 4097 local sizes is exactly the most a reply holds.
        {"1:1872", "1", "1", repeated("1", 4097), ""},
        {"1:1872", "1", "1", repeated("1", 4098), tooMany},
        {"4096", repeated("4096", 1 << 20), "4096", repeated("4096", 1 << 20), tooMany},
        {"64", "AutoLocalGroupSizeTest", "2", repeated("1", 1 << 20), tooMany},
        // One dimension alone: counted before its sizes are paired to test that they divide.
        {"0", "0", "1:1048576", "1:1048576", tooMany},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xGlobal + " / " + c.yGlobal + " / " + std::to_string(c.yLocal.size()));
        AnalyzerProbe analyzer;
        analyzer.mPlan.SetMaxWorkGroupSize(1024);
        // Not wrapped in ThrownText: the X lists must be accepted on their own, so that the limit
        // is first met in the Y call.
        analyzer.SetGroupSizes(DIM_X, c.xGlobal, c.xLocal);
        const std::string error =
            ThrownText([&] { analyzer.SetGroupSizes(DIM_Y, c.yGlobal, c.yLocal); });
        EXPECT_EQ(error, c.error.empty() ? "<nothing thrown>" : c.error);
        // Y has no earlier lists in a new analyzer, so they are empty exactly when the call was
        // refused.
        EXPECT_EQ(analyzer.mPlan.Axis(DIM_Y).globals.empty(), !c.error.empty());
    }
}

// Three global texts and what PrepareDimensionsToAnalyze makes of them: the number of dimensions
// in use and the lists after matching, or an error.
struct MatchCase {
    const char* x;
    const char* y;
    const char* z;
    unsigned long dims;
    Ints xs, ys, zs; // after matching
    // Null means that matching succeeds. Otherwise the whole text is compared and the fields for
    // dims and lists are not looked at.
    const char* error;
};

TEST(GroupSizesTest, GlobalListsAreMatchedPositionByPosition) {
    // Position i of every list forms one global configuration. Between X and Y, a list of one size
    // is repeated to the other's length: "64,128,256" with "8" gives 8,8,8. Lengths 2 and 3 cannot
    // be matched. Z does not stretch the others: "1,2" works beside "64,128" and "4", which have
    // become two long, but fails beside "64" and "4".
    const MatchCase cases[] = {
        {"64", "0", "0", 1, {64}, {}, {}, nullptr},
        {"64,128,256", "8", "0", 2, {64, 128, 256}, {8, 8, 8}, {}, nullptr},
        {"64", "1,2", "0", 2, {64, 64}, {1, 2}, {}, nullptr},
        {"64", "4", "2", 3, {64}, {4}, {2}, nullptr},
        {"64,128", "4", "1,2", 3, {64, 128}, {4, 4}, {1, 2}, nullptr},
        {"64",
         "4",
         "1,2",
         0,
         {},
         {},
         {},
         "Failed to verify group sizes: Global work sizes lengths are ilegal"},
        {"64,128",
         "2,4,8",
         "0",
         0,
         {},
         {},
         {},
         "Failed to verify group sizes: Global work sizes lengths are ilegal"},
        {"0",
         "4",
         "0",
         0,
         {},
         {},
         {},
         "Failed to verify group sizes: Please supply group sizes for the X dimension"},
        {"64",
         "0",
         "2",
         0,
         {},
         {},
         {},
         "Failed to verify group sizes: Cannot use Z dimension without using Y dimension"},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(std::string(c.x) + " / " + c.y + " / " + c.z);
        AnalyzerProbe analyzer;
        // Local "0" supplies no sizes for any dimension, so a failure here can come only from the
        // global lists.
        analyzer.SetGroupSizes(DIM_X, c.x, "0");
        analyzer.SetGroupSizes(DIM_Y, c.y, "0");
        analyzer.SetGroupSizes(DIM_Z, c.z, "0");
        unsigned long dims = 0;
        const std::string error =
            ThrownText([&] { analyzer.mPlan.PrepareDimensionsToAnalyze(dims); });
        if (c.error != nullptr) {
            EXPECT_EQ(error, c.error);
            // A refused row has no matched lists to compare.
            continue;
        }
        EXPECT_EQ(error, "<nothing thrown>");
        EXPECT_EQ(dims, c.dims);
        EXPECT_EQ(analyzer.mPlan.Axis(DIM_X).globals, c.xs);
        EXPECT_EQ(analyzer.mPlan.Axis(DIM_Y).globals, c.ys);
        EXPECT_EQ(analyzer.mPlan.Axis(DIM_Z).globals, c.zs);
    }
}

using Config = std::vector<std::vector<uint32_t>>;

// Inputs for X and Y under one kernel maximum, the valid sizes expected for each dimension, and
// the combinations left over. Z is never set in these rows.
struct ValidCase {
    uint64_t maximum;
    const char* xGlobal;
    const char* xLocal;
    const char* yGlobal;
    const char* yLocal;
    Ints validX;
    Ints validY;
    // If empty, the test compares only the number of configurations with the number of valid X
    // sizes, which fits rows where X alone is in use and nothing exceeds the maximum.
    Config configurations;
};

// Turns the structs into plain rows of x, y and z, which the test framework can compare and print.
Config AsTable(const std::vector<KernelAnalysisLocalConfiguration>& configurations) {
    Config table;
    for (const auto& c : configurations) {
        table.push_back({c.x, c.y, c.z});
    }
    return table;
}

TEST(GroupSizesTest, ValidLocalConfigurationsOfOneGlobalConfiguration) {
    // For a generated list, 0 comes first, then the powers of two that divide the global size,
    // then the global size itself if it is within the maximum and not yet listed. So 96 keeps 1 to
    // 32, loses 64 and gains 96, while 1024 is over 256 and is not added. The maximum limits the
    // product across dimensions: with 128, the pair 16 and 16 makes 256 and is dropped, but 0 and
    // 16 count as 16 and stay.
    const ValidCase cases[] = {
        {256,
         "96",
         "AutoLocalGroupSizeTest",
         "0",
         "0",
         {0, 1, 2, 4, 8, 16, 32, 96},
         {},
         {{0, 0, 0},
          {1, 0, 0},
          {2, 0, 0},
          {4, 0, 0},
          {8, 0, 0},
          {16, 0, 0},
          {32, 0, 0},
          {96, 0, 0}}},
        {256,
         "1024",
         "AutoLocalGroupSizeTest",
         "0",
         "0",
         {0, 1, 2, 4, 8, 16, 32, 64, 128, 256},
         {},
         {}},
        {128, "64", "AutoLocalGroupSizeTest", "0", "0", {0, 1, 2, 4, 8, 16, 32, 64}, {}, {}},
        // Without generation the runtime chooses when no local size is given.
        {128, "64", "0", "0", "0", {0}, {}, {{0, 0, 0}}},
        // Sizes over the kernel's maximum are dropped; 0 counts as 1.
        {8, "64", "8,16", "0", "0", {8, 16}, {}, {{8, 0, 0}}},
        {128, "16", "0,16", "16", "0,16", {0, 16}, {0, 16}, {{0, 0, 0}, {0, 16, 0}, {16, 0, 0}}},
        // One dimension in use gets the default; the second too when two are.
        {128, "64", "16", "4", "0", {16}, {0}, {{16, 0, 0}}},
    };
    for (const ValidCase& c : cases) {
        SCOPED_TRACE(std::string(c.xGlobal) + "/" + c.xLocal + " " + c.yGlobal + "/" + c.yLocal);
        AnalyzerProbe analyzer;
        analyzer.mPlan.SetMaxWorkGroupSize(c.maximum);
        analyzer.SetGroupSizes(DIM_X, c.xGlobal, c.xLocal);
        analyzer.SetGroupSizes(DIM_Y, c.yGlobal, c.yLocal);
        unsigned long dims = 0;
        analyzer.mPlan.PrepareDimensionsToAnalyze(dims);
        // Starts with three entries so that the checks also show that old contents are replaced
        // and not appended to.
        std::vector<KernelAnalysisLocalConfiguration> configurations(3);
        analyzer.mPlan.CreateValidLocalGroupSizes(dims, configurations);
        // These lists are tested per dimension, before the maximum is applied to combinations of
        // written sizes: with a maximum of 8, the list 8,16 is still valid here although only 8
        // becomes a configuration.
        EXPECT_EQ(analyzer.mPlan.Axis(DIM_X).validLocals, c.validX);
        EXPECT_EQ(analyzer.mPlan.Axis(DIM_Y).validLocals, c.validY);
        if (!c.configurations.empty()) {
            EXPECT_EQ(AsTable(configurations), c.configurations);
        } else {
            EXPECT_EQ(configurations.size(), c.validX.size());
        }
    }
}

TEST(GroupSizesTest, GeneratedSizesFollowTheKernelMaximum) {
    AnalyzerProbe analyzer;
    analyzer.mPlan.SetMaxWorkGroupSize(192);
    // The list holds powers of two only: 256 is over 192, and 192 itself is not added.
    EXPECT_EQ(analyzer.mPlan.GetAllDeviceLocalGroupSizes(), (Ints{1, 2, 4, 8, 16, 32, 64, 128}));
    analyzer.mPlan.SetMaxWorkGroupSize(0);
    EXPECT_TRUE(analyzer.mPlan.GetAllDeviceLocalGroupSizes().empty());
    analyzer.mPlan.SetMaxWorkGroupSize(uint64_t(1) << 40); // a maximum past 32 bits stops at 2^30
    // 2^30 is the largest power of two that fits the int entries of the list.
    EXPECT_EQ(analyzer.mPlan.GetAllDeviceLocalGroupSizes().back(), 1 << 30);

    // The second global configuration gets its own valid list.
    analyzer.mPlan.SetMaxWorkGroupSize(64);
    // Generated sizes are not refused for failing to divide: 64 divides neither 48 nor 32, yet the
    // call succeeds.
    analyzer.SetGroupSizes(DIM_X, "48,32", "AutoLocalGroupSizeTest");
    unsigned long dims = 0;
    analyzer.mPlan.PrepareDimensionsToAnalyze(dims);
    std::vector<KernelAnalysisLocalConfiguration> configurations;
    // Chooses the global size that the next CreateValidLocalGroupSizes works on, here the 32 in
    // second place. It is already a power of two in the list, so it appears once.
    analyzer.mPlan.SetGlobalIndex(1);
    analyzer.mPlan.CreateValidLocalGroupSizes(dims, configurations);
    EXPECT_EQ(analyzer.mPlan.Axis(DIM_X).validLocals, (Ints{0, 1, 2, 4, 8, 16, 32}));
    // Going back to 48 shows that the valid list is rebuilt on each call: 32 is gone because it
    // does not divide 48, and 48 itself, within the maximum of 64, takes the last place.
    analyzer.mPlan.SetGlobalIndex(0);
    analyzer.mPlan.CreateValidLocalGroupSizes(dims, configurations);
    EXPECT_EQ(analyzer.mPlan.Axis(DIM_X).validLocals, (Ints{0, 1, 2, 4, 8, 16, 48}));
}

} // namespace
