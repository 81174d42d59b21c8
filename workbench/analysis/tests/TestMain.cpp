// One application object for the connection tests. A connection that Qt refuses at run time
// fails the running test.
#include "typedvalues/VornakTypedVariable.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

void FailOnRefusedConnections(QtMsgType type, const QMessageLogContext&, const QString& message) {
    std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type != QtDebugMsg && message.contains("QObject::connect")) {
        ADD_FAILURE() << message.toStdString();
    }
}

} // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(FailOnRefusedConnections);
    QApplication app(argc, argv);
    // What the program's start sets from the device: variables made in the tests may be large.
    Zavik::OpenCL::Tools::VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30,
                                                                       CL_DEVICE_TYPE_CPU);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
