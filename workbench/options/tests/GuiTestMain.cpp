// The dialogs need an application object; the program search path is narrowed to a directory of
// the test before anything can look for adb, so that the system's adb (which starts a daemon)
// is never run. A connection that Qt refuses at run time fails the running test.
#include "GuiTestSupport.h"
#include "testing/QtTestApplication.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("PATH", optionstest::SandboxBinDir().c_str(), 1);
    unsetenv("ZAVIKQRLKITROOT");
    workbenchtest::FailOnRefusedConnections();
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
