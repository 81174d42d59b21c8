// KernelDebugger.cpp - the debugger's OpenCL set-up: platform, devices, contexts, queue and the
// current device's limits. The session's start is in KernelDebuggerSession.cpp, the commands in
// KernelDebuggerStepping.cpp and KernelDebuggerWatch.cpp, the arguments in
// KernelDebuggerBinding.cpp.

#include "debugger/KernelDebugger.h"

#include "common/ClTexts.h"
#include "common/KitError.h"
#include "common/Platform.h"

#include "engine/KernelArgument.h"

#include <string>

namespace Zavik::OpenCL::Tools {

namespace {

// Finds the platform and, for a device type whose slot is still empty, fills the slot with a
// device list and a context and makes the queue, then records the current device's alignment and
// work group limit. The constants here number the three slots and the failure texts alike. A
// failed set-up stores its text and empties all the slots through failSetup, so the next attempt
// starts from nothing. A session's start goes through initOpenCL before it compiles anything.
constexpr int kCpu = 0;
constexpr int kAccelerator = 1;
constexpr int kGraphics = 2;

// Indexed by setupIndex's result, as kContextFailures is, so the order of the entries must follow
// kCpu, kAccelerator, kGraphics.
const char* const kDeviceListFailures[3] = {
    "Failed to get the OpenCL Zavik CPU devices",
    "Failed to get the Zavik(R) Quorix Tal(TM) coprocessor OpenCL devices",
    "Failed to get the OpenCL Zavik(R) Veltra Graphics devices"};
const char* const kContextFailures[3] = {
    "Failed to create the Zavik CPU context to run in",
    "Failed to create the Zavik(R) Quorix Tal(TM) coprocessor context to run in",
    "Failed to create the Zavik(R) Veltra Graphics context to run in"};

} // namespace

// Only the platform is looked up here; devices, context and queue wait for initOpenCL, when
// m_deviceType decides which slot is needed.
KernelDebugger::KernelDebugger() {
    m_platform = GetOCLPlatform(kZavikPlatformName);
    if (m_platform == nullptr)
        throw KitError("Failed to find Zavik OpenCL platform.");
}

KernelDebugger::~KernelDebugger() {
    // The model unmaps its buffers through the queue, so the session ends before the queue and
    // the contexts go.
    endDebugSession();
    Cleanup_OpenCL();
}

// Matches exact values, not bits: CL_DEVICE_TYPE_CPU | CL_DEVICE_TYPE_GPU is 2 | 4 = 6, which fits
// no case and gives -1. Callers must test for -1 before they index an array with the result.
int KernelDebugger::setupIndex(unsigned long deviceType) {
    switch (deviceType) {
    case CL_DEVICE_TYPE_CPU:
        return kCpu;
    case CL_DEVICE_TYPE_ACCELERATOR:
        return kAccelerator;
    case CL_DEVICE_TYPE_GPU:
        return kGraphics;
    default:
        return -1;
    }
}

int KernelDebugger::initOpenCL() {
    return GetDevicesAndContextForCurrentDevice(m_deviceType);
}

// Takes down the queue, a running session and all three slots, not just the slot that failed. It
// hands the code back so that callers can return it directly, which means the code must not be
// CL_SUCCESS.
int KernelDebugger::failSetup(const char* message, cl_int code) {
    m_lastError = FormatClError(message, code);
    Cleanup_OpenCL();
    return code;
}

int KernelDebugger::setUpDeviceType(unsigned long deviceType, int index) {
    cl_uint count = 0;
    cl_int status = clGetDeviceIDs(m_platform, deviceType, 0, nullptr, &count);
    // A successful query that counts no devices is turned into an error here, because the code
    // below relies on a first device at [0].
    if (status == CL_SUCCESS && count == 0)
        status = CL_DEVICE_NOT_FOUND;
    if (status != CL_SUCCESS)
        return failSetup("Failed to retrieve the number of devices", status);

    // The list is stored before it is filled, so that failSetup frees it when the second query
    // fails.
    m_devices[index] = new cl_device_id[count];
    m_deviceCounts[index] = count;
    status = clGetDeviceIDs(m_platform, deviceType, count, m_devices[index], nullptr);
    if (status != CL_SUCCESS)
        return failSetup(kDeviceListFailures[index], status);

    if (m_contexts[index] == nullptr) {
        // The property list is pairs of name and value closed by a 0; it ties the context to
        // m_platform.
        const cl_context_properties properties[] = {
            CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(m_platform), 0};
        m_contexts[index] =
            clCreateContextFromType(properties, deviceType, nullptr, nullptr, &status);
        if (m_contexts[index] == nullptr || status != CL_SUCCESS)
            return failSetup(kContextFailures[index], status != CL_SUCCESS ? status : -1);
    }

    // The context's own devices, in its order.
    size_t bytes = 0;
    if (clGetContextInfo(m_contexts[index], CL_CONTEXT_DEVICES, 0, nullptr, &bytes) == CL_SUCCESS &&
        bytes >= sizeof(cl_device_id)) {
        // The size comes back in bytes: 16 bytes with 8-byte handles make 2 devices.
        const cl_uint contextCount = static_cast<cl_uint>(bytes / sizeof(cl_device_id));
        auto* devices = new cl_device_id[contextCount];
        if (clGetContextInfo(m_contexts[index], CL_CONTEXT_DEVICES,
                             contextCount * sizeof(cl_device_id), devices, nullptr) == CL_SUCCESS) {
            // The first list is given up only once the context's own list has been read in full;
            // if that read fails, the first list stays in use.
            delete[] m_devices[index];
            m_devices[index] = devices;
            m_deviceCounts[index] = contextCount;
        } else {
            delete[] devices;
        }
    }

    if (index == kCpu) {
        // One byte is held back from the query and the array starts zeroed, so the text is
        // terminated. When the query fails, m_cpuDriverVersion keeps its earlier value.
        char version[256] = {};
        if (clGetDeviceInfo(m_devices[index][0], CL_DRIVER_VERSION, sizeof(version) - 1, version,
                            nullptr) == CL_SUCCESS)
            m_cpuDriverVersion = version;
    }

    // A running session works on the queue about to be replaced: it ends first.
    cleanOCLProgramModel();
    cl_command_queue queue = clCreateCommandQueue(m_contexts[index], m_devices[index][0],
                                                  CL_QUEUE_PROFILING_ENABLE, &status);
    // A null queue reported with CL_SUCCESS still has to count as a failure, hence the -1 in place
    // of the status.
    if (queue == nullptr || status != CL_SUCCESS)
        return failSetup("Failed to create the OpenCL queue to run in",
                         status != CL_SUCCESS ? status : -1);
    if (m_queue != nullptr)
        clReleaseCommandQueue(m_queue);
    m_queue = queue;
    return CL_SUCCESS;
}

int KernelDebugger::GetDevicesAndContextForCurrentDevice(unsigned long deviceType) {
    const int index = setupIndex(deviceType);
    // A slot filled earlier is reused, so a repeated call for the same type only refreshes the
    // current device and its limits.
    if (index >= 0 && m_contexts[index] == nullptr && m_devices[index] == nullptr) {
        const int status = setUpDeviceType(deviceType, index);
        if (status != CL_SUCCESS)
            return status;
    }
    if (index >= 0) {
        m_currentDevice = m_devices[index][0];
        m_currentContext = m_contexts[index];
    } else {
        // A type without a slot leaves no device, so the query below fails and the function
        // returns its error through failSetup.
        m_currentDevice = nullptr;
    }

    cl_uint alignment = 0;
    cl_int status = clGetDeviceInfo(m_currentDevice, CL_DEVICE_MEM_BASE_ADDR_ALIGN,
                                    sizeof(alignment), &alignment, nullptr);
    if (status != CL_SUCCESS)
        return failSetup("Failed to get the minimum alignment size on the device", status);
    // OpenCL gives this value in bits, so 1024 means 128 bytes. It is kept unconverted, and
    // SetKernelArgument passes it on in that form.
    m_baseAddrAlign = alignment;
    size_t maximum = 0;
    status = clGetDeviceInfo(m_currentDevice, CL_DEVICE_MAX_WORK_GROUP_SIZE, sizeof(maximum),
                             &maximum, nullptr);
    if (status != CL_SUCCESS)
        return failSetup("Failed to get the maximum work group size for the device", status);
    m_maxWorkGroupSize = maximum;
    return CL_SUCCESS;
}

DriverVersionType KernelDebugger::computeDriverVersion(unsigned long deviceType,
                                                       const std::string& cpuDriverVersion) {
    // Only the first three characters count: "3.0.1" gives DVT_CLPC_2013, while "30.1" or an empty
    // text gives DVT_RAW. setUpSessionDevice refuses DVT_CLPC_2013 and DVT_MURV_ELF, so a session
    // goes on with DVT_RAW alone.
    if (deviceType == CL_DEVICE_TYPE_CPU)
        return cpuDriverVersion.compare(0, 3, "3.0") == 0 ? DVT_CLPC_2013 : DVT_RAW;
    if (deviceType == CL_DEVICE_TYPE_GPU)
        return DVT_MURV_ELF;
    return DVT_RAW;
}

// Can be called repeatedly: each step leaves null pointers behind, which the next call passes
// over.
void KernelDebugger::Cleanup_OpenCL() {
    // The model works on the queue and the context released here.
    cleanOCLProgramModel();
    Cleanup_OpenCL_Program();
    Cleanup_OpenCL_CommandQueues();
    Cleanup_OpenCL_Contexts();
}

void KernelDebugger::Cleanup_OpenCL_Program() {
    // A session's program belongs to the session; the debugger keeps no other.
}

void KernelDebugger::Cleanup_OpenCL_CommandQueues() {
    if (m_queue != nullptr)
        clReleaseCommandQueue(m_queue);
    m_queue = nullptr;
}

void KernelDebugger::Cleanup_OpenCL_Contexts() {
    for (int i = 0; i < 3; ++i) {
        // Only the array is freed; the handles in it are root devices, which OpenCL does not count
        // references for.
        delete[] m_devices[i];
        m_devices[i] = nullptr;
        m_deviceCounts[i] = 0;
        if (m_contexts[i] != nullptr)
            clReleaseContext(m_contexts[i]);
        m_contexts[i] = nullptr;
    }
    m_currentContext = nullptr;
    m_currentDevice = nullptr;
}

// Copies the last stored text without clearing it, so the same text can be read again.
int KernelDebugger::getLastError(std::string& text) {
    text = m_lastError;
    return 0;
}

} // namespace Zavik::OpenCL::Tools
