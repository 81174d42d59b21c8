// Struct values and struct buffers as a kernel reads them: each layout is bound through the
// analyzer's arguments from the variables the server receives and, side by side, by a plain
// OpenCL host from the same struct filled in C; the kernel writes every field out, and both runs
// must read back exactly the values given.
#include "AnalyzerProbe.h"
#include "RecordBuilder.h"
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

using Values = std::vector<double>;

template <typename T> Bytes BytesOf(const T& value) {
    const char* at = reinterpret_cast<const char*>(&value);
    return Bytes(at, at + sizeof value);
}

// The same structs as the host's C compiler lays them out, padding zeroed.
struct CharInt {
    cl_char c;
    cl_int n;
};
struct IntFloatFloat4 {
    cl_int n;
    cl_float f;
    cl_float4 v;
};
struct CharDouble {
    cl_char c;
    cl_double d;
};
struct ShortFloat2 {
    cl_short s;
    cl_float2 v;
};
struct CharNestedChar {
    cl_char c;
    ShortFloat2 q;
    cl_char e;
};
struct CharArrayShort {
    cl_char c;
    cl_int a[3];
    cl_short s;
};
struct CharInt3Float {
    cl_char c;
    cl_int3 v;
    cl_float f;
};

// Filled in place after this, so that the padding stays zero (a copy of the struct need not
// keep its padding).
template <typename T> void Zero(T& value) {
    std::memset(static_cast<void*>(&value), 0, sizeof value);
}

struct LayoutCase {
    const char* name;
    const char* types;         // OpenCL C: the struct S, after any struct it holds
    std::vector<Field> fields; // S as the kit defines it; an array member is one field per element
    std::vector<Field> nested; // the fields of Q, when S holds one
    std::vector<const char*> reads; // every component of S, as the kernel names it
    // Values every field type holds exactly.
    Values first;  // the by-value struct and buffer value 0
    Values second; // buffer value 1
    std::function<Bytes(const Values&)> inC;
};

const LayoutCase kCases[] = {
    {"char then int",
     "typedef struct { char c; int n; } S;",
     {{"char", "c"}, {"int", "n"}},
     {},
     {"c", "n"},
     {7, 42},
     {-3, -123456789},
     [](const Values& v) {
         CharInt s;
         Zero(s);
         s.c = cl_char(v[0]);
         s.n = cl_int(v[1]);
         EXPECT_EQ(offsetof(CharInt, n), 4u);
         return BytesOf(s);
     }},
    {"int, float, float4",
     "typedef struct { int n; float f; float4 v; } S;",
     {{"int", "n"}, {"float", "f"}, {"float4", "v"}},
     {},
     {"n", "f", "v.x", "v.y", "v.z", "v.w"},
     {42, 0.25, 1, 2, 3, 4},
     {-9, -1.5, 5.5, 6, -7, 8e9},
     [](const Values& v) {
         IntFloatFloat4 s;
         Zero(s);
         s.n = cl_int(v[0]);
         s.f = cl_float(v[1]);
         for (int i = 0; i < 4; ++i) {
             s.v.s[i] = cl_float(v[2 + i]);
         }
         EXPECT_EQ(offsetof(IntFloatFloat4, v), 16u);
         return BytesOf(s);
     }},
    {"double after char",
     "typedef struct { char c; double d; } S;",
     {{"char", "c"}, {"double", "d"}},
     {},
     {"c", "d"},
     {-1, 1e300},
     {100, -2.5e-300},
     [](const Values& v) {
         CharDouble s;
         Zero(s);
         s.c = cl_char(v[0]);
         s.d = v[1];
         EXPECT_EQ(offsetof(CharDouble, d), 8u);
         return BytesOf(s);
     }},
    {"nested struct",
     "typedef struct { short s; float2 v; } Q; typedef struct { char c; Q q; char e; } S;",
     {{"char", "c"}, {"Q", "q"}, {"char", "e"}},
     {{"short", "s"}, {"float2", "v"}},
     {"c", "q.s", "q.v.x", "q.v.y", "e"},
     {1, -300, 0.5, 0.75, 2},
     {-4, 32767, -8, 16, 127},
     [](const Values& v) {
         CharNestedChar s;
         Zero(s);
         s.c = cl_char(v[0]);
         s.q.s = cl_short(v[1]);
         s.q.v.s[0] = cl_float(v[2]);
         s.q.v.s[1] = cl_float(v[3]);
         s.e = cl_char(v[4]);
         EXPECT_EQ(offsetof(CharNestedChar, q), 8u);
         EXPECT_EQ(offsetof(CharNestedChar, e), 24u);
         return BytesOf(s);
     }},
    {"array member",
     "typedef struct { char c; int a[3]; short s; } S;",
     {{"char", "c"}, {"int", "a0"}, {"int", "a1"}, {"int", "a2"}, {"short", "s"}},
     {},
     {"c", "a[0]", "a[1]", "a[2]", "s"},
     {3, 10, 20, 30, -2},
     {-5, -10, 0, 2147483647, 1000},
     [](const Values& v) {
         CharArrayShort s;
         Zero(s);
         s.c = cl_char(v[0]);
         for (int i = 0; i < 3; ++i) {
             s.a[i] = cl_int(v[1 + i]);
         }
         s.s = cl_short(v[4]);
         EXPECT_EQ(offsetof(CharArrayShort, s), 16u);
         return BytesOf(s);
     }},
    {"3-component vector",
     "typedef struct { char c; int3 v; float f; } S;",
     {{"char", "c"}, {"int3", "v"}, {"float", "f"}},
     {},
     {"c", "v.x", "v.y", "v.z", "f"},
     {9, 1, -2, 3, 0.125},
     {-9, 400, 500, -600, -64},
     [](const Values& v) {
         CharInt3Float s;
         Zero(s);
         s.c = cl_char(v[0]);
         for (int i = 0; i < 3; ++i) {
             s.v.s[i] = cl_int(v[1 + i]);
         }
         s.f = cl_float(v[4]);
         EXPECT_EQ(offsetof(CharInt3Float, v), 16u);
         EXPECT_EQ(offsetof(CharInt3Float, f), 32u);
         return BytesOf(s);
     }},
};

void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.name;
}

std::string Text(double value) {
    std::ostringstream out;
    out.precision(17);
    out << value;
    return out.str();
}

std::string ValueList(const Values& values) {
    std::string text;
    for (double value : values) {
        text += (text.empty() ? "" : ",") + Text(value);
    }
    return text;
}

// The kernel writes the components of st, sb[1] and sb[0], in that order, as doubles.
std::string KernelSource(const LayoutCase& c) {
    std::string body;
    const std::size_t n = c.reads.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::string read = c.reads[i];
        body += "  out[" + std::to_string(i) + "] = st." + read + ";\n";
        body += "  out[" + std::to_string(n + i) + "] = sb[1]." + read + ";\n";
        body += "  out[" + std::to_string(2 * n + i) + "] = sb[0]." + read + ";\n";
    }
    return std::string(c.types) +
           "\n__kernel void k(__global double* out, S st, __global S* sb) {\n" + body + "}\n";
}

// What the server makes of a variable the workbench sends.
VariablePtr Received(VornakBaseVariable& variable) {
    const Bytes record = Serialized(variable);
    return ReadExactly(record, record.size());
}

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
        if (!c.nested.empty()) {
            q = Define("Q", c.nested, {});
        }
        s = Define("S", c.fields,
                   q != nullptr ? std::vector<VornakStructDefinition*>{q}
                                : std::vector<VornakStructDefinition*>{});
    }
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
        const std::size_t one = 1;
        EXPECT_EQ(clEnqueueNDRangeKernel(analyzer.mQueue, *analyzer.mSelectedKernel, 1, nullptr,
                                         &one, &one, 0, nullptr, nullptr),
                  CL_SUCCESS);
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
        const Bytes value = c.inC(c.first);
        Bytes array = value;
        const Bytes second = c.inC(c.second);
        array.insert(array.end(), second.begin(), second.end());
        cl_int status = CL_SUCCESS;
        cl_kernel kernel = clCreateKernel(analyzer.mProgram, "k", &status);
        EXPECT_EQ(status, CL_SUCCESS);
        Values out(3 * c.reads.size(), -1);
        cl_mem outBuffer = clCreateBuffer(analyzer.mCpuContext, CL_MEM_WRITE_ONLY,
                                          out.size() * sizeof(double), nullptr, &status);
        cl_mem structs =
            clCreateBuffer(analyzer.mCpuContext, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                           array.size(), array.data(), &status);
        EXPECT_EQ(clSetKernelArg(kernel, 0, sizeof outBuffer, &outBuffer), CL_SUCCESS);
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
    VornakStructDefinition* q = nullptr;
    VornakStructDefinition* s = nullptr;
};

} // namespace

TEST_P(StructLayoutTest, TheKernelReadsEveryFieldAsAPlainHostLaysItOut) {
    const LayoutCase& c = GetParam();
    const std::size_t n = c.reads.size();

    VornakStructUniformVariable st("st", "__private", "NONE", s);
    st.Initialize(ValueList(c.first), 0);
    VornakStructBufferVariable sb("sb", "__global", "NONE", 2, "", s, false, true, ARG_INPUT,
                                  "CL_MEM_READ_ONLY", false);
    std::string error;
    sb.Initialize(&error, true, 0);
    ASSERT_EQ(error, "");
    for (unsigned k = 0; k < n; ++k) {
        sb.SetItemAt(0, k, Text(c.first[k]));
        sb.SetItemAt(1, k, Text(c.second[k]));
    }
    VornakBufferVariable out("out", "__global", "NONE", VORNAK_DOUBLE, 1, "double",
                             static_cast<unsigned>(3 * n), "", false, true, ARG_OUTPUT,
                             "CL_MEM_READ_WRITE", true);
    out.Initialize(&error, true, 0);
    ASSERT_EQ(error, "");

    std::unique_ptr<VornakBaseVariable> value = Received(st);
    std::unique_ptr<VornakBaseVariable> array = Received(sb);
    std::unique_ptr<VornakBaseVariable> output = Received(out);
    // The bytes handed over are the C struct's, padding included.
    auto* received = dynamic_cast<VornakStructUniformVariable*>(value.get());
    ASSERT_NE(received, nullptr);
    const Bytes inC = c.inC(c.first);
    ASSERT_EQ(received->OCLElemSize(), inC.size());
    const char* bytes = static_cast<const char*>(received->Value());
    EXPECT_EQ(Bytes(bytes, bytes + inC.size()), inC);

    // The build tells the parameter's size; a value of another size (a struct definition that
    // lacks the last field) is refused with a text instead of being handed over.
    EXPECT_EQ(analyzer.GetKernelArg(1u)->GetValueSize(), inC.size());
    EXPECT_EQ(analyzer.GetKernelArg(2u)->GetValueSize(), 0u);
    std::vector<Field> fewer = c.fields;
    fewer.pop_back();
    VornakStructDefinition* shorter =
        Define("S", fewer,
               q != nullptr && fewer.back().first == "Q" ? std::vector<VornakStructDefinition*>{q}
                                                         : std::vector<VornakStructDefinition*>{});
    {
        VornakStructUniformVariable wrong("st", "__private", "NONE", shorter);
        std::vector<double> values(c.first.begin(), c.first.end() - 1);
        wrong.Initialize(ValueList(values), 0);
        std::unique_ptr<VornakBaseVariable> sent = Received(wrong);
        const std::string size =
            std::to_string(dynamic_cast<VornakUniformVariable&>(*sent).OCLElemSize());
        EXPECT_EQ(ThrownText([&] { analyzer.SetKernelArgument(1, sent.get()); }),
                  "Argument st of type S takes " + std::to_string(inC.size()) +
                      " bytes, but the value st has " + size +
                      ": its fields do not match the kernel's struct");
        EXPECT_FALSE(analyzer.GetKernelArg(1u)->IsSet());
    }
    shorter->Release(false);

    for (auto [index, variable] :
         {std::pair<unsigned, std::unique_ptr<VornakBaseVariable>*>{0, &output},
          {1, &value},
          {2, &array}}) {
        cl_int result = -1;
        EXPECT_EQ(ThrownText([&] { result = analyzer.SetKernelArgument(index, variable->get()); }),
                  "<nothing thrown>");
        ASSERT_EQ(result, CL_SUCCESS) << index;
        (void)variable->release(); // the argument owns it now
    }

    Values expected = c.first;
    expected.insert(expected.end(), c.second.begin(), c.second.end());
    expected.insert(expected.end(), c.first.begin(), c.first.end());
    const Values plain = RunPlain();
    const Values ours = RunOurs();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(std::string(i < n ? "st." : i < 2 * n ? "sb[1]." : "sb[0].") + c.reads[i % n]);
        EXPECT_EQ(plain[i], expected[i]) << "the plain host";
        EXPECT_EQ(ours[i], expected[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, StructLayoutTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& param) {
                             std::string name;
                             for (const char* at = param.param.name; *at != '\0'; ++at) {
                                 if (std::isalnum(static_cast<unsigned char>(*at)) != 0) {
                                     name += *at;
                                 }
                             }
                             return name;
                         });
