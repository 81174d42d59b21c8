// Driver.h - the driver's one platform over a private instance of the CPU compiler's runtime.
//
// The runtime underneath is loaded into a link-map namespace of its own, so its objects are never
// shared with another copy of it that the application may load through its own driver file.
// Objects of that instance that can report a platform (devices, contexts, programs) get the
// driver's dispatch table as their first word. Each entry of that table first makes the calling
// thread ready for the runtime, then goes on to the driver's own entries: the runtime's, with
// those replaced that must answer for the driver's platform.
//
// The namespace brings a C library of its own, which sets up its per-thread state only on the
// threads it starts itself, while the runtime's threads run the application's callbacks without
// the application's C library having set them up: both are made whole, once per thread, where a
// thread crosses from one side to the other.
#pragma once

#include "CpuChoice.h"
#include "LlvmApi.h"

#include <CL/cl.h>
#include <CL/cl_icd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// The platform object the loader sees: the dispatch table must be its first member.
struct _cl_platform_id {
    cl_icd_dispatch* dispatch;
};

namespace Zavik::OpenCL::Driver {

class Driver {
public:
    // The driver, set up on first use; null when the runtime underneath cannot be loaded.
    static Driver* get();

    const cl_icd_dispatch& runtime() const { return m_runtime; }
    // The driver's own entries, reached through the table once the thread is ready.
    const cl_icd_dispatch& entries() const { return m_entries; }
    const cl_icd_dispatch& table() const { return m_table; }
    cl_platform_id runtimePlatform() const { return m_runtimePlatform; }
    cl_platform_id platform() { return &m_platform; }
    const CpuChoice& cpu() const { return m_cpu; }
    // The compiler runtime's own LLVM (ready() is false when it could not be found).
    const LlvmApi& llvm() const { return m_llvm; }

    // The runtime's own extension function of that name, or null.
    void* runtimeExtension(const char* name) const;

    // The file in which the runtime keeps the LLVM module it built for the program's first
    // device, or empty when the runtime cannot name it. It is the module the program's binary
    // holds, without asking for the binary, which makes the runtime compile every kernel first.
    std::string builtModulePath(cl_program program) const;

    // Keeps the compiler state that every context of the runtime shares for the rest of the
    // process, once a context on `device` exists: the runtime otherwise tears it down (its kernel
    // library, its LLVM context) when the application releases its last context, a tenth of a
    // second that a short-lived program pays at its end and a long-lived one pays again at its
    // next build. A context of the driver's own, never released, holds it.
    void keepCompilerState(cl_device_id device);

    // Readies the calling thread, whoever started it, for the runtime's C library.
    void enterRuntime() const;
    // Readies a thread the runtime started for the application's C library, before it runs an
    // application's callback.
    void enterApplication() const;

    // True when the object's first word is the driver's table (it belongs to this platform).
    bool owns(const void* object) const {
        const void* dispatch = nullptr;
        std::memcpy(&dispatch, object, sizeof dispatch);
        return dispatch == &m_table;
    }
    // Makes a runtime object answer through the driver's table.
    void adopt(void* object) {
        if (object) {
            cl_icd_dispatch* table = &m_table;
            std::memcpy(object, &table, sizeof table);
        }
    }

private:
    Driver() = default;
    bool load();
    // The environment the loaded runtime reads: the process's, with the driver's cache folders
    // and kernel library.
    void giveEnvironment(void* library);
    // The runtime's platform and table, and the driver's tables over them.
    bool fillTables(void* library);
    // Makes each of the runtime's devices answer for this platform.
    bool adoptDevices();

    cl_icd_dispatch m_runtime{};
    cl_icd_dispatch m_entries{};
    cl_icd_dispatch m_table{};
    _cl_platform_id m_platform{&m_table};
    cl_platform_id m_runtimePlatform = nullptr;
    void* (*m_runtimeExtension)(const char*) = nullptr;
    // The runtime's path of a program's module in its cache (null where it has none).
    void (*m_runtimeModulePath)(char* path, cl_program program, unsigned device) = nullptr;
    // Each C library's set-up of a thread's character-class tables (null where there is none).
    void (*m_runtimeThreadSetUp)() = nullptr;
    void (*m_applicationThreadSetUp)() = nullptr;
    CpuChoice m_cpu;
    LlvmApi m_llvm;
    std::once_flag m_compilerStateKept;
    // The runtime's environment (it reads it for as long as the process runs).
    std::vector<std::string> m_environmentTexts;
    std::vector<char*> m_environment;
};

// A live handle of this platform (checked by its dispatch table, never only against null).
template <class Handle> bool isLive(Handle handle) {
    Driver* driver = Driver::get();
    return handle && driver && driver->owns(handle);
}
inline bool isLive(cl_platform_id platform) {
    Driver* driver = Driver::get();
    return platform && driver && platform == driver->platform();
}

// Each object family fills its own entries of the table.
void fillPlatformEntries(cl_icd_dispatch& table);
void fillContextEntries(cl_icd_dispatch& table);
void fillProgramEntries(cl_icd_dispatch& table);
void fillCallbackEntries(cl_icd_dispatch& table);

// The loader's way in: the platform list (also the table's clGetPlatformIDs).
cl_int CL_API_CALL getPlatformIDs(cl_uint numEntries, cl_platform_id* platforms,
                                  cl_uint* numPlatforms);
void* CL_API_CALL getExtensionFunctionAddress(const char* name);

} // namespace Zavik::OpenCL::Driver
