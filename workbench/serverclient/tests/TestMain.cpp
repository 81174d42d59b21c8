// One application object for the client core's tests. A connection that Qt refuses at run time
// fails the running test.
#include "testing/QtTestApplication.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    workbenchtest::FailOnRefusedConnections();
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
