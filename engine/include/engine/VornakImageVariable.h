// VornakImageVariable.h - a 2D image passed to an image argument, with its pixel bytes.
#pragma once

#include "engine/VornakBaseVariable.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

class VornakImageVariable : public VornakBaseVariable {
public:
    VornakImageVariable(const std::string& name, const std::string& memSpace,
                        const std::string& access, const std::string& channelDataType,
                        const std::string& channelOrder, unsigned width, unsigned height,
                        ERYXArgIOMode ioMode, const std::string& memoryFlags, bool readOutputData);
    // One serialised record of kind image, exactly `size` bytes.
    VornakImageVariable(const char* bytes, std::size_t size);
    // The same for a record that fills the first `size` bytes of `block`: the pixels stay where
    // they are in the block (shared with it from then on) instead of being copied.
    VornakImageVariable(const char* bytes, std::size_t size, std::shared_ptr<char> block);
    ~VornakImageVariable() override;

    // A non-empty text becomes the source; an empty one changes nothing.
    void Initialize(const std::string& source) override;
    // The image's dump is written by its kernel argument: 0, and no file.
    float DumpOutputToFile(cl_context& context, cl_command_queue& queue, cl_mem* memory,
                           const std::string& path) override;
    // Reads the whole image back into the pixel bytes (width x height x 4 of them are made when
    // there are none); returns the OpenCL result.
    cl_int Load(cl_context& context, cl_command_queue& queue, cl_mem* memory) override;
    void serializeVariable() override;
    // The record's head, then the pixel bytes where they are: a large picture is not held twice
    // while it is sent.
    std::vector<SerializedPart> serializedParts() override;
    void print() const override;

    using VornakBaseVariable::UpdateProperties;
    // Discards the pixel bytes.
    virtual void UpdateProperties(const std::string& name, const std::string& access,
                                  const std::string& channelDataType,
                                  const std::string& channelOrder, unsigned width, unsigned height,
                                  ERYXArgIOMode ioMode, const std::string& memoryFlags,
                                  bool readOutputData);

    unsigned Width() const { return mWidth; }
    unsigned Height() const { return mHeight; }
    std::string ChannelDataType() const { return mChannelDataType; }
    std::string ChannelOrder() const { return mChannelOrder; }
    // The pixel bytes, null when there are none.
    unsigned char* ImageData() const { return mImageData.get(); }
    int ImageDataSize() const { return mImageDataSize; }
    // The pixel bytes as a block the image argument may use in place.
    std::shared_ptr<unsigned char> ImageDataBlock() const { return mImageData; }
    // With bytes given, the pixel bytes become a copy of `size` of them; null changes nothing.
    void InitRawData(const unsigned char* bytes, int size);

private:
    // The record's fields after the header, up to the pixel bytes.
    void writeImageFields();

    unsigned mWidth = 0;
    unsigned mHeight = 0;
    std::string mChannelDataType;
    std::string mChannelOrder;
    std::shared_ptr<unsigned char> mImageData;
    int mImageDataSize = 0;
    // The record's head as serializedParts last made it.
    std::vector<char> mSentHead;
};

} // namespace Zavik::OpenCL::Tools
