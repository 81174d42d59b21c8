// ryx64_runtime_bench.cpp - what `ryx64 -cmd=build` costs next to the runtime's own build of the
// same file with the same options.
//
// For each kernel file, side by side and interleaved, every run on an empty kernel cache of its
// own (as the first build of a source the user just wrote): `ryx64 -cmd=build -input=<file>
// -bo=<options>`, against a bare clBuildProgram of the file's text with the same options on the
// kit's platform, in a process of its own (this program run with --cl-build), so that both sides
// pay the same process and platform start-up. Prints, for each file, the medians of the elapsed
// and the processor time and their ratios, then the median and the largest ratio over the files.
//
// Usage: ryx64_runtime_bench [--kit DIR] [--rounds N] [FILE[:OPTIONS]...]
// A file's options may also stand in FILE.opts beside it (one line). Without files, the kit's own
// fixtures of realistic size and shape are measured.
#include "common/RunProgram.h"

#include <CL/cl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Zavik::OpenCL::Tools::RunProgram;

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One clBuildProgram of the file's text on the first platform with `options`; 0 when it built.
int BuildWithTheRuntime(const char* path, const char* options) {
    const std::string source = ReadText(path);
    cl_platform_id platform = nullptr;
    cl_uint count = 0;
    if (clGetPlatformIDs(1, &platform, &count) != CL_SUCCESS || count == 0) {
        return 2;
    }
    cl_device_id device = nullptr;
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &device, nullptr) != CL_SUCCESS) {
        return 3;
    }
    cl_int err = CL_SUCCESS;
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
    if (err != CL_SUCCESS) {
        return 4;
    }
    const char* text = source.c_str();
    cl_program program = clCreateProgramWithSource(context, 1, &text, nullptr, &err);
    const int result = err == CL_SUCCESS && clBuildProgram(program, 1, &device, options, nullptr,
                                                           nullptr) == CL_SUCCESS
                           ? 0
                           : 5;
    if (program) {
        clReleaseProgram(program);
    }
    clReleaseContext(context);
    return result;
}

double ChildProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Cost {
    double wall = 0;
    double processor = 0;
};

// One run of `argv` on a new, empty kernel cache: its elapsed and processor seconds.
Cost ColdRun(const std::vector<std::string>& argv, const fs::path& cache) {
    fs::remove_all(cache);
    fs::create_directories(cache);
    setenv("POCL_CACHE_DIR", cache.c_str(), 1);
    const double processorBefore = ChildProcessorSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::string errors;
    const int status = RunProgram(argv, &errors);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double processor = ChildProcessorSeconds() - processorBefore;
    fs::remove_all(cache);
    if (status != 0) {
        std::fprintf(stderr, "failed (%d): %s\n%s\n", status, argv.front().c_str(), errors.c_str());
        std::exit(1);
    }
    return {seconds, processor};
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Cost MedianCost(const std::vector<Cost>& costs) {
    std::vector<double> wall, processor;
    for (const Cost& cost : costs) {
        wall.push_back(cost.wall);
        processor.push_back(cost.processor);
    }
    return {Median(wall), Median(processor)};
}

struct Kernel {
    std::string path;
    std::string options;
};

// "FILE:OPTIONS", or FILE with its options in FILE.opts when there is one.
Kernel KernelOf(const std::string& argument) {
    const auto colon = argument.find(':');
    if (colon != std::string::npos) {
        return {argument.substr(0, colon), argument.substr(colon + 1)};
    }
    std::string options = ReadText(argument + ".opts");
    options = options.substr(0, options.find('\n'));
    return {argument, options};
}

struct Figures {
    Cost runtime, ryx64;
};

Figures Measure(const Kernel& kernel, const std::string& kit, int rounds, const fs::path& out) {
    const std::string self = fs::canonical("/proc/self/exe").string();
    // The log goes to a file, which tells whether the build succeeded.
    const std::string log = (out / "ryx64.log").string();
    std::vector<std::string> ryx64 = {kit + "/bin/ryx64", "-cmd=build", "-input=" + kernel.path,
                                      "-output=" + log};
    if (!kernel.options.empty()) {
        ryx64.push_back("-bo=" + kernel.options);
    }
    const std::vector<std::string> runtime = {self, "--cl-build", kernel.path, kernel.options};
    std::vector<Cost> runtimeCosts, ryx64Costs;
    for (int i = 0; i < rounds; ++i) {
        // Alternating which side goes first, so that neither always finds the machine as the
        // other left it.
        if (i % 2 == 0) {
            runtimeCosts.push_back(ColdRun(runtime, out / "cache"));
        }
        ryx64Costs.push_back(ColdRun(ryx64, out / "cache"));
        const std::string printed = ReadText(log);
        if (printed.find("Build succeeded!") == std::string::npos) {
            std::fprintf(stderr, "ryx64 did not build %s:\n%s\n", kernel.path.c_str(),
                         printed.c_str());
            std::exit(1);
        }
        if (i % 2 == 1) {
            runtimeCosts.push_back(ColdRun(runtime, out / "cache"));
        }
    }
    return {MedianCost(runtimeCosts), MedianCost(ryx64Costs)};
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--cl-build") {
        return BuildWithTheRuntime(argv[2], argv[3]);
    }
    std::string kit = BENCH_KIT_DIR;
    int rounds = 9;
    std::vector<Kernel> kernels;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--kit" && i + 1 < argc) {
            kit = argv[++i];
        } else if (argument == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            kernels.push_back(KernelOf(argument));
        }
    }
    if (kernels.empty()) {
        for (const char* fixture : {BENCH_FIXTURES}) {
            kernels.push_back(KernelOf(fixture));
        }
    }
    const fs::path out =
        fs::temp_directory_path() / ("ryx64_runtime_bench_" + std::to_string(getpid()));
    fs::create_directories(out);
    setenv("OCL_ICD_VENDORS", (kit + "/etc/OpenCL/vendors").c_str(), 1);

    std::printf("kit: %s (%d rounds, every run on an empty kernel cache)\n", kit.c_str(), rounds);
    std::vector<double> wallRatios, processorRatios;
    for (const Kernel& kernel : kernels) {
        const Figures f = Measure(kernel, kit, rounds, out);
        const double wall = f.ryx64.wall / f.runtime.wall;
        const double processor = f.ryx64.processor / f.runtime.processor;
        wallRatios.push_back(wall);
        processorRatios.push_back(processor);
        std::printf("%s%s%s\n", kernel.path.c_str(),
                    kernel.options.empty() ? "" : "  -bo=", kernel.options.c_str());
        std::printf("  clBuildProgram  median %7.1f ms, processor %7.1f ms\n", f.runtime.wall * 1e3,
                    f.runtime.processor * 1e3);
        std::printf("  ryx64           median %7.1f ms, processor %7.1f ms\n", f.ryx64.wall * 1e3,
                    f.ryx64.processor * 1e3);
        std::printf("  ratio ryx64 / clBuildProgram: %.3f, processor %.3f\n", wall, processor);
    }
    std::printf("over %zu files: median ratio %.3f (target: at most 1.03), largest %.3f (target: "
                "at most 1.10); processor median %.3f, largest %.3f\n",
                kernels.size(), Median(wallRatios),
                *std::max_element(wallRatios.begin(), wallRatios.end()), Median(processorRatios),
                *std::max_element(processorRatios.begin(), processorRatios.end()));
    fs::remove_all(out);
    return 0;
}
