// build_bench.cpp - what an offline build of a new source costs with the kit, against the
// platform's own build of the same source with the same options.
//
// Every run starts on an empty kernel cache of its own, as the first build of a source the user
// just wrote does. For each source, side by side, interleaved:
//   - `ryx64 -cmd=build` writing the LLVM text and the assembly, against clBuildProgram on the
//     kit's platform with the same dump options, in a process of its own (this program run with
//     --cl-build), so that both sides pay the same process and platform start-up;
//   - the same with the program binary (-ir) as well, against clBuildProgram with the dump options
//     followed by reading the program binary;
//   - the window's Build: the two runs of ryx64 its build driver makes, the build with every
//     output the window shows, then the SPIR outputs (printed with the figures);
//   - clang-15 -O2 -S -emit-llvm followed by llc-15 -O2, for the record.
// Prints the medians of the elapsed and the processor time and the ratios of the ryx64 builds to
// clBuildProgram.
#include "ColdRun.h"
#include "PlatformBuild.h"

#include <CL/cl.h>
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
using bench::MedianCost;

namespace {

constexpr int kMeasuredRuns = 7;

// The medians of one kind of run.
struct Figures {
    Cost platform, without, platformBinary, with, window, plain;
};

// The medians of the runs of one source.
Figures Measure(const std::string& source, const std::string& kit, const fs::path& out) {
    const std::string o = out.string() + "/";
    const std::string ryx64 = kit + "/bin/ryx64";
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::vector<std::vector<std::string>> withoutBinary = {
        {ryx64, "-cmd=build", "-input=" + source, "-output=" + o + "a.log", "-llvm=" + o + "a.ll",
         "-asm=" + o + "a.asm"}};
    const std::vector<std::vector<std::string>> withBinary = {
        {ryx64, "-cmd=build", "-input=" + source, "-output=" + o + "b.log", "-llvm=" + o + "b.ll",
         "-asm=" + o + "b.asm", "-ir=" + o + "b.ir"}};
    // The options ryx64 gives the platform: the dump files and the source's folder.
    const std::string dumps = "-dump-opt-llvm=\"" + o + "p.ll\" -dump-opt-asm=\"" + o +
                              "p.s\" -I \"" + fs::path(source).parent_path().string() + "\"";
    const std::vector<std::vector<std::string>> platformBuild = {
        {self, "--cl-build", source, dumps}};
    const std::vector<std::vector<std::string>> platformBuildAndBinary = {
        {self, "--cl-build-binary", source, dumps}};
    // As the window's build driver composes them for a tab built on this machine's CPU.
    const std::vector<std::vector<std::string>> windowBuild = {
        {ryx64, "-cmd=build", "-input=" + source, "-output=" + o + "w.log", "-llvm=" + o + "w.ll",
         "-ir=" + o + "w.ir", "-asm=" + o + "w.asm"},
        {ryx64, "-cmd=build", "-input=" + source, "-spir32=" + o + "w32.spir",
         "-spir64=" + o + "w64.spir", "-llvm-spir32=" + o + "w32.ll",
         "-llvm-spir64=" + o + "w64.ll"}};
    const std::vector<std::vector<std::string>> plainBuild = {
        {BENCH_CLANG, "-O2", "-S", "-emit-llvm", "-x", "cl", "-cl-std=CL1.2", source, "-o",
         o + "plain.ll"},
        {BENCH_LLC, "-O2", o + "plain.ll", "-o", o + "plain.s"}};

    std::vector<Cost> platform, without, platformBinary, with, window, plain;
    for (int i = 0; i < kMeasuredRuns; ++i) {
        platform.push_back(ColdRun(platformBuild, out / "cache"));
        without.push_back(ColdRun(withoutBinary, out / "cache"));
        platformBinary.push_back(ColdRun(platformBuildAndBinary, out / "cache"));
        with.push_back(ColdRun(withBinary, out / "cache"));
        window.push_back(ColdRun(windowBuild, out / "cache"));
        plain.push_back(ColdRun(plainBuild, out / "cache"));
    }
    return {MedianCost(platform), MedianCost(without), MedianCost(platformBinary),
            MedianCost(with),     MedianCost(window),  MedianCost(plain)};
}

void PrintLine(const char* what, const Cost& cost, const char* note = "") {
    std::printf("  %-46s median %8.1f ms, processor %8.1f ms%s\n", what, cost.wall * 1e3,
                cost.processor * 1e3, note);
}

void PrintRatio(const char* what, const Cost& cost, const Cost& baseline, const char* target) {
    std::printf("  ratio %-40s %.2f, processor %.2f (%s)\n", what, cost.wall / baseline.wall,
                cost.processor / baseline.processor, target);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 &&
        (std::string(argv[1]) == "--cl-build" || std::string(argv[1]) == "--cl-build-binary")) {
        return BuildWithThePlatform(argv[2], argv[3], std::string(argv[1]) == "--cl-build-binary");
    }
    // Optional: another kit (an earlier version's, for a figure before a change), then other
    // sources.
    const std::string kit = argc > 1 ? argv[1] : BENCH_KIT_DIR;
    std::vector<std::string> sources(argv + std::min(argc, 2), argv + argc);
    if (sources.empty()) {
        sources = {BENCH_TILED_SOURCE, BENCH_DEBUG_SOURCE};
    }
    const fs::path out = fs::temp_directory_path() / ("build_bench_" + std::to_string(getpid()));
    fs::create_directories(out);
    setenv("OCL_ICD_VENDORS", (kit + "/etc/OpenCL/vendors").c_str(), 1);

    std::printf("kit: %s (%d runs each, every run on an empty kernel cache)\n", kit.c_str(),
                kMeasuredRuns);
    for (const std::string& source : sources) {
        const Figures f = Measure(source, kit, out);
        std::printf("source: %s\n", source.c_str());
        PrintLine("clBuildProgram with the dump options", f.platform);
        PrintLine("ryx64 -cmd=build -llvm -asm", f.without);
        PrintLine("clBuildProgram with the dumps, then binaries", f.platformBinary);
        PrintLine("ryx64 -cmd=build -llvm -asm -ir", f.with);
        PrintLine("the window's Build (two ryx64 runs)", f.window);
        PrintLine("clang-15 -O2 -S -emit-llvm + llc-15 -O2", f.plain, " (for the record)");
        PrintRatio("ryx64 -llvm -asm / clBuildProgram:", f.without, f.platform,
                   "target: at most 1.05");
        PrintRatio("ryx64 -llvm -asm -ir / clBuildProgram:", f.with, f.platformBinary,
                   "target: at most 1.05");
        PrintRatio("the window's Build / clBuildProgram:", f.window, f.platform, "for the record");
    }
    fs::remove_all(out);
    return 0;
}
