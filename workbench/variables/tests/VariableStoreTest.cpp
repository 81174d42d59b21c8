// The window's variable store: lookups by category and name, and freeing everything in an order
// that lets every struct definition go (buffers before the structs they use, a struct before the
// structs it contains).
#include "VariablesTestSupport.h"

#include "engine/VornakStructBufferVariable.h"
#include "variables/VariableStore.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace variablestest {
namespace {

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

TEST(VariableStore, FindsAUserStructOfItsOwnListByExactName) {
    // Two windows' stores with a struct of the same name each: neither sees the other's.
    VariableStore first;
    VariableStore second;
    first.structs() << Define("S", {{"int", "a"}}) << Define("T", {{"float", "b"}});
    second.structs() << Define("S", {{"int", "a"}});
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

TEST(VariableStore, ClearFreesBuffersBeforeTheNestedStructsTheyUse) {
    VariableStore store;
    VornakStructDefinition* inner = Define("Inner", {{"int", "a"}});
    VornakStructDefinition* outer = Define("Outer", {{"float", "x"}, {"Inner", "in"}}, {inner});
    store.structs() << inner << outer;
    Into(store, VariableStore::BuffersCategory) << new CachedVariable(
        new VornakStructBufferVariable("S", "__global", "NONE", 3, "", outer, true, false,
                                       ARG_INOUT, "CL_MEM_READ_WRITE", true));
    Into(store, VariableStore::BuffersCategory) << Buffer("plain", "int", 2);

    // A definition still held back would stay in the list (and leak under the sanitizers).
    store.clear();
    EXPECT_TRUE(store.buffers().isEmpty());
    EXPECT_TRUE(store.structs().isEmpty());
    store.clear();
}

// Every change of the lists goes through the store and is signalled once, so that the window
// saves it; restoring a saved state signals nothing, as it is what is saved already.
TEST(VariableStore, SignalsEachChangeOnce) {
    VariableStore store;
    QSignalSpy changed(&store, &VariableStore::variablesChanged);
    CachedVariable* buffer = Buffer("b", "int", 2);
    CachedVariable* image = Image("i");
    CachedVariable* sampler = Sampler("s");

    EXPECT_TRUE(store.add(VariableStore::BuffersCategory, buffer));
    EXPECT_TRUE(store.add(VariableStore::ImagesCategory, image));
    EXPECT_TRUE(store.add(VariableStore::SamplersCategory, sampler));
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(store.buffers(), QList<CachedVariable*>{buffer});
    EXPECT_EQ(store.images(), QList<CachedVariable*>{image});
    EXPECT_EQ(store.samplers(), QList<CachedVariable*>{sampler});

    // Not a category: nothing is taken or signalled.
    CachedVariable* stray = Buffer("stray", "int", 2);
    EXPECT_FALSE(store.add("Uniforms", stray));
    EXPECT_EQ(changed.count(), 3);

    EXPECT_TRUE(store.remove(image));
    EXPECT_TRUE(store.images().isEmpty());
    EXPECT_EQ(changed.count(), 4);
    EXPECT_FALSE(store.remove(stray));
    EXPECT_EQ(changed.count(), 4);
    delete stray;

    CachedVariable* second = Image("j");
    store.restore({}, {second}, {});
    EXPECT_EQ(store.images(), QList<CachedVariable*>{second});
    EXPECT_EQ(changed.count(), 4);

    // Images first, then buffers and samplers, all in one change.
    const QVector<CachedVariable*> taken = store.takeAll();
    EXPECT_EQ(taken, QVector<CachedVariable*>({second, buffer, sampler}));
    EXPECT_TRUE(store.buffers().isEmpty() && store.images().isEmpty() &&
                store.samplers().isEmpty());
    EXPECT_EQ(changed.count(), 5);
    qDeleteAll(taken);
}

} // namespace
} // namespace variablestest
