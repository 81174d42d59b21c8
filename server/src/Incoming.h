// Incoming.h - what arrives of a connection's message: the bytes of a payload, one received
// argument of the pending call, and a connection let in with what it has sent so far.
#pragma once

#include "engine/GuardedMemory.h"
#include "protocol/Frames.h"
#include "protocol/WireProtocol.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Zavik::OpenCL::Tools {

// The bytes of one payload. Sized once from the checked length and left uninitialised for the
// bytes that arrive to fill, so that no page is written twice and none is touched before a byte
// reaches it. The payload ends on a page boundary: a serialised variable ends with its values,
// which are then aligned for every OpenCL type, so the variable can keep them where they arrived
// (block()) instead of copying them. A payload of a page or more arrives in guarded memory,
// right before its guard, where a bound buffer's values are used by the kernel as they are
// (GuardedMemory.h); a smaller one costs nothing to copy.
class PayloadBytes {
public:
    void resize(std::size_t size) {
        constexpr std::size_t kEndAlignment = 4096;
        if (size >= kEndAlignment) {
            m_bytes = GuardedBlock::ForPayload(size);
            if (m_bytes) {
                m_size = size;
                return;
            }
        }
        std::shared_ptr<char> block(new char[size + kEndAlignment], std::default_delete<char[]>());
        const auto end = reinterpret_cast<std::uintptr_t>(block.get()) + size;
        const std::size_t offset = (kEndAlignment - end % kEndAlignment) % kEndAlignment;
        m_bytes = std::shared_ptr<char>(block, block.get() + offset);
        m_size = size;
    }
    char* data() { return m_bytes.get(); }
    const char* data() const { return m_bytes.get(); }
    std::size_t size() const { return m_size; }
    const char* begin() const { return data(); }
    const char* end() const { return data() + m_size; }
    // The payload as a block a variable may share.
    std::shared_ptr<char> block() const { return m_bytes; }

private:
    std::shared_ptr<char> m_bytes;
    std::size_t m_size = 0;
};

// One received argument of the pending call.
struct argument {
    int32_t function = 0;
    char index = 0;
    uint32_t size = 0;
    PayloadBytes data;
};

// A connection let in, and what has arrived of its message. Every connection's message is
// received a piece at a time as its bytes come (see ServerReceive.cpp), so that none holds up
// another: the next message served is the first one that is whole, a ping or an abort among
// them while a large argument is still arriving. A connection whose message head is not whole
// within the first-byte limit since it was let in, or whose payload stops moving for the stall
// limit, is closed. Served by
// the serving thread, and by the watch while a call runs (never both at once).
struct Incoming {
    int fd = -1;
    // When it was let in (or its running call was done, for a held one): its head must be whole
    // within the first-byte limit from then.
    std::chrono::steady_clock::time_point admitted;
    // When it was let in, then when its latest bytes arrived.
    std::chrono::steady_clock::time_point since;
    // The head's bytes so far (the type first), and how many the head has: 4 until the type
    // is known, and for every type but a call's (function, argument).
    std::array<char, 16> head{};
    std::size_t headHave = 0;
    std::size_t headBytes = 4;
    // An argument's payload: where it goes (none for one that is read away), its length and
    // how much of it has come.
    std::unique_ptr<argument> payload;
    uint32_t payloadBytes = 0;
    uint32_t received = 0;
    // An argument refused once its head was read: nothing more of it is read.
    bool refused = false;
    // Left for after the running call, which saw its type.
    bool held = false;
    bool typeKnown() const { return headHave >= 4; }
    bool headWhole() const { return headHave == headBytes; }
    int32_t type() const { return ReadI32(head.data()); }
    bool whole() const { return headHave == headBytes && (refused || received == payloadBytes); }
    // The head of a whole message.
    FrameHead frameHead() const {
        FrameHead frame;
        DecodeFrameHead(head.data(), headHave, frame);
        return frame;
    }
};

} // namespace Zavik::OpenCL::Tools
