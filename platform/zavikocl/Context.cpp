// Context.cpp - contexts: the platform in their properties is the driver's, outside and in.
#include "ApiCall.h"
#include "Driver.h"

#include <vector>

namespace Zavik::OpenCL::Driver {

namespace {

using NotifyFn = void(CL_CALLBACK*)(const char*, const void*, size_t, void*);

// Copies a property list, putting `to` in place of the platform `from`. A platform other than
// `from` is refused.
cl_int translateProperties(const cl_context_properties* properties, cl_platform_id from,
                           cl_platform_id to, std::vector<cl_context_properties>& out) {
    // Emptied first, so a null list leaves `out` empty. Both callers turn an empty vector back
    // into a null pointer for the runtime, so "no list" stays distinct from a list that holds just
    // its 0 terminator.
    out.clear();
    if (!properties) {
        return CL_SUCCESS;
    }
    // The list is name and value pairs ended by a 0 in a name's place, hence the step of 2 and the
    // test on the name alone: a value of 0 does not end it. {CL_CONTEXT_PLATFORM, from, 0} comes
    // out as {CL_CONTEXT_PLATFORM, to, 0}.
    for (const cl_context_properties* p = properties; *p != 0; p += 2) {
        cl_context_properties value = p[1];
        if (p[0] == CL_CONTEXT_PLATFORM) {
            if (value != reinterpret_cast<cl_context_properties>(from)) {
                // `out` may already hold earlier pairs without a terminator here, so a caller must
                // not use it after a failure.
                return CL_INVALID_PLATFORM;
            }
            value = reinterpret_cast<cl_context_properties>(to);
        }
        out.push_back(p[0]);
        out.push_back(value);
    }
    out.push_back(0);
    return CL_SUCCESS;
}

// Checks the arguments and swaps the platform before the runtime sees the call. From there on the
// runtime itself reports the outcome through `errcodeRet`.
cl_context CL_API_CALL createContext(const cl_context_properties* properties, cl_uint numDevices,
                                     const cl_device_id* devices, NotifyFn notify, void* userData,
                                     cl_int* errcodeRet) {
    ApiCall call("clCreateContext");
    Driver* driver = Driver::get();
    // Must come before the loop and before `devices[0]` below, which both rely on a non-null array
    // with at least one entry.
    if (!devices || numDevices == 0) {
        return call.failNull<cl_context>(errcodeRet, CL_INVALID_VALUE, "devices");
    }
    for (cl_uint i = 0; i < numDevices; ++i) {
        if (!isLive(devices[i])) {
            return call.failNull<cl_context>(errcodeRet, CL_INVALID_DEVICE, "devices");
        }
    }
    std::vector<cl_context_properties> translated;
    // A foreign platform is the one way the translation fails, so the error code can be written
    // out here instead of kept from the call.
    if (translateProperties(properties, driver->platform(), driver->runtimePlatform(),
                            translated) != CL_SUCCESS) {
        return call.failNull<cl_context>(errcodeRet, CL_INVALID_PLATFORM, "properties");
    }
    cl_context context =
        driver->runtime().clCreateContext(translated.empty() ? nullptr : translated.data(),
                                          numDevices, devices, notify, userData, errcodeRet);
    if (context) {
        driver->adopt(context);
        driver->keepCompilerState(devices[0]);
    }
    return context;
}

cl_context CL_API_CALL createContextFromType(const cl_context_properties* properties,
                                             cl_device_type type, NotifyFn notify, void* userData,
                                             cl_int* errcodeRet) {
    ApiCall call("clCreateContextFromType");
    Driver* driver = Driver::get();
    std::vector<cl_context_properties> translated;
    if (translateProperties(properties, driver->platform(), driver->runtimePlatform(),
                            translated) != CL_SUCCESS) {
        return call.failNull<cl_context>(errcodeRet, CL_INVALID_PLATFORM, "properties");
    }
    // The runtime's own answer for a type it has no device of is a placeholder context whose
    // release takes a reference it never held from the compiler state every context shares,
    // which later frees that state under another context's build. The context is made from the
    // devices of the type instead, and no device means no context.
    const cl_icd_dispatch& runtime = driver->runtime();
    cl_uint count = 0;
    cl_int status = runtime.clGetDeviceIDs(driver->runtimePlatform(), type, 0, nullptr, &count);
    // A successful answer with no devices becomes an error too, so past the next check `count` is
    // at least 1 and `devices[0]` exists.
    if (status == CL_SUCCESS && count == 0) {
        status = CL_DEVICE_NOT_FOUND;
    }
    if (status != CL_SUCCESS) {
        return call.failNull<cl_context>(errcodeRet, status, "device type");
    }
    // Second half of the usual two-step query: the first call gave the count, this one fills an
    // array of that size.
    std::vector<cl_device_id> devices(count);
    status =
        runtime.clGetDeviceIDs(driver->runtimePlatform(), type, count, devices.data(), nullptr);
    if (status != CL_SUCCESS) {
        return call.failNull<cl_context>(errcodeRet, status, "devices of the type");
    }
    // These handles come straight from the runtime's own list, not from the application, so they
    // are adopted here before a context is built on them.
    for (cl_device_id device : devices) {
        driver->adopt(device);
    }
    cl_context context =
        runtime.clCreateContext(translated.empty() ? nullptr : translated.data(), count,
                                devices.data(), notify, userData, errcodeRet);
    if (context) {
        driver->adopt(context);
        driver->keepCompilerState(devices[0]);
    }
    return context;
}

cl_int CL_API_CALL getContextInfo(cl_context context, cl_context_info param, size_t valueSize,
                                  void* value, size_t* valueSizeRet) {
    ApiCall call("clGetContextInfo");
    if (!isLive(context)) {
        return call.fail(CL_INVALID_CONTEXT, "context");
    }
    Driver* driver = Driver::get();
    const cl_icd_dispatch& runtime = driver->runtime();
    // The property list is the one answer that names a platform to be swapped; every other query
    // goes to the runtime with the caller's buffer untouched.
    if (param != CL_CONTEXT_PROPERTIES) {
        return runtime.clGetContextInfo(context, param, valueSize, value, valueSizeRet);
    }
    size_t bytes = 0;
    cl_int status = runtime.clGetContextInfo(context, param, 0, nullptr, &bytes);
    if (status != CL_SUCCESS) {
        return call.fail(status, "properties size");
    }
    // Converts bytes to entries: with 8-byte properties, 24 bytes make 3 entries, one pair and the
    // terminator.
    std::vector<cl_context_properties> stored(bytes / sizeof(cl_context_properties));
    // With a size of zero there is nothing to fetch; the loop below then does nothing and the
    // caller is answered with zero bytes.
    if (!stored.empty()) {
        status = runtime.clGetContextInfo(context, param, stored.size() * sizeof stored[0],
                                          stored.data(), nullptr);
        if (status != CL_SUCCESS) {
            return call.fail(status, "properties");
        }
    }
    // The reverse of translateProperties, done in place. The bound keeps `stored[i + 1]` inside
    // the vector even if the terminator were absent: with 3 entries, i = 0 is handled and i = 2
    // stops the loop.
    for (size_t i = 0; i + 1 < stored.size() && stored[i] != 0; i += 2) {
        if (stored[i] == CL_CONTEXT_PLATFORM) {
            stored[i + 1] = reinterpret_cast<cl_context_properties>(driver->platform());
        }
    }
    // Answered from the corrected copy, not by a further runtime call, which would give the
    // application the runtime's platform.
    return answerInfo(stored.data(), stored.size() * sizeof stored[0], valueSize, value,
                      valueSizeRet);
}

} // namespace

// Sets just these three entries; the rest of the table stays as the caller had it.
void fillContextEntries(cl_icd_dispatch& table) {
    table.clCreateContext = &createContext;
    table.clCreateContextFromType = &createContextFromType;
    table.clGetContextInfo = &getContextInfo;
}

} // namespace Zavik::OpenCL::Driver
