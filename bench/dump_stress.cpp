// dump_stress.cpp - many cold offline builds at once, each of which must leave both dumps whole.
//
// Every build is `ryx64 -cmd=build` of a three-kernel program that takes its helpers from two
// include directories (-bo="-I... -I..."), writing the log, the LLVM text and the assembly, on a
// kernel cache that starts empty. The builds run several at a time while busy threads keep the
// processors loaded. Builds come in groups: each group builds one program, every build of it in a
// process of its own on the same new cache, all at the same moment, so that the runtime's file of
// the program's module is written again under the readers of the group. A build passes when it
// exits 0, its log ends with "Build succeeded!" and both dumps name every kernel of its program;
// otherwise it is counted and shown. Prints the failed builds out of all; exits 1 if any failed.
//
// Usage: dump_stress [kit directory] [groups (32)] [builds per group (3)] [groups at once (3)]
//                    [busy threads (the processor count)]
#include "common/RunProgram.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Zavik::OpenCL::Tools::RunProgram;

namespace {

constexpr int kKernelsPerProgram = 3;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string KernelName(int program, int kernel) {
    return "k" + std::to_string(program) + "_" + std::to_string(kernel);
}

// Program `number`: three kernels with local tiles and barriers, whose helpers come from a header
// in each of the two include directories.
void WriteProgram(const fs::path& dir, int number) {
    fs::create_directories(dir / "inc_a");
    fs::create_directories(dir / "inc_b");
    std::ofstream(dir / "inc_a" / "scale.h")
        << "#define TILE 16\n"
           "inline float scaleOf(float v, int n) { return v * (float)(n + "
        << number << "); }\n";
    std::ofstream(dir / "inc_b" / "mix.h")
        << "inline float mixOf(float a, float b) { return fma(a, 0.25f, b); }\n";
    std::ofstream source(dir / "k.cl");
    source << "#include \"scale.h\"\n#include \"mix.h\"\n";
    for (int k = 0; k < kKernelsPerProgram; ++k) {
        source << "__kernel void " << KernelName(number, k)
               << "(__global const float* in, __global float* out, int n)\n"
                  "{\n"
                  "    __local float tile[TILE];\n"
                  "    const int l = (int)get_local_id(0);\n"
                  "    const int g = (int)get_global_id(0);\n"
                  "    tile[l] = g < n ? scaleOf(in[g], "
               << k
               << ") : 0.0f;\n"
                  "    barrier(CLK_LOCAL_MEM_FENCE);\n"
                  "    float sum = 0.0f;\n"
                  "    for (int i = 0; i < TILE; ++i) {\n"
                  "        sum = mixOf(tile[(l + i) % TILE], sum);\n"
                  "    }\n"
                  "    if (g < n) {\n"
                  "        out[g] = sum;\n"
                  "    }\n"
                  "}\n";
    }
}

// Empty when the build left both dumps whole, else what is wrong with it.
std::string CheckBuild(int status, const fs::path& out, int program) {
    const std::string log = ReadFile(out.string() + ".log");
    std::string problems;
    if (status != 0) {
        problems += "exit status " + std::to_string(status) + "; ";
    }
    const std::string succeeded = "Build succeeded!\n";
    if (log.size() < succeeded.size() ||
        log.compare(log.size() - succeeded.size(), succeeded.size(), succeeded) != 0) {
        problems += "the log does not end with the success line; ";
    }
    const std::string llvm = ReadFile(out.string() + ".ll");
    const std::string assembly = ReadFile(out.string() + ".asm");
    for (int k = 0; k < kKernelsPerProgram; ++k) {
        const std::string name = KernelName(program, k);
        if (llvm.find("@" + name + "(") == std::string::npos) {
            problems +=
                "the LLVM text (" + std::to_string(llvm.size()) + " bytes) lacks " + name + "; ";
        }
        if (assembly.find("\n" + name + ":") == std::string::npos) {
            problems +=
                "the assembly (" + std::to_string(assembly.size()) + " bytes) lacks " + name + "; ";
        }
    }
    if (!problems.empty()) {
        problems += "log:\n" + log;
    }
    return problems;
}

} // namespace

int main(int argc, char** argv) {
    const std::string kit = argc > 1 ? argv[1] : BENCH_KIT_DIR;
    const int groups = argc > 2 ? std::atoi(argv[2]) : 32;
    const int perGroup = argc > 3 ? std::atoi(argv[3]) : 3;
    const int groupsAtOnce = argc > 4 ? std::atoi(argv[4]) : 3;
    const int busyThreads =
        argc > 5 ? std::atoi(argv[5]) : static_cast<int>(std::thread::hardware_concurrency());
    if (groups < 1 || perGroup < 1 || groupsAtOnce < 1 || busyThreads < 0) {
        std::fprintf(stderr, "usage: dump_stress [kit] [groups] [builds per group] "
                             "[groups at once] [busy threads]\n");
        return 2;
    }
    const fs::path work = fs::temp_directory_path() / ("dump_stress_" + std::to_string(getpid()));
    fs::create_directories(work);
    const std::string vendors = "OCL_ICD_VENDORS=" + kit + "/etc/OpenCL/vendors";
    const std::string ryx64 = kit + "/bin/ryx64";

    std::atomic<bool> busy{true};
    std::vector<std::thread> load;
    for (int i = 0; i < busyThreads; ++i) {
        load.emplace_back([&busy] {
            volatile unsigned long spin = 0;
            while (busy.load(std::memory_order_relaxed)) {
                spin = spin + 1;
            }
        });
    }

    std::mutex reportMutex;
    int failed = 0;
    int shown = 0;
    std::atomic<int> nextGroup{0};
    const auto start = std::chrono::steady_clock::now();
    // Each worker takes the next group, writes its program and starts the group's builds together.
    const auto worker = [&] {
        for (int group; (group = nextGroup.fetch_add(1)) < groups;) {
            const fs::path dir = work / ("program" + std::to_string(group));
            WriteProgram(dir, group);
            const std::string cache = "POCL_CACHE_DIR=" + (dir / "cache").string();
            const std::string options =
                "-bo=-I" + (dir / "inc_a").string() + " -I" + (dir / "inc_b").string();
            std::vector<std::thread> builds;
            std::vector<int> statuses(static_cast<size_t>(perGroup), -1);
            for (int b = 0; b < perGroup; ++b) {
                builds.emplace_back([&, b] {
                    const std::string out = (dir / ("out" + std::to_string(b))).string();
                    statuses[static_cast<size_t>(b)] =
                        RunProgram({"env", vendors, cache, ryx64, "-cmd=build",
                                    "-input=" + (dir / "k.cl").string(), "-output=" + out + ".log",
                                    "-llvm=" + out + ".ll", "-asm=" + out + ".asm", options});
                });
            }
            for (std::thread& build : builds) {
                build.join();
            }
            for (int b = 0; b < perGroup; ++b) {
                const std::string problems = CheckBuild(statuses[static_cast<size_t>(b)],
                                                        dir / ("out" + std::to_string(b)), group);
                if (!problems.empty()) {
                    const std::lock_guard<std::mutex> lock(reportMutex);
                    ++failed;
                    if (shown++ < 5) {
                        std::printf("group %d, build %d: %s\n", group, b + 1, problems.c_str());
                    }
                }
            }
            fs::remove_all(dir);
        }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < groupsAtOnce; ++i) {
        workers.emplace_back(worker);
    }
    for (std::thread& w : workers) {
        w.join();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    busy = false;
    for (std::thread& t : load) {
        t.join();
    }
    fs::remove_all(work);

    const int total = groups * perGroup;
    std::printf("dump stress: %d of %d cold builds left a dump without every kernel (%d groups of "
                "%d builds on one new cache each, %d groups at once, %d busy threads, %.0f s)\n",
                failed, total, groups, perGroup, groupsAtOnce, busyThreads, seconds);
    return failed == 0 ? 0 : 1;
}
