// Platform.cpp - OpenCL platform lookup by name and the device property texts.
#include "common/Platform.h"
#include "common/KitError.h"

#include "common/ClTexts.h"
#include "common/HostStrings.h"
#include "common/Stringify.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace Zavik::OpenCL::Tools {

namespace fs = boost::filesystem;

namespace {

// Finds an OpenCL platform by its exact name and turns the properties of its devices into texts,
// single values and yes-or-no answers about the OpenCL C version. A platform handle leads to a
// device list that owns the handles while they are queried; each property is then read in the C
// type that belongs to it and made into text. A failed OpenCL query is raised as a KitError
// carrying the caller's failure text and the status. Nothing is cached, so each call asks the
// OpenCL runtime again.
constexpr cl_uint kMaxPlatforms = 10;
constexpr size_t kPlatformNameBytes = 128;
constexpr size_t kDeviceTextBytes = 1024;

// The devices a query handed out, released on every way out of the caller.
class DeviceList {
public:
    DeviceList() = default;
    // A copy would hold the same handles and release them a second time, so the list cannot be
    // copied.
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;
    ~DeviceList() {
        for (cl_device_id device : m_devices) {
            clReleaseDevice(device);
        }
    }

    // All devices of the platform; a platform without any fails the count.
    void FetchAll(cl_platform_id platform) {
        cl_uint count = 0;
        cl_int status = clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &count);
        if (status != CL_SUCCESS) {
            throw KitError(FormatClError("Failed to retrieve the number of devices", status));
        }
        // The second query needs room for exactly the number of handles the first one reported.
        std::vector<cl_device_id> devices(count);
        status = clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, count, devices.data(), nullptr);
        if (status != CL_SUCCESS) {
            throw KitError(FormatClError("Failed to get the devices from the platform", status));
        }
        // Stored only after both queries succeed, so a throw leaves the destructor no null handles
        // to release. Handles already in the list would be dropped without a release, so call this
        // on a fresh list, as both callers do.
        m_devices = std::move(devices);
    }

    // The first device of the type.
    cl_device_id FetchFirst(cl_platform_id platform, cl_device_type type) {
        cl_device_id device = nullptr;
        cl_int status = clGetDeviceIDs(platform, type, 1, &device, nullptr);
        if (status != CL_SUCCESS) {
            throw KitError(FormatClError("Failed to get the devices from the platform", status));
        }
        // The list keeps ownership of the handle it returns; the caller must keep the list alive
        // for as long as it uses the device.
        m_devices.push_back(device);
        return device;
    }

    const std::vector<cl_device_id>& Devices() const { return m_devices; }

private:
    std::vector<cl_device_id> m_devices;
};

const char* PlatformName(bool powerVR) {
    return powerVR ? kPowerVRPlatformName : kZavikPlatformName;
}

// The labelled rows of the device property table, in the order they are read.
struct PropertyRow {
    // Becomes the inner key of the property table. GetDevicesOnPlatformAsString looks up "Device
    // Type" by this text, so renaming that label means changing the lookup too.
    const char* label;
    cl_uint param;
    const char* failureText;
};

// Each param here needs a case in DevicePropertyText, or reading the table throws at that row. The
// device name has no row because it serves as the outer key.
constexpr PropertyRow kPropertyRows[] = {
    {"Device Type", CL_DEVICE_TYPE, "Failed to get the device type"},
    {"Vendor", CL_DEVICE_VENDOR, "Failed to get device vendor"},
    {"Device Version", CL_DEVICE_VERSION, "Failed to get device version"},
    {"Device Driver Version", CL_DRIVER_VERSION, "Failed to get the device driver version"},
    {"Device OpenCL Version", CL_DEVICE_OPENCL_C_VERSION,
     "Failed to get OpenCL version for device"},
    {"Device Max compute units", CL_DEVICE_MAX_COMPUTE_UNITS,
     "Failed to get the device max compute units"},
    {"Device Max group size", CL_DEVICE_MAX_WORK_GROUP_SIZE,
     "Failed to get the device max work group size"},
    {"Device Max work item size", CL_DEVICE_MAX_WORK_ITEM_SIZES,
     "Failed to get the device max work item size"},
    {"Device Max memory allocation size", CL_DEVICE_MAX_MEM_ALLOC_SIZE,
     "Failed to get the device max mem allocation size"},
    {"Device local memory size", CL_DEVICE_LOCAL_MEM_SIZE,
     "Failed to get the device local memory size"},
    {"Device extensions", CL_DEVICE_EXTENSIONS, "Failed to get the device extensions"},
    {"Device image support", CL_DEVICE_IMAGE_SUPPORT, "Failed to get the device image support"},
    {"Device image2d max width", CL_DEVICE_IMAGE2D_MAX_WIDTH,
     "Failed to get the device image2d maximum width"},
    {"Device image2d max height", CL_DEVICE_IMAGE2D_MAX_HEIGHT,
     "Failed to get the device image2d maximum height"},
};

// T must be the type OpenCL defines for the param. Its size is passed as the buffer size, so a
// type that is too small makes the query fail and throw.
template <typename T>
T ReadDeviceValue(cl_device_id device, cl_uint param, const std::string& failureText) {
    T value{};
    cl_int status = clGetDeviceInfo(device, param, sizeof(value), &value, nullptr);
    if (status != CL_SUCCESS) {
        throw KitError(FormatClError(failureText, status));
    }
    return value;
}

// The text and its terminator must fit in kDeviceTextBytes: OpenCL refuses a smaller buffer
// instead of cutting the text, and that ends in a KitError.
std::string ReadDeviceText(cl_device_id device, cl_uint param, const std::string& failureText) {
    char text[kDeviceTextBytes] = {};
    cl_int status = clGetDeviceInfo(device, param, sizeof(text), text, nullptr);
    if (status != CL_SUCCESS) {
        throw KitError(FormatClError(failureText, status));
    }
    return std::string(text, strnlen(text, sizeof(text)));
}

// The param decides the C type to read, and so how many bytes the query may write. A new param
// belongs under the case whose type matches it; size_t and cl_ulong are kept apart because their
// widths can differ between builds.
std::string DevicePropertyText(cl_device_id device, cl_uint param, const std::string& failureText) {
    switch (param) {
    case CL_DEVICE_TYPE:
        return GetDeviceTypeString(ReadDeviceValue<cl_device_type>(device, param, failureText));
    case CL_DEVICE_MAX_COMPUTE_UNITS:
        return stringify(ReadDeviceValue<cl_uint>(device, param, failureText));
    case CL_DEVICE_MAX_WORK_GROUP_SIZE:
    case CL_DEVICE_IMAGE2D_MAX_WIDTH:
    case CL_DEVICE_IMAGE2D_MAX_HEIGHT:
        return stringify(ReadDeviceValue<size_t>(device, param, failureText));
    case CL_DEVICE_MAX_MEM_ALLOC_SIZE:
    case CL_DEVICE_LOCAL_MEM_SIZE:
        return stringify(ReadDeviceValue<cl_ulong>(device, param, failureText));
    case CL_DEVICE_IMAGE_SUPPORT:
        return ReadDeviceValue<cl_bool>(device, param, failureText) != CL_FALSE ? "Yes" : "No";
    case CL_DEVICE_MAX_WORK_ITEM_SIZES: {
        // A device of fewer dimensions writes fewer sizes; the others show as 1.
        size_t sizes[3] = {1, 1, 1};
        cl_int status = clGetDeviceInfo(device, param, sizeof(sizes), sizes, nullptr);
        if (status != CL_SUCCESS) {
            throw KitError(FormatClError(failureText, status));
        }
        return stringify(sizes[0]) + " x " + stringify(sizes[1]) + " x " + stringify(sizes[2]);
    }
    case CL_DEVICE_NAME:
    case CL_DEVICE_VENDOR:
    case CL_DRIVER_VERSION:
    case CL_DEVICE_VERSION:
    case CL_DEVICE_EXTENSIONS:
    case CL_DEVICE_OPENCL_C_VERSION:
        return ReadDeviceText(device, param, failureText);
    default:
        throw KitError("GetOneDeviceProperty recieved a none supported enum type");
    }
}

} // namespace

// Returns null when no examined platform has this name; only failed queries throw. A null name
// also gives null, but after the platform query, so a failure there is still raised.
cl_platform_id GetOCLPlatform(const char* name) {
    cl_platform_id platforms[kMaxPlatforms] = {};
    cl_uint count = 0;
    cl_int status = clGetPlatformIDs(kMaxPlatforms, platforms, &count);
    if (status != CL_SUCCESS) {
        throw KitError(FormatClError("Failed to retrieve platform IDs", status));
    }
    if (name == nullptr) {
        return nullptr;
    }
    // count is the number of platforms available, which can be greater than the number of handles
    // written. With 12 platforms only the first 10 are examined, and the loop stays inside the
    // array.
    const cl_uint examined = std::min(count, kMaxPlatforms);
    for (cl_uint i = 0; i < examined; ++i) {
        char platformName[kPlatformNameBytes] = {};
        status = clGetPlatformInfo(platforms[i], CL_PLATFORM_NAME, sizeof(platformName),
                                   platformName, nullptr);
        if (status != CL_SUCCESS) {
            throw KitError(FormatClError("Failed to retrieve platform vendor name", status));
        }
        // The whole name must match, including case; a part of it is not enough.
        if (std::string(platformName, strnlen(platformName, sizeof(platformName))) == name) {
            return platforms[i];
        }
    }
    return nullptr;
}

// Builds the message for a failed lookup; name must not be null, since it is appended as a C
// string. A program at /opt/kit/bin/tool gives /opt/kit/etc/OpenCL/vendors when that directory
// exists, otherwise the "<kit>" form stays.
std::string PlatformNotFoundText(const char* name) {
    std::string vendors = "<kit>/etc/OpenCL/vendors";
    // With an error code the path lookups report failure here instead of throwing, so the message
    // is produced even when the directory cannot be found.
    boost::system::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        const fs::path kit = fs::canonical(program.parent_path() / "../etc/OpenCL/vendors", error);
        if (!error && fs::is_directory(kit, error)) {
            vendors = kit.string();
        }
    }
    return std::string("the kit's platform \"") + name +
           "\" was not found (set OCL_ICD_VENDORS=" + vendors + " to register it)";
}

bool DoesDeviceSupportKernelInfo(cl_device_id& device) {
    // Asking for the size first lets the version text have any length, unlike the fixed buffer in
    // ReadDeviceText.
    size_t size = 0;
    cl_int status = clGetDeviceInfo(device, CL_DEVICE_OPENCL_C_VERSION, 0, nullptr, &size);
    if (status != CL_SUCCESS) {
        throw KitError(FormatClError("Failed to get OpenCL size for version for device", status));
    }
    std::vector<char> text(size);
    status = clGetDeviceInfo(device, CL_DEVICE_OPENCL_C_VERSION, size, text.data(), nullptr);
    if (status != CL_SUCCESS) {
        throw KitError(FormatClError("Failed to get OpenCL version for device", status));
    }
    // Stops at the terminator, or at the end of the buffer if there is none, so an empty answer
    // becomes an empty string and the result is false.
    const std::string version(text.begin(), std::find(text.begin(), text.end(), '\0'));
    // Only these two versions count: "OpenCL C 1.1" and "OpenCL C 3.0" both give false.
    return version.find("OpenCL C 1.2") != std::string::npos ||
           version.find("OpenCL C 2.0") != std::string::npos;
}

bool DoesDeviceSupportKernelInfo(cl_platform_id& platform, cl_device_type& deviceType) {
    DeviceList devices;
    cl_device_id device = devices.FetchFirst(platform, deviceType);
    // The result is computed before the list goes out of scope, so the device is released only
    // after its query.
    return DoesDeviceSupportKernelInfo(device);
}

bool VerifyAtLeastOneDeviceMeetsInfo(cl_platform_id& platform) {
    DeviceList devices;
    devices.FetchAll(platform);
    // Stops at the first device that qualifies. A query that fails on an earlier device throws, so
    // later devices are then not tried.
    for (cl_device_id device : devices.Devices()) {
        if (DoesDeviceSupportKernelInfo(device)) {
            return true;
        }
    }
    return false;
}

cl_ulong GetHostMaxMemAllocSizeByDevice(cl_device_type deviceType, bool powerVR) {
    cl_platform_id platform = GetOCLPlatform(PlatformName(powerVR));
    DeviceList devices;
    cl_device_id device = devices.FetchFirst(platform, deviceType);
    // The limit is in bytes and belongs to the first device of the given type, not to the largest
    // one on the platform.
    return ReadDeviceValue<cl_ulong>(
        device, CL_DEVICE_MAX_MEM_ALLOC_SIZE,
        "Failed to get the max size of memory object allocation from the host CPU");
}

void GetPlatformDevicesInfo(const cl_platform_id& platform, DevicePropertyTable& table, bool wrap,
                            size_t wrapLimit) {
    // Old rows go before the first query, so after a throw the table holds only what this call had
    // read until then.
    table.clear();
    DeviceList devices;
    devices.FetchAll(platform);
    for (cl_device_id device : devices.Devices()) {
        // Read without wrapping so that the key stays on one line. Devices with the same name
        // share one entry, and the later one overwrites the rows of the earlier.
        const std::string name =
            GetOneDeviceProperty(device, CL_DEVICE_NAME, "Failed to get device name", false, 0);
        for (const PropertyRow& row : kPropertyRows) {
            table[name][row.label] =
                GetOneDeviceProperty(device, row.param, row.failureText, wrap, wrapLimit);
        }
    }
}

void GetZavikPlatformDevicesInfo(DevicePropertyTable& table, bool wrap, size_t wrapLimit,
                                 bool powerVR) {
    const cl_platform_id platform = GetOCLPlatform(PlatformName(powerVR));
    GetPlatformDevicesInfo(platform, table, wrap, wrapLimit);
}

std::string GetDevicesOnPlatformAsString() {
    DevicePropertyTable table;
    // All rows are read although only the type is used below, so a failure on any property throws
    // here too.
    GetZavikPlatformDevicesInfo(table, true, 100, false);
    std::string text;
    for (const auto& [name, properties] : table) {
        auto type = properties.find("Device Type");
        text += (type != properties.end() ? type->second : std::string()) + ":" + name + ";";
    }
    // Drops the last separator, turning "T1:A;T2:B;" into "T1:A;T2:B". The check is needed because
    // pop_back on an empty string is undefined; a table without devices gives an empty text.
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

} // namespace Zavik::OpenCL::Tools

std::string GetOneDeviceProperty(const cl_device_id& device, const cl_uint& param,
                                 const std::string& failureText, bool wrap, size_t wrapLimit) {
    std::string text =
        TrimString(Zavik::OpenCL::Tools::DevicePropertyText(device, param, failureText), " \t");
    // wrapLimit is a threshold, not a line width: with 100, a text of 100 characters stays as it
    // is and one of 101 is broken at every run of blanks.
    if (wrap && text.size() > wrapLimit) {
        // One line per word: a run of blanks (extension lists hold double ones) is one break,
        // not empty lines.
        std::string wrapped;
        for (char c : text) {
            // With wrapLimit 5, "ab  cd e" becomes three lines: ab, cd and e. The text must not
            // start with a blank, because wrapped.back() needs a character to look at; this is why
            // trimming comes first.
            if (c != ' ') {
                wrapped += c;
            } else if (wrapped.back() != '\n') {
                wrapped += '\n';
            }
        }
        text = wrapped;
    }
    return text;
}
