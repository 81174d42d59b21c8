// One application object for the shell tests, with the workbench's settings store, which lands
// under the test's own XDG_CONFIG_HOME.
#include "shell/ApplicationSettings.h"

#include "typedvalues/VornakTypedVariable.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <CL/cl.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    using namespace Zavik::OpenCL::Tools;
    UseWorkbenchSettingsStore();
    VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 20, CL_DEVICE_TYPE_CPU);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
