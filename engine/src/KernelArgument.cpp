// KernelArgument.cpp - a kernel parameter's description and the OpenCL objects of its binding.
#include "engine/KernelArgument.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakImageVariable.h"
#include "engine/VornakSamplerVariable.h"
#include "engine/VornakStructBufferVariable.h"
#include "engine/VornakStructUniformVariable.h"
#include "engine/VornakUniformVariable.h"

#include "common/ClTexts.h"
#include "common/Constants.h"
#include "common/HostClock.h"
#include "common/HostStrings.h"
#include "common/KitError.h"
#include "common/MemoryRegions.h"
#include "common/Paths.h"

#include "HostMapping.h"

#include "typedvalues/VornakTypedVariable.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

using Zavik::OpenCL::Utils::HostTime;
using Zavik::OpenCL::Utils::MillisecondsBetween;
using Zavik::OpenCL::Utils::safeMemCpy;

namespace Zavik::OpenCL::Tools {

namespace {

constexpr uint64_t kHostAlignment = 4096;
// The largest host memory of an image: what the device can allocate for one object (as the
// runtime would refuse a larger image anyway), 1 GiB while no device has said.
uint64_t MaxImageHostBytes() {
    return std::max<uint64_t>(VornakTypedVariable::BufferMaxMemAllocSize(), uint64_t(1) << 30);
}

// Compared a block at a time, as fast as the memory reads.
bool AllZero(const unsigned char* bytes, uint64_t size) {
    static const unsigned char kZeros[4096] = {};
    while (size > 0) {
        const std::size_t count = static_cast<std::size_t>(std::min<uint64_t>(size, sizeof kZeros));
        if (std::memcmp(bytes, kZeros, count) != 0) {
            return false;
        }
        bytes += count;
        size -= count;
    }
    return true;
}

// The subclass a variable's kind promises; a variable that breaks the promise is refused rather
// than misread.
template <typename T> T& As(VornakBaseVariable* variable, const std::string& argName) {
    auto* typed = dynamic_cast<T*>(variable);
    if (typed == nullptr) {
        throw KitError("The variable bound to argument " + argName + " does not match its kind");
    }
    return *typed;
}

// Writes an image dump's bytes to `path`.
void WriteImageDump(const std::string& path, const unsigned char* bytes, uint64_t size) {
    const std::string failure = "Failed to write image output file " + path;
    // Not through a link someone left at the name.
    const int fd = OpenFileForWriting(path, false);
    if (fd < 0) {
        throw KitError(failure);
    }
    // A block at a time, so that whoever has the dump written can stop it between two blocks
    // (DumpWriteCheck); a dump not written whole is not left behind.
    constexpr uint64_t kBlock = uint64_t(16) << 20;
    try {
        for (uint64_t done = 0; done < size;) {
            const ssize_t written =
                write(fd, bytes + done, static_cast<std::size_t>(std::min(kBlock, size - done)));
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                throw KitError(failure);
            }
            done += static_cast<uint64_t>(written);
            DumpWriteCheck::AfterBlock();
        }
    } catch (...) {
        close(fd);
        unlink(path.c_str());
        throw;
    }
    if (close(fd) != 0) {
        unlink(path.c_str());
        throw KitError(failure);
    }
}

} // namespace

ImageArgumentDetails::ImageArgumentDetails(cl_image_format format, cl_image_desc description)
    : mImageFormat(format), mImageDesc(description) {}

KernelArgument::KernelArgument(unsigned int index, const std::string& name,
                               const unsigned int& addressQualifier,
                               const unsigned int& accessQualifier, const std::string& typeName,
                               const std::string& bindingType)
    : mArgName(name), mAddressQualifier(addressQualifier), mAccessQualifier(accessQualifier),
      mTypeName(typeName), mBindingType(bindingType.empty() ? typeName : bindingType),
      mArgIndex(index) {
    mShape = ShapeOfArgument(mBindingType, mAddressQualifier == CL_KERNEL_ARG_ADDRESS_LOCAL);
}

KernelArgument::KernelArgument(const KernelArgument& described, Unbound)
    : mArgName(described.mArgName), mAddressQualifier(described.mAddressQualifier),
      mAccessQualifier(described.mAccessQualifier), mTypeName(described.mTypeName),
      mBindingType(described.mBindingType), mShape(described.mShape),
      mArgIndex(described.mArgIndex) {}

std::unique_ptr<KernelArgument> KernelArgument::UnboundCopy() const {
    return std::unique_ptr<KernelArgument>(new KernelArgument(*this, Unbound{}));
}

KernelArgument::~KernelArgument() {
    // Whatever a binding still holds goes with the argument; a release the runtime refuses
    // cannot be reported from here.
    try {
        UnSetArgument();
    } catch (...) {
    }
}

std::string KernelArgument::GetMemSpaceStr() const {
    return addressQualifierToString(mAddressQualifier);
}

std::string KernelArgument::GetAccessStr() const {
    switch (mAccessQualifier) {
    case CL_KERNEL_ARG_ACCESS_READ_ONLY:
        return "READ_ONLY";
    case CL_KERNEL_ARG_ACCESS_WRITE_ONLY:
        return "WRITE_ONLY";
    case CL_KERNEL_ARG_ACCESS_READ_WRITE:
        return "READ_WRITE";
    case CL_KERNEL_ARG_ACCESS_NONE:
        return "NONE";
    default:
        throw KitError("Cannot figure out access type");
    }
}

KernelArgument::HostBlock KernelArgument::AllocateHostBlock(uint64_t size) {
    // aligned_alloc wants a multiple of the alignment; the tail beyond `size` is never used.
    const uint64_t rounded = (size + kHostAlignment - 1) / kHostAlignment * kHostAlignment;
    if (size == 0 || rounded < size) {
        return HostBlock();
    }
    auto* block = static_cast<unsigned char*>(std::aligned_alloc(kHostAlignment, rounded));
    if (block != nullptr) {
        std::memset(block, 0, rounded);
    }
    return HostBlock(block);
}

cl_int KernelArgument::SetKernelArgument(cl_kernel& kernel, cl_context& context,
                                         cl_command_queue& queue, VornakBaseVariable* variable,
                                         bool useCreateImage) {
    return Bind(BindMode::SetArgument, kernel, context, queue, variable, useCreateImage);
}

// The runtime reads an argument's bytes as what the kernel declares: a value given to a pointer,
// image or sampler argument would be taken for an object handle, and an object for a value.
bool KernelArgument::Takes(EVornakVariableType type) const {
    if (mTypeName.empty()) {
        return true; // nothing known of the argument: the runtime decides
    }
    switch (type) {
    case VORNAK_VAR_BUFFER:
    case VORNAK_VAR_STRUCT_BUFFER:
        return mShape.kind == ArgumentKind::Buffer || mShape.kind == ArgumentKind::LocalBuffer;
    case VORNAK_VAR_IMAGE:
        return true; // the image's own binding refuses any other argument, with its own text
    case VORNAK_VAR_SAMPLER:
        return mShape.kind == ArgumentKind::Sampler;
    case VORNAK_VAR_UNIFORM:
    case VORNAK_VAR_STRUCT_UNIFORM:
        return mShape.kind == ArgumentKind::ByValue;
    }
    return false;
}

cl_int KernelArgument::Bind(BindMode mode, cl_kernel kernel, cl_context& context,
                            cl_command_queue& queue, VornakBaseVariable* variable,
                            bool useCreateImage) {
    AcceptVariable(mode, variable);
    cl_int result = CL_SUCCESS;
    try {
        result = BindByKind(mode, kernel, context, queue, variable, useCreateImage);
    } catch (...) {
        AbandonBinding();
        throw;
    }
    if (result != CL_SUCCESS) {
        AbandonBinding();
        return result;
    }
    mIsSet = true;
    return result;
}

void KernelArgument::AcceptVariable(BindMode mode, VornakBaseVariable* variable) {
    if (variable == nullptr) {
        throw KitError("No variable to bind to argument " + mArgName);
    }
    // A second binding of the same argument (the analyzer's, then the debugger's) would
    // otherwise lose the objects of the first.
    if (mIsSet) {
        ReleaseObjects();
        DropVariable(variable);
        mIsSet = false;
    }
    if (mode == BindMode::SetArgument && !Takes(variable->Type())) {
        throw KitError("The variable " + variable->Name() + " cannot be bound to argument " +
                       mArgName + " of type " + GetType());
    }
    mArgIOMode = variable->IOMode();
    if (mode == BindMode::SetArgument) {
        mReadOutput = variable->ReadOutputData();
    }
    mVariable = variable;
}

void KernelArgument::AbandonBinding() {
    // The caller keeps (and in the server deletes) a variable whose binding failed, so the
    // argument gives up the variable and whatever was made for it.
    mVariable = nullptr;
    try {
        ReleaseObjects();
    } catch (...) {
    }
    mIsSet = false;
}

cl_int KernelArgument::BindByKind(BindMode mode, cl_kernel kernel, cl_context& context,
                                  cl_command_queue& queue, VornakBaseVariable* variable,
                                  bool useCreateImage) {
    switch (variable->Type()) {
    case VORNAK_VAR_BUFFER:
    case VORNAK_VAR_STRUCT_BUFFER:
        return BindBuffer(mode, kernel, context, queue, variable);
    case VORNAK_VAR_UNIFORM:
    case VORNAK_VAR_STRUCT_UNIFORM: {
        if (variable->Type() == VORNAK_VAR_STRUCT_UNIFORM && !BindsStructValues()) {
            return CL_SUCCESS;
        }
        auto& value = As<VornakUniformVariable>(variable, mArgName);
        if (variable->Type() == VORNAK_VAR_STRUCT_UNIFORM) {
            PlaceStructFields(variable);
        }
        // The runtime takes a by-value struct of any size and the kernel reads the parameter's
        // size from it: fewer bytes would leave it reading beyond them.
        const uint64_t size = value.OCLElemSize();
        if (mCompiledStruct != nullptr && size != mCompiledStruct->size) {
            throw KitError("Argument " + mArgName + " of type " + GetType() + " takes " +
                           std::to_string(mCompiledStruct->size) + " bytes, but the value " +
                           value.Name() + " has " + std::to_string(size) +
                           ": its fields do not match the kernel's struct");
        }
        // The debugger passes by-value bytes itself.
        if (mode == BindMode::PrepareOnly) {
            return CL_SUCCESS;
        }
        return value.SetKernelArg(kernel, mArgIndex);
    }
    case VORNAK_VAR_SAMPLER:
        return BindSampler(mode, kernel, context, variable);
    case VORNAK_VAR_IMAGE:
        return BindImage(mode, kernel, context, queue, variable, useCreateImage);
    default:
        return CL_INVALID_ARG_VALUE;
    }
}

cl_int KernelArgument::BindBuffer(BindMode mode, cl_kernel kernel, cl_context& context,
                                  cl_command_queue& queue, VornakBaseVariable* variable) {
    auto& buffer = As<VornakBufferVariable>(variable, mArgName);
    if (mAddressQualifier == CL_KERNEL_ARG_ADDRESS_LOCAL) {
        // Local memory has no object: the kernel gets only its size.
        return SetUnlessPreparing(mode, kernel, static_cast<size_t>(LocalBufferBytes(buffer)),
                                  nullptr);
    }
    if (variable->Type() == VORNAK_VAR_STRUCT_BUFFER) {
        PlaceStructFields(variable);
    }
    const std::string flags = buffer.MemoryFlags();
    mDataSize = buffer.TotalMemorySize();
    PlaceBufferBytes(buffer);
    if (mBufferMemory->data() != nullptr) {
        KeepGivenValues(mode, mBufferMemory->data());
    }
    CreateBuffer(context, queue, mArgIOMode, flags);
    return SetUnlessPreparing(mode, kernel, sizeof(cl_mem), &mMemObject);
}

void KernelArgument::PlaceBufferBytes(VornakBufferVariable& buffer) {
    const uint64_t alignment = BufferAlignment(buffer);
    if (buffer.Type() == VORNAK_VAR_BUFFER) {
        std::shared_ptr<GuardedBlock> received = GuardedBlock::OfPayload(buffer.ValuesBlock());
        if (received != nullptr && received->TakeTail(buffer.DataPtr(), mDataSize, alignment,
                                                      mArgName, buffer.BufferSize())) {
            mBufferMemory = std::move(received);
            return;
        }
    }
    mBufferMemory =
        std::make_shared<GuardedBlock>(mDataSize, alignment, mArgName, buffer.BufferSize());
    if (mBufferMemory->data() != nullptr) {
        (void)safeMemCpy(mBufferMemory->data(), mDataSize, buffer.DataPtr(), mDataSize);
    }
    // A struct buffer's values stay in its fields; their layout for the device is the block's.
    if (auto* structs = dynamic_cast<VornakStructBufferVariable*>(&buffer)) {
        structs->ReleaseLaidOutValues();
    }
}

uint64_t KernelArgument::BufferAlignment(const VornakBufferVariable& buffer) const {
    // The lowest set bit of the element size, up to the largest alignment a built-in type has.
    static constexpr uint64_t kLargest = 128;
    const auto lowestBit = [](uint64_t bytes) {
        return bytes == 0 ? kLargest : std::min(kLargest, bytes & (~bytes + 1));
    };
    uint64_t declared = 1;
    switch (mShape.primitive) {
    case VORNAK_CHAR:
    case VORNAK_UCHAR:
        declared = 1;
        break;
    case VORNAK_SHORT:
    case VORNAK_USHORT:
    case VORNAK_HALF:
        declared = 2;
        break;
    case VORNAK_INT:
    case VORNAK_UINT:
    case VORNAK_FLOAT:
        declared = 4;
        break;
    case VORNAK_LONG:
    case VORNAK_ULONG:
    case VORNAK_DOUBLE:
        declared = 8;
        break;
    default:
        break; // a struct: the variable's layout tells
    }
    // A three-component vector takes the room of four.
    declared *= mShape.width == 3 ? 4 : mShape.width;
    return std::max(lowestBit(buffer.OCLElemSize()), lowestBit(declared));
}

void KernelArgument::KeepGivenValues(BindMode mode, const unsigned char* values) {
    // Only the analyzer launches the kernel again and again on the same objects; what the
    // kernel cannot write (a constant buffer, a read-only image) or what the user reads nothing
    // of (an input) needs no putting back.
    const bool writable = IsImage() ? mAccessQualifier != CL_KERNEL_ARG_ACCESS_READ_ONLY
                                    : mAddressQualifier != CL_KERNEL_ARG_ADDRESS_CONSTANT;
    if (mode != BindMode::SetArgument || !IsOutput() || !writable || values == nullptr) {
        return;
    }
    // Values that are all zero (what the window gives every output buffer) are put back by
    // clearing the buffer, without a copy; any others (a client may give an output buffer any
    // values) are kept.
    if (!IsImage() && AllZero(values, mDataSize)) {
        mClearsToRestore = true;
        return;
    }
    mGivenValues.assign(values, values + mDataSize);
}

void KernelArgument::RestoreValues(cl_command_queue& queue) {
    if (!RestoresValues() || mMemObject == nullptr) {
        return;
    }
    cl_int code = CL_SUCCESS;
    if (mClearsToRestore) {
        const unsigned char zero = 0;
        code = clEnqueueFillBuffer(queue, mMemObject, &zero, sizeof zero, 0, mDataSize, 0, nullptr,
                                   nullptr);
        if (code == CL_SUCCESS) {
            code = clFinish(queue);
        }
    } else if (mImageDetails != nullptr) {
        const cl_image_desc description = mImageDetails->GetImageDescription();
        const size_t origin[3] = {0, 0, 0};
        const size_t region[3] = {description.image_width, description.image_height, 1};
        code = clEnqueueWriteImage(queue, mMemObject, CL_TRUE, origin, region, 0, 0,
                                   mGivenValues.data(), 0, nullptr, nullptr);
    } else {
        code = clEnqueueWriteBuffer(queue, mMemObject, CL_TRUE, 0, mGivenValues.size(),
                                    mGivenValues.data(), 0, nullptr, nullptr);
    }
    if (code != CL_SUCCESS) {
        throw KitError(FormatClError(
            "Failed to put the values of " + mArgName + " back before a launch", code));
    }
}

void KernelArgument::TakeBoundsViolations(std::vector<BoundsViolation>& violations) {
    if (mBufferMemory) {
        mBufferMemory->TakeViolations(violations);
    }
}

void KernelArgument::PlaceStructFields(VornakBaseVariable* variable) const {
    const std::string& structName = mShape.element;
    const auto place = [&](auto& structVariable) {
        std::unique_ptr<FieldPlacement> placement;
        if (mCompiledStruct != nullptr) {
            placement = std::make_unique<FieldPlacement>(
                PlaceFields(*mCompiledStruct, structVariable.Leaves(), structName, mArgName));
        }
        try {
            structVariable.UseFieldPlacement(placement.get());
        } catch (const KitError& text) {
            throw KitError("Argument " + mArgName + ": " + text.text());
        }
    };
    if (auto* buffer = dynamic_cast<VornakStructBufferVariable*>(variable)) {
        place(*buffer);
    } else if (auto* value = dynamic_cast<VornakStructUniformVariable*>(variable)) {
        place(*value);
    }
}

uint64_t KernelArgument::LocalBufferBytes(const VornakBaseVariable& variable) const {
    const auto& buffer = dynamic_cast<const VornakBufferVariable&>(variable);
    if (variable.Type() != VORNAK_VAR_STRUCT_BUFFER) {
        return buffer.TotalMemorySize();
    }
    // The kernel's struct, as it declares it, sets the size of each element.
    const uint64_t count = buffer.BufferSize();
    if (mCompiledStruct != nullptr) {
        if (count > std::numeric_limits<uint64_t>::max() / mCompiledStruct->size) {
            throw KitError("The __local argument " + mArgName + " of " + std::to_string(count) +
                           " values of struct " + mShape.element + " is too large");
        }
        return count * mCompiledStruct->size;
    }
    const uint64_t bytes = buffer.TotalMemorySize();
    if (bytes == 0 && count != 0) {
        throw KitError("The size of struct " + mShape.element + " of the __local argument " +
                       mArgName + " is not known: the kernel's build does not describe it");
    }
    return bytes;
}

cl_int KernelArgument::BindSampler(BindMode mode, cl_kernel kernel, cl_context& context,
                                   VornakBaseVariable* variable) {
    auto& sampler = As<VornakSamplerVariable>(variable, mArgName);
    const cl_filter_mode filter = GetFilterModeFromString(sampler.FilteringMode());
    const cl_addressing_mode addressing = GetAddressingModeFromString(sampler.AddressingMode());
    cl_int code = CL_SUCCESS;
    mSampler = clCreateSampler(context, sampler.NormalizedCoordinates() ? CL_TRUE : CL_FALSE,
                               addressing, filter, &code);
    if (code != CL_SUCCESS) {
        mSampler = nullptr;
        if (mode == BindMode::PrepareOnly) {
            return code;
        }
        throw KitError(FormatClError("Failed to create a sampler", code));
    }
    return SetUnlessPreparing(mode, kernel, sizeof(cl_sampler), &mSampler);
}

cl_int KernelArgument::SetUnlessPreparing(BindMode mode, cl_kernel kernel, size_t size,
                                          const void* value) const {
    return mode == BindMode::PrepareOnly ? CL_SUCCESS
                                         : clSetKernelArg(kernel, mArgIndex, size, value);
}

cl_int KernelArgument::BindImage(BindMode mode, cl_kernel kernel, cl_context& context,
                                 cl_command_queue& queue, VornakBaseVariable* variable,
                                 bool useCreateImage) {
    auto& image = As<VornakImageVariable>(variable, mArgName);
    cl_image_format format{};
    format.image_channel_order = GetChannelOrderFromString(image.ChannelOrder());
    format.image_channel_data_type = GetChannelTypeFromString(image.ChannelDataType());
    cl_image_desc description{};
    description.image_type = CL_MEM_OBJECT_IMAGE2D;
    description.image_width = image.Width();
    description.image_height = image.Height();
    description.image_depth = 1;
    description.image_array_size = 1;
    const uint64_t available = image.ImageDataSize() > 0 ? uint64_t(image.ImageDataSize()) : 0;
    SetImageAttributes(context, queue, image.MemoryFlags(), format, description,
                       image.ImageDataBlock(), available, image.IOMode(), image.ReadOutputData(),
                       useCreateImage);
    KeepGivenValues(mode, mHostData.get());
    return SetUnlessPreparing(mode, kernel, sizeof(cl_mem), &mMemObject);
}

void KernelArgument::CreateBuffer(cl_context& context, cl_command_queue& queue,
                                  ERYXArgIOMode ioMode, const std::string& memoryFlags) {
    const uint64_t start = HostTime();
    // The runtime uses the guarded memory in place, whatever the variable asks for the bytes'
    // place; only what the kernel may do with the buffer is kept.
    const cl_mem_flags flags = (GetMemFlagsFromString(memoryFlags) &
                                (CL_MEM_READ_WRITE | CL_MEM_WRITE_ONLY | CL_MEM_READ_ONLY)) |
                               CL_MEM_USE_HOST_PTR;
    unsigned char* memory = mBufferMemory ? mBufferMemory->data() : nullptr;
    cl_int code = CL_SUCCESS;
    mMemObject = clCreateBuffer(context, flags, mDataSize, memory, &code);
    if (code != CL_SUCCESS) {
        mMemObject = nullptr;
        throw KitError(FormatClError("Failed to create a buffer for argument " + mArgName, code));
    }
    SyncHostBackedBuffer(queue, ioMode);
    mReadTime = MillisecondsBetween(start, HostTime());
}

void KernelArgument::SetImageAttributes(cl_context& context, cl_command_queue& queue,
                                        const std::string& memoryFlags, cl_image_format format,
                                        cl_image_desc description,
                                        std::shared_ptr<unsigned char> pixels, uint64_t dataSize,
                                        ERYXArgIOMode ioMode, bool readOutput,
                                        bool useCreateImage) {
    // Images are made two-dimensional: no other argument takes one.
    if (!mShape.twoDimensionalImage()) {
        // The type named as what it holds (a pointer's without its "*").
        throw KitError("Cannot set image attributes on an argument of type " +
                       mTypeName.substr(0, IsPointer() ? mTypeName.size() - 1 : mTypeName.size()));
    }
    const uint64_t start = HostTime();
    mArgIOMode = ioMode;
    mReadOutput = readOutput;

    const std::string createFailure =
        "Failed to create an image for this argument (" + mArgName + ")";
    // The host memory is sized by the format's own pixel size, so that no transfer runs past it;
    // a format whose pixel size is unknown is refused as the runtime would refuse it.
    const uint64_t pixelBytes = clGetPixelBytesCount(&format);
    if (pixelBytes == 0) {
        throw KitError(FormatClError(createFailure, CL_INVALID_IMAGE_FORMAT_DESCRIPTOR));
    }
    // The size comes from a received variable: an image whose host memory would be larger than one
    // argument may be on the wire is refused before anything is allocated, as the runtime would
    // refuse it afterwards.
    const uint64_t height = description.image_height;
    if (height != 0 && description.image_width > MaxImageHostBytes() / pixelBytes / height) {
        throw KitError(FormatClError(createFailure, CL_INVALID_IMAGE_SIZE));
    }
    mDataSize = uint64_t(description.image_width) * height * pixelBytes;
    // Pixels given are the whole image, as a buffer's values are the whole buffer.
    if (pixels != nullptr && dataSize != 0 && dataSize != mDataSize) {
        throw KitError("The pixels of image " + mArgName + " need " + std::to_string(mDataSize) +
                       " bytes (" + std::to_string(description.image_width) + " x " +
                       std::to_string(height) + " pixels of " + std::to_string(pixelBytes) +
                       " bytes) but " + std::to_string(dataSize) + " were received");
    }
    // The image works on the host memory in place, as a buffer does: the pixels received (no
    // copy beside the runtime's), or one zeroed block for an image given no pixels.
    if (pixels != nullptr && dataSize == mDataSize &&
        reinterpret_cast<std::uintptr_t>(pixels.get()) % kHostAlignment == 0) {
        mHostData = std::move(pixels);
    } else {
        mHostData =
            std::shared_ptr<unsigned char>(AllocateHostBlock(mDataSize).release(), AlignedFree());
        if (pixels != nullptr && dataSize == mDataSize && mHostData != nullptr) {
            std::memcpy(mHostData.get(), pixels.get(), mDataSize);
        }
        pixels.reset();
    }
    // Only what the kernel may do with the image is kept of the variable's flags.
    cl_mem_flags flags = GetMemFlagsFromString(memoryFlags) &
                         (CL_MEM_READ_WRITE | CL_MEM_WRITE_ONLY | CL_MEM_READ_ONLY);
    if (mHostData != nullptr) {
        flags |= CL_MEM_USE_HOST_PTR;
    }

    void* hostPointer = mHostData.get();
    cl_int code = CL_SUCCESS;
    cl_mem image = nullptr;
    if (useCreateImage) {
        image = clCreateImage(context, flags, &format, &description, hostPointer, &code);
    } else {
        image = clCreateImage2D(context, flags, &format, description.image_width,
                                description.image_height, description.image_row_pitch, hostPointer,
                                &code);
    }
    if (code != CL_SUCCESS) {
        throw KitError(FormatClError(createFailure, code));
    }
    mMemObject = image;
    mImageDetails = std::make_unique<ImageArgumentDetails>(format, description);

    if (hostPointer != nullptr) {
        const size_t origin[3] = {0, 0, 0};
        const size_t region[3] = {description.image_width, description.image_height, 1};
        size_t rowPitch = 0;
        size_t slicePitch = 0;
        void* mapped =
            clEnqueueMapImage(queue, mMemObject, CL_TRUE, MapFlagsOf(ioMode), origin, region,
                              &rowPitch, &slicePitch, 0, nullptr, nullptr, &code);
        if (code != CL_SUCCESS || mapped == nullptr) {
            throw KitError(FormatClError("Failed to enqueue map of the image", code));
        }
        UnmapAtOnce(queue, mMemObject, mapped, "Failed to enqueue unmap of the image");
    }
    mIsSet = true;
    mReadTime = MillisecondsBetween(start, HostTime());
}

void KernelArgument::ReleaseObjects() {
    if (mMemObject != nullptr) {
        const cl_int code = clReleaseMemObject(mMemObject);
        if (code != CL_SUCCESS) {
            throw KitError(FormatClError("Failed to release memory object for " + mArgName, code));
        }
        mMemObject = nullptr;
    }
    // The runtime used the memory in place: it goes only with the object.
    mBufferMemory.reset();
    // Given back, not only emptied: a big buffer's copy would otherwise outlive its binding.
    std::vector<unsigned char>().swap(mGivenValues);
    mClearsToRestore = false;
    mHostData.reset();
    mImageDetails.reset();
    if (mSampler != nullptr) {
        const cl_int code = clReleaseSampler(mSampler);
        if (code != CL_SUCCESS) {
            throw KitError(FormatClError("Failed to release the sampler for" + mArgName, code));
        }
        mSampler = nullptr;
    }
}

void KernelArgument::UnSetArgument() {
    if (!mIsSet) {
        return;
    }
    ReleaseObjects();
    DropVariable(nullptr);
    mIsSet = false;
}

float KernelArgument::DumpOutputToFile(const std::string& directory, const std::string& suffix,
                                       cl_context& context, cl_command_queue& queue,
                                       std::string& outputPath) {
    outputPath.clear();
    if (!IsOutput() || !mReadOutput) {
        throw KitError("Argument " + mArgName + " is not an output one");
    }
    if (!IsPointer() && !IsImage()) {
        throw KitError("Argument " + mArgName +
                       " is an output argument but is not a pointer/image - cannot read it");
    }
    if (mVariable == nullptr) {
        throw KitError("Argument " + mArgName + " has no variable assigned to it.");
    }
    outputPath = directory + mArgName + "_" + suffix;
    if (IsImage()) {
        outputPath += ".img";
        return DumpImageToFile(outputPath, context, queue);
    }
    outputPath += ".csv";
    std::remove(outputPath.c_str());
    return mVariable->DumpOutputToFile(context, queue, &mMemObject, outputPath);
}

float KernelArgument::DumpImageToFile(const std::string& path, cl_context& context,
                                      cl_command_queue& queue) {
    (void)context;
    const uint64_t start = HostTime();
    if (mImageDetails == nullptr || mHostData == nullptr) {
        // Nothing was made to read into: the runtime's answer for a missing image.
        throw KitError(FormatClError("Failed to read back an image", CL_INVALID_MEM_OBJECT));
    }
    const cl_image_desc description = mImageDetails->GetImageDescription();
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {description.image_width, description.image_height,
                              description.image_depth};
    // The image works on the host data in place: a map brings it up to date.
    size_t rowPitch = 0;
    size_t slicePitch = 0;
    cl_int code = CL_SUCCESS;
    void* mapped = clEnqueueMapImage(queue, mMemObject, CL_TRUE, CL_MAP_READ, origin, region,
                                     &rowPitch, &slicePitch, 0, nullptr, nullptr, &code);
    if (code != CL_SUCCESS || mapped == nullptr) {
        throw KitError(FormatClError("Failed to read back an image", code));
    }
    code = clEnqueueUnmapMemObject(queue, mMemObject, mapped, 0, nullptr, nullptr);
    if (code != CL_SUCCESS) {
        throw KitError(FormatClError("Failed to read back an image", code));
    }
    code = clFinish(queue);
    if (code != CL_SUCCESS) {
        throw KitError(FormatClError("Failed to read the output image", code));
    }
    const float elapsed = MillisecondsBetween(start, HostTime());

    WriteImageDump(path, mHostData.get(), mDataSize);
    return elapsed;
}

} // namespace Zavik::OpenCL::Tools
