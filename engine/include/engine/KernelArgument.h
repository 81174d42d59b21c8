// KernelArgument.h - one parameter of the kernel under analysis and the OpenCL objects made
// when a variable is bound to it.
//
// The description (index, name, qualifiers, type) is fixed at construction. Binding makes the
// buffer, image or sampler the bound variable's kind calls for, keeps a host copy of its bytes
// (a buffer's between guard regions, used by the runtime in place: see GuardedMemory.h; values
// that arrived in such a region are used where they are, not copied), and sets the kernel
// argument; UnSetArgument releases all of it. In the
// server's build the argument owns the bound variable until it is unbound; the workbench owns
// its variables itself. Every failure is thrown as the std::string the user sees.
#pragma once

#include "engine/CompiledStruct.h"
#include "engine/EVornakVariableType.h"
#include "engine/EngineBuild.h"
#include "engine/GuardedMemory.h"
#include "engine/KernelArgTypes.h"
#include "typedvalues/VornakTypedVariable.h"

#include <CL/cl.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

class VornakBaseVariable;
class VornakBufferVariable;

// The format and description an image argument's image was created with, kept so that the image
// can be read back.
class ImageArgumentDetails {
public:
    ImageArgumentDetails(cl_image_format format, cl_image_desc description);
    virtual ~ImageArgumentDetails() = default;

    cl_image_desc GetImageDescription() const { return mImageDesc; }
    cl_image_format GetImageFormat() const { return mImageFormat; }

private:
    cl_image_format mImageFormat;
    cl_image_desc mImageDesc;
};

class KernelArgument {
public:
    // `bindingType` is the type the argument binds as when that differs from the type as written
    // (a typedef of a built-in type, see KernelArgTypes.h); the argument's shape follows it.
    KernelArgument(unsigned int index, const std::string& name,
                   const unsigned int& addressQualifier, const unsigned int& accessQualifier,
                   const std::string& typeName, const std::string& bindingType = std::string());
    // Releases what a binding still holds.
    virtual ~KernelArgument();
    KernelArgument(const KernelArgument&) = delete;
    KernelArgument& operator=(const KernelArgument&) = delete;
    // A new argument of the same description (index, name, qualifiers, types and shape) with
    // nothing bound.
    std::unique_ptr<KernelArgument> UnboundCopy() const;

    std::string GetName() const { return mArgName; }
    unsigned int GetMemSpace() const { return mAddressQualifier; }
    std::string GetMemSpaceStr() const;
    unsigned int GetAccess() const { return mAccessQualifier; }
    std::string GetAccessStr() const;
    std::string GetType() const { return mTypeName; }
    std::string GetBindingType() const { return mBindingType; }
    bool IsOutput() const { return mArgIOMode != ARG_INPUT; }
    bool IsOutputNeeded() const { return IsOutput() && mReadOutput; }
    // Kind, element type and width, as ShapeOfArgument tells them from the binding type.
    const ArgumentShape& GetShape() const { return mShape; }
    bool IsSampler() const { return mShape.kind == ArgumentKind::Sampler; }
    bool IsImage() const { return mShape.kind == ArgumentKind::Image; }
    float GetReadTime() const { return mReadTime; }

    unsigned int GetArgIndex() const { return mArgIndex; }
    bool IsPointer() const {
        return mShape.kind == ArgumentKind::Buffer || mShape.kind == ArgumentKind::LocalBuffer;
    }

    // Binding state.
    bool IsSet() const { return mIsSet; }
    VornakBaseVariable* GetVariable() const { return mVariable; }
    const cl_mem& GetMemObject() const { return mMemObject; }
    const cl_sampler& GetSampler() const { return mSampler; }
    uint64_t GetDataSize() const { return mDataSize; }
    const unsigned char* GetHostData() const {
        return mBufferMemory ? mBufferMemory->data() : mHostData.get();
    }
    const ImageArgumentDetails* GetImageDetails() const { return mImageDetails.get(); }
    void SetBaseAddrAlign(uint32_t alignment) { mBaseAddrAlign = alignment; }
    uint32_t GetBaseAddrAlign() const { return mBaseAddrAlign; }
    // The struct the kernel's parameter takes (by value, or what its pointer points to), as the
    // program was compiled, where the build tells it (null where it does not, and the OpenCL C
    // rule places a struct value's fields). A struct value or buffer is laid out by it, and one
    // whose fields are not its fields is refused with a text naming the field.
    void SetCompiledStruct(CompiledStructPtr compiled) { mCompiledStruct = std::move(compiled); }
    const CompiledStructPtr& GetCompiledStruct() const { return mCompiledStruct; }

    // Binds the variable and sets kernel argument GetArgIndex(); returns the result of setting
    // it (0 is success). A binding that fails releases what it made and keeps no variable; an
    // earlier binding of this argument is released first.
    cl_int SetKernelArgument(cl_kernel& kernel, cl_context& context, cl_command_queue& queue,
                             VornakBaseVariable* variable, bool useCreateImage);
#if !VORNAK_WORKBENCH_BUILD
    // The same objects without setting a kernel argument; returns 0 or an OpenCL result.
    cl_int PrepareOpenCLKernelArgument(cl_context& context, cl_command_queue& queue,
                                       VornakBaseVariable* variable, bool useCreateImage);
    // Reads the memory object back into the bound variable; returns 0.
    cl_int LoadBuffer(cl_context& context, cl_command_queue& queue);
#endif
    void CreateBuffer(cl_context& context, cl_command_queue& queue, ERYXArgIOMode ioMode,
                      const std::string& memoryFlags);
    // Creates the 2D image on `dataSize` bytes of `pixels` (none: all zero), which must then be
    // the whole image; the binding sets it as the kernel's argument. The image works on the
    // pixels in place where they are aligned for it, else on one aligned copy.
    void SetImageAttributes(cl_context& context, cl_command_queue& queue,
                            const std::string& memoryFlags, cl_image_format format,
                            cl_image_desc description, std::shared_ptr<unsigned char> pixels,
                            uint64_t dataSize, ERYXArgIOMode ioMode, bool readOutput,
                            bool useCreateImage);
    void UnSetArgument();
    // Reads an output argument back into "<directory><name>_<suffix>.csv" (or ".img" for an
    // image); returns the read-back time in milliseconds.
    float DumpOutputToFile(const std::string& directory, const std::string& suffix,
                           cl_context& context, cl_command_queue& queue, std::string& outputPath);
    float DumpImageToFile(const std::string& path, cl_context& context, cl_command_queue& queue);

    // Whether the analyzer's binding puts the values the variable gave back before a launch: an
    // output or in-out buffer or image the kernel can write. Given values that are all zero (an
    // output buffer's) are put back by clearing the buffer; others are kept in a copy.
    bool RestoresValues() const { return mClearsToRestore || !mGivenValues.empty(); }
    // Puts the given values back into the memory object (blocking).
    void RestoreValues(cl_command_queue& queue);
    // Appends what a kernel did outside the buffer since the last look (see GuardedMemory.h).
    void TakeBoundsViolations(std::vector<BoundsViolation>& violations);

private:
    struct AlignedFree {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    using HostBlock = std::unique_ptr<unsigned char[], AlignedFree>;

    struct Unbound {};
    KernelArgument(const KernelArgument& described, Unbound);

    enum class BindMode { SetArgument, PrepareOnly };
    // Whether a variable of this kind can be handed to the argument as the kernel declares it.
    bool Takes(EVornakVariableType type) const;
    cl_int Bind(BindMode mode, cl_kernel kernel, cl_context& context, cl_command_queue& queue,
                VornakBaseVariable* variable, bool useCreateImage);
    // The steps of Bind. Releases an earlier binding, refuses a variable of another kind than
    // the argument and takes the variable's I/O mode and the variable itself.
    void AcceptVariable(BindMode mode, VornakBaseVariable* variable);
    // Gives up the variable and whatever a failed binding made for it.
    void AbandonBinding();
    // Makes what the variable's kind calls for; 0 or the runtime's refusal.
    cl_int BindByKind(BindMode mode, cl_kernel kernel, cl_context& context, cl_command_queue& queue,
                      VornakBaseVariable* variable, bool useCreateImage);
    cl_int BindBuffer(BindMode mode, cl_kernel kernel, cl_context& context, cl_command_queue& queue,
                      VornakBaseVariable* variable);
    // The guarded memory of the buffer's bytes: the block they arrived in where they can be used
    // in place (a plain buffer whose values stayed in a received payload), else a new block with
    // a copy of them.
    void PlaceBufferBytes(VornakBufferVariable& buffer);
    // Lays a struct value or struct buffer out as the kernel's compiled struct says (or by the
    // OpenCL C rule where nothing is known), refusing one whose fields differ from it.
    void PlaceStructFields(VornakBaseVariable* variable) const;
    // The bytes of a "__local" buffer: its count of the kernel's struct, or its own size.
    uint64_t LocalBufferBytes(const VornakBaseVariable& variable) const;
    cl_int BindSampler(BindMode mode, cl_kernel kernel, cl_context& context,
                       VornakBaseVariable* variable);
    // Sets the kernel argument, unless the binding only prepares its objects.
    cl_int SetUnlessPreparing(BindMode mode, cl_kernel kernel, size_t size,
                              const void* value) const;
    cl_int BindImage(BindMode mode, cl_kernel kernel, cl_context& context, cl_command_queue& queue,
                     VornakBaseVariable* variable, bool useCreateImage);
    static HostBlock AllocateHostBlock(uint64_t size);
    // The alignment a buffer's start needs: its element's, as the variable lays it out and as the
    // kernel declares it.
    uint64_t BufferAlignment(const VornakBufferVariable& buffer) const;
    // Keeps the bound values when the analyzer's binding may have to put them back.
    void KeepGivenValues(BindMode mode, const unsigned char* values);
    // Releases the objects of a binding; throws, keeping what is left, when OpenCL refuses.
    void ReleaseObjects();
    // What differs between the server's and the workbench's binding, each build's in a file of
    // its own (src/server/, src/workbench/):
    // whether a by-value struct is bound here (the workbench sends it to the server instead);
    static bool BindsStructValues();
    // what follows the making of a host-backed buffer;
    void SyncHostBackedBuffer(cl_command_queue& queue, ERYXArgIOMode ioMode);
    // how the bound variable is given up (deleted in the server's build unless `keep` is it).
    void DropVariable(const VornakBaseVariable* keep);

    std::string mArgName;
    uint32_t mAddressQualifier;
    uint32_t mAccessQualifier;
    std::string mTypeName;
    std::string mBindingType;
    ArgumentShape mShape;
    uint32_t mArgIndex;
    ERYXArgIOMode mArgIOMode = ARG_INPUT;
    bool mReadOutput = true;
    cl_mem mMemObject = nullptr;
    uint64_t mDataSize = 0;
    // The pixels an image works on (the variable's, or a copy); a buffer's bytes are in
    // mBufferMemory.
    std::shared_ptr<unsigned char> mHostData;
    std::shared_ptr<GuardedBlock> mBufferMemory;
    std::vector<unsigned char> mGivenValues;
    bool mClearsToRestore = false;
    std::unique_ptr<ImageArgumentDetails> mImageDetails;
    cl_sampler mSampler = nullptr;
    float mReadTime = 0;
    VornakBaseVariable* mVariable = nullptr;
    bool mIsSet = false;
    uint32_t mBaseAddrAlign = 0;
    CompiledStructPtr mCompiledStruct;
};

} // namespace Zavik::OpenCL::Tools
