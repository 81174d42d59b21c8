// The window's variable store: lookups by category and name, and freeing everything in an order
// that lets every struct definition go (buffers before the structs they use, a struct before the
// structs it contains).
#include "VariablesTestSupport.h"

#include "engine/VornakStructBufferVariable.h"
#include "variables/VariableStore.h"

#include <gtest/gtest.h>

namespace variablestest {
namespace {

TEST(VariableStore, FindsAVariableByCategoryAndExactName) {
    VariableStore store;
    store.buffers() << Buffer("a", "float4", 4);
    store.images() << Image("a");
    store.samplers() << Sampler("s");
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

TEST(VariableStore, ClearFreesBuffersBeforeTheNestedStructsTheyUse) {
    VariableStore store;
    VornakStructDefinition* inner = Define("Inner", {{"int", "a"}});
    VornakStructDefinition* outer = Define("Outer", {{"float", "x"}, {"Inner", "in"}}, {inner});
    store.structs() << inner << outer;
    store.buffers() << new CachedVariable(new VornakStructBufferVariable(
        "S", "__global", "NONE", 3, "", outer, true, false, ARG_INOUT, "CL_MEM_READ_WRITE", true));
    store.buffers() << Buffer("plain", "int", 2);

    // A definition still held back would stay in the list (and leak under the sanitizers).
    store.clear();
    EXPECT_TRUE(store.buffers().isEmpty());
    EXPECT_TRUE(store.structs().isEmpty());
    store.clear();
}

} // namespace
} // namespace variablestest
