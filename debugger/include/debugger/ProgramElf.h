#pragma once

// A small ELF64 writer and reader for the program container of the graphics driver: a header,
// four section headers (null, build options, LLVM object, section names) and their data.

#include <cstdint>
#include <vector>

namespace Zavik {
namespace OpenCL {
namespace Tools {
namespace ProgramElf {

struct Elf64Header {
    unsigned char e_ident[16];
    uint16_t e_type;
    uint16_t e_machine;
    uint32_t e_version;
    uint64_t e_entry;
    uint64_t e_phoff;
    uint64_t e_shoff;
    uint32_t e_flags;
    uint16_t e_ehsize;
    uint16_t e_phentsize;
    uint16_t e_phnum;
    uint16_t e_shentsize;
    uint16_t e_shnum;
    uint16_t e_shstrndx;
};
static_assert(sizeof(Elf64Header) == 64, "ELF64 header is 64 bytes");

struct Elf64SectionHeader {
    uint32_t sh_name;
    uint32_t sh_type;
    uint64_t sh_flags;
    uint64_t sh_addr;
    uint64_t sh_offset;
    uint64_t sh_size;
    uint32_t sh_link;
    uint32_t sh_info;
    uint64_t sh_addralign;
    uint64_t sh_entsize;
};
static_assert(sizeof(Elf64SectionHeader) == 64, "ELF64 section header is 64 bytes");

constexpr uint16_t ELF_TYPE_OPENCL_PROGRAM = 0xFF02;
constexpr uint32_t SECTION_TYPE_BUILD_OPTIONS = 0xFF000006;
constexpr uint32_t SECTION_TYPE_LLVM_OBJECT = 0xFF000003;
constexpr uint32_t SECTION_TYPE_STRING_TABLE = 3;
constexpr unsigned int ELF_HEADER_IMAGE_SIZE = 64 + 4 * 64; // 320
constexpr unsigned int ELF_STRING_TABLE_SIZE = 42;

class ElfWriter {
public:
    static ElfWriter* Create();
    static void Delete(ElfWriter* writer);

    // Section 1: the text and its NUL. Returns 0.
    int AddBuildOptions(const char* text);
    // Section 2: a copy of the bytes. Returns 0.
    int AddBinary(const void* data, unsigned int size);
    // Section 3 and the whole image, in a new array; `size` receives its length.
    char* getElf(unsigned int& size);

private:
    ElfWriter();

    unsigned char m_headerImage[ELF_HEADER_IMAGE_SIZE];
    std::vector<char> m_buildOptions;
    std::vector<char> m_binary;
    uint64_t m_size;
};

// A view of an image; it copies nothing out of it and never reads beyond its `size` bytes.
class ElfReader {
public:
    // Null when the image is null, not ELF, or too short for its header and section headers.
    static ElfReader* Create(const void* image, uint64_t size);
    static void Delete(ElfReader* reader);
    static bool IsElf(const void* image, uint64_t size);

    const Elf64Header* GetElfHeader() const;
    // Null when index is at or beyond e_shnum.
    const Elf64SectionHeader* GetSectionHeader(unsigned int index) const;
    // 0, or 1 (data and size untouched) when there is no such section or its data lie outside
    // the image.
    int GetSectionData(unsigned int index, const void*& data, unsigned int& size) const;
    // Null when there is no string table, no such section, or the name is not a NUL-terminated
    // text inside the string table.
    const char* GetSectionName(unsigned int index) const;
    // The first section from index 1 upward whose name equals `name`; 0 when found, else 1.
    int GetSectionData(const char* name, const void*& data, unsigned int& size) const;

private:
    ElfReader(const unsigned char* image, uint64_t size);

    const unsigned char* m_image;
    uint64_t m_size;
    Elf64Header m_header;                       // copied: the image need not be aligned
    std::vector<Elf64SectionHeader> m_sections; // copied likewise
    const char* m_stringTable;
    uint64_t m_stringTableSize;
};

} // namespace ProgramElf
} // namespace Tools
} // namespace OpenCL
} // namespace Zavik
