/* debugger_bench_host.c - the host side of the peer debugger's runs: builds one kernel from the
 * source file given, launches it once over a one-dimensional range and prints how long the
 * launch took to finish ("ELAPSED <ms>" on standard error). Run under the peer's interactive
 * debugger, that time is the kernel's run under the debugger's commands. */
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double milliseconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s SOURCE GLOBAL LOCAL\n", argv[0]);
        return 2;
    }
    FILE* file = fopen(argv[1], "rb");
    if (!file)
        return 2;
    static char source[65536];
    const size_t length = fread(source, 1, sizeof(source) - 1, file);
    fclose(file);
    source[length] = 0;
    size_t global = (size_t)atol(argv[2]);
    size_t local = (size_t)atol(argv[3]);

    cl_platform_id platform;
    cl_device_id device;
    cl_int status = clGetPlatformIDs(1, &platform, NULL);
    status |= clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, NULL);
    cl_context context = clCreateContext(NULL, 1, &device, NULL, NULL, &status);
    cl_command_queue queue = clCreateCommandQueue(context, device, 0, &status);
    const char* text = source;
    cl_program program = clCreateProgramWithSource(context, 1, &text, NULL, &status);
    if (clBuildProgram(program, 1, &device, "", NULL, NULL) != CL_SUCCESS) {
        fprintf(stderr, "build failed\n");
        return 1;
    }
    cl_kernel kernel = clCreateKernel(program, "k", &status);
    cl_mem buffer =
        clCreateBuffer(context, CL_MEM_READ_WRITE, global * sizeof(cl_int), NULL, &status);
    clSetKernelArg(kernel, 0, sizeof(buffer), &buffer);

    const double start = milliseconds();
    status = clEnqueueNDRangeKernel(queue, kernel, 1, NULL, &global, &local, 0, NULL, NULL);
    clFinish(queue);
    fprintf(stderr, "ELAPSED %.3f\n", milliseconds() - start);

    clReleaseMemObject(buffer);
    clReleaseKernel(kernel);
    clReleaseProgram(program);
    clReleaseCommandQueue(queue);
    clReleaseContext(context);
    return status == CL_SUCCESS ? 0 : 1;
}
