#include "variables/VariableTypeTable.h"

#include <QByteArray>
#include <QImageReader>
#include <QSettings>

#include <vector>

namespace Zavik::OpenCL::Tools {

namespace {

const char* const kDirectoryGroup = "Variable file location";
const char* const kDirectoryKey = "Variable file directory";

} // namespace

QVector<DataTypesDetailsStruct*> VariableTypeTable::DataTypesDetails;

void VariableTypeTable::InitializeDataTypes() {
    if (!DataTypesDetails.isEmpty()) {
        return;
    }
    // The rows are fixed for the life of the process: dialogs come and go with their windows,
    // while the struct definitions, the settings loader and the cell editors look rows up at any
    // time. They live in static storage, so nothing has to free them and none dangles.
    static std::vector<DataTypesDetailsStruct> storage;
    // int and uint come before long and ulong in the list the user sees, although their basic
    // type numbers are higher; half has no vector rows.
    static const struct {
        const char* name;
        EVornakPrimitives primitive;
    } kBasics[] = {{"char", VORNAK_CHAR},     {"uchar", VORNAK_UCHAR},  {"short", VORNAK_SHORT},
                   {"ushort", VORNAK_USHORT}, {"int", VORNAK_INT},      {"uint", VORNAK_UINT},
                   {"long", VORNAK_LONG},     {"ulong", VORNAK_ULONG},  {"half", VORNAK_HALF},
                   {"float", VORNAK_FLOAT},   {"double", VORNAK_DOUBLE}};
    static const int kWidths[] = {1, 2, 3, 4, 8, 16};
    if (storage.empty()) {
        for (const auto& basic : kBasics) {
            for (int width : kWidths) {
                if (basic.primitive == VORNAK_HALF && width != 1) {
                    break;
                }
                DataTypesDetailsStruct row;
                row.name = basic.name;
                if (width != 1) {
                    row.name += std::to_string(width);
                }
                row.primitive = basic.primitive;
                row.width = width;
                storage.push_back(row);
            }
        }
    }
    for (DataTypesDetailsStruct& row : storage) {
        DataTypesDetails.append(&row);
    }
}

QVector<DataTypesDetailsStruct*>* VariableTypeTable::getDataTypesVector() {
    return &DataTypesDetails;
}

void VariableTypeTable::SaveArgumentFileDirectory(const QString& directory) {
    QSettings settings;
    settings.remove(kDirectoryGroup);
    settings.beginGroup(kDirectoryGroup);
    settings.setValue(kDirectoryKey, directory);
    settings.endGroup();
}

QString VariableTypeTable::GetLastArgumentDirectory() {
    QSettings settings;
    settings.beginGroup(kDirectoryGroup);
    return settings.value(kDirectoryKey).toString();
}

QString VariableTypeTable::GetSupportedImagesString() {
    QString filter = "Image Files (";
    for (const QByteArray& format : QImageReader::supportedImageFormats()) {
        filter += "*." + QString::fromLatin1(format) + " ";
    }
    return filter + ")";
}

DataTypesDetailsStruct* VariableTypeTable::TypeDetailsByName(const std::string& typeName) {
    InitializeDataTypes();
    for (const DataTypesDetailsStruct* row : std::as_const(DataTypesDetails)) {
        if (row->name == typeName) {
            return new DataTypesDetailsStruct(*row);
        }
    }
    auto* details = new DataTypesDetailsStruct;
    details->name = typeName;
    details->primitive = VORNAK_STRUCT;
    details->width = 1;
    return details;
}

} // namespace Zavik::OpenCL::Tools
