// build_bench.cpp - what an offline build of a new source costs with the kit, against the
// platform's own build of the same source.
//
// Every run starts on an empty kernel cache of its own, as the first build of a source the user
// just wrote does. Side by side, interleaved:
//   - `ryx64 -cmd=build` writing the LLVM text and the assembly;
//   - the same with the program binary (-ir) as well;
//   - clBuildProgram alone on the kit's platform, in a process of its own (this program run with
//     --cl-build <source>), so that both sides pay the same process and platform start-up;
//   - the window's Build: the two runs of ryx64 its build driver makes, the build with every
//     output the window shows, then the SPIR outputs (printed with the figures);
//   - clang-15 -O2 -S -emit-llvm followed by llc-15 -O2, for the record.
// Prints the medians and the ratios of the ryx64 builds to clBuildProgram.
#include "common/RunProgram.h"

#include <CL/cl.h>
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

constexpr int kMeasuredRuns = 5;

// One clBuildProgram of the source on the kit's platform; 0 when it built.
int BuildWithThePlatform(const char* path) {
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
    const int result =
        err == CL_SUCCESS && clBuildProgram(program, 1, &device, "", nullptr, nullptr) == CL_SUCCESS
            ? 0
            : 5;
    if (program) {
        clReleaseProgram(program);
    }
    clReleaseContext(context);
    return result;
}

// Seconds the commands take one after the other, each on a new, empty kernel cache.
double ColdSeconds(const std::vector<std::vector<std::string>>& commands, const fs::path& cache) {
    fs::remove_all(cache);
    fs::create_directories(cache);
    setenv("POCL_CACHE_DIR", cache.c_str(), 1);
    const auto start = std::chrono::steady_clock::now();
    for (const auto& argv : commands) {
        if (RunProgram(argv) != 0) {
            std::fprintf(stderr, "failed: %s\n", argv.front().c_str());
            std::exit(1);
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fs::remove_all(cache);
    return seconds;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--cl-build") {
        return BuildWithThePlatform(argv[2]);
    }
    // Optional: another source, and another kit (an earlier version's, for a figure before a
    // change).
    const std::string source = argc > 1 ? argv[1] : BENCH_SOURCE;
    const std::string kit = argc > 2 ? argv[2] : BENCH_KIT_DIR;
    const fs::path out = fs::temp_directory_path() / ("build_bench_" + std::to_string(getpid()));
    fs::create_directories(out);
    const std::string o = out.string() + "/";
    setenv("OCL_ICD_VENDORS", (kit + "/etc/OpenCL/vendors").c_str(), 1);

    const std::string ryx64 = kit + "/bin/ryx64";
    const std::vector<std::vector<std::string>> withoutBinary = {
        {ryx64, "-cmd=build", "-input=" + source, "-output=" + o + "a.log", "-llvm=" + o + "a.ll",
         "-asm=" + o + "a.asm"}};
    const std::vector<std::vector<std::string>> withBinary = {
        {ryx64, "-cmd=build", "-input=" + source, "-output=" + o + "b.log", "-llvm=" + o + "b.ll",
         "-asm=" + o + "b.asm", "-ir=" + o + "b.ir"}};
    // As the window's build driver composes them for a tab built on this machine's CPU.
    const std::vector<std::vector<std::string>> windowBuild = {
        {ryx64, "-cmd=build", "-input=" + source, "-output=" + o + "w.log", "-llvm=" + o + "w.ll",
         "-ir=" + o + "w.ir", "-asm=" + o + "w.asm"},
        {ryx64, "-cmd=build", "-input=" + source, "-spir32=" + o + "w32.spir",
         "-spir64=" + o + "w64.spir", "-llvm-spir32=" + o + "w32.ll",
         "-llvm-spir64=" + o + "w64.ll"}};
    const std::vector<std::vector<std::string>> platformBuild = {
        {fs::canonical("/proc/self/exe").string(), "--cl-build", source}};
    const std::vector<std::vector<std::string>> plainBuild = {
        {BENCH_CLANG, "-O2", "-S", "-emit-llvm", "-x", "cl", "-cl-std=CL1.2", source, "-o",
         o + "plain.ll"},
        {BENCH_LLC, "-O2", o + "plain.ll", "-o", o + "plain.s"}};

    std::vector<double> without, with, window, platform, plain;
    for (int i = 0; i < kMeasuredRuns; ++i) {
        platform.push_back(ColdSeconds(platformBuild, out / "cache"));
        without.push_back(ColdSeconds(withoutBinary, out / "cache"));
        with.push_back(ColdSeconds(withBinary, out / "cache"));
        window.push_back(ColdSeconds(windowBuild, out / "cache"));
        plain.push_back(ColdSeconds(plainBuild, out / "cache"));
    }
    fs::remove_all(out);

    const double platformMedian = Median(platform);
    std::printf("source: %s (%d runs each, every run on an empty kernel cache)\n", source.c_str(),
                kMeasuredRuns);
    std::printf("clBuildProgram alone                     median %8.1f ms\n", platformMedian * 1e3);
    std::printf("ryx64 -cmd=build -llvm -asm              median %8.1f ms\n",
                Median(without) * 1e3);
    std::printf("ryx64 -cmd=build -llvm -asm -ir          median %8.1f ms\n", Median(with) * 1e3);
    std::printf("the window's Build (two ryx64 runs)      median %8.1f ms\n", Median(window) * 1e3);
    std::printf("clang-15 -O2 -S -emit-llvm + llc-15 -O2  median %8.1f ms (for the record)\n",
                Median(plain) * 1e3);
    std::printf("ratio ryx64 -llvm -asm / clBuildProgram:     %.2f (target: at most 1.20)\n",
                Median(without) / platformMedian);
    std::printf("ratio ryx64 -llvm -asm -ir / clBuildProgram: %.2f (target: at most 1.30)\n",
                Median(with) / platformMedian);
    std::printf("ratio the window's Build / clBuildProgram:   %.2f (for the record)\n",
                Median(window) / platformMedian);
    std::printf("the window's Build:\n");
    for (const auto& command : windowBuild) {
        std::string line = " ";
        for (const std::string& word : command) {
            line += " " + word;
        }
        std::printf("%s\n", line.c_str());
    }
    return 0;
}
