// The window tests run under the workbench's own application object, so that errors thrown out
// of event handlers reach its backstop as they do in the program.
#include "shell/ApplicationSettings.h"
#include "shell/VornakApplication.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    VornakApplication app(argc, argv);
    Zavik::OpenCL::Tools::UseWorkbenchSettingsStore();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
