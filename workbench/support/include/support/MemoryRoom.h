// MemoryRoom.h - how much more memory the workbench can take before something ends it: the
// process's own limits, its control group's and the system's available memory. The window asks
// before it builds a large array of values, so that one that does not fit is refused with a
// word instead of the process being ended by the system.
#pragma once

#include <cstdint>
#include <string>

namespace Zavik::OpenCL::Tools {

struct MemoryRoom {
    // The bytes that can still be taken; UINT64_MAX when nothing tells.
    uint64_t bytes = UINT64_MAX;
    // What bounds them, as the user reads it ("the process's address-space limit").
    std::string boundBy;
};

// The least of what each bound leaves: the address-space and data-size limits (soft) less what
// the process holds of each, the memory.max of the control groups it lies in less their
// memory.current, and the system's available memory.
MemoryRoom FreeMemory();

// Throws "<what> holds N bytes, more than the workbench can still take: M bytes are free
// (<bound>). Its values were not read." when `bytes` and a small reserve for the rest of the
// window do not fit in FreeMemory(). An array under a mebibyte is not checked.
void CheckMemoryFor(const std::string& what, uint64_t bytes);

// The parts FreeMemory reads, for the tests: the value in kB of a "Key:   123 kB" line of a
// /proc status or meminfo text, -1 without it; the room a control group's memory.max and
// memory.current texts leave, UINT64_MAX for "max" or a text that is no number.
int64_t KilobytesOf(const std::string& text, const std::string& key);
uint64_t GroupRoom(const std::string& maxText, const std::string& currentText);

} // namespace Zavik::OpenCL::Tools
