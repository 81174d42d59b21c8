// One application object for the connection tests. A connection that Qt refuses at run time
// fails the running test.
#include "typedvalues/VornakTypedVariable.h"

#include "testing/QtTestApplication.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    workbenchtest::FailOnRefusedConnections();
    QApplication app(argc, argv);
    // What the program's start sets from the device: variables made in the tests may be large.
    Zavik::OpenCL::Tools::VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30,
                                                                        CL_DEVICE_TYPE_CPU);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
