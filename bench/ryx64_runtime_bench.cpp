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
#include "ColdRun.h"
#include "PlatformBuild.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using bench::BuildWithThePlatform;
using bench::ColdRun;
using bench::Cost;
using bench::Median;
using bench::MedianCost;

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
            runtimeCosts.push_back(ColdRun({runtime}, out / "cache"));
        }
        ryx64Costs.push_back(ColdRun({ryx64}, out / "cache"));
        const std::string printed = ReadText(log);
        if (printed.find("Build succeeded!") == std::string::npos) {
            std::fprintf(stderr, "ryx64 did not build %s:\n%s\n", kernel.path.c_str(),
                         printed.c_str());
            std::exit(1);
        }
        if (i % 2 == 1) {
            runtimeCosts.push_back(ColdRun({runtime}, out / "cache"));
        }
    }
    return {MedianCost(runtimeCosts), MedianCost(ryx64Costs)};
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--cl-build") {
        return BuildWithThePlatform(argv[2], argv[3], false);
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
