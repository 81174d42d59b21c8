// KernelAnalyzer.cpp - the program build over the analyzer's devices, the analysis device, kernel
// selection and argument binding.
#include "engine/KernelAnalyzer.h"

#include "engine/VornakBaseVariable.h"

#include "common/ClTexts.h"
#include "common/Constants.h"
#include "common/HostClock.h"
#include "common/HostStrings.h"
#include "common/KitError.h"
#include "common/Paths.h"
#include "common/Platform.h"
#include "common/ShellWords.h"
#include "common/Stringify.h"
#include "common/UserFiles.h"

#include <cstdio>
#include <unistd.h>
#include <utility>

using Zavik::OpenCL::Utils::HostTime;
using Zavik::OpenCL::Utils::MillisecondsBetween;

namespace Zavik::OpenCL::Tools {

namespace {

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
    // Read only as the kit's own file: never through what someone else left at its name.
    std::string text() const {
        std::string bytes;
        if (wanted()) {
            ReadUserFile(mPath, bytes);
        }
        return bytes;
    }

private:
    std::string mPath;
};

} // namespace

KernelAnalyzer::~KernelAnalyzer() {
    DeleteArguments();
    try {
        Cleanup_OpenCL();
    } catch (const KitError&) {
        // A release the runtime refuses cannot be reported from a destructor.
    }
}

AnalysisObserver* KernelAnalyzer::SetObserver(AnalysisObserver* observer) {
    std::swap(mObserver, observer);
    return observer;
}

void KernelAnalyzer::DeleteArguments() {
    // Each argument releases what its binding still holds.
    mArguments.clear();
}

template <typename Step> void KernelAnalyzer::ReleasingOnFailure(Step step) {
    try {
        step();
    } catch (const KitError&) {
        Cleanup_OpenCL();
        throw;
    }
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

    mDevices.Open(deviceType);
    const std::vector<cl_device_id>& devices = mDevices.DevicesOfType(deviceType);
    if (mProgram.Handle() != nullptr) {
        Cleanup_OpenCL_Program();
    }
    ReleasingOnFailure(
        [&] { mProgram.Create(mDevices.ContextOfType(deviceType), mSource, !devices.empty()); });

    cl_device_id device = devices[0];
    const bool kernelInfo = DoesDeviceSupportKernelInfo(device);
    std::string buildOptions = kernelInfo ? " -cl-kernel-arg-info " + options : options;
    // The argument types as the program resolves them come from the build's own LLVM, which the
    // maker's platform dumps on request (and only it knows the option).
    const LlvmDump dump(kernelInfo && !mDevices.ForeignGraphics(deviceType));
    if (dump.wanted()) {
        buildOptions += " -dump-opt-llvm=\"" + dump.path() + "\"";
    }
    if (!mProgram.Build(device, buildOptions, log)) {
        Cleanup_OpenCL();
        return false;
    }
    mDeviceType = deviceType;
    mSelectedKernel = nullptr;
    ReleasingOnFailure([&] { mProgram.CreateKernels(kernelInfo); });
    if (kernelInfo) {
        mProgram.ResolveBindingTypes(dump.text(), mKernelName);
        mProgram.UpdateKernelCache(cacheText, mKernelName);
    }
    mBuildTime = MillisecondsBetween(start, HostTime());
    return true;
}

void KernelAnalyzer::Cleanup_OpenCL_Program() {
    mCompiledConfigurations.clear();
    mSelectedKernel = nullptr;
    mProgram.Release();
}

void KernelAnalyzer::Cleanup_OpenCL_CommandQueues() {
    if (mQueue != nullptr) {
        clReleaseCommandQueue(mQueue);
        mQueue = nullptr;
    }
}

void KernelAnalyzer::Cleanup_OpenCL() {
    try {
        Cleanup_OpenCL_Program();
    } catch (const KitError&) {
        Cleanup_OpenCL_CommandQueues();
        mDevices.Release();
        throw;
    }
    Cleanup_OpenCL_CommandQueues();
    mDevices.Release();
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
    // A device list released by a failed build is not read: the runtime refuses the missing
    // context instead.
    cl_device_id device = mDevices.FirstOfType(deviceType);
    cl_int code = CL_SUCCESS;
    mQueue = clCreateCommandQueue(mDevices.ContextOfType(deviceType), device,
                                  CL_QUEUE_PROFILING_ENABLE, &code);
    if (code != CL_SUCCESS) {
        mQueue = nullptr;
        Cleanup_OpenCL();
        throw KitError(FormatClError("Failed to create a command queue", code));
    }
}

void KernelAnalyzer::SetAnalyzedKernel(const std::string& name) {
    cl_kernel* kernel = mProgram.Kernel(name);
    if (kernel == nullptr) {
        throw KitError("No kernel named " + name + " found in this program");
    }
    mKernelName = name;
    mSelectedKernel = kernel;
    const cl_uint count = AnalyzerProgram::NumberOfArguments(mSelectedKernel, mKernelName);

    cl_kernel* details = mSelectedKernel;
    if (!mDevices.SupportsKernelInfo(mDeviceType)) {
        details = mProgram.InfoKernel(name);
        if (details == nullptr) {
            throw KitError("Failed to get info for this kernel");
        }
    }

    DeleteArguments();
    const std::vector<std::string> binding = mProgram.BindingTypes(name);
    const std::vector<CompiledStructPtr>* structs = mProgram.StructArguments(name);
    for (cl_uint j = 0; j < count; ++j) {
        std::string argName;
        std::string typeName;
        cl_uint address = 0;
        cl_uint access = 0;
        AnalyzerProgram::ArgumentDetails(details, j, argName, address, access, typeName);
        mArguments.push_back(
            std::make_unique<KernelArgument>(j, argName, address, access, typeName,
                                             j < binding.size() ? binding[j] : std::string()));
        if (structs != nullptr && j < structs->size()) {
            mArguments.back()->SetCompiledStruct((*structs)[j]);
        }
    }

    cl_device_id device = mDevices.FirstOfType(mDeviceType);
    size_t groupSize = 0;
    cl_int code = clGetKernelWorkGroupInfo(*details, device, CL_KERNEL_WORK_GROUP_SIZE,
                                           sizeof(groupSize), &groupSize, nullptr);
    if (code != CL_SUCCESS) {
        throw KitError(FormatClError(
            "Failed to get the maximum local group size for the kernel on the device", code));
    }
    mPlan.SetMaxWorkGroupSize(groupSize);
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
    mPlan.Reset();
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
    cl_context& context = mDevices.ContextOfType(mDeviceType);
    ValidateIndex(index);
    // After a build the previous kernel's arguments remain, but their kernel is gone.
    if (mSelectedKernel == nullptr) {
        throw KitError("Kernel was not set yet - cannot set its arguments");
    }
    KernelArgument& argument = *mArguments[index];
    argument.SetBaseAddrAlign(mMinAlignment);
    const bool useCreateImage = mDevices.SupportsKernelInfo(mDeviceType);
    const cl_int result =
        argument.SetKernelArgument(*mSelectedKernel, context, mQueue, variable, useCreateImage);
    mSetArgsTime += MillisecondsBetween(start, HostTime());
    return result;
}

void KernelAnalyzer::UnSetKernelArgument(unsigned int index) {
    ValidateIndex(index);
    mArguments[index]->UnSetArgument();
}

} // namespace Zavik::OpenCL::Tools
