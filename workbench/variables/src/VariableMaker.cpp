// VariableMaker.cpp - engine variables made or changed from the values of a filled form.
#include "variables/VariableMaker.h"

#include "support/MemoryRoom.h"

#include "common/KitError.h"
#include "engine/VornakBufferVariable.h"
#include "engine/VornakImageVariable.h"
#include "engine/VornakSamplerVariable.h"
#include "engine/VornakStructBufferVariable.h"
#include "engine/VornakStructDefinition.h"
#include "variables/ImagePixels.h"
#include "variables/VariableStore.h"

#include <QFile>
#include <QImage>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace Zavik::OpenCL::Tools {

// Turns the values of a form into engine variables, or writes them into existing ones. The add
// methods build the engine object, initialize it where its kind needs that, wrap it in a
// CachedVariable and hand it to the store last, so a buffer or image that fails to initialize or
// load never reaches the store. The update methods change the object in place and leave its holder
// alone. Failures come out as KitError, whether they start as an engine error text, an unreadable
// picture or an unknown struct name.
CachedVariable* VariableMaker::addBuffer(const BufferValues& values) {
    std::unique_ptr<VornakBufferVariable> buffer;
    const auto mode = static_cast<ERYXArgIOMode>(values.ioMode);
    if (values.type.primitive == VORNAK_STRUCT) {
        buffer = std::make_unique<VornakStructBufferVariable>(
            values.name.toStdString(), values.memSpace.toStdString(), values.access.toStdString(),
            static_cast<unsigned>(values.count), values.source.toStdString(),
            structNamed(values.type.name), values.randomized, values.allZeroes, mode,
            values.memoryFlags.toStdString(), values.readOutputData);
    } else {
        buffer = std::make_unique<VornakBufferVariable>(
            values.name.toStdString(), values.memSpace.toStdString(), values.access.toStdString(),
            values.type.primitive, static_cast<unsigned>(values.type.width), values.type.name,
            static_cast<unsigned>(values.count), values.source.toStdString(), values.randomized,
            values.allZeroes, mode, values.memoryFlags.toStdString(), values.readOutputData);
    }
    // This runs while the unique_ptr still owns the buffer: if it throws, the buffer is freed and
    // the store is unchanged.
    InitializeBuffer(*buffer);
    auto* held = new CachedVariable(buffer.release());
    mStore->add(VariableStore::BuffersCategory, held);
    return held;
}

// Returns false, with nothing changed, when the new type would turn a struct buffer into a plain
// one or the reverse. The two are different C++ classes, so an existing object cannot become the
// other; the caller needs a new buffer for that.
bool VariableMaker::updateBuffer(VornakBufferVariable& buffer, const BufferValues& values) {
    const bool wasStruct = buffer.Type() == VORNAK_VAR_STRUCT_BUFFER;
    const bool toStruct = values.type.primitive == VORNAK_STRUCT;
    const auto mode = static_cast<ERYXArgIOMode>(values.ioMode);
    if (wasStruct && toStruct) {
        // The cast is unchecked and rests on wasStruct, which is read from the buffer's own tag.
        // structNamed is evaluated before the call, so an unknown struct name throws while the
        // buffer still has its old properties.
        static_cast<VornakStructBufferVariable&>(buffer).UpdateProperties(
            values.name.toStdString(), values.memSpace.toStdString(), values.access.toStdString(),
            static_cast<unsigned>(values.count), values.source.toStdString(),
            structNamed(values.type.name), values.randomized, values.allZeroes, mode,
            values.memoryFlags.toStdString(), values.readOutputData);
        return true;
    }
    if (!wasStruct && !toStruct) {
        buffer.UpdateProperties(
            values.name.toStdString(), values.memSpace.toStdString(), values.access.toStdString(),
            values.type.primitive, static_cast<unsigned>(values.type.width), values.type.name,
            static_cast<unsigned>(values.count), values.source.toStdString(), values.randomized,
            values.allZeroes, mode, values.memoryFlags.toStdString(), values.readOutputData);
        return true;
    }
    return false;
}

// Finds the store's holder by the address of the variable, not by its name, so it also works while
// a rename is under way. The result is null when no buffer holder has it, and the store keeps
// ownership.
CachedVariable* VariableMaker::bufferHolder(const VornakBaseVariable* variable) const {
    CachedVariable* holder = nullptr;
    for (CachedVariable* cached : std::as_const(mStore->buffers())) {
        if (cached->getVariable() == variable) {
            holder = cached;
        }
    }
    return holder;
}

// Initializes in one or two steps. Without values, or for a buffer that is already initialized,
// there is one call. With values on a new buffer, an empty array is made first, its size is
// checked, and only then are the values filled in.
void VariableMaker::InitializeBuffer(VornakBufferVariable& buffer, bool withValues) {
    // The engine hands its failure back through its error text, which is thrown here.
    std::string error;
    if (withValues && !buffer.IsInitialized()) {
        // Its size is known once its (still empty) array is made: an array the workbench cannot
        // hold is refused before it is built or its values file read.
        buffer.Initialize(&error, false, 0);
        if (error.empty()) {
            CheckMemoryFor("Buffer '" + buffer.Name() + "'", buffer.TotalMemorySize());
        }
    }
    // An error from the first step must skip this call, so that the text thrown below is the one
    // that explains the first failure.
    if (error.empty()) {
        buffer.Initialize(&error, withValues, 0);
    }
    if (!error.empty()) {
        throw KitError(error);
    }
}

// Reads the picture only to see whether it can be read and drops the result. An empty path passes,
// since an image may have no picture.
void VariableMaker::VerifyImageFormat(const QString& path) {
    QString why;
    if (!path.isEmpty() && ImagePixels::ReadPicture(path, why).isNull()) {
        throw KitError(why.toStdString());
    }
}

// Fills the image with the pixels of a picture file. The checks go from cheap to costly: format,
// byte count, free memory, then the file itself and its shape. The image's own width, height,
// channel order and channel type are used, so they must be up to date before this is called. An
// empty path leaves the image as it is.
void VariableMaker::ReadImageRawData(const QString& path, VornakImageVariable* image) {
    if (path.isEmpty()) {
        return;
    }
    const ImagePixelFormat format(image->ChannelOrder(), image->ChannelDataType());
    if (!format.refusal().isEmpty()) {
        throw KitError("Image " + image->Name() + " cannot take the picture " + path.toStdString() +
                       ": " + format.refusal().toStdString() + ".");
    }
    // Widening the first factor makes the whole product 64-bit. In 32 bits 65536 x 65536 would
    // wrap to 0 and pass the limit below.
    const uint64_t bytes = uint64_t(image->Width()) * image->Height() * format.pixelBytes();
    // InitRawData takes its size as an int, which sets this limit. At 4 bytes a pixel, 32768 x
    // 16384 needs 2147483648 bytes, one more than a 32-bit int holds, and is refused.
    if (bytes > static_cast<uint64_t>(std::numeric_limits<int>::max())) {
        throw KitError("Image " + image->Name() + " of " + std::to_string(image->Width()) + " x " +
                       std::to_string(image->Height()) + " pixels of " +
                       format.name().toStdString() + " would take " + std::to_string(bytes) +
                       " bytes, more than an image variable holds");
    }
    // The picture read and its pixels are each about that size.
    CheckMemoryFor("Image '" + image->Name() + "'", 2 * bytes);
    // The pixels are declared outside the inner block and the picture inside it, so the decoded
    // picture is released before InitRawData runs.
    std::vector<unsigned char> pixels;
    {
        QString why;
        const QImage picture = ImagePixels::ReadPicture(path, why);
        if (picture.isNull()) {
            throw KitError(why.toStdString());
        }
        // The picture file may have been replaced since the image was made of it: its pixels
        // would fill another shape than the image's.
        if (static_cast<unsigned>(picture.width()) != image->Width() ||
            static_cast<unsigned>(picture.height()) != image->Height()) {
            // %5 and %6 each appear twice in the text and are filled in both places by a single
            // arg() call.
            throw KitError(
                QString("The picture %1 is %2 x %3 pixels, image %4 is %5 x %6: pick the "
                        "picture again in the image's dialog, or one of %5 x %6 pixels.")
                    .arg(path)
                    .arg(picture.width())
                    .arg(picture.height())
                    .arg(QString::fromStdString(image->Name()))
                    .arg(image->Width())
                    .arg(image->Height())
                    .toStdString());
        }
        pixels = ImagePixels::PixelsOfPicture(picture, format);
    }
    image->InitRawData(pixels.data(), static_cast<int>(pixels.size()));
}

// The memory space is not part of the form; every image is made as "__global", as
// ImageFromSettings does too. The unique_ptr owns the image until its pixels are in, so a picture
// that is refused leaves no trace in the store.
CachedVariable* VariableMaker::addImage(const ImageValues& values) {
    auto image = std::make_unique<VornakImageVariable>(
        values.name.toStdString(), "__global", values.access.toStdString(),
        values.channelDataType.toStdString(), values.channelOrder.toStdString(),
        static_cast<unsigned>(values.width), static_cast<unsigned>(values.height),
        static_cast<ERYXArgIOMode>(values.ioMode), values.memoryFlags.toStdString(),
        values.readOutputData);
    image->Initialize(values.source.toStdString());
    ReadImageRawData(values.source, image.get());
    auto* held = new CachedVariable(image.release());
    mStore->add(VariableStore::ImagesCategory, held);
    return held;
}

// The properties have to be set first, because ReadImageRawData measures the picture against the
// width, height and channel format held by the image, not against the form.
void VariableMaker::updateImage(VornakImageVariable& image, const ImageValues& values) {
    image.UpdateProperties(values.name.toStdString(), values.access.toStdString(),
                           values.channelDataType.toStdString(), values.channelOrder.toStdString(),
                           static_cast<unsigned>(values.width),
                           static_cast<unsigned>(values.height),
                           static_cast<ERYXArgIOMode>(values.ioMode),
                           values.memoryFlags.toStdString(), values.readOutputData);
    ReadImageRawData(values.source, &image);
    image.Initialize(values.source.toStdString());
}

// A sampler has no storage or file behind it, so it goes to the store without an Initialize step.
CachedVariable* VariableMaker::addSampler(const SamplerValues& values) {
    auto* held = new CachedVariable(new VornakSamplerVariable(
        values.name.toStdString(), values.normalized, values.addressingMode.toStdString(),
        values.filterMode.toStdString()));
    mStore->add(VariableStore::SamplersCategory, held);
    return held;
}

void VariableMaker::updateSampler(VornakSamplerVariable& sampler, const SamplerValues& values) {
    sampler.UpdateProperties(values.name.toStdString(), values.normalized,
                             values.addressingMode.toStdString(), values.filterMode.toStdString());
}

// Throws instead of returning null, so callers can pass the result straight on to a constructor or
// UpdateProperties without a test.
VornakStructDefinition* VariableMaker::structNamed(const std::string& name) const {
    if (VornakStructDefinition* definition = VariableStore::FindStruct(mStore, name)) {
        return definition;
    }
    throw KitError("Failed to get struct definition: struct name wasn't found");
}

} // namespace Zavik::OpenCL::Tools
