// Binding every kind of variable to a kernel's parameters, running the kernel on what was bound,
// and unbinding, which releases everything the binding made; a buffer received in guarded memory
// is used where it arrived.
#include "AnalyzerProbe.h"

#include "common/ClTexts.h"

#include "engine/GuardedMemory.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakImageVariable.h"
#include "engine/VornakSamplerVariable.h"
#include "engine/VornakStructBufferVariable.h"
#include "engine/VornakStructDefinition.h"
#include "engine/VornakStructUniformVariable.h"
#include "engine/VornakUniformVariable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace Zavik::OpenCL::Tools;
using enginetest::AnalyzerProbe;
using enginetest::ThrownText;

namespace {

// Binds host variables to the eight parameters of one kernel, runs it on the CPU device and checks
// the output, the reference counts and the ownership of what was bound. The fixture builds the
// program, selects the device and then the kernel, after which arguments are addressed by their
// index in the parameter list below. A successful binding hands the variable to its argument,
// while a refused one leaves it with the test. The later tests cover refusals, rebinding, and
// buffers whose values stay in the guarded payload they arrived in.
const char* const kSource = R"CL(
typedef struct { float a; int b; } Pair;

__kernel void kinds(__global const float* buf, __global Pair* pairs, __local float* scratch,
                    __read_only image2d_t img, sampler_t smp, int n, Pair p,
                    __global float4* out) {
    size_t i = get_global_id(0);
    scratch[get_local_id(0)] = buf[i];
    barrier(CLK_LOCAL_MEM_FENCE);
    float4 c = read_imagef(img, smp, (int2)((int)i, 0));
    out[i] = (float4)(scratch[get_local_id(0)] * n, pairs[i].a + p.a,
                      (float)(pairs[i].b + p.b), c.x);
}
)CL";

// Serves as element count, image width and work-group size alike. Sixteen also suits the image:
// the red values i * 17 run from 0 to 15 * 17 = 255, exactly the range of an unsigned byte.
constexpr unsigned kCount = 16;

// Memory flags as text, one for argument buf and one for argument img. The other arguments keep
// fixed flags in each run.
struct Flags {
    const char* buffer;
    const char* image;
};

class BindingTest : public ::testing::TestWithParam<Flags> {
protected:
    // The program has to be built before its kernel can be selected, and the tests can reach
    // arguments by index only once a kernel is selected. A failed build prints the build log with
    // the assertion.
    void SetUp() override {
        std::string log;
        std::string cache;
        ASSERT_TRUE(
            analyzer.VerifyProgramBuildFromString(kSource, log, cache, CL_DEVICE_TYPE_CPU, ""))
            << log;
        analyzer.SetAnalysisDevice(CL_DEVICE_TYPE_CPU);
        analyzer.SetAnalyzedKernel("kinds");
        DataTypesDetailsStruct floatType{"float", VORNAK_FLOAT, 1};
        DataTypesDetailsStruct intType{"int", VORNAK_INT, 1};
        // Mirrors the Pair typedef in the kernel source, a float followed by an int. The members
        // must keep that order and those types, because the kernel reads the bound bytes through
        // its own declaration.
        pair = new VornakStructDefinition("Pair", {"a", "b"}, {&floatType, &intType}, {});
    }

    // The variables go first and the struct definition last, since the pairs and p variables were
    // constructed with a pointer to it. Arguments that a test left unbound may be unset too.
    void TearDown() override {
        for (unsigned i = 0; i < 8; ++i) {
            analyzer.UnSetKernelArgument(i); // deletes the bound variables
        }
        pair->Release(false);
    }

    // Returns a heap object that the caller owns until an argument takes it. The element count is
    // fixed at kCount, so a width of 4 gives 16 * 4 = 64 components. A failed initialization is
    // only recorded as an expectation, and the buffer is still returned.
    static VornakBufferVariable* Buffer(const std::string& name, const std::string& space,
                                        EVornakPrimitives type, unsigned width,
                                        const std::string& typeText, ERYXArgIOMode mode,
                                        const std::string& flags, bool readOutput) {
        auto* buffer = new VornakBufferVariable(name, space, "NONE", type, width, typeText, kCount,
                                                "", false, true, mode, flags, readOutput);
        std::string error;
        buffer->Initialize(&error, true, 0);
        EXPECT_EQ(error, "");
        return buffer;
    }

    // Binds a variable the argument then owns; a failure leaves it to the caller.
    void Bind(unsigned index, VornakBaseVariable* variable) {
        // Starts at a value other than CL_SUCCESS, so the check below passes only if the call
        // really returned success.
        cl_int result = -1;
        const std::string error =
            ThrownText([&] { result = analyzer.SetKernelArgument(index, variable); });
        // A fatal assertion leaves only this helper, not its caller. That is why the tests wrap
        // their calls in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(error, "<nothing thrown>") << "argument " << index;
        ASSERT_EQ(result, CL_SUCCESS) << "argument " << index;
        ASSERT_TRUE(analyzer.GetKernelArg(index)->IsSet());
        ASSERT_EQ(analyzer.GetKernelArg(index)->GetVariable(), variable);
    }

    // Fills all eight parameters in index order with inputs whose effect on each output component
    // can be worked out by hand. A failed Bind does not stop the later ones, but the test that
    // called this function stops afterwards.
    void BindAll(const Flags& flags) {
        VornakBufferVariable* buf =
            Buffer("buf", "__global", VORNAK_FLOAT, 1, "float", ARG_INPUT, flags.buffer, false);
        for (unsigned i = 0; i < kCount; ++i) {
            // Element i holds the value i, so a value that reaches the wrong work item shows up in
            // the output.
            buf->SetItemAt(i, 0, std::to_string(i));
        }
        Bind(0, buf);

        auto* pairs =
            new VornakStructBufferVariable("pairs", "__global", "NONE", kCount, "", pair, false,
                                           true, ARG_INPUT, "CL_MEM_READ_WRITE", false);
        std::string error;
        pairs->Initialize(&error, true, 0);
        ASSERT_EQ(error, "");
        Bind(1, pairs);

        // One element for each work item of a group: the kernel indexes scratch by local id, which
        // runs from 0 to 15 in a group of 16.
        Bind(2, Buffer("scratch", "__local", VORNAK_FLOAT, 1, "float", ARG_INPUT,
                       "CL_MEM_READ_WRITE", false));

        auto* img = new VornakImageVariable("img", "__global", "READ_ONLY", "CL_UNORM_INT8",
                                            "CL_RGBA", kCount, 1, ARG_INPUT, flags.image, false);
        // Four bytes for each RGBA pixel, all zero but the red one, which the kernel reads back as
        // c.x. Pixel 5 gets 85, which a normalized 8-bit channel delivers as 85 / 255, about
        // 0.333.
        std::vector<unsigned char> pixels(kCount * 4, 0);
        for (unsigned i = 0; i < kCount; ++i) {
            pixels[i * 4] = static_cast<unsigned char>(i * 17);
        }
        img->InitRawData(pixels.data(), static_cast<int>(pixels.size()));
        Bind(3, img);

        // The kernel reads the image with integer coordinates, for which OpenCL C demands a
        // sampler with unnormalized coordinates and nearest filtering, and does not allow the
        // repeating address modes. Each work item then gets exactly pixel i, with no blending of
        // neighbours.
        Bind(4, new VornakSamplerVariable("smp", false, "CL_ADDRESS_CLAMP_TO_EDGE",
                                          "CL_FILTER_NEAREST"));

        auto* n = new VornakUniformVariable("n", "__private", "NONE", VORNAK_INT, 1, "int");
        n->Initialize("3", 0);
        Bind(5, n);

        auto* p = new VornakStructUniformVariable("p", "__private", "NONE", pair);
        // One text holds both members, in the order of the definition: a becomes 1.5 and b becomes
        // 7.
        p->Initialize("1.5,7", 0);
        Bind(6, p);

        Bind(7, Buffer("out", "__global", VORNAK_FLOAT, 4, "float4", ARG_OUTPUT,
                       "CL_MEM_READ_WRITE", true));
    }

    AnalyzerProbe analyzer;
    VornakStructDefinition* pair = nullptr;
};

TEST_P(BindingTest, EveryKindReachesTheKernel) {
    ASSERT_NO_FATAL_FAILURE(BindAll(GetParam()));
    EXPECT_EQ(analyzer.GetKernelArg("scratch")->GetMemObject(), nullptr); // size only
    // Sixteen pixels in one row at four bytes each make 64 bytes.
    EXPECT_EQ(analyzer.GetKernelArg("img")->GetDataSize(), uint64_t(kCount) * 4);
    EXPECT_NE(analyzer.GetKernelArg("smp")->GetSampler(), nullptr);

    // Global and local size are both 16, so a single group runs and a single result is expected
    // from the analysis.
    analyzer.SetGroupSizes(DIM_X, std::to_string(kCount), std::to_string(kCount));
    std::vector<KernelAnalysisResults> results;
    unsigned long dims = 0, best = 9, worst = 9;
    analyzer.AnalyzeGroupSizes(CL_DEVICE_TYPE_CPU, results, dims, best, worst);
    ASSERT_EQ(results.size(), 1u);

    // The kernel writes no negative component here, so a -1 left in the vector means that the read
    // or the kernel missed that element.
    std::vector<float> out(kCount * 4, -1.0f);
    // Reads the memory object directly instead of going through the argument's own read-back. The
    // blocking flag makes sure the data has arrived before the loop looks at it.
    ASSERT_EQ(clEnqueueReadBuffer(analyzer.mQueue, analyzer.GetKernelArg("out")->GetMemObject(),
                                  CL_TRUE, 0, out.size() * sizeof(float), out.data(), 0, nullptr,
                                  nullptr),
              CL_SUCCESS);
    for (unsigned i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        // For i = 5 the kernel stores 5 into scratch, reads it back after the barrier and
        // multiplies it by n = 3, giving 15.
        EXPECT_FLOAT_EQ(out[i * 4], 3.0f * i);                      // buffer, local, uniform
        // The expected 1.5 is p.a alone, so the elements of pairs must have reached the kernel as
        // zeros. The same holds for the 7 below, which is p.b.
        EXPECT_FLOAT_EQ(out[i * 4 + 1], 1.5f);                      // struct buffer + uniform
        EXPECT_FLOAT_EQ(out[i * 4 + 2], 7.0f);                      // struct uniform
        // The tolerance is one step of an 8-bit channel, which leaves room for the device's
        // rounding when it converts the byte to a float.
        EXPECT_NEAR(out[i * 4 + 3], (i * 17) / 255.0f, 1.0f / 255); // image and sampler
    }
}

TEST_P(BindingTest, UnbindingReleasesWhatTheBindingMade) {
    ASSERT_NO_FATAL_FAILURE(BindAll(GetParam()));
    // Hold our own references, so that the argument's release shows in the counts.
    cl_mem buffer = analyzer.GetKernelArg("buf")->GetMemObject();
    // The handles are copied out before the unbinding, because the argument returns null for them
    // afterwards.
    cl_mem image = analyzer.GetKernelArg("img")->GetMemObject();
    cl_sampler sampler = analyzer.GetKernelArg("smp")->GetSampler();
    ASSERT_EQ(clRetainMemObject(buffer), CL_SUCCESS);
    ASSERT_EQ(clRetainMemObject(image), CL_SUCCESS);
    ASSERT_EQ(clRetainSampler(sampler), CL_SUCCESS);

    for (unsigned i = 0; i < 8; ++i) {
        analyzer.UnSetKernelArgument(i);
        // The argument object itself outlives its binding: it stays in the analyzer and is merely
        // emptied, so it can be bound again.
        const KernelArgument& argument = *analyzer.GetKernelArg(i);
        EXPECT_FALSE(argument.IsSet());
        EXPECT_EQ(argument.GetMemObject(), nullptr);
        EXPECT_EQ(argument.GetSampler(), nullptr);
        EXPECT_EQ(argument.GetHostData(), nullptr);
        EXPECT_EQ(argument.GetImageDetails(), nullptr);
        EXPECT_EQ(argument.GetVariable(), nullptr);
    }
    cl_uint count = 0;
    clGetMemObjectInfo(buffer, CL_MEM_REFERENCE_COUNT, sizeof(count), &count, nullptr);
    // Only the reference taken above may remain. A count of 2 would mean that the argument still
    // holds the object. Without that extra reference the handle could not be queried at all, since
    // the last release destroys the object.
    EXPECT_EQ(count, 1u);
    clGetMemObjectInfo(image, CL_MEM_REFERENCE_COUNT, sizeof(count), &count, nullptr);
    EXPECT_EQ(count, 1u);
    clGetSamplerInfo(sampler, CL_SAMPLER_REFERENCE_COUNT, sizeof(count), &count, nullptr);
    EXPECT_EQ(count, 1u);
    clReleaseMemObject(buffer);
    clReleaseMemObject(image);
    clReleaseSampler(sampler);
    analyzer.UnSetKernelArgument(0); // an unbound argument: nothing happens
}

// Runs each TEST_P above once for each of the three sets, so two tests make six runs. The sets
// cover memory allocated by the runtime, memory used in place from the host, and memory
// initialized from a host copy; the last image text also shows two flags joined by a space.
INSTANTIATE_TEST_SUITE_P(MemoryFlags, BindingTest,
                         ::testing::Values(Flags{"CL_MEM_READ_WRITE", "CL_MEM_READ_ONLY"},
                                           Flags{"CL_MEM_USE_HOST_PTR", "CL_MEM_USE_HOST_PTR"},
                                           Flags{"CL_MEM_COPY_HOST_PTR",
                                                 "CL_MEM_COPY_HOST_PTR CL_MEM_READ_ONLY"}));

// A suite of its own, so the flag sets above do not multiply these tests. TEST_F supplies no
// parameter, so GetParam must not be called here.
class BindingFailureTest : public BindingTest {};

// The variables live on the stack and are gone before TearDown unsets the arguments. If a failed
// binding kept its pointer, the unsetting would delete an object that was never on the heap.
TEST_F(BindingFailureTest, AFailedBindingKeepsNeitherObjectsNorTheVariable) {
    // Only the filter text is wrong here and only the addressing text in the next variable, so
    // each message can be traced to one cause.
    VornakSamplerVariable badFilter("smp", false, "CL_ADDRESS_CLAMP", "NEAREST");
    EXPECT_EQ(ThrownText([&] { analyzer.SetKernelArgument(4, &badFilter); }),
              "Unrecognized filter mode 'NEAREST'");
    VornakSamplerVariable badAddressing("smp", false, "CLAMP", "CL_FILTER_LINEAR");
    EXPECT_EQ(ThrownText([&] { analyzer.SetKernelArgument(4, &badAddressing); }),
              "Unrecognized addressing mode 'CLAMP'");
    VornakImageVariable image("img", "__global", "READ_ONLY", "CL_UNORM_INT8", "CL_RGBA", 4, 4,
                              ARG_INPUT, "CL_MEM_READ_ONLY", false);
    EXPECT_EQ(ThrownText([&] { analyzer.SetKernelArgument(0, &image); }),
              "Cannot set image attributes on an argument of type float");
    VornakImageVariable badOrder("img", "__global", "READ_ONLY", "CL_UNORM_INT8", "RGBA", 4, 4,
                                 ARG_INPUT, "CL_MEM_READ_ONLY", false);
    EXPECT_EQ(ThrownText([&] { analyzer.SetKernelArgument(3, &badOrder); }),
              "Unrecognized channel order 'RGBA'");
    // An image the runtime refuses after the host copy was made.
    VornakImageVariable empty("img", "__global", "READ_ONLY", "CL_UNORM_INT8", "CL_RGBA", 0, 0,
                              ARG_INPUT, "CL_MEM_READ_ONLY", false);
    const std::string refused = ThrownText([&] { analyzer.SetKernelArgument(3, &empty); });
    // Only the start is compared, because what follows the colon depends on the error the runtime
    // picks for an image of size 0 by 0.
    EXPECT_EQ(refused.rfind("Failed to create an image for this argument (img): ", 0), 0u)
        << refused;
    // Sizes from a received variable whose host copy (16 GiB here) nobody could want: refused
    // before anything is allocated for it.
    VornakImageVariable huge("img", "__global", "READ_ONLY", "CL_UNORM_INT8", "CL_RGBA", 65536,
                             65536, ARG_OUTPUT, "CL_MEM_READ_WRITE", true);
    EXPECT_EQ(
        ThrownText([&] { analyzer.SetKernelArgument(3, &huge); }),
        FormatClError("Failed to create an image for this argument (img)", CL_INVALID_IMAGE_SIZE));
    // These are the three arguments that the refused bindings above were aimed at.
    for (unsigned i : {0u, 3u, 4u}) {
        const KernelArgument& argument = *analyzer.GetKernelArg(i);
        EXPECT_FALSE(argument.IsSet());
        EXPECT_EQ(argument.GetVariable(), nullptr);
        EXPECT_EQ(argument.GetMemObject(), nullptr);
        EXPECT_EQ(argument.GetSampler(), nullptr);
        EXPECT_EQ(argument.GetHostData(), nullptr);
    }
}

// Each case pairs a parameter with a variable of another kind and expects a refusal that names
// both. A long is eight bytes, as wide as an object handle in a 64-bit build, so a comparison of
// sizes alone could not tell the two apart.
TEST_F(BindingFailureTest, AVariableOfAnotherKindThanTheArgumentIsRefused) {
    // The runtime would take a value's bytes for an object handle, or an object for a value.
    VornakUniformVariable value("n", "__private", "NONE", VORNAK_LONG, 1, "long");
    value.Initialize("-252", 0);
    VornakSamplerVariable sampler("smp", false, "CL_ADDRESS_CLAMP", "CL_FILTER_NEAREST");
    VornakBufferVariable* buffer =
        Buffer("buf", "__global", VORNAK_FLOAT, 1, "float", ARG_INPUT, "CL_MEM_READ_WRITE", false);
    const struct {
        unsigned index;
        VornakBaseVariable* variable;
        const char* text;
    } cases[] = {
        {0, &value, "The variable n cannot be bound to argument buf of type float*"},
        {3, &value, "The variable n cannot be bound to argument img of type image2d_t"},
        {4, &value, "The variable n cannot be bound to argument smp of type sampler_t"},
        {1, &sampler, "The variable smp cannot be bound to argument pairs of type Pair*"},
        {5, buffer, "The variable buf cannot be bound to argument n of type int"},
        {4, buffer, "The variable buf cannot be bound to argument smp of type sampler_t"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ThrownText([&] { analyzer.SetKernelArgument(c.index, c.variable); }), c.text);
        const KernelArgument& argument = *analyzer.GetKernelArg(c.index);
        EXPECT_FALSE(argument.IsSet());
        EXPECT_EQ(argument.GetVariable(), nullptr);
    }
    // No refused binding took the buffer over, so the test still owns it. The other two variables
    // are on the stack.
    delete buffer;
}

TEST_F(BindingFailureTest, ABindingReplacesTheEarlierOneOfTheArgument) {
    auto* first = new VornakSamplerVariable("smp", true, "CL_ADDRESS_REPEAT", "CL_FILTER_LINEAR");
    ASSERT_EQ(analyzer.SetKernelArgument(4, first), CL_SUCCESS);
    cl_sampler firstSampler = analyzer.GetKernelArg(4)->GetSampler();
    // Keeps the sampler alive past its release by the argument, so that its count can be read
    // below.
    ASSERT_EQ(clRetainSampler(firstSampler), CL_SUCCESS);

    // The debugger binds the variable the analyzer bound: it stays alive and gets new objects.
    KernelArgument& argument = *analyzer.GetKernelArg(4);
    ASSERT_EQ(
        argument.PrepareOpenCLKernelArgument(analyzer.mDevices.ContextOfType(CL_DEVICE_TYPE_CPU),
                                             analyzer.mQueue, first, true),
        CL_SUCCESS);
    // Binding the variable that is already bound must not delete it first, as the new binding
    // still reads it. Only the OpenCL objects made from it are replaced.
    EXPECT_EQ(argument.GetVariable(), first);
    cl_uint count = 0;
    clGetSamplerInfo(firstSampler, CL_SAMPLER_REFERENCE_COUNT, sizeof(count), &count, nullptr);
    // Just the test's own reference is left, which shows that the argument gave up the old sampler
    // when it made the new one.
    EXPECT_EQ(count, 1u);
    clReleaseSampler(firstSampler);

    // Another variable takes the place of the first, which the argument owned.
    auto* second = new VornakSamplerVariable("smp", false, "CL_ADDRESS_NONE", "CL_FILTER_NEAREST");
    // From here on first must not be used, since its owner has let it go. TearDown disposes of
    // second in the same way.
    ASSERT_EQ(analyzer.SetKernelArgument(4, second), CL_SUCCESS);
    EXPECT_EQ(argument.GetVariable(), second);
}

// The same refused sampler goes through both entry points: the direct call on the argument with
// its last parameter true hands back the runtime's code, while SetKernelArgument on the analyzer
// turns that code into a thrown text.
TEST_F(BindingFailureTest, DebuggerBindingOfARefusedSamplerReturnsTheRuntimeCode) {
    // Repeat addressing needs normalised coordinates.
    VornakSamplerVariable sampler("smp", false, "CL_ADDRESS_REPEAT", "CL_FILTER_NEAREST");
    KernelArgument& argument = *analyzer.GetKernelArg(4);
    // Starts as success, so the CL_INVALID_VALUE expected below can only come from the call.
    cl_int result = CL_SUCCESS;
    EXPECT_EQ(ThrownText([&] {
                  result = argument.PrepareOpenCLKernelArgument(
                      analyzer.mDevices.ContextOfType(CL_DEVICE_TYPE_CPU), analyzer.mQueue,
                      &sampler, true);
              }),
              "<nothing thrown>");
    EXPECT_EQ(result, CL_INVALID_VALUE);
    EXPECT_FALSE(argument.IsSet());
    EXPECT_EQ(argument.GetVariable(), nullptr);
    EXPECT_EQ(ThrownText([&] { analyzer.SetKernelArgument(4, &sampler); }),
              "Failed to create a sampler: -30 (CL_INVALID_VALUE)");
}

} // namespace

// A payload that arrived in guarded memory: only its tail that ends the block can become the
// block's data, and the head before it is watched as the slack is.
TEST(ReceivedPayload, ItsTailBecomesTheDataAndItsHeadIsWatched) {
    std::shared_ptr<char> payload = GuardedBlock::ForPayload(100);
    ASSERT_NE(payload, nullptr);
    for (int i = 0; i < 100; ++i) {
        // Each byte holds its own position, so a changed or restored byte can be recognized by its
        // value.
        payload.get()[i] = static_cast<char>(i);
    }
    const std::shared_ptr<GuardedBlock> block = GuardedBlock::OfPayload(payload);
    ASSERT_NE(block, nullptr);
    // Memory from a plain new[] belongs to no guarded block, so the lookup answers null instead of
    // failing.
    EXPECT_EQ(GuardedBlock::OfPayload(
                  std::shared_ptr<char>(new char[100](), std::default_delete<char[]>())),
              nullptr);

    // Splits the 100 bytes into a head of 20, at positions 0 to 19, and a tail of 80, which is 20
    // elements of 4 bytes.
    char* values = payload.get() + 20;
    // 20 + 40 ends at byte 60, short of 100. The next attempt does end at 21 + 79 = 100, but
    // starts one byte past an element boundary. Neither refusal spoils the block for the valid
    // attempt that follows.
    EXPECT_FALSE(block->TakeTail(values, 40, 4, "v", 10));     // does not end the data
    EXPECT_FALSE(block->TakeTail(values + 1, 79, 4, "v", 10)); // not aligned for its elements
    ASSERT_TRUE(block->TakeTail(values, 80, 4, "v", 20));
    // The block now points at the values where they already lie, so taking the tail copied
    // nothing.
    EXPECT_EQ(block->data(), reinterpret_cast<unsigned char*>(values));
    EXPECT_EQ(block->size(), 80u);

    std::vector<BoundsViolation> violations;
    block->TakeViolations(violations);
    EXPECT_TRUE(violations.empty());
    // Byte 19 is the last one of the head, directly before the data. Its value changes from 19 to
    // 99, which the next check must report as a write before the buffer's start.
    payload.get()[19] = 99;
    block->TakeViolations(violations);
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_EQ(DescribeBoundsViolations(violations, "k", "here"),
              "Kernel k wrote before the start of buffer v (20 elements) in here");
    // The head is as it arrived again, and nothing more is told.
    EXPECT_EQ(payload.get()[19], 19);
    // TakeViolations adds to the vector it is given, so the vector is emptied first. The second
    // call finds nothing because the first one put the head back.
    violations.clear();
    block->TakeViolations(violations);
    EXPECT_TRUE(violations.empty());
}

// Adds the sending side to the fixture: variables are serialized and read back, so they can be
// bound as received ones.
class ReceivedBindingTest : public BindingTest {
protected:
    // `variable` as the server receives it: its record in a payload of guarded memory.
    static VornakBaseVariable* Received(VornakBaseVariable& variable,
                                        std::weak_ptr<char>* payloadWatch) {
        variable.serializeVariable();
        std::vector<char> record;
        variable.copySerializedData(record);
        // The block is exactly as long as the record, so the record's last byte is also the last
        // byte of the payload.
        std::shared_ptr<char> payload = GuardedBlock::ForPayload(record.size());
        EXPECT_NE(payload, nullptr);
        std::copy(record.begin(), record.end(), payload.get());
        *payloadWatch = payload;
        // The local shared_ptr ends with this function. After that the payload lives only as long
        // as the returned variable or its binding holds it, and the caller's weak_ptr can tell
        // when it is gone without prolonging its life.
        return VornakBaseVariable::DeSerializeVariable(payload, record.size());
    }
};

// A received buffer's values are the kernel's memory: the binding copies nothing, the analysis
// reads and writes them in place (the output cleared before each run), reading the output back
// finds them there, and the unbinding gives the payload back.
TEST_F(ReceivedBindingTest, AReceivedBufferIsUsedWhereItArrived) {
    // Binds everything the ordinary way first, since the kernel needs all eight arguments.
    // Arguments 0 and 7 are then replaced by received variables.
    ASSERT_NO_FATAL_FAILURE(BindAll({"CL_MEM_READ_WRITE", "CL_MEM_READ_ONLY"}));
    // The sent variables are never bound, so the test keeps them in a unique_ptr. Only their
    // received copies pass to the arguments.
    std::unique_ptr<VornakBufferVariable> sent(
        Buffer("buf", "__global", VORNAK_FLOAT, 1, "float", ARG_INPUT, "CL_MEM_READ_WRITE", false));
    for (unsigned i = 0; i < kCount; ++i) {
        sent->SetItemAt(i, 0, std::to_string(i));
    }
    std::weak_ptr<char> bufPayload;
    auto* buf = static_cast<VornakBufferVariable*>(Received(*sent, &bufPayload));
    ASSERT_NO_FATAL_FAILURE(Bind(0, buf));
    std::unique_ptr<VornakBufferVariable> zeroes(Buffer(
        "out", "__global", VORNAK_FLOAT, 4, "float4", ARG_OUTPUT, "CL_MEM_READ_WRITE", true));
    std::weak_ptr<char> outPayload;
    auto* out = static_cast<VornakBufferVariable*>(Received(*zeroes, &outPayload));
    ASSERT_NO_FATAL_FAILURE(Bind(7, out));
    // Equal pointers show that the argument works on the variable's own values and made no host
    // copy, for the input as well as for the output.
    EXPECT_EQ(analyzer.GetKernelArg(0)->GetHostData(), buf->DataPtr());
    EXPECT_EQ(analyzer.GetKernelArg(7)->GetHostData(), out->DataPtr());
    EXPECT_TRUE(analyzer.GetKernelArg(7)->RestoresValues());

    analyzer.SetIterations(3);
    analyzer.SetGroupSizes(DIM_X, std::to_string(kCount), std::to_string(kCount));
    std::vector<KernelAnalysisResults> results;
    unsigned long dims = 0, best = 9, worst = 9;
    analyzer.AnalyzeGroupSizes(CL_DEVICE_TYPE_CPU, results, dims, best, worst);
    ASSERT_EQ(results.size(), 1u);
    // After this read-back the results are looked up through the variable itself, whose storage is
    // the payload.
    ASSERT_EQ(analyzer.GetKernelArg(7)->LoadBuffer(
                  analyzer.mDevices.ContextOfType(CL_DEVICE_TYPE_CPU), analyzer.mQueue),
              CL_SUCCESS);
    for (unsigned i = 0; i < kCount; ++i) {
        // For i = 5 the first component is 5 * 3, printed as "15" without decimals. The input must
        // still read "5", as it was sent.
        EXPECT_EQ(out->asString(i, 0), std::to_string(3 * i)) << i;
        EXPECT_EQ(buf->asString(i, 0), std::to_string(i)) << i;
    }

    // The unbinding also deletes buf and out, so neither may be touched below. Expired watches
    // show that no reference to either payload is left.
    analyzer.UnSetKernelArgument(0);
    analyzer.UnSetKernelArgument(7);
    EXPECT_TRUE(bufPayload.expired());
    EXPECT_TRUE(outPayload.expired());
}
