// GuardedCommand.h - a debugger command's run of the execution model.
#pragma once

#include "common/KitError.h"

#include <string>
#include <utility>

namespace Zavik::OpenCL::Tools {

// Runs a command of the model; the model reports a failed launch by throwing an OpenCL code or
// a text, which become the command's result.
template <typename Command> int guarded(std::string& lastError, Command&& command) {
    try {
        return command();
    } catch (int code) {
        return code;
    } catch (const KitError& text) {
        lastError = text.text();
        return -1;
    }
}

} // namespace Zavik::OpenCL::Tools
