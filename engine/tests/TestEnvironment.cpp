// TestEnvironment.cpp - the largest array size the programs set when they choose a device.
#include "typedvalues/VornakTypedVariable.h"

#include <gtest/gtest.h>

namespace {

class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        Zavik::OpenCL::Tools::VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30,
                                                                            CL_DEVICE_TYPE_CPU);
    }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

} // namespace
