// KitCpuQueue.h - a context and a queue on the CPU device of the kit's OpenCL platform.
#pragma once

#include "common/Platform.h"

#include <CL/cl.h>
#include <gtest/gtest.h>

namespace KitTesting {

// Finds the kit's platform and its CPU device and makes a context and an in-order queue on it;
// the caller releases the context and the queue. Fails the running test when any step fails, so
// call it inside ASSERT_NO_FATAL_FAILURE.
inline void OpenKitCpuQueue(cl_platform_id& platform, cl_device_id& device, cl_context& context,
                            cl_command_queue& queue) {
    platform = Zavik::OpenCL::Tools::GetOCLPlatform(Zavik::OpenCL::Tools::kZavikPlatformName);
    ASSERT_NE(platform, nullptr) << "no platform named "
                                 << Zavik::OpenCL::Tools::kZavikPlatformName;
    ASSERT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &device, nullptr), CL_SUCCESS);
    cl_int status = CL_SUCCESS;
    const cl_context_properties properties[] = {
        CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platform), 0};
    context = clCreateContext(properties, 1, &device, nullptr, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    queue = clCreateCommandQueue(context, device, 0, &status);
    ASSERT_EQ(status, CL_SUCCESS);
}

} // namespace KitTesting
