// KeptModule.cpp - the LLVM module a build leaves in the runtime's kernel cache, read whole.
#include "KeptModule.h"

#include "ProgramBinary.h"

#include <fstream>
#include <iterator>

namespace Zavik::OpenCL::Driver {

namespace {

// Retries the read of a bitcode file that another process may be replacing, until one reading
// parses as a complete module. readOnce sorts each attempt into missing, incomplete or whole, and
// readKeptModule loops on that result, calling the caller's wait between attempts. Success hands
// back the bytes and clears the failure text; otherwise the result is empty.
enum class Reading { Whole, Missing, NotWhole };

Reading readOnce(const LlvmApi& llvm, const std::string& path, std::vector<unsigned char>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Reading::Missing;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad() || !isLlvmBitcode(bytes.data(), bytes.size())) {
        return Reading::NotWhole;
    }
    // Only a parse of the whole module tells a cut file from a whole one.
    const BitcodeModule module(llvm, bytes.data(), bytes.size());
    // The parsed module is dropped on return; only the bytes outlive this check.
    return module.get() ? Reading::Whole : Reading::NotWhole;
}

} // namespace

std::vector<unsigned char> readKeptModule(const LlvmApi& llvm, const std::string& path,
                                          int attempts, const std::function<void()>& wait,
                                          std::string& failure) {
    if (!llvm.ready()) {
        failure = "the LLVM library is unavailable";
        return {};
    }
    Reading last = Reading::Missing;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // The pause comes only between readings: 3 attempts wait at most twice, and a first
        // success never waits.
        if (attempt > 0) {
            wait();
        }
        std::vector<unsigned char> bytes;
        last = readOnce(llvm, path, bytes);
        if (last == Reading::Whole) {
            failure.clear();
            return bytes;
        }
    }
    // Only the last reading decides the wording.
    failure =
        std::string(last == Reading::Missing
                        ? "the runtime's file of the built module is missing: "
                        : "the runtime's file of the built module is not whole LLVM bitcode: ") +
        path;
    return {};
}

} // namespace Zavik::OpenCL::Driver
