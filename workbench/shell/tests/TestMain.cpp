// One application object for the shell tests, named and configured as the workbench configures
// itself, so that the settings store is the workbench's INI file under the test's own
// XDG_CONFIG_HOME.
#include "variables/StructCreator.h"
#include "variables/VariableTypeTable.h"

#include "typedvalues/VornakTypedVariable.h"

#include <QApplication>
#include <QSettings>

#include <gtest/gtest.h>

#include <CL/cl.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Zavik");
    QApplication::setApplicationName("Vornak");
    QSettings::setDefaultFormat(QSettings::IniFormat);
    using namespace Zavik::OpenCL::Tools;
    VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 20, CL_DEVICE_TYPE_CPU);
    VariableTypeTable::InitializeDataTypes();
    StructCreator::InitializeDataTypes(*VariableTypeTable::getDataTypesVector());
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    VariableTypeTable::ReleaseDataTypes();
    return result;
}
