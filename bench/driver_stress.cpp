// driver_stress.cpp - one process of the driver's stress check (run by driver_stress.sh): rounds
// of a context, a queue, a probe for a graphics device, a program never built before, its kernel
// run and checked, and everything released. Prints each failure; the exit status counts them.
#include <CL/cl.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Counts failed checks rather than failed rounds: one round can add several, and main reads the
// total once at the end.
int g_failures = 0;

// Hands `ok` back so that a caller can print and count a failure and branch on it in one
// expression.
bool check(bool ok, int round, const char* what, cl_int status) {
    if (!ok) {
        std::printf("round %d: %s: %d\n", round, what, status);
        ++g_failures;
    }
    return ok;
}

// Only a failed context ends the round early, since everything later is made from it and nothing
// needs releasing yet. A failed build skips the kernel part but still reaches the releases at the
// end.
void runRound(cl_platform_id platform, cl_device_id device, int round) {
    cl_int status = CL_SUCCESS;
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
    if (!check(status == CL_SUCCESS, round, "context", status)) {
        return;
    }
    cl_command_queue queue = clCreateCommandQueue(context, device, 0, &status);
    check(status == CL_SUCCESS, round, "queue", status);

    const cl_context_properties properties[] = {
        CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platform), 0};
    cl_context gpu =
        clCreateContextFromType(properties, CL_DEVICE_TYPE_GPU, nullptr, nullptr, &status);
    // Here failure is the passing result: the platform must report that it has no GPU device. A
    // context that does come back counts as a failure and still has to be released.
    check(gpu == nullptr && status == CL_DEVICE_NOT_FOUND, round, "graphics probe", status);
    if (gpu) {
        clReleaseContext(gpu);
    }

    // A factor of this process and round: the runtime has never built this program.
    const int factor = static_cast<int>(getpid() % 100000) * 10 + round;
    // For example, process 123456 in round 3 gets 23456 * 10 + 3 = 234563. The last digit keeps
    // rounds 0 to 9 apart within a process.
    const std::string source = "kernel void scale(global int* out)\n"
                               "{\n"
                               "    int i = get_global_id(0);\n"
                               "    out[i] = i * " +
                               std::to_string(factor) +
                               ";\n"
                               "}\n";
    const char* text = source.c_str();
    cl_program program = clCreateProgramWithSource(context, 1, &text, nullptr, &status);
    status = clBuildProgram(program, 1, &device, nullptr, nullptr, nullptr);
    if (check(status == CL_SUCCESS, round, "build", status)) {
        cl_kernel kernel = clCreateKernel(program, "scale", &status);
        // Expected values are zero or positive, so an element still holding -1 after the read
        // cannot pass for a result.
        std::vector<cl_int> out(64, -1);
        cl_mem buffer = clCreateBuffer(context, CL_MEM_WRITE_ONLY, out.size() * sizeof(cl_int),
                                       nullptr, &status);
        const size_t global = out.size();
        // From here each call runs only if the one before succeeded, so `status` keeps the first
        // error for the report.
        status = clSetKernelArg(kernel, 0, sizeof buffer, &buffer);
        if (status == CL_SUCCESS) {
            status = clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, nullptr, 0, nullptr,
                                            nullptr);
        }
        if (status == CL_SUCCESS) {
            // The queue is in order and this read blocks, so the kernel has finished and `out` is
            // filled before the comparison, without a clFinish.
            status = clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, out.size() * sizeof(cl_int),
                                         out.data(), 0, nullptr, nullptr);
        }
        bool right = status == CL_SUCCESS;
        for (size_t i = 0; right && i < out.size(); ++i) {
            right = out[i] == static_cast<cl_int>(i) * factor;
        }
        // When every call succeeded but a value is wrong, the printed status is 0.
        check(right, round, "kernel run", status);
        clReleaseMemObject(buffer);
        clReleaseKernel(kernel);
    }
    clReleaseProgram(program);
    clReleaseCommandQueue(queue);
    clReleaseContext(context);
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::stoi(argv[1]) : 8;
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
    for (int round = 0; round < rounds; ++round) {
        runRound(platform, device, round);
    }
    // The status is 1 however many checks failed, the same as when no device is found.
    return g_failures == 0 ? 0 : 1;
}
