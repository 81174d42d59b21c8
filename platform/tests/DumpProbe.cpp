// DumpProbe.cpp - a child process for the driver's tests. The driver reads its environment once
// per process, so each case that changes the environment runs in a process of its own.
//
//   DumpProbe asm <file>   builds a float-vector kernel, assembly to <file>, LLVM to <file>.ll
//   DumpProbe platforms    prints "<platform>|<platform named by each device>" for every platform
//   DumpProbe gpu-probe    probes for a graphics device between two contexts' lives, then builds
//                          on the context that is left; prints what the probe gave
//   DumpProbe threads      prints whether the C library counts the process single-threaded after
//                          platform discovery, then runs event callbacks that allocate on the
//                          runtime's threads while this thread allocates
//   DumpProbe bundle <source file> <file>
//                          builds the source with the runtime underneath the driver, reached
//                          directly, and writes the runtime's own binary of it to <file>: the
//                          binary earlier versions of the kit saved
#include "ClObjects.h"

#include <CL/cl_icd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/single_threaded.h>
#include <thread>
#include <vector>

using namespace Zavik::OpenCL::Driver::Testing;

namespace {

// The first platform's CPU device; says why when there is none.
bool firstCpuDevice(cl_platform_id& platform, cl_device_id& device) {
    cl_int status = clGetPlatformIDs(1, &platform, nullptr);
    if (status == CL_SUCCESS) {
        status = clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &device, nullptr);
    }
    if (status != CL_SUCCESS) {
        std::printf("no device: %d\n", status);
        return false;
    }
    return true;
}

int buildWithAssembly(const std::string& path) {
    const char* source = "kernel void axpy(global float8* y, global const float8* x, float a)\n"
                         "{\n"
                         "    size_t i = get_global_id(0);\n"
                         "    y[i] = a * x[i] + y[i];\n"
                         "}\n";
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    cl_int status = CL_SUCCESS;
    if (!firstCpuDevice(platform, device)) {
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
    cl_int status = CL_SUCCESS;
    if (!firstCpuDevice(platform, device)) {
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

// Allocates and frees blocks of many sizes, as a busy thread of an application does.
void churnHeap() {
    std::vector<void*> blocks;
    for (size_t i = 0; i < 256; ++i) {
        blocks.push_back(std::malloc(16 + (i * 37) % 1024));
    }
    for (void* block : blocks) {
        std::free(block);
    }
}

struct CallbackRecord {
    std::atomic<bool> ran{false};
    std::atomic<bool> onOtherThread{false};
    std::atomic<bool> classesRight{false};
    std::thread::id caller = std::this_thread::get_id();
};

void CL_CALLBACK allocatingCallback(cl_event, cl_int, void* data) {
    auto* record = static_cast<CallbackRecord*>(data);
    churnHeap();
    std::string text = " x\t";
    record->classesRight = std::isspace(text[0]) && std::isalpha(text[1]) && std::isspace(text[2]);
    record->onOtherThread = std::this_thread::get_id() != record->caller;
    record->ran = true;
}

int threadsOfTheCLibrary() {
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    cl_int status = clGetPlatformIDs(1, &platform, nullptr);
    std::printf("single-threaded after discovery: %d\n", int(__libc_single_threaded));
    if (status == CL_SUCCESS) {
        status = clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &device, nullptr);
    }
    if (status != CL_SUCCESS) {
        std::printf("no device: %d\n", status);
        return 1;
    }
    Context context(clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status));
    Queue queue(clCreateCommandQueue(context.get(), device, 0, &status));
    Program program(clCreateProgramWithSource(context.get(), 1, &kIndexSource, nullptr, &status));
    status = clBuildProgram(program.get(), 1, &device, nullptr, nullptr, nullptr);
    Kernel kernel(clCreateKernel(program.get(), "k", &status));
    Buffer buffer(
        clCreateBuffer(context.get(), CL_MEM_READ_WRITE, 64 * sizeof(cl_int), nullptr, &status));
    cl_mem mem = buffer.get();
    clSetKernelArg(kernel.get(), 0, sizeof mem, &mem);
    if (status != CL_SUCCESS) {
        std::printf("set-up failed: %d\n", status);
        return 1;
    }
    // This thread never enters the runtime while it waits, so the callback runs on one of the
    // runtime's threads while this one allocates.
    int onOtherThreads = 0;
    int classesRight = 0;
    const int rounds = 40;
    for (int round = 0; round < rounds; ++round) {
        CallbackRecord record;
        const size_t global = 64;
        // The command waits for a user event, so it cannot complete before its callback is set.
        cl_event gate = clCreateUserEvent(context.get(), &status);
        cl_event event = nullptr;
        if (status == CL_SUCCESS) {
            status = clEnqueueNDRangeKernel(queue.get(), kernel.get(), 1, nullptr, &global, nullptr,
                                            1, &gate, &event);
        }
        if (status == CL_SUCCESS) {
            status = clSetEventCallback(event, CL_COMPLETE, &allocatingCallback, &record);
        }
        if (status == CL_SUCCESS) {
            status = clFlush(queue.get());
        }
        if (status == CL_SUCCESS) {
            status = clSetUserEventStatus(gate, CL_COMPLETE);
        }
        if (gate) {
            clReleaseEvent(gate);
        }
        if (status != CL_SUCCESS) {
            std::printf("round %d failed: %d\n", round, status);
            return 1;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!record.ran && std::chrono::steady_clock::now() < deadline) {
            churnHeap();
        }
        clReleaseEvent(event);
        if (!record.ran) {
            std::printf("round %d: no callback\n", round);
            return 1;
        }
        onOtherThreads += record.onOtherThread ? 1 : 0;
        classesRight += record.classesRight ? 1 : 0;
    }
    clFinish(queue.get());
    std::printf("callbacks on other threads: %d of %d\n", onOtherThreads, rounds);
    std::printf("character classes right: %d of %d\n", classesRight, rounds);
    return 0;
}

int writeRuntimeBundle(const char* sourcePath, const char* path) {
    void* runtime = dlopen(KIT_TEST_RUNTIME_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    using Lookup = void* (*)(const char*);
    auto lookup = runtime
                      ? reinterpret_cast<Lookup>(dlsym(runtime, "clGetExtensionFunctionAddress"))
                      : nullptr;
    auto platforms =
        lookup ? reinterpret_cast<clIcdGetPlatformIDsKHR_fn>(lookup("clIcdGetPlatformIDsKHR"))
               : nullptr;
    cl_platform_id platform = nullptr;
    cl_uint count = 0;
    if (!platforms || platforms(1, &platform, &count) != CL_SUCCESS || count == 0) {
        std::printf("no runtime platform\n");
        return 1;
    }
    const cl_icd_dispatch* cl = nullptr;
    std::memcpy(&cl, platform, sizeof cl);
    std::ifstream in(sourcePath);
    const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const char* text = source.c_str();
    cl_device_id device = nullptr;
    cl_int status = cl->clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &device, nullptr);
    cl_context context = cl->clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
    cl_program program = cl->clCreateProgramWithSource(context, 1, &text, nullptr, &status);
    status = cl->clBuildProgram(program, 1, &device, nullptr, nullptr, nullptr);
    size_t size = 0;
    if (status == CL_SUCCESS) {
        status =
            cl->clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof size, &size, nullptr);
    }
    std::string binary(size, '\0');
    unsigned char* data = reinterpret_cast<unsigned char*>(binary.data());
    if (status == CL_SUCCESS) {
        status = cl->clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof data, &data, nullptr);
    }
    cl->clReleaseProgram(program);
    cl->clReleaseContext(context);
    if (status != CL_SUCCESS) {
        std::printf("bundle: %d\n", status);
        return 1;
    }
    std::ofstream(path, std::ios::binary) << binary;
    return 0;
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
    if (argc == 2 && std::strcmp(argv[1], "threads") == 0) {
        return threadsOfTheCLibrary();
    }
    if (argc == 4 && std::strcmp(argv[1], "bundle") == 0) {
        return writeRuntimeBundle(argv[2], argv[3]);
    }
    std::printf("usage: DumpProbe asm <file> | platforms | gpu-probe | threads | "
                "bundle <source file> <file>\n");
    return 2;
}
