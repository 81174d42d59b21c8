// CodeDumps.cpp - the optimised LLVM text and the assembly of a built program, for the user.
#include "CodeDumps.h"

#include "Spawn.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace Zavik::OpenCL::Driver {

namespace {

// A private directory for one dump, removed with everything in it when the dump ends.
class ScratchDirectory {
public:
    ScratchDirectory() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = (base && base[0] == '/') ? base : "/tmp";
        pattern += "/zavikocl-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data())) {
            m_path = buffer.data();
        }
    }
    ~ScratchDirectory() {
        for (const std::string& file : m_files) {
            std::remove(file.c_str());
        }
        if (!m_path.empty()) {
            rmdir(m_path.c_str());
        }
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    bool ok() const { return !m_path.empty(); }
    std::string file(const char* name) {
        m_files.push_back(m_path + "/" + name);
        return m_files.back();
    }

private:
    std::string m_path;
    std::vector<std::string> m_files;
};

bool writeFile(const std::string& path, const char* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
    out.close();
    return !out.fail();
}

bool readFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

std::string retargetModuleText(const std::string& text, const std::string& cpu) {
    static const std::string cpuKey = "\"target-cpu\"=\"";
    static const std::string droppedKeys[] = {" \"target-features\"=\"", " \"tune-cpu\"=\""};
    std::string result;
    result.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        if (text.compare(at, cpuKey.size(), cpuKey) == 0) {
            const size_t end = text.find('"', at + cpuKey.size());
            if (end != std::string::npos) {
                result += cpuKey + cpu + "\"";
                at = end + 1;
                continue;
            }
        }
        bool dropped = false;
        for (const std::string& key : droppedKeys) {
            if (text.compare(at, key.size(), key) == 0) {
                const size_t end = text.find('"', at + key.size());
                if (end != std::string::npos) {
                    at = end + 1;
                    dropped = true;
                    break;
                }
            }
        }
        if (!dropped) {
            result += text[at++];
        }
    }
    return result;
}

std::string writeCodeDumps(const unsigned char* bitcode, size_t size, const DumpRequestPaths& paths,
                           const std::string& cpu, const DumpTools& tools) {
    if (paths.llvmPath.empty() && paths.asmPath.empty()) {
        return {};
    }
    ScratchDirectory scratch;
    if (!scratch.ok()) {
        return "cannot create a temporary directory";
    }
    const std::string moduleFile = scratch.file("program.bc");
    const std::string textFile = scratch.file("program.ll");
    if (!writeFile(moduleFile, reinterpret_cast<const char*>(bitcode), size)) {
        return "cannot write a temporary file";
    }
    if (!runQuietly({tools.disassembler, "-o", textFile, moduleFile})) {
        return "the LLVM disassembler failed";
    }
    std::string text;
    if (!readFile(textFile, text)) {
        return "cannot read the LLVM disassembly";
    }
    if (!paths.llvmPath.empty() && !writeFile(paths.llvmPath, text.data(), text.size())) {
        return "cannot write " + paths.llvmPath;
    }
    if (paths.asmPath.empty()) {
        return {};
    }
    std::vector<std::string> argv = {tools.codeGenerator, "-O2"};
    std::string input = textFile;
    if (!cpu.empty()) {
        const std::string retargeted = retargetModuleText(text, cpu);
        input = scratch.file("codegen.ll");
        if (!writeFile(input, retargeted.data(), retargeted.size())) {
            return "cannot write a temporary file";
        }
        argv.push_back("-mcpu=" + cpu);
    }
    argv.insert(argv.end(), {"-o", paths.asmPath, input});
    if (!runQuietly(argv)) {
        return "the LLVM code generator failed";
    }
    return {};
}

} // namespace Zavik::OpenCL::Driver
