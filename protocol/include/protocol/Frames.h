// Frames.h - the byte form of every frame both ends of the server connection exchange: calls
// (function and argument), acknowledgements, pings, aborts, progress reports, done frames and
// the replies that carry a payload (result, error, analysis results). Every field is
// little-endian, whatever the host.
//
// A frame starts with its 4-byte type; its head is the type and the fixed fields that type
// carries, and a payload of `length` bytes follows the head of the frames that have one.
#pragma once

#include "protocol/WireProtocol.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

// Appends `value` little-endian.
void AppendU32(std::vector<char>& out, uint32_t value);
void AppendI32(std::vector<char>& out, int32_t value);
void AppendU64(std::vector<char>& out, uint64_t value);

// The payload of an argument frame: a text with its terminating NUL, or a number little-endian.
std::vector<char> TextPayload(const std::string& text);
std::vector<char> I32Payload(int32_t value);
std::vector<char> U32Payload(uint32_t value);
std::vector<char> U64Payload(uint64_t value);

// Reads the little-endian value at `bytes` (which must hold its width).
uint32_t ReadU32(const void* bytes);
int32_t ReadI32(const void* bytes);
uint64_t ReadU64(const void* bytes);

// The head of one frame; only the fields of its type are written or read.
struct FrameHead {
    int32_t type = -1;
    int32_t function = kNoFunction; // function, argument, acknowledgement, done
    uint8_t index = kNoIndex;       // argument, acknowledgement
    uint8_t ready = 0;              // acknowledgement: 1 when the call runs now
    uint32_t total = 0;             // progress
    uint32_t current = 0;           // progress
    uint32_t length = 0;            // argument, result, error, analysis results: payload bytes
};

// The bytes of the head of a frame of `type`, the type field included. A type no frame has is
// a head of the type alone.
std::size_t FrameHeadSize(int32_t type);

// True for the types whose head is followed by `length` bytes of payload.
bool FrameHasPayload(int32_t type);

// Appends the head of `head`'s type (not its payload).
void AppendFrameHead(std::vector<char>& out, const FrameHead& head);

enum class FrameStatus {
    Complete,  // the head was read whole
    Truncated, // fewer bytes than the head needs: read FrameHeadSize(type) and decode again
    Oversized, // the head was read, but its payload is longer than the receiver accepts
};

// Reads the head of the frame at `data`, of which `size` bytes are there. A payload longer than
// kMaxArgumentBytes (an argument) or kMaxReplyBytes (a reply) is refused as Oversized before
// anything is reserved for it; the fields are read all the same, so that the refusal can tell.
FrameStatus DecodeFrameHead(const char* data, std::size_t size, FrameHead& head);

// Whole frames, appended to `out`.
void AppendFunctionFrame(std::vector<char>& out, int32_t function);
// Throws a text when `size` does not fit the length field.
void AppendArgumentFrame(std::vector<char>& out, int32_t function, uint8_t index, const void* data,
                         std::size_t size);
// The head alone of an argument frame whose payload of `size` bytes is sent after it; throws as
// AppendArgumentFrame.
void AppendArgumentHead(std::vector<char>& out, int32_t function, uint8_t index, std::size_t size);
void AppendAckFrame(std::vector<char>& out, int32_t function, uint8_t index, uint8_t ready);
void AppendDoneFrame(std::vector<char>& out, int32_t function);
void AppendProgressFrame(std::vector<char>& out, uint32_t total, uint32_t current);
// A frame of the type alone: ping and abort.
void AppendSignalFrame(std::vector<char>& out, MSGType type);
// A result, error or analysis results frame carrying `size` bytes; throws a text when `size` does
// not fit the length field.
void AppendReplyFrame(std::vector<char>& out, MSGType type, const void* data, std::size_t size);
// A result or error frame carrying `text` and its terminating zero.
void AppendTextFrame(std::vector<char>& out, MSGType type, const std::string& text);

} // namespace Zavik::OpenCL::Tools
