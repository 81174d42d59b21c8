// Program binaries in their four containers: exact bytes, round trips, and refusal of
// containers whose lengths do not add up.

#include "debugger/ProgramBinary.h"
#include "debugger/ProgramElf.h"

#include <gtest/gtest.h>

#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/IR/Verifier.h>

#include <cstring>
#include <vector>

#include "IRFixtures.h"

using namespace Zavik::OpenCL::Tools;
using namespace Zavik::OpenCL::Tools::ProgramElf;

namespace {

const char* const kModule = R"IR(
target triple = "spir64-unknown-unknown"
define spir_kernel void @add(ptr addrspace(1) %out, i32 %n) {
entry:
  store i32 %n, ptr addrspace(1) %out, align 4
  ret void
}
)IR";

using Bytes = std::vector<unsigned char>;

// Copies the range, so the result stays valid after the source is freed. elfImage relies on this,
// because its image array dies when it returns.
Bytes bytesOf(const char* data, unsigned long size) {
    return Bytes(reinterpret_cast<const unsigned char*>(data),
                 reinterpret_cast<const unsigned char*>(data) + size);
}

// Writes the low width bytes of value, lowest first: 0xFF02 in two bytes becomes 02 FF. The range
// is not checked, so offset + width must lie within bytes.
void put(Bytes& bytes, size_t offset, uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t get(const Bytes& bytes, size_t offset, int width) {
    uint64_t value = 0;
    // The byte is widened before the shift; shifted as an int it could not reach the upper half of
    // an 8-byte field.
    for (int i = 0; i < width; ++i)
        value |= uint64_t(bytes[offset + i]) << (8 * i);
    return value;
}

// The module's text without its identifier (a read module has an empty one).
std::string printed(const llvm::Module& module) {
    std::string text;
    llvm::raw_string_ostream stream(text);
    module.print(stream, nullptr);
    stream.flush();
    // The identifier is printed in a comment line ahead of source_filename, so cutting there drops
    // it. A text without source_filename would make substr throw.
    return text.substr(text.find("source_filename"));
}

// Holds the reference module and its bitcode, which the tests look for unchanged inside the
// containers. Modules read back live in a separate context and share no types with the reference,
// so the two are compared as printed text.
class ContainerTest : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = irfixtures::parseIR(context_, kModule);
        ASSERT_NE(module_, nullptr);
        llvm::raw_string_ostream stream(bitcode_);
        llvm::WriteBitcodeToFile(*module_, stream);
        // bitcode_ must be complete at this point, since the tests take its size as the payload
        // length n.
        stream.flush();
    }

    // An ELF image made by the writer around the fixture's bitcode.
    Bytes elfImage(const char* options) {
        ElfWriter* writer = ElfWriter::Create();
        writer->AddBuildOptions(const_cast<char*>(options));
        writer->AddBinary(bitcode_.data(), static_cast<unsigned int>(bitcode_.size()));
        unsigned int size = 0;
        // The array belongs to the caller: it is still read after the writer has been deleted.
        std::unique_ptr<char[]> image(writer->getElf(size));
        ElfWriter::Delete(writer);
        return bytesOf(image.get(), size);
    }

    // Null means that the binary was refused. A module returned here lives in readContext_ and
    // must be released before the fixture is.
    std::unique_ptr<llvm::Module> read(const Bytes& binary, DriverVersionType type) {
        return oclBinary2module(reinterpret_cast<const char*>(binary.data()), binary.size(), type,
                                readContext_);
    }

    // Members are destroyed in reverse order, so declaring the contexts first lets module_ go
    // before the context it was made in.
    llvm::LLVMContext context_;
    llvm::LLVMContext readContext_;
    std::unique_ptr<llvm::Module> module_;
    std::string bitcode_;
};

TEST_F(ContainerTest, ClpcHeadersAndRoundTrips) {
    const uint64_t n = bitcode_.size();
    // A header is 16 leading bytes, the size field and 6 closing bytes: 16 + 8 + 6 = 30 and 16 + 4
    // + 6 = 26. Raw bitcode has none.
    struct Case {
        DriverVersionType type;
        size_t headerSize;
        int sizeWidth;
    } cases[] = {{DVT_CLPC_2013, 30, 8}, {DVT_CLPC, 26, 4}, {DVT_RAW, 0, 0}};
    for (const Case& c : cases) {
        unsigned long size = 0;
        std::unique_ptr<char[]> binary = module2oclBbinary(*module_, size, c.type);
        ASSERT_NE(binary, nullptr) << c.type;
        ASSERT_EQ(size, c.headerSize + n) << c.type;
        Bytes bytes = bytesOf(binary.get(), size);
        if (c.headerSize > 0) {
            // Starting from zeros also checks the bytes not set below, 12 to 15, which must stay
            // zero.
            Bytes header(c.headerSize, 0);
            std::memcpy(header.data(), "CLPC", 4);
            put(header, 4, 1, 4);
            put(header, 8, 1, 2);
            put(header, 10, 1, 2);
            // The size field counts the six closing bytes along with the bitcode, hence n + 6.
            put(header, 16, n + 6, c.sizeWidth);
            const unsigned char tail[6] = {1, 1, 0, 0, 0, 1};
            std::memcpy(header.data() + 16 + c.sizeWidth, tail, 6);
            EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + c.headerSize), header) << c.type;
        }
        EXPECT_EQ(std::memcmp(binary.get() + c.headerSize, bitcode_.data(), n), 0) << c.type;

        std::unique_ptr<llvm::Module> back = read(bytes, c.type);
        ASSERT_NE(back, nullptr) << c.type;
        EXPECT_FALSE(llvm::verifyModule(*back, &llvm::errs()));
        EXPECT_EQ(printed(*back), printed(*module_)) << c.type;
    }
    EXPECT_EQ(createHeader(100), 26);
    EXPECT_EQ(createHeader_2013(100), 30);
    // clpcHeader gives the header built last, so createHeader_2013 has to be the later of the two
    // calls. Its 8-byte size field holds 100 + 6 = 106.
    EXPECT_EQ(get(bytesOf(reinterpret_cast<const char*>(clpcHeader()), 30), 16, 8), 106u);
}

TEST_F(ContainerTest, MalformedClpcContainersYieldNoModule) {
    unsigned long size = 0;
    std::unique_ptr<char[]> binary = module2oclBbinary(*module_, size, DVT_CLPC_2013);
    const Bytes good = bytesOf(binary.get(), size);

    struct Case {
        const char* what;
        Bytes bytes;
    };
    std::vector<Case> cases;
    // The size field still promises n + 6 bytes, but n + 5 follow it.
    cases.push_back({"cut inside the bitcode", Bytes(good.begin(), good.end() - 1)});
    // The size field covers bytes 16 to 23, so a cut at 20 leaves half of it.
    cases.push_back({"cut inside the header", Bytes(good.begin(), good.begin() + 20)});
    cases.push_back({"empty", Bytes()});
    Bytes huge = good;
    // Adding the 24 bytes up to the end of the size field to this value wraps round to 23, so a
    // bounds check done by plain addition would let it through.
    put(huge, 16, 0xFFFFFFFFFFFFFFFFull, 8);
    cases.push_back({"size field beyond any length", huge});
    Bytes small = good;
    // Subtracting the six closing bytes from 5 would underflow to a huge bitcode length.
    put(small, 16, 5, 8);
    cases.push_back({"size field below six", small});
    Bytes empty = good;
    put(empty, 16, 6, 8);
    cases.push_back({"size field six: empty bitcode", empty});
    for (const Case& c : cases)
        EXPECT_EQ(read(c.bytes, DVT_CLPC_2013), nullptr) << c.what;

    // The 26-byte form: exactly a header whose size field is 6.
    createHeader(0);
    Bytes header = bytesOf(reinterpret_cast<const char*>(clpcHeader()), 26);
    EXPECT_EQ(get(header, 16, 4), 6u);
    // The length goes in as that of the whole container and comes back as that of the bitcode: 26
    // - 26 = 0. The header itself is accepted; it is the empty bitcode that read turns into null.
    unsigned long bitcodeSize = header.size();
    EXPECT_NE(skipHeader(reinterpret_cast<const char*>(header.data()), bitcodeSize), nullptr);
    EXPECT_EQ(bitcodeSize, 0u);
    EXPECT_EQ(read(header, DVT_CLPC), nullptr);

    // Bitcode that does not parse, and an unknown container kind read as bare bitcode.
    EXPECT_EQ(read(Bytes(64, 0x42), DVT_RAW), nullptr);
    EXPECT_NE(read(bytesOf(bitcode_.data(), bitcode_.size()), static_cast<DriverVersionType>(9)),
              nullptr);
    // Writing has no such fallback to bare bitcode: kind 4 gives null.
    EXPECT_EQ(module2oclBbinary(*module_, size, static_cast<DriverVersionType>(4)), nullptr);
}

TEST_F(ContainerTest, ElfImageLayout) {
    const uint64_t n = bitcode_.size();
    const Bytes image = elfImage("-g");
    // The file header and four section headers take 64 + 4 * 64 = 320 bytes and the name table 42,
    // which makes 362. The 3 is "-g" with its terminating zero.
    ASSERT_EQ(image.size(), 362 + 3 + n);

    Bytes expected(320, 0);
    // After the magic, 2 marks a 64-bit file and 1 little-endian data, which is the byte order put
    // writes.
    const unsigned char ident[6] = {0x7F, 'E', 'L', 'F', 2, 1};
    std::memcpy(expected.data(), ident, 6);
    put(expected, 16, 0xFF02, 2);
    // In the ELF64 header, 40 holds the offset of the section table, 52 the size of this header,
    // 58 the size of a table entry, 60 the entry count and 62 the index of the name table, section
    // 3.
    put(expected, 40, 64, 8);
    put(expected, 52, 64, 2);
    put(expected, 58, 64, 2);
    put(expected, 60, 4, 2);
    put(expected, 62, 3, 2);
    // name is an offset into the name table. That table opens with a zero byte, so "BuildOptions"
    // starts at 1 and the next name at 1 + 12 + 1 = 14. Sections 0 and 3 share the empty name at
    // 0.
    struct Section {
        uint32_t name, type;
        uint64_t offset, size;
    } sections[4] = {
        {0, 0, 320, 0}, {1, 0xFF000006, 320, 3}, {14, 0xFF000003, 323, n}, {0, 3, 323 + n, 42}};
    for (int i = 0; i < 4; ++i) {
        // The entry for section 2, for example, starts at 64 + 128 = 192. Entry fields not written
        // below must be zero.
        const size_t at = 64 + 64 * i;
        put(expected, at, sections[i].name, 4);
        put(expected, at + 4, sections[i].type, 4);
        put(expected, at + 24, sections[i].offset, 8);
        put(expected, at + 32, sections[i].size, 8);
    }
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 320), expected);
    EXPECT_EQ(std::memcmp(image.data() + 320, "-g", 3), 0);
    EXPECT_EQ(std::memcmp(image.data() + 323, bitcode_.data(), n), 0);
    // The names are separated by zero bytes, so the table is compared by length and not as a
    // string.
    EXPECT_EQ(
        std::memcmp(image.data() + 323 + n, "\0BuildOptions\0Zavik(R) OpenCL LLVM Object\0", 42),
        0);

    ElfReader* reader = ElfReader::Create(image.data(), image.size());
    ASSERT_NE(reader, nullptr);
    EXPECT_STREQ(reader->GetSectionName(1), "BuildOptions");
    EXPECT_STREQ(reader->GetSectionName(2), "Zavik(R) OpenCL LLVM Object");
    EXPECT_EQ(reader->GetSectionHeader(4), nullptr);
    // An empty name finds the string table (name offset 0), never section 0.
    const void* data = nullptr;
    unsigned int size = 0;
    ASSERT_EQ(reader->GetSectionData("", data, size), 0);
    // The reader hands out a pointer into the image and not a copy, so the image must outlive its
    // use.
    EXPECT_EQ(data, image.data() + 323 + n);
    EXPECT_EQ(size, 42u);
    data = nullptr;
    // A value other than zero shows that a failed lookup leaves size untouched.
    size = 7;
    EXPECT_EQ(reader->GetSectionData("Missing", data, size), 1);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 7u);
    ElfReader::Delete(reader);
    ElfReader::Delete(nullptr);
}

TEST_F(ContainerTest, ElfRoundTripKeepsTheBuildOptionsOfTheImageRead) {
    const Bytes image = elfImage("-g -cl-opt-disable");
    std::unique_ptr<llvm::Module> module = read(image, DVT_MURV_ELF);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(printed(*module), printed(*module_));

    unsigned long size = 0;
    // The build options are not part of the module: they are kept from the last binary read. An
    // ELF image must therefore be read before one can be written.
    std::unique_ptr<char[]> again = module2oclBbinary(*module, size, DVT_MURV_ELF);
    ASSERT_NE(again, nullptr);
    ElfReader* reader = ElfReader::Create(again.get(), size);
    ASSERT_NE(reader, nullptr);
    const void* options = nullptr;
    unsigned int optionsSize = 0;
    ASSERT_EQ(reader->GetSectionData("BuildOptions", options, optionsSize), 0);
    // The section is 18 characters and the terminating zero, so the expected string is built with
    // length 19 to include that zero.
    EXPECT_EQ(std::string(static_cast<const char*>(options), optionsSize),
              std::string("-g -cl-opt-disable", 19));
    ElfReader::Delete(reader);

    unsigned long rawSize = size;
    std::unique_ptr<char[]> raw = murvGetRawBinary(again.get(), rawSize);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(rawSize, bitcode_.size());

    // After reading something that is not ELF the writer has no build options to take.
    ASSERT_NE(read(bytesOf(bitcode_.data(), bitcode_.size()), DVT_RAW), nullptr);
    // The 99 makes it visible that a refused write sets size to 0.
    size = 99;
    EXPECT_EQ(module2oclBbinary(*module, size, DVT_MURV_ELF), nullptr);
    EXPECT_EQ(size, 0u);
    size = bitcode_.size();
    EXPECT_EQ(murvStoreBinary(bitcode_.data(), size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST_F(ContainerTest, MalformedElfImagesAreRefusedWithinTheirLength) {
    const Bytes good = elfImage("-g");
    const uint64_t n = bitcode_.size();

    Bytes notElf = good;
    notElf[3] = 'G';
    EXPECT_EQ(ElfReader::Create(notElf.data(), notElf.size()), nullptr);
    EXPECT_FALSE(ElfReader::IsElf(notElf.data(), notElf.size()));
    EXPECT_EQ(ElfReader::Create(nullptr, 0), nullptr);
    EXPECT_EQ(ElfReader::Create(good.data(), 63), nullptr);
    EXPECT_EQ(ElfReader::Create(good.data(), 319), nullptr); // section headers cut
    Bytes farTable = good;
    // The table's end, this offset plus 4 * 64, wraps round to 0xF0 and would look as if it lay
    // inside the image.
    put(farTable, 40, 0xFFFFFFFFFFFFFFF0ull, 8);
    EXPECT_EQ(ElfReader::Create(farTable.data(), farTable.size()), nullptr);
    Bytes shortEntries = good;
    // Entries of 16 bytes cannot hold a 64-byte section header.
    put(shortEntries, 58, 16, 2);
    EXPECT_EQ(ElfReader::Create(shortEntries.data(), shortEntries.size()), nullptr);

    // Sections whose data or names lie outside the image are not found.
    Bytes farObject = good;
    // This is the offset field of section 2, the object. The headers stay intact, so the image
    // still counts as ELF and just the lookup of the object fails.
    put(farObject, 64 + 2 * 64 + 24, 0x7FFFFFFFFFFFFFFFull, 8);
    unsigned long size = farObject.size();
    std::unique_ptr<char[]> raw = murvGetRawBinary(reinterpret_cast<char*>(farObject.data()), size);
    ASSERT_NE(raw, nullptr); // an image without a readable object: empty bitcode
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(read(farObject, DVT_MURV_ELF), nullptr);

    Bytes farName = good;
    put(farName, 64 + 1 * 64, 41, 4); // the last byte of the table: an empty name
    put(farName, 64 + 2 * 64, 42, 4); // just past the table
    ElfReader* reader = ElfReader::Create(farName.data(), farName.size());
    ASSERT_NE(reader, nullptr);
    EXPECT_STREQ(reader->GetSectionName(1), "");
    EXPECT_EQ(reader->GetSectionName(2), nullptr);
    ElfReader::Delete(reader);

    // Cut inside the string table: no section has a name, so no object is found.
    Bytes cut(good.begin(), good.begin() + 323 + n + 10);
    // The section headers are whole, but 10 of the name table's 42 bytes remain.
    size = cut.size();
    raw = murvGetRawBinary(reinterpret_cast<char*>(cut.data()), size);
    EXPECT_EQ(size, 0u);
    size = notElf.size();
    // An image that is not ELF gives null, whereas an ELF image with an unreachable object gave an
    // empty result above. Both set size to 0.
    EXPECT_EQ(murvGetRawBinary(reinterpret_cast<char*>(notElf.data()), size), nullptr);
    EXPECT_EQ(size, 0u);
}

} // namespace
