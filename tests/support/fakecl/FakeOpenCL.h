// FakeOpenCL.h - a scriptable stand-in for the OpenCL runtime's platform and device queries.
//
// Linked into a test in place of the real library, it answers clGetPlatformIDs,
// clGetPlatformInfo, clGetDeviceIDs, clGetDeviceInfo and clReleaseDevice from the platforms the
// test sets, following the rules a real runtime follows (a buffer too small for a value is
// refused with CL_INVALID_VALUE, a type without devices gives CL_DEVICE_NOT_FOUND). It lets tests
// build runtimes no machine has: more than 10 platforms, over-long names, one-dimensional devices.
#pragma once

#include <CL/cl.h>

#include <string>
#include <vector>

namespace fakecl {

struct Device {
    std::string name = "Fake Device";
    cl_device_type type = CL_DEVICE_TYPE_CPU;
    std::string vendor = "Fake Vendor";
    std::string version = "OpenCL 1.2 Fake";
    std::string driverVersion = "1.0";
    std::string openclCVersion = "OpenCL C 1.2";
    std::string extensions = "cl_khr_fp64 cl_khr_icd";
    cl_uint computeUnits = 4;
    size_t maxWorkGroupSize = 1024;
    std::vector<size_t> workItemSizes = {1024, 1024, 1024};
    cl_ulong maxMemAllocSize = 1ULL << 30;
    cl_ulong localMemSize = 32768;
    cl_bool imageSupport = CL_TRUE;
    size_t image2dMaxWidth = 16384;
    size_t image2dMaxHeight = 8192;
};

struct Platform {
    std::string name;
    std::vector<Device> devices;
};

// Replaces the runtime's platforms. Handles given out before become invalid.
void SetPlatforms(const std::vector<Platform>& platforms);

// Devices handed out by clGetDeviceIDs and not yet released.
int UnreleasedDevices();

} // namespace fakecl
