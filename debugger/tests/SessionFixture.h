// SessionFixture.h - a debug session over hand-written micro-kernels of the kit's OpenCL platform.
//
// The micro-kernels stand for this kernel, split by source line:
//   3: int a = gid * 10 + x; float4 f = (float4)(1.5f, 0.1f, -2.0f, 1e-7f);
//      if (gid & 1) {
//   4:     a = a + 1;  a = a * 2;          (two micro-kernels on one line)
//      }
//   5: out[gid] = a; counter += 1;          (counter: a global-space variable)
// Each keeps its variables in the state buffers and follows the next-id protocol: every launched
// work item computes its indices, a group launch writes the group's next id, and only the items
// whose next id equals the micro-kernel's id run its line and store their next id.
#pragma once

#include "debugger/DebuggerRecords.h"
#include "debugger/OclProgramModel.h"

#include "support/KitCpuQueue.h"

#include <CL/cl.h>
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace debugger_test {

inline const char* kMicroKernels = R"CL(
#define PRIVATE_SLOT 32
#define DEBUGGER_PARAMS __global char* __private_srb, __global char* __local_srb, \
    __global char* __global_srb, __global char* __constant_srb, __global int* __work_item_ids, \
    __global int* __local_work_group_ids, __global int* __local_sizes, \
    int4 __local_work_group_size, int4 __global_work_group_size
#define INDICES \
    size_t l0 = __local_work_group_size.x, l1 = __local_work_group_size.y, \
           l2 = __local_work_group_size.z; \
    size_t g0 = get_global_id(0), g1 = get_global_id(1), g2 = get_global_id(2); \
    size_t n0 = __global_work_group_size.x / l0, n1 = __global_work_group_size.y / l1; \
    size_t wg_index = (n0 * n1) * (g2 / l2) + n0 * (g1 / l1) + g0 / l0; \
    size_t wi_index = wg_index * (l0 * l1 * l2) + (l0 * l1) * (g2 % l2) + l0 * (g1 % l1) + \
                      g0 % l0; \
    int groupMode = get_global_size(0) == l0 && get_global_size(1) == l1 && \
                    get_global_size(2) == l2; \
    __global int* wi_ID_ptr = __work_item_ids + wi_index; \
    __global int* wg_ID_ptr = __local_work_group_ids + wg_index; \
    __global char* priv = __private_srb + PRIVATE_SLOT * wi_index;
#define VAR_A (*(__global int*)(priv + 0))
#define VAR_X (*(__global int*)(priv + 4))
#define VAR_F (*(__global float4*)(priv + 16))
#define COUNTER (*(volatile __global int*)(__global_srb + 0))

__kernel void __k__micro_0__(__global int* out, int x, DEBUGGER_PARAMS) {
    INDICES
    if (groupMode) *wg_ID_ptr = 2;
    if (*wi_ID_ptr == 0) *wi_ID_ptr = 2;
    VAR_X = x;
}

__kernel void __k__micro_3__(DEBUGGER_PARAMS, __global int* buffer_9) {
    INDICES
    if (*wi_ID_ptr != 2) return;
    VAR_A = (int)g0 * 10 + VAR_X;
    VAR_F = (float4)(1.5f, 0.1f, -2.0f, 1e-7f);
    int next = (g0 & 1) ? 5 : 9;
    *wi_ID_ptr = next;
    if (groupMode) *wg_ID_ptr = next;
}

__kernel void __k__micro_4__(DEBUGGER_PARAMS, __global int* buffer_9) {
    INDICES
    if (groupMode) *wg_ID_ptr = 7;
    if (*wi_ID_ptr != 5) return;
    *wi_ID_ptr = 7;
    VAR_A = VAR_A + 1;
}

__kernel void __k__micro_4__1(DEBUGGER_PARAMS, __global int* buffer_9) {
    INDICES
    if (groupMode) *wg_ID_ptr = 9;
    if (*wi_ID_ptr != 7) return;
    *wi_ID_ptr = 9;
    VAR_A = VAR_A * 2;
}

__kernel void __k__micro_5__(DEBUGGER_PARAMS, __global int* buffer_9) {
    INDICES
    if (groupMode) *wg_ID_ptr = -1;
    if (*wi_ID_ptr != 9) return;
    *wi_ID_ptr = -1;
    buffer_9[g0] = VAR_A;
    atomic_add((volatile __global int*)(__global_srb + 0), 1);
}
)CL";

// The value the kernel leaves in out[gid] for the argument x.
inline int expectedOut(int gid, int x) {
    return (gid & 1) != 0 ? (gid * 10 + x + 1) * 2 : gid * 10 + x;
}

inline Zavik::OpenCL::Tools::MicroFunctionInfo
microKernel(uint64_t id, const char* name, uint64_t line, int next, int nextFalse = 0) {
    Zavik::OpenCL::Tools::MicroFunctionInfo info;
    info.id = id;
    info.kernelName = name;
    info.line = line;
    info.nextIdTrue = next;
    info.nextIdFalse = nextFalse;
    return info;
}

// The records the splitter would give for the kernel above.
inline std::list<Zavik::OpenCL::Tools::MicroFunctionInfo> fixtureMicroKernels() {
    return {microKernel(0, "__k__micro_0__", 0, 2), microKernel(2, "__k__micro_3__", 3, 5, 9),
            microKernel(5, "__k__micro_4__", 4, 7), microKernel(7, "__k__micro_4__1", 4, 9),
            microKernel(9, "__k__micro_5__", 5, 0)};
}

inline Zavik::OpenCL::Tools::VarInfo variable(const char* name, uint64_t offset, uint64_t size,
                                              uint64_t space,
                                              Zavik::OpenCL::Tools::TypeInfo* type) {
    Zavik::OpenCL::Tools::VarInfo var;
    var.name = name;
    var.offset = offset;
    var.size = size;
    var.addressSpace = space;
    var.type = type;
    return var;
}

// The variables the micro-kernels above keep, with the given type records (null: none).
inline std::list<Zavik::OpenCL::Tools::VarInfo>
fixtureVariables(Zavik::OpenCL::Tools::TypeInfo* intType = nullptr,
                 Zavik::OpenCL::Tools::TypeInfo* float4Type = nullptr) {
    using namespace Zavik::OpenCL::Tools;
    return {variable("a", 0, 4, ADDRESS_SPACE_PRIVATE, intType),
            variable("x", 4, 4, ADDRESS_SPACE_PRIVATE, intType),
            variable("f", 16, 16, ADDRESS_SPACE_PRIVATE, float4Type),
            variable("counter", 0, 4, ADDRESS_SPACE_GLOBAL, intType)};
}

// The kit's platform, a context, a queue and the program of the micro-kernels above.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KitTesting::OpenKitCpuQueue(mPlatform, mDevice, mContext, mQueue));
        cl_int status = CL_SUCCESS;
        mProgram = clCreateProgramWithSource(mContext, 1, &kMicroKernels, nullptr, &status);
        ASSERT_EQ(status, CL_SUCCESS);
        status = clBuildProgram(mProgram, 1, &mDevice, "", nullptr, nullptr);
        if (status != CL_SUCCESS) {
            std::string log(1 << 16, '\0');
            clGetProgramBuildInfo(mProgram, mDevice, CL_PROGRAM_BUILD_LOG, log.size(), &log[0],
                                  nullptr);
            FAIL() << "build failed: " << log.c_str();
        }
    }
    void TearDown() override {
        // The session goes before the objects it runs on.
        mModel.reset();
        for (cl_mem memory : mBuffers) {
            clReleaseMemObject(memory);
        }
        if (mProgram != nullptr) {
            clReleaseProgram(mProgram);
        }
        if (mQueue != nullptr) {
            clReleaseCommandQueue(mQueue);
        }
        if (mContext != nullptr) {
            clReleaseContext(mContext);
        }
    }

    Zavik::OpenCL::Tools::OclProgramModel&
    session(std::list<Zavik::OpenCL::Tools::MicroFunctionInfo> functions,
            std::list<Zavik::OpenCL::Tools::VarInfo> vars = {}) {
        mModel = std::make_unique<Zavik::OpenCL::Tools::OclProgramModel>(
            mProgram, std::move(functions), std::move(vars), mQueue, mContext);
        return *mModel;
    }

    // A zeroed int buffer kept alive (with its handle) until the test ends.
    cl_mem* intBuffer(size_t count) {
        std::vector<cl_int> zeros(count, 0);
        cl_int status = CL_SUCCESS;
        cl_mem buffer = clCreateBuffer(mContext, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                                       count * sizeof(cl_int), zeros.data(), &status);
        EXPECT_EQ(status, CL_SUCCESS);
        mBuffers.push_back(buffer);
        mHandles.push_back(std::make_unique<cl_mem>(buffer));
        return mHandles.back().get();
    }

    std::vector<cl_int> readInts(cl_mem buffer, size_t count) {
        std::vector<cl_int> values(count, 0);
        EXPECT_EQ(clEnqueueReadBuffer(mQueue, buffer, CL_TRUE, 0, count * sizeof(cl_int),
                                      values.data(), 0, nullptr, nullptr),
                  CL_SUCCESS);
        return values;
    }

    // Binds the kernel's two arguments the way the debugger's commands do.
    void bindArguments(Zavik::OpenCL::Tools::OclProgramModel& model, cl_mem* out, cl_int x) {
        ASSERT_EQ(model.arguments().SetBufferArgument(out, sizeof(cl_mem), 0), CL_SUCCESS);
        ASSERT_EQ(model.arguments().SetUserKernelArgument(&x, sizeof(x), 1), CL_SUCCESS);
    }

    cl_platform_id mPlatform = nullptr;
    cl_device_id mDevice = nullptr;
    cl_context mContext = nullptr;
    cl_command_queue mQueue = nullptr;
    cl_program mProgram = nullptr;
    std::vector<cl_mem> mBuffers;
    std::vector<std::unique_ptr<cl_mem>> mHandles;
    std::unique_ptr<Zavik::OpenCL::Tools::OclProgramModel> mModel;
};

} // namespace debugger_test
