// DebugDevice.h - the OpenCL set-up of the debugged device: the platform, each device type's
// devices and context, the queue the session runs on and the current device's limits.
//
// The set-up outlives sessions; a session runs on its queue, so its owner is told before the
// queue or the contexts go and ends the session first. A failed set-up releases everything and
// tells its owner why.
#pragma once

#include "debugger/ProgramBinary.h"

#include <CL/cl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Zavik::OpenCL::Tools {

class DebugDevice {
public:
    // Finds the platform "Zavik(R) OpenCL"; throws the KitError "Failed to find Zavik OpenCL
    // platform." when it is absent. `failed` receives a failed set-up's text; `releasing` is
    // called before the queue or the contexts are released or replaced.
    DebugDevice(std::function<void(std::string)> failed, std::function<void()> releasing);
    virtual ~DebugDevice();
    DebugDevice(const DebugDevice&) = delete;
    DebugDevice& operator=(const DebugDevice&) = delete;

    void setDeviceType(cl_device_type deviceType) { m_deviceType = deviceType; }
    cl_device_type getDeviceType() const { return m_deviceType; }

    int initOpenCL();
    int GetDevicesAndContextForCurrentDevice(unsigned long deviceType);
    static DriverVersionType computeDriverVersion(unsigned long deviceType,
                                                  const std::string& cpuDriverVersion);
    // Index of a device type's set-up (CPU 0, accelerator 1, graphics 2); -1 for other types.
    static int setupIndex(unsigned long deviceType);
    void Cleanup_OpenCL();
    void Cleanup_OpenCL_Program();
    void Cleanup_OpenCL_CommandQueues();
    void Cleanup_OpenCL_Contexts();

    // Read-only views of the set-up, for callers that report on it.
    cl_platform_id getPlatform() const { return m_platform; }
    cl_context getCurrentContext() const { return m_currentContext; }
    cl_command_queue getQueue() const { return m_queue; }
    uint32_t getBaseAddrAlign() const { return m_baseAddrAlign; }
    size_t getMaxWorkGroupSize() const { return m_maxWorkGroupSize; }
    const std::string& getCpuDriverVersion() const { return m_cpuDriverVersion; }
    // The first device and the context of the device type's set-up, which must exist.
    cl_device_id setUpDevice() const { return m_devices[setupIndex(m_deviceType)][0]; }
    cl_context setUpContext() const { return m_contexts[setupIndex(m_deviceType)]; }

private:
    int failSetup(const char* message, cl_int code);
    int setUpDeviceType(unsigned long deviceType, int index);

    std::function<void(std::string)> m_failed;
    std::function<void()> m_releasing;
    cl_device_type m_deviceType = CL_DEVICE_TYPE_CPU;
    cl_platform_id m_platform = nullptr;
    cl_device_id* m_devices[3] = {nullptr, nullptr, nullptr}; // CPU, accelerator, graphics
    cl_uint m_deviceCounts[3] = {0, 0, 0};
    cl_context m_contexts[3] = {nullptr, nullptr, nullptr};
    cl_context m_currentContext = nullptr; // one of m_contexts
    cl_device_id m_currentDevice = nullptr;
    cl_command_queue m_queue = nullptr;
    uint32_t m_baseAddrAlign = 0;
    std::string m_cpuDriverVersion;
    size_t m_maxWorkGroupSize = 0;
};

} // namespace Zavik::OpenCL::Tools
