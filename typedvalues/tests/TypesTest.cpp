// Type texts, the factory, the buffer limit and element addressing.
#include "TestSupport.h"

#include "typedvalues/TypedArray.h"

#include "common/HostQueries.h"
#include "common/KitError.h"

#include <CL/cl.h>

using namespace Zavik::OpenCL::Tools;
using namespace typedvalues_test;

// BreakTypeToParts has no way to report failure here: a text it cannot match as a whole comes out
// as a struct of width 1, and it is left to the factory to make nothing of that.
TEST(TypeTextTest, SplitsIntoBasicTypeAndWidth) {
    struct Case {
        const char* text;
        EVornakPrimitives primitive;
        unsigned width;
    } cases[] = {
        {"int3", VORNAK_INT, 3},
        {"float16", VORNAK_FLOAT, 16},
        {"ulong8", VORNAK_ULONG, 8},
        {"uint", VORNAK_UINT, 1},
        {"char", VORNAK_CHAR, 1},
        {"uchar", VORNAK_UCHAR, 1},
        {"half", VORNAK_HALF, 1},
        {"half4", VORNAK_HALF, 4},
        {"short2", VORNAK_SHORT, 2},
        {"double4", VORNAK_DOUBLE, 4},
        {"long", VORNAK_LONG, 1},
        {"ushort16", VORNAK_USHORT, 16},
        // A pointer's: what it points to.
        {"float4*", VORNAK_FLOAT, 4},
        {"float*", VORNAK_FLOAT, 1},
        // The build's spelling of the same types.
        {"unsigned int", VORNAK_UINT, 1},
        {"unsigned char", VORNAK_UCHAR, 1},
        {"signed char", VORNAK_CHAR, 1},
        {"float __attribute__((ext_vector_type(4)))", VORNAK_FLOAT, 4},
        // Names it does not know are structs of width 1, whatever digits they hold, also those
        // that start like a built-in type.
        {"mystruct", VORNAK_STRUCT, 1},
        {"point3d", VORNAK_STRUCT, 1},
        {"int5", VORNAK_STRUCT, 1},
        {"int32", VORNAK_STRUCT, 1},
        {"int2_t", VORNAK_STRUCT, 1},
        {"float4x", VORNAK_STRUCT, 1},
        {"Int", VORNAK_STRUCT, 1},
        {"", VORNAK_STRUCT, 1},
    };
    for (const Case& c : cases) {
        // No row expects width 0, so the starting value reveals a width that was never written.
        // The starting primitive does the same for every row but the char ones.
        EVornakPrimitives primitive = VORNAK_CHAR;
        unsigned width = 0;
        VornakTypedVariable::BreakTypeToParts(c.text, primitive, width);
        EXPECT_EQ(primitive, c.primitive) << c.text;
        EXPECT_EQ(width, c.width) << c.text;
    }
}

class FactoryTest : public ArrayTest {};

// Invalid combinations of primitive and width throw, whereas a struct type gives a null pointer,
// as BuildsTheInstantiationOfTheTypeAndNothingForStructs shows. Callers have to handle both.
TEST_F(FactoryTest, RefusesInvalidArguments) {
    struct Case {
        const char* text;
        // Held as a plain int and cast at the call, so the table can carry a number such as 12
        // that is refused even with width 1.
        int primitive;
        unsigned width;
    } cases[] = {
        {"int", 12, 1},
        {"int", 6, 0},
        {"int", 6, 5},
        {"int", 6, 17},
        {"int32", 6, 32},
        // Half values are scalars only.
        {"half4", 10, 4},
        {"half", 10, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Thrown([&] {
                      // The result is deleted so that an array made against expectation does not
                      // leak; deleting a null pointer does nothing.
                      delete VornakTypedVariable::Create(
                          "arg", c.text, 4, static_cast<EVornakPrimitives>(c.primitive), c.width,
                          "", "__global", "NONE", ARG_INPUT);
                  }),
                  "Failed to allocate memory for 'arg' - Invalid arguments")
            << c.text << " " << c.primitive << " " << c.width;
    }
}

// What an element takes is told before any array is made (to refuse a buffer larger than the
// device takes): for every basic type and width, what the array of that type makes, and 0 where
// the factory makes none.
TEST_F(FactoryTest, ElementBytesAreWhatTheArraysTake) {
    // The loop walks the enumeration by number, from VORNAK_CHAR to VORNAK_STRUCT. A basic type
    // added outside that range would not be covered.
    for (int basic = VORNAK_CHAR; basic <= VORNAK_STRUCT; ++basic) {
        const auto primitive = static_cast<EVornakPrimitives>(basic);
        for (unsigned width : {1u, 2u, 3u, 4u, 5u, 8u, 16u}) {
            ArrayPtr array;
            // A refusal by exception leaves the pointer null, just as a null result does, so both
            // count as 0 bytes below. A refusal for size would be swallowed as well, so the buffer
            // limit in force must allow the largest array here: 3 elements of 16 doubles, 384
            // bytes.
            try {
                array.reset(VornakTypedVariable::Create("v", "t", 3, primitive, width,
                                                        "CL_MEM_READ_WRITE", "__global", "NONE",
                                                        ARG_INPUT));
            } catch (const KitError&) {
            }
            // The total of three elements is divided back to one. An int of width 3 takes 48 bytes
            // in all, so 16 is expected, while width 5 makes no array and gives 0.
            const uint64_t made = array ? array->TotalMemorySize() / 3 : 0;
            EXPECT_EQ(VornakTypedVariable::ElementBytes(primitive, width), made)
                << basic << " " << width;
        }
    }
}

// A client may send the type text as the kernel writes it (a typedef name, another type's name):
// the storage, the components walked and the value rules follow the basic type and width alone,
// and the text is kept as it came.
TEST_F(FactoryTest, StorageAndValuesFollowTheBasicTypeAndWidthWhateverTheTypeText) {
    // Several rows contradict themselves on purpose: "float4" comes with VORNAK_INT, and "int"
    // with width 4. The expected sizes and values fit the primitive and width, never the text.
    const struct {
        const char* text;
        EVornakPrimitives primitive;
        unsigned width;
        // Includes the pad lane, so three uchar components take 4 bytes.
        unsigned elementBytes;
        const char* values;
        const char* lastComponent;
    } cases[] = {
        {"DATA_TYPE", Zavik::OpenCL::Tools::VORNAK_FLOAT, 1, 4, "-1.5", "-1.5"},
        {"real4", Zavik::OpenCL::Tools::VORNAK_FLOAT, 4, 16, "1,2,3,-4.25", "-4.25"},
        // A name that spells an unsigned type does not forbid a float's sign.
        {"uint_like", Zavik::OpenCL::Tools::VORNAK_DOUBLE, 2, 16, "-7,8", "8"},
        {"float4", Zavik::OpenCL::Tools::VORNAK_INT, 4, 16, "1,2,3,-4", "-4"},
        {"int", Zavik::OpenCL::Tools::VORNAK_INT, 4, 16, "5,6,7,8", "8"},
        {"mystruct", Zavik::OpenCL::Tools::VORNAK_UCHAR, 3, 4, "1,2,250", "250"},
    };
    for (const auto& c : cases) {
        ArrayPtr array(VornakTypedVariable::Create("v", c.text, 2, c.primitive, c.width,
                                                   "CL_MEM_READ_WRITE", "__global", "NONE",
                                                   Zavik::OpenCL::Tools::ARG_INPUT));
        ASSERT_NE(array, nullptr) << c.text;
        EXPECT_EQ(array->BasicType(), c.primitive) << c.text;
        EXPECT_EQ(array->DataTypeStr(), c.text);
        EXPECT_EQ(array->OCLElemSize(), c.elementBytes) << c.text;
        EXPECT_EQ(array->TotalMemorySize(), 2 * c.elementBytes) << c.text;
        array->Initialize(c.values, false, false, 0);
        // The last component of the first element is read, which fails if fewer components were
        // walked than the width asks for.
        EXPECT_EQ(array->asString(0, c.width - 1), c.lastComponent) << c.text;
    }
}

// A value that does not convert is refused by the rules of the type the text names, told in the
// kit's spelling; a name of the program's own is told by its basic type.
TEST_F(FactoryTest, ValueRulesFollowTheTypeTheTextNames) {
    const struct {
        const char* text;
        EVornakPrimitives primitive;
        unsigned width;
        // The type name expected in the message. "uint4" is recognized and keeps its width, while
        // "int2_t" is not a built-in name, so it is told as plain "int" without the 2, although
        // the array has width 2.
        const char* told;
    } cases[] = {
        {"unsigned char", Zavik::OpenCL::Tools::VORNAK_UCHAR, 1, "uchar"},
        {"unsigned int", Zavik::OpenCL::Tools::VORNAK_UINT, 1, "uint"},
        {"uint4", Zavik::OpenCL::Tools::VORNAK_UINT, 4, "uint4"},
        {"int2_t", Zavik::OpenCL::Tools::VORNAK_INT, 2, "int"},
    };
    for (const auto& c : cases) {
        ArrayPtr array(VornakTypedVariable::Create("v", c.text, 1, c.primitive, c.width,
                                                   "CL_MEM_READ_WRITE", "__global", "NONE",
                                                   Zavik::OpenCL::Tools::ARG_INPUT));
        ASSERT_NE(array, nullptr) << c.text;
        // Storage has to exist before an edit; with it in place, index 0, 0 is valid and the only
        // thing left to refuse is the token "x".
        array->Initialize("", false, true, 0);
        EXPECT_EQ(Thrown([&] { array->SetItemAt(0, 0, "x"); }),
                  std::string("Failed to cast the input (x) to the appropriate type (") + c.told +
                      ")")
            << c.text;
    }
}

TEST_F(FactoryTest, BuildsTheInstantiationOfTheTypeAndNothingForStructs) {
    ArrayPtr int3 = MakeArray("int3", 1);
    using Int3 = TypedArray<cl_int4, int, 3>;
    using Half = TypedArray<unsigned short, float, 1>;
    // The three template arguments are the stored element, the component as text conversion sees
    // it, and the number of components walked. An int3 is held in a cl_int4 but walks 3, and a
    // half is held as unsigned short but handled as float.
    EXPECT_NE(dynamic_cast<Int3*>(int3.get()), nullptr);
    ArrayPtr int4 = MakeArray("int4", 1);
    // An int4 takes the same 16 bytes as an int3, so the size cannot tell them apart; the cast
    // can, because the component count is part of the type.
    EXPECT_EQ(dynamic_cast<Int3*>(int4.get()), nullptr);
    ArrayPtr half = MakeArray("half", 1);
    EXPECT_NE(dynamic_cast<Half*>(half.get()), nullptr);
    EXPECT_EQ(half->BasicType(), VORNAK_HALF);
    EXPECT_EQ(half->DataTypeStr(), "half");
    EXPECT_TRUE(half->MemoryFlags().empty());
    // A struct type is not an error: the factory returns null without throwing, so the result must
    // be tested before use.
    EXPECT_EQ(MakeArray("mystruct", 3), nullptr);
    EXPECT_EQ(MakeArray("point3d", 3), nullptr);
    EXPECT_EQ(MakeArray("ushort", 1)->BasicType(), VORNAK_USHORT);
}

TEST_F(FactoryTest, ElementSizesOfAllTypes) {
    // Bytes of one component by base name; width 3 takes four components.
    auto componentBytes = [](const std::string& text) -> unsigned {
        // rfind with position 0 matches only at the start of the text, so "uchar16" is found by
        // "uchar" but not by "char". What matches none of these prefixes is int, uint or float,
        // with 4 bytes.
        if (text.rfind("char", 0) == 0 || text.rfind("uchar", 0) == 0)
            return 1;
        if (text.rfind("short", 0) == 0 || text.rfind("ushort", 0) == 0 || text == "half")
            return 2;
        if (text.rfind("long", 0) == 0 || text.rfind("ulong", 0) == 0 ||
            text.rfind("double", 0) == 0)
            return 8;
        return 4;
    };
    const std::vector<std::string> texts = AllTypeTexts();
    // Ten base types in six widths (1, 2, 3, 4, 8 and 16) plus the scalar half come to 61. Without
    // this check a shortened list would pass with fewer types tested.
    ASSERT_EQ(texts.size(), 61u);
    for (const std::string& text : texts) {
        EVornakPrimitives primitive;
        unsigned width;
        VornakTypedVariable::BreakTypeToParts(text, primitive, width);
        const unsigned stored = width == 3 ? 4 : width;
        ArrayPtr array = MakeArray(text, 10);
        ASSERT_NE(array, nullptr) << text;
        EXPECT_EQ(array->OCLElemSize(), componentBytes(text) * stored) << text;
        EXPECT_EQ(array->TotalMemorySize(), 10 * componentBytes(text) * stored) << text;
        // Creating an array only records its sizes. There is no host memory behind it until it is
        // initialized, so DataPtr is null up to then.
        EXPECT_EQ(array->DataPtr(), nullptr) << text;
    }
}

// The limit is set on the class, not on an array, so it holds for every array made afterwards
// until it is set again. Each part of this test therefore sets its own.
TEST_F(FactoryTest, SizeLimitNamesHostDeviceAndLargestCount) {
    const std::string prefix =
        "Failed to allocate memory for 'v' - Maximum allowed buffer size on '" +
        getLocalHostName() + "' for ";
    // The limit is in bytes and the message tells it in elements: 1000 / 4 gives 250 ints and 1000
    // / 8 gives 125 doubles. Exactly that many are allowed, and one more is refused.
    VornakTypedVariable::SetBufferMaxMemAllocSize(1000, CL_DEVICE_TYPE_CPU);
    EXPECT_NE(MakeArray("int", 250), nullptr);
    EXPECT_EQ(Thrown([] { MakeArray("int", 251); }), prefix + "CL_DEVICE_TYPE_CPU device is 250");
    EXPECT_NE(MakeArray("double", 125), nullptr);
    EXPECT_EQ(Thrown([] { MakeArray("double", 126); }),
              prefix + "CL_DEVICE_TYPE_CPU device is 125");
    // The size is refused before the qualifiers are looked at.
    EXPECT_EQ(Thrown([] { MakeArray("double", 126, ARG_INPUT, "__constant"); }),
              prefix + "CL_DEVICE_TYPE_CPU device is 125");

    VornakTypedVariable::SetBufferMaxMemAllocSize(3221225472ull, CL_DEVICE_TYPE_GPU);
    // 3221225472 is above the largest signed 32-bit number but within the unsigned range, so the
    // limit and the count must not pass through a signed int on the way.
    EXPECT_EQ(Thrown([] { MakeArray("char", 3221225473u); }),
              prefix + "CL_DEVICE_TYPE_GPU device is 3221225472");

    // Before a limit is set nothing but empty arrays pass.
    VornakTypedVariable::SetBufferMaxMemAllocSize(0, CL_DEVICE_TYPE_CPU);
    EXPECT_EQ(Thrown([] { MakeArray("float4", 1); }), prefix + "CL_DEVICE_TYPE_CPU device is 0");
    // Zero elements need zero bytes, which is within a limit of 0, so the result is a real array
    // and not null.
    ArrayPtr empty = MakeArray("float4", 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->TotalMemorySize(), 0u);
}

TEST_F(FactoryTest, ByteSizesBeyondThirtyTwoBitsAreRefused) {
    const std::string prefix =
        "Failed to allocate memory for 'v' - Maximum allowed buffer size on '" +
        getLocalHostName() + "' for CL_DEVICE_TYPE_CPU device is ";
    // 8 GiB allowed, but the byte size must fit its 32-bit field.
    EXPECT_EQ(Thrown([] { MakeArray("int", 1u << 30); }), prefix + "1073741823");
    // A double16 takes 128 bytes, so 2^25 of them again come to exactly 2^32, and 4294967295 / 128
    // rounds down to 33554431.
    EXPECT_EQ(Thrown([] { MakeArray("double16", 1u << 25); }), prefix + "33554431");
    // One byte below 2^32 is the largest size accepted. No memory of that size is needed here,
    // since the array is never initialized.
    ArrayPtr largest = MakeArray("char", 4294967295u);
    ASSERT_NE(largest, nullptr);
    EXPECT_EQ(largest->TotalMemorySize(), 4294967295u);
}

TEST_F(FactoryTest, QualifierTexts) {
    EXPECT_EQ(Thrown([] { MakeArray("int", 1, ARG_INPUT, "__constant"); }),
              "Failed to allocate memory for 'v' - Failed to get an address qualifier from "
              "__constant");
    // "__const" is accepted although "__constant" above is refused, so the qualifier has to match
    // as a whole and not by its beginning.
    for (const char* address : {"__global", "__local", "__const", "__private"}) {
        EXPECT_NE(MakeArray("int", 1, ARG_INPUT, address), nullptr) << address;
    }
    // Access qualifiers are told apart by case. Only the start of the message and the quoted
    // qualifier are checked, which leaves the wording between them free to change.
    const std::string lowerAccess = Thrown([] {
        delete VornakTypedVariable::Create("v", "int", 1, VORNAK_INT, 1, "", "__global",
                                           "read_only", ARG_INPUT);
    });
    EXPECT_EQ(lowerAccess.rfind("Failed to allocate memory for 'v' - ", 0), 0u) << lowerAccess;
    EXPECT_NE(lowerAccess.find("read_only"), std::string::npos) << lowerAccess;
    // Unknown memory flags add nothing and never fail.
    ArrayPtr noFlags(VornakTypedVariable::Create("v", "int", 1, VORNAK_INT, 1, "nonsense",
                                                 "__global", "NONE", ARG_INPUT));
    EXPECT_NE(noFlags, nullptr);
}

class ElementAccessTest : public ArrayTest {};

TEST_F(ElementAccessTest, AddressesAndBounds) {
    ArrayPtr ints = MakeArray("int", 4);
    ints->InitValues("1,2,3,4", false, false, false);
    const auto* base = static_cast<const char*>(ints->DataPtr());
    EXPECT_EQ(static_cast<const char*>(ints->itemAt(3)), base + 12);
    // The const and non-const overloads of itemAt must agree on the address, and further down on
    // the error as well.
    EXPECT_EQ(std::as_const(*ints).itemAt(3), ints->itemAt(3));
    const std::string sizeMessage = "Cannot access index 4 as it exceeds variable size (4)";
    EXPECT_EQ(Thrown([&] { ints->itemAt(4); }), sizeMessage);
    EXPECT_EQ(Thrown([&] { std::as_const(*ints).itemAt(4); }), sizeMessage);
    EXPECT_EQ(Thrown([&] { ints->at(4, 0); }), sizeMessage);
    // Both indexes are out of range here, and the element index is the one reported, so it is
    // checked first.
    EXPECT_EQ(Thrown([&] { ints->at(4, 9); }), sizeMessage);
    EXPECT_EQ(Thrown([&] { ints->at(0, 1); }),
              "Cannot access index 1 as it exceeds variable type size (1)");

    ArrayPtr int3 = MakeArray("int3", 3);
    int3->InitValues("0,0,0", true, false, false);
    EXPECT_EQ(int3->OCLElemSize(), 16u);
    // Element 2 starts at 2 * 16 and component 2 lies 2 * 4 further, which makes 40. Counting 12
    // bytes per element, without the pad lane, would give 32.
    EXPECT_EQ(static_cast<const char*>(int3->at(2, 2)),
              static_cast<const char*>(int3->DataPtr()) + 40);
    EXPECT_EQ(Thrown([&] { int3->at(0, 3); }),
              "Cannot access index 3 as it exceeds variable type size (3)");

    ArrayPtr half = MakeArray("half", 6);
    half->InitValues("", false, true, false);
    EXPECT_EQ(half->OCLElemSize(), 2u);
    // Halves are stored in 2 bytes each with no padding, so element 5 starts at byte 10.
    EXPECT_EQ(static_cast<const char*>(half->at(5, 0)),
              static_cast<const char*>(half->DataPtr()) + 10);
}

TEST_F(ElementAccessTest, KernelArgumentOnlyForOneElement) {
    // The counts on either side of the one that is allowed: an empty array is refused just as one
    // with two elements is.
    for (unsigned count : {0u, 2u}) {
        ArrayPtr array = MakeArray("float4", count);
        array->InitValues("", false, true, false);
        // No real kernel is needed: the expected message is about the element count, so that check
        // has to come before the kernel is used.
        cl_kernel kernel = nullptr;
        EXPECT_EQ(Thrown([&] { array->SetKernelArg(kernel, 0); }), "Was supposed to be a uniform");
    }
}
