// FramesTest.cpp - the byte layout of every frame, read back, and the frames a receiver refuses.
#include "protocol/Frames.h"
#include "common/KitError.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Zavik::OpenCL::Tools;

namespace {

std::vector<char> bytesOf(std::initializer_list<int> values) {
    std::vector<char> out;
    for (int value : values) {
        out.push_back(static_cast<char>(value));
    }
    return out;
}

struct FrameCase {
    const char* name;
    std::function<void(std::vector<char>&)> encode;
    std::vector<char> wire; // the exact bytes, all fields little-endian
    FrameHead expected;     // the head read back (type and the fields of its type)
};

FrameHead headOf(int32_t type) {
    FrameHead head;
    head.type = type;
    return head;
}

FrameHead with(FrameHead head, const std::function<void(FrameHead&)>& set) {
    set(head);
    return head;
}

const std::vector<FrameCase>& frameCases() {
    static const std::vector<FrameCase> cases = {
        {"function", [](auto& out) { AppendFunctionFrame(out, FUNC_StepKernel); },
         bytesOf({0, 0, 0, 0, 28, 0, 0, 0}),
         with(headOf(MSG_FUNCTION), [](FrameHead& h) { h.function = FUNC_StepKernel; })},
        {"argument with payload",
         [](auto& out) { AppendArgumentFrame(out, FUNC_SetIterations, 2, "ab", 2); },
         bytesOf({1, 0, 0, 0, 4, 0, 0, 0, 2, 2, 0, 0, 0, 'a', 'b'}),
         with(headOf(MSG_ARGUMENT),
              [](FrameHead& h) {
                  h.function = FUNC_SetIterations;
                  h.index = 2;
                  h.length = 2;
              })},
        {"empty argument, index 0xFF",
         [](auto& out) { AppendArgumentFrame(out, FUNC_GetBufferContent, 0xFF, nullptr, 0); },
         bytesOf({1, 0, 0, 0, 32, 0, 0, 0, -1, 0, 0, 0, 0}),
         with(headOf(MSG_ARGUMENT),
              [](FrameHead& h) {
                  h.function = FUNC_GetBufferContent;
                  h.index = 0xFF;
              })},
        {"acknowledgement, ready",
         [](auto& out) { AppendAckFrame(out, FUNC_SetKernelArgument, 1, 1); },
         bytesOf({3, 0, 0, 0, 6, 0, 0, 0, 1, 1}),
         with(headOf(MSG_ACK),
              [](FrameHead& h) {
                  h.function = FUNC_SetKernelArgument;
                  h.index = 1;
                  h.ready = 1;
              })},
        {"acknowledgement of a refused code",
         [](auto& out) { AppendAckFrame(out, -1, kNoIndex, kNoIndex); },
         bytesOf({3, 0, 0, 0, -1, -1, -1, -1, -1, -1}),
         with(headOf(MSG_ACK),
              [](FrameHead& h) {
                  h.function = -1;
                  h.index = kNoIndex;
                  h.ready = kNoIndex;
              })},
        {"done", [](auto& out) { AppendDoneFrame(out, 0x01020304); },
         bytesOf({9, 0, 0, 0, 4, 3, 2, 1}),
         with(headOf(MSG_DONE), [](FrameHead& h) { h.function = 0x01020304; })},
        {"progress", [](auto& out) { AppendProgressFrame(out, 300, 0x10000); },
         bytesOf({4, 0, 0, 0, 44, 1, 0, 0, 0, 0, 1, 0}),
         with(headOf(MSG_PROGRESS),
              [](FrameHead& h) {
                  h.total = 300;
                  h.current = 0x10000;
              })},
        {"ping", [](auto& out) { AppendSignalFrame(out, MSG_PING); }, bytesOf({6, 0, 0, 0}),
         headOf(MSG_PING)},
        {"abort", [](auto& out) { AppendSignalFrame(out, MSG_ABORT); }, bytesOf({5, 0, 0, 0}),
         headOf(MSG_ABORT)},
        {"result text", [](auto& out) { AppendTextFrame(out, MSG_RESULT, "ok"); },
         bytesOf({7, 0, 0, 0, 3, 0, 0, 0, 'o', 'k', 0}),
         with(headOf(MSG_RESULT), [](FrameHead& h) { h.length = 3; })},
        {"error text", [](auto& out) { AppendTextFrame(out, MSG_ERROR, ""); },
         bytesOf({2, 0, 0, 0, 1, 0, 0, 0, 0}),
         with(headOf(MSG_ERROR), [](FrameHead& h) { h.length = 1; })},
        {"empty result", [](auto& out) { AppendReplyFrame(out, MSG_RESULT, nullptr, 0); },
         bytesOf({7, 0, 0, 0, 0, 0, 0, 0}), headOf(MSG_RESULT)},
        {"analysis results", [](auto& out) { AppendReplyFrame(out, MSG_ANALYSIS_RESULTS, "x", 1); },
         bytesOf({8, 0, 0, 0, 1, 0, 0, 0, 'x'}),
         with(headOf(MSG_ANALYSIS_RESULTS), [](FrameHead& h) { h.length = 1; })},
    };
    return cases;
}

void expectSameHead(const FrameHead& read, const FrameHead& expected) {
    EXPECT_EQ(read.type, expected.type);
    EXPECT_EQ(read.function, expected.function);
    EXPECT_EQ(read.index, expected.index);
    EXPECT_EQ(read.ready, expected.ready);
    EXPECT_EQ(read.total, expected.total);
    EXPECT_EQ(read.current, expected.current);
    EXPECT_EQ(read.length, expected.length);
}

} // namespace

// Each frame has its exact bytes, its head reads back whole from exactly its head's bytes, and
// re-encoding the head read gives the same head bytes; every shorter prefix is truncated and
// leaves the fields alone.
TEST(Frames, EncodeAndDecodeEveryFrameType) {
    for (const FrameCase& c : frameCases()) {
        SCOPED_TRACE(c.name);
        std::vector<char> out = bytesOf({'p'}); // frames append to what is there
        c.encode(out);
        ASSERT_EQ(std::vector<char>(out.begin() + 1, out.end()), c.wire);

        const std::size_t headSize = FrameHeadSize(c.expected.type);
        ASSERT_LE(headSize, c.wire.size());
        EXPECT_EQ(c.wire.size() - headSize,
                  FrameHasPayload(c.expected.type) ? c.expected.length : 0u);

        FrameHead read;
        ASSERT_EQ(DecodeFrameHead(c.wire.data(), c.wire.size(), read), FrameStatus::Complete);
        expectSameHead(read, c.expected);
        std::vector<char> again;
        AppendFrameHead(again, read);
        EXPECT_EQ(again, std::vector<char>(c.wire.begin(), c.wire.begin() + headSize));

        for (std::size_t cut = 0; cut < headSize; ++cut) {
            FrameHead partial;
            partial.function = 77;
            EXPECT_EQ(DecodeFrameHead(c.wire.data(), cut, partial), FrameStatus::Truncated)
                << cut << " bytes";
            EXPECT_EQ(partial.function, 77) << cut << " bytes";
        }
    }
}

// A length beyond the receiver's limit is refused before any payload is awaited, with the
// fields read so that the refusal can name them; the limit itself is accepted.
TEST(Frames, PayloadsBeyondTheLimitsAreRefused) {
    struct Case {
        const char* name;
        std::vector<char> wire;
        FrameStatus status;
        uint32_t length;
    };
    const std::vector<Case> cases = {
        {"argument at the limit", bytesOf({1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0x40}),
         FrameStatus::Complete, kMaxArgumentBytes},
        {"argument one byte over", bytesOf({1, 0, 0, 0, 6, 0, 0, 0, 0, 1, 0, 0, 0x40}),
         FrameStatus::Oversized, kMaxArgumentBytes + 1},
        {"argument of 4 GiB - 1", bytesOf({1, 0, 0, 0, 6, 0, 0, 0, 0, -1, -1, -1, -1}),
         FrameStatus::Oversized, 0xFFFFFFFFu},
        {"result at the limit", bytesOf({7, 0, 0, 0, 0, 0, 0, 0x40}), FrameStatus::Complete,
         kMaxReplyBytes},
        {"error over the limit", bytesOf({2, 0, 0, 0, 1, 0, 0, 0x40}), FrameStatus::Oversized,
         kMaxReplyBytes + 1},
        {"analysis results of 4 GiB - 1", bytesOf({8, 0, 0, 0, -1, -1, -1, -1}),
         FrameStatus::Oversized, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameHead read;
        EXPECT_EQ(DecodeFrameHead(c.wire.data(), c.wire.size(), read), c.status);
        EXPECT_EQ(read.length, c.length);
    }
}

// A type no frame has is a frame of its type alone, so that a reader goes on at the next four
// bytes; a payload that cannot be told in 32 bits is refused when building the frame.
TEST(Frames, UnknownTypesAndUnencodablePayloads) {
    const std::vector<char> unknown = bytesOf({42, 0, 0, 0, 1, 2});
    FrameHead read;
    EXPECT_EQ(FrameHeadSize(42), 4u);
    EXPECT_EQ(DecodeFrameHead(unknown.data(), unknown.size(), read), FrameStatus::Complete);
    EXPECT_EQ(read.type, 42);
    EXPECT_EQ(read.length, 0u);
    EXPECT_FALSE(FrameHasPayload(42));

    if (sizeof(std::size_t) > 4) {
        std::vector<char> out;
        const std::size_t tooLong = std::size_t(0xFFFFFFFFu) + 1;
        EXPECT_THROW(AppendArgumentFrame(out, FUNC_SetKernelArgument, 0, "", tooLong), KitError);
        EXPECT_THROW(AppendReplyFrame(out, MSG_RESULT, "", tooLong), KitError);
        EXPECT_TRUE(out.empty());
    }
}

// Argument payloads as the server reads them: a text with its NUL (an inner NUL kept), numbers
// little-endian at their width.
TEST(Frames, ArgumentPayloads) {
    using Chars = std::vector<char>;
    const struct {
        const char* what;
        Chars payload;
        Chars expected;
    } cases[] = {
        {"text", TextPayload("ab"), {'a', 'b', '\0'}},
        {"empty text", TextPayload(""), {'\0'}},
        {"text with a NUL", TextPayload(std::string("a\0b", 3)), {'a', '\0', 'b', '\0'}},
        {"i32", I32Payload(-2), {'\xFE', '\xFF', '\xFF', '\xFF'}},
        {"u32", U32Payload(0x01020304u), {4, 3, 2, 1}},
        {"u64", U64Payload(0x0102030405060708ull), {8, 7, 6, 5, 4, 3, 2, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.payload, c.expected) << c.what;
    }
}

// Every function code has its entry, at its own place, with the argument count the server waits
// for; a number outside them is named as unknown.
TEST(Frames, FunctionTable) {
    EXPECT_STREQ(FunctionName(FUNC_updateKernelAnalyzer), "FUNC_updateKernelAnalyzer");
    EXPECT_STREQ(FunctionName(FUNC_GetBufferContent), "FUNC_GetBufferContent");
    EXPECT_STREQ(FunctionName(FUNC_Unknown), "FUNC_Unknown");
    EXPECT_STREQ(FunctionName(-1), "FUNC_Unknown");
    EXPECT_EQ(kFunctions[FUNC_updateKernelAnalyzer].argumentCount, 3u);
    EXPECT_EQ(kFunctions[FUNC_SetGroupSizes].argumentCount, 3u);
    EXPECT_EQ(kFunctions[FUNC_SetKernelArgument].argumentCount, 2u);
    EXPECT_EQ(kFunctions[FUNC_StepKernel].argumentCount, 0u);
}
