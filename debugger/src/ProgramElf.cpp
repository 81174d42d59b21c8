//===- ProgramElf.cpp - ELF container of a program binary ----------------===//

#include "debugger/ProgramElf.h"

#include <cstring>
#include <new>

namespace Zavik {
namespace OpenCL {
namespace Tools {
namespace ProgramElf {

namespace {

// The section names as the string table holds them: a NUL, "BuildOptions", a NUL, the object
// name and a NUL (42 bytes; the names start at 1 and 14).
const char kStringTable[ELF_STRING_TABLE_SIZE] = "\0BuildOptions\0Zavik(R) OpenCL LLVM Object";
// These offsets go into the section headers as names, so they must change together with the string
// table.
constexpr uint32_t kBuildOptionsName = 1;
constexpr uint32_t kObjectName = 14;

// Positions in the section header table. They must agree with the section count and the name-table
// index that the constructor puts into the ELF header.
enum : unsigned int {
    kNullSection = 0,
    kOptionsSection = 1,
    kObjectSection = 2,
    kNamesSection = 3
};

// a + b <= limit, without overflow.
bool fits(uint64_t a, uint64_t b, uint64_t limit) {
    // Subtracting from the limit avoids the wrap that a + b could have. With a limit of 100 and a
    // = 90, b = 10 fits and 11 does not; an a above the limit fails before the subtraction.
    return a <= limit && b <= limit - a;
}

} // namespace

// Prepares the ELF header and the empty first section. m_size starts behind the header block and
// from then on is the file offset at which the next section's contents will go.
ElfWriter::ElfWriter() : m_headerImage(), m_size(ELF_HEADER_IMAGE_SIZE) {
    Elf64Header header{};
    header.e_ident[0] = 0x7F;
    header.e_ident[1] = 'E';
    header.e_ident[2] = 'L';
    header.e_ident[3] = 'F';
    header.e_ident[4] = 2; // 64-bit
    header.e_ident[5] = 1; // little-endian
    header.e_type = ELF_TYPE_OPENCL_PROGRAM;
    // The section headers follow the ELF header directly, which is where writeSection puts them.
    header.e_shoff = sizeof(Elf64Header);
    header.e_ehsize = sizeof(Elf64Header);
    header.e_shentsize = sizeof(Elf64SectionHeader);
    header.e_shnum = 4;
    header.e_shstrndx = kNamesSection;
    std::memcpy(m_headerImage, &header, sizeof header);

    Elf64SectionHeader null{};
    null.sh_offset = ELF_HEADER_IMAGE_SIZE;
    std::memcpy(m_headerImage + sizeof header, &null, sizeof null);
}

ElfWriter* ElfWriter::Create() {
    return new ElfWriter();
}

void ElfWriter::Delete(ElfWriter* writer) {
    delete writer;
}

namespace {
// Fills one slot of the header table: with 64-byte ELF64 headers, index 1 starts at 64 + 64 = 128.
void writeSection(unsigned char* image, unsigned int index, uint32_t name, uint32_t type,
                  uint64_t offset, uint64_t size) {
    Elf64SectionHeader section{};
    section.sh_name = name;
    section.sh_type = type;
    section.sh_offset = offset;
    section.sh_size = size;
    std::memcpy(image + sizeof(Elf64Header) + index * sizeof(Elf64SectionHeader), &section,
                sizeof section);
}
} // namespace

// Call this once and before AddBinary: the offset recorded here is the running size, while getElf
// copies the options first. Null text counts as empty, and the closing NUL is stored too, so the
// section holds at least one byte.
int ElfWriter::AddBuildOptions(const char* text) {
    const size_t length = text ? std::strlen(text) : 0;
    m_buildOptions.assign(text, text + length);
    m_buildOptions.push_back('\0');
    writeSection(m_headerImage, kOptionsSection, kBuildOptionsName, SECTION_TYPE_BUILD_OPTIONS,
                 m_size, m_buildOptions.size());
    m_size += m_buildOptions.size();
    return 0;
}

// Call this once, after the options. The data is copied, so the caller may free it afterwards;
// null data makes an empty section whatever the size says.
int ElfWriter::AddBinary(const void* data, unsigned int size) {
    const char* bytes = static_cast<const char*>(data);
    m_binary.assign(bytes, bytes + (bytes ? size : 0));
    writeSection(m_headerImage, kObjectSection, kObjectName, SECTION_TYPE_LLVM_OBJECT, m_size,
                 m_binary.size());
    m_size += m_binary.size();
    return 0;
}

// Finishes the image and hands the caller an array to free with delete[]. Call it once per writer,
// as it adds the string table to m_size each time.
char* ElfWriter::getElf(unsigned int& size) {
    // The name table comes last because its offset is known only once the other contents are
    // counted. Its own name is offset 0, the empty string at the start of the table.
    writeSection(m_headerImage, kNamesSection, 0, SECTION_TYPE_STRING_TABLE, m_size,
                 ELF_STRING_TABLE_SIZE);
    m_size += ELF_STRING_TABLE_SIZE;
    // The length travels as 32 bits: a larger image cannot be handed out.
    char* image = m_size <= UINT32_MAX ? new (std::nothrow) char[m_size] : nullptr;
    // Covers both an image too large for 32 bits and a failed allocation.
    if (!image) {
        size = 0;
        return nullptr;
    }
    char* out = image;
    // The copies run in the order in which the offsets were given out: headers, options, binary,
    // names. Changing one order without the other would make the headers point at the wrong bytes.
    std::memcpy(out, m_headerImage, ELF_HEADER_IMAGE_SIZE);
    out += ELF_HEADER_IMAGE_SIZE;
    if (!m_buildOptions.empty())
        std::memcpy(out, m_buildOptions.data(), m_buildOptions.size());
    out += m_buildOptions.size();
    if (!m_binary.empty())
        std::memcpy(out, m_binary.data(), m_binary.size());
    out += m_binary.size();
    std::memcpy(out, kStringTable, ELF_STRING_TABLE_SIZE);
    size = static_cast<unsigned int>(m_size);
    return image;
}

bool ElfReader::IsElf(const void* image, uint64_t size) {
    static const unsigned char magic[4] = {0x7F, 'E', 'L', 'F'};
    return image && size >= sizeof magic && std::memcmp(image, magic, sizeof magic) == 0;
}

// Keeps a pointer to the image, not a copy. The image must outlive the reader, and so must it
// outlive the data and name pointers handed out.
ElfReader::ElfReader(const unsigned char* image, uint64_t size)
    : m_image(image), m_size(size), m_header(), m_stringTable(nullptr), m_stringTableSize(0) {}

ElfReader* ElfReader::Create(const void* image, uint64_t size) {
    if (!IsElf(image, size) || size < sizeof(Elf64Header))
        return nullptr;
    auto* reader = new ElfReader(static_cast<const unsigned char*>(image), size);
    // Copied rather than cast, since the image may have no alignment suited to the header.
    std::memcpy(&reader->m_header, image, sizeof(Elf64Header));
    const Elf64Header& header = reader->m_header;
    // Section headers must lie inside the image and be at least as large as the ELF64 layout.
    const uint64_t tableSize = uint64_t(header.e_shnum) * header.e_shentsize;
    // An image with no sections is accepted, and lookups in it then fail. The table size cannot
    // overflow, being a product of two 16-bit values held in 64 bits.
    if (header.e_shnum > 0 && (header.e_shentsize < sizeof(Elf64SectionHeader) ||
                               !fits(header.e_shoff, tableSize, size))) {
        delete reader;
        return nullptr;
    }
    reader->m_sections.resize(header.e_shnum);
    // Steps by the entry size stated in the image but copies just the known layout, so larger
    // entries are read correctly.
    for (unsigned int i = 0; i < header.e_shnum; ++i)
        std::memcpy(&reader->m_sections[i],
                    reader->m_image + header.e_shoff + i * header.e_shentsize,
                    sizeof(Elf64SectionHeader));
    const void* names = nullptr;
    unsigned int namesSize = 0;
    // Needs m_sections filled first. If the name table cannot be read the reader is still
    // returned: access by index works, while names come back as null.
    if (reader->GetSectionData(header.e_shstrndx, names, namesSize) == 0) {
        reader->m_stringTable = static_cast<const char*>(names);
        reader->m_stringTableSize = namesSize;
    }
    return reader;
}

void ElfReader::Delete(ElfReader* reader) {
    delete reader;
}

const Elf64Header* ElfReader::GetElfHeader() const {
    return &m_header;
}

const Elf64SectionHeader* ElfReader::GetSectionHeader(unsigned int index) const {
    return index < m_sections.size() ? &m_sections[index] : nullptr;
}

// Returns 0 on success and 1 for an unknown index or contents outside the image; on failure data
// and size are left untouched.
int ElfReader::GetSectionData(unsigned int index, const void*& data, unsigned int& size) const {
    const Elf64SectionHeader* section = GetSectionHeader(index);
    if (!section || !fits(section->sh_offset, section->sh_size, m_size))
        return 1;
    data = m_image + section->sh_offset;
    size = static_cast<unsigned int>(section->sh_size);
    return 0;
}

const char* ElfReader::GetSectionName(unsigned int index) const {
    const Elf64SectionHeader* section = GetSectionHeader(index);
    if (!section || !m_stringTable || section->sh_name >= m_stringTableSize)
        return nullptr;
    const char* name = m_stringTable + section->sh_name;
    // The name must end inside the table, or strcmp in the lookup by name could read past it.
    if (!std::memchr(name, '\0', m_stringTableSize - section->sh_name))
        return nullptr;
    return name;
}

int ElfReader::GetSectionData(const char* name, const void*& data, unsigned int& size) const {
    if (!name)
        return 1;
    // Starts at 1 because ELF reserves section 0 as the null section. The first section with a
    // matching name decides the result, even if its contents do not fit the image.
    for (unsigned int i = 1; i < m_sections.size(); ++i) {
        const char* sectionName = GetSectionName(i);
        if (sectionName && std::strcmp(sectionName, name) == 0)
            return GetSectionData(i, data, size);
    }
    return 1;
}

} // namespace ProgramElf
} // namespace Tools
} // namespace OpenCL
} // namespace Zavik
