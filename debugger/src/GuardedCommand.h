// GuardedCommand.h - a debugger command's run of the execution model.
#pragma once

#include "common/KitError.h"

#include <string>
#include <utility>

namespace Zavik::OpenCL::Tools {

// Runs a command of the model; the model reports a failed launch by throwing a KitError: its
// OpenCL code, where it carries one, or else -1 with its text as the last error, becomes the
// command's result.
template <typename Command> int guarded(std::string& lastError, Command&& command) {
    try {
        return command();
    } catch (const KitError& failure) {
        if (failure.status() != 0) {
            return failure.status();
        }
        lastError = failure.text();
        return -1;
    }
}

} // namespace Zavik::OpenCL::Tools
