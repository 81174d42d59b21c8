// values_csv_bench.cpp - big values CSV files, side by side in one run:
//   writer: a float array of 16,777,216 values written as a values CSV file, against a plain
//           std::to_chars loop (general notation, 6 significant digits) writing the same text
//           (ratio = loop time / writer time, the share of the loop's speed; target >= 0.8);
//   reader: the same file read into a float array, against a plain std::from_chars loop over the
//           file's text (ratio = loop time / reader time; target >= 0.8), with the reader's peak
//           memory beside the array's own size;
//   analysis: scale(a, b, s) over the 16,777,216 floats of that file, local size chosen
//           automatically (14 configurations), one iteration, over the wire: the file read into
//           the buffer, the upload and the analysis with its output dumps (the figure alone, for
//           the record). `values_csv_bench files` skips it.
#include "WireBench.h"

#include "common/KitError.h"
#include "engine/VornakBufferVariable.h"
#include "engine/VornakUniformVariable.h"
#include "protocol/ResultsBlock.h"
#include "typedvalues/VornakTypedVariable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace ServerTesting;
using namespace Zavik::OpenCL::Tools;
using Clock = std::chrono::steady_clock;

namespace {

// 2^24 values, so a float array takes 67,108,864 bytes (64 MiB). The samples, both file loops, the
// arrays and the analysis share this count, and the memcmp checks rely on it.
constexpr unsigned kCount = 16777216;

// Values of the kind a kernel leaves: 2 * a for a spread of magnitudes and signs.
std::vector<float> sampleValues() {
    // The seed is fixed, so each run writes the same text and timings stay comparable between
    // runs.
    std::vector<float> values(kCount);
    uint32_t state = 12345;
    for (float& value : values) {
        // The product wraps modulo 2^32 by unsigned arithmetic. Dropping the low 8 bits leaves 24,
        // which a float holds exactly, so the quotient stays below 1 and a lies in [-1000, 1000).
        // The first step gives state 87628868, shifted 342300, a about -959.195 and a value of
        // about -1918.3893.
        state = state * 1664525u + 1013904223u;
        const float a = static_cast<float>(state >> 8) / 16777216.0f * 2000.0f - 1000.0f;
        value = 2.0f * a;
    }
    return values;
}

// The caller owns the result and fills it through one of the Initialize overloads: from memory for
// the writer, from the CSV file for the reader.
std::unique_ptr<VornakTypedVariable> floatArray() {
    return std::unique_ptr<VornakTypedVariable>(VornakTypedVariable::Create(
        "v", "float", kCount, VORNAK_FLOAT, 1, "CL_MEM_READ_WRITE", "__global", "NONE", ARG_INPUT));
}

// Sizes the string from fstat first, so the text is read straight into place without regrowing.
// Throws if the file cannot be opened or measured.
std::string readWhole(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) {
        throw std::runtime_error("cannot read " + path);
    }
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    // One read may return fewer bytes than asked for, so the loop goes on from where the last one
    // ended. It stops early at end of file or on an error, and the resize then cuts the text to
    // what arrived.
    while (done < text.size()) {
        const ssize_t n = read(fd, &text[done], text.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    text.resize(done);
    return text;
}

// The baseline writer: one buffer of text, flushed to the file as it fills.
void plainToCharsLoop(const std::vector<float>& values, const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot create " + path);
    }
    std::vector<char> buffer(1 << 20);
    char* p = buffer.data();
    // The last 64 bytes are a reserve. Each value starts below limit, so its text and newline fit
    // without a check per character: six significant digits need at most 12 characters, as in
    // -1.17549e-38. The to_chars bound of limit + 63 keeps the buffer's last byte for the newline.
    char* const limit = buffer.data() + buffer.size() - 64;
    auto flush = [&] {
        // A short write counts as a failure too, since the rest of the buffer would be missing
        // from the file.
        if (write(fd, buffer.data(), static_cast<size_t>(p - buffer.data())) != p - buffer.data()) {
            throw std::runtime_error("write failed");
        }
        p = buffer.data();
    };
    for (const float value : values) {
        p = std::to_chars(p, limit + 63, value, std::chars_format::general, 6).ptr;
        *p++ = '\n';
        if (p >= limit) {
            flush();
        }
    }
    // Writes the remainder that never reached limit; with nothing left it is a write of 0 bytes,
    // which passes the check.
    flush();
    close(fd);
}

// The baseline reader: the file's text in memory, one std::from_chars per line.
std::vector<float> plainFromCharsLoop(const std::string& path) {
    const std::string text = readWhole(path);
    std::vector<float> values;
    // Reserving up front keeps regrowth and copying out of the timed loop.
    values.reserve(kCount);
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        float value = 0;
        const auto result = std::from_chars(p, end, value);
        if (result.ec != std::errc()) {
            throw std::runtime_error("the baseline reader met a bad number");
        }
        values.push_back(value);
        // from_chars stops at the newline and does not skip leading white space, so the step over
        // it is needed before the next number. An empty line would end in the error above.
        p = result.ptr + 1;
    }
    return values;
}

// Peak resident bytes since the last reset, and the reset itself (Linux's clear_refs).
long residentKiB(const char* field) {
    // The field is passed with its colon and matched at the start of a line. strtol skips the
    // padding and stops before the unit, so "VmHWM:   70000 kB" gives 70000. A missing field gives
    // -1.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) {
            return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
        }
    }
    return -1;
}

void resetPeak() {
    // The temporary stream is destroyed at the end of this statement, which flushes it, so the
    // peak is reset before the caller starts its clock.
    std::ofstream("/proc/self/clear_refs") << "5";
}

void compareFiles(const std::string& a, const std::string& b) {
    if (readWhole(a) != readWhole(b)) {
        throw std::runtime_error("the writer's file differs from the baseline's");
    }
}

// Times three runs of each side and keeps the fastest. The contents are checked outside the timed
// spans, and a mismatch throws, so no figures are printed for a side whose output is wrong.
void writerAndReader(const std::string& dir) {
    const std::vector<float> values = sampleValues();
    const std::string writerPath = dir + "writer.csv";
    const std::string loopPath = dir + "loop.csv";
    std::unique_ptr<VornakTypedVariable> array = floatArray();
    array->Initialize(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));

    std::vector<double> writerTimes, loopTimes;
    for (int run = 0; run < 3; ++run) {
        // The old file goes before the clock starts, so its removal is not part of the writer's
        // time.
        std::remove(writerPath.c_str());
        auto start = Clock::now();
        array->DumpOutputToFile(writerPath);
        writerTimes.push_back(seconds(Clock::now() - start));
        start = Clock::now();
        plainToCharsLoop(values, loopPath);
        loopTimes.push_back(seconds(Clock::now() - start));
    }
    // Byte equality shows that both sides did the same work, and lets the reader below use the
    // writer's file as the common input.
    compareFiles(writerPath, loopPath);
    struct stat info {};
    stat(writerPath.c_str(), &info);
    // The loop's time is on top, so a higher ratio means a faster writer: 2.0 s for the loop and
    // 2.5 s for the writer give 0.800.
    std::printf("writer, %u floats (%lld bytes): values CSV writer %.2f s, to_chars loop %.2f s, "
                "ratio %.3f (target >= 0.8)\n",
                kCount, static_cast<long long>(info.st_size), fastest(writerTimes),
                fastest(loopTimes), fastest(loopTimes) / fastest(writerTimes));

    std::vector<double> readerTimes, parseTimes;
    long peakKiB = 0;
    for (int run = 0; run < 3; ++run) {
        std::unique_ptr<VornakTypedVariable> read = floatArray();
        // The current size is noted before the peak is reset, so the later VmHWM minus this is
        // what reading added at its highest point.
        const long before = residentKiB("VmRSS:");
        resetPeak();
        auto start = Clock::now();
        read->Initialize(writerPath, false, false, 0);
        readerTimes.push_back(seconds(Clock::now() - start));
        // Taken before the check below, whose own text and vector would raise the peak. The
        // largest of the three runs is reported.
        peakKiB = std::max(peakKiB, residentKiB("VmHWM:") - before);
        // The comparison is bit for bit. A sample of about -1918.3893 is written as -1918.39 and
        // reads back as a different float, so a difference from the original array alone is no
        // error.
        if (std::memcmp(read->DataPtr(), array->DataPtr(), kCount * sizeof(float)) != 0) {
            // Six digits do not give every float back: compare with what the loop reads.
            const std::vector<float> expected = plainFromCharsLoop(writerPath);
            if (std::memcmp(read->DataPtr(), expected.data(), kCount * sizeof(float)) != 0) {
                throw std::runtime_error("the reader's values differ from the baseline's");
            }
        }
        // Frees the array before the baseline is timed, so the two results are not held in memory
        // together.
        read.reset();
        start = Clock::now();
        const std::vector<float> parsed = plainFromCharsLoop(writerPath);
        parseTimes.push_back(seconds(Clock::now() - start));
    }
    std::printf("reader, %u floats: values CSV reader %.2f s, from_chars loop %.2f s, ratio %.3f "
                "(target >= 0.8); reader's peak memory %.0f MiB for an array of %.0f MiB\n",
                kCount, fastest(readerTimes), fastest(parseTimes),
                fastest(parseTimes) / fastest(readerTimes), peakKiB / 1024.0,
                kCount * sizeof(float) / 1048576.0);
    // The writer's file stays, because the analysis reads it afterwards; main removes it.
    std::remove(loopPath.c_str());
}

const char* const kScaleKernel = R"CL(
__kernel void scale(__global const float* a, __global float* b, float s) {
    size_t i = get_global_id(0);
    b[i] = a[i] * s;
}
)CL";

// Sends the requests in a fixed order, each answer checked before the next goes out, then uploads
// the three arguments and runs the analysis. The server starts before the clock, so its launch is
// not in the total.
void analysis(const std::string& csv) {
    ServerProcess server;
    auto expect = [&](int32_t code, const std::vector<Bytes>& arguments, const std::string& answer,
                      bool prefix = false) {
        expectAnswer(server.port(), code, arguments, answer, prefix);
    };
    const uint64_t cpu = CL_DEVICE_TYPE_CPU;
    const auto start = Clock::now();
    // Only the start of this answer is compared; the other requests must match in full.
    expect(0, {textArg(kScaleKernel), u64Arg(cpu), textArg("")}, "&", true);
    expect(2, {textArg("scale")}, "");
    expect(10, {i32Arg(0)}, "");
    expect(3, {u64Arg(cpu)}, "");
    expect(4, {i32Arg(1)}, "");
    expect(5, {i32Arg(0), textArg(std::to_string(kCount)), textArg("AutoLocalGroupSizeTest")}, "");
    VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30, CL_DEVICE_TYPE_CPU);
    const auto readStart = Clock::now();
    double readTime = 0;
    {
        // The block destroys a once it is sent and before b is made, so the client does not keep
        // both variables.
        VornakBufferVariable a("a", "__global", "NONE", VORNAK_FLOAT, 1, "float", kCount, csv,
                               false, false, ARG_INPUT, "CL_MEM_READ_WRITE", false);
        std::string error;
        a.Initialize(&error, true, 0);
        if (!error.empty()) {
            throw std::runtime_error(error);
        }
        // Stopped before the upload, which therefore counts only in the total.
        readTime = seconds(Clock::now() - readStart);
        expect(6, {i32Arg(0), variableArg(a)}, "");
    }
    {
        VornakBufferVariable b("b", "__global", "NONE", VORNAK_FLOAT, 1, "float", kCount, "", false,
                               true, ARG_OUTPUT, "CL_MEM_READ_WRITE", true);
        std::string error;
        b.Initialize(&error, true, 0);
        // The number ahead of each variable is its position in the kernel's parameter list: a is
        // 0, b is 1, s is 2.
        expect(6, {i32Arg(1), variableArg(b)}, "");
    }
    VornakUniformVariable s("s", "__private", "NONE", VORNAK_FLOAT, 1, "float");
    s.Initialize("2", 0);
    expect(6, {i32Arg(2), variableArg(s)}, "");
    const auto analysisStart = Clock::now();
    const Bytes block = analyseOnCpu(server.port());
    // Taken before the block is decoded, so decoding and cleaning up are not timed.
    const auto end = Clock::now();

    std::vector<KernelAnalysisResults> results;
    uint32_t dimensions = 0, best = 0, worst = 0;
    // The first 4 bytes are left out of both the pointer and the length; the two offsets must
    // change together.
    DecodeAnalysisResultsBlock(reinterpret_cast<const char*>(block.data()) + 4, block.size() - 4,
                               results, dimensions, best, worst);
    std::vector<std::string> dumps;
    for (const KernelAnalysisResults& record : results) {
        for (const auto& output : record.outputPaths) {
            // "N/A" stands in place of a path, so it is neither counted as a dump nor removed.
            if (output.second != "N/A") {
                dumps.push_back(output.second);
            }
        }
    }
    std::printf("analysis over the wire, %u floats, %zu configurations, 1 iteration: %.1f s in all "
                "(values file read %.1f s, analysis call %.1f s, %zu dumps)\n",
                kCount, results.size(), seconds(end - start), readTime,
                seconds(end - analysisStart), dumps.size());
    // The dumps are deleted only after the server has been stopped.
    stopServer(server);
    for (const std::string& dump : dumps) {
        std::remove(dump.c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    try {
        VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30, CL_DEVICE_TYPE_CPU);
        // This is a path prefix, not a directory: process 4242 writes
        // values_csv_bench_4242_writer.csv. The process id keeps runs at the same time apart.
        const std::string dir = tempDir() + "values_csv_bench_" + std::to_string(getpid()) + "_";
        writerAndReader(dir);
        const std::string csv = dir + "writer.csv";
        // Any first argument other than "files" still runs the analysis.
        if (argc < 2 || std::string(argv[1]) != "files") {
            analysis(csv);
        }
        std::remove(csv.c_str());
    } catch (const KitError& error) {
        std::fprintf(stderr, "values CSV benchmark: %s\n", error.text().c_str());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "values CSV benchmark: %s\n", error.what());
        return 1;
    }
    // A ratio below its target is only printed; exit code 1 comes from exceptions alone.
    return 0;
}
