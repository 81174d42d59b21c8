// KernelCacheTest.cpp - the kernel cache: reading the kernel-cache text and merging kernels,
// assignments of listed and by-value variables, results, and the cached variable's bookkeeping.
#include "VariablesTestSupport.h"

#include "arguments/KernelAnalyzerCache.h"
#include "arguments/VariableAssignmentText.h"
#include "variables/VariableStore.h"
#include "variables/VariableTypeTable.h"

#include "common/KitError.h"
#include "engine/VornakImageVariable.h"
#include "engine/VornakUniformVariable.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Zavik::OpenCL::Tools;
using namespace variablestest;

namespace {

// Kernel k(int a, __global float* b), as the analyzer reports it after a build log.
const QString kReplyK = "build log&k$a;b$int;float*$__private;__global$NONE;NONE";

struct Details {
    std::vector<std::string> names, types, address, access;
    std::vector<CachedVariable*> variables;
    std::vector<const BoundValue*> values;
};

Details DetailsOf(KernelAnalyzerCache& cache, const std::string& kernel) {
    Details d;
    for (const ArgumentBinding& argument : cache.GetDetails(kernel)) {
        d.names.push_back(argument.name);
        d.types.push_back(argument.type);
        d.address.push_back(argument.addressQualifier);
        d.access.push_back(argument.accessQualifier);
        d.variables.push_back(argument.variable);
        d.values.push_back(argument.value.get());
    }
    return d;
}

std::vector<KernelAnalysisResults> Results(int count) {
    std::vector<KernelAnalysisResults> results(count);
    for (int i = 0; i < count; ++i) {
        results[i].globalX = 64 * (i + 1);
        results[i].totalMedian = 1.5f * i;
        results[i].totalSamples = {1.0f, 2.0f};
        results[i].outputPaths["b"] = "N/A";
    }
    return results;
}

std::string ValueAt(KernelAnalyzerCache& cache, const std::string& kernel, size_t position) {
    const BoundValue* value = DetailsOf(cache, kernel).values.at(position);
    return value != nullptr ? value->variable().asString() : "<not a by-value variable>";
}

} // namespace

TEST(KernelCacheText, ReadsKernelsArgumentsAndKeepsTheWholeText) {
    KernelAnalyzerCache cache;
    ASSERT_TRUE(cache.Update(
        "log&k$a;b$int;float*$__private;__global$NONE;NONE#img$im;s$image2d_t;sampler_t$"
        "__global;__private$READ_ONLY;NONE#none$$$$"));
    EXPECT_EQ(cache.CacheText(), "log&k$a;b$int;float*$__private;__global$NONE;NONE#img$im;s$"
                                 "image2d_t;sampler_t$__global;__private$READ_ONLY;NONE#none$$$$");
    EXPECT_EQ(cache.getKernelName(0), "k");
    EXPECT_EQ(cache.getKernelName(1), "img");
    EXPECT_EQ(cache.getKernelName(2), "none");
    EXPECT_EQ(cache.getKernelName(3), "");

    const Details k = DetailsOf(cache, "k");
    EXPECT_EQ(k.names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(k.types, (std::vector<std::string>{"int", "float*"}));
    EXPECT_EQ(k.address, (std::vector<std::string>{"__private", "__global"}));
    EXPECT_EQ(k.access, (std::vector<std::string>{"NONE", "NONE"}));
    EXPECT_EQ(k.variables, (std::vector<CachedVariable*>{nullptr, nullptr}));
    EXPECT_EQ(DetailsOf(cache, "img").access, (std::vector<std::string>{"READ_ONLY", "NONE"}));
    EXPECT_TRUE(DetailsOf(cache, "none").names.empty());
    EXPECT_FALSE(cache.DoesKernelHaveResults("k"));
    EXPECT_EQ(cache.GetKernelSelectedConfig("k"), 0u);

    // A build log may hold "&" itself; the kernel part follows the last one.
    ASSERT_TRUE(cache.Update("warning: a && b\n&k2$x$int$__private$NONE"));
    EXPECT_EQ(cache.getKernelName(0), "k2");
    EXPECT_EQ(DetailsOf(cache, "k2").types, std::vector<std::string>{"int"});
}

TEST(KernelCacheText, RefusesEmptyAndMalformedTextsWithoutLosingKernels) {
    KernelAnalyzerCache cache;
    EXPECT_FALSE(cache.Update(""));
    EXPECT_EQ(cache.CacheText(), "");

    ASSERT_TRUE(cache.Update(kReplyK));
    std::unique_ptr<CachedVariable> buffer(Buffer("buf", "float"));
    cache.AssignVariable("k", 1, buffer.get());

    // An empty kernel part keeps the kernels but empties the name list.
    EXPECT_FALSE(cache.Update("&"));
    EXPECT_EQ(cache.getKernelName(0), "");
    EXPECT_EQ(DetailsOf(cache, "k").variables[1], buffer.get());

    const char* malformed[] = {
        "log without any separator",                  // no "&"
        "log&k$a$int$__private",                      // fewer than five fields
        "log&k$a;b$int$__private;__global$NONE;NONE", // lists of unequal length
        "log&k$a$int$__private$NONE#",                // an empty kernel entry
        "log&$a$int$__private$NONE",                  // a kernel without a name
    };
    for (const char* text : malformed) {
        EXPECT_FALSE(cache.Update(text)) << text;
        EXPECT_EQ(cache.CacheText(), kReplyK) << text;
        EXPECT_EQ(DetailsOf(cache, "k").variables[1], buffer.get()) << text;
    }
    buffer->UnassignAll();
}

TEST(KernelCacheMerge, KeepsUnchangedKernelsAndDropsWhatChanged) {
    KernelAnalyzerCache cache;
    ASSERT_TRUE(cache.Update(kReplyK));
    std::unique_ptr<CachedVariable> buffer(Buffer("buf", "float"));
    cache.AssignVariable("k", 0, "7");
    cache.AssignVariable("k", 1, buffer.get());
    cache.SaveResultsToCache("k", Results(3), 2, 0);
    cache.SetKernelSelectedConfig("k", 1);

    // The same text again changes nothing.
    ASSERT_TRUE(cache.Update(kReplyK));
    Details k = DetailsOf(cache, "k");
    EXPECT_EQ(ValueAt(cache, "k", 0), "7");
    EXPECT_EQ(k.variables[1], buffer.get());
    EXPECT_EQ(cache.GetKernelSelectedConfig("k"), 1u);
    std::vector<KernelAnalysisResults> results;
    unsigned long best = 9, worst = 9;
    cache.GetResultsFromCache("k", results, best, worst);
    EXPECT_EQ(results.size(), 3u);
    EXPECT_EQ(best, 2u);
    EXPECT_EQ(worst, 0u);

    // b turns into int*: its assignment and all results go; the flag and the selection stay.
    ASSERT_TRUE(cache.Update("&k$a;b$int;int*$__private;__global$NONE;NONE"));
    k = DetailsOf(cache, "k");
    EXPECT_EQ(k.types[1], "int*");
    EXPECT_EQ(ValueAt(cache, "k", 0), "7");
    EXPECT_EQ(k.variables[1], nullptr);
    EXPECT_TRUE(cache.DoesKernelHaveResults("k"));
    cache.GetResultsFromCache("k", results, best, worst);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(cache.GetKernelSelectedConfig("k"), 1u);

    // A third argument: every assignment goes, results stay.
    cache.AssignVariable("k", 0, "3");
    cache.SaveResultsToCache("k", Results(2), 1, 0);
    ASSERT_TRUE(cache.Update("&k$a;b;c$int;int*;int$__private;__global;__private$NONE;NONE;NONE"));
    k = DetailsOf(cache, "k");
    EXPECT_EQ(k.variables, (std::vector<CachedVariable*>{nullptr, nullptr, nullptr}));
    EXPECT_EQ(k.values, (std::vector<const BoundValue*>{nullptr, nullptr, nullptr}));
    cache.GetResultsFromCache("k", results, best, worst);
    EXPECT_EQ(results.size(), 2u);

    // A kernel that is no longer reported is gone; the other one is new.
    ASSERT_TRUE(cache.Update("&other$$$$"));
    EXPECT_EQ(ThrownBy([&] { DetailsOf(cache, "k"); }),
              "Cannot assign a variable to k as no such kernel exists");
    EXPECT_TRUE(DetailsOf(cache, "other").names.empty());
}

TEST(KernelCacheAssign, ChecksPositionTypeAndVariable) {
    KernelAnalyzerCache cache;
    ASSERT_TRUE(
        cache.Update("&k$a;b;c$float*;int*;int$__global;__global;__private$NONE;NONE;NONE"));
    std::unique_ptr<CachedVariable> floats(Buffer("floats", "float"));

    EXPECT_EQ(ThrownBy([&] { cache.AssignVariable("k", 3, floats.get()); }),
              "Argument index (3) is too large - cannot assign variable");
    EXPECT_EQ(ThrownBy([&] { cache.AssignVariable("k", 3, "1"); }),
              "Argument index (3) is too large - cannot assign variable");
    EXPECT_EQ(ThrownBy([&] { cache.AssignVariable("k", 0, nullptr); }),
              "Cannot assign a variable when none supplied");
    EXPECT_EQ(ThrownBy([&] { cache.AssignVariable("k", 1, floats.get()); }),
              "Variable 'floats(float)' does not match argument 'b(int*)' type\n");
    EXPECT_EQ(ThrownBy([&] { cache.AssignVariable("nope", 0, floats.get()); }),
              "Cannot assign a variable to nope as no such kernel exists");
    EXPECT_TRUE(floats->AssignedCaches().empty());

    cache.AssignVariable("k", 0, floats.get());
    EXPECT_EQ(DetailsOf(cache, "k").variables[0], floats.get());
    EXPECT_EQ(floats->AssignedCaches(), (std::set<VariableUser*>{&cache}));
    cache.AssignVariable("k", 2, "-5");
    EXPECT_EQ(ValueAt(cache, "k", 2), "-5");
    // A value the engine cannot read leaves the argument as it was.
    EXPECT_NE(ThrownBy([&] { cache.AssignVariable("k", 2, "x"); }), "<nothing thrown>");
    EXPECT_EQ(ValueAt(cache, "k", 2), "-5");
    floats->UnassignAll();
}

// Each kind of listed variable binds to the arguments that take its kind and to no other: a
// buffer to a global or local pointer of its element type, an image to an image, a sampler to a
// sampler; none of them to a value.
TEST(KernelCacheAssign, EachKindOfVariableFitsOnlyTheArgumentsOfItsKind) {
    KernelAnalyzerCache cache;
    ASSERT_TRUE(cache.Update("&k$g;l;i;s;v$float*;float*;image2d_t;sampler_t;float$__global;"
                             "__local;__global;__private;__private$NONE;NONE;READ_ONLY;NONE;NONE"));
    const std::unique_ptr<CachedVariable> buffer(Buffer("floats", "float"));
    const std::unique_ptr<CachedVariable> image(Image("pic"));
    const std::unique_ptr<CachedVariable> sampler(Sampler("smp"));
    const std::unique_ptr<CachedVariable> ints(Buffer("ints", "int"));
    struct Case {
        CachedVariable* variable;
        std::vector<bool> fits; // by argument: g, l, i, s, v
    };
    const Case cases[] = {
        {buffer.get(), {true, true, false, false, false}},
        {image.get(), {false, false, true, false, false}},
        {sampler.get(), {false, false, false, true, false}},
        {ints.get(), {false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        for (unsigned long position = 0; position < c.fits.size(); ++position) {
            const std::string thrown =
                ThrownBy([&] { cache.AssignVariable("k", position, c.variable); });
            EXPECT_EQ(thrown == "<nothing thrown>", c.fits[position])
                << c.variable->getVariable()->Name() << " at " << position << ": " << thrown;
        }
        c.variable->UnassignAll();
    }
}

// An image is bound to an image argument only for the use the kernel makes of it: a write-only
// image on a read-only argument would give the kernel zeros to read. Images of older sessions
// spell their access as the runtime does.
TEST(KernelCacheAssign, AnImagesAccessMustBeTheArguments) {
    KernelAnalyzerCache cache;
    ASSERT_TRUE(cache.Update("&k$src;dst$image2d_t;image2d_t$__global;__global$READ_ONLY;"
                             "WRITE_ONLY"));
    const auto image = [](const std::string& name, const std::string& access) {
        return std::make_unique<CachedVariable>(new VornakImageVariable(
            name, "__global", access, "CL_UNORM_INT8", "CL_RGBA", 4, 4, ARG_OUTPUT, "", true));
    };
    auto dst = image("dst", "__write_only");
    auto src = image("src", "__read_only");
    auto old = image("old", "WRITE_ONLY");
    EXPECT_EQ(ThrownBy([&] { cache.AssignVariable("k", 0, dst.get()); }),
              "Variable 'dst(__write_only)' does not match argument 'src(__read_only)' access\n");
    EXPECT_EQ(ThrownBy([&] { cache.AssignVariable("k", 1, src.get()); }),
              "Variable 'src(__read_only)' does not match argument 'dst(__write_only)' access\n");
    EXPECT_EQ(ThrownBy([&] { cache.AssignVariable("k", 0, old.get()); }),
              "Variable 'old(WRITE_ONLY)' does not match argument 'src(__read_only)' access\n");
    EXPECT_EQ(DetailsOf(cache, "k").variables, (std::vector<CachedVariable*>{nullptr, nullptr}));

    cache.AssignVariable("k", 0, src.get());
    cache.AssignVariable("k", 1, old.get());
    EXPECT_EQ(DetailsOf(cache, "k").variables,
              (std::vector<CachedVariable*>{src.get(), old.get()}));
    src->UnassignAll();
    old->UnassignAll();
}

// Replacing or clearing a by-value value frees it; a sanitizer build sees a leak or a double free.
TEST(KernelCacheAssign, ByValueVariablesBelongToTheirArgument) {
    KernelAnalyzerCache cache;
    ASSERT_TRUE(cache.Update("&k$v;w$int4;int$__private;__private$NONE;NONE"));
    cache.AssignVariable("k", 0, "1,2,3,4");
    EXPECT_EQ(ValueAt(cache, "k", 0), "1,2,3,4");
    cache.AssignVariable("k", 0, "5,6,7,8");
    EXPECT_EQ(ValueAt(cache, "k", 0), "5,6,7,8");
    // No listed variable: the cache enters itself in no holder's users.
    EXPECT_EQ(DetailsOf(cache, "k").variables[0], nullptr);
    cache.UnassignVariable("k", 0ul);
    cache.AssignVariable("k", 1, "9");
    cache.UnassignVariable("k", std::string("w"));
    cache.UnassignVariable("k", std::string("missing"));
    cache.UnassignVariable("k", 7ul);
    EXPECT_EQ(DetailsOf(cache, "k").values, (std::vector<const BoundValue*>{nullptr, nullptr}));
    // A value left in place is freed with the cache.
    cache.AssignVariable("k", 1, "10");
    // A value that does not read names its argument; the value held stays.
    for (const char* text : {"", "x"}) {
        std::string refusal;
        try {
            cache.AssignVariable("k", 1, text);
        } catch (const KitError& failure) {
            refusal = failure.text();
        }
        EXPECT_EQ(refusal.rfind("Argument w: ", 0), 0u) << refusal;
    }
    std::string empty;
    try {
        cache.AssignVariable("k", 1, "");
    } catch (const KitError& failure) {
        empty = failure.text();
    }
    EXPECT_EQ(empty, "Argument w: Too few elements for this type - found 0 instead of 1");
    EXPECT_EQ(ValueAt(cache, "k", 1), "10");
}

TEST(KernelCacheAssign, StructValuesUseTheUserStructOfTheArgumentType) {
    VariableStore store;
    store.restoreStructs({Define("S", {{"float2", "a"}, {"int", "b"}})});
    KernelAnalyzerCache cache;
    ASSERT_TRUE(cache.Update("&k$s;u$S;U$__private;__private$NONE;NONE"));
    // Without a store no struct has a definition.
    EXPECT_EQ(ThrownBy([&] { cache.AssignVariable("k", 0, "1,2,3"); }),
              "Failed to find struct definition");
    cache.setVariableStore(&store);
    cache.AssignVariable("k", 0, "1,2,3");
    const BoundValue* held = DetailsOf(cache, "k").values[0];
    EXPECT_EQ(held->variable().Type(), VORNAK_VAR_STRUCT_UNIFORM);
    EXPECT_EQ(ValueAt(cache, "k", 0), "1,2|3");
    EXPECT_EQ(ThrownBy([&] { cache.AssignVariable("k", 1, "1"); }),
              "Failed to find struct definition");
    EXPECT_EQ(DetailsOf(cache, "k").values[1], nullptr);

    // A second window's cache takes the definitions of its own store only.
    VariableStore otherStore;
    otherStore.restoreStructs({Define("U", {{"int", "c"}})});
    KernelAnalyzerCache other;
    other.setVariableStore(&otherStore);
    ASSERT_TRUE(other.Update("&k$s;u$S;U$__private;__private$NONE;NONE"));
    EXPECT_EQ(ThrownBy([&] { other.AssignVariable("k", 0, "1,2,3"); }),
              "Failed to find struct definition");
    other.AssignVariable("k", 1, "7");
    EXPECT_EQ(ValueAt(other, "k", 1), "7");
}

// Kernel k(__global DATA_TYPE* a, DATA_TYPE alpha, IDX n, V4 v, S s, __local DATA_TYPE* t) of a
// program with typedef float DATA_TYPE, typedef int IDX, typedef float4 V4 and a struct typedef
// S: the server adds the type each argument binds as in a sixth field.
const QString kTypedefReply = "&k$a;alpha;n;v;s;t$DATA_TYPE*;DATA_TYPE;IDX;V4;S;DATA_TYPE*"
                              "$__global;__private;__private;__private;__private;__local"
                              "$NONE;NONE;NONE;NONE;NONE;NONE$float*;float;int;float4;S;float*";

// An argument declared through a typedef of a built-in type binds what the built-in type binds;
// the types as written stay what the table shows, and a struct's typedef keeps its name.
TEST(KernelCacheAssign, TypedefsOfBuiltInTypesBindAsTheBuiltInType) {
    KernelAnalyzerCache cache;
    ASSERT_TRUE(cache.Update(kTypedefReply));
    EXPECT_EQ(
        DetailsOf(cache, "k").types,
        (std::vector<std::string>{"DATA_TYPE*", "DATA_TYPE", "IDX", "V4", "S", "DATA_TYPE*"}));
    std::unique_ptr<CachedVariable> floats(Buffer("floats", "float"));
    std::unique_ptr<CachedVariable> ints(Buffer("ints", "int"));
    cache.AssignVariable("k", 0, floats.get());
    EXPECT_EQ(DetailsOf(cache, "k").variables[0], floats.get());
    EXPECT_EQ(ThrownBy([&] { cache.AssignVariable("k", 0, ints.get()); }),
              "Variable 'ints(int)' does not match argument 'a(DATA_TYPE*)' type\n");

    struct Value {
        unsigned long position;
        const char* text;
        const char* stored;
        const char* type;
    };
    const Value values[] = {
        {1, "1.5", "1.5", "float"}, {2, "7", "7", "int"}, {3, "1,2,3,4", "1,2,3,4", "float4"}};
    for (const Value& v : values) {
        SCOPED_TRACE(v.text);
        cache.AssignVariable("k", v.position, v.text);
        EXPECT_EQ(ValueAt(cache, "k", v.position), v.stored);
        EXPECT_EQ(DetailsOf(cache, "k").values[v.position]->variable().FullDataType(), v.type);
    }
    EXPECT_EQ(ThrownBy([&] { cache.AssignVariable("k", 4, "1"); }),
              "Failed to find struct definition");

    // A local buffer of the argument is recorded with the type it binds as, which the
    // assignment text's readers make their buffer of.
    std::unique_ptr<CachedVariable> local(
        NewLocalBuffer("t", "float", ShapeOfArgument("float*", true), "NONE", 8, true));
    cache.AssignVariable("k", 5, local.get());
    EXPECT_TRUE(cache.GetVarsByKernels().contains("t&loc_buf&float*!NONE!8"))
        << cache.GetVarsByKernels().toStdString();
    floats->UnassignAll();
    local->UnassignAll();
}

// The sixth field is read only where it fits: one entry per argument, each a built-in type of
// the argument's kind. A text without it (an older server's, an older session's) binds by the
// types as written, as before.
TEST(KernelCacheText, BindingTypesAreTakenOnlyWhereTheyFit) {
    struct Case {
        const char* text;
        bool floatBufferBinds;
        bool valueMakesAFloat;
    };
    const Case cases[] = {
        {"&k$a;b$T*;T$__global;__private$NONE;NONE$float*;float", true, true},
        {"&k$a;b$T*;T$__global;__private$NONE;NONE", false, false},
        {"&k$a;b$T*;T$__global;__private$NONE;NONE$float*", false, false},
        {"&k$a;b$T*;T$__global;__private$NONE;NONE$float;float*", false, false},
        {"&k$a;b$T*;T$__global;__private$NONE;NONE$Other*;float __attribute__", false, false},
        {"&k$a;b$T*;T$__global;__private$NONE;NONE$float*;float$extra", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        KernelAnalyzerCache cache;
        ASSERT_TRUE(cache.Update(c.text));
        EXPECT_EQ(DetailsOf(cache, "k").types, (std::vector<std::string>{"T*", "T"}));
        std::unique_ptr<CachedVariable> floats(Buffer("floats", "float"));
        const std::string bound = ThrownBy([&] { cache.AssignVariable("k", 0, floats.get()); });
        EXPECT_EQ(bound == "<nothing thrown>", c.floatBufferBinds) << bound;
        const std::string valued = ThrownBy([&] { cache.AssignVariable("k", 1, "2.5"); });
        EXPECT_EQ(valued == "<nothing thrown>", c.valueMakesAFloat) << valued;
        floats->UnassignAll();
    }
}

// A new report whose typedef now names another type drops what was bound by the old one; the
// same report again keeps it.
TEST(KernelCacheMerge, AChangedBindingTypeDropsTheBinding) {
    KernelAnalyzerCache cache;
    const QString asFloat = "&k$a;b$T*;T$__global;__private$NONE;NONE$float*;float";
    ASSERT_TRUE(cache.Update(asFloat));
    std::unique_ptr<CachedVariable> floats(Buffer("floats", "float"));
    cache.AssignVariable("k", 0, floats.get());
    cache.AssignVariable("k", 1, "2.5");
    ASSERT_TRUE(cache.Update(asFloat));
    EXPECT_EQ(DetailsOf(cache, "k").variables[0], floats.get());
    EXPECT_EQ(ValueAt(cache, "k", 1), "2.5");
    ASSERT_TRUE(cache.Update("&k$a;b$T*;T$__global;__private$NONE;NONE$int*;int"));
    EXPECT_EQ(DetailsOf(cache, "k").variables, (std::vector<CachedVariable*>{nullptr, nullptr}));
    EXPECT_EQ(DetailsOf(cache, "k").values, (std::vector<const BoundValue*>{nullptr, nullptr}));
    floats->UnassignAll();
}

TEST(KernelCacheResults, SavedResultsComeBackAsCopies) {
    KernelAnalyzerCache cache;
    ASSERT_TRUE(cache.Update(kReplyK));
    std::vector<KernelAnalysisResults> saved = Results(4);
    cache.SaveResultsToCache("k", saved, 3, 1);
    saved[0].globalX = 1; // the cache holds its own copy
    EXPECT_TRUE(cache.DoesKernelHaveResults("k"));

    std::vector<KernelAnalysisResults> results(7);
    unsigned long best = 0, worst = 0;
    cache.GetResultsFromCache("k", results, best, worst);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].globalX, 64u);
    EXPECT_EQ(results[3].totalMedian, 4.5f);
    EXPECT_EQ(results[2].outputPaths.at("b"), "N/A");
    EXPECT_EQ(best, 3u);
    EXPECT_EQ(worst, 1u);

    // Saving again replaces the list; an unknown kernel empties the caller's list first.
    cache.SaveResultsToCache("k", Results(1), 0, 0);
    cache.GetResultsFromCache("k", results, best, worst);
    EXPECT_EQ(results.size(), 1u);
    EXPECT_EQ(ThrownBy([&] { cache.GetResultsFromCache("x", results, best, worst); }),
              "Cannot assign a variable to x as no such kernel exists");
    EXPECT_TRUE(results.empty());

    cache.SetKernelSelectedConfig("k", 5);
    EXPECT_EQ(cache.GetKernelSelectedConfig("k"), 5u);
    EXPECT_EQ(ThrownBy([&] { cache.SetKernelSelectedConfig("x", 1); }),
              "Cannot assign a variable to x as no such kernel exists");
}

TEST(CachedVariableBookkeeping, ListsUsersAndUnassignsEverywhere) {
    std::unique_ptr<CachedVariable> buffer(Buffer("buf", "float"));
    EXPECT_EQ(buffer->AssignedOn(), "");
    auto first = std::make_unique<KernelAnalyzerCache>();
    KernelAnalyzerCache second;
    const QString text = "&k2$p;q$float*;float*$__global;__global$NONE;NONE#"
                         "k1$p$float*$__global$NONE#k3$p$float*$__global$NONE";
    ASSERT_TRUE(first->Update(text));
    ASSERT_TRUE(second.Update(text));
    first->AssignVariable("k2", 0, buffer.get());
    first->AssignVariable("k2", 1, buffer.get());
    first->AssignVariable("k1", 0, buffer.get());
    second.AssignVariable("k3", 0, buffer.get());

    EXPECT_EQ(first->GetKernelsForVariable(buffer.get()), "k1, k2");
    EXPECT_EQ(second.GetKernelsForVariable(buffer.get()), "k3");
    const std::string expected = first.get() < &second ? "k1, k2, k3" : "k3, k1, k2";
    EXPECT_EQ(buffer->AssignedOn(), expected);

    // Clearing every argument leaves the cache in the set; it then adds an empty name list.
    second.UnassignVariable(buffer.get());
    EXPECT_EQ(second.GetKernelsForVariable(buffer.get()), "");
    EXPECT_EQ(buffer->AssignedCaches().size(), 2u);
    EXPECT_EQ(buffer->AssignedOn(), first.get() < &second ? "k1, k2, " : ", k1, k2");

    buffer->UnassignAll();
    EXPECT_EQ(first->GetKernelsForVariable(buffer.get()), "");
    EXPECT_EQ(DetailsOf(*first, "k2").variables, (std::vector<CachedVariable*>{nullptr, nullptr}));
    EXPECT_EQ(buffer->AssignedCaches().size(), 2u);

    // A dying cache leaves the set of every variable it still points to.
    first->AssignVariable("k1", 0, buffer.get());
    first.reset();
    EXPECT_EQ(buffer->AssignedCaches(), (std::set<VariableUser*>{&second}));
}

namespace {

int gDestroyed = 0;

class CountedSampler : public VornakSamplerVariable {
public:
    CountedSampler() : VornakSamplerVariable("s", false, "CL_ADDRESS_CLAMP", "CL_FILTER_NEAREST") {}
    ~CountedSampler() override { ++gDestroyed; }
};

} // namespace

TEST(CachedVariableBookkeeping, DeletesItsEngineVariableOnce) {
    gDestroyed = 0;
    {
        CachedVariable holder(new CountedSampler);
        EXPECT_NE(holder.getVariable(), nullptr);
    }
    EXPECT_EQ(gDestroyed, 1);
    { CachedVariable empty(nullptr); }
    EXPECT_EQ(gDestroyed, 1);
}

// Neither side keeps a pointer to the other once it is gone; a sanitizer build sees any use of a
// freed cache or holder.
TEST(CachedVariableBookkeeping, CachesAndHoldersForgetEachOtherWhenDestroyed) {
    std::unique_ptr<CachedVariable> buffer(Buffer("buf", "float"));
    auto cache = std::make_unique<KernelAnalyzerCache>();
    ASSERT_TRUE(cache->Update("&k$p$float*$__global$NONE"));
    cache->AssignVariable("k", 0, buffer.get());
    cache->UnassignVariable("k", 0ul);
    // Cleared, yet still in the set; the dying cache takes itself out all the same.
    ASSERT_EQ(buffer->AssignedCaches().size(), 1u);
    cache.reset();
    EXPECT_TRUE(buffer->AssignedCaches().empty());
    EXPECT_EQ(buffer->AssignedOn(), "");
    buffer->UnassignAll();

    // A holder deleted while still assigned leaves no pointer behind in the cache.
    KernelAnalyzerCache other;
    ASSERT_TRUE(other.Update("&k$p;q$float*;float*$__global;__global$NONE;NONE"));
    other.AssignVariable("k", 0, buffer.get());
    other.AssignVariable("k", 1, buffer.get());
    buffer.reset();
    EXPECT_EQ(DetailsOf(other, "k").variables, (std::vector<CachedVariable*>{nullptr, nullptr}));
    EXPECT_EQ(other.GetVarsByKernels(), "k#p&&;q&&");
}
