// The window tests run under the workbench's own application object, so that errors thrown out
// of event handlers reach its backstop as they do in the program.
#include "shell/ApplicationSettings.h"
#include "shell/VornakApplication.h"
#include "variables/StructCreator.h"
#include "variables/VariableTypeTable.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    VornakApplication app(argc, argv);
    using namespace Zavik::OpenCL::Tools;
    UseWorkbenchSettingsStore();
    VariableTypeTable::InitializeDataTypes();
    StructCreator::InitializeDataTypes(*VariableTypeTable::getDataTypesVector());
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    VariableTypeTable::ReleaseDataTypes();
    return result;
}
