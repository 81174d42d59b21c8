// DumpProbe.cpp - a child process for the driver's tests. The driver reads its environment once
// per process, so each case that changes the environment runs in a process of its own.
//
//   DumpProbe asm <file>   builds a float-vector kernel, assembly to <file>, LLVM to <file>.ll
//   DumpProbe platforms    prints "<platform>|<platform named by each device>" for every platform
//   DumpProbe gpu-probe    probes for a graphics device between two contexts' lives, then builds
//                          on the context that is left; prints what the probe gave
#include "ClObjects.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace Zavik::OpenCL::Driver::Testing;

namespace {

int buildWithAssembly(const std::string& path) {
    const char* source = "kernel void axpy(global float8* y, global const float8* x, float a)\n"
                         "{\n"
                         "    size_t i = get_global_id(0);\n"
                         "    y[i] = a * x[i] + y[i];\n"
                         "}\n";
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    cl_int status = clGetPlatformIDs(1, &platform, nullptr);
    if (status == CL_SUCCESS) {
        status = clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &device, nullptr);
    }
    if (status != CL_SUCCESS) {
        std::printf("no device: %d\n", status);
        return 1;
    }
    Context context(clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status));
    Program program(clCreateProgramWithSource(context.get(), 1, &source, nullptr, &status));
    const std::string options = "-dump-opt-asm=\"" + path + "\" -dump-opt-llvm=\"" + path + ".ll\"";
    status = clBuildProgram(program.get(), 1, &device, options.c_str(), nullptr, nullptr);
    if (status != CL_SUCCESS) {
        std::printf("build failed: %d\n%s\n", status, buildLog(program.get(), device).c_str());
        return 1;
    }
    return 0;
}

int listPlatforms() {
    for (cl_platform_id platform : allPlatforms()) {
        std::string line = platformName(platform);
        cl_uint count = 0;
        clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &count);
        std::vector<cl_device_id> devices(count);
        clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, count, devices.data(), nullptr);
        for (cl_device_id device : devices) {
            cl_platform_id owner = nullptr;
            clGetDeviceInfo(device, CL_DEVICE_PLATFORM, sizeof owner, &owner, nullptr);
            line += "|" + (owner ? platformName(owner) : std::string("(none)"));
        }
        std::printf("%s\n", line.c_str());
    }
    return 0;
}

const char* kIndexSource = "kernel void k(global int* o) { o[get_global_id(0)] = 3; }";

// An application's probe for a graphics device by type, with a context made before it and one
// released after it: the context left must still build.
int probeForGpuBetweenContexts() {
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    cl_int status = clGetPlatformIDs(1, &platform, nullptr);
    if (status == CL_SUCCESS) {
        status = clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &device, nullptr);
    }
    if (status != CL_SUCCESS) {
        std::printf("no device: %d\n", status);
        return 1;
    }
    Context first(clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status));
    Context second(clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status));
    const cl_context_properties properties[] = {
        CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platform), 0};
    status = CL_SUCCESS;
    cl_context gpu =
        clCreateContextFromType(properties, CL_DEVICE_TYPE_GPU, nullptr, nullptr, &status);
    std::printf("gpu context: %s, status %d\n", gpu ? "made" : "null", status);
    if (gpu) {
        clReleaseContext(gpu);
    }
    second.reset();
    Program program(clCreateProgramWithSource(first.get(), 1, &kIndexSource, nullptr, &status));
    status = clBuildProgram(program.get(), 1, &device, nullptr, nullptr, nullptr);
    std::printf("build: %d\n", status);
    return status == CL_SUCCESS ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "asm") == 0) {
        return buildWithAssembly(argv[2]);
    }
    if (argc == 2 && std::strcmp(argv[1], "platforms") == 0) {
        return listPlatforms();
    }
    if (argc == 2 && std::strcmp(argv[1], "gpu-probe") == 0) {
        return probeForGpuBetweenContexts();
    }
    std::printf("usage: DumpProbe asm <file> | platforms | gpu-probe\n");
    return 2;
}
