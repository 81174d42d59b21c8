// ClObjects.h - owning handles and small OpenCL helpers for the driver's tests.
#pragma once

#include <CL/cl.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace Zavik::OpenCL::Driver::Testing {

// Ties each OpenCL handle type to its release function at compile time, so a unique_ptr drops its
// reference on destruction and an empty one releases nothing, while the query helpers take raw
// handles and release none.
template <class Handle, cl_int (*Release)(Handle)> struct Releaser {
    void operator()(Handle handle) const { Release(handle); }
};
template <class Handle, cl_int (*Release)(Handle)>
using Owned = std::unique_ptr<std::remove_pointer_t<Handle>, Releaser<Handle, Release>>;

using Context = Owned<cl_context, clReleaseContext>;
using Queue = Owned<cl_command_queue, clReleaseCommandQueue>;
using Program = Owned<cl_program, clReleaseProgram>;
using Kernel = Owned<cl_kernel, clReleaseKernel>;
using Buffer = Owned<cl_mem, clReleaseMemObject>;

inline std::string platformName(cl_platform_id platform) {
    char name[256] = {};
    // One byte is held back, so the zeroed array stays terminated even when 255 bytes are written.
    clGetPlatformInfo(platform, CL_PLATFORM_NAME, sizeof name - 1, name, nullptr);
    return name;
}

inline std::vector<cl_platform_id> allPlatforms() {
    cl_uint count = 0;
    // This call only asks for the count, which sizes the vector for the second.
    if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS) {
        return {};
    }
    std::vector<cl_platform_id> platforms(count);
    clGetPlatformIDs(count, platforms.data(), nullptr);
    return platforms;
}

inline std::string buildLog(cl_program program, cl_device_id device) {
    size_t size = 0;
    clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
    std::string log(size, '\0');
    clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
    // The reported size counts the terminating null, which c_str() drops: "ab" has size 3 and
    // returns as two characters.
    return log.c_str();
}

} // namespace Zavik::OpenCL::Driver::Testing
