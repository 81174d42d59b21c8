// PlainHost.h - a plain OpenCL host on the kit's platform, as a user's own program would be: the
// CPU device, a context, a queue and a program built from a source, for the tests that compare
// the server's runs with it. Everything is released with the object.
#pragma once

#include "common/Platform.h"

#include <CL/cl.h>
#include <gtest/gtest.h>

#include <string>

namespace ServerTesting {

class PlainHost {
public:
    explicit PlainHost(const std::string& source) {
        cl_platform_id platform =
            Zavik::OpenCL::Tools::GetOCLPlatform(Zavik::OpenCL::Tools::kZavikPlatformName);
        EXPECT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &device, nullptr), CL_SUCCESS);
        cl_int code = CL_SUCCESS;
        context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &code);
        queue = clCreateCommandQueue(context, device, 0, &code);
        const char* text = source.c_str();
        program = clCreateProgramWithSource(context, 1, &text, nullptr, &code);
        EXPECT_EQ(clBuildProgram(program, 1, &device, "", nullptr, nullptr), CL_SUCCESS);
    }
    ~PlainHost() {
        clReleaseProgram(program);
        clReleaseCommandQueue(queue);
        clReleaseContext(context);
    }
    PlainHost(const PlainHost&) = delete;
    PlainHost& operator=(const PlainHost&) = delete;

    cl_device_id device = nullptr;
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    cl_program program = nullptr;
};

} // namespace ServerTesting
