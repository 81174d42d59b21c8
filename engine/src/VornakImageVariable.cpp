// VornakImageVariable.cpp - image properties, pixel bytes, read-back and the image record.
#include "engine/VornakImageVariable.h"

#include "common/Constants.h"
#include "common/KitError.h"
#include "common/Stringify.h"

#include <cstring>
#include <iostream>
#include <limits>

namespace Zavik::OpenCL::Tools {

// Holds a two-dimensional image argument: its size, channel format and raw pixel bytes. The pixels
// come from InitRawData, from a record, or from the device through Load, and are kept in
// mImageData with their byte count in mImageDataSize; the two have to change together. A record is
// the size, the format texts, the byte count and then the pixels, and the reading constructor,
// writeImageFields and the two serializing methods must agree on that order. UpdateProperties
// throws the pixels away, so they have to be supplied or loaded again after it.
VornakImageVariable::VornakImageVariable(const std::string& name, const std::string& memSpace,
                                         const std::string& access,
                                         const std::string& channelDataType,
                                         const std::string& channelOrder, unsigned width,
                                         unsigned height, ERYXArgIOMode ioMode,
                                         const std::string& memoryFlags, bool readOutputData)
    : VornakBaseVariable(VORNAK_VAR_IMAGE, name, memSpace, access, memoryFlags, IMAGE2D_TYPE_NAME,
                         ioMode, readOutputData),
      mWidth(width), mHeight(height), mChannelDataType(channelDataType),
      mChannelOrder(channelOrder) {}

// Without a block to share, the pixels are copied out of bytes, so the caller may free the record
// afterwards.
VornakImageVariable::VornakImageVariable(const char* bytes, std::size_t size)
    : VornakImageVariable(bytes, size, nullptr) {}

VornakImageVariable::VornakImageVariable(const char* bytes, std::size_t size,
                                         std::shared_ptr<char> block)
    : VornakBaseVariable(VORNAK_VAR_IMAGE, bytes, size) {
    mWidth = readU32();
    mHeight = readU32();
    mChannelDataType = readString();
    mChannelOrder = readString();
    const uint32_t count = readU32();
    // The byte count is kept as an int, so a larger one would turn negative in the cast below. The
    // test comes before readBlock and before anything is allocated.
    if (count > static_cast<uint32_t>(std::numeric_limits<int>::max())) {
        throw KitError("Serialized image " + mName + " holds more pixel bytes than it can keep");
    }
    const char* pixels = readBlock(count);
    // The new pointer shares ownership of the whole block while pointing at the pixels inside it,
    // so the block lives as long as the image uses them. block must start at the same byte as
    // bytes for the offset to fit.
    if (count != 0 && block) {
        // An image's pixels are as large as a buffer's values: kept where they arrived.
        mImageData = std::shared_ptr<unsigned char>(
            block, reinterpret_cast<unsigned char*>(block.get() + (pixels - bytes)));
        mImageDataSize = static_cast<int>(count);
    } else if (count != 0) {
        InitRawData(reinterpret_cast<const unsigned char*>(pixels), static_cast<int>(count));
    }
    finishReading();
}

VornakImageVariable::~VornakImageVariable() = default;

// An empty source leaves the earlier one in place. Nothing is read or decoded here; only the text
// is kept.
void VornakImageVariable::Initialize(const std::string& source) {
    if (!source.empty()) {
        mSourceValue = source;
    }
}

// Writes nothing; the pixels are fetched with Load instead.
float VornakImageVariable::DumpOutputToFile(cl_context&, cl_command_queue&, cl_mem*,
                                            const std::string&) {
    return 0;
}

// Makes a copy, so the caller keeps ownership of bytes. A null pointer or a negative size leaves
// the present pixels untouched. Size 0 still allocates one byte, so mImageData is then set
// although mImageDataSize is 0.
void VornakImageVariable::InitRawData(const unsigned char* bytes, int size) {
    if (bytes == nullptr || size < 0) {
        return;
    }
    std::shared_ptr<unsigned char> copy(new unsigned char[size > 0 ? size : 1],
                                        std::default_delete<unsigned char[]>());
    if (size > 0) {
        std::memcpy(copy.get(), bytes, static_cast<std::size_t>(size));
    }
    // Replaced only after the copy is complete, so a failed allocation leaves the old pixels in
    // place.
    mImageData = std::move(copy);
    mImageDataSize = size;
}

// Brings the device's pixels into mImageData and waits for them. Failures come back as OpenCL
// status codes, not as exceptions.
cl_int VornakImageVariable::Load(cl_context&, cl_command_queue& queue, cl_mem* memory) {
    // The pixel bytes must hold the whole image in the image's own format, whatever they held
    // before.
    std::size_t elementSize = 0;
    // The bytes per pixel are asked of the image itself, not worked out from the channel texts.
    cl_int status = clGetImageInfo(memory[0], CL_IMAGE_ELEMENT_SIZE, sizeof(elementSize),
                                   &elementSize, nullptr);
    if (status != CL_SUCCESS) {
        return status;
    }
    // The cast makes the product 64 bits wide. An image of 640 by 480 with 4 bytes per pixel needs
    // 1228800 bytes, while 65536 by 65536 would already wrap to 0 in 32 bits.
    const uint64_t needed = static_cast<uint64_t>(mWidth) * mHeight * elementSize;
    if (needed > static_cast<uint64_t>(std::numeric_limits<int>::max())) {
        return CL_INVALID_IMAGE_SIZE;
    }
    // Storage that is large enough is kept, which also keeps its address; the comparison with the
    // host pointer below depends on that. New storage starts as zeroes.
    if (!mImageData || static_cast<uint64_t>(mImageDataSize) < needed) {
        mImageData.reset(new unsigned char[needed > 0 ? needed : 1](),
                         std::default_delete<unsigned char[]>());
        mImageDataSize = static_cast<int>(needed);
    }
    const std::size_t origin[3] = {0, 0, 0};
    const std::size_t region[3] = {mWidth, mHeight, 1};
    void* inPlace = nullptr;
    (void)clGetMemObjectInfo(memory[0], CL_MEM_HOST_PTR, sizeof inPlace, &inPlace, nullptr);
    // The host pointer is null unless the image was created to use host memory. If it is this very
    // storage, reading into it would copy the pixels onto themselves, so a map followed by an
    // unmap is used.
    if (inPlace != nullptr && inPlace == mImageData.get()) {
        // The image works on these very pixels: a map brings them up to date.
        std::size_t rowPitch = 0;
        void* mapped = clEnqueueMapImage(queue, memory[0], CL_TRUE, CL_MAP_READ, origin, region,
                                         &rowPitch, nullptr, 0, nullptr, nullptr, &status);
        if (status != CL_SUCCESS) {
            return status;
        }
        // The unmap is only queued here; the clFinish below waits until it has been carried out.
        status = clEnqueueUnmapMemObject(queue, memory[0], mapped, 0, nullptr, nullptr);
    } else {
        status = clEnqueueReadImage(queue, memory[0], CL_TRUE, origin, region, 0, 0,
                                    mImageData.get(), 0, nullptr, nullptr);
    }
    if (status != CL_SUCCESS) {
        return status;
    }
    status = clFinish(queue);
    // Only a completed read-back marks the record as out of date.
    if (status == CL_SUCCESS) {
        mNeedToSerialize = true;
    }
    return status;
}

// The pixels are dropped on every call, even when size and format stay the same.
void VornakImageVariable::UpdateProperties(const std::string& name, const std::string& access,
                                           const std::string& channelDataType,
                                           const std::string& channelOrder, unsigned width,
                                           unsigned height, ERYXArgIOMode ioMode,
                                           const std::string& memoryFlags, bool readOutputData) {
    VornakBaseVariable::UpdateProperties(name, "__global", access, ioMode, memoryFlags,
                                         IMAGE2D_TYPE_NAME, readOutputData);
    mChannelDataType = channelDataType;
    mChannelOrder = channelOrder;
    mWidth = width;
    mHeight = height;
    mImageData.reset();
    mImageDataSize = 0;
}

// Everything in front of the pixels, ending with their byte count. Both ways of serializing use
// it, so their records cannot drift apart.
void VornakImageVariable::writeImageFields() {
    writeU32(mWidth);
    writeU32(mHeight);
    writeString(mChannelDataType);
    writeString(mChannelOrder);
    writeU32(static_cast<uint32_t>(mImageDataSize));
}

void VornakImageVariable::serializeVariable() {
    rebuildSerialized([this] {
        writeImageFields();
        writeBlock(reinterpret_cast<const char*>(mImageData.get()),
                   static_cast<std::size_t>(mImageDataSize));
    });
}

// Head and pixels are handed over separately to avoid copying the pixels. The pointers hold only
// until mSentHead or mImageData changes, for example through another Load or UpdateProperties.
std::vector<SerializedPart> VornakImageVariable::serializedParts() {
    writeHeadApart(mSentHead, [this] { writeImageFields(); });
    const auto pixels = static_cast<std::size_t>(mImageDataSize);
    // The record's length has to fit 32 bits, head included.
    if (mSentHead.size() + pixels > std::numeric_limits<uint32_t>::max()) {
        throw KitError("Error serializing variable " + Name() + " - data larger than UINT_MAX");
    }
    return {{mSentHead.data(), mSentHead.size()},
            {reinterpret_cast<const char*>(mImageData.get()), pixels}};
}

void VornakImageVariable::print() const {
    VornakBaseVariable::print();
    std::cout << "mWidth: " << mWidth << std::endl;
    std::cout << "mHeight: " << mHeight << std::endl;
    std::cout << "mChannelDataType: " << mChannelDataType << std::endl;
    std::cout << "mChannelOrder: " << mChannelOrder << std::endl;
}

} // namespace Zavik::OpenCL::Tools
