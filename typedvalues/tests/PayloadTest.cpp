// The typed array payload: the host array byte for byte, for every type.
#include "TestSupport.h"

#include <numeric>

using namespace Zavik::OpenCL::Tools;
using namespace typedvalues_test;

namespace {

class PayloadTest : public ArrayTest {};

// Bytes that reach every bit pattern: NaN payloads, negative zero, pad lanes.
void FillPattern(VornakTypedVariable& array) {
    auto* p = static_cast<unsigned char*>(array.itemAt(0));
    for (uint32_t i = 0; i < array.TotalMemorySize(); ++i) {
        p[i] = static_cast<unsigned char>(i * 37 + 255);
    }
}

std::vector<char> Payload(VornakTypedVariable& array) {
    array.SerializeVariable();
    char* data = nullptr;
    array.GetSerializedData(&data);
    return std::vector<char>(data, data + array.SerializedDataSize());
}

} // namespace

TEST_F(PayloadTest, EveryTypeRoundTripsByteForByte) {
    for (const std::string& type : AllTypeTexts()) {
        SCOPED_TRACE(type);
        ArrayPtr sender = MakeArray(type, 7);
        sender->InitValues("", false, true, false);
        FillPattern(*sender);
        const std::vector<char> payload = Payload(*sender);
        ASSERT_EQ(payload.size(), sender->TotalMemorySize());
        EXPECT_EQ(std::memcmp(payload.data(), sender->DataPtr(), payload.size()), 0);

        ArrayPtr receiver = MakeArray(type, 7);
        receiver->Initialize(payload.data(), payload.size());
        EXPECT_EQ(Bytes(*receiver), Bytes(*sender));
    }
}

TEST_F(PayloadTest, LayoutAndRebuilds) {
    ArrayPtr int3 = MakeArray("int3", 2);
    int3->InitValues("1,2,3,4,5,6", false, false, false);
    const int expected[] = {1, 2, 3, 0, 4, 5, 6, 0};
    std::vector<char> payload = Payload(*int3);
    ASSERT_EQ(payload.size(), 32u);
    EXPECT_EQ(std::memcmp(payload.data(), expected, 32), 0);
    // A second build replaces the first. The bytes are the array's own, not a second copy of
    // them: an edit is in them at once.
    EXPECT_EQ(Payload(*int3).size(), 32u);
    int3->SetItemAt(0, 0, "9");
    char* cached = nullptr;
    int3->GetSerializedData(&cached);
    EXPECT_EQ(cached, static_cast<const char*>(int3->DataPtr()));
    EXPECT_EQ(*reinterpret_cast<const int*>(cached), 9);

    ArrayPtr half = MakeArray("half", 3);
    half->InitValues("1,-2.5,0.5", false, false, false);
    const std::vector<char> halfPayload = Payload(*half);
    EXPECT_EQ(halfPayload,
              (std::vector<char>{0x00, 0x3c, 0x00, static_cast<char>(0xc1), 0x00, 0x38}));

    ArrayPtr empty = MakeArray("double16", 0);
    empty->InitValues("", false, true, false);
    EXPECT_EQ(Payload(*empty).size(), 0u);
    // An array whose values were never set sends zeroes.
    ArrayPtr unset = MakeArray("short2", 2);
    EXPECT_EQ(Payload(*unset), std::vector<char>(8, 0));
}

TEST_F(PayloadTest, ReceiverRefusesShortPayload) {
    ArrayPtr ints = MakeArray("int", 4);
    const int values[] = {1, 2, 3, 4};
    ints->Initialize(reinterpret_cast<const char*>(values), sizeof(values));
    EXPECT_EQ(Thrown([&] {
                  ints->Initialize(reinterpret_cast<const char*>(values), sizeof(values) - 1);
              }),
              "The values of int need 16 bytes but only 15 were received");
    std::string text;
    ints->asString(text);
    EXPECT_EQ(text, "1|2|3|4|");
    // No payload at all gives zeroes, as a fresh array has.
    ints->Initialize(nullptr, 0);
    ints->asString(text);
    EXPECT_EQ(text, "0|0|0|0|");
}

// A payload inside a block is kept where it is when it is aligned for the array's type, and
// copied otherwise; either way the values are the payload's, and the array keeps the block.
TEST_F(PayloadTest, PayloadInABlockIsKeptWhereItIsWhenAligned) {
    for (const std::string& type : AllTypeTexts()) {
        SCOPED_TRACE(type);
        ArrayPtr sender = MakeArray(type, 5);
        sender->InitValues("", false, true, false);
        FillPattern(*sender);
        const std::vector<char> payload = Payload(*sender);
        for (const std::size_t offset : {std::size_t(0), std::size_t(1)}) {
            SCOPED_TRACE(offset);
            constexpr std::size_t kAlign = 128;
            std::shared_ptr<char> storage(new char[payload.size() + 2 * kAlign],
                                          std::default_delete<char[]>());
            const auto base = reinterpret_cast<std::uintptr_t>(storage.get());
            char* at = storage.get() + (kAlign - base % kAlign) % kAlign + offset;
            std::memcpy(at, payload.data(), payload.size());
            ArrayPtr receiver = MakeArray(type, 5);
            receiver->Initialize(std::shared_ptr<char>(storage, at), at, payload.size());
            const bool aligned =
                reinterpret_cast<std::uintptr_t>(at) % receiver->OCLElemSize() == 0;
            EXPECT_EQ(receiver->DataPtr() == at, aligned);
            EXPECT_EQ(Bytes(*receiver), Bytes(*sender));
            // The block outlives the caller's hold on it; edits land in the array's values.
            storage.reset();
            receiver->SetItemAt(4, 0, "1");
            EXPECT_EQ(receiver->asString(4, 0), "1");
        }
    }
}

TEST_F(PayloadTest, ShortPayloadInABlockIsRefusedAndTheValuesStay) {
    ArrayPtr ints = MakeArray("int4", 2);
    ints->InitValues("1,2,3,4,5,6,7,8", false, false, false);
    std::shared_ptr<char> block(new char[31](), std::default_delete<char[]>());
    EXPECT_EQ(Thrown([&] { ints->Initialize(block, block.get(), 31); }),
              "The values of int4 need 32 bytes but only 31 were received");
    std::string text;
    ints->asString(text);
    EXPECT_EQ(text, "1,2,3,4|5,6,7,8|");
}
