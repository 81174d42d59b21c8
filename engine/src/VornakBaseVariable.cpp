// VornakBaseVariable.cpp - common properties, the record's header and the byte reader/writer.
#include "engine/VornakBaseVariable.h"

#include "common/KitError.h"
#include "common/Stringify.h"

#include <iostream>
#include <limits>

namespace Zavik::OpenCL::Tools {

namespace {

// A string's length travels in one byte that the reader takes as signed.
constexpr std::size_t kMaxTextBytes = 127;

} // namespace

// Keeps the properties common to all kinds of variables and implements the byte format of their
// records. Reading moves a cursor over the caller's bytes: the second constructor takes the
// header, the cursor stays open for the rest of the record, and finishReading closes it. Writing
// appends to mSerializedData, beginning with writeHeader. The reading constructor and writeHeader
// must keep the same field order, and changed properties set mNeedToSerialize.
VornakBaseVariable::VornakBaseVariable(EVornakVariableType type, const std::string& name,
                                       const std::string& memSpace, const std::string& access,
                                       const std::string& memoryFlags,
                                       const std::string& fullDataType, ERYXArgIOMode ioMode,
                                       bool readOutputData)
    : mName(name), mMemSpace(memSpace), mAccess(access), mMemFlags(memoryFlags),
      mFullDataType(fullDataType), mIOMode(ioMode), mType(type), mReadOutputData(readOutputData) {}

// Reads the header only and leaves the cursor behind it. The bytes are not copied, so they must
// stay alive until finishReading.
VornakBaseVariable::VornakBaseVariable(EVornakVariableType type, const char* bytes,
                                       std::size_t size)
    : mType(type), mReadBytes(bytes), mReadSize(size) {
    if (bytes == nullptr) {
        throw KitError("Null pointer provided.\nCan't create new variable.");
    }
    const unsigned kind = readByte();
    if (kind != static_cast<unsigned>(type)) {
        throw KitError("Serialized variable of kind " + stringify<unsigned>(kind) +
                       " where one of kind " + stringify<unsigned>(type) + " was expected");
    }
    mName = readString();
    mMemSpace = readString();
    mAccess = readString();
    mMemFlags = readString();
    mFullDataType = readString();
    const unsigned ioMode = readByte();
    // Checked before the cast, so that mIOMode cannot take a value above ARG_INOUT.
    if (ioMode > ARG_INOUT) {
        throw KitError("Serialized variable " + mName + " has an unknown IO mode " +
                       stringify<unsigned>(ioMode));
    }
    mIOMode = static_cast<ERYXArgIOMode>(ioMode);
    mReadOutputData = readFlag();
}

VornakBaseVariable::~VornakBaseVariable() = default;

void VornakBaseVariable::Initialize(const std::string& source) {
    mSourceValue = source;
}

// By default there is nothing to load, and 0 is CL_SUCCESS.
cl_int VornakBaseVariable::Load(cl_context&, cl_command_queue&, cl_mem*) {
    return 0;
}

void VornakBaseVariable::DumpToString(std::string& out) const {
    out.clear();
}

void VornakBaseVariable::UpdateProperties(const std::string& name, const std::string& memSpace,
                                          const std::string& access, ERYXArgIOMode ioMode,
                                          const std::string& memoryFlags,
                                          const std::string& fullDataType, bool readOutputData) {
    mName = name;
    mMemSpace = memSpace;
    mAccess = access;
    mIOMode = ioMode;
    mMemFlags = memoryFlags;
    mFullDataType = fullDataType;
    mReadOutputData = readOutputData;
    // These properties are part of the record's header, so bytes serialized earlier no longer
    // match. Texts that are too long are accepted here and refused only when written.
    mNeedToSerialize = true;
}

// Copies whatever was serialized last and does not serialize by itself; after
// releaseSerializedData the copy is empty.
void VornakBaseVariable::copySerializedData(std::vector<char>& out) const {
    out = mSerializedData;
}

// The part points into mSerializedData, so it is valid only until the variable is serialized
// again, released or destroyed.
std::vector<SerializedPart> VornakBaseVariable::serializedParts() {
    serializeVariable();
    return {{mSerializedData.data(), getSerializedDataSize()}};
}

void VornakBaseVariable::releaseSerializedData() {
    // Swapping with a temporary gives the memory back, which clear() would not do. The flag then
    // records that no bytes are left to reuse.
    std::vector<char>().swap(mSerializedData);
    mNeedToSerialize = true;
}

// Sizes travel as 32-bit numbers, as in writeNested, so a larger record is refused here before its
// size could be cut short.
uint32_t VornakBaseVariable::getSerializedDataSize() const {
    if (mSerializedData.size() > std::numeric_limits<uint32_t>::max()) {
        throw KitError("Error serializing variable " + Name() + " - data larger than UINT_MAX");
    }
    return static_cast<uint32_t>(mSerializedData.size());
}

void VornakBaseVariable::print() const {
    std::cout << "Name: " << mName << std::endl;
    std::cout << "mMemSpace: " << mMemSpace << std::endl;
    std::cout << "mAccess: " << mAccess << std::endl;
    std::cout << "mMemFlags: " << mMemFlags << std::endl;
    std::cout << "mFullDataType: " << mFullDataType << std::endl;
}

// The other read helpers take their bytes through here, so this one comparison bounds them all.
// The result points into the record and is not a copy.
const char* VornakBaseVariable::readBlock(std::size_t count) {
    if (count > bytesLeft()) {
        throw KitError("Serialized variable data is truncated");
    }
    const char* block = mReadBytes + mReadPosition;
    mReadPosition += count;
    return block;
}

uint8_t VornakBaseVariable::readByte() {
    return static_cast<uint8_t>(*readBlock(1));
}

uint32_t VornakBaseVariable::readU32() {
    // Lowest byte first, whatever the host's order: 01 02 00 00 gives 1 + 2 * 256 = 513. Unsigned
    // bytes keep values above 127 from being sign-extended.
    const auto* b = reinterpret_cast<const unsigned char*>(readBlock(4));
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

bool VornakBaseVariable::readFlag() {
    // Only 1 means true; any other byte reads as false.
    return readByte() == 1;
}

std::string VornakBaseVariable::readString() {
    const std::size_t length = readByte();
    if (length > kMaxTextBytes) {
        throw KitError("Serialized variable holds a text longer than 127 bytes");
    }
    const char* text = readBlock(length);
    return std::string(text, length);
}

void VornakBaseVariable::readRecords(
    const std::function<void(const char* record, uint32_t size, unsigned kind)>& read) {
    const uint32_t count = readU32();
    // Each record takes at least the 4 bytes of its size, so 10 remaining bytes can hold no more
    // than 2. An impossible count is refused before the callback runs.
    if (count > bytesLeft() / 4) {
        throw KitError("Serialized variable data is truncated");
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t size = readU32();
        const char* record = readBlock(size);
        // An empty record has no first byte to look at, so its kind is passed as 0xFF.
        read(record, size, size > 0 ? static_cast<unsigned char>(record[0]) : 0xFFu);
    }
}

void VornakBaseVariable::finishReading() {
    // Leftover bytes mean that the record and its reader disagree about the layout.
    if (bytesLeft() != 0) {
        throw KitError("Serialized variable data has " + stringify<unsigned long>(bytesLeft()) +
                       " bytes after the end of its record");
    }
    mReadBytes = nullptr;
    mReadSize = 0;
    mReadPosition = 0;
}

void VornakBaseVariable::writeHeader() {
    mSerializedData.clear();
    writeByte(static_cast<uint8_t>(mType));
    writeString(mName);
    writeString(mMemSpace);
    writeString(mAccess);
    writeString(mMemFlags);
    writeString(mFullDataType);
    writeByte(static_cast<uint8_t>(mIOMode));
    writeFlag(mReadOutputData);
}

void VornakBaseVariable::writeByte(uint8_t value) {
    mSerializedData.push_back(static_cast<char>(value));
}

void VornakBaseVariable::writeU32(uint32_t value) {
    // Lowest byte first, the counterpart of readU32: 513 is written as 01 02 00 00.
    for (int shift = 0; shift < 32; shift += 8) {
        writeByte(static_cast<uint8_t>(value >> shift));
    }
}

void VornakBaseVariable::writeFlag(bool value) {
    writeByte(value ? 1 : 0);
}

void VornakBaseVariable::writeString(const std::string& text) {
    // Checked before the cast below, which would turn a length of 300 into 44.
    if (text.size() > kMaxTextBytes) {
        throw KitError("Error serializing variable " + mName + " - the text '" + text +
                       "' is longer than 127 bytes");
    }
    writeByte(static_cast<uint8_t>(text.size()));
    writeBlock(text.data(), text.size());
}

void VornakBaseVariable::writeBlock(const char* bytes, std::size_t count) {
    if (count != 0) {
        mSerializedData.insert(mSerializedData.end(), bytes, bytes + count);
    }
}

// Writes the size and then the bytes, the form readRecords expects of each record. The number of
// records has to be written separately beforehand.
void VornakBaseVariable::writeNested(VornakBaseVariable& nested) {
    nested.serializeVariable();
    writeU32(nested.getSerializedDataSize());
    writeBlock(nested.mSerializedData.data(), nested.mSerializedData.size());
}

} // namespace Zavik::OpenCL::Tools
