// OfflineCompilerBackend.cpp - the CPU back end's instruction set, the LLVM tools around a build,
// and reading and writing the build's files.
#include "OfflineCompiler.h"

#include "OutputFile.h"

#include "common/CpuArchNames.h"
#include "common/HostFiles.h"
#include "common/HostStrings.h"
#include "common/Paths.h"
#include "common/RunProgram.h"
#include "cpudetect/CPUDetect.h"

#include <cctype>
#include <cstdlib>
#include <exception>
#include <filesystem>

namespace fs = std::filesystem;

namespace Zavik::OpenCL::Tools {

using Utils::CPUDetect;

// Chooses the CPU instruction set for a build, runs the LLVM tools on its dumps and reads and
// writes its files. SetBackendCompilerArgs puts the choice into the environment before the runtime
// is used and resets an unknown m_simd to the default, which CombineArgs later relies on.
// CombineArgs fills m_llcArgs, so it must run before MakeAssemblyWithLlc, which passes them to llc
// and loads the assembly it wrote. A tool that is missing or fails is logged and does not change
// the build result.
const std::vector<std::string> kIsaNames = {
    "Advanced Vector Extension 2 (AVX2)",
    "Advanced Vector Extension (AVX)",
    "Streaming SIMD Extension 4.2 (SSE4.2)",
    "Supplemental Streaming SIMD Extensions 3 (SSSE3)",
};

namespace {

// The code generator's name of the coprocessor's architecture.
constexpr char kCoprocessorArch[] = "x86-64";

} // namespace

// Tests from strongest to weakest, so the first hit is the best set the processor has. The indexes
// depend on the order of kIsaNames, here and in SetBackendCompilerArgs.
std::string OfflineCompiler::GetDefaultSIMDAsString() const {
    const CPUDetect& cpu = CPUDetect::GetInstance();
    if (cpu.IsFeatureSupported(Utils::CFS_AVX2)) {
        return kIsaNames[0];
    }
    if (cpu.IsFeatureSupported(Utils::CFS_AVX)) {
        return kIsaNames[1];
    }
    if (cpu.IsFeatureSupported(Utils::CFS_SSE42)) {
        return kIsaNames[2];
    }
    if (cpu.IsFeatureSupported(Utils::CFS_SSSE3)) {
        return kIsaNames[3];
    }
    return "Unknown SIMD";
}

// Returns the feature's own enumerator value, or 0 when none of the four is supported. CombineArgs
// compares it with AVX2 only.
int OfflineCompiler::GetCPUArchType() const {
    const CPUDetect& cpu = CPUDetect::GetInstance();
    for (Utils::ECPUFeatureSupport feature :
         {Utils::CFS_AVX2, Utils::CFS_AVX, Utils::CFS_SSE42, Utils::CFS_SSE41}) {
        if (cpu.IsFeatureSupported(feature)) {
            return feature;
        }
    }
    return 0;
}

int OfflineCompiler::SetBackendCompilerArgs() {
    const char* variable = m_oldCpuRuntime ? kCpuArchVariableOldRuntime : kCpuArchVariable;
    std::string label;
    const char* cpuName = nullptr;
    switch (m_simd) {
    case RYX_SIMD_SSE42:
        label = kIsaNames[2];
        cpuName = kCpuNameSSE42;
        break;
    case RYX_SIMD_SSSE3:
        label = kIsaNames[3];
        cpuName = kCpuNameSSSE3;
        break;
    case RYX_SIMD_AVX:
        label = kIsaNames[1];
        cpuName = kCpuNameAVX;
        break;
    case RYX_SIMD_AVX2:
        label = kIsaNames[0];
        cpuName = kCpuNameAVX2;
        break;
    default:
        // Any other value ends as the default. cpuName stays null, so the variable is removed
        // below and a value inherited from the calling environment cannot force an instruction
        // set.
        label = "Default (" + GetDefaultSIMDAsString() + ")";
        m_simd = RYX_SIMD_DEFAULT;
        break;
    }
    const int result = cpuName != nullptr ? ::setenv(variable, cpuName, 1) : ::unsetenv(variable);
    if (result == 0) {
        LOG("Setting target instruction set architecture to: " + label);
        return 0;
    }
    LOG("Failed to set target instruction set architecture to: " + label);
    // setenv and unsetenv report failure as -1, so the caller stops on either path below; the log
    // shows the value still in force if there is one.
    if (const char* current = std::getenv(variable)) {
        LOG(std::string("Using: ") + current);
        return result;
    }
    LOG("Failed to read\\write environment variable.");
    return -1;
}

// Builds llc's arguments with the input first and the output last.
void OfflineCompiler::CombineArgs(const std::string& llvmPath, const std::string& asmPath) {
    m_llcArgs.clear();
    m_llcArgs.push_back(llvmPath);
    if (m_device == OCL_DEVICE_CPU) {
        if (m_simd == RYX_SIMD_SSE42) {
            m_llcArgs.push_back(std::string("-mcpu=") + kCpuNameSSE42);
        } else if (m_simd == RYX_SIMD_SSSE3) {
            m_llcArgs.push_back(std::string("-mcpu=") + kCpuNameSSSE3);
        } else if (m_simd == RYX_SIMD_AVX) {
            m_llcArgs.push_back(std::string("-mcpu=") + kCpuNameAVX);
        } else if (m_simd == RYX_SIMD_AVX2 || GetCPUArchType() == Utils::CFS_AVX2) {
            m_llcArgs.push_back(std::string("-mcpu=") + kCpuNameAVX2);
            m_llcArgs.push_back("-mattr=avx2");
        }
    } else {
        m_llcArgs.push_back("-mtriple=x86_64-pc-linux");
        m_llcArgs.push_back(std::string("-march=") + kCoprocessorArch);
        m_llcArgs.push_back("-mcpu=kvt");
    }
    m_llcArgs.push_back("-o=" + asmPath);
}

void OfflineCompiler::MakeAssemblyWithLlc() {
    std::string llc;
    // An exception during the search is treated like a tool that was not found.
    try {
        llc = GetProgramFullPath("llc", m_programPath, true);
    } catch (const std::exception&) {
    }
    if (llc.empty()) {
        LOG("Failed to load LLVM compiler");
        LOG("Try to reinstall Zavik Solvra");
        LOG("Failed to generate assembly code from llvm code");
        return;
    }
    std::vector<std::string> argv{llc};
    argv.insert(argv.end(), m_llcArgs.begin(), m_llcArgs.end());
    // On failure m_asmText is left as it was, and nothing is read from the output path.
    if (RunProgram(argv) != 0) {
        LOG("Execution LLVM compiler failed");
        LOG("Failed to generate assembly code from llvm code");
        return;
    }
    m_asmText = ReadTemporaryFile(m_tmpAsmPath);
    ConvertLineEnding(m_asmText);
}

std::string OfflineCompiler::TranslateBinaryLLVM2TextIfNeeded(const std::string& dumpPath,
                                                              const std::string& text) {
    // Only text that starts with "BC" and has no readable target triple goes to the disassembler.
    // Empty text fails the first test and is returned as is.
    if (text.compare(0, 2, "BC") != 0 || text.find("target triple = ") != std::string::npos) {
        return text;
    }
    // A search that meets a path it cannot examine has not found the tool either.
    std::string disassembler;
    try {
        disassembler = GetProgramFullPath("llvm-dis", m_programPath, true);
    } catch (const std::exception&) {
    }
    if (disassembler.empty()) {
        LOG("Failed to load LLVM disassembler.");
        LOG("Try to reinstall Zavik Solvra.");
        return text;
    }
    // A name of this run only, so that no other run's text can be taken for this one.
    const std::string textPath = GetTempDir() + "LLVMCodeTempFile-" + NewRandomUuid() + ".tmp";
    RemoveFileQuietly(textPath);
    // Starts as the untranslated text, so a failed run still returns what the caller had.
    std::string translated = text;
    if (RunProgram({disassembler, "-o=" + textPath, dumpPath}) != 0) {
        LOG("Failed to translate binary LLVM code to text");
    } else {
        translated = ReadTemporaryFile(textPath);
    }
    RemoveFileQuietly(textPath);
    return translated;
}

namespace {

// Replaces the rest of every line of `text` that starts with `start` (after leading blanks and
// tabs) by `rest`.
void ReplaceLineEnds(std::string& text, const std::string& start, const std::string& rest) {
    std::size_t line = 0;
    while (line < text.size()) {
        std::size_t end = text.find('\n', line);
        if (end == std::string::npos) {
            end = text.size();
        }
        // On a blank line the search runs on into a later line or finds nothing; the check against
        // the line's end rejects both.
        const std::size_t from = text.find_first_not_of(" \t", line);
        if (from < end && text.compare(from, start.size(), start) == 0) {
            text.replace(from + start.size(), end - from - start.size(), rest);
            // The line's length may have changed, so its end is worked out anew. With start "ab: "
            // and rest "q", "ab: xyz" becomes "ab: q", the end moves from 7 to 5 and the next line
            // begins at 6.
            end = from + start.size() + rest.size();
        }
        line = end + 1;
    }
}

} // namespace

// A link has no single source to name, so its texts stay untouched. In the assembly the search
// text already includes the opening quote, which is why the first character of the quoted name is
// dropped. The directive gets the bare file name, while the LLVM lines get the name as given.
void OfflineCompiler::NameOutputsAfterInput() {
    if (m_inputName.empty() || (m_command != RYX_CMD_BUILD && m_command != RYX_CMD_COMPILE)) {
        return;
    }
    // The module's identifier is its file name as the compiler was given it, written as is.
    ReplaceLineEnds(m_llvmText, "; ModuleID = ", "'" + m_inputName + "'");
    ReplaceLineEnds(m_llvmText, "source_filename = ", LlvmQuoted(m_inputName));
    // The one-operand form names the compiled file; the numbered forms belong to debug
    // information.
    ReplaceLineEnds(m_asmText, ".file\t\"",
                    AssemblyQuoted(fs::path(m_inputName).filename().string()).substr(1));
}

std::string OfflineCompiler::ReadFileContent(const std::string& path) {
    return ReadFileContents(path);
}

std::string OfflineCompiler::ReadTemporaryFile(const std::string& path) {
    std::string bytes;
    ReadUserFile(path, bytes);
    return bytes;
}

int OfflineCompiler::WriteBinaryData(const std::string& path, std::string& message) const {
    // There is a value only once Build() has read a binary back. A binary of zero bytes would
    // still count as present.
    if (!m_binaryData) {
        message = "No binary data to write";
        return 8;
    }
    const std::string bytes(m_binaryData->begin(), m_binaryData->end());
    std::string why;
    switch (WriteOutputFile(path, bytes, &why)) {
    case WriteResult::Written:
        return 0;
    case WriteResult::OpenFailed:
        message = "Error opening file '" + path + "': " + why;
        return 8;
    // Shares its branch with default, so every result the switch can meet returns a code and a
    // message.
    case WriteResult::WriteFailed:
    default:
        message = "Error writing file '" + path + "': " + why;
        return 8;
    }
}

} // namespace Zavik::OpenCL::Tools
