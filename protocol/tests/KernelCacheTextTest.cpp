// KernelCacheTextTest.cpp - the kernel-cache text read back as it was written, the texts a reader
// refuses, and the build reply split at its last "&".
#include "protocol/KernelCacheText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zavik::OpenCL::Tools;

namespace {

using Texts = std::vector<std::string>;

} // namespace

TEST(KernelCacheText, WhatIsWrittenReadsBackWithItsBindingTypes) {
    const std::vector<KernelCacheEntry> written = {
        {"k",
         {"a", "n"},
         {"T*", "I"},
         {"__global", "__private"},
         {"NONE", "NONE"},
         {"float*", "int"}},
        {"none", {}, {}, {}, {}, {}},
        {"plain", {"x"}, {"int"}, {"__private"}, {"NONE"}, {}},
    };
    const std::string text = WriteKernelCacheText(written);
    // A '#' divides the kernels, '$' the fields of one kernel and ';' the items of a list. A
    // kernel without arguments keeps its four '$', and the sixth field is left out altogether when
    // the entry has no binding types, as for "plain".
    EXPECT_EQ(text, "k$a;n$T*;I$__global;__private$NONE;NONE$float*;int#none$$$$#"
                    "plain$x$int$__private$NONE");
    // No kernels give an empty text, which the reader refuses, as the first case of the next test
    // shows.
    EXPECT_EQ(WriteKernelCacheText({}), "");

    std::vector<KernelCacheEntry> read;
    ASSERT_TRUE(ReadKernelCacheText(text, read));
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].kernel, "k");
    EXPECT_EQ(read[0].types, (Texts{"T*", "I"}));
    EXPECT_EQ(read[0].bindingTypes, (Texts{"float*", "int"}));
    EXPECT_EQ(read[1].kernel, "none");
    EXPECT_TRUE(read[1].names.empty());
    // Without a sixth field every argument has an empty binding type.
    EXPECT_EQ(read[2].accessWords, (Texts{"NONE"}));
    // So one entry does not come back exactly as written: "plain" went out with an empty list and
    // returns with one empty string, for its one argument.
    EXPECT_EQ(read[2].bindingTypes, (Texts{""}));
}

TEST(KernelCacheText, ATextThatDoesNotDescribeEveryArgumentIsRefusedWhole) {
    struct Case {
        const char* name;
        const char* text;
        bool taken;
    };
    // An entry needs a kernel name and five fields whose lists agree in length. One bad entry
    // refuses the whole text, even between two good ones. Empty list items are not counted, so
    // "a;;b" is two names.
    const Case cases[] = {
        {"empty", "", false},
        {"four fields", "k$a$int$__global", false},
        {"no kernel name", "$a$int$__global$NONE", false},
        {"lists of different lengths", "k$a;b$int$__global;__global$NONE;NONE", false},
        {"an empty entry between two", "k$$$$##j$$$$", false},
        {"empty list items dropped", "k$a;;b$int;float$__global;__private$NONE;NONE;", true},
        {"binding types not for every argument", "k$a;b$I;J$__private;__private$NONE;NONE$int",
         true},
    };
    for (const Case& c : cases) {
        // The entry put in beforehand shows both outcomes: a refused text leaves it there, a taken
        // one replaces it.
        std::vector<KernelCacheEntry> read = {{"before", {}, {}, {}, {}, {}}};
        EXPECT_EQ(ReadKernelCacheText(c.text, read), c.taken) << c.name;
        if (!c.taken) {
            ASSERT_EQ(read.size(), 1u) << c.name;
            EXPECT_EQ(read[0].kernel, "before") << c.name;
            continue;
        }
        ASSERT_EQ(read.size(), 1u) << c.name;
        EXPECT_EQ(read[0].names, (Texts{"a", "b"})) << c.name;
        // The first taken case has no sixth field. The second has one binding type for two
        // arguments, and then both are blank, not just the second.
        EXPECT_EQ(read[0].bindingTypes, (Texts{"", ""})) << c.name;
    }
}

TEST(KernelCacheText, ABuildReplyIsSplitAtItsLastAmpersand) {
    EXPECT_EQ(BuildReplyText("", "k$$$$"), "&k$$$$");
    EXPECT_EQ(BuildReplyText("", ""), "&");
    struct Case {
        const char* reply;
        const char* log;
        bool hasCache;
        const char* cache;
    };
    // A compiler log may hold '&' itself, so only the last one divides: "a && b" stays whole in
    // the log. A '&' at the very end means an empty cache text, which still counts as present,
    // unlike a reply without any '&'.
    const Case cases[] = {
        {"&k$$$$", "", true, "k$$$$"},
        {"x.cl:1: error: a && b\n&", "x.cl:1: error: a && b\n", true, ""},
        {"no separator", "no separator", false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BuildReplyLog(c.reply), c.log) << c.reply;
        std::string cache = "untouched";
        EXPECT_EQ(BuildReplyCache(c.reply, cache), c.hasCache) << c.reply;
        EXPECT_EQ(cache, c.hasCache ? c.cache : "untouched") << c.reply;
    }
}
