// SerialisedTest.cpp - the byte record of every variable kind: layout, round trip, refusal of
// records that are cut short, overlong or inconsistent.
#include "RecordBuilder.h"

#include "common/KitError.h"
#include "engine/VornakBufferVariable.h"
#include "engine/VornakImageVariable.h"
#include "engine/VornakSamplerVariable.h"
#include "engine/VornakStructBufferVariable.h"
#include "engine/VornakStructDefinition.h"
#include "engine/VornakStructUniformVariable.h"
#include "engine/VornakUniformVariable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace Zavik::OpenCL::Tools;
using namespace engine_test;

namespace {

// struct P { char c; int i; } as the workbench's struct dialog makes it.
struct StructP {
    // Names and types run in parallel: c goes with char, i with int. This order gives the field
    // indexes used by SetItemAt and the order in which the struct fixtures nest their fields.
    StructP() {
        DataTypesDetailsStruct c{"char", VORNAK_CHAR, 1};
        DataTypesDetailsStruct i{"int", VORNAK_INT, 1};
        definition = new VornakStructDefinition("P", {"c", "i"}, {&c, &i}, {});
    }
    // The definition is released here, so a test declares its StructP before the variables made
    // from it. Locals are destroyed in reverse order, and the definition then outlives them.
    ~StructP() { definition->Release(true); }
    VornakStructDefinition* definition;
};

// Must stay in step with BufferFixture, which spells out the same arguments and values by hand.
// The value -1 sets every byte of its int and 65536 just one, so a wrong width or byte order shows
// up.
VariablePtr MakeBuffer() {
    auto buffer = std::make_unique<VornakBufferVariable>("b", "__global", "READ_WRITE", VORNAK_INT,
                                                         1, "int", 3, "", false, true, ARG_INOUT,
                                                         "CL_MEM_READ_WRITE", true);
    std::string error;
    buffer->Initialize(&error, true, 0);
    buffer->SetItemAt(0, 0, "7");
    buffer->SetItemAt(1, 0, "-1");
    buffer->SetItemAt(2, 0, "65536");
    return buffer;
}

// The record has 70 bytes: 47 of header, 11 for the value count, basic type 6 (int), component
// count and two flags, then 12 for the three ints. Other tests rely on the values being the last
// 12 bytes.
Bytes BufferFixture() {
    return RecordBuilder()
        .header(0, "b", "__global", "READ_WRITE", "CL_MEM_READ_WRITE", "int", 2, true)
        .u32(3)
        .byte(6)
        .u32(1)
        .byte(0)
        .byte(1)
        .value<int32_t>(7)
        .value<int32_t>(-1)
        .value<int32_t>(65536)
        .bytes();
}

// The three components come from one text, separated by commas. The memory flags and the
// read-output flag in UniformFixture are not passed here, so they are what the variable holds by
// itself.
VariablePtr MakeUniform() {
    auto uniform = std::make_unique<VornakUniformVariable>("u", "__private", "NONE", VORNAK_FLOAT,
                                                           3, "float3");
    uniform->Initialize("1.5,2.5,3.5", 0);
    return uniform;
}

Bytes UniformFixture() {
    // A float3 travels as four floats, the fourth being the typed array's padding.
    return RecordBuilder()
        .header(4, "u", "__private", "NONE", "CL_MEM_USE_HOST_PTR", "float3", 0, true)
        .byte(8)
        .u32(3)
        .value(1.5f)
        .value(2.5f)
        .value(3.5f)
        .value(0.0f)
        .bytes();
}

// A 2 by 1 image with four channels of one byte takes 2 * 1 * 4 = 8 bytes, the count given to
// InitRawData. Pixels from 250 up would turn negative in a signed char, so a sign slip on the way
// would be noticed.
VariablePtr MakeImage() {
    auto image = std::make_unique<VornakImageVariable>("img", "__global", "READ_ONLY",
                                                       "CL_UNORM_INT8", "CL_RGBA", 2, 1, ARG_INPUT,
                                                       "CL_MEM_READ_ONLY", false);
    const unsigned char pixels[8] = {1, 2, 3, 4, 250, 251, 252, 253};
    image->InitRawData(pixels, 8);
    return image;
}

// After the header come width, height, the two format texts and a byte count, which precedes the
// pixels so that a reader can check it against what is left of the record.
Bytes ImageFixture() {
    return RecordBuilder()
        .header(2, "img", "__global", "READ_ONLY", "CL_MEM_READ_ONLY", "image2d_t", 0, false)
        .u32(2)
        .u32(1)
        .str("CL_UNORM_INT8")
        .str("CL_RGBA")
        .u32(8)
        .byte(1)
        .byte(2)
        .byte(3)
        .byte(4)
        .byte(250)
        .byte(251)
        .byte(252)
        .byte(253)
        .bytes();
}

VariablePtr MakeSampler() {
    return std::make_unique<VornakSamplerVariable>("s", true, "CL_ADDRESS_CLAMP",
                                                   "CL_FILTER_LINEAR");
}

// Memory space, access, flags and type name are not arguments of MakeSampler, yet the record
// carries them, since all kinds start with the same header. The byte after it is the true given to
// the constructor.
Bytes SamplerFixture() {
    return RecordBuilder()
        .header(3, "s", "__global", "READ_WRITE", "CL_MEM_USE_HOST_PTR", "sampler_t", 0, false)
        .byte(1)
        .str("CL_ADDRESS_CLAMP")
        .str("CL_FILTER_LINEAR")
        .bytes();
}

// SetItemAt takes the value index first and the field index second, so value 0 is {5, -2} and
// value 1 is {6, 300}.
VariablePtr MakeStructBuffer(VornakStructDefinition* p) {
    auto buffer = std::make_unique<VornakStructBufferVariable>("sb", "__global", "READ_WRITE", 2,
                                                               "", p, false, true, ARG_OUTPUT,
                                                               "CL_MEM_READ_WRITE", true);
    std::string error;
    buffer->Initialize(&error, true, 0);
    buffer->SetItemAt(0, 0, "5");
    buffer->SetItemAt(0, 1, "-2");
    buffer->SetItemAt(1, 0, "6");
    buffer->SetItemAt(1, 1, "300");
    return buffer;
}

// Values travel by field, not by struct: each field is a complete buffer record holding that field
// of all values. Field c carries 5 and 6, field i carries -2 and 300. The nested names join the
// struct variable's name, the field type and the field name, as in sb_char_c, and the fields
// repeat the parent's access, flags and IO mode.
Bytes StructBufferFixture() {
    const Bytes c =
        RecordBuilder()
            .header(0, "sb_char_c", "__global", "READ_WRITE", "CL_MEM_READ_WRITE", "char", 1, true)
            .u32(2)
            .byte(0)
            .u32(1)
            .byte(0)
            .byte(1)
            .byte(5)
            .byte(6)
            .bytes();
    const Bytes i =
        RecordBuilder()
            .header(0, "sb_int_i", "__global", "READ_WRITE", "CL_MEM_READ_WRITE", "int", 1, true)
            .u32(2)
            .byte(6)
            .u32(1)
            .byte(0)
            .byte(1)
            .value<int32_t>(-2)
            .value<int32_t>(300)
            .bytes();
    // The outer record has no value bytes of its own. After count, type 11 (the struct type),
    // component count and flags it gives the number of fields, then each field record behind its
    // byte count.
    return RecordBuilder()
        .header(1, "sb", "__global", "READ_WRITE", "CL_MEM_READ_WRITE", "P", 1, true)
        .u32(2)
        .byte(11)
        .u32(1)
        .byte(0)
        .byte(1)
        .u32(2)
        .nested(c)
        .nested(i)
        .bytes();
}

// One number per field, in field order: -3 for c and 1000 for i.
VariablePtr MakeStructUniform(VornakStructDefinition* p) {
    auto uniform = std::make_unique<VornakStructUniformVariable>("su", "__private", "NONE", p);
    uniform->Initialize("-3,1000", 0);
    return uniform;
}

// The fields are nested uniform records, which unlike buffer records have neither a value count
// nor the two flag bytes. The -3 of the char field is written as 0xFD, since 256 - 3 = 253.
Bytes StructUniformFixture() {
    const Bytes c =
        RecordBuilder()
            .header(4, "su_char_c", "__private", "NONE", "CL_MEM_USE_HOST_PTR", "char", 0, true)
            .byte(0)
            .u32(1)
            .byte(0xFD)
            .bytes();
    const Bytes i =
        RecordBuilder()
            .header(4, "su_int_i", "__private", "NONE", "CL_MEM_USE_HOST_PTR", "int", 0, true)
            .byte(6)
            .u32(1)
            .value<int32_t>(1000)
            .bytes();
    return RecordBuilder()
        .header(5, "su", "__private", "NONE", "CL_MEM_USE_HOST_PTR", "P", 0, true)
        .byte(11)
        .u32(1)
        .u32(2)
        .nested(c)
        .nested(i)
        .bytes();
}

// The parts of a record as they go to the wire, end to end.
Bytes Joined(const std::vector<SerializedPart>& parts) {
    Bytes out;
    for (const SerializedPart& part : parts) {
        out.insert(out.end(), part.data, part.data + part.size);
    }
    return out;
}

// Ties the code that makes a variable to the bytes expected of it. The fixture is written by hand
// rather than by the serialiser, so an error made alike in writing and reading still fails. Makers
// of kinds without a struct ignore the definition.
struct KindCase {
    const char* label;
    EVornakVariableType kind;
    std::function<VariablePtr(VornakStructDefinition*)> make;
    std::function<Bytes()> fixture;
};

// The layout test and the shortened-record test both walk this table, so a new kind needs one row
// here to be covered by both. The list is built on the first call and shared afterwards.
const std::vector<KindCase>& Kinds() {
    static const std::vector<KindCase> kinds = {
        {"buffer", VORNAK_VAR_BUFFER, [](auto*) { return MakeBuffer(); }, BufferFixture},
        {"struct buffer", VORNAK_VAR_STRUCT_BUFFER, MakeStructBuffer, StructBufferFixture},
        {"image", VORNAK_VAR_IMAGE, [](auto*) { return MakeImage(); }, ImageFixture},
        {"sampler", VORNAK_VAR_SAMPLER, [](auto*) { return MakeSampler(); }, SamplerFixture},
        {"uniform", VORNAK_VAR_UNIFORM, [](auto*) { return MakeUniform(); }, UniformFixture},
        {"struct uniform", VORNAK_VAR_STRUCT_UNIFORM, MakeStructUniform, StructUniformFixture},
    };
    return kinds;
}

} // namespace

// The two readers: from bytes the caller keeps, and from a block the variable may share.
const std::pair<const char*, VariablePtr (*)(const Bytes&, std::size_t)> kReaders[] = {
    {"copied", ReadExactly}, {"in a block", ReadInBlock}};

TEST(SerialisedVariable, EveryKindWritesItsLayoutAndReadsBackByteForByte) {
    // Declared outside the loops so that the definition outlives the struct variables made from
    // it.
    StructP p;
    for (const auto& [reader, readRecord] : kReaders) {
        for (const KindCase& k : Kinds()) {
            SCOPED_TRACE(std::string(k.label) + ", " + reader);
            VariablePtr original = k.make(p.definition);
            const Bytes fixture = k.fixture();
            // The record in the parts it is sent in holds the same bytes, also when the whole
            // record was made before, and the whole record is made right after it.
            EXPECT_EQ(Joined(original->serializedParts()), fixture);
            EXPECT_EQ(Serialized(*original), fixture);
            EXPECT_EQ(Joined(original->serializedParts()), fixture);
            EXPECT_EQ(original->getSerializedDataSize(), fixture.size());

            VariablePtr read = readRecord(fixture, fixture.size());
            // The lines below dereference the result, so a null one has to end the test here.
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(read->Type(), k.kind);
            EXPECT_EQ(read->Name(), original->Name());
            EXPECT_EQ(read->FullDataType(), original->FullDataType());
            EXPECT_EQ(read->IOMode(), original->IOMode());
            // The source text is not part of the record, so a variable read back has none.
            EXPECT_EQ(read->SourceValue(), "");
            // The variable just read must count as out of date. The comparison below then checks a
            // record written anew from the decoded fields, not the input handed back.
            EXPECT_TRUE(read->NeedToSerialize());
            EXPECT_EQ(Serialized(*read), fixture);
        }
    }
}

TEST(SerialisedVariable, EveryShortenedOrLengthenedRecordIsRefusedWithAText) {
    for (const auto& [reader, readRecord] : kReaders) {
        for (const KindCase& k : Kinds()) {
            SCOPED_TRACE(std::string(k.label) + ", " + reader);
            Bytes fixture = k.fixture();
            // Tries each proper prefix, from no bytes to one byte short. The buffer record alone
            // gives 70 of them, so a cut falls inside each length, text, number and value.
            for (std::size_t size = 0; size < fixture.size(); ++size) {
                SCOPED_TRACE(size);
                EXPECT_THROW(readRecord(fixture, size), KitError);
            }
            // The record is now complete but one byte too long, which has its own exact text.
            // Ignoring the surplus would hide a mismatch between writer and reader.
            fixture.push_back(0);
            try {
                readRecord(fixture, fixture.size());
                ADD_FAILURE() << "a record with a byte after its end was read";
            } catch (const KitError& text) {
                EXPECT_EQ(text.text(),
                          "Serialized variable data has 1 bytes after the end of its record");
            }
        }
    }
}

// A buffer read from a block whose values are aligned keeps them there, shares the block with
// the reader, and changes them in place; unaligned values are copied.
TEST(SerialisedVariable, BufferValuesStayInTheirBlockWhenAligned) {
    const Bytes fixture = BufferFixture();
    // Offset of the first value: the record ends in three ints of 4 bytes, so 70 - 12 = 58.
    const std::size_t header = fixture.size() - 12;
    // Shift 0 puts the values on a 16-byte boundary. Shift 2 puts them two bytes past it, where an
    // int32_t is not aligned.
    for (const std::size_t shift : {std::size_t(0), std::size_t(2)}) {
        SCOPED_TRACE(shift);
        // The 64 spare bytes leave room for at most 15 bytes of alignment plus the shift of 2.
        std::shared_ptr<char> storage(new char[fixture.size() + 64], std::default_delete<char[]>());
        const auto values = reinterpret_cast<std::uintptr_t>(storage.get()) + header;
        // Moves the record, not the block, so that its values land on the boundary. If they would
        // start at remainder 10, the record moves by 6. The outer remainder turns 16 into 0 when
        // they are aligned already.
        char* record = storage.get() + (16 - values % 16) % 16 + shift;
        std::memcpy(record, fixture.data(), fixture.size());
        VariablePtr read(VornakBaseVariable::DeSerializeVariable(
            std::shared_ptr<char>(storage, record), fixture.size()));
        auto& buffer = dynamic_cast<VornakBufferVariable&>(*read);
        EXPECT_EQ(buffer.DataPtr() == record + header, shift == 0);
        // Drops the test's own share. The reads and the edit below work only if the variable holds
        // a share of the block or a copy of the values.
        storage.reset();
        EXPECT_EQ(buffer.asString(2, 0), "65536");
        buffer.SetItemAt(2, 0, "-5");
        // Expected bytes after the edit: the last int becomes -5 and the head stays as it was.
        Bytes edited = fixture;
        const int32_t value = -5;
        std::memcpy(edited.data() + fixture.size() - 4, &value, sizeof value);
        EXPECT_EQ(Serialized(buffer), edited);
    }
}

// A buffer's values go to the wire from where they are, never copied behind its head: with the
// values filled, and as the zeroes of values never filled.
TEST(SerialisedVariable, BufferValuesAreSentWhereTheyAre) {
    VariablePtr filled = MakeBuffer();
    auto& buffer = dynamic_cast<VornakBufferVariable&>(*filled);
    const std::vector<SerializedPart> parts = buffer.serializedParts();
    // Two parts are expected, the head and the values. The check must stop the test before
    // parts[1] is indexed.
    ASSERT_EQ(parts.size(), 2u);
    // Comparing addresses, not contents, is what proves that no copy was made.
    EXPECT_EQ(parts[1].data, buffer.DataPtr());
    EXPECT_EQ(parts[1].size, 12u);
    EXPECT_EQ(parts[0].size, BufferFixture().size() - 12);

    // Built with the same arguments as MakeBuffer, so the head must match BufferFixture and only
    // the last 12 bytes differ. Passing false to Initialize leaves the values unfilled.
    VornakBufferVariable unfilled("b", "__global", "READ_WRITE", VORNAK_INT, 1, "int", 3, "", false,
                                  true, ARG_INOUT, "CL_MEM_READ_WRITE", true);
    std::string error;
    unfilled.Initialize(&error, false, 0);
    Bytes zeroes = BufferFixture();
    std::fill(zeroes.end() - 12, zeroes.end(), 0);
    EXPECT_EQ(Joined(unfilled.serializedParts()), zeroes);
    EXPECT_EQ(Serialized(unfilled), zeroes);
}

TEST(SerialisedVariable, ReadValuesArePackedAndInitialised) {
    // ReadExactly frees its copy of the bytes before it returns, so everything checked below must
    // be held by the variable itself.
    auto buffer = ReadExactly(BufferFixture(), BufferFixture().size());
    auto& b = dynamic_cast<VornakBufferVariable&>(*buffer);
    EXPECT_TRUE(b.IsInitialized());
    EXPECT_EQ(b.asString(2, 0), "65536");
    EXPECT_EQ(b.TotalMemorySize(), 12u);

    // Two values of { char c; int i; }: 8 bytes each on the device, the int at 4, the padding
    // zero; the record carries the fields' 5 bytes only.
    auto structBuffer = ReadExactly(StructBufferFixture(), StructBufferFixture().size());
    auto& sb = dynamic_cast<VornakStructBufferVariable&>(*structBuffer);
    // Guards the read of 16 bytes from DataPtr below.
    ASSERT_EQ(sb.TotalMemorySize(), 16u);
    EXPECT_EQ(sb.OCLElemSize(), 8u);
    EXPECT_EQ(sb.DataTypeStr(), "P");
    // The record carries the struct's type name and its fields but no definition, so the size and
    // offsets checked here are worked out from the fields.
    EXPECT_EQ(sb.StructDefinition(), nullptr);
    // Device layout of both values: c, three zero bytes, then i, 8 bytes in all, repeated. Reading
    // has to weave the two field columns 5, 6 and -2, 300 back into {5, -2} and {6, 300}.
    const Bytes packed = RecordBuilder()
                             .byte(5)
                             .byte(0)
                             .byte(0)
                             .byte(0)
                             .value<int32_t>(-2)
                             .byte(6)
                             .byte(0)
                             .byte(0)
                             .byte(0)
                             .value<int32_t>(300)
                             .bytes();
    EXPECT_EQ(
        Bytes(static_cast<const char*>(sb.DataPtr()), static_cast<const char*>(sb.DataPtr()) + 16),
        packed);
    EXPECT_EQ(static_cast<const char*>(sb.itemAt(1)) - static_cast<const char*>(sb.DataPtr()), 8);

    auto structUniform = ReadExactly(StructUniformFixture(), StructUniformFixture().size());
    auto& su = dynamic_cast<VornakStructUniformVariable&>(*structUniform);
    EXPECT_EQ(su.OCLElemSize(), 8u);
    // The text form separates fields with a bar, while Initialize was given a comma.
    EXPECT_EQ(su.asString(), "-3|1000");
    const Bytes value =
        RecordBuilder().byte(0xFD).byte(0).byte(0).byte(0).value<int32_t>(1000).bytes();
    EXPECT_EQ(Bytes(static_cast<const char*>(su.Value()), static_cast<const char*>(su.Value()) + 8),
              value);
}

// Unlike the shortened records, most of these are whole and wrong in a single point, so the exact
// text shows which check refused them.
TEST(SerialisedVariable, InconsistentRecordsAreRefused) {
    // RecordBuilder writes a text's length as one byte, so a name of 128 bytes can be written and
    // it is the reader that must refuse it.
    const auto samplerWithName = [](const std::string& name) {
        return RecordBuilder()
            .header(3, name, "__global", "READ_WRITE", "", "sampler_t", 0, false)
            .byte(0)
            .str("")
            .str("")
            .bytes();
    };
    // A well-formed buffer of one int. It serves as a field whose count disagrees with its parent,
    // and as a field of the wrong kind in a struct uniform.
    const Bytes plainInt = RecordBuilder()
                               .header(0, "f", "__global", "NONE", "", "int", 0, true)
                               .u32(1)
                               .byte(6)
                               .u32(1)
                               .byte(0)
                               .byte(0)
                               .value<int32_t>(1)
                               .bytes();
    // A well-formed uniform, used as the wrong kind of field in a struct buffer and as the
    // innermost record of the deep nesting.
    const Bytes plainUniform = RecordBuilder()
                                   .header(4, "f", "__private", "NONE", "", "int", 0, true)
                                   .byte(6)
                                   .u32(1)
                                   .value<int32_t>(1)
                                   .bytes();
    // Only the count and the single field vary, so with a sound field record the refusal must come
    // from how the two fit together.
    const auto structBufferOf = [](uint32_t count, const Bytes& field) {
        return RecordBuilder()
            .header(1, "sb", "__global", "", "", "P", 0, true)
            .u32(count)
            .byte(11)
            .u32(1)
            .byte(0)
            .byte(0)
            .u32(1)
            .nested(field)
            .bytes();
    };
    // A count of 0 needs no value bytes, which leaves the basic type as the one thing to refuse.
    // Type 200 reads as -56 in a signed byte, so a check against the upper bound alone would let
    // it pass.
    const auto bufferOfType = [](unsigned basicType) {
        return RecordBuilder()
            .header(0, "b", "__global", "", "", "int", 0, true)
            .u32(0)
            .byte(basicType)
            .u32(1)
            .byte(0)
            .byte(0)
            .bytes();
    };
    // A struct without fields, or with only fields that are empty structs, costs no bytes per
    // value: its count must not be taken on trust (23 bytes once asked for 4 G values).
    const auto emptyStructBuffer = [](const std::string& name, uint32_t count,
                                      const std::vector<Bytes>& fields) {
        RecordBuilder record;
        record.header(1, name, "", "", "", "", 0, false)
            .u32(count)
            .byte(11)
            .u32(1)
            .byte(0)
            .byte(0)
            .u32(static_cast<uint32_t>(fields.size()));
        for (const Bytes& field : fields) {
            record.nested(field);
        }
        return record.bytes();
    };
    // With all five texts empty the record is 8 bytes of header and 15 of counts, type and flags,
    // 23 in all, while claiming 4294967295 values.
    const Bytes noFields = emptyStructBuffer("", 0xFFFFFFFF, {});
    ASSERT_EQ(noFields.size(), 23u);
    // Named e so that the expected text tells which record was refused: the nested field, before
    // the outer sb is judged.
    const Bytes emptyField = emptyStructBuffer("e", 0xFFFFFFFF, {});
    const Bytes emptyFields =
        emptyStructBuffer("sb", 0xFFFFFFFF, {emptyField, emptyField, emptyField});
    // Wraps a valid uniform in 70 struct uniforms of one field each. Every level is well formed by
    // itself, so depth is the only ground for refusal.
    Bytes deep = plainUniform;
    for (int level = 0; level < 70; ++level) {
        deep = RecordBuilder()
                   .header(5, "d", "__private", "NONE", "", "D", 0, true)
                   .byte(11)
                   .u32(1)
                   .u32(1)
                   .nested(deep)
                   .bytes();
    }

    struct Case {
        const char* label;
        Bytes record;
        std::string text;
    };
    // Counts such as 0x40000000 fields or 0xFFFFFFF0 pixel bytes have nothing behind them in the
    // record and must be refused by comparison with what is there. IO mode 3 is the first value
    // past the 0, 1 and 2 that the fixtures use.
    const std::vector<Case> cases = {
        {"name of 128 bytes", samplerWithName(std::string(128, 'n')),
         "Serialized variable holds a text longer than 127 bytes"},
        {"unknown IO mode",
         RecordBuilder()
             .header(3, "s", "", "", "", "sampler_t", 3, false)
             .byte(0)
             .str("")
             .str("")
             .bytes(),
         "Serialized variable s has an unknown IO mode 3"},
        {"basic type 12", bufferOfType(12),
         "Failed to allocate memory for 'b' - Invalid arguments"},
        {"basic type 200 (negative)", bufferOfType(200),
         "Failed to allocate memory for 'b' - Invalid arguments"},
        {"field that is not a buffer", structBufferOf(1, plainUniform),
         "Serialized struct buffer sb holds a field that is not a buffer"},
        {"field of another count", structBufferOf(2, plainInt),
         "Serialized struct buffer sb holds 2 values but its field f holds 1"},
        {"field count beyond the record",
         RecordBuilder()
             .header(5, "su", "", "", "", "P", 0, true)
             .byte(11)
             .u32(1)
             .u32(0x40000000)
             .bytes(),
         "Serialized variable data is truncated"},
        {"uniform field of a struct uniform that is a buffer",
         RecordBuilder()
             .header(5, "su", "", "", "", "P", 0, true)
             .byte(11)
             .u32(1)
             .u32(1)
             .nested(plainInt)
             .bytes(),
         "Serialized struct uniform su holds a field that is not a uniform"},
        {"image byte count beyond the record",
         RecordBuilder()
             .header(2, "i", "", "", "", "image2d_t", 0, true)
             .u32(1)
             .u32(1)
             .str("")
             .str("")
             .u32(0xFFFFFFF0)
             .bytes(),
         "Serialized image i holds more pixel bytes than it can keep"},
        {"structs nested 70 deep", deep, "Serialized struct variable is nested too deeply"},
        {"struct buffer without fields", noFields,
         "Serialized struct buffer  has elements of no bytes"},
        {"struct buffer of empty struct fields", emptyFields,
         "Serialized struct buffer e has elements of no bytes"},
        {"struct buffer without fields or values", emptyStructBuffer("sb", 0, {}),
         "Serialized struct buffer sb has elements of no bytes"},
        {"buffer of the struct type", bufferOfType(11),
         "Serialized buffer b has elements of no bytes"},
        {"uniform of the struct type",
         RecordBuilder().header(4, "u", "", "", "", "int", 0, true).byte(11).u32(1).bytes(),
         "Serialized uniform u has elements of no bytes"},
        {"struct uniform without fields",
         RecordBuilder().header(5, "su", "", "", "", "P", 0, true).byte(11).u32(1).u32(0).bytes(),
         "Serialized struct uniform su has elements of no bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            ReadExactly(c.record, c.record.size());
            ADD_FAILURE() << "refusal expected";
        } catch (const KitError& text) {
            EXPECT_EQ(text.text(), c.text);
        }
    }

    // 127 bytes is the longest text a record carries.
    const Bytes longest = samplerWithName(std::string(127, 'n'));
    EXPECT_EQ(ReadExactly(longest, longest.size())->Name(), std::string(127, 'n'));
    // The kinds written by the fixtures are 0 to 5. An unknown kind is answered with a null
    // pointer, not an exception, so a caller has to check for both.
    for (unsigned kind : {6u, 255u}) {
        Bytes record = samplerWithName("s");
        // The kind is the first byte of a record; the rest stays a valid sampler.
        record[0] = static_cast<char>(kind);
        EXPECT_EQ(ReadExactly(record, record.size()), nullptr);
    }
    // A null address with a non-zero size must throw before any byte is read.
    EXPECT_THROW(VornakBaseVariable::DeSerializeVariable(nullptr, 4), KitError);
}

TEST(SerialisedVariable, BytesAreRebuiltOnlyWhenOutOfDate) {
    VornakSamplerVariable sampler("s", false, "CL_ADDRESS_NONE", "CL_FILTER_NEAREST");
    const Bytes first = Serialized(sampler);
    EXPECT_FALSE(sampler.NeedToSerialize());
    // The source is not in the record, so the bytes must come out the same after this call.
    sampler.SetNewSource("elsewhere");
    EXPECT_EQ(Serialized(sampler), first);
    // Each property changed here is in the record, so the stored bytes are out of date until the
    // next serialising.
    sampler.UpdateProperties("t", true, "CL_ADDRESS_REPEAT", "CL_FILTER_LINEAR");
    EXPECT_TRUE(sampler.NeedToSerialize());
    const Bytes second = Serialized(sampler);
    EXPECT_NE(second, first);
    EXPECT_EQ(ReadExactly(second, second.size())->Name(), "t");

    // A name too long for the record is refused when writing, and leaves no bytes behind.
    sampler.UpdateProperties(std::string(128, 'x'), true, "CL_ADDRESS_REPEAT", "CL_FILTER_LINEAR");
    EXPECT_THROW(sampler.serializeVariable(), KitError);
    // A failed write must not leave the earlier record behind, which could be sent under the wrong
    // name. The variable also stays marked as out of date, so a later attempt writes again.
    EXPECT_EQ(sampler.getSerializedDataSize(), 0u);
    EXPECT_TRUE(sampler.NeedToSerialize());

    // A value changed in a field of a struct makes the struct's bytes out of date too.
    StructP p;
    VariablePtr structBuffer = MakeStructBuffer(p.definition);
    auto& sb = dynamic_cast<VornakStructBufferVariable&>(*structBuffer);
    const Bytes before = Serialized(sb);
    // Changes the int of value 1 from 300 to 301 through the field's own buffer. The struct buffer
    // is not told by this call, so it has to look at its fields when asked whether its bytes are
    // current.
    sb.FieldBuffers()[1]->SetItemAt(1, 0, "301");
    EXPECT_TRUE(sb.NeedToSerialize());
    EXPECT_NE(Serialized(sb), before);
}
