// CallHandlers.h - what runs a call once its arguments are in, and the components the workbench
// has switched on.
#pragma once

#include <cstdint>

namespace Zavik::OpenCL::Tools {

// A set of the function table's handlers.
class CallHandlers {
public:
    virtual ~CallHandlers() = default;
    // Runs the handler of function `code`; false when this set has none for it.
    virtual bool run(int32_t code) = 0;
};

// The components switched on: a binding goes to the analyzer, the debugger, or both; a debug
// session started switches the debugger on.
struct ActiveComponents {
    bool analyzer = false;
    bool debugger = false;
};

} // namespace Zavik::OpenCL::Tools
