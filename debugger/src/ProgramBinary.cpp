//===- ProgramBinary.cpp - Program binaries to and from LLVM modules -----===//

#include "debugger/ProgramBinary.h"

#include "debugger/ProgramElf.h"

#include <llvm/ADT/SmallVector.h>
#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/Error.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/raw_ostream.h>

#include <cstring>
#include <limits>
#include <new>

using namespace llvm;

namespace Zavik {
namespace OpenCL {
namespace Tools {

// Converts LLVM modules to program binaries and back, in raw, CLPC and ELF forms. Writing
// serializes the module to bitcode and then puts a header before it or wraps it in an ELF image;
// reading finds the bitcode in the container and parses it. The two directions share file-level
// state: the last composed header, and what the last read learned about an ELF image. An ELF image
// can therefore be written only after oclBinary2module has read one, whose build options it takes
// over. None of this state is locked, so conversions must not overlap.
const char* const ELF_BUILD_OPTIONS_SECTION = "BuildOptions";
const char* const ELF_LLVM_OBJECT_SECTION = "Zavik(R) OpenCL LLVM Object";

namespace {

// The header that the last createHeader or createHeader_2013 composed.
unsigned char g_clpcHeader[CLPC_2013_HEADER_SIZE];

// What the ELF writer needs of the last binary read: whether it was an ELF image, and its build
// options. They are copied at reading time, so the binary need not outlive the conversion.
bool g_lastReadWasElf = false;
std::string g_lastBuildOptions;

// Room reserved up front to spare early reallocations; it is no limit, as the vector grows past
// it.
constexpr unsigned long kBitcodeReserve = 262144;

// Writes the lowest byte first whatever the host's byte order: 0x0102 at width 4 becomes 02 01 00
// 00.
void putLittleEndian(unsigned char* out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t getLittleEndian(const char* in, int width) {
    uint64_t value = 0;
    // The cast to unsigned char keeps a byte such as 0x80 from being sign-extended and setting all
    // the higher bits.
    for (int i = 0; i < width; ++i)
        value |= uint64_t(static_cast<unsigned char>(in[i])) << (8 * i);
    return value;
}

// Fills the shared header and returns its length, 16 + sizeWidth + 6: 26 bytes for a 4-byte size
// field, 30 for an 8-byte one.
int composeHeader(unsigned long size, int sizeWidth) {
    std::memset(g_clpcHeader, 0, sizeof g_clpcHeader);
    std::memcpy(g_clpcHeader, "CLPC", 4);
    putLittleEndian(g_clpcHeader + 4, 1, 4);
    putLittleEndian(g_clpcHeader + 8, 1, 2);
    putLittleEndian(g_clpcHeader + 10, 1, 2);
    putLittleEndian(g_clpcHeader + 12, 0, 4);
    // The size field also counts the 6 tail bytes that follow it, so 100 bytes of bitcode are
    // recorded as 106.
    putLittleEndian(g_clpcHeader + 16, uint64_t(size) + 6, sizeWidth);
    static const unsigned char tail[6] = {1, 1, 0, 0, 0, 1};
    std::memcpy(g_clpcHeader + 16 + sizeWidth, tail, sizeof tail);
    return 16 + sizeWidth + 6;
}

// The bitcode behind a CLPC header whose size field is `sizeWidth` bytes wide.
const char* bitcodeBehindHeader(const char* binary, unsigned long& size, int sizeWidth) {
    const unsigned long headerSize = 16 + sizeWidth + 6;
    const unsigned long available = size;
    // The incoming size is saved first, so each failure below returns null with a size of 0.
    size = 0;
    if (!binary || available < headerSize)
        return nullptr;
    const uint64_t field = getLittleEndian(binary + 16, sizeWidth);
    // Testing for less than 6 first keeps the unsigned subtraction from wrapping. With 126 bytes
    // and a 26-byte header, a field of 106 passes and 107 is refused; a smaller field is accepted
    // and the bytes after it are ignored.
    if (field < 6 || field - 6 > available - headerSize)
        return nullptr;
    size = static_cast<unsigned long>(field - 6);
    return binary + headerSize;
}

// Gives null instead of throwing when memory runs out; a size of 0 still gives a non-null pointer.
std::unique_ptr<char[]> newBytes(unsigned long size) {
    return std::unique_ptr<char[]>(new (std::nothrow) char[size]);
}

} // namespace

// The bytes stay in the shared buffer behind clpcHeader until the next header is composed.
int createHeader(unsigned long size) {
    return composeHeader(size, 4);
}

int createHeader_2013(unsigned long size) {
    return composeHeader(size, 8);
}

const unsigned char* clpcHeader() {
    return g_clpcHeader;
}

const char* skipHeader(const char* binary, unsigned long& size) {
    return bitcodeBehindHeader(binary, size, 4);
}

const char* skipHeader3(const char* binary, unsigned long& size) {
    return bitcodeBehindHeader(binary, size, 8);
}

// Takes the bitcode length in size and leaves the image length there, or 0 on failure. It refuses
// unless the last read was an ELF image, and the length must fit the writer's 32-bit argument.
std::unique_ptr<char[]> murvStoreBinary(const char* bitcode, unsigned long& size) {
    if (!g_lastReadWasElf || size > std::numeric_limits<unsigned int>::max()) {
        size = 0;
        return nullptr;
    }
    ProgramElf::ElfWriter* writer = ProgramElf::ElfWriter::Create();
    // Options go in before the binary because the writer records offsets in call order but lays
    // the contents out in a fixed one.
    writer->AddBuildOptions(g_lastBuildOptions.c_str());
    writer->AddBinary(bitcode, static_cast<unsigned int>(size));
    unsigned int imageSize = 0;
    std::unique_ptr<char[]> image(writer->getElf(imageSize));
    ProgramElf::ElfWriter::Delete(writer);
    // The new image is opened once as a check; one that the reader rejects is not handed out.
    ProgramElf::ElfReader* check =
        image ? ProgramElf::ElfReader::Create(image.get(), imageSize) : nullptr;
    if (!check) {
        size = 0;
        return nullptr;
    }
    ProgramElf::ElfReader::Delete(check);
    size = imageSize;
    return image;
}

std::unique_ptr<char[]> murvGetRawBinary(const char* image, unsigned long& size) {
    // The reader needs the incoming length, so size is reset only after this call.
    ProgramElf::ElfReader* reader = ProgramElf::ElfReader::Create(image, size);
    size = 0;
    if (!reader)
        return nullptr;
    const void* data = nullptr;
    unsigned int dataSize = 0;
    if (reader->GetSectionData(ELF_LLVM_OBJECT_SECTION, data, dataSize) != 0)
        dataSize = 0;
    // An ELF image without the object section yields a non-null empty block, while null means no
    // ELF image or no memory.
    std::unique_ptr<char[]> copy = newBytes(dataSize);
    if (copy && dataSize > 0) {
        std::memcpy(copy.get(), data, dataSize);
        size = dataSize;
    }
    ProgramElf::ElfReader::Delete(reader);
    return copy;
}

std::unique_ptr<char[]> module2oclBbinary(const Module& module, unsigned long& size,
                                          DriverVersionType type) {
    SmallVector<char, 0> bitcode;
    bitcode.reserve(kBitcodeReserve);
    raw_svector_ostream stream(bitcode);
    WriteBitcodeToFile(module, stream);
    // raw_svector_ostream is unbuffered, so the vector is already complete here without a flush.
    size = bitcode.size();

    int headerSize = 0;
    switch (type) {
    case DVT_CLPC_2013:
        headerSize = createHeader_2013(bitcode.size());
        break;
    case DVT_CLPC:
        headerSize = createHeader(bitcode.size());
        break;
    case DVT_RAW:
        break;
    case DVT_MURV_ELF:
        return murvStoreBinary(bitcode.data(), size);
    default:
        return nullptr;
    }
    std::unique_ptr<char[]> binary = newBytes(headerSize + bitcode.size());
    if (!binary)
        return nullptr;
    // For the raw form headerSize is 0 and this copies nothing, so the binary is the bare bitcode.
    std::memcpy(binary.get(), g_clpcHeader, headerSize);
    std::memcpy(binary.get() + headerSize, bitcode.data(), bitcode.size());
    size = headerSize + bitcode.size();
    return binary;
}

std::unique_ptr<Module> oclBinary2module(const char* binary, unsigned long size,
                                         DriverVersionType type, LLVMContext& context) {
    // Reset for each read, so options from an earlier ELF image cannot reach an image written
    // after a read of another form.
    g_lastReadWasElf = false;
    g_lastBuildOptions.clear();

    const char* bitcode = nullptr;
    unsigned long bitcodeSize = size;
    std::unique_ptr<char[]> object;
    switch (type) {
    case DVT_CLPC:
        bitcode = skipHeader(binary, bitcodeSize);
        break;
    case DVT_CLPC_2013:
        bitcode = skipHeader3(binary, bitcodeSize);
        break;
    case DVT_MURV_ELF: {
        if (ProgramElf::ElfReader* reader = ProgramElf::ElfReader::Create(binary, size)) {
            g_lastReadWasElf = true;
            const void* options = nullptr;
            unsigned int optionsSize = 0;
            if (reader->GetSectionData(ELF_BUILD_OPTIONS_SECTION, options, optionsSize) == 0) {
                const char* text = static_cast<const char*>(options);
                // The section need not end in a NUL, so the search for one is bounded by the
                // section's size.
                g_lastBuildOptions.assign(text, strnlen(text, optionsSize));
            }
            ProgramElf::ElfReader::Delete(reader);
        }
        object = murvGetRawBinary(binary, bitcodeSize);
        // Points into object, which has to live until the bytes are copied into the buffer below.
        bitcode = object.get();
        break;
    }
    default:
        bitcode = binary;
        break;
    }
    if (!bitcode)
        return nullptr;

    std::unique_ptr<MemoryBuffer> buffer =
        MemoryBuffer::getMemBufferCopy(StringRef(bitcode, bitcodeSize), "");
    Expected<std::unique_ptr<Module>> module = parseBitcodeFile(buffer->getMemBufferRef(), context);
    if (!module) {
        // An LLVM error must be consumed before it is destroyed; the caller learns of the failure
        // through null alone.
        consumeError(module.takeError());
        return nullptr;
    }
    return std::move(*module);
}

} // namespace Tools
} // namespace OpenCL
} // namespace Zavik
