// TypeTableTest.cpp - the data-type table and the helpers the variable dialogs share: rows,
// type names split into base and width, the remembered file directory, the picture filter and
// the user struct look-up.
#include "VariablesTestSupport.h"

#include "variables/VariableTypeTable.h"

#include <QImageReader>
#include <QSettings>

#include <gtest/gtest.h>

#include <memory>

using namespace Zavik::OpenCL::Tools;
using namespace variablestest;

// Each row is checked twice: its position against the written-out name list, and its basic type
// and width against what BreakTypeToParts makes of the name. A row moved, misspelt or given the
// wrong width fails on its own line, since the index or name is streamed into the message.
TEST(DataTypeTable, HoldsTheSixtyOneRowsInOrder) {
    VariableTypeTable::InitializeDataTypes();
    const QVector<const DataTypesDetailsStruct*>& rows = *VariableTypeTable::getDataTypesVector();
    const char* names[] = {
        "char",    "char2",   "char3",   "char4",   "char8",   "char16",  "uchar",   "uchar2",
        "uchar3",  "uchar4",  "uchar8",  "uchar16", "short",   "short2",  "short3",  "short4",
        "short8",  "short16", "ushort",  "ushort2", "ushort3", "ushort4", "ushort8", "ushort16",
        "int",     "int2",    "int3",    "int4",    "int8",    "int16",   "uint",    "uint2",
        "uint3",   "uint4",   "uint8",   "uint16",  "long",    "long2",   "long3",   "long4",
        "long8",   "long16",  "ulong",   "ulong2",  "ulong3",  "ulong4",  "ulong8",  "ulong16",
        "half",    "float",   "float2",  "float3",  "float4",  "float8",  "float16", "double",
        "double2", "double3", "double4", "double8", "double16"};
    // Stops here on a wrong count, because the loop below reads 61 rows by index.
    ASSERT_EQ(rows.size(), 61);
    for (int i = 0; i < 61; ++i) {
        EXPECT_EQ(rows[i]->name, names[i]) << i;
        // Each row's own basic type and width agree with its name.
        EVornakPrimitives primitive = VORNAK_STRUCT;
        unsigned width = 0;
        VornakTypedVariable::BreakTypeToParts(rows[i]->name, primitive, width);
        EXPECT_EQ(rows[i]->primitive, primitive) << names[i];
        EXPECT_EQ(rows[i]->width, static_cast<int>(width)) << names[i];
    }
    // A sample written out by hand, so that the table and BreakTypeToParts cannot pass by agreeing
    // on the same wrong answer. Each family takes six rows, one per width: uint starts at 30, so
    // row 33 is uint4. half has a single row at 48, which puts float at 49 and float3 at 51.
    const struct {
        int index;
        EVornakPrimitives primitive;
        int width;
    } fixed[] = {{0, VORNAK_CHAR, 1},   {11, VORNAK_UCHAR, 16}, {24, VORNAK_INT, 1},
                 {33, VORNAK_UINT, 4},  {36, VORNAK_LONG, 1},   {47, VORNAK_ULONG, 16},
                 {48, VORNAK_HALF, 1},  {51, VORNAK_FLOAT, 3},  {60, VORNAK_DOUBLE, 16},
                 {20, VORNAK_USHORT, 3}};
    for (const auto& row : fixed) {
        EXPECT_EQ(rows[row.index]->primitive, row.primitive) << row.index;
        EXPECT_EQ(rows[row.index]->width, row.width) << row.index;
    }

    // A second call keeps the same row objects.
    const QVector<const DataTypesDetailsStruct*> before = rows;
    // `before` copied the pointers while `rows` is a reference into the table, so the comparison
    // is by address: rows built anew would differ even with equal content.
    VariableTypeTable::InitializeDataTypes();
    EXPECT_EQ(*VariableTypeTable::getDataTypesVector(), before);
}

TEST(DataTypeTable, CopiesTheNamedRowOrMakesAStructRecord) {
    // The caller owns the returned record and frees it through the unique_ptr. The address check
    // against row 16, the table's own short8, shows that the record is a copy and that freeing it
    // leaves the table whole.
    const std::unique_ptr<DataTypesDetailsStruct> row(
        VariableTypeTable::TypeDetailsByName("short8"));
    EXPECT_EQ(row->name, "short8");
    EXPECT_EQ(row->primitive, VORNAK_SHORT);
    EXPECT_EQ(row->width, 8);
    EXPECT_NE(row.get(), VariableTypeTable::getDataTypesVector()->at(16));
    // A name outside the table is not an error: it comes back as a struct record of width 1 under
    // that name.
    const std::unique_ptr<DataTypesDetailsStruct> other(VariableTypeTable::TypeDetailsByName("S"));
    EXPECT_EQ(other->name, "S");
    EXPECT_EQ(other->primitive, VORNAK_STRUCT);
    EXPECT_EQ(other->width, 1);
}

TEST(SharedHelpers, RemembersTheVariableFileDirectory) {
    // Settings outlive the process, so the whole group goes first; otherwise the empty start value
    // would depend on the previous run.
    QSettings().remove("Variable file location"); // settings of an earlier run
    EXPECT_EQ(VariableTypeTable::GetLastArgumentDirectory(), "");
    {
        // Plants a foreign key in the same group, which the next save has to sweep away.
        QSettings settings;
        settings.setValue("Variable file location/stale", "x");
    }
    VariableTypeTable::SaveArgumentFileDirectory("/data/sets/");
    EXPECT_EQ(VariableTypeTable::GetLastArgumentDirectory(), "/data/sets/");
    QSettings settings;
    EXPECT_EQ(settings.value("Variable file location/Variable file directory").toString(),
              "/data/sets/");
    // The group is rewritten as a whole.
    EXPECT_FALSE(settings.contains("Variable file location/stale"));
    VariableTypeTable::SaveArgumentFileDirectory("/other dir");
    EXPECT_EQ(VariableTypeTable::GetLastArgumentDirectory(), "/other dir");
}

TEST(SharedHelpers, ListsEveryReadablePictureFormat) {
    // Builds the filter from Qt's own list, as the formats depend on the installed plugins. With
    // bmp and png alone it would read "Image Files (*.bmp *.png )", the last space standing before
    // the bracket.
    QString expected = "Image Files (";
    for (const QByteArray& format : QImageReader::supportedImageFormats()) {
        expected += "*." + QString::fromLatin1(format) + " ";
    }
    expected += ")";
    const QString filter = VariableTypeTable::GetSupportedImagesString();
    EXPECT_EQ(filter, expected);
    // Two formats named outright, so that an empty list on both sides cannot pass.
    EXPECT_TRUE(filter.contains("*.bmp "));
    EXPECT_TRUE(filter.contains("*.png "));
    EXPECT_TRUE(filter.endsWith(" )"));
}
