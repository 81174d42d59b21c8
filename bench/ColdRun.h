// ColdRun.h - what the build benchmarks share: programs run one after the other on an empty
// kernel cache, as the first build of a source the user just wrote, with their elapsed and
// processor time, and the medians of such runs.
#pragma once

#include "common/RunProgram.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

struct Cost {
    double wall = 0;
    double processor = 0;
};

// Processor seconds the finished children of this process have used.
inline double ChildProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// What the commands take one after the other, each on a new, empty kernel cache at `cache`
// (POCL_CACHE_DIR): the elapsed seconds and the processor seconds they use, which the load of
// other work on the machine changes less. A command that fails ends the benchmark.
inline Cost ColdRun(const std::vector<std::vector<std::string>>& commands,
                    const std::filesystem::path& cache) {
    std::filesystem::remove_all(cache);
    std::filesystem::create_directories(cache);
    setenv("POCL_CACHE_DIR", cache.c_str(), 1);
    const double processorBefore = ChildProcessorSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (const auto& argv : commands) {
        std::string errors;
        const int status = Zavik::OpenCL::Tools::RunProgram(argv, &errors);
        if (status != 0) {
            std::fprintf(stderr, "failed (%d): %s\n%s\n", status, argv.front().c_str(),
                         errors.c_str());
            std::exit(1);
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double processor = ChildProcessorSeconds() - processorBefore;
    std::filesystem::remove_all(cache);
    return {seconds, processor};
}

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline Cost MedianCost(const std::vector<Cost>& costs) {
    std::vector<double> wall, processor;
    for (const Cost& cost : costs) {
        wall.push_back(cost.wall);
        processor.push_back(cost.processor);
    }
    return {Median(wall), Median(processor)};
}

} // namespace bench
