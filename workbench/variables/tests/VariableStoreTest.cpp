// The window's variable store: lookups by category and name, every change of its lists signalled
// once, and freeing in an order that lets every struct definition go (buffers before the structs
// they use, a struct before the structs it contains).
#include "VariablesTestSupport.h"

#include "engine/VornakStructBufferVariable.h"
#include "variables/VariableStore.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace variablestest {
namespace {

// The name "a" is held both as a buffer and as an image, so only the category can tell the two
// apart; the expected pointers are read back from the store's own lists. The category must match
// as well as the name: "a" under Samplers finds nothing although two other lists have it. Find
// takes the store as an argument, so a null store is an accepted input and gives null.
TEST(VariableStore, FindsAVariableByCategoryAndExactName) {
    VariableStore store;
    Into(store, VariableStore::BuffersCategory) << Buffer("a", "float4", 4);
    Into(store, VariableStore::ImagesCategory) << Image("a");
    Into(store, VariableStore::SamplersCategory) << Sampler("s");
    const struct {
        const VariableStore* store;
        const char* category;
        const char* name;
        CachedVariable* expected;
    } cases[] = {
        {&store, "Buffers", "a", store.buffers()[0]},
        {&store, "Images", "a", store.images()[0]},
        {&store, "Samplers", "s", store.samplers()[0]},
        {&store, "Samplers", "a", nullptr},
        {&store, "Buffers", "A", nullptr},
        {&store, "Uniforms", "a", nullptr},
        {nullptr, "Buffers", "a", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VariableStore::Find(c.store, c.category, c.name), c.expected)
            << c.category << " " << c.name;
    }
}

// Results are compared as pointers, not by content. The two S definitions have the same fields, so
// a lookup that returned the other store's S would still fail here.
TEST(VariableStore, FindsAUserStructOfItsOwnListByExactName) {
    // Two windows' stores with a struct of the same name each: neither sees the other's.
    VariableStore first;
    VariableStore second;
    first.restoreStructs({Define("S", {{"int", "a"}}), Define("T", {{"float", "b"}})});
    second.restoreStructs({Define("S", {{"int", "a"}})});
    const struct {
        const VariableStore* store;
        const char* name;
        VornakStructDefinition* expected;
    } cases[] = {
        {&first, "S", first.structs()[0]},
        {&first, "T", first.structs()[1]},
        {&first, "s", nullptr},
        {&second, "S", second.structs()[0]},
        {&second, "T", nullptr},
        {nullptr, "S", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VariableStore::FindStruct(c.store, c.name), c.expected) << c.name;
    }
}

// The uses form a chain: the buffer uses Outer, and Outer contains Inner. Each link has to go
// before the one it points to, so the order is buffer, Outer, Inner.
TEST(VariableStore, ClearFreesBuffersBeforeTheNestedStructsTheyUse) {
    VariableStore store;
    VornakStructDefinition* inner = Define("Inner", {{"int", "a"}});
    VornakStructDefinition* outer = Define("Outer", {{"float", "x"}, {"Inner", "in"}}, {inner});
    // Inner stands before Outer in the list, so freeing front to back would reach Inner while
    // Outer still contains it.
    store.restoreStructs({inner, outer});
    Into(store, VariableStore::BuffersCategory) << new CachedVariable(
        new VornakStructBufferVariable("S", "__global", "NONE", 3, "", outer, true, false,
                                       ARG_INOUT, "CL_MEM_READ_WRITE", true));
    // A buffer of a plain type shares the list with the struct buffer, so clearing must also cope
    // with a buffer that has no struct definition.
    Into(store, VariableStore::BuffersCategory) << Buffer("plain", "int", 2);

    // A definition still held back would stay in the list (and leak under the sanitizers).
    store.clear();
    EXPECT_TRUE(store.buffers().isEmpty());
    EXPECT_TRUE(store.structs().isEmpty());
    // Clearing a store that is already empty must do no harm.
    store.clear();
}

// Every change of the lists goes through the store and is signalled once, so that the window
// saves it; restoring a saved state signals nothing, as it is what is saved already.
TEST(VariableStore, SignalsEachChangeOnce) {
    VariableStore store;
    // The spy is attached before the first change and never reset, so the counts below are running
    // totals: 3 after the adds, 4 after the removal, still 4 after the restore, 5 after the taking
    // of all.
    QSignalSpy changed(&store, &VariableStore::variablesChanged);
    CachedVariable* buffer = Buffer("b", "int", 2);
    CachedVariable* image = Image("i");
    CachedVariable* sampler = Sampler("s");

    EXPECT_TRUE(store.add(VariableStore::BuffersCategory, buffer));
    EXPECT_TRUE(store.add(VariableStore::ImagesCategory, image));
    EXPECT_TRUE(store.add(VariableStore::SamplersCategory, sampler));
    EXPECT_EQ(changed.count(), 3);
    // The store holds the very pointers it was given, which is why the lists can be compared with
    // the local variables.
    EXPECT_EQ(store.buffers(), QList<CachedVariable*>{buffer});
    EXPECT_EQ(store.images(), QList<CachedVariable*>{image});
    EXPECT_EQ(store.samplers(), QList<CachedVariable*>{sampler});

    // Not a category: nothing is taken or signalled.
    CachedVariable* stray = Buffer("stray", "int", 2);
    // A refused add leaves the variable with the caller, so the test still has to delete it
    // further down.
    EXPECT_FALSE(store.add("Uniforms", stray));
    EXPECT_EQ(changed.count(), 3);

    EXPECT_TRUE(store.remove(image));
    EXPECT_TRUE(store.images().isEmpty());
    EXPECT_EQ(changed.count(), 4);
    // Removing a variable the store does not hold returns false and leaves it alone, so stray is
    // still valid for the delete below.
    EXPECT_FALSE(store.remove(stray));
    EXPECT_EQ(changed.count(), 4);
    delete stray;

    CachedVariable* second = Image("j");
    // Only the image list is filled. The buffer and the sampler that the store already holds
    // survive the restore, as the taking of all below still returns them.
    ListsByKind saved;
    saved[kImageKind] = {second};
    store.restore(saved);
    EXPECT_EQ(store.images(), QList<CachedVariable*>{second});
    EXPECT_EQ(changed.count(), 4);

    // Images first, then buffers and samplers, all in one change.
    const QVector<CachedVariable*> taken = store.takeAll();
    // The order goes by kind and not by time of adding: the image came in last but is taken first.
    EXPECT_EQ(taken, QVector<CachedVariable*>({second, buffer, sampler}));
    EXPECT_TRUE(store.buffers().isEmpty() && store.images().isEmpty() &&
                store.samplers().isEmpty());
    // Three variables leave the store, yet the count rises by one, from 4 to 5.
    EXPECT_EQ(changed.count(), 5);
    // Taking all hands the variables over to the caller, who must delete them; the store no longer
    // lists them.
    qDeleteAll(taken);
}

// Names come in list order, so comparing the result checks the order of the structs as well as
// which ones are held.
std::vector<std::string> StructNames(const VariableStore& store) {
    std::vector<std::string> names;
    for (const VornakStructDefinition* definition : store.structs()) {
        names.push_back(definition->Name());
    }
    return names;
}

CachedVariable* StructBuffer(const std::string& name, VornakStructDefinition* definition) {
    return new CachedVariable(new VornakStructBufferVariable(
        name, "__global", "NONE", 2, "", definition, false, true, ARG_INPUT, "", true));
}

// Each struct change the user makes is signalled once; a refused or impossible one changes
// nothing and signals nothing; restoring a saved state signals nothing.
TEST(VariableStore, SignalsEachStructChangeOnceAndNoRefusal) {
    // The steps share one store and each starts from the state the last one left, so their order
    // matters. For example, In is renamed to Inner by the successful update, and every later step
    // expects the new name in the old position.
    VariableStore store;
    QSignalSpy changed(&store, &VariableStore::structsChanged);
    VornakStructDefinition* in = Define("In", {{"int", "a"}});
    VornakStructDefinition* out = Define("Out", {{"In", "in"}, {"float", "f"}}, {in});
    VornakStructDefinition* solo = Define("Solo", {{"int", "s"}});
    VornakStructDefinition* stray = Define("Stray", {{"int", "x"}});
    CachedVariable* soloBuffer = StructBuffer("buf", solo);
    // Out already contains In, so giving In a field of type Out would close a loop.
    const FieldRows loop(std::vector<Field>{{"Out", "out"}});
    const FieldRows points(std::vector<Field>{{"float2", "p"}});

    // The signalled column counts the signals of that step alone. The names column is the full
    // list after the step, also where nothing should have changed.
    const struct {
        const char* what;
        std::function<bool()> change;
        bool result;
        std::string refusal;
        int signalled;
        std::vector<std::string> names;
    } steps[] = {
        {"restore",
         [&] {
             store.restoreStructs({in, out});
             return true;
         },
         true,
         "",
         0,
         {"In", "Out"}},
        {"add",
         [&] {
             // The lambda supplies the true itself, so the result column tells nothing about this
             // call; the signal count and the names do.
             store.addStruct(solo);
             return true;
         },
         true,
         "",
         1,
         {"In", "Out", "Solo"}},
        {"a buffer, which is no struct change",
         [&] { return store.add(VariableStore::BuffersCategory, soloBuffer); },
         true,
         "",
         0,
         {"In", "Out", "Solo"}},
        {"remove a contained struct",
         [&] { return store.removeStruct(in); },
         false,
         "'In' struct definition is being used in:\n - struct 'Out'\nCan not delete",
         0,
         {"In", "Out", "Solo"}},
        {"remove a struct a buffer uses",
         [&] { return store.removeStruct(solo); },
         false,
         "'Solo' struct definition is being used in:\n - buffer 'buf'\nCan not delete",
         0,
         {"In", "Out", "Solo"}},
        {"update into a loop",
         [&] { return store.updateStruct(in, "In", loop.names, loop.types, {out}); },
         false,
         "Found a loop in the dependencies - Struct In cannot contain struct Out",
         0,
         {"In", "Out", "Solo"}},
        {"update",
         [&] { return store.updateStruct(in, "Inner", points.names, points.types, {}); },
         true,
         "",
         1,
         {"Inner", "Out", "Solo"}},
        {"update one not held",
         [&] { return store.updateStruct(stray, "S", points.names, points.types, {}); },
         false,
         "",
         0,
         {"Inner", "Out", "Solo"}},
        {"remove one not held",
         [&] { return store.removeStruct(stray); },
         false,
         "",
         0,
         {"Inner", "Out", "Solo"}},
        {"remove the containing struct",
         [&] { return store.removeStruct(out); },
         true,
         "",
         1,
         {"Inner", "Solo"}},
        {"remove the buffer, then its struct",
         [&] { return store.remove(soloBuffer) && store.removeStruct(solo); },
         true,
         "",
         1,
         {"Inner"}},
        {"remove all", [&] { return store.removeAllStructs().isEmpty(); }, true, "", 1, {}},
        {"remove all of none", [&] { return store.removeAllStructs().isEmpty(); }, true, "", 0, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const int before = changed.count();
        // Starting from the opposite of the expected value keeps a step that never assigns a
        // result from passing by accident.
        bool result = !step.result;
        const std::string thrown = ThrownBy([&] { result = step.change(); });
        // There are two ways to fail: a refused change throws the text given in the table, while a
        // change to a struct that is not held throws nothing and returns false.
        EXPECT_EQ(thrown, step.refusal.empty() ? "<nothing thrown>" : step.refusal);
        // When a change throws, the assignment never happens. A refused step expects false, so
        // result would still be true here and the comparison would fail for no reason.
        if (step.refusal.empty()) {
            EXPECT_EQ(result, step.result);
        }
        EXPECT_EQ(changed.count() - before, step.signalled);
        EXPECT_EQ(StructNames(store), step.names);
    }
    // The store never took this definition, so the test has to release it.
    stray->Release(true);
}

// Removing all goes in list order by force: a struct that another contains goes first and leaves
// that field without a definition; a struct that buffers use (a buffer of a struct also uses the
// structs it contains) stays, in its former order. What stays goes once its buffers are gone.
TEST(VariableStore, RemovingAllStructsKeepsThoseBuffersUse) {
    // The kept names also serve as the expected refusals, one for each and in the same order. With
    // a buffer on Out, In stays too because Out contains it, while Used and Unused go, in one
    // signal. With buffers on Out, Used and Unused, all four stay, so nothing changes and nothing
    // is signalled.
    const struct {
        std::vector<std::string> buffersOn;
        std::vector<std::string> kept;
        int signalled;
    } cases[] = {
        {{}, {}, 1},
        {{"Used"}, {"Used"}, 1},
        {{"Out"}, {"In", "Out"}, 1},
        {{"Out", "Used", "Unused"}, {"In", "Out", "Used", "Unused"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.buffersOn));
        VariableStore store;
        VornakStructDefinition* in = Define("In", {{"int", "a"}});
        VornakStructDefinition* out = Define("Out", {{"In", "in"}, {"float", "f"}}, {in});
        store.restoreStructs(
            {in, out, Define("Used", {{"int", "u"}}), Define("Unused", {{"int", "x"}})});
        for (const std::string& name : c.buffersOn) {
            store.add(VariableStore::BuffersCategory,
                      StructBuffer(name + "Buf", VariableStore::FindStruct(&store, name)));
        }
        QSignalSpy changed(&store, &VariableStore::structsChanged);

        // Unlike the removal of a single struct, this does not throw on a struct in use: it goes
        // on with the rest and returns the refusals as a list.
        const QStringList refusals = store.removeAllStructs();
        EXPECT_EQ(StructNames(store), c.kept);
        // This must be an assertion that stops the test, as the loop below indexes the refusals by
        // the number of kept names.
        ASSERT_EQ(refusals.size(), static_cast<qsizetype>(c.kept.size()));
        for (size_t i = 0; i < c.kept.size(); ++i) {
            // Only the start and the end of each message are compared; the lines between them name
            // the users, which differ from case to case.
            EXPECT_TRUE(refusals[i].startsWith(QString::fromStdString(
                "'" + c.kept[i] + "' struct definition is being used in:\n")))
                << refusals[i].toStdString();
            EXPECT_TRUE(refusals[i].endsWith("\nCan not delete"));
        }
        EXPECT_EQ(changed.count(), c.signalled);

        // The list shrinks with each removal, so the front is read afresh every time instead of
        // iterating over it.
        while (!store.buffers().isEmpty()) {
            EXPECT_TRUE(store.remove(store.buffers().front()));
        }
        EXPECT_TRUE(store.removeAllStructs().isEmpty());
        EXPECT_TRUE(store.structs().isEmpty());
        // The second removal signals only if something was left to remove. With a buffer on Used
        // the total is 1 + 1 = 2; with no buffers it stays at 1; where all four were kept it is 0
        // + 1 = 1.
        EXPECT_EQ(changed.count(), c.signalled + (c.kept.empty() ? 0 : 1));
    }
}

} // namespace
} // namespace variablestest
