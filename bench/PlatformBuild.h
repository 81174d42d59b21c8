// PlatformBuild.h - the runtime's own build of a source, for the benchmarks that set the kit's
// builds beside it.
#pragma once

#include <CL/cl.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bench {

// One clBuildProgram of the source on the kit's platform with `options`, then, with `binary`, the
// program binary read; 0 when it built.
inline int BuildWithThePlatform(const char* path, const char* options, bool binary) {
    std::ifstream in(path);
    const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    cl_platform_id platforms[8] = {};
    cl_uint count = 0;
    if (clGetPlatformIDs(8, platforms, &count) != CL_SUCCESS || count == 0) {
        return 2;
    }
    cl_device_id device = nullptr;
    if (clGetDeviceIDs(platforms[0], CL_DEVICE_TYPE_CPU, 1, &device, nullptr) != CL_SUCCESS) {
        return 3;
    }
    cl_int err = CL_SUCCESS;
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
    if (err != CL_SUCCESS) {
        return 4;
    }
    const char* text = source.c_str();
    cl_program program = clCreateProgramWithSource(context, 1, &text, nullptr, &err);
    int result = err == CL_SUCCESS && clBuildProgram(program, 1, &device, options, nullptr,
                                                     nullptr) == CL_SUCCESS
                     ? 0
                     : 5;
    size_t size = 0;
    if (result == 0 && binary &&
        clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof size, &size, nullptr) ==
            CL_SUCCESS) {
        std::vector<unsigned char> bytes(size);
        unsigned char* data = bytes.data();
        result = clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof data, &data, nullptr) ==
                         CL_SUCCESS
                     ? 0
                     : 6;
    }
    if (program) {
        clReleaseProgram(program);
    }
    clReleaseContext(context);
    return result;
}

} // namespace bench
