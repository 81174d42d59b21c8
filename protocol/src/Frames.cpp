// Frames.cpp - encoding and decoding of the frames' heads, little-endian on every host.
#include "protocol/Frames.h"
#include "common/KitError.h"

#include <limits>

namespace Zavik::OpenCL::Tools {

// Shifting the value, instead of copying its memory, puts the lowest byte first whatever the
// host's own byte order: 300 is appended as 44, 1, 0, 0.
void AppendU32(std::vector<char>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

void AppendI32(std::vector<char>& out, int32_t value) {
    AppendU32(out, static_cast<uint32_t>(value));
}

// The low half goes first and each half is itself low byte first, so the eight bytes are
// little-endian as a whole.
void AppendU64(std::vector<char>& out, uint64_t value) {
    AppendU32(out, static_cast<uint32_t>(value));
    AppendU32(out, static_cast<uint32_t>(value >> 32));
}

std::vector<char> TextPayload(const std::string& text) {
    std::vector<char> out(text.begin(), text.end());
    // The closing NUL is part of the payload, so an empty text still gives one byte. The text is
    // copied by its length, which keeps a NUL inside it.
    out.push_back('\0');
    return out;
}

std::vector<char> I32Payload(int32_t value) {
    std::vector<char> out;
    AppendI32(out, value);
    return out;
}

std::vector<char> U32Payload(uint32_t value) {
    std::vector<char> out;
    AppendU32(out, value);
    return out;
}

std::vector<char> U64Payload(uint64_t value) {
    std::vector<char> out;
    AppendU64(out, value);
    return out;
}

uint32_t ReadU32(const void* bytes) {
    // The bytes must be read as unsigned: where char is signed, 0xFF would widen to -1 and its
    // sign bits would overwrite the higher bytes in the OR below.
    const auto* in = static_cast<const unsigned char*>(bytes);
    uint32_t value = 0;
    // Works from the highest byte down. For 44, 1, 0, 0 the value goes 0, 0, 1 and then 1 * 256 +
    // 44 = 300. Four readable bytes are a precondition; nothing here checks them.
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | in[i];
    }
    return value;
}

int32_t ReadI32(const void* bytes) {
    return static_cast<int32_t>(ReadU32(bytes));
}

uint64_t ReadU64(const void* bytes) {
    const auto* in = static_cast<const char*>(bytes);
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    return ReadU32(in) | static_cast<uint64_t>(ReadU32(in + 4)) << 32;
}

// The sizes here must agree with the fields AppendFrameHead writes and DecodeFrameHead reads: the
// decoder relies on them as its only bounds check before it reads the fields.
std::size_t FrameHeadSize(int32_t type) {
    switch (type) {
    case MSG_FUNCTION:
    case MSG_DONE:
        return 8;
    case MSG_ARGUMENT:
        // Type 4, function 4, index 1 and length 4 bytes.
        return 13;
    case MSG_ACK:
        return kAckFrameSize;
    case MSG_PROGRESS:
        return kProgressFrameSize;
    case MSG_RESULT:
    case MSG_ERROR:
    case MSG_ANALYSIS_RESULTS:
        return 8;
    default:
        // Ping, abort and any unknown number consist of the type alone.
        return 4;
    }
}

bool FrameHasPayload(int32_t type) {
    return type == MSG_ARGUMENT || type == MSG_RESULT || type == MSG_ERROR ||
           type == MSG_ANALYSIS_RESULTS;
}

// The type decides which fields are written; the others in `head` are ignored. The length is
// written as given, and appending that many payload bytes afterwards is up to the caller.
void AppendFrameHead(std::vector<char>& out, const FrameHead& head) {
    AppendI32(out, head.type);
    switch (head.type) {
    case MSG_FUNCTION:
    case MSG_DONE:
        AppendI32(out, head.function);
        break;
    case MSG_ARGUMENT:
        AppendI32(out, head.function);
        out.push_back(static_cast<char>(head.index));
        AppendU32(out, head.length);
        break;
    case MSG_ACK:
        AppendI32(out, head.function);
        out.push_back(static_cast<char>(head.index));
        out.push_back(static_cast<char>(head.ready));
        break;
    case MSG_PROGRESS:
        AppendU32(out, head.total);
        AppendU32(out, head.current);
        break;
    case MSG_RESULT:
    case MSG_ERROR:
    case MSG_ANALYSIS_RESULTS:
        AppendU32(out, head.length);
        break;
    default:
        break;
    }
}

FrameStatus DecodeFrameHead(const char* data, std::size_t size, FrameHead& head) {
    // With fewer than four bytes not even the type is known, so `head` stays wholly untouched.
    if (size < 4) {
        return FrameStatus::Truncated;
    }
    const int32_t type = ReadI32(data);
    if (size < FrameHeadSize(type)) {
        // Only the type is passed on, from which a caller can learn through FrameHeadSize how many
        // bytes the head needs.
        head.type = type;
        return FrameStatus::Truncated;
    }
    // Decoding into a fresh head leaves the fields this type does not carry at their initial
    // values, not at what an earlier frame left in `head`.
    FrameHead read;
    read.type = type;
    const char* fields = data + 4;
    switch (type) {
    case MSG_FUNCTION:
    case MSG_DONE:
        read.function = ReadI32(fields);
        break;
    case MSG_ARGUMENT:
        read.function = ReadI32(fields);
        read.index = static_cast<uint8_t>(fields[4]);
        // The length starts right after the one-byte index, at byte 9 of the frame and so
        // unaligned, which ReadU32 copes with by reading single bytes.
        read.length = ReadU32(fields + 5);
        break;
    case MSG_ACK:
        read.function = ReadI32(fields);
        read.index = static_cast<uint8_t>(fields[4]);
        read.ready = static_cast<uint8_t>(fields[5]);
        break;
    case MSG_PROGRESS:
        read.total = ReadU32(fields);
        read.current = ReadU32(fields + 4);
        break;
    case MSG_RESULT:
    case MSG_ERROR:
    case MSG_ANALYSIS_RESULTS:
        read.length = ReadU32(fields);
        break;
    default:
        break;
    }
    // Handed over before the limit is applied, so an oversized frame's fields reach the caller as
    // well.
    head = read;
    const uint32_t limit = type == MSG_ARGUMENT ? kMaxArgumentBytes : kMaxReplyBytes;
    // Complete speaks of the head only; the payload bytes may still be outstanding. A length equal
    // to the limit passes.
    return read.length > limit ? FrameStatus::Oversized : FrameStatus::Complete;
}

void AppendFunctionFrame(std::vector<char>& out, int32_t function) {
    FrameHead head;
    head.type = MSG_FUNCTION;
    head.function = function;
    AppendFrameHead(out, head);
}

namespace {

// A plain cast would drop the high bits, so a payload of 4 GiB + 1 bytes would be announced as 1
// byte and the receiver would take the rest for new frames.
uint32_t payloadLength(std::size_t size) {
    if (size > std::numeric_limits<uint32_t>::max()) {
        throw KitError("A payload of " + std::to_string(size) + " bytes does not fit one frame");
    }
    return static_cast<uint32_t>(size);
}

void appendPayload(std::vector<char>& out, const void* data, std::size_t size) {
    // An empty payload may come with a null `data`, which is then never used.
    if (size > 0) {
        const auto* bytes = static_cast<const char*>(data);
        out.insert(out.end(), bytes, bytes + size);
    }
}

} // namespace

void AppendArgumentHead(std::vector<char>& out, int32_t function, uint8_t index, std::size_t size) {
    FrameHead head;
    head.type = MSG_ARGUMENT;
    head.function = function;
    head.index = index;
    head.length = payloadLength(size);
    AppendFrameHead(out, head);
}

void AppendArgumentFrame(std::vector<char>& out, int32_t function, uint8_t index, const void* data,
                         std::size_t size) {
    // The size is checked before anything is reserved for it.
    std::vector<char> head;
    // A size that does not fit throws while only this local vector is being filled, so `out` keeps
    // its content.
    AppendArgumentHead(head, function, index, size);
    out.reserve(out.size() + head.size() + size);
    out.insert(out.end(), head.begin(), head.end());
    appendPayload(out, data, size);
}

void AppendAckFrame(std::vector<char>& out, int32_t function, uint8_t index, uint8_t ready) {
    FrameHead head;
    head.type = MSG_ACK;
    head.function = function;
    head.index = index;
    head.ready = ready;
    AppendFrameHead(out, head);
}

void AppendDoneFrame(std::vector<char>& out, int32_t function) {
    FrameHead head;
    head.type = MSG_DONE;
    head.function = function;
    AppendFrameHead(out, head);
}

void AppendProgressFrame(std::vector<char>& out, uint32_t total, uint32_t current) {
    FrameHead head;
    head.type = MSG_PROGRESS;
    head.total = total;
    head.current = current;
    AppendFrameHead(out, head);
}

void AppendSignalFrame(std::vector<char>& out, MSGType type) {
    // Writes no further fields, so it suits only types whose head is the bare four bytes, such as
    // MSG_PING and MSG_ABORT.
    AppendI32(out, type);
}

void AppendReplyFrame(std::vector<char>& out, MSGType type, const void* data, std::size_t size) {
    FrameHead head;
    head.type = type;
    // Throws for a size beyond 32 bits before `out` is touched.
    head.length = payloadLength(size);
    out.reserve(out.size() + FrameHeadSize(type) + size);
    AppendFrameHead(out, head);
    appendPayload(out, data, size);
}

void AppendTextFrame(std::vector<char>& out, MSGType type, const std::string& text) {
    // The extra byte is the NUL that c_str() guarantees after the text: "ok" travels with length
    // 3.
    AppendReplyFrame(out, type, text.c_str(), text.size() + 1);
}

} // namespace Zavik::OpenCL::Tools
