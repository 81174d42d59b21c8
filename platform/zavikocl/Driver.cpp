// Driver.cpp - loading the runtime underneath and putting the driver's table together.
#include "Driver.h"

#include "DispatchEntries.h"
#include "SignalKeeper.h"

#include <common/CpuArchNames.h>

#include <CL/cl_ext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

extern char** environ;

namespace Zavik::OpenCL::Driver {

namespace {

// The runtime's private copy of the environment: it must never point into the application's
// environment array, which the application's setenv() may move while the runtime still reads it.
// `extra` ("NAME=value" each) is added in front, in place of an inherited value.
void copyEnvironment(const std::vector<std::string>& extra, std::vector<std::string>& texts,
                     std::vector<char*>& pointers) {
    texts = extra;
    const auto replaced = [&extra](const char* entry) {
        return std::any_of(extra.begin(), extra.end(), [entry](const std::string& text) {
            const size_t name = text.find('=') + 1;
            return std::strncmp(entry, text.c_str(), name) == 0;
        });
    };
    for (char** entry = environ; entry && *entry; ++entry) {
        if (!replaced(*entry)) {
            texts.emplace_back(*entry);
        }
    }
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
}

// The folders the runtime keeps its files in (its cache, where the source it compiles is
// written), given by a relative path: made absolute against the working directory of the start,
// as its compiler resolves relative paths elsewhere (see kNoWorkingDirectory).
std::vector<std::string> absoluteCacheFolders() {
    std::vector<std::string> entries;
    for (const char* name : {"POCL_CACHE_DIR", "XDG_CACHE_HOME", "HOME"}) {
        const char* value = std::getenv(name);
        std::error_code ec;
        if (value && *value && *value != '/') {
            const std::filesystem::path absolute = std::filesystem::absolute(value, ec);
            if (!ec) {
                entries.push_back(std::string(name) + "=" + absolute.string());
            }
        }
    }
    return entries;
}

thread_local bool t_runtimeReady = false;
thread_local bool t_applicationReady = false;

template <class Value, class... Handles>
constexpr bool isOneOf = (std::is_same_v<Value, Handles> || ...);

// Every object the runtime makes for this platform answers through the driver's table, so that
// every later call on it readies its thread too. Objects come back as the result or, for events
// of commands, through an event pointer (lists of events to wait for are const). Handles passed
// in are left alone: a release may have freed them.
template <class Result> void adoptResult(Driver& driver, Result result) {
    if constexpr (isOneOf<Result, cl_context, cl_command_queue, cl_mem, cl_sampler, cl_program,
                          cl_kernel, cl_event>) {
        driver.adopt(result);
    }
}
template <class Arg> void adoptEventOut(Driver& driver, Arg arg) {
    if constexpr (std::is_same_v<Arg, cl_event*>) {
        if (arg) {
            driver.adopt(*arg);
        }
    }
}

// An entry of the driver's table: readies the thread, calls the driver's own entry and adopts
// what a successful call made.
template <auto Entry> struct ThreadEntry;
template <class Result, class... Args, Result (CL_API_CALL* cl_icd_dispatch::*Entry)(Args...)>
struct ThreadEntry<Entry> {
    static Result CL_API_CALL call(Args... args) {
        Driver& driver = *Driver::get();
        driver.enterRuntime();
        if constexpr (std::is_void_v<Result>) {
            (driver.entries().*Entry)(args...);
        } else {
            Result result = (driver.entries().*Entry)(args...);
            bool succeeded = false;
            if constexpr (std::is_pointer_v<Result>) {
                succeeded = result != nullptr;
            } else if constexpr (std::is_same_v<Result, cl_int>) {
                succeeded = result == CL_SUCCESS;
            }
            if (succeeded) {
                adoptResult(driver, result);
                (adoptEventOut(driver, args), ...);
            }
            return result;
        }
    }
};

// A function of the C library loaded in that namespace (null when there is none).
template <class Function> Function cLibraryFunctionIn(Lmid_t space, const char* name) {
    void* library = dlmopen(space, "libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    // The library stays loaded: the handle only adds a reference.
    return library ? reinterpret_cast<Function>(dlsym(library, name)) : nullptr;
}

// The per-thread set-up function of the C library loaded in that namespace.
using ThreadSetUp = void (*)();
ThreadSetUp threadSetUpIn(Lmid_t space) {
    return cLibraryFunctionIn<ThreadSetUp>(space, "__ctype_init");
}

} // namespace

Driver* Driver::get() {
    // Never destroyed, not even when loading failed: the runtime's worker threads may still run
    // while the process exits, and it may keep reading the environment the driver gave it.
    static Driver* const driver = new Driver();
    static const bool loaded = driver->load();
    return loaded ? driver : nullptr;
}

void* Driver::runtimeExtension(const char* name) const {
    enterRuntime();
    return m_runtimeExtension ? m_runtimeExtension(name) : nullptr;
}

std::string Driver::builtModulePath(cl_program program) const {
    if (!m_runtimeModulePath) {
        return {};
    }
    // The runtime writes at most its own path length, well below this.
    std::vector<char> path(4096, '\0');
    m_runtimeModulePath(path.data(), program, 0);
    return std::string(path.data(), strnlen(path.data(), path.size()));
}

void Driver::keepCompilerState(cl_device_id device) {
    std::call_once(m_compilerStateKept, [this, device] {
        const cl_context_properties properties[] = {
            CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(m_runtimePlatform), 0};
        cl_int status = CL_SUCCESS;
        // Never released: the process's end takes it.
        m_runtime.clCreateContext(properties, 1, &device, nullptr, nullptr, &status);
    });
}

void Driver::enterRuntime() const {
    if (!t_runtimeReady) {
        if (m_runtimeThreadSetUp) {
            m_runtimeThreadSetUp();
        }
        t_runtimeReady = true;
    }
}

void Driver::enterApplication() const {
    if (!t_applicationReady) {
        if (m_applicationThreadSetUp) {
            m_applicationThreadSetUp();
        }
        t_applicationReady = true;
    }
}

bool Driver::load() {
    // Without a choice the code is built for the kit's highest level the host has, which is what
    // the offline compiler's log names, never for a wider one the compiler would pick itself.
    m_cpu = cpuChoiceFor(std::getenv(Zavik::OpenCL::Tools::kCpuArchVariable), hostKitCpuName());

    // The application's C library skips its locking (in malloc and free among others) for as
    // long as it knows of no second thread, and the runtime's threads are started by the other C
    // library: one thread started and ended here tells it, before any of the runtime's run.
    std::thread([] {}).join();
    m_applicationThreadSetUp = threadSetUpIn(LM_ID_BASE);

    void* library = dlmopen(LM_ID_NEWLM, ZAVIKOCL_RUNTIME_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        return false;
    }
    // This thread was set up by the runtime's C library as it loaded.
    t_runtimeReady = true;
    Lmid_t runtimeNamespace = LM_ID_BASE;
    const bool runtimeNamespaceKnown = dlinfo(library, RTLD_DI_LMID, &runtimeNamespace) == 0;
    // The runtime's set-up of its devices below changes signal handling that is not its own.
    const SignalKeeper signals(runtimeNamespaceKnown ? cLibraryFunctionIn<SignalKeeper::SetAction>(
                                                           runtimeNamespace, "sigaction")
                                                     : nullptr);
    // From here on the library stays loaded whatever happens: its threads may already run.
    giveEnvironment(library);
    // The runtime's LLVM checks binaries and makes the code dumps: it is loaded already, in the
    // runtime's namespace, while another copy would have to be loaded and relocated.
    void* runtimeLlvm = nullptr;
    if (runtimeNamespaceKnown) {
        runtimeLlvm = dlmopen(runtimeNamespace, ZAVIKOCL_LLVM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        m_llvm.load(runtimeLlvm);
        m_runtimeThreadSetUp = threadSetUpIn(runtimeNamespace);
    }
    if (!fillTables(library) || !adoptDevices()) {
        return false;
    }
    // To have its LLVM set its signal handling up, the runtime registered an empty file of its
    // cache directory for removal on a signal, a file more with every process: removed now, as
    // that LLVM would on a signal (nothing else is registered yet).
    using RemoveRegisteredFiles = void (*)();
    if (auto remove = reinterpret_cast<RemoveRegisteredFiles>(
            runtimeLlvm ? dlsym(runtimeLlvm, "_ZN4llvm3sys20RunInterruptHandlersEv") : nullptr)) {
        remove();
    }
    return true;
}

void Driver::giveEnvironment(void* library) {
    if (auto* runtimeEnviron = static_cast<char***>(dlsym(library, "environ"))) {
        std::vector<std::string> extra = absoluteCacheFolders();
        if (!m_cpu.kernelLibrary.empty()) {
            extra.push_back("POCL_KERNELLIB_NAME=" + m_cpu.kernelLibrary);
        }
        copyEnvironment(extra, m_environmentTexts, m_environment);
        *runtimeEnviron = m_environment.data();
    }
}

bool Driver::fillTables(void* library) {
    m_runtimeExtension =
        reinterpret_cast<void* (*)(const char*)>(dlsym(library, "clGetExtensionFunctionAddress"));
    m_runtimeModulePath = reinterpret_cast<decltype(m_runtimeModulePath)>(
        dlsym(library, "pocl_cache_program_bc_path"));
    auto platformIds = reinterpret_cast<clIcdGetPlatformIDsKHR_fn>(
        m_runtimeExtension ? m_runtimeExtension("clIcdGetPlatformIDsKHR") : nullptr);
    cl_uint count = 0;
    if (!platformIds || platformIds(1, &m_runtimePlatform, &count) != CL_SUCCESS || count == 0) {
        return false;
    }
    const cl_icd_dispatch* runtimeTable = nullptr;
    std::memcpy(&runtimeTable, m_runtimePlatform, sizeof runtimeTable);
    m_runtime = *runtimeTable;
    m_entries = m_runtime;
    fillPlatformEntries(m_entries);
    fillContextEntries(m_entries);
    fillProgramEntries(m_entries);
    fillCallbackEntries(m_entries);
    m_table = m_entries;
#define ZAVIKOCL_THREAD_ENTRY(name)                                                                \
    if (m_entries.name) {                                                                          \
        m_table.name = &ThreadEntry<&cl_icd_dispatch::name>::call;                                 \
    }
    ZAVIKOCL_DISPATCH_ENTRIES(ZAVIKOCL_THREAD_ENTRY)
#undef ZAVIKOCL_THREAD_ENTRY
    return true;
}

bool Driver::adoptDevices() {
    // Set the devices up now, and make each of them answer for this platform.
    cl_uint devices = 0;
    if (m_runtime.clGetDeviceIDs(m_runtimePlatform, CL_DEVICE_TYPE_ALL, 0, nullptr, &devices) !=
            CL_SUCCESS ||
        devices == 0) {
        return false;
    }
    std::vector<cl_device_id> list(devices);
    if (m_runtime.clGetDeviceIDs(m_runtimePlatform, CL_DEVICE_TYPE_ALL, devices, list.data(),
                                 nullptr) != CL_SUCCESS) {
        return false;
    }
    for (cl_device_id device : list) {
        adopt(device);
    }
    return true;
}

} // namespace Zavik::OpenCL::Driver

// The two symbols the loader looks for.
extern "C" {

__attribute__((visibility("default"))) CL_API_ENTRY void* CL_API_CALL
clGetExtensionFunctionAddress(const char* name) {
    return Zavik::OpenCL::Driver::getExtensionFunctionAddress(name);
}

__attribute__((visibility("default"))) CL_API_ENTRY cl_int CL_API_CALL
clIcdGetPlatformIDsKHR(cl_uint numEntries, cl_platform_id* platforms, cl_uint* numPlatforms) {
    return Zavik::OpenCL::Driver::getPlatformIDs(numEntries, platforms, numPlatforms);
}
}
