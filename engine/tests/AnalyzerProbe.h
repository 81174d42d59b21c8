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

    // The argument of a parameter, in both builds (the workbench's has no GetKernelArg).
    Zavik::OpenCL::Tools::KernelArgument& Argument(unsigned index) { return *mArguments.at(index); }

    using KernelAnalyzer::mDevices;
    using KernelAnalyzer::mDeviceType;
    using KernelAnalyzer::mPlan;
    using KernelAnalyzer::mProgram;
    using KernelAnalyzer::mQueue;
    using KernelAnalyzer::mSelectedKernel;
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
