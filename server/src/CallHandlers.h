// CallHandlers.h - what runs a call once its arguments are in, and the components the workbench
// has switched on.
#pragma once

#include "protocol/WireProtocol.h"

#include <cstddef>
#include <cstdint>

namespace Zavik::OpenCL::Tools {

// A set of the function table's handlers.
class CallHandlers {
public:
    virtual ~CallHandlers() = default;
    // Runs the handler of function `code`; false when this set has none for it.
    virtual bool run(int32_t code) = 0;
};

// An entry of a set's part of the function table: the handler of a function code.
template <typename Set> struct HandlerEntry {
    FunctionByIndex code;
    void (Set::*handler)();
};

// Runs the handler `table` has for `code` on `set`; false when it has none.
template <typename Set, std::size_t N>
bool RunHandlerOf(Set& set, const HandlerEntry<Set> (&table)[N], int32_t code) {
    for (const HandlerEntry<Set>& entry : table) {
        if (entry.code == code) {
            (set.*entry.handler)();
            return true;
        }
    }
    return false;
}

// The components switched on: a binding goes to the analyzer, the debugger, or both; a debug
// session started switches the debugger on.
struct ActiveComponents {
    bool analyzer = false;
    bool debugger = false;
};

} // namespace Zavik::OpenCL::Tools
