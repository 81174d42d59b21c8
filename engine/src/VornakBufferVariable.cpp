// VornakBufferVariable.cpp - buffer values in a typed array, and the buffer record.
#include "engine/VornakBufferVariable.h"

#include "RecordFields.h"
#include "common/KitError.h"

#include <limits>

namespace Zavik::OpenCL::Tools {

namespace {

// Holds a kernel buffer argument whose values sit in one typed array, and turns it into a binary
// record and back. The constructor for new variables only notes the properties; Initialize later
// makes the typed array and fills it from the source text, while the record constructor does both
// at once. Access to values goes through typedArray, which throws when no array exists yet.
// Changes to values set mNeedToSerialize, so that the record is built anew, either as one block by
// serializeVariable or as head and values apart by serializedParts. The struct buffer class builds
// on this one and shares its leading record fields.
const char* const kItemMissing = "Cannot get the item from a non-initialized buffer (";
const char* const kDataMissing = "Cannot access the data of a non-initialized buffer (";
const char* const kSizeMissing = "Cannot get the size of a non-initialized buffer (";
const char* const kTypeMissing = "Cannot access the data type of a non-initialized buffer (";

} // namespace

// Only notes the properties: no storage is made and the source is not read until Initialize runs.
// A struct basic type gives the variable the struct buffer type, which serializedParts later uses
// to tell the two kinds apart.
VornakBufferVariable::VornakBufferVariable(const std::string& name, const std::string& memSpace,
                                           const std::string& access, EVornakPrimitives basicType,
                                           unsigned width, const std::string& fullDataType,
                                           unsigned count, const std::string& source,
                                           bool randomized, bool allZeroes, ERYXArgIOMode ioMode,
                                           const std::string& memoryFlags, bool readOutputData)
    : VornakBaseVariable(basicType == VORNAK_STRUCT ? VORNAK_VAR_STRUCT_BUFFER : VORNAK_VAR_BUFFER,
                         name, memSpace, access, memoryFlags, fullDataType, ioMode, readOutputData),
      mCount(count), mBasicType(basicType), mElemSize(width), mRandomized(randomized),
      mAllZeroes(allZeroes) {
    mSourceValue = source;
}

// Reads the part of the record that plain and struct buffers have in common and stops there. The
// constructor that builds on it must go on from the cursor and call finishReading itself.
VornakBufferVariable::VornakBufferVariable(EVornakVariableType type, const char* bytes,
                                           std::size_t size)
    : VornakBaseVariable(type, bytes, size) {
    readBufferFields();
}

VornakBufferVariable::VornakBufferVariable(const char* bytes, std::size_t size,
                                           std::shared_ptr<char> block)
    : VornakBufferVariable(VORNAK_VAR_BUFFER, bytes, size) {
    // Only a struct has no typed array; a plain buffer of it would hold values of no bytes.
    if (mBasicType == VORNAK_STRUCT) {
        RefuseEmptyElements(0, "buffer " + mName);
    }
    // Type text, basic type and width go into the typed array together, so they are checked
    // against each other before makeTypedArray uses them.
    RefuseTypeTextOfOtherValues(mFullDataType, mBasicType, mElemSize, mName);
    makeTypedArray();
    // The typed array refuses a payload shorter than its values before allocating them.
    if (block) {
        // With a shared block the values stay where they arrived. The cursor's distance from bytes
        // is applied to the block, so block must point at the same first byte as bytes. The
        // pointer is worked out before the block is moved away, since a moved-from pointer is
        // empty.
        char* values = block.get() + (readCursor() - bytes);
        mpTypedVariable->Initialize(std::move(block), values, bytesLeft());
    } else {
        mpTypedVariable->Initialize(readCursor(), bytesLeft());
    }
    // The typed array took its values through a pointer of its own, so the cursor has to be moved
    // past them here before finishReading looks at where the record ends.
    skipBytes(mpTypedVariable->TotalMemorySize());
    mInitialized = true;
    finishReading();
}

VornakBufferVariable::~VornakBufferVariable() = default;

// The order and widths must match writeBufferFields: count (32 bits), basic type (one byte),
// element width (32 bits), then the two flags. The type byte goes through ReadBasicType before it
// becomes the enum value.
void VornakBufferVariable::readBufferFields() {
    mCount = readU32();
    mBasicType = ReadBasicType(readByte(), mName);
    mElemSize = readU32();
    mRandomized = readFlag();
    mAllZeroes = readFlag();
}

// The counterpart of readBufferFields. The struct buffer's serializeVariable writes the same five
// fields by hand because its width can be 0, so a change of layout has to be made in all three
// places.
void VornakBufferVariable::writeBufferFields() {
    writeU32(mCount);
    writeByte(static_cast<uint8_t>(mBasicType));
    writeU32(mElemSize);
    writeFlag(mRandomized);
    writeFlag(mAllZeroes);
}

// Replaces any array already held, along with its values, so pointers taken from the old array
// must not be used afterwards. ReleaseValues relies on this to let the values go.
void VornakBufferVariable::makeTypedArray() {
    mpTypedVariable.reset(VornakTypedVariable::Create(mName, mFullDataType, mCount, mBasicType,
                                                      mElemSize, mMemFlags, mMemSpace, mAccess,
                                                      mIOMode));
}

// The common gate for access to the values. The text passed in ends with an open bracket, to which
// the name and the closing bracket are added. It is const yet returns a modifiable array, because
// constness does not reach through the owning pointer; the const and the non-const accessors can
// therefore share it.
VornakTypedVariable& VornakBufferVariable::typedArray(const char* missingText) const {
    if (!mpTypedVariable) {
        throw KitError(missingText + mName + ")");
    }
    return *mpTypedVariable;
}

// Works in two steps: the array is made whenever it is missing, even with doInit false, and the
// source is loaded only when doInit is true and no values are held. Calling it again after a
// successful load therefore changes nothing. A KitError is turned into text for the caller, and
// mInitialized then stays false, so a later call tries again.
void VornakBufferVariable::Initialize(std::string* error, bool doInit, unsigned skip) {
    try {
        if (!mpTypedVariable) {
            makeTypedArray();
        }
        if (doInit && !mInitialized) {
            if (mpTypedVariable) {
                mpTypedVariable->Initialize(mSourceValue, mRandomized, mAllZeroes, skip);
            }
            mInitialized = true;
        }
    } catch (const KitError& text) {
        // The caller may pass null when it does not want the text; the failure is then visible
        // only in mInitialized staying false.
        if (error != nullptr) {
            *error = text.text();
        }
    }
}

// Drops the values but keeps the variable usable: a fresh array replaces the old one, and the next
// Initialize with doInit reads mSourceValue again.
void VornakBufferVariable::ReleaseValues() {
    // Random values have no source text they could be read from again, so once made they are kept.
    // Without an array there is nothing to release.
    if ((mRandomized && mInitialized) || !mpTypedVariable) {
        return;
    }
    makeTypedArray();
    mInitialized = false;
    mNeedToSerialize = true;
}

void VornakBufferVariable::FillWithZeroes() {
    if (!mpTypedVariable) {
        makeTypedArray();
    }
    if (mpTypedVariable) {
        mpTypedVariable->Initialize(nullptr, 0);
    }
    // Counts as initialized, so that a later Initialize does not load the source over these
    // values.
    mInitialized = true;
    mNeedToSerialize = true;
}

const void* VornakBufferVariable::itemAt(unsigned index) const {
    return typedArray(kItemMissing).itemAt(index);
}

void* VornakBufferVariable::itemAt(unsigned index) {
    return typedArray(kItemMissing).itemAt(index);
}

const void* VornakBufferVariable::at(unsigned index, unsigned component) const {
    return typedArray(kItemMissing).at(index, component);
}

std::string VornakBufferVariable::asString(unsigned index, unsigned component) const {
    return typedArray(kItemMissing).asString(index, component);
}

void VornakBufferVariable::SetItemAt(unsigned index, unsigned component, const std::string& text) {
    mNeedToSerialize = true;
    typedArray(kItemMissing).SetItemAt(index, component, text);
}

const void* VornakBufferVariable::DataPtr() const {
    return typedArray(kDataMissing).DataPtr();
}

// Unlike the other accessors this one does not throw without a typed array; the caller gets null
// and must test for it.
std::shared_ptr<char> VornakBufferVariable::ValuesBlock() const {
    return mpTypedVariable ? mpTypedVariable->PayloadBlock() : nullptr;
}

uint32_t VornakBufferVariable::TotalMemorySize() const {
    // A plain buffer of a struct type is a "__local" one: it holds no values, and the kernel's
    // struct tells its size where it runs.
    if (mBasicType == VORNAK_STRUCT && !mpTypedVariable) {
        return 0;
    }
    return typedArray(kSizeMissing).TotalMemorySize();
}

std::string VornakBufferVariable::DataTypeStr() const {
    return typedArray(kTypeMissing).DataTypeStr();
}

unsigned VornakBufferVariable::OCLElemSize() const {
    return typedArray(kSizeMissing).OCLElemSize();
}

float VornakBufferVariable::DumpOutputToFile(cl_context& context, cl_command_queue& queue,
                                             cl_mem* memory, const std::string& path) {
    return typedArray(kDataMissing).DumpOutputToFile(context, queue, memory, path);
}

void VornakBufferVariable::DumpOutputToFile(const std::string& path) const {
    typedArray(kDataMissing).DumpOutputToFile(path);
}

cl_int VornakBufferVariable::Load(cl_context& context, cl_command_queue& queue, cl_mem* memory) {
    mNeedToSerialize = true;
    return typedArray(kDataMissing).Load(context, queue, memory);
}

void VornakBufferVariable::DumpToString(std::string& out) const {
    typedArray(kDataMissing).asString(out);
}

// Compares only what decides the shape of the storage. Going from 100 to 200 values needs a new
// array, while a new source text alone does not.
bool VornakBufferVariable::NeedToAllocateNewBuffer(EVornakPrimitives basicType, unsigned width,
                                                   unsigned count) const {
    return width != mElemSize || basicType != mBasicType || count != mCount;
}

// Compares what decides the contents. UpdateProperties asks this only once the shape is known to
// be unchanged.
bool VornakBufferVariable::NeedToInitNewBuffer(const std::string& source, bool randomized,
                                               bool allZeroes) const {
    return source != mSourceValue || randomized != mRandomized || allZeroes != mAllZeroes;
}

// There are three outcomes. A new shape replaces the array and drops the values; the same shape
// with a new source or new fill flags keeps the array but has it filled again; and if neither
// differs, the values and mInitialized stay as they are.
void VornakBufferVariable::UpdateProperties(const std::string& name, const std::string& memSpace,
                                            const std::string& access, EVornakPrimitives basicType,
                                            unsigned width, const std::string& fullDataType,
                                            unsigned count, const std::string& source,
                                            bool randomized, bool allZeroes, ERYXArgIOMode ioMode,
                                            const std::string& memoryFlags, bool readOutputData) {
    if (NeedToAllocateNewBuffer(basicType, width, count)) {
        // Made first, so that a refusal leaves the variable as it was.
        std::unique_ptr<VornakTypedVariable> fresh(VornakTypedVariable::Create(
            name, fullDataType, count, basicType, width, memoryFlags, memSpace, access, ioMode));
        mpTypedVariable = std::move(fresh);
        mBasicType = basicType;
        mElemSize = width;
        mCount = count;
        VornakBaseVariable::UpdateProperties(name, memSpace, access, ioMode, memoryFlags,
                                             fullDataType, readOutputData);
    } else {
        VornakBaseVariable::UpdateProperties(name, memSpace, access, ioMode, memoryFlags,
                                             fullDataType, readOutputData);
        if (!NeedToInitNewBuffer(source, randomized, allZeroes)) {
            return;
        }
    }
    // Reached when the present values no longer belong to the properties. The next Initialize with
    // doInit then loads the new source.
    mInitialized = false;
    mSourceValue = source;
    mRandomized = randomized;
    mAllZeroes = allZeroes;
}

// The order is the one the record constructor reads: shared fields first, then the values with no
// length in front, since the reader takes their size from the typed array it makes out of those
// fields.
void VornakBufferVariable::serializeVariable() {
    rebuildSerialized([this] {
        writeBufferFields();
        if (mpTypedVariable) {
            mpTypedVariable->SerializeVariable();
            char* values = nullptr;
            mpTypedVariable->GetSerializedData(&values);
            writeBlock(values, mpTypedVariable->SerializedDataSize());
        } else if (mBasicType == VORNAK_STRUCT) {
            // A struct buffer's record without fields: the count alone.
            writeU32(0);
        } else {
            throw KitError(kDataMissing + mName + ")");
        }
    });
}

// Gives the record as two pieces, so that the values need not be copied behind the head. The
// pieces point into mSentHead and the typed array's own block, so they hold only until either is
// changed or released. A struct buffer, or a variable without an array, uses the base class's way.
std::vector<SerializedPart> VornakBufferVariable::serializedParts() {
    if (Type() != VORNAK_VAR_BUFFER || !mpTypedVariable) {
        return VornakBaseVariable::serializedParts();
    }
    writeHeadApart(mSentHead, [this] { writeBufferFields(); });
    mpTypedVariable->SerializeVariable();
    char* values = nullptr;
    mpTypedVariable->GetSerializedData(&values);
    const std::size_t valueBytes = mpTypedVariable->SerializedDataSize();
    // Head and values together must fit a 32-bit length, so the sum is tested: values of
    // 4294967295 bytes would pass alone but not with a head in front.
    if (mSentHead.size() + valueBytes > std::numeric_limits<uint32_t>::max()) {
        throw KitError("Error serializing variable " + Name() + " - data larger than UINT_MAX");
    }
    return {{mSentHead.data(), mSentHead.size()}, {values, valueBytes}};
}

void VornakBufferVariable::print() const {
    VornakBaseVariable::print();
}

} // namespace Zavik::OpenCL::Tools
