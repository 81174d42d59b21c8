// ShapeAgreementTest.cpp - what the argument table's cells make of a type text agrees with the
// shape the kernel cache's record holds: a value cell's struct-or-not answer, and the element
// type, width and size of the __local buffer its size cell makes.
#include "VariablesTestSupport.h"

#include "arguments/ArgumentBinding.h"
#include "arguments/ArgumentEditors.h"
#include "arguments/KernelAnalyzerCache.h"
#include "arguments/KernelArgumentTable.h"
#include "variables/VariableStore.h"

#include "engine/VornakBufferVariable.h"

#include <QTableWidget>

#include <gtest/gtest.h>

#include <string>

using namespace Zavik::OpenCL::Tools;
using namespace variablestest;

namespace {

TEST(ShapeAgreement, ValueCellsAndLocalBuffersFollowTheRecordsShape) {
    constexpr unsigned kCount = 5; // the size typed into each __local cell
    const struct {
        const char* type;
        ArgumentKind valueKind; // of the argument taking the type by value
        EVornakPrimitives primitive;
        unsigned width;
        // Of the __local buffer of kCount elements; a struct's is the kernel's, told where it runs.
        uint32_t localBytes;
    } cases[] = {
        {"int2", ArgumentKind::ByValue, VORNAK_INT, 2, kCount * 8},
        {"uchar16", ArgumentKind::ByValue, VORNAK_UCHAR, 16, kCount * 16},
        {"unsigned int", ArgumentKind::ByValue, VORNAK_UINT, 1, kCount * 4},
        // Names that only look like built-in types are structs.
        {"int2_t", ArgumentKind::ByValue, VORNAK_STRUCT, 1, 0},
        {"float4x", ArgumentKind::ByValue, VORNAK_STRUCT, 1, 0},
        {"Pair", ArgumentKind::ByValue, VORNAK_STRUCT, 1, 0},
        {"image2d_t", ArgumentKind::Image, VORNAK_STRUCT, 1, 0},
        {"image1d_buffer_t", ArgumentKind::Image, VORNAK_STRUCT, 1, 0},
        {"sampler_t", ArgumentKind::Sampler, VORNAK_STRUCT, 1, 0},
    };
    // Kernel k takes each type by value (v<i>) and points to it from __local memory (l<i>).
    std::string names, types, spaces, access;
    for (const auto& c : cases) {
        const std::string i = std::to_string(&c - cases);
        const std::string separator = names.empty() ? "" : ";";
        names += separator + "v" + i + ";l" + i;
        types += separator + c.type + ";" + c.type + "*";
        spaces += separator + "__private;__local";
        access += separator + "NONE;NONE";
    }
    KernelAnalyzerCache cache;
    ASSERT_TRUE(cache.Update(
        QString::fromStdString("&k$" + names + "$" + types + "$" + spaces + "$" + access)));
    VariableStore store;
    cache.setVariableStore(&store);
    QTableWidget widget(0, 6);
    KernelArgumentTable table(
        &widget, KernelArgumentTable::Settings(), [] { return "k"; }, nullptr);
    table.setKernelCache(&cache);
    table.setVariableLists(&store);
    table.addArgsToTable(cache.GetDetails("k"));

    ModalDriver driver;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const int row = 2 * static_cast<int>(&c - cases);
        const ArgumentBinding& value = cache.GetDetails("k")[static_cast<size_t>(row)];
        EXPECT_EQ(value.kind(), c.valueKind);
        EXPECT_EQ(value.shape.primitive, c.primitive);
        EXPECT_EQ(value.shape.width, c.width);
        // A value cell exactly where the argument takes a value, struct as the shape says.
        const UniformLineEdit* cell = table.uniformEditor(row);
        EXPECT_EQ(cell != nullptr, c.valueKind == ArgumentKind::ByValue);
        const UniformLineEdit shaped(nullptr, value.shape, 0);
        for (const UniformLineEdit* asked : {cell, &shaped}) {
            if (asked != nullptr) {
                EXPECT_EQ(asked->IsStructType(), c.primitive == VORNAK_STRUCT);
                EXPECT_EQ(asked->Width(), static_cast<int>(c.width));
            }
        }

        // The __local pointer's size cell makes its buffer of the record's shape.
        const ArgumentBinding& local = cache.GetDetails("k")[static_cast<size_t>(row + 1)];
        EXPECT_EQ(local.kind(), ArgumentKind::LocalBuffer);
        EXPECT_EQ(local.shape.primitive, c.primitive);
        EXPECT_EQ(local.shape.width, c.width);
        LocalBufferLineEdit* size = table.localEditor(row + 1);
        ASSERT_NE(size, nullptr);
        size->setText(QString::number(kCount));
        emit size->doneEditingTableLine(size);
        const ArgumentBinding& bound = cache.GetDetails("k")[static_cast<size_t>(row + 1)];
        ASSERT_NE(bound.variable, nullptr);
        auto* buffer = dynamic_cast<VornakBufferVariable*>(bound.variable->getVariable());
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->FullDataType() + "*", local.bindingType);
        EXPECT_EQ(buffer->BasicType(), c.primitive);
        EXPECT_EQ(buffer->ElemSize(), c.width);
        EXPECT_EQ(buffer->BufferSize(), kCount);
        std::string error;
        buffer->Initialize(&error, false, 0);
        EXPECT_EQ(error, "");
        EXPECT_EQ(buffer->TotalMemorySize(), c.localBytes);
    }
    EXPECT_TRUE(driver.boxes().empty());
}

} // namespace
