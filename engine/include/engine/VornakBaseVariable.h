// VornakBaseVariable.h - the value one kernel argument receives, and its serialised form.
//
// The workbench builds variables from what the user enters and sends each one to the server as
// the bytes of serializeVariable; the server rebuilds it with DeSerializeVariable. Every failure
// is thrown as the std::string the user sees.
#pragma once

#include "engine/EVornakVariableType.h"
#include "typedvalues/VornakTypedVariable.h"

#include <CL/cl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

// One piece of a serialised record as it is sent: `size` bytes at `data`.
struct SerializedPart {
    const char* data;
    std::size_t size;
};

class VornakBaseVariable {
public:
    VornakBaseVariable(const VornakBaseVariable&) = delete;
    VornakBaseVariable& operator=(const VornakBaseVariable&) = delete;
    virtual ~VornakBaseVariable();

    virtual void Initialize(const std::string& source);
    // Reads the OpenCL object back after a run, writes the output file at `path` and returns the
    // read-back time in milliseconds.
    virtual float DumpOutputToFile(cl_context& context, cl_command_queue& queue, cl_mem* memory,
                                   const std::string& path) = 0;
    virtual cl_int Load(cl_context& context, cl_command_queue& queue, cl_mem* memory);
    virtual void DumpToString(std::string& out) const;
    // Replaces the common properties and marks the serialised bytes out of date.
    virtual void UpdateProperties(const std::string& name, const std::string& memSpace,
                                  const std::string& access, ERYXArgIOMode ioMode,
                                  const std::string& memoryFlags, const std::string& fullDataType,
                                  bool readOutputData);

    virtual EVornakVariableType Type() const { return mType; }
    virtual std::string Name() const { return mName; }
    virtual std::string MemSpace() const { return mMemSpace; }
    virtual std::string Access() const { return mAccess; }
    virtual std::string MemoryFlags() const { return mMemFlags; }
    virtual std::string FullDataType() const { return mFullDataType; }
    virtual ERYXArgIOMode IOMode() const { return mIOMode; }
    virtual std::string SourceValue() const { return mSourceValue; }
    virtual void SetNewSource(const std::string& source) { mSourceValue = source; }
    virtual bool ReadOutputData() const { return mReadOutputData; }

    // Rebuilds the serialised bytes while they are out of date; texts of more than 127 bytes
    // cannot be carried and are refused.
    virtual void serializeVariable() = 0;
    // Replaces `out` with the bytes of the last serializeVariable.
    virtual void copySerializedData(std::vector<char>& out) const;
    // The bytes of the last serializeVariable, where they are.
    const std::vector<char>& serializedData() const { return mSerializedData; }
    virtual uint32_t getSerializedDataSize() const;
    // The bytes serializeVariable makes, end to end, in the pieces they can be sent in: a
    // buffer's values are handed over where they are instead of being copied behind its head.
    // Valid until the variable changes or releaseSerializedData; a record too large for the
    // frame's size field is refused as getSerializedDataSize refuses it.
    virtual std::vector<SerializedPart> serializedParts();
    // Gives back the memory of the serialised bytes, which the next serializeVariable makes
    // anew: once sent, a large variable keeps only its values.
    void releaseSerializedData();
    virtual bool NeedToSerialize() const { return mNeedToSerialize; }
    virtual void print() const;

    // The factory (VariableFactory.cpp, the one file that knows every kind of variable).
    // A new variable, owned by the caller, from the `size` bytes of exactly one serialised
    // record. Null when the first byte names no kind; a record that is cut short, has bytes after
    // its end or carries lengths that do not fit is refused with a text.
    static VornakBaseVariable* DeSerializeVariable(const char* bytes, std::size_t size);
    static VornakBaseVariable* DeSerializeVariable(const std::vector<char>& bytes);
    // The same for a record that fills the first `size` bytes of `block`: a buffer keeps its
    // values (an image its pixels) where they are in the block (shared with it from then on)
    // instead of copying them, so a large received record is not copied and its memory is touched
    // once. The caller does not change the block's bytes afterwards.
    static VornakBaseVariable* DeSerializeVariable(std::shared_ptr<char> block, std::size_t size);

protected:
    VornakBaseVariable(EVornakVariableType type, const std::string& name,
                       const std::string& memSpace, const std::string& access,
                       const std::string& memoryFlags, const std::string& fullDataType,
                       ERYXArgIOMode ioMode, bool readOutputData);
    // Reads the header of a record of kind `type` from `bytes` and leaves the read cursor after
    // it; the subclass reads its body and then calls finishReading.
    VornakBaseVariable(EVornakVariableType type, const char* bytes, std::size_t size);

    // Reading a record. Each call refuses to go past the record's end.
    uint8_t readByte();
    uint32_t readU32();
    bool readFlag();
    std::string readString();
    // The next `count` bytes, which the cursor then passes.
    const char* readBlock(std::size_t count);
    std::size_t bytesLeft() const { return mReadSize - mReadPosition; }
    const char* readCursor() const { return mReadBytes + mReadPosition; }
    void skipBytes(std::size_t count) { (void)readBlock(count); }
    // Reads a count and then as many records, each after its size, handing each to `read` as it
    // comes, with its kind (its first byte; 0xFF for an empty record).
    void
    readRecords(const std::function<void(const char* record, uint32_t size, unsigned kind)>& read);
    // Refuses bytes after the record and forgets the source bytes.
    void finishReading();

    // Writing: while the bytes are out of date (NeedToSerialize: a struct's also while a field's
    // are), clears them, appends the header and lets `body` append the rest; a failure leaves no
    // bytes and the variable still out of date.
    template <typename Body> void rebuildSerialized(Body body) {
        if (!NeedToSerialize()) {
            return;
        }
        try {
            writeHeader();
            body();
        } catch (...) {
            mSerializedData.clear();
            throw;
        }
        mNeedToSerialize = false;
    }
    // Writes the record's head (the header, then what `fields` appends) into `head`, apart from
    // the record's bytes, which stay as they were: the head of a record sent in parts.
    template <typename Fields> void writeHeadApart(std::vector<char>& head, Fields fields) {
        std::vector<char> record;
        record.swap(mSerializedData);
        try {
            writeHeader();
            fields();
        } catch (...) {
            mSerializedData.swap(record);
            throw;
        }
        head.swap(mSerializedData);
        mSerializedData.swap(record);
    }
    void writeHeader();
    void writeByte(uint8_t value);
    void writeU32(uint32_t value);
    void writeFlag(bool value);
    void writeString(const std::string& text);
    void writeBlock(const char* bytes, std::size_t count);
    // The field value of a nested record: its byte count, then its bytes.
    void writeNested(VornakBaseVariable& nested);
    // For a struct variable whose field's values it has just written.
    static void MarkChanged(VornakBaseVariable& variable) { variable.mNeedToSerialize = true; }

    std::string mName;
    std::string mMemSpace;
    std::string mAccess;
    std::string mMemFlags;
    std::string mFullDataType;
    ERYXArgIOMode mIOMode = ARG_INPUT;
    EVornakVariableType mType = VORNAK_VAR_BUFFER;
    bool mReadOutputData = false;
    std::string mSourceValue;
    bool mNeedToSerialize = true;
    std::vector<char> mSerializedData;
    std::size_t mReadPosition = 0;

private:
    const char* mReadBytes = nullptr;
    std::size_t mReadSize = 0;
};

} // namespace Zavik::OpenCL::Tools
