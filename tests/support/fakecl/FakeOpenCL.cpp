// FakeOpenCL.cpp - the fake runtime's entry points over the platforms a test sets.
#include "FakeOpenCL.h"

#include <cstring>
#include <memory>

// Answers the OpenCL platform and device queries from an in-memory table that SetPlatforms builds.
// A handle is the address of an object owned by that table, so the entry points can check it by
// comparing addresses before they read through it. The info queries end in Answer, which applies
// the size and buffer rules in one place. clGetDeviceIDs and clReleaseDevice share a single
// counter, which UnreleasedDevices reports. SetPlatforms has to run first, since with an empty
// table no handle is valid and there is no platform to list.
struct _cl_platform_id {
    fakecl::Platform description;
    std::vector<std::unique_ptr<_cl_device_id>> devices;
};

struct _cl_device_id {
    fakecl::Device description;
};

namespace {

// Owns the platforms and, through them, the devices. The unique_ptr elements keep each object's
// address fixed while the vectors grow, which the handles depend on.
std::vector<std::unique_ptr<_cl_platform_id>> g_platforms;
// One tally for all devices together: it rises by one per handle written out and falls by one per
// accepted release.
int g_unreleased = 0;

bool IsPlatform(cl_platform_id platform) {
    for (const auto& p : g_platforms) {
        if (p.get() == platform) {
            return true;
        }
    }
    return false;
}

// Searches the devices of every platform, because a device handle alone doesn't tell which
// platform it belongs to. The handle is only compared, so a null or stale pointer is not read
// here.
_cl_device_id* FindDevice(cl_device_id device) {
    for (const auto& p : g_platforms) {
        for (const auto& d : p->devices) {
            if (d.get() == device) {
                return d.get();
            }
        }
    }
    return nullptr;
}

// A null value asks for the size alone, and valueSize is then ignored. When the buffer is too
// small, the return comes before sizeRet is written, so the caller's size variable keeps its old
// content.
cl_int Answer(const void* data, size_t size, size_t valueSize, void* value, size_t* sizeRet) {
    if (value != nullptr) {
        if (valueSize < size) {
            return CL_INVALID_VALUE;
        }
        std::memcpy(value, data, size);
    }
    if (sizeRet != nullptr) {
        *sizeRet = size;
    }
    return CL_SUCCESS;
}

cl_int AnswerText(const std::string& text, size_t valueSize, void* value, size_t* sizeRet) {
    // The terminating null counts towards the size: "Fake Device" has 11 characters and needs a
    // buffer of 12 bytes.
    return Answer(text.c_str(), text.size() + 1, valueSize, value, sizeRet);
}

// T fixes how many bytes are reported and copied, so callers name the OpenCL type of the parameter
// instead of leaving it to deduction.
template <typename T> cl_int AnswerValue(T data, size_t valueSize, void* value, size_t* sizeRet) {
    return Answer(&data, sizeof(data), valueSize, value, sizeRet);
}

} // namespace

namespace fakecl {

void SetPlatforms(const std::vector<Platform>& platforms) {
    // Destroys the old objects, so the tally starts again from zero with them.
    g_platforms.clear();
    g_unreleased = 0;
    for (const Platform& platform : platforms) {
        auto p = std::make_unique<_cl_platform_id>();
        p->description = platform;
        for (const Device& device : platform.devices) {
            p->devices.push_back(std::make_unique<_cl_device_id>(_cl_device_id{device}));
        }
        g_platforms.push_back(std::move(p));
    }
}

int UnreleasedDevices() {
    return g_unreleased;
}

} // namespace fakecl

CL_API_ENTRY cl_int CL_API_CALL clGetPlatformIDs(cl_uint numEntries, cl_platform_id* platforms,
                                                 cl_uint* numPlatforms) {
    if ((numEntries == 0 && platforms != nullptr) ||
        (platforms == nullptr && numPlatforms == nullptr)) {
        return CL_INVALID_VALUE;
    }
    // Comes after the argument check, so bad arguments give CL_INVALID_VALUE even with no
    // platforms set.
    if (g_platforms.empty()) {
        return -1001; // what the ICD loader answers when no platform is installed
    }
    for (cl_uint i = 0; platforms != nullptr && i < numEntries && i < g_platforms.size(); ++i) {
        platforms[i] = g_platforms[i].get();
    }
    if (numPlatforms != nullptr) {
        *numPlatforms = static_cast<cl_uint>(g_platforms.size());
    }
    return CL_SUCCESS;
}

CL_API_ENTRY cl_int CL_API_CALL clGetPlatformInfo(cl_platform_id platform, cl_platform_info param,
                                                  size_t valueSize, void* value, size_t* sizeRet) {
    if (!IsPlatform(platform)) {
        return CL_INVALID_PLATFORM;
    }
    if (param != CL_PLATFORM_NAME) {
        return CL_INVALID_VALUE;
    }
    return AnswerText(platform->description.name, valueSize, value, sizeRet);
}

CL_API_ENTRY cl_int CL_API_CALL clGetDeviceIDs(cl_platform_id platform, cl_device_type type,
                                               cl_uint numEntries, cl_device_id* devices,
                                               cl_uint* numDevices) {
    if (!IsPlatform(platform)) {
        return CL_INVALID_PLATFORM;
    }
    if ((numEntries == 0 && devices != nullptr) || (devices == nullptr && numDevices == nullptr)) {
        return CL_INVALID_VALUE;
    }
    std::vector<cl_device_id> matching;
    for (const auto& d : platform->devices) {
        // The type is a bit mask: CPU | GPU matches a device of either kind. ALL is tested
        // separately, so it also takes a device whose type is 0.
        if (type == CL_DEVICE_TYPE_ALL || (d->description.type & type) != 0) {
            matching.push_back(d.get());
        }
    }
    if (matching.empty()) {
        return CL_DEVICE_NOT_FOUND;
    }
    // Only handles actually written are tallied. With three matches and numEntries 2, two are
    // written, the tally rises by 2 and numDevices still reports 3; a count-only call leaves the
    // tally alone.
    for (cl_uint i = 0; devices != nullptr && i < numEntries && i < matching.size(); ++i) {
        devices[i] = matching[i];
        ++g_unreleased;
    }
    if (numDevices != nullptr) {
        *numDevices = static_cast<cl_uint>(matching.size());
    }
    return CL_SUCCESS;
}

CL_API_ENTRY cl_int CL_API_CALL clGetDeviceInfo(cl_device_id device, cl_device_info param,
                                                size_t valueSize, void* value, size_t* sizeRet) {
    const _cl_device_id* found = FindDevice(device);
    if (found == nullptr) {
        return CL_INVALID_DEVICE;
    }
    const fakecl::Device& d = found->description;
    switch (param) {
    case CL_DEVICE_TYPE:
        return AnswerValue<cl_device_type>(d.type, valueSize, value, sizeRet);
    case CL_DEVICE_NAME:
        return AnswerText(d.name, valueSize, value, sizeRet);
    case CL_DEVICE_VENDOR:
        return AnswerText(d.vendor, valueSize, value, sizeRet);
    case CL_DEVICE_VERSION:
        return AnswerText(d.version, valueSize, value, sizeRet);
    case CL_DRIVER_VERSION:
        return AnswerText(d.driverVersion, valueSize, value, sizeRet);
    case CL_DEVICE_OPENCL_C_VERSION:
        return AnswerText(d.openclCVersion, valueSize, value, sizeRet);
    case CL_DEVICE_EXTENSIONS:
        return AnswerText(d.extensions, valueSize, value, sizeRet);
    case CL_DEVICE_MAX_COMPUTE_UNITS:
        return AnswerValue<cl_uint>(d.computeUnits, valueSize, value, sizeRet);
    case CL_DEVICE_MAX_WORK_GROUP_SIZE:
        return AnswerValue<size_t>(d.maxWorkGroupSize, valueSize, value, sizeRet);
    case CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS:
        // Taken from the length of the same list that CL_DEVICE_MAX_WORK_ITEM_SIZES copies, so the
        // two answers agree.
        return AnswerValue<cl_uint>(static_cast<cl_uint>(d.workItemSizes.size()), valueSize, value,
                                    sizeRet);
    case CL_DEVICE_MAX_WORK_ITEM_SIZES:
        return Answer(d.workItemSizes.data(), d.workItemSizes.size() * sizeof(size_t), valueSize,
                      value, sizeRet);
    case CL_DEVICE_MAX_MEM_ALLOC_SIZE:
        return AnswerValue<cl_ulong>(d.maxMemAllocSize, valueSize, value, sizeRet);
    case CL_DEVICE_LOCAL_MEM_SIZE:
        return AnswerValue<cl_ulong>(d.localMemSize, valueSize, value, sizeRet);
    case CL_DEVICE_IMAGE_SUPPORT:
        return AnswerValue<cl_bool>(d.imageSupport, valueSize, value, sizeRet);
    case CL_DEVICE_IMAGE2D_MAX_WIDTH:
        return AnswerValue<size_t>(d.image2dMaxWidth, valueSize, value, sizeRet);
    case CL_DEVICE_IMAGE2D_MAX_HEIGHT:
        return AnswerValue<size_t>(d.image2dMaxHeight, valueSize, value, sizeRet);
    default:
        return CL_INVALID_VALUE;
    }
}

CL_API_ENTRY cl_int CL_API_CALL clReleaseDevice(cl_device_id device) {
    if (FindDevice(device) == nullptr) {
        return CL_INVALID_DEVICE;
    }
    // Only the tally changes; the device stays in the table and its handle remains valid until the
    // next SetPlatforms.
    --g_unreleased;
    return CL_SUCCESS;
}
