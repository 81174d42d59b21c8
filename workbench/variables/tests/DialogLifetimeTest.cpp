// The variables and structs dialogs live as long as the window that owns them: several owners one
// after the other in one process each get fresh dialogs that see only their own lists, and
// nothing a destroyed dialog installed or freed is reached afterwards.
#include "VariablesTestSupport.h"

#include "variables/StructCreator.h"
#include "variables/StructDefinitionCreator.h"
#include "variables/VariableCreator.h"
#include "variables/VariableStore.h"

#include <QStandardItemModel>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace variablestest {
namespace {

// What a main window keeps: its lists, and the two dialogs as its children.
struct Owner {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    VariableStore store;
    const QList<CachedVariable*>& buffers = store.buffers();
    const QList<VornakStructDefinition*>& structs = store.structs();
    VariableCreator* variables = nullptr;
    StructCreator* structDialog = nullptr;

    explicit Owner(const std::string& structName) {
        variables = VariableCreator::GetInstance(window.get());
        structDialog = StructCreator::GetInstance(window.get());
        store.restoreStructs({Define(structName, {{"int", "a"}, {"float4", "b"}})});
        structDialog->Initialize(&store);
        variables->Initialize(&store);
    }

    // The window goes first (taking its dialogs along), then its store, as in the main window.
    ~Owner() {
        window.reset();
        store.clear();
    }
};

// Runs first in this process, before any dialog has been made.
TEST(DialogLifetime, FieldTypesResolveWithoutAnyDialog) {
    // The settings loader reads stored structs before the window makes its dialogs.
    const struct {
        const char* type;
        EVornakPrimitives primitive;
        int width;
    } cases[] = {{"int", VORNAK_INT, 1},
                 {"double16", VORNAK_DOUBLE, 16},
                 {"half", VORNAK_HALF, 1},
                 {"Point", VORNAK_STRUCT, 1}};
    for (const auto& c : cases) {
        const std::unique_ptr<DataTypesDetailsStruct> row(
            StructCreator::getTypeDetailsByString(c.type));
        EXPECT_EQ(row->name, c.type);
        EXPECT_EQ(row->primitive, c.primitive) << c.type;
        EXPECT_EQ(row->width, c.width) << c.type;
    }
}

TEST(DialogLifetime, EachOwnerGetsFreshDialogsThatSeeOnlyItsOwnLists) {
    QWidget* previousWindow = nullptr;
    for (const std::string name : {"First", "Second", "Third"}) {
        SCOPED_TRACE(name);
        auto owner = std::make_unique<Owner>(name);
        EXPECT_EQ(owner->variables->parent(), owner->window.get());
        EXPECT_EQ(owner->structDialog->parent(), owner->window.get());
        EXPECT_NE(owner->window.get(), previousWindow);
        // Later callers that pass no parent reach the owner's dialogs.
        EXPECT_EQ(VariableCreator::GetInstance(nullptr), owner->variables);
        EXPECT_EQ(StructCreator::GetInstance(nullptr), owner->structDialog);

        EXPECT_EQ(VariableStore::FindStruct(&owner->store, name), owner->structs.front());
        EXPECT_EQ(owner->structDialog->getStructDefinition(name), owner->structs.front());
        const QStringList offered = owner->structDialog->typeList();
        EXPECT_TRUE(offered.contains(QString::fromStdString(name)));
        EXPECT_TRUE(offered.contains("float4"));
        for (const char* old : {"First", "Second"}) {
            if (name != old) {
                EXPECT_FALSE(offered.contains(old)) << old;
                EXPECT_EQ(VariableStore::FindStruct(&owner->store, old), nullptr) << old;
            }
        }

        // A struct buffer made through the dialog finds the owner's definition.
        const std::unique_ptr<DataTypesDetailsStruct> row(
            StructCreator::getTypeDetailsByString(name));
        EXPECT_EQ(ThrownBy([&] {
                      owner->variables->AddNewBuffer("__global", row.get(), "buf", "", false, true,
                                                     "WRITE_ONLY", "CL_MEM_USE_HOST_PTR", 4,
                                                     ARG_INPUT, true);
                  }),
                  "<nothing thrown>");
        ASSERT_EQ(owner->buffers.size(), 1);
        auto* buffer = dynamic_cast<VornakBufferVariable*>(owner->buffers.front()->getVariable());
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->DataTypeStr(), name);

        previousWindow = owner->window.get();
        owner.reset();
        // Nothing the dialogs installed outlives them: the next owner's window offers none of
        // these names.
    }
}

TEST(DialogLifetime, TypeRowsOutliveEitherDialog) {
    auto window = std::make_unique<QWidget>();
    VariableCreator* variables = VariableCreator::GetInstance(window.get());
    StructCreator* structs = StructCreator::GetInstance(window.get());
    const DataTypesDetailsStruct* shared = StructCreator::DataTypesDetails()[33];

    // The variables dialog goes alone: the rows the structs dialog shares stay readable.
    delete variables;
    ASSERT_EQ(StructCreator::DataTypesDetails().size(), 61);
    EXPECT_EQ(StructCreator::DataTypesDetails()[33], shared);
    EXPECT_EQ(shared->name, "uint4");
    const std::unique_ptr<DataTypesDetailsStruct> row(
        StructCreator::getTypeDetailsByString("uint3"));
    EXPECT_EQ(row->primitive, VORNAK_UINT);
    EXPECT_EQ(row->width, 3);

    // A new variables dialog under the same owner lists the same types.
    VariableCreator* again = VariableCreator::GetInstance(window.get());
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(StructCreator::GetInstance(nullptr), structs);
    window.reset();
    EXPECT_EQ(shared->name, "uint4");
}

} // namespace
} // namespace variablestest
