// EngineBuild.h - which of the engine's two builds is being compiled.
//
// The folder is compiled twice from the same sources: once for the server and once, with
// VORNAK_WORKBENCH_BUILD=1, for the workbench. Code that includes the engine's headers must see
// the same value as the library it links.
#pragma once

#ifndef VORNAK_WORKBENCH_BUILD
#define VORNAK_WORKBENCH_BUILD 0
#endif

namespace Zavik::OpenCL::Tools {
inline constexpr bool kWorkbenchBuild = VORNAK_WORKBENCH_BUILD != 0;
} // namespace Zavik::OpenCL::Tools
