// WatchValuesTest.cpp - the value formats of type records, the value texts, and the watch list of
// the selected work item read from the state buffers.
#include "SessionFixture.h"

#include "debugger/LocalWorkGroupModel.h"
#include "debugger/TypeInfo.h"

#include <cstring>

using namespace Zavik::OpenCL::Tools;
using namespace debugger_test;

namespace {

// Type trees of one test, released with it.
class Types {
public:
    // Releasing a root takes its whole tree along, so element, field and aliased types are not
    // registered separately.
    ~Types() {
        for (TypeInfo* root : mRoots) {
            releaseTypeInfo(root);
        }
    }
    // Returns the pointer with its own static type, so a caller can go on to use members such as
    // addField. Pass only roots: a record already held by a kept parent would be released twice.
    template <typename T> T* keep(T* root) {
        mRoots.push_back(root);
        return root;
    }

private:
    std::vector<TypeInfo*> mRoots;
};

// The size is in bits. The caller owns the result until it passes it to keep() or to a parent
// record.
TypeInfo* basic(BASIC_TYPE_TAG tag, unsigned long bits, const char* name) {
    return new BasicTypeInfo(tag, bits, name);
}

// Takes ownership of the element through the new record; count is the number of elements, not a
// size.
TypeInfo* vector(TypeInfo* element, unsigned long count) {
    return new VectorTypeInfo(element, count);
}

// Adds to the session fixture the type records of a test and shortcuts for running a session and
// reading its watch list.
class WatchValuesTest : public SessionTest {
protected:
    // A started session over the given variables, one group of `items` work items selected.
    OclProgramModel& ran(std::list<VarInfo> vars, int items) {
        OclProgramModel& model = session({}, std::move(vars));
        // Global and local range are equal, which makes exactly one group. Both are set before
        // run(), which starts the session with them.
        model.ndRange().setGlobalRange(items, 1, 1);
        model.ndRange().setLocalRange(items, 1, 1);
        EXPECT_EQ(model.run(), 0);
        return model;
    }
    // Reads the list afresh on each call, as pairs of variable name and value text, for the work
    // item selected at that moment.
    std::vector<std::pair<std::string, std::string>> watch(OclProgramModel& model) {
        std::vector<std::pair<std::string, std::string>> values;
        model.getWatchValues(values);
        return values;
    }
    Types mTypes;
};

// Classification looks only at the type record, so the session needs no kernels, variables or run.
// Whatever has no format gets 77: no record, bool, pointers, structs, enums, and widths or element
// counts that are not supported, such as a 5-element vector. A typedef is judged by the type under
// it, so "size" over uint gives 47.
TEST_F(WatchValuesTest, TypeRecordsClassifyIntoValueFormats) {
    OclProgramModel& model = session({});
    struct Case {
        TypeInfo* type;
        int format;
    };
    const Case cases[] = {
        {nullptr, 77},
        {mTypes.keep(basic(BASIC_TYPE_SIGNED, 8, "char")), 11},
        {mTypes.keep(basic(BASIC_TYPE_UNSIGNED, 16, "ushort")), 41},
        {mTypes.keep(basic(BASIC_TYPE_SIGNED, 64, "long")), 29},
        {mTypes.keep(basic(BASIC_TYPE_FLOAT, 16, "half")), 59},
        {mTypes.keep(basic(BASIC_TYPE_FLOAT, 8, "odd")), 77},
        {mTypes.keep(basic(BASIC_TYPE_FLOAT, 64, "double")), 71},
        {mTypes.keep(basic(BASIC_TYPE_BOOL, 8, "bool")), 77},
        {mTypes.keep(basic(BASIC_TYPE_SIGNED, 128, "wide")), 77},
        {mTypes.keep(vector(basic(BASIC_TYPE_FLOAT, 32, "float"), 4)), 68},
        {mTypes.keep(vector(basic(BASIC_TYPE_UNSIGNED, 8, "uchar"), 16)), 40},
        {mTypes.keep(vector(basic(BASIC_TYPE_SIGNED, 32, "int"), 3)), 25},
        {mTypes.keep(vector(basic(BASIC_TYPE_SIGNED, 32, "int"), 5)), 77},
        {mTypes.keep(new TypedefTypeInfo(basic(BASIC_TYPE_UNSIGNED, 32, "uint"), "size")), 47},
        {mTypes.keep(new PointerTypeInfo(basic(BASIC_TYPE_SIGNED, 32, "int"), 32)), 77},
        {mTypes.keep(new StructTypeInfo("s")), 77},
        {mTypes.keep(new EnumTypeInfo("e")), 77},
    };
    for (const Case& c : cases) {
        // A null type has no kind to print, so the message needs its own word for it.
        EXPECT_EQ(model.watch().parseType(c.type), c.format)
            << (c.type == nullptr ? "none" : std::to_string(c.type->kind));
    }
}

TEST_F(WatchValuesTest, ValueTextsPerFormat) {
    OclProgramModel& model = session({});
    struct Case {
        std::vector<unsigned char> bytes;
        int format;
        const char* text;
    };
    // Copies the object representation, giving the formatter raw bytes as it would find them in a
    // state buffer.
    auto of = [](const auto& value) {
        std::vector<unsigned char> bytes(sizeof(value));
        std::memcpy(bytes.data(), &value, sizeof(value));
        return bytes;
    };
    // The text follows the format, not the bytes supplied: the int4 read as format 25 shows three
    // elements and ignores the 99. Chars print as numbers, so 'A' is 65, and floating values keep
    // six significant digits, so 123456789.0 becomes 1.23457e+08. A half has a format but yields
    // an empty text, as do 10 and 77.
    const Case cases[] = {
        {of(cl_int(-5)), 23, "-5"},
        {of(cl_uchar(200)), 35, "200"},
        {of(cl_char(65)), 11, "65"},
        {of(cl_float4{{1.5f, 0.1f, -2.0f, 1e-7f}}), 68, "1.5,0.1,-2,1e-07"},
        {of(cl_int4{{1, 2, 3, 99}}), 25, "1,2,3"},
        {of(cl_char4{{-1, 2, 'A', 4}}), 13, "-1,2,65"},
        {of(cl_short2{{-3, 4}}), 18, "-3,4"},
        {of(cl_uint(4000000000u)), 47, "4000000000"},
        {of(cl_ulong(18446744073709551615ull)), 53, "18446744073709551615"},
        {of(cl_long(-9000000000ll)), 29, "-9000000000"},
        {of(cl_double(123456789.0)), 71, "1.23457e+08"},
        {of(cl_ushort8{{1, 2, 3, 4, 5, 6, 7, 65535}}), 45, "1,2,3,4,5,6,7,65535"},
        {of(cl_half(0x3C00)), 59, ""},
        {of(cl_int(1)), 10, ""},
        {of(cl_int(1)), 77, ""},
    };
    for (const Case& c : cases) {
        // c is const, so its data() would point to const bytes; the copy provides a writable
        // pointer.
        std::vector<unsigned char> bytes = c.bytes;
        EXPECT_EQ(model.watch().getVariableValueString(bytes.data(),
                                                       static_cast<OCL_DBG::OCL_TYPE>(c.format)),
                  c.text)
            << "format " << c.format;
    }
}

TEST_F(WatchValuesTest, ArraysAndStructsAreCutAfterAboutAHundredCharacters) {
    unsigned long dims[] = {100};
    auto* array = mTypes.keep(new ArrayTypeInfo(basic(BASIC_TYPE_SIGNED, 32, "int"), 1, dims));
    auto* record = mTypes.keep(new StructTypeInfo("pair"));
    // Field sizes and offsets are in bits. With the variable at byte 416, i lies at 416, f at 416
    // + 32 / 8 = 420 and p at 424.
    record->addField("i", 32, 32, 0, basic(BASIC_TYPE_SIGNED, 32, "int"));
    record->addField("f", 32, 32, 32, basic(BASIC_TYPE_FLOAT, 32, "float"));
    record->addField("p", 64, 64, 64, new PointerTypeInfo(nullptr, 0));
    auto* half4 = mTypes.keep(vector(basic(BASIC_TYPE_FLOAT, 16, "half"), 4));
    OclProgramModel& model = ran({variable("big", 0, 400, ADDRESS_SPACE_PRIVATE, array),
                                  variable("untyped", 400, 4, ADDRESS_SPACE_PRIVATE, nullptr),
                                  variable("pair", 416, 16, ADDRESS_SPACE_PRIVATE, record),
                                  variable("h", 432, 8, ADDRESS_SPACE_PRIVATE, half4)},
                                 1);
    // No kernel fills these variables, so the test writes their values straight into the group's
    // private memory, at the byte offsets given above.
    char* srb = model.getSelectedGroup()->mapPrivateMemSrb();
    ASSERT_NE(srb, nullptr);
    for (cl_int i = 0; i < 100; ++i) {
        const cl_int value = 1000 + i;
        std::memcpy(srb + 4 * i, &value, sizeof(value));
    }
    const cl_int three = 3;
    const cl_float twoAndAHalf = 2.5f;
    std::memcpy(srb + 416, &three, 4);
    std::memcpy(srb + 420, &twoAndAHalf, 4);

    const auto values = watch(model);
    ASSERT_EQ(values.size(), 3u) << "a variable without a type record is left out";
    // Each element has four digits. Twenty of them with their commas make 20 * 4 + 19 = 99
    // characters, still short of the limit, so one more is added, giving 1000 to 1020 and 104
    // characters.
    std::string expected = "1000";
    for (int i = 1; i <= 20; ++i) {
        expected += "," + std::to_string(1000 + i);
    }
    EXPECT_EQ(values[0], std::make_pair(std::string("big"), expected));
    // The pointer field has no value text, but its separator is still written, hence the trailing
    // comma.
    EXPECT_EQ(values[1], std::make_pair(std::string("pair"), std::string("3,2.5,")));
    // A typed variable stays in the list even when its format yields no text; only the one without
    // a type record is dropped.
    EXPECT_EQ(values[2], std::make_pair(std::string("h"), std::string()));
}

TEST_F(WatchValuesTest, TypesLargerThanTheirVariableReadNothingBeyondIt) {
    // A record that claims more elements than the variable holds must not read past the buffer.
    unsigned long dims[] = {1000000};
    // The record claims 1000000 * 4 bytes, while the variable declared below holds 8 bytes, or two
    // ints.
    auto* array = mTypes.keep(new ArrayTypeInfo(basic(BASIC_TYPE_SIGNED, 32, "int"), 1, dims));
    OclProgramModel& model = ran({variable("short", 0, 8, ADDRESS_SPACE_PRIVATE, array)}, 1);
    const auto values = watch(model);
    ASSERT_EQ(values.size(), 1u);
    // The two ints that do belong to the variable read as 0. Only this prefix and the total length
    // are checked, not the text between.
    EXPECT_EQ(values[0].second.substr(0, 4), "0,0,");
    // Leaves room for the last element to run a little past the cut at about a hundred characters.
    EXPECT_LE(values[0].second.size(), 110u);
}

TEST_F(WatchValuesTest, TheSelectedWorkItemsVariablesAfterASteps) {
    auto* intType = mTypes.keep(basic(BASIC_TYPE_SIGNED, 32, "int"));
    auto* float4 = mTypes.keep(vector(basic(BASIC_TYPE_FLOAT, 32, "float"), 4));
    OclProgramModel& model = session(fixtureMicroKernels(), fixtureVariables(intType, float4));
    cl_mem* out = intBuffer(4);
    // The arguments have to be bound before run(); the 7 passed here shows up as x in the watch
    // list.
    bindArguments(model, out, 7);
    model.ndRange().setGlobalRange(4, 1, 1);
    model.ndRange().setLocalRange(4, 1, 1);
    ASSERT_EQ(model.run(), 0);
    model.stepper().localWorkGroupStepOver();

    using Watch = std::vector<std::pair<std::string, std::string>>;
    // The watch list follows the selection, so the item is chosen before each comparison that
    // concerns another one.
    model.selectWorkItem(1, 0, 0);
    EXPECT_EQ(watch(model),
              (Watch{{"a", "17"}, {"x", "7"}, {"f", "1.5,0.1,-2,1e-07"}, {"counter", "-1"}}));
    // The same variable in the next item's slot: a is 27 here against 17 for item 1.
    model.selectWorkItem(2, 0, 0);
    EXPECT_EQ(watch(model)[0], std::make_pair(std::string("a"), std::string("27")))
        << "item 2 reads one private slot (32 bytes) further";
    model.stepper().localWorkGroupContinue();
    // Item 2 is still selected, and its counter has gone from the -1 seen in item 1 after the step
    // to 3 once the group ran on.
    EXPECT_EQ(watch(model)[3], std::make_pair(std::string("counter"), std::string("3")));
    model.selectWorkItem(1, 0, 0);
    // Continuing advanced the whole group, not just the selected item: a of item 1 went from 17 to
    // 36.
    EXPECT_EQ(watch(model)[0], std::make_pair(std::string("a"), std::string("36")));
}

} // namespace
