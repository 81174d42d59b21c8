// Type records made from the debug information clang-15 writes for OpenCL C kernels.

#include "debugger/TypeInfo.h"

#include <gtest/gtest.h>

#include "IRFixtures.h"

using namespace Zavik::OpenCL::Tools;

namespace {

// Checks the records that parseType and parseBasicType build from LLVM debug metadata. The kernel
// below is compiled once for the suite, and most tests look up one of its variables, parse that
// variable's type and walk the resulting record tree. The fixture owns one such tree at a time, so
// a second parse through it invalidates pointers into the first. Records made by calling the
// parser directly are released by the test itself. Sizes in the records are mostly bits, while
// array element sizes and field offsets are bytes.
const char* const kKernel = R"CL(
typedef struct Node { int v; struct Node* next; } Node;
struct Pair { int a; int b; };
enum Color { RED = 1, GREEN = 2, NEG = -1 };
__kernel void k(__global float4* out, int n) {
  const volatile int cv = 3;
  float4 f = (float4)(1.0f);
  int arr[3][4];
  char c = 'a';
  char* pc = &c;
  void* pv = 0;
  bool b = true;
  uint u = 1;
  Node node;
  struct Pair pairs[2];
  enum Color col = RED;
  union U { int i; float f; } un;
  arr[0][0] = cv + n;
  out[0] = f;
}
)CL";

// Shares one compiled module between the tests, which only read it, and gives each test its own
// parsed tree.
class TypeInfoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        context_ = new llvm::LLVMContext;
        // release() moves ownership to the raw static pointer, so TearDownTestSuite has to delete
        // the module.
        module_ = irfixtures::compileCl(*context_, kKernel).release();
    }
    static void TearDownTestSuite() {
        // The module goes first because it refers to its LLVMContext until it is destroyed.
        delete module_;
        delete context_;
    }
    // A fatal failure here makes gtest skip the test body, so the bodies can dereference module_
    // without checking it.
    void SetUp() override { ASSERT_NE(module_, nullptr) << "clang-15 did not compile the fixture"; }
    // Runs after a failed assertion too, so a test that returns early still has its tree released.
    void TearDown() override { releaseTypeInfo(parsed_); }

    // The record tree of a variable's type; released after the test.
    TypeInfo* parseVariable(const char* name) {
        const llvm::DILocalVariable* variable = irfixtures::findVariable(*module_, name);
        EXPECT_NE(variable, nullptr) << name;
        // Everything obtained from the previous call dies here. On the first call of a test
        // parsed_ is still null.
        releaseTypeInfo(parsed_);
        // A variable that is not found is parsed as null, which yields a TYPE_UNKNOWN record. The
        // caller then fails on its kind check instead of dereferencing a null pointer.
        parsed_ = parseType(variable ? variable->getType() : nullptr);
        return parsed_;
    }

    static llvm::LLVMContext* context_;
    static llvm::Module* module_;
    // gtest builds a new fixture object for each test, so this starts null each time, unlike the
    // static members above.
    TypeInfo* parsed_ = nullptr;
};

llvm::LLVMContext* TypeInfoTest::context_ = nullptr;
llvm::Module* TypeInfoTest::module_ = nullptr;

// cv is declared const volatile int, yet its record is the same plain "int" as that of n: no
// wrapper record stands for the qualifiers.
TEST_F(TypeInfoTest, BasicTypesLoseTheirQualifiersAndTakeTheTagOfTheirEncoding) {
    struct Case {
        const char* variable;
        BASIC_TYPE_TAG tag;
        uint32_t bits;
        const char* name;
    } cases[] = {{"cv", BASIC_TYPE_SIGNED, 32, "int"},
                 {"n", BASIC_TYPE_SIGNED, 32, "int"},
                 {"c", BASIC_TYPE_SIGNED, 8, "char"},
                 {"b", BASIC_TYPE_BOOL, 8, "bool"}};
    for (const Case& c : cases) {
        TypeInfo* type = parseVariable(c.variable);
        // The kind is asserted before the static_cast, since the cast itself checks nothing and a
        // wrong kind would read foreign fields.
        ASSERT_EQ(type->kind, TYPE_BASIC) << c.variable;
        auto* basic = static_cast<BasicTypeInfo*>(type);
        EXPECT_EQ(basic->tag, c.tag) << c.variable;
        EXPECT_EQ(basic->size, c.bits) << c.variable;
        EXPECT_EQ(basic->sizeInBits, c.bits) << c.variable;
        EXPECT_EQ(basic->name, c.name) << c.variable;
    }
    // uint is a typedef of unsigned int in the OpenCL header.
    TypeInfo* u = parseVariable("u");
    ASSERT_EQ(u->kind, TYPE_TYPEDEF);
    EXPECT_EQ(static_cast<TypedefTypeInfo*>(u)->name, "uint");
    // The typedef record repeats the 32 bits of the type it names.
    EXPECT_EQ(u->size, 32u);
    TypeInfo* aliased = static_cast<TypedefTypeInfo*>(u)->aliasedType;
    ASSERT_EQ(aliased->kind, TYPE_BASIC);
    EXPECT_EQ(static_cast<BasicTypeInfo*>(aliased)->tag, BASIC_TYPE_UNSIGNED);
}

TEST_F(TypeInfoTest, EveryDwarfEncodingMapsToItsBasicTag) {
    struct Case {
        unsigned encoding;
        BASIC_TYPE_TAG tag;
    } cases[] = {{llvm::dwarf::DW_ATE_address, BASIC_TYPE_OTHER},
                 {llvm::dwarf::DW_ATE_boolean, BASIC_TYPE_BOOL},
                 {llvm::dwarf::DW_ATE_complex_float, BASIC_TYPE_OTHER},
                 {llvm::dwarf::DW_ATE_float, BASIC_TYPE_FLOAT},
                 {llvm::dwarf::DW_ATE_signed, BASIC_TYPE_SIGNED},
                 {llvm::dwarf::DW_ATE_signed_char, BASIC_TYPE_SIGNED},
                 {llvm::dwarf::DW_ATE_unsigned, BASIC_TYPE_UNSIGNED},
                 {llvm::dwarf::DW_ATE_unsigned_char, BASIC_TYPE_UNSIGNED},
                 {llvm::dwarf::DW_ATE_UTF, BASIC_TYPE_OTHER}};
    for (const Case& c : cases) {
        // Built by hand because the kernel's variables do not cover all these encodings. The node
        // belongs to the context; only the record made from it has to be released.
        auto* description = llvm::DIBasicType::get(*context_, llvm::dwarf::DW_TAG_base_type, "t",
                                                   64, 0, c.encoding, llvm::DINode::FlagZero);
        BasicTypeInfo* basic = parseBasicType(description);
        // Non-fatal checks let the loop reach the release below and go on to the remaining
        // encodings.
        EXPECT_EQ(basic->tag, c.tag) << c.encoding;
        EXPECT_EQ(basic->sizeInBits, 64u);
        releaseTypeInfo(basic);
    }
}

TEST_F(TypeInfoTest, OpenClVectorTypedefBecomesAVectorWithoutItsName) {
    TypeInfo* type = parseVariable("f");
    // Unlike uint above, float4 leaves no typedef record around its type: the vector is the root
    // of the tree.
    ASSERT_EQ(type->kind, TYPE_VECTOR);
    auto* vector = static_cast<VectorTypeInfo*>(type);
    EXPECT_EQ(vector->elementCount, 4u);
    EXPECT_EQ(vector->size, 32u); // the element's size, not the whole vector's
    ASSERT_EQ(vector->elementType->kind, TYPE_BASIC);
    auto* element = static_cast<BasicTypeInfo*>(vector->elementType);
    EXPECT_EQ(element->tag, BASIC_TYPE_FLOAT);
    EXPECT_EQ(element->name, "float");

    // Reached without its typedef, the flagged composite is an array of one dimension.
    const auto* alias =
        llvm::cast<llvm::DIDerivedType>(irfixtures::findVariable(*module_, "f")->getType());
    // getBaseType() steps past the float4 typedef to the composite under it. This second tree is
    // not held by parsed_, so it is released at the end of the test.
    TypeInfo* flagged = parseType(alias->getBaseType());
    ASSERT_EQ(flagged->kind, TYPE_ARRAY);
    EXPECT_EQ(static_cast<ArrayTypeInfo*>(flagged)->dimensionCount, 1u);
    EXPECT_EQ(static_cast<ArrayTypeInfo*>(flagged)->elementCount, 4u);
    // Bytes here: 32 bits / 8 = 4, whereas the vector record above gives its element as 32 bits.
    EXPECT_EQ(static_cast<ArrayTypeInfo*>(flagged)->elementSize, 4u);
    releaseTypeInfo(flagged);
}

TEST_F(TypeInfoTest, ArraysKeepTheirDimensionsOutermostFirst) {
    TypeInfo* type = parseVariable("arr");
    ASSERT_EQ(type->kind, TYPE_ARRAY);
    auto* array = static_cast<ArrayTypeInfo*>(type);
    ASSERT_EQ(array->dimensionCount, 2u);
    EXPECT_EQ(array->dimensions[0], 3u);
    EXPECT_EQ(array->dimensions[1], 4u);
    // The count covers all dimensions: 3 * 4 = 12 ints.
    EXPECT_EQ(array->elementCount, 12u);
    EXPECT_EQ(array->elementSize, 4u);

    // Elements of a struct type take their size from the struct record.
    type = parseVariable("pairs");
    ASSERT_EQ(type->kind, TYPE_ARRAY);
    // The first array record was released by the second parseVariable call, so the pointer has to
    // be set again before use.
    array = static_cast<ArrayTypeInfo*>(type);
    EXPECT_EQ(array->elementCount, 2u);
    // struct Pair holds two 32-bit ints, so 64 bits / 8 = 8 bytes.
    EXPECT_EQ(array->elementSize, 8u);
    ASSERT_EQ(array->elementType->kind, TYPE_STRUCT);
    EXPECT_EQ(static_cast<StructTypeInfo*>(array->elementType)->getNumOfFields(), 2u);
}

TEST_F(TypeInfoTest, PointersCarryThePointeeSize) {
    TypeInfo* type = parseVariable("pc");
    ASSERT_EQ(type->kind, TYPE_POINTER);
    // This is the size of the char pointed to, in bits, not the 8 bytes a 64-bit pointer occupies.
    EXPECT_EQ(type->size, 8u);
    TypeInfo* pointee = static_cast<PointerTypeInfo*>(type)->pointee;
    ASSERT_EQ(pointee->kind, TYPE_BASIC);
    EXPECT_EQ(static_cast<BasicTypeInfo*>(pointee)->name, "char");

    type = parseVariable("pv");
    ASSERT_EQ(type->kind, TYPE_POINTER);
    EXPECT_EQ(type->size, 0u);
    // void has no description of its own, so the pointee is an unknown record of size 0 rather
    // than a null pointer.
    EXPECT_EQ(static_cast<PointerTypeInfo*>(type)->pointee->kind, TYPE_UNKNOWN);
    EXPECT_EQ(static_cast<PointerTypeInfo*>(type)->pointee->size, 0u);

    // A global pointer to float4 points to a 128-bit vector description.
    type = parseVariable("out");
    ASSERT_EQ(type->kind, TYPE_POINTER);
    EXPECT_EQ(type->size, 0u); // the typedef carries no size of its own
    EXPECT_EQ(static_cast<PointerTypeInfo*>(type)->pointee->kind, TYPE_VECTOR);
}

TEST_F(TypeInfoTest, StructMembersInOrderAndASelfReferenceEndsTheParse) {
    TypeInfo* type = parseVariable("node");
    ASSERT_EQ(type->kind, TYPE_TYPEDEF);
    auto* alias = static_cast<TypedefTypeInfo*>(type);
    EXPECT_EQ(alias->name, "Node");
    ASSERT_EQ(alias->aliasedType->kind, TYPE_STRUCT);
    auto* node = static_cast<StructTypeInfo*>(alias->aliasedType);
    EXPECT_EQ(node->name, "Node");
    // In bits: v takes 32, padding 32 to align the pointer, and next 64.
    EXPECT_EQ(node->size, 128u);
    ASSERT_EQ(node->getNumOfFields(), 2u);
    EXPECT_EQ(node->members[0].name, "v");
    EXPECT_EQ(node->members[1].name, "next");
    // The member entry holds the pointer's own width, while the pointer record checked below holds
    // the size of Node.
    EXPECT_EQ(node->members[1].size, 64u);
    EXPECT_EQ(node->getFieldOffset(0), 0u);
    // Offsets are returned in bytes: next starts at bit 64, and 64 / 8 = 8.
    EXPECT_EQ(node->getFieldOffset(1), 8u);
    // Index 2 is one past the last field. The offset is then all ones, which reads as -1 when
    // taken as an int, and the field type is null.
    EXPECT_EQ(node->getFieldOffset(2), 0xFFFFFFFFu);
    EXPECT_EQ(static_cast<int>(node->getFieldOffset(2)), -1);
    EXPECT_EQ(node->getFieldType(0)->kind, TYPE_BASIC);
    EXPECT_EQ(node->getFieldType(2), nullptr);
    // next points back to Node: the inner reference is cut.
    TypeInfo* next = node->getFieldType(1);
    ASSERT_EQ(next->kind, TYPE_POINTER);
    // The size of Node is still known, although the pointee is cut to an unknown record. Without
    // that cut, parsing Node would lead to next and back to Node without end.
    EXPECT_EQ(next->size, 128u);
    EXPECT_EQ(static_cast<PointerTypeInfo*>(next)->pointee->kind, TYPE_UNKNOWN);
}

TEST_F(TypeInfoTest, EnumeratorsAsUnsignedSixtyFourBitValues) {
    TypeInfo* type = parseVariable("col");
    ASSERT_EQ(type->kind, TYPE_ENUM);
    auto* color = static_cast<EnumTypeInfo*>(type);
    EXPECT_EQ(color->name, "Color");
    ASSERT_EQ(color->enumerators.size(), 3u);
    EXPECT_EQ(color->enumerators.at("RED"), 1u);
    EXPECT_EQ(color->enumerators.at("GREEN"), 2u);
    // NEG is -1, sign-extended to 64 bits before being stored as unsigned.
    EXPECT_EQ(color->enumerators.at("NEG"), 0xFFFFFFFFFFFFFFFFu);

    // Adding a name that exists replaces its value, so the count stays at 3 and RED changes from 1
    // to 7.
    color->addField("RED", 7);
    EXPECT_EQ(color->enumerators.size(), 3u);
    EXPECT_EQ(color->enumerators.at("RED"), 7u);
}

TEST_F(TypeInfoTest, UnmodelledAndMissingDescriptionsAreUnknown) {
    TypeInfo* none = parseType(nullptr);
    EXPECT_EQ(none->kind, TYPE_UNKNOWN);
    EXPECT_EQ(none->size, 0u);
    releaseTypeInfo(none);

    auto* base = llvm::DIBasicType::get(*context_, llvm::dwarf::DW_TAG_base_type, "int", 32, 0,
                                        llvm::dwarf::DW_ATE_signed, llvm::DINode::FlagZero);
    // A reference is a valid derived type with a 64-bit size, but parseType has no record for it
    // and drops the size as well.
    auto* reference =
        llvm::DIDerivedType::get(*context_, llvm::dwarf::DW_TAG_reference_type, "", nullptr, 0,
                                 nullptr, base, 64, 0, 0, llvm::None, llvm::DINode::FlagZero);
    TypeInfo* type = parseType(reference);
    EXPECT_EQ(type->kind, TYPE_UNKNOWN);
    EXPECT_EQ(type->size, 0u);
    releaseTypeInfo(type);

    // The union comes from the fixture's parse, so TearDown releases it and the test must not.
    type = parseVariable("un");
    EXPECT_EQ(type->kind, TYPE_UNKNOWN);
    EXPECT_EQ(type->size, 0u);
}

} // namespace
