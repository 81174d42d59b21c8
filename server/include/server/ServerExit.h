// ServerExit.h - how the server asks its program to end with an exit code.
//
// Thrown rather than calling exit() so that the server, its analyzer and its debugger are
// destroyed on the way out and release their OpenCL objects. It derives from nothing, so that no
// handler that catches errors takes it by mistake.
#pragma once

namespace Zavik::OpenCL::Tools {

struct ServerExit {
    int code;
};

} // namespace Zavik::OpenCL::Tools
