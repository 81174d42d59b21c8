// AnalyzerProbe.h - an analyzer whose state the tests can read and set, as the workbench's
// profiler does from its own subclass.
#pragma once

#include "common/KitError.h"
#include "engine/KernelAnalyzer.h"
#include "typedvalues/VornakTypedVariable.h"

#include <functional>
#include <string>

namespace enginetest {

class AnalyzerProbe : public Zavik::OpenCL::Tools::KernelAnalyzer {
public:
    // The programs set the largest array size when they choose a device; so do the tests.
    AnalyzerProbe() {
        Zavik::OpenCL::Tools::VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30,
                                                                            CL_DEVICE_TYPE_CPU);
    }

    using KernelAnalyzer::mAutoLocalX;
    using KernelAnalyzer::mAutoLocalY;
    // The argument of a parameter, in both builds (the workbench's has no GetKernelArg).
    Zavik::OpenCL::Tools::KernelArgument& Argument(unsigned index) { return *mArguments.at(index); }

    using KernelAnalyzer::mCpuContext;
    using KernelAnalyzer::mCpuDevices;
    using KernelAnalyzer::mDeviceType;
    using KernelAnalyzer::mGlobalIndex;
    using KernelAnalyzer::mGlobalSizesX;
    using KernelAnalyzer::mGlobalSizesY;
    using KernelAnalyzer::mGlobalSizesZ;
    using KernelAnalyzer::mLocalConfigurations;
    using KernelAnalyzer::mLocalSizesX;
    using KernelAnalyzer::mLocalSizesY;
    using KernelAnalyzer::mMaxWorkGroupSize;
    using KernelAnalyzer::mProgram;
    using KernelAnalyzer::mQueue;
    using KernelAnalyzer::mSelectedKernel;
    using KernelAnalyzer::mValidLocalSizesX;
    using KernelAnalyzer::mValidLocalSizesY;
    using KernelAnalyzer::mValidLocalSizesZ;
};

// The text an action throws, or "<nothing thrown>".
inline std::string ThrownText(const std::function<void()>& action) {
    try {
        action();
    } catch (const KitError& text) {
        return text.text();
    }
    return "<nothing thrown>";
}

} // namespace enginetest
