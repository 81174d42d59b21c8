// PendingCall.h - the call being collected: its function code and the arguments received for it,
// in arrival order, and how much a call may hold of them together.
#pragma once

#include "Incoming.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

class PendingCall {
public:
    // The code of the call being collected; kNoFunction when none is.
    int32_t function() const { return m_function; }
    // A function message: a call of another code drops the arguments collected so far.
    void begin(int32_t code);
    // The call has run: its arguments go, and no call is pending.
    void end();
    void clearArgsVector();
    void add(std::unique_ptr<argument> received);
    std::size_t count() const { return m_args.size(); }
    // The bytes the arguments hold.
    uint64_t bytesHeld() const;

    // What a call may hold of arguments together: what the device can allocate for one, with
    // room for a variable record's head, within what a frame's length can say.
    uint64_t argumentLimit() const;
    // The largest allocation of the device the server computes on.
    void setDeviceAllocLimit(uint64_t limit) { m_deviceAllocLimit = limit; }

    // Arguments in arrival order. A fixed-size value needs the whole value in the payload; a
    // text ends at its first zero byte or at the payload's end.
    std::string argText(std::size_t position) const;
    int32_t argInt32(std::size_t position) const;
    uint32_t argUInt32(std::size_t position) const;
    uint64_t argUInt64(std::size_t position) const;
    const argument& argAt(std::size_t position, std::size_t needed) const;

private:
    int32_t m_function = kNoFunction;
    std::vector<std::unique_ptr<argument>> m_args;
    // The device type last set, the CPU before.
    uint64_t m_deviceAllocLimit = 0;
};

} // namespace Zavik::OpenCL::Tools
