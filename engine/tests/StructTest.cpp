// StructTest.cpp - user struct definitions (texts, loops, users, release) and the struct
// variables built on them (field names, device layout, columns of the output dump).
#include "RecordBuilder.h"
#include "StructRows.h"

#include "common/KitError.h"
#include "engine/VornakStructBufferVariable.h"
#include "engine/VornakStructDefinition.h"
#include "engine/VornakStructUniformVariable.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace Zavik::OpenCL::Tools;
using namespace engine_test;

namespace {

// The rows live only for the duration of the call, so a definition must not keep pointers to them.
void UpdateWith(VornakStructDefinition* definition, const std::string& name,
                const std::vector<Field>& fields,
                const std::vector<VornakStructDefinition*>& subs = {}) {
    const Rows rows(fields);
    definition->Update(name, rows.names, rows.pointers, subs);
}

// Returns the text of a KitError, or a fixed marker if the action completes. An exception of
// another type passes through and fails the test.
std::string ThrownBy(const std::function<void()>& action) {
    try {
        action();
    } catch (const KitError& text) {
        return text.text();
    }
    return "(nothing thrown)";
}

} // namespace

// The short text names a nested struct just by its type, while the expanded text goes down into
// its fields. A struct without fields is its bare name, with no separator.
TEST(StructDefinition, TextsOfTheDefinition) {
    VornakStructDefinition* q = Define("Q", {{"int", "a"}});
    VornakStructDefinition* p = Define("P", {{"float", "x"}, {"Q", "q"}}, {q});
    VornakStructDefinition* empty = Define("E", {});

    VornakStructDefinition* plain = Define("T", {{"float", "x"}, {"int4", "v"}});
    EXPECT_EQ(plain->getDefinitionAsString(), "T#float;x$int4;v");
    EXPECT_EQ(p->getDefinitionAsString(), "P#float;x$Q;q");
    EXPECT_EQ(empty->getDefinitionAsString(), "E");
    EXPECT_EQ(p->getDefinitionAsStringExpanded(""), "P/float$x#P/Q/int$a##");

    VornakStructDefinition* t = Define("T2", {{"int", "a"}});
    VornakStructDefinition* s = Define("S", {{"float4", "pos"}, {"T2", "t"}}, {t});
    EXPECT_EQ(s->getDefinitionAsStringExpanded(""), "S/float4$pos#S/T2/int$a##");
    // A third level carries only its direct parent's name in front.
    VornakStructDefinition* r = Define("R", {{"char", "z"}});
    // P refers to the same Q object, so updating Q changes P's expanded text without touching P.
    UpdateWith(q, "Q", {{"int", "a"}, {"R", "r"}}, {r});
    EXPECT_EQ(p->getDefinitionAsStringExpanded(""), "P/float$x#P/Q/int$a#Q/R/char$z###");

    // The answer concerns the sub-structs, not the struct asked: marking Q is enough for P, which
    // is never marked itself. R has no sub-structs, so it answers true with nothing to check.
    EXPECT_TRUE(p->allSubStructsSaved() == false);
    q->SetSaved(true);
    EXPECT_TRUE(p->allSubStructsSaved());
    EXPECT_TRUE(r->allSubStructsSaved());
    // Q counts but the R inside it does not.
    EXPECT_EQ(p->SubStructCount(), 1u);

    // Containing structs come before the ones they contain: S before T2, and P before Q before R.
    for (VornakStructDefinition* d : {s, t, p, q, r, empty, plain}) {
        d->Release(true);
    }
}

// A starts out containing B, which is what turns several of the updates below into loops. After
// each refusal both definitions must still give their old text.
TEST(StructDefinition, RefusedFieldListsLeaveTheDefinitionAsItWas) {
    VornakStructDefinition* b = Define("B", {{"int", "i"}});
    VornakStructDefinition* a = Define("A", {{"B", "b"}}, {b});
    // A row for a field of type B, needed because the constructor is called directly further down
    // without the Define helper.
    DataTypesDetailsStruct structRow{"B", VORNAK_STRUCT, 1};

    struct Case {
        const char* label;
        std::function<void()> update;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"two struct fields, one sub-struct",
         [&] {
             // Two fields of struct type need two entries in the sub-struct list, even if both
             // have the same type.
             UpdateWith(a, "A", {{"B", "b"}, {"B", "c"}}, {b});
         },
         "Invalid arguments: mismatch in sub-structs definition"},
        {"missing sub-struct",
         [&] {
             // The number of entries is right here, but the one entry is null.
             UpdateWith(a, "A", {{"B", "b"}}, {nullptr});
         },
         "Invalid arguments: sub-structs definition is incomplete"},
        {"A containing A",
         [&] {
             UpdateWith(a, "A", {{"A", "self"}}, {a});
         },
         "Found a loop in the dependencies - Struct A cannot contain struct A"},
        {"B containing A, which contains B",
         [&] {
             // The loop is indirect: B is not among its own new fields, but is reached through A's
             // field b.
             UpdateWith(b, "B", {{"A", "a"}}, {a});
         },
         "Found a loop in the dependencies - Struct B cannot contain struct A"},
        {"renamed in the same update: compared with the old name",
         [&] {
             // The message shows the requested name B2, although the loop is found through the
             // name B that A still contains.
             UpdateWith(b, "B2", {{"A", "a"}}, {a});
         },
         "Found a loop in the dependencies - Struct B2 cannot contain struct A"},
        {"another definition with the same name counts as equal",
         [&] {
             // The twin is a separate object that A does not point to, so finding a loop here
             // shows that definitions are compared by name and not by address.
             VornakStructDefinition* twin = Define("B", {});
             try {
                 UpdateWith(twin, "B", {{"A", "a"}}, {a});
             } catch (...) {
                 // The twin is local to this case, so it is released before the error travels on
                 // to ThrownBy.
                 twin->Release(true);
                 throw;
             }
         },
         "Found a loop in the dependencies - Struct B cannot contain struct A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ThrownBy(c.update), c.text);
        EXPECT_EQ(a->getDefinitionAsString(), "A#B;b");
        EXPECT_EQ(b->getDefinitionAsString(), "B#int;i");
    }
    // A definition under construction has no name yet, so its own check finds nothing.
    VornakStructDefinition* fresh = nullptr;
    EXPECT_NO_THROW(fresh = new VornakStructDefinition("A", {"b"}, {&structRow}, {b}));
    // This definition contains B as well, so it goes before B does.
    fresh->Release(true);

    a->Release(false);
    b->Release(false);
}

// Users of a definition are the structs containing it and the buffers built on it, listed in that
// order. A uniform does not hold a definition back.
TEST(StructDefinition, ReleaseListsItsUsersAndRefuses) {
    VornakStructDefinition* s = Define("S", {{"int", "v"}});
    VornakStructDefinition* t = Define("T", {{"S", "s"}}, {s});
    auto* b = new VornakStructBufferVariable("b", "__global", "READ_WRITE", 1, "", s, false, true,
                                             ARG_INPUT, "CL_MEM_READ_WRITE", true);

    const std::string listed = "'S' struct definition is being used in:\n"
                               " - struct 'T'\n"
                               " - buffer 'b'\n"
                               "Can not delete";
    EXPECT_EQ(ThrownBy([&] { s->Release(false); }), listed);
    // Forcing does not help while a buffer uses the definition; the text is the same as without
    // force.
    EXPECT_EQ(ThrownBy([&] { s->Release(true); }), listed);
    delete b;
    // Deleting the buffer took it off the list, so just the struct remains.
    EXPECT_EQ(ThrownBy([&] { s->Release(false); }),
              "'S' struct definition is being used in:\n - struct 'T'\nCan not delete");

    // A buffer of T blocks S as well: its field buffer of type S registers with S.
    auto* tb = new VornakStructBufferVariable("tb", "__global", "READ_WRITE", 1, "", t, false, true,
                                              ARG_INPUT, "CL_MEM_READ_WRITE", true);
    // The listed name is that of the inner field buffer, put together from the buffer "tb", the
    // type "S" and the field "s".
    EXPECT_EQ(ThrownBy([&] { s->Release(true); }),
              "'S' struct definition is being used in:\n - struct 'T'\n - buffer 'tb_S_s'\n"
              "Can not delete");
    delete tb;

    // A struct that dropped the field no longer holds S back.
    UpdateWith(t, "T", {{"int", "w"}});
    auto* u = new VornakStructUniformVariable("u", "__private", "NONE", s);
    // The uniform is still alive here, yet the release goes through. The uniform is told instead
    // of blocking it.
    EXPECT_NO_THROW(s->Release(false));
    // Asking also clears the mark: the first call reports the change and the second returns false,
    // so a caller gets one chance to react.
    EXPECT_TRUE(u->isStructDefChanged());
    EXPECT_FALSE(u->isStructDefChanged());
    // The uniform's pointer is reset, so it does not keep the address of a released definition.
    EXPECT_EQ(u->StructDefinition(), nullptr);
    delete u;
    t->Release(false);
}

TEST(StructDefinition, ReleaseByForceLeavesTheContainingStructWithoutTheSubStruct) {
    VornakStructDefinition* s = Define("S", {{"int", "v"}});
    VornakStructDefinition* t = Define("T", {{"S", "s"}, {"int", "n"}}, {s});
    // A containing struct alone does not stop a forced release, unlike a buffer.
    s->Release(true);
    // The slot stays in place and becomes null, so code that walks the sub-structs has to expect
    // null entries.
    EXPECT_EQ(t->getSubStructDefinition(0), nullptr);
    // The field s adds no text of its own any more, and just n is described.
    EXPECT_EQ(t->getDefinitionAsStringExpanded(""), "#T/int$n#");
    // A buffer needs a field buffer for each field, and the one for s cannot be built without a
    // definition, so the constructor throws.
    EXPECT_EQ(ThrownBy([&] {
                  VornakStructBufferVariable b("b", "__global", "NONE", 1, "", t, false, true,
                                               ARG_INPUT, "", true);
              }),
              "Failed to create sub buffers - invalid struct definition");
    t->Release(false);
}

// The inner block destroys the variables before the definitions are released at the end, since
// live buffers would make those releases throw.
TEST(StructVariables, FieldsAreNamedAndLaidOutAsTheDeviceReadsThem) {
    VornakStructDefinition* q = Define("Q", {{"int", "a"}});
    VornakStructDefinition* p = Define("P", {{"char", "c"}, {"int", "i"}});
    VornakStructDefinition* h = Define("H", {{"float3", "v"}, {"half", "h"}});
    VornakStructDefinition* n = Define("N", {{"int2", "a"}, {"float", "b"}, {"Q", "q"}}, {q});
    {
        VornakStructBufferVariable pb("pb", "__global", "READ_WRITE", 3, "", p, false, true,
                                      ARG_INPUT, "CL_MEM_READ_WRITE", true);
        std::string error;
        pb.Initialize(&error, true, 0);
        ASSERT_EQ(error, "");
        // The char sits at byte 0, three bytes of padding follow and the int takes bytes 4 to 7,
        // so one value is 8 bytes and three are 24.
        EXPECT_EQ(pb.OCLElemSize(), 8u);
        EXPECT_EQ(pb.TotalMemorySize(), 24u);
        EXPECT_EQ(pb.DataTypeStr(), "P");
        std::string dump;
        pb.DumpToString(dump);
        EXPECT_EQ(dump, "Currently not dumping struct to string...");
        pb.SetItemAt(1, 0, "9");
        pb.SetItemAt(1, 1, "-5");
        // Sent and read back: value 1 starts at byte 8, its int at bytes 12 to 15.
        const Bytes record = Serialized(pb);
        VariablePtr read = ReadExactly(record, record.size());
        const auto* packed =
            static_cast<const char*>(dynamic_cast<VornakBufferVariable&>(*read).DataPtr());
        EXPECT_EQ(packed[8], 9);
        int32_t i = 0;
        // Copying the bytes avoids reading an int through a char pointer, which would depend on
        // alignment and aliasing.
        std::memcpy(&i, packed + 12, 4);
        EXPECT_EQ(i, -5);

        VornakStructBufferVariable hb("hb", "__global", "READ_WRITE", 1, "", h, false, true,
                                      ARG_INPUT, "", true);
        hb.Initialize(&error, false, 0);
        // The half follows the float3's 16 bytes; the size rounds up to the float3's alignment.
        EXPECT_EQ(hb.OCLElemSize(), 32u);

        VornakStructBufferVariable nb("buf", "__global", "READ_WRITE", 5, "", n, false, true,
                                      ARG_INPUT, "", true);
        nb.Initialize(&error, true, 0);
        ASSERT_EQ(nb.FieldBuffers().size(), 3u);
        // Field buffers are named buffer, type, field, joined by underscores. A nested struct
        // applies the same rule to its own name, which gives "buf_Q_q_int_a" below.
        EXPECT_EQ(nb.FieldBuffers()[0]->Name(), "buf_int2_a");
        EXPECT_EQ(nb.FieldBuffers()[1]->Name(), "buf_float_b");
        const auto* nested = dynamic_cast<VornakStructBufferVariable*>(nb.FieldBuffers()[2]);
        ASSERT_NE(nested, nullptr);
        EXPECT_EQ(nested->Name(), "buf_Q_q");
        EXPECT_EQ(nested->FieldBuffers()[0]->Name(), "buf_Q_q_int_a");
        // Two components of the int2, one float and the one int inside Q.
        EXPECT_EQ(nb.TotalBasicTypeElems(), 4u);
        // Components 0 and 1 belong to the int2, so 2 is the float b, which is component 0 in its
        // own field buffer. The last valid index is 3.
        nb.SetItemAt(4, 2, "2.5");
        EXPECT_EQ(nb.FieldBuffers()[1]->asString(4, 0), "2.5");
        EXPECT_EQ(nb.asString(4, 2), "2.5");
        EXPECT_EQ(ThrownBy([&] { nb.asString(0, 4); }),
                  "Component 4 is out of range in struct buffer (buf)");

        VornakStructBufferVariable none("z", "__global", "READ_WRITE", 0, "", p, false, true,
                                        ARG_INPUT, "", true);
        none.Initialize(&error, true, 0);
        // Combining with a count of zero must work and leave a size of 0.
        none.combineData();
        EXPECT_EQ(none.TotalMemorySize(), 0u);

        // A new count rebuilds the fields, unfilled.
        nb.UpdateProperties("buf", "__global", "READ_WRITE", 7, "", n, false, true, ARG_INPUT, "",
                            true);
        EXPECT_FALSE(nb.IsInitialized());
        EXPECT_EQ(nb.FieldBuffers()[0]->BufferSize(), 7u);
        EXPECT_EQ(ThrownBy([&] { nb.asString(0, 0); }),
                  "Cannot get the item from a non-initialized buffer (buf)");

        VornakStructUniformVariable u("u", "__private", "NONE", n);
        u.Initialize("1,2,3.5,4", 0);
        // The input is one flat list. The output separates fields with a bar and the components of
        // a vector with commas, while asString(3) still uses the flat index.
        EXPECT_EQ(u.asString(), "1,2|3.5|4");
        EXPECT_EQ(u.asString(3), "4");
        // The int2 takes bytes 0 to 7, the float 8 to 11 and the nested int 12 to 15. That is
        // already a multiple of the int2's alignment of 8.
        EXPECT_EQ(u.OCLElemSize(), 16u);
        EXPECT_FALSE(u.isStructDefChanged());

        // A changed definition rebuilds its buffers and marks its uniforms.
        UpdateWith(p, "P", {{"char", "c"}, {"int", "i"}, {"float", "f"}});
        EXPECT_EQ(pb.FieldBuffers().size(), 3u);
        // The new float follows the int at byte 8 and ends at 12, a multiple of 4, so no tail
        // padding is added.
        EXPECT_EQ(pb.OCLElemSize(), 12u);
        UpdateWith(n, "N", {{"int", "only"}});
        EXPECT_TRUE(u.isStructDefChanged());
        EXPECT_FALSE(u.isStructDefChanged());
        // The uniform is marked but not rebuilt: it keeps its three old fields although N now has
        // one.
        EXPECT_EQ(u.FieldUniforms().size(), 3u);
    }
    // N comes first in the list; its last update had already dropped the field of type Q.
    for (VornakStructDefinition* d : {n, h, p, q}) {
        d->Release(false);
    }
}

// One line per element and one column per basic component: the char, two for the int2, then the
// uchar and the short of the nested struct, five in all.
TEST(StructVariables, DumpOutputPutsEachFieldsColumnsSideBySide) {
    VornakStructDefinition* q = Define("Q", {{"uchar", "a"}, {"short", "b"}});
    VornakStructDefinition* p = Define("P", {{"char", "c"}, {"int2", "v"}, {"Q", "q"}}, {q});
    {
        VornakStructBufferVariable pb("pb", "__global", "READ_WRITE", 2, "", p, false, true,
                                      ARG_OUTPUT, "CL_MEM_READ_WRITE", true);
        std::string error;
        pb.Initialize(&error, true, 0);
        // 200 would turn negative if the uchar were read as signed, and 32767 is the largest
        // short, so a wrong width or sign shows in the text.
        const char* values[2][5] = {{"5", "1", "2", "200", "-7"}, {"-6", "3", "4", "0", "32767"}};
        for (unsigned i = 0; i < 2; ++i) {
            for (unsigned c = 0; c < 5; ++c) {
                pb.SetItemAt(i, c, values[i][c]);
            }
        }
        const Bytes record = Serialized(pb);
        VariablePtr read = ReadExactly(record, record.size());
        auto& received = dynamic_cast<VornakStructBufferVariable&>(*read);
        // The packed values are what the fields get back before they are written.
        auto* packed = static_cast<char*>(received.itemAt(1));
        // The first byte of element 1 is its char c, so this changes -6 to 8 in the packed data
        // alone. The dump below shows whether the fields were refreshed from it.
        packed[0] = 8;

        const auto dir = TestDirectory("engine_dump");
        const auto path = dir / "pb.csv";
        // A file left from an earlier run could otherwise satisfy the comparison.
        std::filesystem::remove(path);
        received.DumpOutputToFile(path.string());
        EXPECT_EQ(ReadFile(path), "5,1,2,200,-7\n8,3,4,0,32767\n");

        // A struct buffer built field by field writes the values its fields hold.
        std::filesystem::remove(path);
        pb.DumpOutputToFile(path.string());
        // The sender still writes -6, because the received variable has its own storage and the
        // change to 8 did not reach this one.
        EXPECT_EQ(ReadFile(path), "5,1,2,200,-7\n-6,3,4,0,32767\n");
    }
    p->Release(false);
    q->Release(false);
}
