// Constants.h - texts that the server and the workbench must spell alike.
//
// The error log's file name is built from ERROR_LOG_PREFIX, the port number and
// ERROR_LOG_EXTENSION by the server, and looked for under the same name by the workbench.
// The memory-flag names are the OpenCL names that GetMemFlagsFromString (ClTexts.h) parses.
#pragma once

#include <array>
#include <string>

inline const std::string ERROR_LOG_PREFIX = "VNError";
inline const std::string ERROR_LOG_EXTENSION = ".log";

inline const std::string MEM_FLAG_USE_HOST_PTR = "CL_MEM_USE_HOST_PTR";
inline const std::string MEM_FLAG_ALLOC_HOST_PTR = "CL_MEM_ALLOC_HOST_PTR";
inline const std::string MEM_FLAG_COPY_HOST_PTR = "CL_MEM_COPY_HOST_PTR";
inline const std::string MEM_FLAG_READ_ONLY = "CL_MEM_READ_ONLY";
inline const std::string MEM_FLAG_WRITE_ONLY = "CL_MEM_WRITE_ONLY";
inline const std::string MEM_FLAG_READ_WRITE = "CL_MEM_READ_WRITE";
inline const std::string MEM_FLAG_HOST_READ_ONLY = "CL_MEM_HOST_READ_ONLY";
inline const std::string MEM_FLAG_HOST_WRITE_ONLY = "CL_MEM_HOST_WRITE_ONLY";
inline const std::string MEM_FLAG_HOST_NO_ACCESS = "CL_MEM_HOST_NO_ACCESS";

// The nine names in the order in which the variable dialog offers them.
inline const std::array<std::string, 9> MEM_FLAG_NAMES = {
    MEM_FLAG_USE_HOST_PTR,   MEM_FLAG_ALLOC_HOST_PTR,  MEM_FLAG_COPY_HOST_PTR,
    MEM_FLAG_READ_ONLY,      MEM_FLAG_WRITE_ONLY,      MEM_FLAG_READ_WRITE,
    MEM_FLAG_HOST_READ_ONLY, MEM_FLAG_HOST_WRITE_ONLY, MEM_FLAG_HOST_NO_ACCESS};

// The flags a variable gets when it is given none. Same text as MEM_FLAG_USE_HOST_PTR, but it
// states the default rather than the flag.
inline const std::string DEFAULT_MEM_FLAGS = "CL_MEM_USE_HOST_PTR";

inline const std::string SAMPLER_TYPE_NAME = "sampler_t";
inline const std::string IMAGE2D_TYPE_NAME = "image2d_t";

inline const std::string PATH_SEPARATOR = "/";

// The refusal of a program source without code (HoldsNoCode), by the analyzer's build and the
// offline compiler.
inline const std::string NO_CODE_TEXT = "No code available";
