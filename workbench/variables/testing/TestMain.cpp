// One application object for all variable and argument tests, named as the workbench names
// itself so that the settings land where the workbench keeps them (under the test's own
// XDG_CONFIG_HOME). A connection that Qt refuses at run time fails the running test.
#include "typedvalues/VornakTypedVariable.h"

#include "testing/QtTestApplication.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <CL/cl.h>

int main(int argc, char** argv) {
    workbenchtest::FailOnRefusedConnections();
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Zavik");
    QApplication::setApplicationName("Vornak");
    // Values are made on the workbench only after a device reported its largest allocation.
    Zavik::OpenCL::Tools::VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30,
                                                                        CL_DEVICE_TYPE_CPU);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
