// VornakStructBufferVariable.cpp - arrays of user structs as field buffers, packed for OpenCL.
#include "engine/VornakStructBufferVariable.h"

#include "RecordFields.h"
#include "engine/VornakStructDefinition.h"

#include "common/ClTexts.h"
#include "common/Constants.h"
#include "common/HostClock.h"
#include "common/KitError.h"
#include "common/Stringify.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>

namespace Zavik::OpenCL::Tools {

namespace {

// Keeps an array of user structs in two forms: one buffer per struct member in mFields, and the
// packed bytes the device reads in mCombinedData. combineData goes from the fields to the packed
// form and disassembleData goes back, both using the same leaves and placement. Initialize fills
// only the fields; the packed bytes appear once UseFieldPlacement runs on an initialized buffer,
// or when a record without raw bytes is read. Values taken straight from a file stay in mRawValues
// until an edit or a read-back makes the fields the valid source.
const char* const kItemMissing = "Cannot get the item from a non-initialized buffer (";
const char* const kDataMissing = "Cannot access the data of a non-initialized buffer (";

} // namespace

// The definition is tested for null here only because the base class is built first;
// createBuffersByStructDef then throws for null before the pointer is used. The fields are made at
// once, but they hold no values until Initialize.
VornakStructBufferVariable::VornakStructBufferVariable(
    const std::string& name, const std::string& memSpace, const std::string& access, unsigned count,
    const std::string& source, VornakStructDefinition* definition, bool randomized, bool allZeroes,
    ERYXArgIOMode ioMode, const std::string& memoryFlags, bool readOutputData)
    : VornakBufferVariable(name, memSpace, access, VORNAK_STRUCT, 1,
                           definition != nullptr ? definition->Name() : std::string(), count,
                           source, randomized, allZeroes, ioMode, memoryFlags, readOutputData) {
    createBuffersByStructDef(definition);
    mpStructDefinition = definition;
    definition->setVariableUsingMe(this, VORNAK_VAR_STRUCT_BUFFER);
}

VornakStructBufferVariable::VornakStructBufferVariable(const char* bytes, std::size_t size)
    : VornakBufferVariable(VORNAK_VAR_STRUCT_BUFFER, bytes, size) {
    // Lives until the constructor ends, and so spans the reading of the fields, where a struct
    // field runs this same constructor one level deeper.
    const NestingGuard nesting;
    // Width 0 marks a record whose values follow its fields as the bytes of a raw values file.
    const bool raw = mElemSize == 0;
    if (mBasicType != VORNAK_STRUCT || (mElemSize != 1 && !raw)) {
        throw KitError("Serialized struct buffer " + mName + " does not have the struct type");
    }
    // The marker has done its work once raw is set; in memory a struct buffer has width 1, as the
    // other constructor gives it.
    mElemSize = 1;
    // The destructor does not run for an object whose constructor throws, and mFields holds plain
    // pointers. The catch block below therefore has to free the fields read so far.
    try {
        readRecords([this](const char* field, uint32_t fieldSize, unsigned kind) {
            std::unique_ptr<VornakBufferVariable> fieldBuffer;
            if (kind == VORNAK_VAR_BUFFER) {
                fieldBuffer = std::make_unique<VornakBufferVariable>(field, fieldSize);
            } else if (kind == VORNAK_VAR_STRUCT_BUFFER) {
                fieldBuffer = std::make_unique<VornakStructBufferVariable>(field, fieldSize);
            } else {
                throw KitError("Serialized struct buffer " + mName +
                               " holds a field that is not a buffer");
            }
            // The packed array and its size are taken over mCount values of every field.
            if (fieldBuffer->BufferSize() != mCount) {
                throw KitError("Serialized struct buffer " + mName + " holds " + stringify(mCount) +
                               " values but its field " + fieldBuffer->Name() + " holds " +
                               stringify(fieldBuffer->BufferSize()));
            }
            // From here on mFields owns the field, and deleteFields frees it.
            mFields.push_back(fieldBuffer.release());
        });
        if (raw) {
            // The length and the bytes come last in the record, so they can be read only after all
            // fields and before finishReading.
            const uint32_t rawSize = readU32();
            const char* values = readBlock(rawSize);
            mRawValues.assign(values, values + rawSize);
        }
        finishReading();
        // A "__local" buffer carries only its count: the kernel's struct tells its size.
        const bool countOnly = mFields.empty() && mMemSpace == "__local" && !raw;
        const uint64_t elementBytes = OCLElemSize();
        if (!countOnly) {
            RefuseEmptyElements(elementBytes, "struct buffer " + mName);
        }
        // The device's copy is laid out with padding, so it may be larger than the record that
        // carried the values: it is held to what one buffer of the device may hold.
        const uint64_t limit = std::min<uint64_t>(VornakTypedVariable::BufferMaxMemAllocSize(),
                                                  std::numeric_limits<uint32_t>::max());
        // Both factors come from 32-bit values, so the 64-bit product cannot wrap: 200000000
        // values of 32 bytes give 6400000000, which is over the limit, where 32 bits would have
        // shown a much smaller number.
        if (elementBytes * mCount > limit) {
            throw KitError("Serialized struct buffer " + mName + " needs " +
                           stringify<uint64_t>(elementBytes * mCount) +
                           " bytes on the device, more than one buffer may hold (" +
                           stringify<uint64_t>(limit) + ")");
        }
        mInitialized = true;
        // The bytes of a raw values file are laid out once the kernel's placement is known.
        if (!raw) {
            combineData();
        }
    } catch (...) {
        deleteFields();
        throw;
    }
}

// The definition is not owned and is not deleted here, but it is told that this variable is gone,
// so the pointer must still be valid at this point.
VornakStructBufferVariable::~VornakStructBufferVariable() {
    deleteFields();
    if (mpStructDefinition != nullptr) {
        mpStructDefinition->setVariableNotUsingMe(this, VORNAK_VAR_STRUCT_BUFFER);
    }
}

void VornakStructBufferVariable::deleteFields() {
    DeleteFields(mFields);
}

// Makes one buffer per struct member, each with this buffer's count, source, fill flags and I/O
// settings. A member that is itself a struct becomes another struct buffer, whose constructor
// comes back here with the inner definition. Since the settings are taken from this object, they
// must be up to date before the call.
void VornakStructBufferVariable::createBuffersByStructDef(VornakStructDefinition* definition) {
    if (definition == nullptr) {
        throw KitError("Failed to create sub buffers - invalid struct definition");
    }
    makeFields(*definition,
               [this](const std::string& fieldName, const DataTypesDetailsStruct& type,
                      VornakStructDefinition* subStruct) -> VornakBufferVariable* {
                   if (type.primitive == VORNAK_STRUCT) {
                       return new VornakStructBufferVariable(
                           fieldName, mMemSpace, mAccess, mCount, mSourceValue, subStruct,
                           mRandomized, mAllZeroes, mIOMode, mMemFlags, mReadOutputData);
                   }
                   return new VornakBufferVariable(fieldName, mMemSpace, mAccess, type.primitive,
                                                   static_cast<unsigned>(type.width), type.name,
                                                   mCount, mSourceValue, mRandomized, mAllZeroes,
                                                   mIOMode, mMemFlags, mReadOutputData);
               });
    mFullDataType = definition->Name();
}

// Tries the source as a raw values file first, and otherwise lets the fields read it as columns.
// It does not build the packed bytes; UseFieldPlacement does that afterwards.
void VornakStructBufferVariable::Initialize(std::string* error, bool doInit, unsigned skip) {
    // An output buffer's values start as zeroes, whatever its source (as its fields' do).
    if (doInit && !mInitialized && !mRandomized && !mAllZeroes && mIOMode != ARG_OUTPUT) {
        try {
            std::vector<char> raw;
            const uint64_t limit = std::min<uint64_t>(VornakTypedVariable::BufferMaxMemAllocSize(),
                                                      std::numeric_limits<uint32_t>::max());
            // False means the source is not a raw values file, and the code goes on to the fields.
            // An error while reading is handed over as text, not thrown, and this call then leaves
            // the columns unread.
            if (VornakTypedVariable::ReadRawValuesFile(mSourceValue, limit, raw)) {
                mRawValues = std::move(raw);
                readRawValues();
                mInitialized = true;
                return;
            }
        } catch (const KitError& text) {
            if (error != nullptr) {
                *error = text.text();
            }
            mInitialized = true;
            return;
        }
    }
    // Each field reads its own consecutive columns of the common source.
    for (VornakBufferVariable* field : mFields) {
        field->Initialize(error, doInit, skip);
        // If the first field reports 4 elements and skip came in as 0, the second field starts at
        // column 4. A nested struct reports the elements of its own fields, so the field after it
        // starts behind all of them.
        skip += field->TotalBasicTypeElems();
    }
    if (doInit && !mInitialized) {
        mInitialized = true;
    }
}

// Components are counted across the fields. With a first field of 4 and a second of 2, component 5
// is sub-component 1 of field 1, and component 6 throws.
void VornakStructBufferVariable::calcStructSubIndex(unsigned component, unsigned* sub,
                                                    unsigned* field) const {
    if (FindStructComponent(mFields, component, sub, field)) {
        return;
    }
    throw KitError("Component " + stringify(component) + " is out of range in struct buffer (" +
                   mName + ")");
}

const void* VornakStructBufferVariable::itemAt(unsigned index) const {
    // Shares the range checks of the other overload, which changes no member, so casting the
    // constness away is harmless.
    return const_cast<VornakStructBufferVariable*>(this)->itemAt(index);
}

void* VornakStructBufferVariable::itemAt(unsigned index) {
    if (!mInitialized) {
        throw KitError(kItemMissing + mName + ")");
    }
    // Widened before multiplying, because index times element size may pass 32 bits.
    const uint64_t offset = static_cast<uint64_t>(index) * OCLElemSize();
    // The size test also catches packed bytes that were not built yet or were let go by
    // ReleaseLaidOutValues; the index alone would not show that.
    if (index >= mCount || mCombinedData.size() < offset + OCLElemSize()) {
        throw KitError("Item " + stringify(index) + " is out of range in buffer (" + mName + ")");
    }
    return mCombinedData.data() + offset;
}

// Reads from the fields, not the packed bytes, so device results are visible here only after
// disassembleData. If the field is itself a struct buffer, its own at resolves the sub-component
// further.
const void* VornakStructBufferVariable::at(unsigned index, unsigned component) const {
    if (!mInitialized) {
        throw KitError(kItemMissing + mName + ")");
    }
    unsigned sub = 0;
    unsigned field = 0;
    calcStructSubIndex(component, &sub, &field);
    return mFields[field]->at(index, sub);
}

std::string VornakStructBufferVariable::asString(unsigned index, unsigned component) const {
    if (!mInitialized) {
        throw KitError(kItemMissing + mName + ")");
    }
    unsigned sub = 0;
    unsigned field = 0;
    calcStructSubIndex(component, &sub, &field);
    return mFields[field]->asString(index, sub);
}

void VornakStructBufferVariable::SetItemAt(unsigned index, unsigned component,
                                           const std::string& text) {
    mNeedToSerialize = true;
    // An edited value is the fields' from now on, not the raw file's.
    mRawValues.clear();
    unsigned sub = 0;
    unsigned field = 0;
    calcStructSubIndex(component, &sub, &field);
    mFields[field]->SetItemAt(index, sub, text);
}

// Points into mCombinedData, so it is no longer valid once combineData, Load or a release method
// changes that array. With no packed bytes there is nothing to read behind it, even though the
// initialized test passes.
const void* VornakStructBufferVariable::DataPtr() const {
    if (!mInitialized) {
        throw KitError(kDataMissing + mName + ")");
    }
    return mCombinedData.data();
}

// Sets where the kernel puts each leaf field, or clears that with null, and lays the values out
// anew if there are any. Checks come before the first change, so a refused placement leaves
// everything as it was.
void VornakStructBufferVariable::UseFieldPlacement(const FieldPlacement* placement) {
    if (placement != nullptr) {
        CheckPlacement(*placement, Leaves(), "struct buffer " + mName);
        // As the rule's layout at reading: what one buffer of the device may hold.
        const uint64_t limit = std::min<uint64_t>(VornakTypedVariable::BufferMaxMemAllocSize(),
                                                  std::numeric_limits<uint32_t>::max());
        // Dividing avoids a product that could overflow. With a limit of 1000 and 48 bytes per
        // value, 1000 / 48 is 20: a count of 20 passes with 960 bytes, and 21, which would take
        // 1008, is refused.
        if (placement->size > limit || mCount > limit / placement->size) {
            throw KitError("The struct buffer " + mName + " of " + stringify(mCount) +
                           " values of " + stringify<uint64_t>(placement->size) +
                           " bytes is larger than one buffer may hold (" +
                           stringify<uint64_t>(limit) + ")");
        }
    }
    std::unique_ptr<FieldPlacement> kept = std::move(mPlacement);
    if (placement != nullptr) {
        mPlacement = std::make_unique<FieldPlacement>(*placement);
    }
    // If the layout fails, the former placement is put back before the error goes on. The packed
    // bytes are not restored, since combineData clears them first.
    try {
        if (mInitialized) {
            combineData();
        }
    } catch (...) {
        mPlacement = std::move(kept);
        throw;
    }
}

uint32_t VornakStructBufferVariable::TotalMemorySize() const {
    // Multiplied in 64 bits and then tested, so a size that does not fit the 32-bit result is
    // reported instead of being cut short.
    const uint64_t total = static_cast<uint64_t>(mCount) * OCLElemSize();
    if (total > std::numeric_limits<uint32_t>::max()) {
        throw KitError("The struct buffer (" + mName + ") is larger than 4 GiB");
    }
    return static_cast<uint32_t>(total);
}

unsigned VornakStructBufferVariable::OCLElemSize() const {
    return elementSize();
}

// An enclosing struct buffer adds this to its column offset in Initialize to step over a nested
// struct.
unsigned VornakStructBufferVariable::TotalBasicTypeElems() const {
    return fieldElements();
}

std::string VornakStructBufferVariable::DataTypeStr() const {
    // The record constructor sets no definition; the type name carried by the record is used then.
    return mpStructDefinition != nullptr ? mpStructDefinition->Name() : mFullDataType;
}

void VornakStructBufferVariable::DumpToString(std::string& out) const {
    // Replaces whatever out held; it does not append.
    out = "Currently not dumping struct to string...";
}

// Turns the per-field arrays into an array of structs. Take a 1-byte leaf at offset 0 and a 4-byte
// leaf at offset 4 with a stride of 8: value 1 of the second leaf is read at byte 4 of its field
// and written to byte 12. The leaf fields must already hold mCount values.
void VornakStructBufferVariable::combineData() {
    mCombinedData.clear();
    // Leaves the packed array empty; an empty field has no item 0 to take the address of.
    if (mCount == 0) {
        return;
    }
    const std::vector<LeafField<VornakBufferVariable>> leaves = leafFields();
    const FieldPlacement places = placement(leaves);
    const std::size_t stride = ElementSizeOf(places.size, mName);
    const uint64_t total = static_cast<uint64_t>(mCount) * stride;
    if (!mRawValues.empty()) {
        // The raw values file holds the values as the device reads them.
        if (mRawValues.size() < total) {
            throw KitError("The values file of struct buffer " + mName + " holds " +
                           stringify<uint64_t>(mRawValues.size()) + " bytes, but its " +
                           stringify(mCount) + " values of struct " + DataTypeStr() + " take " +
                           stringify<uint64_t>(total) + " bytes as the kernel lays them out (" +
                           stringify<uint64_t>(stride) + " bytes each)");
        }
        // Bytes beyond the values needed are ignored: 3 values of 32 bytes use the first 96 of a
        // 100-byte file. The fields are then filled again from the same bytes, so that reading a
        // component agrees with what the device gets under this placement.
        mCombinedData.assign(mRawValues.begin(), mRawValues.begin() + std::ptrdiff_t(total));
        disassembleData();
        return;
    }
    // Padding bytes are zero.
    mCombinedData.assign(static_cast<std::size_t>(total), 0);
    for (std::size_t k = 0; k < leaves.size(); ++k) {
        // A field holds its values one after another, each exactly its element size.
        const std::size_t size = leaves[k].leaf.bytes;
        const char* from = static_cast<const char*>(leaves[k].field->itemAt(0));
        // Every leaf starts at its own offset within value 0 and then moves by the whole stride,
        // while the source moves only by the leaf's size.
        char* to = mCombinedData.data() + places.offsets[k];
        for (unsigned i = 0; i < mCount; ++i, from += size, to += stride) {
            std::memcpy(to, from, size);
        }
    }
}

// The reverse of combineData, using the same offsets and stride. It is const because this object's
// own members stay unchanged; the buffers that mFields points to are written. Those buffers must
// already have storage, as the copy goes straight to their item 0.
void VornakStructBufferVariable::disassembleData() const {
    if (mCount == 0) {
        return;
    }
    const std::vector<LeafField<VornakBufferVariable>> leaves = leafFields();
    const FieldPlacement places = placement(leaves);
    const std::size_t stride = ElementSizeOf(places.size, mName);
    // Fewer packed bytes than values would make the copy below read past the end.
    if (mCombinedData.size() < static_cast<std::size_t>(mCount) * stride) {
        throw KitError(kDataMissing + mName + ")");
    }
    for (std::size_t k = 0; k < leaves.size(); ++k) {
        VornakBufferVariable* field = leaves[k].field;
        const std::size_t size = leaves[k].leaf.bytes;
        const char* from = mCombinedData.data() + places.offsets[k];
        char* to = static_cast<char*>(field->itemAt(0));
        for (unsigned i = 0; i < mCount; ++i, from += stride, to += size) {
            std::memcpy(to, from, size);
        }
        // The field's record must carry what it holds now.
        MarkChanged(*field);
    }
}

// Gives the leaf fields storage, so that disassembleData has something to write into. A nested
// struct buffer keeps its values in its own fields, so the call goes down into it, and its flag is
// set by hand because its at and asString throw without it.
void VornakStructBufferVariable::zeroFields() {
    for (VornakBufferVariable* field : mFields) {
        if (auto* nested = dynamic_cast<VornakStructBufferVariable*>(field)) {
            nested->zeroFields();
            nested->mInitialized = true;
        } else {
            field->FillWithZeroes();
        }
    }
}

// Makes the values of a raw file visible through the fields before the kernel's placement is
// known.
void VornakStructBufferVariable::readRawValues() {
    zeroFields();
    // Shown here as the OpenCL C rule places them; the kernel's placement takes the bytes apart
    // again where the values are sent.
    const DeviceLayout layout = deviceLayout();
    const uint64_t total = static_cast<uint64_t>(mCount) * layout.place.size;
    // A file too short for this layout is not an error yet, because the kernel may place the
    // struct more tightly. A 1-byte and a 4-byte member take 8 bytes with padding but 5 when
    // packed, so 3 values fit in 15 bytes. The fields stay zero until combineData decides.
    if (mCount == 0 || layout.place.size == 0 || mRawValues.size() < total) {
        return;
    }
    // The placement is set aside while the bytes are taken apart and put back afterwards, so this
    // first reading does not use it.
    std::unique_ptr<FieldPlacement> kept = std::move(mPlacement);
    mCombinedData.assign(mRawValues.begin(), mRawValues.begin() + std::ptrdiff_t(total));
    disassembleData();
    // The packed bytes were only needed for the step above; combineData builds the ones for the
    // device from mRawValues.
    mCombinedData.clear();
    mPlacement = std::move(kept);
}

// Lets go of all three forms of the values: fields, raw file bytes and packed bytes. The next
// Initialize with doInit reads the source again. Random values already made are kept, as they have
// no source to be read from again.
void VornakStructBufferVariable::ReleaseValues() {
    if (mRandomized && mInitialized) {
        return;
    }
    for (VornakBufferVariable* field : mFields) {
        field->ReleaseValues();
    }
    mRawValues.clear();
    // Clearing alone keeps the capacity, so the vectors are also asked to shrink.
    mRawValues.shrink_to_fit();
    mCombinedData.clear();
    mCombinedData.shrink_to_fit();
    mInitialized = false;
    mNeedToSerialize = true;
}

// Frees only the packed copy, by swapping it with an empty vector. Fields, raw bytes and
// mInitialized stay, so at and asString go on working, while itemAt throws until the values are
// laid out again.
void VornakStructBufferVariable::ReleaseLaidOutValues() {
    std::vector<char>().swap(mCombinedData);
}

// Reads the whole device buffer and spreads it over the fields. The placement in force must be the
// one the kernel used, or the bytes land in the wrong members. A failed read throws instead of
// returning its status.
cl_int VornakStructBufferVariable::Load(cl_context&, cl_command_queue& queue, cl_mem* memory) {
    mNeedToSerialize = true;
    mCombinedData.resize(TotalMemorySize());
    if (!mCombinedData.empty()) {
        const cl_int status =
            clEnqueueReadBuffer(queue, memory[0], CL_TRUE, 0, mCombinedData.size(),
                                mCombinedData.data(), 0, nullptr, nullptr);
        if (status != CL_SUCCESS) {
            throw KitError(FormatClError("Failed to enqueue a buffer read", status));
        }
    }
    clFinish(queue);
    // The record sent back carries the fields, so they get what the device holds; a raw values
    // file's bytes no longer tell the values.
    disassembleData();
    mRawValues.clear();
    return 0;
}

// Fetches the device's values, writes them to the file and returns the milliseconds the fetch
// took. The end time is taken after clFinish and before the file is written, so neither splitting
// the values nor writing them counts.
float VornakStructBufferVariable::DumpOutputToFile(cl_context&, cl_command_queue& queue,
                                                   cl_mem* memory, const std::string& path) {
    const uint64_t start = Utils::HostTime();
    mCombinedData.resize(TotalMemorySize());
    if (!mCombinedData.empty()) {
        cl_int status = CL_SUCCESS;
        if (mMemFlags.find(MEM_FLAG_USE_HOST_PTR) != std::string::npos ||
            mMemFlags.find(MEM_FLAG_COPY_HOST_PTR) != std::string::npos) {
            // The I/O mode picks the access: read for an output, read and write for an in-out
            // buffer, write for the rest.
            const cl_map_flags flags = mIOMode == ARG_OUTPUT  ? CL_MAP_READ
                                       : mIOMode == ARG_INOUT ? CL_MAP_READ | CL_MAP_WRITE
                                                              : CL_MAP_WRITE;
            void* mapped = clEnqueueMapBuffer(queue, memory[0], CL_TRUE, flags, 0,
                                              mCombinedData.size(), 0, nullptr, nullptr, &status);
            if (status != CL_SUCCESS || mapped == nullptr) {
                throw KitError(FormatClError("Failed to enqueue a buffer unmap ", status));
            }
            // Copied out before the unmap, because the mapped pointer may not be used after it.
            std::memcpy(mCombinedData.data(), mapped, mCombinedData.size());
            // Every mapping is released again, so that the buffer is never left mapped.
            clEnqueueUnmapMemObject(queue, memory[0], mapped, 0, nullptr, nullptr);
        } else {
            status = clEnqueueReadBuffer(queue, memory[0], CL_TRUE, 0, mCombinedData.size(),
                                         mCombinedData.data(), 0, nullptr, nullptr);
            if (status != CL_SUCCESS) {
                throw KitError(FormatClError("Failed to enqueue a buffer read", status));
            }
        }
    }
    clFinish(queue);
    const uint64_t end = Utils::HostTime();
    // The values now come from the device, so the raw file's bytes must not be sent or laid out in
    // their place.
    mRawValues.clear();
    DumpOutputToFile(path);
    return Utils::MillisecondsBetween(start, end);
}

// Brings the fields up to date from the packed bytes and then lets them write themselves in member
// order, with the same path for each.
void VornakStructBufferVariable::DumpOutputToFile(const std::string& path) const {
    // A struct buffer built field by field keeps its values in its fields only.
    if (!mCombinedData.empty()) {
        disassembleData();
    }
    for (const VornakBufferVariable* field : mFields) {
        field->DumpOutputToFile(path);
    }
}

// A buffer read from a record has no definition to compare with, so it counts as different.
bool VornakStructBufferVariable::NeedToAllocateNewBuffer(const VornakStructDefinition* definition,
                                                         unsigned count) const {
    return mpStructDefinition == nullptr || !mpStructDefinition->IsEqual(definition) ||
           count != mCount;
}

void VornakStructBufferVariable::UpdateProperties(
    const std::string& name, const std::string& memSpace, const std::string& access, unsigned count,
    const std::string& source, VornakStructDefinition* definition, bool randomized, bool allZeroes,
    ERYXArgIOMode ioMode, const std::string& memoryFlags, bool readOutputData) {
    if (definition == nullptr) {
        throw KitError("Failed to create sub buffers - invalid struct definition");
    }
    // Decided before the base class is updated: that call overwrites the count, source and fill
    // flags compared here, after which they would no longer differ.
    const bool rebuild = NeedToAllocateNewBuffer(definition, count) ||
                         NeedToInitNewBuffer(source, randomized, allZeroes);
    VornakBufferVariable::UpdateProperties(name, memSpace, access, VORNAK_STRUCT, 1,
                                           definition->Name(), count, source, randomized, allZeroes,
                                           ioMode, memoryFlags, readOutputData);
    if (!rebuild) {
        return;
    }
    // Has to follow the base class update, because the new fields copy their count, source and
    // settings from this object.
    createBuffersByStructDef(definition);
    // The old definition is told before the pointer is overwritten. If old and new are the same
    // object, taking the variable out first and adding it after leaves it registered.
    if (mpStructDefinition != nullptr) {
        mpStructDefinition->setVariableNotUsingMe(this, VORNAK_VAR_STRUCT_BUFFER);
    }
    mpStructDefinition = definition;
    definition->setVariableUsingMe(this, VORNAK_VAR_STRUCT_BUFFER);
    mNeedToSerialize = true;
    mInitialized = false;
    mCombinedData.clear();
    mRawValues.clear();
    // The placement was checked against the leaves of the former fields and may not fit the new
    // ones; UseFieldPlacement has to supply another.
    mPlacement.reset();
}

// Builds the fields again from the same definition object, whose members may now differ. The
// stored placement belongs to the earlier leaves, so it is dropped with them.
void VornakStructBufferVariable::structDefinitionUpdated() {
    createBuffersByStructDef(mpStructDefinition);
    mPlacement.reset();
    mNeedToSerialize = true;
}

// A field can be changed without this object's flag being set, as disassembleData does when it
// marks single fields, so the fields are asked as well.
bool VornakStructBufferVariable::NeedToSerialize() const {
    return mNeedToSerialize || AnyFieldNeedsSerialize(mFields);
}

// Writes what the record constructor reads: the five shared fields, the number of fields, their
// nested records and, for a raw file, its length and bytes. The packed bytes are left out, since
// the reader lays them out itself.
void VornakStructBufferVariable::serializeVariable() {
    rebuildSerialized([this] {
        const bool raw = !mRawValues.empty();
        // The length is written as 32 bits, so a larger file could not be described by the record.
        if (raw && mRawValues.size() > std::numeric_limits<uint32_t>::max()) {
            throw KitError("The values file of struct buffer " + mName + " is larger than 4 GiB");
        }
        // Width 0: the raw values file's bytes follow the fields.
        writeU32(mCount);
        writeByte(static_cast<uint8_t>(mBasicType));
        writeU32(raw ? 0 : mElemSize);
        writeFlag(mRandomized);
        writeFlag(mAllZeroes);
        writeU32(static_cast<uint32_t>(mFields.size()));
        for (VornakBufferVariable* field : mFields) {
            // Each field goes in as a complete record of its own, from which the reader learns
            // whether to make a plain or a struct buffer.
            writeNested(*field);
        }
        if (raw) {
            writeU32(static_cast<uint32_t>(mRawValues.size()));
            writeBlock(mRawValues.data(), mRawValues.size());
        }
    });
}

void VornakStructBufferVariable::print() const {
    VornakBufferVariable::print();
    if (mpStructDefinition != nullptr) {
        std::cout << "mpStructDefinition: " << mpStructDefinition->getDefinitionAsString()
                  << std::endl;
    }
}

} // namespace Zavik::OpenCL::Tools
