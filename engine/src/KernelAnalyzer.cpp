// KernelAnalyzer.cpp - platform, devices and contexts, the program build with its kernel tables
// and kernel-cache text, the analysis device, kernel selection and argument binding.
#include "engine/KernelAnalyzer.h"

#include "engine/KernelArgTypes.h"
#include "engine/VornakBaseVariable.h"

#include "common/ClTexts.h"
#include "common/Constants.h"
#include "common/HostUtils.h"
#include "common/KitError.h"
#include "common/Paths.h"
#include "common/Platform.h"
#include "common/ShellWords.h"
#include "common/Stringify.h"
#include "protocol/KernelCacheText.h"

#include <cstdio>
#include <unistd.h>
#include <utility>

using Zavik::OpenCL::Utils::HostTime;

namespace Zavik::OpenCL::Tools {

namespace {

constexpr size_t kNameBufferSize = 1024;

// The file the platform dumps a build's optimised LLVM to: a fresh name in the per-user
// temporary directory, removed with the object. Nothing is wanted where the directory cannot be
// had; text() is empty when no dump was written.
class LlvmDump {
public:
    explicit LlvmDump(bool wanted) {
        if (!wanted) {
            return;
        }
        try {
            mPath = GetTempDir() + "buildllvm-XXXXXX";
        } catch (const KitError&) {
            mPath.clear();
            return;
        }
        const int file = mkstemp(&mPath[0]);
        if (file < 0) {
            mPath.clear();
            return;
        }
        close(file);
    }
    ~LlvmDump() {
        if (!mPath.empty()) {
            std::remove(mPath.c_str());
        }
    }
    LlvmDump(const LlvmDump&) = delete;
    LlvmDump& operator=(const LlvmDump&) = delete;

    bool wanted() const { return !mPath.empty(); }
    const std::string& path() const { return mPath; }
    std::string text() const { return wanted() ? ReadFileContents(mPath) : std::string(); }

private:
    std::string mPath;
};

} // namespace

KernelAnalyzer::KernelAnalyzer() {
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

KernelAnalyzer::~KernelAnalyzer() {
    DeleteArguments();
    try {
        Cleanup_OpenCL();
    } catch (...) {
        // A release the runtime refuses cannot be reported from a destructor.
    }
}

void KernelAnalyzer::DeleteArguments() {
    // Each argument releases what its binding still holds.
    mArguments.clear();
}

std::vector<cl_device_id>& KernelAnalyzer::DevicesOfType(cl_device_type deviceType) {
    if (deviceType == CL_DEVICE_TYPE_GPU) {
        return mGpuDevices;
    }
    if (deviceType == CL_DEVICE_TYPE_ACCELERATOR) {
        return mAcceleratorDevices;
    }
    return mCpuDevices;
}

cl_context& KernelAnalyzer::ContextOfType(cl_device_type deviceType) {
    if (deviceType == CL_DEVICE_TYPE_GPU) {
        return mGpuContext;
    }
    if (deviceType == CL_DEVICE_TYPE_ACCELERATOR) {
        return mAcceleratorContext;
    }
    return mCpuContext;
}

bool KernelAnalyzer::AnalysisDeviceSupportsKernelInfo() {
    cl_device_type deviceType = mDeviceType;
    return DoesDeviceSupportKernelInfo(mPlatform, deviceType);
}

int KernelAnalyzer::GetDevicesAndContextForCurrentDevice(cl_device_type deviceType) {
    const bool graphics = deviceType == CL_DEVICE_TYPE_GPU;
    mPlatform = GetOCLPlatform(mUsePowerVR && graphics ? kPowerVRPlatformName : kZavikPlatformName);
    const cl_context_properties properties[] = {
        CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(mPlatform), 0};
    cl_int code = CL_SUCCESS;

    if (deviceType == CL_DEVICE_TYPE_CPU || graphics) {
        std::vector<cl_device_id>& devices = DevicesOfType(deviceType);
        cl_context& context = ContextOfType(deviceType);
        if (context != nullptr || !devices.empty()) {
            return 0;
        }
        const std::string devicesName = graphics ? "Zavik(R) Graphics" : "Zavik CPU";
        const std::string contextName = graphics ? "Zavik(R) Graphics" : "Zavik CPU";
        cl_uint count = 0;
        code = clGetDeviceIDs(mPlatform, deviceType, 0, nullptr, &count);
        if (code != CL_SUCCESS) {
            throw KitError(FormatClError("Failed to retrieve the number of devices", code));
        }
        std::vector<cl_device_id> found(count);
        code = clGetDeviceIDs(mPlatform, deviceType, count, found.data(), nullptr);
        if (code != CL_SUCCESS) {
            throw KitError(
                FormatClError("Failed to get the OpenCL " + devicesName + " devices", code));
        }
        devices = std::move(found);
        context = clCreateContextFromType(properties, deviceType, nullptr, nullptr, &code);
        if (code != CL_SUCCESS) {
            context = nullptr;
            throw KitError(
                FormatClError("Failed to create the " + contextName + " context to run in", code));
        }
    } else if (deviceType == CL_DEVICE_TYPE_ACCELERATOR) {
        if (mAcceleratorContext != nullptr || !mAcceleratorDevices.empty()) {
            return 0;
        }
        const std::string name = "Zavik(R) Quorix Tal(TM) Coprocessor";
        cl_device_id device = nullptr;
        code = clGetDeviceIDs(mPlatform, deviceType, 1, &device, nullptr);
        if (code != CL_SUCCESS) {
            throw KitError(FormatClError("Failed to get the OpenCL " + name + " devices", code));
        }
        mAcceleratorDevices.assign(1, device);
        mAcceleratorContext = clCreateContext(properties, 1, &device, nullptr, nullptr, &code);
        if (code != CL_SUCCESS) {
            mAcceleratorContext = nullptr;
            throw KitError(
                FormatClError("Failed to create the " + name + " context to run in", code));
        }
    }
    return 0;
}

bool KernelAnalyzer::VerifyProgramBuildFromString(const std::string& source, std::string& log,
                                                  std::string& cacheText, cl_device_type deviceType,
                                                  const std::string& options) {
    // A source without code fails like a build, before the runtime sees it: the runtime aborts
    // the process on an empty source whose build options its compiler refuses. Blanks alone are
    // refused too, as the offline compiler refuses them. So are options that leave a quote open
    // or end in a lone backslash, naming them: they would run into what the build adds after them
    // (the dump of the program's LLVM, whose struct layouts the arguments' bytes follow).
    std::vector<std::string> words;
    const bool noCode = HoldsNoCode(source);
    if (noCode || !SplitShellWords(options, words)) {
        mKernelSet = false;
        mSource = source;
        mBuildTime = 0;
        Cleanup_OpenCL();
        log = noCode ? NO_CODE_TEXT
                     : "Invalid build options: a quote is left open or the options end in a lone "
                       "backslash: " +
                           options;
        return false;
    }
    return BuildProgramFromString(source, log, cacheText, deviceType, options);
}

bool KernelAnalyzer::BuildProgramFromString(const std::string& source, std::string& log,
                                            std::string& cacheText, cl_device_type deviceType,
                                            const std::string& options) {
    mKernelSet = false;
    mSource = source;
    log.clear();
    mBuildTime = 0;
    const uint64_t start = HostTime();

    GetDevicesAndContextForCurrentDevice(deviceType);
    std::vector<cl_device_id>& devices = DevicesOfType(deviceType);
    cl_context& context = ContextOfType(deviceType);

    if (mProgram != nullptr) {
        Cleanup_OpenCL_Program();
    }
    const char* text = mSource.c_str();
    const size_t length = mSource.size();
    cl_int code = CL_SUCCESS;
    mProgram = clCreateProgramWithSource(context, 1, &text, &length, &code);
    if (code == CL_SUCCESS && devices.empty()) {
        code = CL_INVALID_DEVICE; // a context without its device list: nothing to build for
    }
    if (code != CL_SUCCESS) {
        Cleanup_OpenCL();
        throw KitError(FormatClError("Failed to create program from source...", code));
    }

    cl_device_id device = devices[0];
    const bool kernelInfo = DoesDeviceSupportKernelInfo(device);
    std::string buildOptions = kernelInfo ? " -cl-kernel-arg-info " + options : options;
    // The argument types as the program resolves them come from the build's own LLVM, which the
    // maker's platform dumps on request (and only it knows the option).
    const LlvmDump dump(kernelInfo && !(mUsePowerVR && deviceType == CL_DEVICE_TYPE_GPU));
    if (dump.wanted()) {
        buildOptions += " -dump-opt-llvm=\"" + dump.path() + "\"";
    }
    code = clBuildProgram(mProgram, 1, &device, buildOptions.c_str(), nullptr, nullptr);
    if (code != CL_SUCCESS) {
        log = BuildFailLog(mProgram, device);
        Cleanup_OpenCL();
        return false;
    }
    mDeviceType = deviceType;
    CreateKernels(kernelInfo);
    if (kernelInfo) {
        ResolveBindingTypes(dump.text());
        UpdateKernelCache(cacheText);
    }
    mBuildTime = GetTimeBetween(start, HostTime());
    return true;
}

void KernelAnalyzer::CreateKernels(bool kernelInfo) {
    cl_uint count = 0;
    cl_int code = clCreateKernelsInProgram(mProgram, 0, nullptr, &count);
    if (code != CL_SUCCESS) {
        Cleanup_OpenCL();
        throw KitError(FormatClError("Failed to get the number of kernels in the program", code));
    }
    mSelectedKernel = nullptr;
    mKernels.assign(count, nullptr);
    if (count > 0) {
        code = clCreateKernelsInProgram(mProgram, count, mKernels.data(), nullptr);
    }
    if (code != CL_SUCCESS) {
        mKernels.clear();
        Cleanup_OpenCL();
        throw KitError(FormatClError("Failed to create the kernels in the program", code));
    }
    mKernelCount = count;

    mKernelsByName.clear();
    mBindingTypes.clear();
    mStructArguments.clear();
    if (kernelInfo) {
        mInfoKernelsByName.clear();
    }
    for (cl_uint i = 0; i < mKernelCount; ++i) {
        char name[kNameBufferSize] = {};
        code = clGetKernelInfo(mKernels[i], CL_KERNEL_FUNCTION_NAME, sizeof(name), name, nullptr);
        if (code != CL_SUCCESS) {
            Cleanup_OpenCL();
            throw KitError(
                FormatClError("Failed to get the name of kernel #" + stringify(i), code));
        }
        name[kNameBufferSize - 1] = '\0';
        mKernelsByName[name] = &mKernels[i];
        if (kernelInfo) {
            mInfoKernelsByName[name] = &mKernels[i];
        }
    }
}

void KernelAnalyzer::ResolveBindingTypes(const std::string& llvmText) {
    if (llvmText.empty()) {
        return; // the types as written, and the OpenCL C rule for structs
    }
    mStructArguments = ReadKernelStructArguments(llvmText);
    const auto resolved = ReadKernelArgBaseTypes(llvmText);
    const KernelTexts texts = ReadKernelTexts();
    for (size_t i = 0; i < texts.kernels.size(); ++i) {
        const auto found = resolved.find(texts.kernels[i]);
        if (found == resolved.end()) {
            continue;
        }
        std::vector<std::string> binding = BindingTypes(texts.types[i], found->second);
        if (binding != texts.types[i]) {
            mBindingTypes[texts.kernels[i]] = std::move(binding);
        }
    }
}

std::vector<std::string> KernelAnalyzer::GetBindingTypes(const std::string& kernel) const {
    const auto found = mBindingTypes.find(kernel);
    return found != mBindingTypes.end() ? found->second : std::vector<std::string>();
}

std::string KernelAnalyzer::BuildFailLog(cl_program program, cl_device_id device) {
    size_t size = 0;
    if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) !=
        CL_SUCCESS) {
        return std::string();
    }
    std::vector<char> text(size + 1, '\0');
    if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, text.data(), nullptr) !=
        CL_SUCCESS) {
        return std::string();
    }
    return std::string(text.data());
}

void KernelAnalyzer::GetAllProgramKernels(std::vector<std::string>& names) const {
    names.clear();
    for (const auto& entry : mKernelsByName) {
        names.push_back(entry.first);
    }
}

cl_uint KernelAnalyzer::GetNumberOfKernelArguments(cl_kernel* kernel) const {
    cl_uint count = 0;
    const cl_int code =
        clGetKernelInfo(*kernel, CL_KERNEL_NUM_ARGS, sizeof(count), &count, nullptr);
    if (code != CL_SUCCESS) {
        throw KitError(FormatClError(
            "Failed to get the number of args for kernel " + mKernelName + ")", code));
    }
    return count;
}

void KernelAnalyzer::GetOneKernelArgumentDetails(cl_kernel* kernel, unsigned int index,
                                                 std::string& name, cl_uint& addressQualifier,
                                                 cl_uint& accessQualifier, std::string& typeName) {
    const std::string failure = "Failed to get argument #" + stringify(index);
    cl_int code = clGetKernelArgInfo(*kernel, index, CL_KERNEL_ARG_ADDRESS_QUALIFIER,
                                     sizeof(addressQualifier), &addressQualifier, nullptr);
    if (code != CL_SUCCESS) {
        throw KitError(FormatClError(failure + " address qualifier", code));
    }
    code = clGetKernelArgInfo(*kernel, index, CL_KERNEL_ARG_ACCESS_QUALIFIER,
                              sizeof(accessQualifier), &accessQualifier, nullptr);
    if (code != CL_SUCCESS) {
        throw KitError(FormatClError(failure + " access qualifier", code));
    }
    char text[kNameBufferSize] = {};
    code = clGetKernelArgInfo(*kernel, index, CL_KERNEL_ARG_NAME, sizeof(text), text, nullptr);
    if (code != CL_SUCCESS) {
        throw KitError(FormatClError(failure + " name", code));
    }
    text[kNameBufferSize - 1] = '\0';
    name = text;
    char type[kNameBufferSize] = {};
    code = clGetKernelArgInfo(*kernel, index, CL_KERNEL_ARG_TYPE_NAME, sizeof(type), type, nullptr);
    if (code != CL_SUCCESS) {
        throw KitError(FormatClError(failure + " type", code));
    }
    type[kNameBufferSize - 1] = '\0';
    typeName = type;
}

KernelAnalyzer::KernelTexts KernelAnalyzer::ReadKernelTexts() const {
    KernelTexts texts;
    for (const auto& [kernelName, slot] : mKernelsByName) {
        texts.kernels.push_back(kernelName);
        texts.names.emplace_back();
        texts.types.emplace_back();
        texts.addressWords.emplace_back();
        texts.accessWords.emplace_back();
        const cl_uint count = GetNumberOfKernelArguments(slot);
        for (cl_uint j = 0; j < count; ++j) {
            std::string name;
            std::string type;
            cl_uint address = 0;
            cl_uint access = 0;
            GetOneKernelArgumentDetails(slot, j, name, address, access, type);
            texts.names.back().push_back(name);
            texts.types.back().push_back(type);
            texts.addressWords.back().push_back(addressQualifierToString(address));
            texts.accessWords.back().push_back(accessQualifierToString(access));
        }
    }
    return texts;
}

void KernelAnalyzer::UpdateKernelCache(std::string& cacheText) const {
    const KernelTexts texts = ReadKernelTexts();
    std::vector<std::vector<std::string>> bindingTypes;
    for (const std::string& kernel : texts.kernels) {
        bindingTypes.push_back(GetBindingTypes(kernel));
    }
    BuildCacheMsg(texts.kernels, texts.names, texts.types, texts.addressWords, texts.accessWords,
                  cacheText, bindingTypes);
}

void KernelAnalyzer::BuildCacheMsg(const std::vector<std::string>& kernels,
                                   const std::vector<std::vector<std::string>>& argNames,
                                   const std::vector<std::vector<std::string>>& argTypes,
                                   const std::vector<std::vector<std::string>>& addressWords,
                                   const std::vector<std::vector<std::string>>& accessWords,
                                   std::string& cacheText,
                                   const std::vector<std::vector<std::string>>& bindingTypes) {
    if (kernels.empty()) {
        return;
    }
    std::vector<KernelCacheEntry> entries;
    for (size_t i = 0; i < kernels.size(); ++i) {
        entries.push_back({kernels[i], argNames.at(i), argTypes.at(i), addressWords.at(i),
                           accessWords.at(i),
                           i < bindingTypes.size() ? bindingTypes[i] : std::vector<std::string>()});
    }
    cacheText = WriteKernelCacheText(entries);
}

float KernelAnalyzer::GetTimeBetween(uint64_t start, uint64_t end) {
    return Utils::MillisecondsBetween(start, end);
}

void KernelAnalyzer::Cleanup_OpenCL_Program() {
    mCompiledConfigurations.clear();
    if (mProgram != nullptr) {
        clReleaseProgram(mProgram);
        mProgram = nullptr;
    }
    // Every kernel is released even when one is refused; the first refusal is reported.
    cl_int firstFailure = CL_SUCCESS;
    size_t failedIndex = 0;
    for (size_t i = 0; i < mKernels.size(); ++i) {
        const cl_int code = mKernels[i] != nullptr ? clReleaseKernel(mKernels[i]) : CL_SUCCESS;
        if (code != CL_SUCCESS && firstFailure == CL_SUCCESS) {
            firstFailure = code;
            failedIndex = i;
        }
    }
    mKernels.clear();
    mKernelCount = 0;
    mKernelsByName.clear();
    mInfoKernelsByName.clear();
    mBindingTypes.clear();
    mStructArguments.clear();
    mSelectedKernel = nullptr;
    if (firstFailure != CL_SUCCESS) {
        throw KitError(
            FormatClError("Failed to release kernel #" + stringify(failedIndex), firstFailure));
    }
}

void KernelAnalyzer::Cleanup_OpenCL_CommandQueues() {
    if (mQueue != nullptr) {
        clReleaseCommandQueue(mQueue);
        mQueue = nullptr;
    }
}

void KernelAnalyzer::Cleanup_OpenCL_Contexts() {
    mCpuDevices.clear();
    mAcceleratorDevices.clear();
    mGpuDevices.clear();
    for (cl_context* context : {&mCpuContext, &mAcceleratorContext, &mGpuContext}) {
        if (*context != nullptr) {
            clReleaseContext(*context);
            *context = nullptr;
        }
    }
}

void KernelAnalyzer::Cleanup_OpenCL() {
    try {
        Cleanup_OpenCL_Program();
    } catch (...) {
        Cleanup_OpenCL_CommandQueues();
        Cleanup_OpenCL_Contexts();
        throw;
    }
    Cleanup_OpenCL_CommandQueues();
    Cleanup_OpenCL_Contexts();
}

void KernelAnalyzer::SetAnalysisDevice(cl_device_type deviceType) {
    if (deviceType != mDeviceType) {
        const bool kernelSet = mKernelSet;
        std::string log;
        std::string cacheText;
        const std::string source = mSource;
        // The stored source, empty before the first build, with no options: the runtime takes
        // that, and the device's context and queue are made even without a program to analyse.
        if (!BuildProgramFromString(source, log, cacheText, deviceType, "")) {
            throw KitError("Failed to rebuild the program for the new device:\n" + log);
        }
        Cleanup_OpenCL_CommandQueues();
        mKernelSet = kernelSet;
        if (mKernelSet && mSelectedKernel == nullptr) {
            SetAnalyzedKernel(mKernelName);
        }
    }
    if (deviceType != CL_DEVICE_TYPE_CPU && deviceType != CL_DEVICE_TYPE_GPU &&
        deviceType != CL_DEVICE_TYPE_ACCELERATOR) {
        return;
    }
    Cleanup_OpenCL_CommandQueues();
    const std::vector<cl_device_id>& devices = DevicesOfType(deviceType);
    // A device list released by a failed build is not read: the runtime refuses the missing
    // context instead.
    cl_device_id device = devices.empty() ? nullptr : devices[0];
    cl_int code = CL_SUCCESS;
    mQueue =
        clCreateCommandQueue(ContextOfType(deviceType), device, CL_QUEUE_PROFILING_ENABLE, &code);
    if (code != CL_SUCCESS) {
        mQueue = nullptr;
        Cleanup_OpenCL();
        throw KitError(FormatClError("Failed to create a command queue", code));
    }
}

void KernelAnalyzer::SetAnalyzedKernel(const std::string& name) {
    const auto found = mKernelsByName.find(name);
    if (found == mKernelsByName.end()) {
        throw KitError("No kernel named " + name + " found in this program");
    }
    mKernelName = name;
    mSelectedKernel = found->second;
    const cl_uint count = GetNumberOfKernelArguments(mSelectedKernel);

    cl_kernel* details = mSelectedKernel;
    if (!AnalysisDeviceSupportsKernelInfo()) {
        const auto info = mInfoKernelsByName.find(name);
        if (info == mInfoKernelsByName.end()) {
            throw KitError("Failed to get info for this kernel");
        }
        details = info->second;
    }

    DeleteArguments();
    const std::vector<std::string> binding = GetBindingTypes(name);
    const auto structs = mStructArguments.find(name);
    for (cl_uint j = 0; j < count; ++j) {
        std::string argName;
        std::string typeName;
        cl_uint address = 0;
        cl_uint access = 0;
        GetOneKernelArgumentDetails(details, j, argName, address, access, typeName);
        mArguments.push_back(
            std::make_unique<KernelArgument>(j, argName, address, access, typeName,
                                             j < binding.size() ? binding[j] : std::string()));
        if (structs != mStructArguments.end() && j < structs->second.size()) {
            mArguments.back()->SetCompiledStruct(structs->second[j]);
        }
    }

    const std::vector<cl_device_id>& devices = DevicesOfType(mDeviceType);
    cl_device_id device = devices.empty() ? nullptr : devices[0];
    size_t groupSize = 0;
    cl_int code = clGetKernelWorkGroupInfo(*details, device, CL_KERNEL_WORK_GROUP_SIZE,
                                           sizeof(groupSize), &groupSize, nullptr);
    if (code != CL_SUCCESS) {
        throw KitError(FormatClError(
            "Failed to get the maximum local group size for the kernel on the device", code));
    }
    mMaxWorkGroupSize = groupSize;
    cl_uint alignment = 0;
    code = clGetDeviceInfo(device, CL_DEVICE_MEM_BASE_ADDR_ALIGN, sizeof(alignment), &alignment,
                           nullptr);
    if (code != CL_SUCCESS) {
        throw KitError(
            FormatClError("Failed to get the minimum alignment size on the device", code));
    }
    mMinAlignment = alignment;

    mSetArgsTime = 0;
    mKernelSet = true;
    for (std::vector<int>* list :
         {&mGlobalSizesX, &mLocalSizesX, &mValidLocalSizesX, &mGlobalSizesY, &mLocalSizesY,
          &mValidLocalSizesY, &mGlobalSizesZ, &mLocalSizesZ, &mValidLocalSizesZ}) {
        list->clear();
    }
    mAutoLocalX = mAutoLocalY = mAutoLocalZ = false;
}

#if !VORNAK_WORKBENCH_BUILD
KernelArgument* KernelAnalyzer::GetKernelArg(unsigned int index) {
    return index < mArguments.size() ? mArguments[index].get() : nullptr;
}

KernelArgument* KernelAnalyzer::GetKernelArg(const std::string& name) {
    for (const auto& argument : mArguments) {
        if (argument->GetName() == name) {
            return argument.get();
        }
    }
    return nullptr;
}
#endif

void KernelAnalyzer::ValidateIndex(unsigned int index) const {
    if (mArguments.empty()) {
        throw KitError("Invalid index - The kernel has no aruments");
    }
    if (index >= mArguments.size()) {
        throw KitError("Argument index too large - only " + stringify(mArguments.size()) +
                       " exist");
    }
}

cl_int KernelAnalyzer::SetKernelArgument(unsigned int index, VornakBaseVariable* variable) {
    const uint64_t start = HostTime();
    cl_context& context = ContextOfType(mDeviceType);
    ValidateIndex(index);
    // After a build the previous kernel's arguments remain, but their kernel is gone.
    if (mSelectedKernel == nullptr) {
        throw KitError("Kernel was not set yet - cannot set its arguments");
    }
    KernelArgument& argument = *mArguments[index];
    argument.SetBaseAddrAlign(mMinAlignment);
    const bool useCreateImage = AnalysisDeviceSupportsKernelInfo();
    const cl_int result =
        argument.SetKernelArgument(*mSelectedKernel, context, mQueue, variable, useCreateImage);
    mSetArgsTime += GetTimeBetween(start, HostTime());
    return result;
}

void KernelAnalyzer::UnSetKernelArgument(unsigned int index) {
    ValidateIndex(index);
    mArguments[index]->UnSetArgument();
}

} // namespace Zavik::OpenCL::Tools
