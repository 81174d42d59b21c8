// Driver.cpp - loading the runtime underneath and putting the driver's table together.
#include "Driver.h"

#include <common/CpuArchNames.h>

#include <CL/cl_ext.h>

#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <vector>

extern char** environ;

namespace Zavik::OpenCL::Driver {

namespace {

// The runtime's private copy of the environment: it must never point into the application's
// environment array, which the application's setenv() may move while the runtime still reads it.
// `extra` ("NAME=value") is added in front, so it wins over an inherited value.
void copyEnvironment(const std::string& extra, std::vector<std::string>& texts,
                     std::vector<char*>& pointers) {
    if (!extra.empty()) {
        texts.push_back(extra);
    }
    const std::string name = extra.substr(0, extra.find('=') + 1);
    for (char** entry = environ; entry && *entry; ++entry) {
        if (name.empty() || std::strncmp(*entry, name.c_str(), name.size()) != 0) {
            texts.emplace_back(*entry);
        }
    }
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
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
    return m_runtimeExtension ? m_runtimeExtension(name) : nullptr;
}

bool Driver::load() {
    m_cpu = cpuChoiceFor(std::getenv(Zavik::OpenCL::Tools::kCpuArchVariable));

    void* library = dlmopen(LM_ID_NEWLM, ZAVIKOCL_RUNTIME_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        return false;
    }
    // From here on the library stays loaded whatever happens: its threads may already run.
    if (auto* runtimeEnviron = static_cast<char***>(dlsym(library, "environ"))) {
        copyEnvironment(m_cpu.kernelLibrary.empty() ? ""
                                                    : "POCL_KERNELLIB_NAME=" + m_cpu.kernelLibrary,
                        m_environmentTexts, m_environment);
        *runtimeEnviron = m_environment.data();
    }
    // The runtime's LLVM checks binaries and makes the code dumps: it is loaded already, in the
    // runtime's namespace, while another copy would have to be loaded and relocated.
    Lmid_t runtimeNamespace = LM_ID_BASE;
    if (dlinfo(library, RTLD_DI_LMID, &runtimeNamespace) == 0) {
        m_llvm.load(dlmopen(runtimeNamespace, ZAVIKOCL_LLVM_LIBRARY, RTLD_NOW | RTLD_LOCAL));
    }
    m_runtimeExtension =
        reinterpret_cast<void* (*)(const char*)>(dlsym(library, "clGetExtensionFunctionAddress"));
    auto platformIds = reinterpret_cast<clIcdGetPlatformIDsKHR_fn>(
        m_runtimeExtension ? m_runtimeExtension("clIcdGetPlatformIDsKHR") : nullptr);
    cl_uint count = 0;
    if (!platformIds || platformIds(1, &m_runtimePlatform, &count) != CL_SUCCESS || count == 0) {
        return false;
    }
    const cl_icd_dispatch* runtimeTable = nullptr;
    std::memcpy(&runtimeTable, m_runtimePlatform, sizeof runtimeTable);
    m_runtime = *runtimeTable;
    m_table = m_runtime;
    fillPlatformEntries(m_table);
    fillContextEntries(m_table);
    fillProgramEntries(m_table);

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
