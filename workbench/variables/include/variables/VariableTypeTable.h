// VariableTypeTable.h - the fixed list of element types the workbench offers for buffer elements
// and struct fields, and the small helpers the variable dialogs and argument editors share.
//
// The variables dialog class derives from VariableTypeTable, so these statics are also reached
// as VariableCreator::InitializeDataTypes() and so on; code that
// has no business with the dialog (the kernel cache, the cell editors) names VariableTypeTable.
//
// The user struct definitions are not here: they belong to the variable store
// (VariableStore::FindStruct).
#pragma once

#include "engine/VornakStructDefinition.h"

#include <QList>
#include <QString>
#include <QVector>

#include <string>

namespace Zavik::OpenCL::Tools {

class VariableTypeTable {
public:
    // The table of 61 rows, made on first use. It never changes, and the rows live as long as
    // the process, so a pointer to a row stays valid whichever dialogs come and go.
    static const QVector<const DataTypesDetailsStruct*>& DataTypesDetails();

    // Makes the table when it is not made yet; otherwise does nothing.
    static void InitializeDataTypes();
    static const QVector<const DataTypesDetailsStruct*>* getDataTypesVector();

    // The remembered directory of variable files, in the application settings.
    static void SaveArgumentFileDirectory(const QString& directory);
    static QString GetLastArgumentDirectory();

    // "Image Files (*.bmp *.png ... )": the file-dialog filter of readable picture formats.
    static QString GetSupportedImagesString();

    // A new record owned by the caller: a copy of the row named `typeName`, or {typeName, struct,
    // 1} when no row has that name.
    static DataTypesDetailsStruct* TypeDetailsByName(const std::string& typeName);
};

} // namespace Zavik::OpenCL::Tools
