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

const QVector<const DataTypesDetailsStruct*>& VariableTypeTable::DataTypesDetails() {
    // The rows are fixed for the life of the process: dialogs come and go with their windows,
    // while the struct definitions, the settings loader and the cell editors look rows up at any
    // time. They live in static storage, so nothing has to free them and none dangles.
    static const std::vector<DataTypesDetailsStruct> storage = [] {
        // int and uint come before long and ulong in the list the user sees, although their
        // basic type numbers are higher; half has no vector rows.
        const struct {
            const char* name;
            EVornakPrimitives primitive;
        } basics[] = {{"char", VORNAK_CHAR},     {"uchar", VORNAK_UCHAR},  {"short", VORNAK_SHORT},
                      {"ushort", VORNAK_USHORT}, {"int", VORNAK_INT},      {"uint", VORNAK_UINT},
                      {"long", VORNAK_LONG},     {"ulong", VORNAK_ULONG},  {"half", VORNAK_HALF},
                      {"float", VORNAK_FLOAT},   {"double", VORNAK_DOUBLE}};
        const int widths[] = {1, 2, 3, 4, 8, 16};
        std::vector<DataTypesDetailsStruct> rows;
        for (const auto& basic : basics) {
            for (int width : widths) {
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
                rows.push_back(row);
            }
        }
        return rows;
    }();
    static const QVector<const DataTypesDetailsStruct*> table = [] {
        QVector<const DataTypesDetailsStruct*> pointers;
        for (const DataTypesDetailsStruct& row : storage) {
            pointers.append(&row);
        }
        return pointers;
    }();
    return table;
}

void VariableTypeTable::InitializeDataTypes() {
    DataTypesDetails();
}

const QVector<const DataTypesDetailsStruct*>* VariableTypeTable::getDataTypesVector() {
    return &DataTypesDetails();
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
    for (const DataTypesDetailsStruct* row : DataTypesDetails()) {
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
