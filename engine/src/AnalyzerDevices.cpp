// AnalyzerDevices.cpp - the platform, the devices of each type and their contexts.
#include "engine/AnalyzerDevices.h"

#include "common/ClTexts.h"
#include "common/Constants.h"
#include "common/KitError.h"
#include "common/Platform.h"

#include <string>
#include <utility>

namespace Zavik::OpenCL::Tools {

// Finds the OpenCL platform at construction, then opens the devices and the context of one device
// type at a time and holds them until Release. The constructor tries two platform names in order,
// remembers in mUsePowerVR whether the first was found, and throws when neither is. Open fills the
// record that OfType picks, and the lookups by type read that same record, so before Open they
// give an empty list, a null context or a null device.
AnalyzerDevices::AnalyzerDevices() {
    mPlatform = GetOCLPlatform(kPowerVRPlatformName);
    if (mPlatform != nullptr) {
        mUsePowerVR = true;
        return;
    }
    mPlatform = GetOCLPlatform(kZavikPlatformName);
    if (mPlatform == nullptr) {
        throw KitError("Failed to find OpenCL platform.");
    }
}

AnalyzerDevices::~AnalyzerDevices() {
    Release();
}

// The type is compared as a whole, not as a bit mask: whatever is not exactly GPU or ACCELERATOR,
// such as CPU | GPU, gets the CPU record.
AnalyzerDevices::DeviceType& AnalyzerDevices::OfType(cl_device_type deviceType) {
    if (deviceType == CL_DEVICE_TYPE_GPU) {
        return mGpu;
    }
    if (deviceType == CL_DEVICE_TYPE_ACCELERATOR) {
        return mAccelerator;
    }
    return mCpu;
}

std::vector<cl_device_id>& AnalyzerDevices::DevicesOfType(cl_device_type deviceType) {
    return OfType(deviceType).devices;
}

// Returns the stored handle by reference, so a caller that keeps the reference sees it turn null
// at Release.
cl_context& AnalyzerDevices::ContextOfType(cl_device_type deviceType) {
    return OfType(deviceType).context;
}

cl_device_id AnalyzerDevices::FirstOfType(cl_device_type deviceType) {
    const std::vector<cl_device_id>& devices = DevicesOfType(deviceType);
    return devices.empty() ? nullptr : devices[0];
}

// Asks about mPlatform as the latest Open left it, or as the constructor did before the first
// Open.
bool AnalyzerDevices::SupportsKernelInfo(cl_device_type deviceType) {
    return DoesDeviceSupportKernelInfo(mPlatform, deviceType);
}

void AnalyzerDevices::Open(cl_device_type deviceType) {
    const bool graphics = deviceType == CL_DEVICE_TYPE_GPU;
    // Only graphics may use the platform found first, so the choice is made again on each call,
    // even when the type is already open.
    mPlatform = GetOCLPlatform(mUsePowerVR && graphics ? kPowerVRPlatformName : kZavikPlatformName);
    const cl_context_properties properties[] = {
        CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(mPlatform), 0};
    cl_int code = CL_SUCCESS;

    if (deviceType == CL_DEVICE_TYPE_CPU || graphics) {
        DeviceType& type = OfType(deviceType);
        // An open type is kept as it is: a second context would overwrite the first handle without
        // releasing it.
        if (type.context != nullptr || !type.devices.empty()) {
            return;
        }
        const std::string name = graphics ? "Zavik(R) Graphics" : "Zavik CPU";
        cl_uint count = 0;
        // clGetDeviceIDs answers CL_DEVICE_NOT_FOUND when the platform has no device of the type,
        // so that case throws here too.
        code = clGetDeviceIDs(mPlatform, deviceType, 0, nullptr, &count);
        if (code != CL_SUCCESS) {
            throw KitError(FormatClError("Failed to retrieve the number of devices", code));
        }
        std::vector<cl_device_id> found(count);
        code = clGetDeviceIDs(mPlatform, deviceType, count, found.data(), nullptr);
        if (code != CL_SUCCESS) {
            throw KitError(FormatClError("Failed to get the OpenCL " + name + " devices", code));
        }
        type.devices = std::move(found);
        type.context = clCreateContextFromType(properties, deviceType, nullptr, nullptr, &code);
        if (code != CL_SUCCESS) {
            type.context = nullptr;
            throw KitError(
                FormatClError("Failed to create the " + name + " context to run in", code));
        }
    } else if (deviceType == CL_DEVICE_TYPE_ACCELERATOR) {
        if (mAccelerator.context != nullptr || !mAccelerator.devices.empty()) {
            return;
        }
        const std::string name = "Zavik(R) Quorix Tal(TM) Coprocessor";
        cl_device_id device = nullptr;
        // Takes a single device, and the context covers just that one, while the branch above
        // takes all devices of its type.
        code = clGetDeviceIDs(mPlatform, deviceType, 1, &device, nullptr);
        if (code != CL_SUCCESS) {
            throw KitError(FormatClError("Failed to get the OpenCL " + name + " devices", code));
        }
        mAccelerator.devices.assign(1, device);
        mAccelerator.context = clCreateContext(properties, 1, &device, nullptr, nullptr, &code);
        if (code != CL_SUCCESS) {
            mAccelerator.context = nullptr;
            throw KitError(
                FormatClError("Failed to create the " + name + " context to run in", code));
        }
    }
}

void AnalyzerDevices::Release() {
    // Nulling each context keeps a second Release, such as the destructor's, from releasing it
    // twice, and lets Open fill the type again.
    for (DeviceType* type : {&mCpu, &mAccelerator, &mGpu}) {
        type->devices.clear();
        if (type->context != nullptr) {
            clReleaseContext(type->context);
            type->context = nullptr;
        }
    }
}

} // namespace Zavik::OpenCL::Tools
