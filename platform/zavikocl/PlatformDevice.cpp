// PlatformDevice.cpp - the platform and its devices.
#include "ApiCall.h"
#include "DispatchEntries.h"
#include "Driver.h"

#include <CL/cl_ext.h>

#include <cstring>
#include <string>

namespace Zavik::OpenCL::Driver {

namespace {

// Answers the platform and device queries by standing a platform of the driver's own in front of
// the runtime's. Calls check the handle they are given, swap the driver's platform for the
// runtime's where one is passed on, and forward the rest. Devices that come back are adopted by
// the driver before the application sees them. fillPlatformEntries puts these functions into the
// dispatch table, and getExtensionFunctionAddress later hands out entries of that table by name.
const char kPlatformName[] = "Zavik(R) OpenCL";
const char kPlatformVendor[] = "Zavik(R) Corporation";
const char kIcdSuffix[] = "ZAVIK";

cl_int CL_API_CALL getPlatformInfo(cl_platform_id platform, cl_platform_info param,
                                   size_t valueSize, void* value, size_t* valueSizeRet) {
    ApiCall call("clGetPlatformInfo");
    if (!isLive(platform)) {
        return call.fail(CL_INVALID_PLATFORM, "platform");
    }
    switch (param) {
    case CL_PLATFORM_NAME:
        return answerText(kPlatformName, valueSize, value, valueSizeRet);
    case CL_PLATFORM_VENDOR:
        return answerText(kPlatformVendor, valueSize, value, valueSizeRet);
    case CL_PLATFORM_ICD_SUFFIX_KHR:
        return answerText(kIcdSuffix, valueSize, value, valueSizeRet);
    default: {
        Driver* driver = Driver::get();
        // The runtime knows only its own platform handle, so the driver's must not be passed
        // through.
        return driver->runtime().clGetPlatformInfo(driver->runtimePlatform(), param, valueSize,
                                                   value, valueSizeRet);
    }
    }
}

cl_int CL_API_CALL getDeviceIDs(cl_platform_id platform, cl_device_type type, cl_uint numEntries,
                                cl_device_id* devices, cl_uint* numDevices) {
    ApiCall call("clGetDeviceIDs");
    if (!isLive(platform)) {
        return call.fail(CL_INVALID_PLATFORM, "platform");
    }
    Driver* driver = Driver::get();
    cl_uint found = 0;
    // The count goes to a local first, because the adoption below needs it even when the caller
    // passed no numDevices.
    const cl_int status = driver->runtime().clGetDeviceIDs(driver->runtimePlatform(), type,
                                                           numEntries, devices, &found);
    if (status != CL_SUCCESS) {
        return call.fail(status, "device query");
    }
    if (devices) {
        // The runtime's count covers all matching devices, not just those written. With 4 found
        // and room for 2, only devices[0] and devices[1] hold handles, so both bounds are needed.
        for (cl_uint i = 0; i < found && i < numEntries; ++i) {
            driver->adopt(devices[i]);
        }
    }
    if (numDevices) {
        *numDevices = found;
    }
    return CL_SUCCESS;
}

cl_int CL_API_CALL getDeviceInfo(cl_device_id device, cl_device_info param, size_t valueSize,
                                 void* value, size_t* valueSizeRet) {
    ApiCall call("clGetDeviceInfo");
    if (!isLive(device)) {
        return call.fail(CL_INVALID_DEVICE, "device");
    }
    Driver* driver = Driver::get();
    // The runtime would name its own platform here. The application must get the handle that
    // getPlatformIDs gave it, or it could not match the device to its platform.
    if (param == CL_DEVICE_PLATFORM) {
        const cl_platform_id platform = driver->platform();
        return answerInfo(&platform, sizeof platform, valueSize, value, valueSizeRet);
    }
    return driver->runtime().clGetDeviceInfo(device, param, valueSize, value, valueSizeRet);
}

cl_int CL_API_CALL createSubDevices(cl_device_id device,
                                    const cl_device_partition_property* properties,
                                    cl_uint numEntries, cl_device_id* devices,
                                    cl_uint* numDevices) {
    ApiCall call("clCreateSubDevices");
    if (!isLive(device)) {
        return call.fail(CL_INVALID_DEVICE, "device");
    }
    Driver* driver = Driver::get();
    cl_uint made = 0;
    const cl_int status =
        driver->runtime().clCreateSubDevices(device, properties, numEntries, devices, &made);
    if (status != CL_SUCCESS) {
        return call.fail(status, "partition");
    }
    if (devices) {
        // As with the device query, the count may exceed the entries the caller made room for, so
        // it alone cannot bound the loop.
        for (cl_uint i = 0; i < made && i < numEntries; ++i) {
            driver->adopt(devices[i]);
        }
    }
    if (numDevices) {
        *numDevices = made;
    }
    return CL_SUCCESS;
}

cl_int CL_API_CALL unloadPlatformCompiler(cl_platform_id platform) {
    ApiCall call("clUnloadPlatformCompiler");
    if (!isLive(platform)) {
        return call.fail(CL_INVALID_PLATFORM, "platform");
    }
    Driver* driver = Driver::get();
    return driver->runtime().clUnloadPlatformCompiler(driver->runtimePlatform());
}

void* CL_API_CALL getExtensionFunctionAddressForPlatform(cl_platform_id platform,
                                                         const char* name) {
    // A platform that is not live gives null, the only way this call can report an error.
    return isLive(platform) ? getExtensionFunctionAddress(name) : nullptr;
}

} // namespace

cl_int CL_API_CALL getPlatformIDs(cl_uint numEntries, cl_platform_id* platforms,
                                  cl_uint* numPlatforms) {
    ApiCall call("clGetPlatformIDs");
    // Either output may be left out, but not both, and an array with room for no entries is
    // refused. Asking with 0, null and a count pointer is the usual first call to learn the
    // number.
    if ((numEntries == 0 && platforms) || (!platforms && !numPlatforms)) {
        return call.fail(CL_INVALID_VALUE, "num_entries, platforms");
    }
    Driver* driver = Driver::get();
    // This is where a runtime that failed to load shows up: the count is set to 0 before the
    // error, so a caller that reads only the count sees no platform.
    if (!driver) {
        if (numPlatforms) {
            *numPlatforms = 0;
        }
        return call.fail(CL_PLATFORM_NOT_FOUND_KHR, "the CPU runtime could not be loaded");
    }
    if (platforms) {
        // One platform is all there is; the check above guarantees room for at least one entry.
        platforms[0] = driver->platform();
    }
    if (numPlatforms) {
        *numPlatforms = 1;
    }
    return CL_SUCCESS;
}

void* CL_API_CALL getExtensionFunctionAddress(const char* name) {
    if (!name) {
        return nullptr;
    }
    // Answered before the driver is fetched, so the loader gets this entry point even when the
    // runtime cannot be loaded, and learns of that from the call itself.
    if (std::strcmp(name, "clIcdGetPlatformIDsKHR") == 0) {
        return reinterpret_cast<void*>(&getPlatformIDs);
    }
    Driver* driver = Driver::get();
    if (!driver) {
        return nullptr;
    }
    // The loader asks for core functions this way too: those must be the driver's table's, never
    // the runtime's underneath.
    const cl_icd_dispatch& table = driver->table();
#define ZAVIKOCL_OWN_ENTRY(entry)                                                                  \
    if (std::strcmp(name, #entry) == 0) {                                                          \
        return reinterpret_cast<void*>(table.entry);                                               \
    }
    // Expands to one comparison and return per dispatch entry. A name that matches none of them
    // falls through to the runtime's extension lookup.
    ZAVIKOCL_DISPATCH_ENTRIES(ZAVIKOCL_OWN_ENTRY)
#undef ZAVIKOCL_OWN_ENTRY
    return driver->runtimeExtension(name);
}

// Sets only the platform and device entries and leaves the others in the table as they were.
void fillPlatformEntries(cl_icd_dispatch& table) {
    table.clGetPlatformIDs = &getPlatformIDs;
    table.clGetPlatformInfo = &getPlatformInfo;
    table.clGetDeviceIDs = &getDeviceIDs;
    table.clGetDeviceInfo = &getDeviceInfo;
    table.clCreateSubDevices = &createSubDevices;
    table.clUnloadPlatformCompiler = &unloadPlatformCompiler;
    table.clGetExtensionFunctionAddress = &getExtensionFunctionAddress;
    table.clGetExtensionFunctionAddressForPlatform = &getExtensionFunctionAddressForPlatform;
}

} // namespace Zavik::OpenCL::Driver
