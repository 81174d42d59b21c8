// AssignmentTextTest.cpp - the assignment text written from a kernel cache and read back into
// one: every assignment form, the round trip, and the refusals collected per kernel.
#include "VariablesTestSupport.h"

#include "arguments/KernelAnalyzerCache.h"
#include "arguments/VariableAssignmentText.h"
#include "variables/VariableStore.h"
#include "variables/VariableTypeTable.h"

#include "engine/VornakStructUniformVariable.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <vector>

using namespace Zavik::OpenCL::Tools;
using namespace variablestest;

namespace {

// The main window's lists, one per kind; owns what they hold.
struct Lists {
    ~Lists() {
        for (const QList<CachedVariable*>& list : all) {
            qDeleteAll(list);
        }
    }
    ListsByKind all;
    QList<CachedVariable*>& buffers = all[kBufferKind];
    QList<CachedVariable*>& images = all[kImageKind];
    QList<CachedVariable*>& samplers = all[kSamplerKind];
};

std::vector<CachedVariable*> VariablesOf(KernelAnalyzerCache& cache, const std::string& kernel) {
    std::vector<CachedVariable*> variables;
    for (const ArgumentBinding& argument : cache.GetDetails(kernel)) {
        variables.push_back(argument.variable);
    }
    return variables;
}

std::vector<const BoundValue*> ValuesOf(KernelAnalyzerCache& cache, const std::string& kernel) {
    std::vector<const BoundValue*> values;
    for (const ArgumentBinding& argument : cache.GetDetails(kernel)) {
        values.push_back(argument.value.get());
    }
    return values;
}

std::string ValueOf(const BoundValue* value) {
    return value != nullptr ? value->variable().asString() : "<not a by-value variable>";
}

} // namespace

TEST(AssignmentTextWriting, WritesEveryFormInMapOrder) {
    Lists lists;
    lists.buffers = {Buffer("buf1", "float")};
    lists.images = {Image("pic")};
    lists.samplers = {Sampler("smp")};
    KernelAnalyzerCache cache;
    EXPECT_EQ(cache.GetVarsByKernels(), "");
    ASSERT_TRUE(cache.Update(
        "&k2$x$float*$__global$NONE#k1$$$$#k$a;b;i;s;l$int;int;image2d_t;sampler_t;float4*$"
        "__private;__private;__global;__private;__local$NONE;NONE;READ_ONLY;NONE;NONE"));
    cache.AssignVariable("k2", 0, lists.buffers[0]);
    cache.AssignVariable("k", 1, "3");
    cache.AssignVariable("k", 2, lists.images[0]);
    cache.AssignVariable("k", 3, lists.samplers[0]);
    auto* local = new CachedVariable(new VornakBufferVariable(
        "__Temp__Local__Buffer__For__l", "__local", "NONE", VORNAK_FLOAT, 4, "float4", 64, "",
        false, true, ARG_INPUT, "CL_MEM_USE_HOST_PTR", true));
    lists.buffers.append(local);
    cache.AssignVariable("k", 4, local);

    EXPECT_EQ(cache.GetVarsByKernels(),
              "k#a&&;b&4&3;i&2&pic;s&3&smp;l&loc_buf&float4*!NONE!64^k1^k2#x&0&buf1");
}

TEST(AssignmentTextReading, RestoresWhatWasWritten) {
    Lists lists;
    lists.buffers = {Buffer("buf1", "float"), Buffer("other", "float")};
    lists.images = {Image("pic")};
    lists.samplers = {Sampler("smp")};
    const QString kernels =
        "&k$a;b;c;i;s;l$int;int2;float*;image2d_t;sampler_t;float4*$__private;__private;__global;"
        "__global;__private;__local$NONE;NONE;NONE;READ_ONLY;NONE;NONE#k1$$$$";
    KernelAnalyzerCache cache;
    ASSERT_TRUE(cache.Update(kernels));
    bool refreshed = false;
    RestoreVariableAssignments(
        "k#a&&;b&4&-1,2;c&0&buf1;i&2&pic;s&3&smp;l&loc_buf&float4*!NONE!64^k1", cache, lists.all,
        [&] { refreshed = true; });
    EXPECT_TRUE(refreshed);
    const std::vector<CachedVariable*> held = VariablesOf(cache, "k");
    EXPECT_EQ(held[0], nullptr);
    EXPECT_EQ(ValuesOf(cache, "k")[0], nullptr);
    EXPECT_EQ(ValueOf(ValuesOf(cache, "k")[1]), "-1,2");
    EXPECT_EQ(held[2], lists.buffers[0]);
    EXPECT_EQ(held[3], lists.images[0]);
    EXPECT_EQ(held[4], lists.samplers[0]);

    // The local buffer was made, listed and assigned.
    ASSERT_EQ(lists.buffers.size(), 3);
    EXPECT_EQ(held[5], lists.buffers[2]);
    auto* local = dynamic_cast<VornakBufferVariable*>(lists.buffers[2]->getVariable());
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->Name(), "__Temp__Local__Buffer__For__l");
    EXPECT_EQ(local->MemSpace(), "__local");
    EXPECT_EQ(local->Access(), "NONE");
    EXPECT_EQ(local->FullDataType(), "float4");
    EXPECT_EQ(local->BasicType(), VORNAK_FLOAT);
    EXPECT_EQ(local->ElemSize(), 4u);
    EXPECT_EQ(local->BufferSize(), 64u);
    EXPECT_TRUE(local->AllZeroes());
    EXPECT_FALSE(local->IsRandomized());
    EXPECT_EQ(local->SourceValue(), "");
    EXPECT_EQ(local->IOMode(), ARG_INPUT);
    EXPECT_EQ(local->MemoryFlags(), "CL_MEM_USE_HOST_PTR");
    EXPECT_TRUE(local->ReadOutputData());
    EXPECT_TRUE(local->IsHiddenFromUser());

    // Writing it again gives the same text; a second cache reads it the same way.
    const QString written = cache.GetVarsByKernels();
    EXPECT_EQ(written, "k#a&&;b&4&-1,2;c&0&buf1;i&2&pic;s&3&smp;l&loc_buf&float4*!NONE!64^k1");
    KernelAnalyzerCache again;
    ASSERT_TRUE(again.Update(kernels));
    RestoreVariableAssignments(written, again, lists.all);
    EXPECT_EQ(again.GetVarsByKernels(), written);
    // The same local buffer serves the second restore: the list does not grow.
    EXPECT_EQ(lists.buffers.size(), 3);
    EXPECT_EQ(VariablesOf(again, "k")[5], lists.buffers[2]);
    for (CachedVariable* holder : lists.buffers) {
        holder->UnassignAll();
    }
}

TEST(AssignmentTextReading, RepeatedRestoresShareOnlyIdenticalLocalBuffers) {
    Lists lists;
    // A user's buffer that happens to carry the hidden name is not a local buffer.
    lists.buffers = {Buffer("__Temp__Local__Buffer__For__l", "float4")};
    struct Case {
        const char* type;
        const char* access;
        const char* size;
        int listSize;  // the buffers list after the restore
        int heldIndex; // the list entry assigned to the argument
    } cases[] = {
        {"float4*", "NONE", "64", 2, 1},  // new
        {"float4*", "NONE", "64", 2, 1},  // the same again: shared
        {"float4*", "NONE", "128", 3, 2}, // another size: new
        {"int4*", "NONE", "64", 4, 3},    // another type: new
        {"float4*", "CONST", "64", 5, 4}, // another access: new
        {"float4*", "NONE", "128", 5, 2}, // shared with the third
    };
    std::vector<std::unique_ptr<KernelAnalyzerCache>> caches;
    for (const Case& c : cases) {
        const QString text = QString("k#l&loc_buf&%1!%2!%3").arg(c.type, c.access, c.size);
        caches.push_back(std::make_unique<KernelAnalyzerCache>());
        ASSERT_TRUE(caches.back()->Update(QString("&k$l$%1$__local$%2").arg(c.type, c.access)));
        RestoreVariableAssignments(text, *caches.back(), lists.all);
        ASSERT_EQ(lists.buffers.size(), c.listSize) << text.toStdString();
        EXPECT_EQ(VariablesOf(*caches.back(), "k")[0], lists.buffers[c.heldIndex])
            << text.toStdString();
        EXPECT_EQ(caches.back()->GetVarsByKernels(), text);
    }
    for (CachedVariable* holder : lists.buffers) {
        holder->UnassignAll();
    }
}

TEST(AssignmentTextReading, StructValuesOfEitherKindFollowTheArgumentType) {
    VariableStore store;
    store.restoreStructs({Define("S", {{"float2", "a"}, {"int", "b"}})});
    Lists lists;
    KernelAnalyzerCache cache;
    cache.setVariableStore(&store);
    ASSERT_TRUE(cache.Update("&k$st;n$S;int$__private;__private$NONE;NONE"));
    // Kind 4 on a struct argument and kind 5 on a plain one: the argument type decides.
    RestoreVariableAssignments("k#st&4&1,2|3;n&5&8", cache, lists.all);
    const std::vector<const BoundValue*> held = ValuesOf(cache, "k");
    EXPECT_EQ(held[0]->variable().Type(), VORNAK_VAR_STRUCT_UNIFORM);
    EXPECT_EQ(ValueOf(held[0]), "1,2|3");
    EXPECT_EQ(held[1]->variable().Type(), VORNAK_VAR_UNIFORM);
    EXPECT_EQ(cache.GetVarsByKernels(), "k#st&5&1,2|3;n&4&8");
}

TEST(AssignmentTextReading, CollectsFailuresPerKernelAndGoesOn) {
    Lists lists;
    lists.buffers = {Buffer("ints", "int"), Buffer("floats", "float")};
    KernelAnalyzerCache cache;
    ASSERT_TRUE(cache.Update("&k1$p;q;r;t$float*;float*;image2d_t;sampler_t$__global;__global;"
                             "__global;__private$NONE;NONE;READ_ONLY;NONE#"
                             "k2$p;q$float*;int$__global;__private$NONE;NONE"));
    bool refreshed = false;
    const std::string thrown = ThrownBy([&] {
        RestoreVariableAssignments(
            "k1#p&0&missing;q&1&floats;r&2&pic;t&3&smp^k2#p&0&ints;q&9&x;z&4&1^gone#a&4&1^k3",
            cache, lists.all, [&] { refreshed = true; });
    });
    EXPECT_EQ(thrown, "An error occured while restoring the assigned variables for kernel 'k1'\n"
                      "Buffer 'missing' not found\n"
                      "Image 'pic' not found\n"
                      "Sampler 'smp' not found\n"
                      "\n"
                      "An error occured while restoring the assigned variables for kernel 'k2'\n"
                      "Variable 'ints(int)' does not match argument 'p(float*)' type\n\n"
                      "Unknown type of variable\n"
                      "Argument index (2) is too large - cannot assign variable\n"
                      "\n"
                      "An error occured while restoring the assigned variables for kernel 'gone'\n"
                      "Cannot assign a variable to gone as no such kernel exists\n"
                      "\n");
    EXPECT_TRUE(refreshed);
    // Entries around the failing ones were assigned.
    EXPECT_EQ(VariablesOf(cache, "k1")[1], lists.buffers[1]);
    EXPECT_EQ(VariablesOf(cache, "k1")[0], nullptr);
    for (CachedVariable* holder : lists.buffers) {
        holder->UnassignAll();
    }
}

// Session files are read as they come: cut or garbled entries are reported, never trusted.
TEST(AssignmentTextReading, RefusesMalformedEntriesWithoutStopping) {
    Lists lists;
    lists.buffers = {Buffer("buf", "float")};
    KernelAnalyzerCache cache;
    ASSERT_TRUE(cache.Update("&k$a;b;c;d;e$float*;float*;float*;int;float*$__local;__local;"
                             "__local;__private;__global$NONE;NONE;NONE;NONE;NONE"));
    const std::string thrown = ThrownBy([&] {
        RestoreVariableAssignments("k#a&loc_buf&float*!NONE;b&loc_buf&float*!NONE!-3;"
                                   "c&loc_buf&float*!NONE!12x;d&4&x;e&0^k#",
                                   cache, lists.all);
    });
    EXPECT_NE(thrown.find("Invalid local buffer entry 'float*!NONE'\n"), std::string::npos);
    EXPECT_NE(thrown.find("Invalid local buffer size '-3'\n"), std::string::npos);
    EXPECT_NE(thrown.find("Invalid local buffer size '12x'\n"), std::string::npos);
    EXPECT_NE(thrown.find("Invalid argument entry 'e&0'\n"), std::string::npos);
    // The engine's refusal of the value "x" is collected like the others.
    const size_t lines = std::count(thrown.begin(), thrown.end(), '\n');
    EXPECT_EQ(lines, 1u + 5u + 1u);
    EXPECT_EQ(lists.buffers.size(), 1);
    EXPECT_EQ(VariablesOf(cache, "k"), std::vector<CachedVariable*>(5, nullptr));

    // Empty text and kernels without arguments change nothing.
    RestoreVariableAssignments("", cache, lists.all);
    RestoreVariableAssignments("k^^k#", cache, lists.all);
    EXPECT_EQ(VariablesOf(cache, "k"), std::vector<CachedVariable*>(5, nullptr));
}

// A local buffer is made by the shape of the type its argument binds as: a built-in type holds
// its elements; a struct, whatever its name looks like ("int2_t" is no int2), holds only its
// count, which its record carries to the server as a struct buffer without fields, so that the
// kernel's own struct sizes it there.
TEST(LocalBuffers, AStructElementTypeIsNoVectorAndTravelsAsItsCount) {
    struct Case {
        const char* type;
        EVornakPrimitives primitive;
        unsigned width;
        uint32_t bytes;
    };
    const Case cases[] = {{"float", VORNAK_FLOAT, 1, 5 * 4},
                          {"uchar16", VORNAK_UCHAR, 16, 5 * 16},
                          {"int2_t", VORNAK_STRUCT, 1, 0},
                          {"Pair", VORNAK_STRUCT, 1, 0},
                          {"float4x", VORNAK_STRUCT, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const ArgumentShape shape = ShapeOfArgument(std::string(c.type) + "*", true);
        std::unique_ptr<CachedVariable> holder(NewLocalBuffer("t", c.type, shape, "NONE", 5, true));
        auto* buffer = dynamic_cast<VornakBufferVariable*>(holder->getVariable());
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->BasicType(), c.primitive);
        EXPECT_EQ(buffer->ElemSize(), c.width);
        EXPECT_EQ(buffer->FullDataType(), c.type);
        // What the upload does with it.
        std::string error;
        buffer->Initialize(&error, false, 0);
        EXPECT_EQ(buffer->TotalMemorySize(), c.bytes);
        buffer->Initialize(&error, true, 0);
        EXPECT_EQ(error, "");
        buffer->serializeVariable();
        std::unique_ptr<VornakBaseVariable> sent(
            VornakBaseVariable::DeSerializeVariable(buffer->serializedData()));
        ASSERT_NE(sent, nullptr);
        auto* received = dynamic_cast<VornakBufferVariable*>(sent.get());
        ASSERT_NE(received, nullptr);
        EXPECT_EQ(received->BufferSize(), 5u);
        EXPECT_EQ(received->MemSpace(), "__local");
        EXPECT_EQ(received->Type(),
                  c.primitive == VORNAK_STRUCT ? VORNAK_VAR_STRUCT_BUFFER : VORNAK_VAR_BUFFER);
        EXPECT_EQ(received->TotalMemorySize(), c.bytes);
    }
}
