// AnalyzerDevices.h - the analyzer's platform and, per device type, the devices and the context
// made for them: opened on first use, released together.
#pragma once

#include <CL/cl.h>

#include <vector>

namespace Zavik::OpenCL::Tools {

class AnalyzerDevices {
public:
    // Finds the platform: "PowerVR Rogue" when present, else the maker's; throws without one.
    AnalyzerDevices();
    ~AnalyzerDevices();
    AnalyzerDevices(const AnalyzerDevices&) = delete;
    AnalyzerDevices& operator=(const AnalyzerDevices&) = delete;

    // Gets the devices of a type and makes their context, once: 4 graphics, 8 coprocessor, 2 the
    // CPU; any other type is left alone. Throws the text naming the failed step.
    void Open(cl_device_type deviceType);
    // Releases every context and forgets every device list.
    void Release();

    // The devices and context of a type: 4 graphics, 8 coprocessor, anything else the CPU.
    std::vector<cl_device_id>& DevicesOfType(cl_device_type deviceType);
    cl_context& ContextOfType(cl_device_type deviceType);
    // The first device of a type, null when it has none.
    cl_device_id FirstOfType(cl_device_type deviceType);

    cl_platform_id Platform() const { return mPlatform; }
    // The platform's graphics device is not the maker's (it knows none of the maker's options).
    bool ForeignGraphics(cl_device_type deviceType) const {
        return mUsePowerVR && deviceType == CL_DEVICE_TYPE_GPU;
    }
    bool SupportsKernelInfo(cl_device_type deviceType);

private:
    struct DeviceType {
        std::vector<cl_device_id> devices;
        cl_context context = nullptr;
    };
    DeviceType& OfType(cl_device_type deviceType);

    cl_platform_id mPlatform = nullptr;
    bool mUsePowerVR = false;
    DeviceType mCpu;
    DeviceType mAccelerator;
    DeviceType mGpu;
};

} // namespace Zavik::OpenCL::Tools
