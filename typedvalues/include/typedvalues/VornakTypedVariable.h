// VornakTypedVariable.h - the abstract base of the host-side value arrays of kernel arguments.
//
// Callers hold arrays only through this base; the storage type of an array is chosen by
// Create from a basic type and a width. Every failure is thrown as the std::string the user sees.
#pragma once

#include "typedvalues/Primitives.h"

#include <CL/cl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

// The direction of a kernel argument; an output array is never filled from its value source.
enum ERYXArgIOMode { ARG_INPUT = 0, ARG_OUTPUT = 1, ARG_INOUT = 2 };

// Lets whoever has a dump written on this thread stop it between two of its blocks (a dump of
// hundreds of megabytes takes seconds): while the object lives, `check` runs after each block
// written and may throw to stop the dump there; the file is then not made.
class DumpWriteCheck {
public:
    explicit DumpWriteCheck(std::function<void()> check);
    ~DumpWriteCheck();
    DumpWriteCheck(const DumpWriteCheck&) = delete;
    DumpWriteCheck& operator=(const DumpWriteCheck&) = delete;
    // Runs the check of this thread's latest object, when there is one.
    static void AfterBlock();

private:
    std::function<void()> mCheck;
    DumpWriteCheck* mOuter;
};

class VornakTypedVariable {
public:
    VornakTypedVariable(const VornakTypedVariable&) = delete;
    VornakTypedVariable& operator=(const VornakTypedVariable&) = delete;
    virtual ~VornakTypedVariable() = default;

    // Fills the values from random bytes, zeroes, a value list, a values CSV file or a raw
    // values file (chosen by the flags and by what `source` names: the source of a buffer, which
    // may name a file); `skip` passes over that many leading fields of the list or of every CSV
    // row. The same for every array.
    virtual void Initialize(const std::string& source, bool randomize, bool zeroAll, unsigned skip);
    // Fills the values from a value list, never from a file: of `components` (the list split at
    // its commas, see SplitValueList), the non-empty ones after the first `skip` non-empty ones,
    // as many as an element has. Refused as Initialize refuses a value list.
    void InitializeFromList(const std::vector<std::string>& components, unsigned skip);
    // Fills the values from a payload of `available` bytes (the bytes of the host array as
    // SerializeVariable made them). A payload shorter than the array is refused.
    virtual void Initialize(const char* bytes, std::size_t available) = 0;
    // The same for a payload inside `block`, which the array may keep as the storage of its
    // values instead of copying them (a large received payload is then touched only once): it
    // shares the block from then on and changes the values there. Where the payload is not
    // aligned for the array's type, the values are copied.
    virtual void Initialize(std::shared_ptr<char> block, char* bytes, std::size_t available) = 0;
    // The block the values stayed in (see above); null when the array holds them itself.
    virtual std::shared_ptr<char> PayloadBlock() const = 0;

    virtual const void* itemAt(unsigned index) const = 0;
    virtual void* itemAt(unsigned index) = 0;
    virtual const void* at(unsigned index, unsigned component) const = 0;
    virtual std::string asString(unsigned index, unsigned component) const = 0;
    virtual void asString(std::string& out) const = 0;
    virtual void SetItemAt(unsigned index, unsigned component, const std::string& text) = 0;
    // Binds a one-element array to a kernel argument by value.
    virtual cl_int SetKernelArg(cl_kernel& kernel, unsigned argIndex);
    virtual EVornakPrimitives BasicType() const { return mBasicType; }
    virtual std::string DataTypeStr() const { return mTypeText; }
    virtual const void* DataPtr() const = 0;
    virtual unsigned OCLElemSize() const = 0;
    // Reads the buffer back, writes the values CSV file and returns the read time in ms. A
    // buffer made on the values themselves (CL_MEM_USE_HOST_PTR) is brought up to date in place.
    virtual float DumpOutputToFile(cl_context& context, cl_command_queue& queue, cl_mem* memory,
                                   const std::string& path) = 0;
    // Writes the values CSV file, to the right of the lines of a file already at `path`.
    virtual void DumpOutputToFile(const std::string& path) = 0;
    virtual int Load(cl_context& context, cl_command_queue& queue, cl_mem* memory) = 0;
    // The serialised bytes are the host array's own while it has values (zeroes otherwise):
    // GetSerializedData hands them out where they are, valid until the array changes.
    virtual void SerializeVariable() = 0;
    virtual unsigned SerializedDataSize() const = 0;
    virtual void GetSerializedData(char** out) = 0;
    virtual void InitValues(const std::string& text, bool randomize, bool zeroAll,
                            bool binaryFile) = 0;

    std::string MemoryFlags() const { return mMemoryFlagsText; }
    uint32_t TotalMemorySize() const { return mByteSize; }

    // The components of a value list: the texts between its commas, empty ones included ("1,,2"
    // has three; "" has none).
    static std::vector<std::string> SplitValueList(const std::string& list);
    // Splits the built-in type a type text names (BuiltInType.h: "float4", "unsigned int"; a
    // pointer's: what it points to) into basic type and width; any other type is a struct of
    // width 1.
    static void BreakTypeToParts(const std::string& typeText, EVornakPrimitives& primitive,
                                 unsigned& width);
    // When `source` names a raw values file (a file that opens, not ".csv"; see Initialize),
    // true with its first `limit` bytes at most in `bytes`; false for a value list or a CSV
    // file. A file that cannot be read is refused with its reason.
    static bool ReadRawValuesFile(const std::string& source, uint64_t limit,
                                  std::vector<char>& bytes);
    // The bytes one element of an array of `primitive` and `width` takes as the array stores it
    // (a three-component vector as four); 0 for a struct or a width the type does not have.
    static uint64_t ElementBytes(EVornakPrimitives primitive, unsigned width);
    // The largest byte size of one array from now on, and the device type the refusal names.
    static void SetBufferMaxMemAllocSize(uint64_t maxAllocBytes, uint64_t deviceType);
    static uint64_t BufferMaxMemAllocSize() { return mBufferMaxMemAllocSize.load(); }
    // A new array owned by the caller, or null for a struct type. Its storage and the components
    // of an element follow `primitive` and `width`, whatever type `typeText` names.
    static VornakTypedVariable* Create(const std::string& name, const std::string& typeText,
                                       unsigned count, EVornakPrimitives primitive, unsigned width,
                                       const std::string& memFlags,
                                       const std::string& addressQualifier,
                                       const std::string& accessQualifier, ERYXArgIOMode ioMode);

protected:
    // The type text is kept as the client wrote it (a typedef name too); the basic type and the
    // width, which decide the storage and the components walked, are the numbers given.
    VornakTypedVariable(const std::string& typeText, EVornakPrimitives primitive, unsigned width);

    // The type name whose rules convert a value text: the type text in the kit's spelling when it
    // names this array's type, else the bare name of the basic type ("float" for a typedef of
    // float).
    std::string ConversionTypeName() const;

    // Fills the values from the values CSV file at `path` (Initialize's rules for its rows, with
    // `skip`), reading it as it streams; failures are thrown as the text the user sees.
    virtual void InitValuesFromCsv(const std::string& path, unsigned skip) = 0;

    uint32_t mCount = 0;
    uint32_t mByteSize = 0;
    std::string mMemoryFlagsText;
    EVornakPrimitives mBasicType = VORNAK_STRUCT;
    uint32_t mWidth = 0;
    std::string mTypeText;
    std::vector<char> mSerialized;

    // Process-wide: written by the programs when they choose a device, read by every
    // constructor (possibly on worker threads).
    static std::atomic<uint64_t> mBufferMaxMemAllocSize;
    static std::atomic<uint64_t> mCLDeviceType;
};

} // namespace Zavik::OpenCL::Tools
