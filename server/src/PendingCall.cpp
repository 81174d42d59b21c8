// PendingCall.cpp - the arguments of the call being collected, and what they may hold.
#include "PendingCall.h"
#include "common/KitError.h"

#include <algorithm>
#include <limits>

namespace Zavik::OpenCL::Tools {

namespace {

// Room for a variable record's own fields (name, type and flag texts, a struct's fields) besides
// its values.
constexpr uint64_t kRecordHeadRoom = uint64_t(1) << 20;

} // namespace

// A repeat of the code already pending keeps the arguments collected so far. After end() the code
// is kNoFunction, so the first real code clears whatever was added before it.
void PendingCall::begin(int32_t code) {
    if (code != m_function) {
        clearArgsVector();
    }
    m_function = code;
}

void PendingCall::end() {
    clearArgsVector();
    m_function = kNoFunction;
}

void PendingCall::clearArgsVector() {
    m_args.clear();
}

void PendingCall::add(std::unique_ptr<argument> received) {
    m_args.push_back(std::move(received));
}

// Counts payload bytes alone, in 64 bits, so a sum past 4 GiB does not wrap.
uint64_t PendingCall::bytesHeld() const {
    uint64_t held = 0;
    for (const auto& pending : m_args) {
        held += pending->data.size();
    }
    return held;
}

// With the allocation limit still 0 this gives 1 MiB; for a device that can allocate 8 GiB the
// result is capped at 4294967295.
uint64_t PendingCall::argumentLimit() const {
    return std::min<uint64_t>(m_deviceAllocLimit + kRecordHeadRoom,
                              std::numeric_limits<uint32_t>::max());
}

// Positions count from 0 but the error texts from 1: position 2 with two arguments held reports
// "Missing argument 3". A `needed` of 0 checks presence only. The reference is good until the
// arguments are cleared.
const argument& PendingCall::argAt(std::size_t position, std::size_t needed) const {
    if (position >= m_args.size()) {
        throw KitError("Missing argument " + std::to_string(position + 1));
    }
    const argument& held = *m_args[position];
    if (held.data.size() < needed) {
        throw KitError("Argument " + std::to_string(position + 1) + " holds " +
                       std::to_string(held.data.size()) + " bytes where " + std::to_string(needed) +
                       " are needed");
    }
    return held;
}

// An empty payload is allowed and gives an empty text. Without a zero byte the search stops at the
// payload's end, so nothing beyond it is read.
std::string PendingCall::argText(std::size_t position) const {
    const argument& held = argAt(position, 0);
    const auto end = std::find(held.data.begin(), held.data.end(), '\0');
    return std::string(held.data.begin(), end);
}

int32_t PendingCall::argInt32(std::size_t position) const {
    const argument& held = argAt(position, 4);
    return ReadI32(held.data.data());
}

// Same four bytes, read as unsigned: -1 becomes 4294967295.
uint32_t PendingCall::argUInt32(std::size_t position) const {
    return static_cast<uint32_t>(argInt32(position));
}

uint64_t PendingCall::argUInt64(std::size_t position) const {
    const argument& held = argAt(position, 8);
    return ReadU64(held.data.data());
}

} // namespace Zavik::OpenCL::Tools
