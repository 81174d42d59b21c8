// ContainerFuzzer.cpp - the debugger's program-binary container readers over arbitrary bytes.
// The first byte picks the container kind, the rest is the binary. Whatever a reader hands out
// must lie within the binary given. LLVM's own bitcode parser is not ours to fuzz: a binary is
// converted to a module (and back, and read again) only when the bitcode its container leads to
// is the valid module the corpus carries.
#include "debugger/ProgramBinary.h"
#include "debugger/ProgramElf.h"

#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

using namespace Zavik::OpenCL::Tools;
using ProgramElf::ElfReader;

namespace {

// The bitcode of the module the corpus's containers hold (the raw corpus entry without its kind
// byte).
std::string g_reference;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "container reader: %s\n", what);
    __builtin_trap();
}

void requireInside(const void* data, uint64_t size, const char* image, uint64_t imageSize,
                   const char* what) {
    const auto* at = static_cast<const char*>(data);
    if (at < image || at > image + imageSize || size > uint64_t(image + imageSize - at)) {
        fail(what);
    }
}

void readElf(const char* image, uint64_t size) {
    ElfReader* reader = ElfReader::Create(image, size);
    if (reader == nullptr) {
        return;
    }
    const unsigned sections = reader->GetElfHeader()->e_shnum;
    for (unsigned i = 0; i <= sections && i < 1024; ++i) {
        (void)reader->GetSectionHeader(i);
        const void* data = nullptr;
        unsigned int dataSize = 0;
        if (reader->GetSectionData(i, data, dataSize) == 0) {
            requireInside(data, dataSize, image, size, "section data outside the image");
        }
        if (const char* name = reader->GetSectionName(i)) {
            requireInside(name, std::strlen(name) + 1, image, size, "section name outside");
        }
    }
    for (const char* name : {ELF_BUILD_OPTIONS_SECTION, ELF_LLVM_OBJECT_SECTION, ""}) {
        const void* data = nullptr;
        unsigned int dataSize = 0;
        if (reader->GetSectionData(name, data, dataSize) == 0) {
            requireInside(data, dataSize, image, size, "named section outside the image");
        }
    }
    ElfReader::Delete(reader);
}

// The bitcode the container of `type` leads to, as the conversion would take it.
std::string bitcodeOf(const char* binary, unsigned long size, int type) {
    unsigned long length = size;
    if (type == DVT_CLPC || type == DVT_CLPC_2013) {
        const char* bitcode =
            type == DVT_CLPC ? skipHeader(binary, length) : skipHeader3(binary, length);
        if (bitcode == nullptr) {
            return {};
        }
        requireInside(bitcode, length, binary, size, "bitcode behind the header outside");
        return std::string(bitcode, length);
    }
    if (type == DVT_MURV_ELF) {
        std::unique_ptr<char[]> object = murvGetRawBinary(binary, length);
        return object ? std::string(object.get(), length) : std::string();
    }
    return std::string(binary, size);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::ifstream in(FUZZ_CONTAINER_REFERENCE, std::ios::binary);
    const std::string entry((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (entry.size() < 2) {
        fail("the reference module is missing");
    }
    g_reference = entry.substr(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const int type = data[0] % 5; // 4: a kind outside the known ones, read as bare bitcode
    const unsigned long length = size - 1;
    std::unique_ptr<char[]> binary(new char[length > 0 ? length : 1]);
    std::memcpy(binary.get(), data + 1, length);

    readElf(binary.get(), length);
    const std::string bitcode = bitcodeOf(binary.get(), length, type);
    if (bitcode != g_reference) {
        return 0;
    }

    static llvm::LLVMContext context;
    std::unique_ptr<llvm::Module> module =
        oclBinary2module(binary.get(), length, static_cast<DriverVersionType>(type), context);
    if (!module) {
        fail("the reference module in a sound container was not read");
    }
    unsigned long writtenSize = 0;
    std::unique_ptr<char[]> written =
        module2oclBbinary(*module, writtenSize, static_cast<DriverVersionType>(type));
    if (type == 4) {
        if (written) {
            fail("a binary was written for an unknown container kind");
        }
        return 0;
    }
    if (!written) {
        fail("the module was not written back into its container");
    }
    readElf(written.get(), writtenSize);
    if (!oclBinary2module(written.get(), writtenSize, static_cast<DriverVersionType>(type),
                          context)) {
        fail("a written container does not read back");
    }
    return 0;
}
