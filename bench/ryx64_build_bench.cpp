// ryx64_build_bench.cpp - how long one offline build of the example kernel takes with the kit,
// next to what a user would run without it.
//
// Both sides run on the same file, interleaved, after warm-up runs (the OpenCL runtime's kernel
// cache is warm): `ryx64 -cmd=build` writing the log, the LLVM text, the assembly and the program
// binary, against `clang-15 -O2 -S -emit-llvm` followed by `llc-15 -O2`. Prints the medians and
// their ratio.
#include "common/RunProgram.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Zavik::OpenCL::Tools::RunProgram;

namespace {

constexpr int kWarmUpRuns = 3;
constexpr int kMeasuredRuns = 15;

double SecondsOf(const std::vector<std::vector<std::string>>& commands) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& argv : commands) {
        if (RunProgram(argv) != 0) {
            std::fprintf(stderr, "failed: %s\n", argv.front().c_str());
            std::exit(1);
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const std::string kit = argc > 1 ? argv[1] : BENCH_KIT_DIR;
    const std::string kernel = argc > 2 ? argv[2] : BENCH_KERNEL;
    const fs::path out = fs::temp_directory_path() / ("ryx64_bench_" + std::to_string(getpid()));
    fs::create_directories(out);
    const std::string o = out.string() + "/";

    // The kit's platform, and a kernel cache of its own so that the warm-up makes it warm.
    setenv("OCL_ICD_VENDORS", (kit + "/etc/OpenCL/vendors").c_str(), 1);
    setenv("POCL_CACHE_DIR", (o + "pocl-cache").c_str(), 1);

    const std::vector<std::vector<std::string>> kitBuild = {
        {kit + "/bin/ryx64", "-cmd=build", "-input=" + kernel, "-output=" + o + "k.log",
         "-llvm=" + o + "k.ll", "-asm=" + o + "k.asm", "-ir=" + o + "k.ir"}};
    const std::vector<std::vector<std::string>> plainBuild = {
        {BENCH_CLANG, "-O2", "-S", "-emit-llvm", kernel, "-o", o + "plain.ll"},
        {BENCH_LLC, "-O2", o + "plain.ll", "-o", o + "plain.s"}};

    for (int i = 0; i < kWarmUpRuns; ++i) {
        SecondsOf(kitBuild);
        SecondsOf(plainBuild);
    }
    std::vector<double> kitTimes, plainTimes;
    for (int i = 0; i < kMeasuredRuns; ++i) {
        kitTimes.push_back(SecondsOf(kitBuild));
        plainTimes.push_back(SecondsOf(plainBuild));
    }
    fs::remove_all(out);

    const double kitMedian = Median(kitTimes);
    const double plainMedian = Median(plainTimes);
    std::printf("kernel: %s (%d runs each, after %d warm-up runs)\n", kernel.c_str(), kMeasuredRuns,
                kWarmUpRuns);
    std::printf("ryx64 -cmd=build -llvm -asm -ir          median %7.1f ms\n", kitMedian * 1e3);
    std::printf("clang-15 -O2 -S -emit-llvm + llc-15 -O2  median %7.1f ms\n", plainMedian * 1e3);
    std::printf("ratio ryx64 / clang+llc: %.2f (target: at most 1.50)\n", kitMedian / plainMedian);
    return 0;
}
