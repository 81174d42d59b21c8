// Struct values and struct buffers as a kernel reads them: each layout is bound through the
// analyzer's arguments from the variables the server receives and, side by side, by a plain
// OpenCL host from the same struct filled in C; the kernel writes every field out, and both runs
// must read back exactly the values given.
#include "AnalyzerProbe.h"
#include "RecordBuilder.h"
#include "StructLayoutCases.h"
#include "StructRows.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakStructBufferVariable.h"
#include "engine/VornakStructDefinition.h"
#include "engine/VornakStructUniformVariable.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Zavik::OpenCL::Tools;
using enginetest::AnalyzerProbe;
using enginetest::ThrownText;
using namespace engine_test;

namespace {

// What the server makes of a variable the workbench sends.
VariablePtr Received(VornakBaseVariable& variable) {
    // The variable is written to a record and a new object is read from it, so the tests bind what
    // came through serialization and not the object they filled. The caller owns the result.
    const Bytes record = Serialized(variable);
    return ReadExactly(record, record.size());
}

// Each case gets its own program and definitions. The kernel takes the output buffer as argument
// 0, one struct by value as 1 and a buffer of two structs as 2, and writes the fields of the value
// first, then those of sb[1], then those of sb[0].
class StructLayoutTest : public ::testing::TestWithParam<LayoutCase> {
protected:
    void SetUp() override {
        const LayoutCase& c = GetParam();
        std::string log;
        std::string cache;
        ASSERT_TRUE(analyzer.VerifyProgramBuildFromString(KernelSource(c), log, cache,
                                                          CL_DEVICE_TYPE_CPU, ""))
            << log;
        analyzer.SetAnalysisDevice(CL_DEVICE_TYPE_CPU);
        analyzer.SetAnalyzedKernel("k");
        // Q has to exist before S, because S is built with a pointer to it. A case without a
        // nested struct leaves q null, and later code tests for that.
        if (!c.nested.empty()) {
            q = Define("Q", c.nested, {});
        }
        s = Define("S", c.fields,
                   q != nullptr ? std::vector<VornakStructDefinition*>{q}
                                : std::vector<VornakStructDefinition*>{});
    }
    // S is released before Q: a definition that another struct still contains refuses
    // Release(false), so the reverse order would throw for nested cases.
    void TearDown() override {
        for (unsigned i = 0; i < 3; ++i) {
            analyzer.UnSetKernelArgument(i);
        }
        s->Release(false);
        if (q != nullptr) {
            q->Release(false);
        }
    }

    // Runs the analyzer's kernel once on one work item and reads `out` back.
    Values RunOurs() {
        // All three arguments must already be bound through SetKernelArgument, since this enqueues
        // the selected kernel as it stands.
        const std::size_t one = 1;
        EXPECT_EQ(clEnqueueNDRangeKernel(analyzer.mQueue, *analyzer.mSelectedKernel, 1, nullptr,
                                         &one, &one, 0, nullptr, nullptr),
                  CL_SUCCESS);
        // Three groups of one double per field: a case with 4 fields reads back 12. The vector
        // starts at -1, which stays in place if the read fails.
        Values out(3 * GetParam().reads.size(), -1);
        EXPECT_EQ(clEnqueueReadBuffer(analyzer.mQueue, analyzer.GetKernelArg(0u)->GetMemObject(),
                                      CL_TRUE, 0, out.size() * sizeof(double), out.data(), 0,
                                      nullptr, nullptr),
                  CL_SUCCESS);
        return out;
    }

    // The plain host: its own kernel and buffers, the C struct's bytes bound as they are.
    Values RunPlain() {
        const LayoutCase& c = GetParam();
        // The buffer's bytes are the first struct followed directly by the second, so sb[0] holds
        // c.first and sb[1] holds c.second. That works as an array because inC returns the whole
        // struct with its tail padding.
        const Bytes value = c.inC(c.first);
        Bytes array = value;
        const Bytes second = c.inC(c.second);
        array.insert(array.end(), second.begin(), second.end());
        cl_int status = CL_SUCCESS;
        // Arguments belong to a kernel object, so a second kernel from the same program leaves the
        // bindings of the analyzer's selected kernel untouched. It has to be released here.
        cl_kernel kernel = clCreateKernel(analyzer.mProgram.Handle(), "k", &status);
        EXPECT_EQ(status, CL_SUCCESS);
        Values out(3 * c.reads.size(), -1);
        cl_mem outBuffer =
            clCreateBuffer(analyzer.mDevices.ContextOfType(CL_DEVICE_TYPE_CPU), CL_MEM_WRITE_ONLY,
                           out.size() * sizeof(double), nullptr, &status);
        // CL_MEM_COPY_HOST_PTR copies the bytes while the buffer is created, so the device does
        // not depend on the local vector afterwards.
        cl_mem structs = clCreateBuffer(analyzer.mDevices.ContextOfType(CL_DEVICE_TYPE_CPU),
                                        CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, array.size(),
                                        array.data(), &status);
        EXPECT_EQ(clSetKernelArg(kernel, 0, sizeof outBuffer, &outBuffer), CL_SUCCESS);
        // For a by-value argument OpenCL requires the size to equal the kernel's own size of the
        // type. A C struct whose padding differed in total would already be refused at this call.
        EXPECT_EQ(clSetKernelArg(kernel, 1, value.size(), value.data()), CL_SUCCESS);
        EXPECT_EQ(clSetKernelArg(kernel, 2, sizeof structs, &structs), CL_SUCCESS);
        const std::size_t one = 1;
        EXPECT_EQ(clEnqueueNDRangeKernel(analyzer.mQueue, kernel, 1, nullptr, &one, &one, 0,
                                         nullptr, nullptr),
                  CL_SUCCESS);
        EXPECT_EQ(clEnqueueReadBuffer(analyzer.mQueue, outBuffer, CL_TRUE, 0,
                                      out.size() * sizeof(double), out.data(), 0, nullptr, nullptr),
                  CL_SUCCESS);
        clReleaseMemObject(structs);
        clReleaseMemObject(outBuffer);
        clReleaseKernel(kernel);
        return out;
    }

    AnalyzerProbe analyzer;
    // Null when the case has no nested struct.
    VornakStructDefinition* q = nullptr;
    VornakStructDefinition* s = nullptr;
};

} // namespace

// Three variables are filled and passed through a record, mismatching definitions are tried while
// the arguments are still unset, then the right ones are bound. The bytes are compared with the C
// struct before both kernels run, so a layout error shows up apart from an execution error.
TEST_P(StructLayoutTest, TheKernelReadsEveryFieldAsAPlainHostLaysItOut) {
    const LayoutCase& c = GetParam();
    const std::size_t n = c.reads.size();

    VornakStructUniformVariable st("st", "__private", "NONE", s);
    st.Initialize(ValueList(c.first), 0);
    // Two elements are the fewest that show the distance from one struct to the next, which
    // includes the tail padding.
    VornakStructBufferVariable sb("sb", "__global", "NONE", 2, "", s, false, true, ARG_INPUT,
                                  "CL_MEM_READ_ONLY", false);
    std::string error;
    sb.Initialize(&error, true, 0);
    ASSERT_EQ(error, "");
    // The second index counts basic components across the whole struct, nested fields included, so
    // it runs in step with the case's flat value lists.
    for (unsigned k = 0; k < n; ++k) {
        sb.SetItemAt(0, k, Text(c.first[k]));
        sb.SetItemAt(1, k, Text(c.second[k]));
    }
    // The kernel writes each field as a double, so one output type serves every field type: 3
    // groups of n values.
    VornakBufferVariable out("out", "__global", "NONE", VORNAK_DOUBLE, 1, "double",
                             static_cast<unsigned>(3 * n), "", false, true, ARG_OUTPUT,
                             "CL_MEM_READ_WRITE", true);
    out.Initialize(&error, true, 0);
    ASSERT_EQ(error, "");

    std::unique_ptr<VornakBaseVariable> value = Received(st);
    std::unique_ptr<VornakBaseVariable> array = Received(sb);
    std::unique_ptr<VornakBaseVariable> output = Received(out);

    // A definition that lacks the last field, and one whose first field has another type, are
    // refused with a text naming the field instead of being handed over.
    std::vector<Field> fewer = c.fields;
    fewer.pop_back();
    std::vector<Field> other = c.fields;
    // The replacement is certain to differ from the real type: a first field of char becomes int,
    // and anything else, such as float, becomes char.
    other[0].first = other[0].first == "char" ? "int" : "char";
    // Both variants reuse the sub-struct list of S. It fits them as long as the field of type Q is
    // neither the last one, which is dropped, nor the first one, which is replaced.
    const std::vector<VornakStructDefinition*> subs = q != nullptr
                                                          ? std::vector<VornakStructDefinition*>{q}
                                                          : std::vector<VornakStructDefinition*>{};
    VornakStructDefinition* shorter = Define("S", fewer, subs);
    VornakStructDefinition* retyped = Define("S", other, subs);
    {
        VornakStructUniformVariable wrong("st", "__private", "NONE", shorter);
        wrong.Initialize(ValueList(c.first), 0);
        std::unique_ptr<VornakBaseVariable> sent = Received(wrong);
        // The raw pointer is only lent here. When the call throws, the unique_ptr still owns the
        // variable and frees it at the end of the block.
        const std::string text = ThrownText([&] { analyzer.SetKernelArgument(1, sent.get()); });
        // Searching backwards from position 0 can match only at the start, so this checks the
        // prefix. The name of the preceding field in the message is left unchecked.
        EXPECT_EQ(
            text.rfind("Struct S has a field (" + c.fields.back().first + ") after field ", 0), 0u)
            << text;
        EXPECT_NE(text.find(" in the kernel, but not in the value of argument st"),
                  std::string::npos)
            << text;
        // A refusal must leave the argument unset, not half bound.
        EXPECT_FALSE(analyzer.GetKernelArg(1u)->IsSet());
    }
    // The value and the buffer share this text up to the argument's name. With a first field "int
    // a" it reads "Field a of struct S is int in the kernel but char in the value of argument st".
    const std::string differs = "Field " + c.fields[0].second + " of struct S is " +
                                c.fields[0].first + " in the kernel but " + other[0].first +
                                " in the value of argument ";
    {
        VornakStructUniformVariable wrong("st", "__private", "NONE", retyped);
        wrong.Initialize(ValueList(c.first), 0);
        std::unique_ptr<VornakBaseVariable> sent = Received(wrong);
        EXPECT_EQ(ThrownText([&] { analyzer.SetKernelArgument(1, sent.get()); }), differs + "st");
        EXPECT_FALSE(analyzer.GetKernelArg(1u)->IsSet());
    }
    {
        VornakStructBufferVariable wrong("sb", "__global", "NONE", 2, "", retyped, false, true,
                                         ARG_INPUT, "CL_MEM_READ_ONLY", false);
        // The elements are given no values, because the refusal depends on the field types alone.
        wrong.Initialize(&error, true, 0);
        std::unique_ptr<VornakBaseVariable> sent = Received(wrong);
        EXPECT_EQ(ThrownText([&] { analyzer.SetKernelArgument(2, sent.get()); }), differs + "sb");
        EXPECT_FALSE(analyzer.GetKernelArg(2u)->IsSet());
    }
    // The blocks above have ended by now. A live struct buffer counts as a user of its definition
    // and would make this release throw.
    retyped->Release(false);
    shorter->Release(false);

    // This plain pointer is taken before ownership moves to the argument, and stays usable for the
    // byte comparison while the argument holds the variable.
    auto* received = dynamic_cast<VornakStructUniformVariable*>(value.get());
    ASSERT_NE(received, nullptr);
    // The list holds pointers to the unique_ptrs because elements of an initializer list are const
    // and copied out, which a unique_ptr does not allow.
    for (auto [index, variable] :
         {std::pair<unsigned, std::unique_ptr<VornakBaseVariable>*>{0, &output},
          {1, &value},
          {2, &array}}) {
        cl_int result = -1;
        EXPECT_EQ(ThrownText([&] { result = analyzer.SetKernelArgument(index, variable->get()); }),
                  "<nothing thrown>");
        // Checked before ownership is given up: if binding fails, the test stops with the
        // unique_ptr still responsible for the variable.
        ASSERT_EQ(result, CL_SUCCESS) << index;
        (void)variable->release(); // the argument owns it now
    }
    // The bytes handed over are the C struct's, padding included.
    const Bytes inC = c.inC(c.first);
    ASSERT_EQ(received->OCLElemSize(), inC.size());
    const char* bytes = static_cast<const char*>(received->Value());
    EXPECT_EQ(Bytes(bytes, bytes + inC.size()), inC);
    Bytes arrayInC = inC;
    const Bytes secondInC = c.inC(c.second);
    arrayInC.insert(arrayInC.end(), secondInC.begin(), secondInC.end());
    const KernelArgument& bound = *analyzer.GetKernelArg(2u);
    // The size is asserted first, since the comparison below reads that many bytes from the
    // argument's host data.
    ASSERT_EQ(bound.GetDataSize(), arrayInC.size());
    const auto* host = reinterpret_cast<const char*>(bound.GetHostData());
    EXPECT_EQ(Bytes(host, host + arrayInC.size()), arrayInC);

    // Same order as the kernel's output: the value, sb[1], then sb[0]. The value and sb[0] both
    // hold c.first, so the middle group is what exposes a wrong distance between elements.
    Values expected = c.first;
    expected.insert(expected.end(), c.second.begin(), c.second.end());
    expected.insert(expected.end(), c.first.begin(), c.first.end());
    const Values plain = RunPlain();
    const Values ours = RunOurs();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The trace turns a flat index back into a field: with n = 3, index 4 is in the second
        // group and 4 % 3 = 1, so it names the second field of sb[1].
        SCOPED_TRACE(std::string(i < n ? "st." : i < 2 * n ? "sb[1]." : "sb[0].") + c.reads[i % n]);
        EXPECT_EQ(plain[i], expected[i]) << "the plain host";
        EXPECT_EQ(ours[i], expected[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, StructLayoutTest, ::testing::ValuesIn(kCases), CaseName);

// A __local argument of a struct type takes its count of the struct as the kernel declares it,
// whatever the struct's name looks like: the records the workbench sends for them carry only the
// count (a struct buffer without fields), and a struct named like a vector type is no vector.
TEST(LocalStructBufferTest, TheKernelsStructSizesEachElement) {
    AnalyzerProbe analyzer;
    // The kernel touches the last element of each local buffer: index 3 of 4, 5 of 6 and 6 of 7.
    const char* source = "typedef struct { int a; float b; } Pair;\n"
                         "typedef struct { int x, y, z, w; } int2_t;\n"
                         "__kernel void k(__global int* o, __local Pair* lp, __local int2_t* l2,\n"
                         "                __local float2* lf) {\n"
                         "  lp[3].a = 1; l2[5].w = 2; lf[6].y = 3;\n"
                         "  o[0] = lp[3].a + l2[5].w + (int)lf[6].y;\n"
                         "}\n";
    std::string log;
    std::string cache;
    ASSERT_TRUE(analyzer.VerifyProgramBuildFromString(source, log, cache, CL_DEVICE_TYPE_CPU, ""))
        << log;
    analyzer.SetAnalysisDevice(CL_DEVICE_TYPE_CPU);
    analyzer.SetAnalyzedKernel("k");
    struct Local {
        unsigned index;
        EVornakPrimitives primitive;
        unsigned width;
        const char* type;
        unsigned count;
    };
    const Local locals[] = {{1, VORNAK_STRUCT, 1, "Pair", 4},
                            {2, VORNAK_STRUCT, 1, "int2_t", 6},
                            {3, VORNAK_FLOAT, 2, "float2", 7}};
    for (const Local& local : locals) {
        // A plain buffer variable carries the struct's name and count but no field list, so the
        // element size has to come from the kernel's declaration.
        VornakBufferVariable buffer(std::string("__Temp__Local__Buffer__For__") + local.type,
                                    "__local", "NONE", local.primitive, local.width, local.type,
                                    local.count, "", false, true, ARG_INPUT, "CL_MEM_USE_HOST_PTR",
                                    true);
        std::string error;
        buffer.Initialize(&error, true, 0);
        ASSERT_EQ(error, "");
        VariablePtr received = Received(buffer);
        cl_int result = -1;
        EXPECT_EQ(
            ThrownText([&] { result = analyzer.SetKernelArgument(local.index, received.get()); }),
            "<nothing thrown>")
            << local.type;
        EXPECT_EQ(result, CL_SUCCESS) << local.type;
        (void)received.release(); // the argument owns it now
    }
    // This query includes the sizes set for __local arguments, so the bound sizes can be checked
    // without running the kernel, and argument 0 can stay unset.
    cl_ulong bytes = 0;
    ASSERT_EQ(clGetKernelWorkGroupInfo(*analyzer.mSelectedKernel,
                                       analyzer.mDevices.DevicesOfType(CL_DEVICE_TYPE_CPU)[0],
                                       CL_KERNEL_LOCAL_MEM_SIZE, sizeof bytes, &bytes, nullptr),
              CL_SUCCESS);
    // 32 bytes for Pair, 96 for int2_t and 56 for float2 make 184. Taking int2_t for an 8-byte
    // int2 would give 48 in the middle and 136 in total.
    EXPECT_EQ(bytes, 4u * 8 + 6u * 16 + 7u * 8);
    for (unsigned i = 1; i < 4; ++i) {
        analyzer.UnSetKernelArgument(i);
    }
}
