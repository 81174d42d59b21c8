// StructKernel.h - a kernel that takes a struct whose fields need alignment (a char before an int,
// a float4, a nested struct) by value and in a buffer, for the server's analysis and debug-session
// tests, with the variables the workbench would send for it and a plain OpenCL run of it on the
// kit's platform from the same structs filled in C, which both tests compare with.
#pragma once

#include "PlainHost.h"
#include "StructLayoutCases.h"
#include "VariableBytes.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakStructBufferVariable.h"
#include "engine/VornakStructDefinition.h"
#include "engine/VornakStructUniformVariable.h"

#include <CL/cl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace ServerTesting::StructKernel {

// Lines count from 1; the kernel's body is lines 4 to 6.
const char* const kSource = "typedef struct { short s; float2 p; } Q;\n"
                            "typedef struct { char c; int n; float4 v; Q q; } S;\n"
                            "__kernel void k(__global int* o, S st, __global S* sb) {\n"
                            "  int i = get_global_id(0);\n"
                            "  float x = st.v.x + st.n + st.q.p.y;\n"
                            "  sb[i].n = st.c + i;\n"
                            "  o[i] = (int)(x + sb[i].v.w + sb[i].q.s);\n"
                            "}\n";
constexpr unsigned kItems = 4;

// The structs as the host's C compiler lays them out.
struct Q {
    cl_short s;
    cl_float2 p;
};
struct S {
    cl_char c;
    cl_int n;
    cl_float4 v;
    Q q;
};

// A struct's components in field order: c, n, v (4), q.s, q.p (2).
using Values = std::vector<double>;

inline Values ByValue() {
    return {7, 42, 1, 2, 3, 4, -3, 0.5, 0.75};
}

inline Values Element(unsigned i) {
    return {double(i + 1), 100.0 + i, 0.5 * i, -1, 2, 10.0 * i, -double(i), 0.25, 8};
}

inline S InC(const Values& v) {
    S s;
    std::memset(static_cast<void*>(&s), 0, sizeof s);
    s.c = cl_char(v[0]);
    s.n = cl_int(v[1]);
    for (int k = 0; k < 4; ++k) {
        s.v.s[k] = cl_float(v[2 + k]);
    }
    s.q.s = cl_short(v[6]);
    s.q.p.s[0] = cl_float(v[7]);
    s.q.p.s[1] = cl_float(v[8]);
    return s;
}

inline Values FromC(const S& s) {
    return {double(s.c), double(s.n),   s.v.s[0],   s.v.s[1],  s.v.s[2],
            s.v.s[3],    double(s.q.s), s.q.p.s[0], s.q.p.s[1]};
}

using engine_test::Text;
using engine_test::ValueList;

// The workbench's definitions of Q and S, released with this.
class Definitions {
public:
    Definitions() {
        using namespace Zavik::OpenCL::Tools;
        DataTypesDetailsStruct shortType{"short", VORNAK_SHORT, 1};
        DataTypesDetailsStruct float2Type{"float2", VORNAK_FLOAT, 2};
        DataTypesDetailsStruct charType{"char", VORNAK_CHAR, 1};
        DataTypesDetailsStruct intType{"int", VORNAK_INT, 1};
        DataTypesDetailsStruct float4Type{"float4", VORNAK_FLOAT, 4};
        DataTypesDetailsStruct qType{"Q", VORNAK_STRUCT, 1};
        q = new VornakStructDefinition("Q", {"s", "p"}, {&shortType, &float2Type}, {});
        s = new VornakStructDefinition("S", {"c", "n", "v", "q"},
                                       {&charType, &intType, &float4Type, &qType}, {q});
        // A definition of S that lacks its last field.
        shorter = new VornakStructDefinition("S", {"c", "n", "v"},
                                             {&charType, &intType, &float4Type}, {});
    }
    ~Definitions() {
        shorter->Release(false);
        s->Release(false);
        q->Release(false);
    }
    Definitions(const Definitions&) = delete;
    Definitions& operator=(const Definitions&) = delete;

    // The by-value argument st, from `definition`.
    Bytes value(Zavik::OpenCL::Tools::VornakStructDefinition* definition) const {
        Zavik::OpenCL::Tools::VornakStructUniformVariable st("st", "__private", "NONE", definition);
        Values values = ByValue();
        values.resize(st.TotalBasicTypeElems());
        st.Initialize(ValueList(values), 0);
        return variableArg(st);
    }

    // The buffer argument sb, read and written by the kernel.
    Bytes buffer() const {
        using namespace Zavik::OpenCL::Tools;
        VornakStructBufferVariable sb("sb", "__global", "NONE", kItems, "", s, false, true,
                                      ARG_INOUT, "CL_MEM_READ_WRITE", true);
        std::string error;
        sb.Initialize(&error, true, 0);
        EXPECT_EQ(error, "");
        for (unsigned i = 0; i < kItems; ++i) {
            const Values values = Element(i);
            for (unsigned k = 0; k < values.size(); ++k) {
                sb.SetItemAt(i, k, Text(values[k]));
            }
        }
        return variableArg(sb);
    }

    Zavik::OpenCL::Tools::VornakStructDefinition* q = nullptr;
    Zavik::OpenCL::Tools::VornakStructDefinition* s = nullptr;
    Zavik::OpenCL::Tools::VornakStructDefinition* shorter = nullptr;
};

// What the refusal of the shorter definition's value says.
const char* const kRefusal = "Struct S has a field (short) after field v in the kernel, but not in "
                             "the value of argument st";

// The kernel run once by a plain host over kItems work items: o and sb afterwards.
struct PlainRun {
    std::vector<cl_int> o = std::vector<cl_int>(kItems, -1);
    std::vector<S> sb;

    PlainRun() {
        using namespace Zavik::OpenCL::Tools;
        for (unsigned i = 0; i < kItems; ++i) {
            sb.push_back(InC(Element(i)));
        }
        const S st = InC(ByValue());
        const PlainHost host(kSource);
        cl_context context = host.context;
        cl_command_queue queue = host.queue;
        cl_int code = CL_SUCCESS;
        cl_kernel kernel = clCreateKernel(host.program, "k", &code);
        cl_mem out =
            clCreateBuffer(context, CL_MEM_READ_WRITE, sizeof(cl_int) * kItems, nullptr, &code);
        cl_mem structs = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                                        sizeof(S) * kItems, sb.data(), &code);
        EXPECT_EQ(clSetKernelArg(kernel, 0, sizeof out, &out), CL_SUCCESS);
        EXPECT_EQ(clSetKernelArg(kernel, 1, sizeof st, &st), CL_SUCCESS);
        EXPECT_EQ(clSetKernelArg(kernel, 2, sizeof structs, &structs), CL_SUCCESS);
        const size_t global = kItems;
        EXPECT_EQ(clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, nullptr, 0, nullptr,
                                         nullptr),
                  CL_SUCCESS);
        EXPECT_EQ(clEnqueueReadBuffer(queue, out, CL_TRUE, 0, sizeof(cl_int) * kItems, o.data(), 0,
                                      nullptr, nullptr),
                  CL_SUCCESS);
        EXPECT_EQ(clEnqueueReadBuffer(queue, structs, CL_TRUE, 0, sizeof(S) * kItems, sb.data(), 0,
                                      nullptr, nullptr),
                  CL_SUCCESS);
        clReleaseMemObject(structs);
        clReleaseMemObject(out);
        clReleaseKernel(kernel);
    }
};

} // namespace ServerTesting::StructKernel
