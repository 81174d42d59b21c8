// The user struct dialogs: the structs window's tree and actions, the definition dialog's rows and
// checks, loops and deletions refused by the definitions themselves, and the shared type list.
#include "VariablesTestSupport.h"

#include "variables/StructCreator.h"
#include "variables/StructDefinitionCreator.h"

#include "common/KitError.h"
#include "engine/VornakStructBufferVariable.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

namespace variablestest {
namespace {

using Rows = std::vector<Field>; // type, field name

QPushButton* Button(QWidget* root, const QString& text) {
    for (QPushButton* button : root->findChildren<QPushButton*>()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

// Sets the name and replaces the rows through the dialog's own controls, then presses OK.
ModalDriver::Handler Define(const QString& name, const Rows& rows,
                            std::function<void(StructDefinitionCreator*)> check = {}) {
    return [name, rows, check](QDialog* dialog) {
        auto* editor = qobject_cast<StructDefinitionCreator*>(dialog);
        ASSERT_NE(editor, nullptr);
        if (check) {
            check(editor);
        }
        editor->nameEdit()->setText(name);
        QTableWidget* table = editor->table();
        while (table->rowCount() > 0) {
            emit table->cellClicked(0, 2);
        }
        for (const Field& row : rows) {
            editor->addButton()->click();
            const int at = table->rowCount() - 1;
            emit table->cellClicked(at, 0);
            editor->typeBox()->setCurrentText(QString::fromStdString(row.first));
            editor->fieldNameEdit()->clear();
            QTest::keyClicks(editor->fieldNameEdit(), QString::fromStdString(row.second));
        }
        Button(editor, "OK")->click();
    };
}

QStringList ChildTexts(QStandardItemModel* model, const QModelIndex& index) {
    QStringList texts;
    for (int row = 0; row < model->rowCount(index); ++row) {
        texts << model->index(row, 0, index).data().toString();
    }
    return texts;
}

class StructDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = StructCreator::GetInstance(nullptr);
        window->Initialize(&store);
    }

    void TearDown() override {
        buffers.clear();
        store.clear();
    }

    QModelIndex root() const { return window->model()->index(0, 0); }
    QModelIndex structItem(const QString& name) const {
        for (int row = 0; row < window->model()->rowCount(root()); ++row) {
            if (window->model()->index(row, 0, root()).data().toString() == name) {
                return window->model()->index(row, 0, root());
            }
        }
        return QModelIndex();
    }
    void press(const QModelIndex& index) {
        window->treeView()->setCurrentIndex(index);
        emit window->treeView()->pressed(index);
    }
    std::vector<QString> boxTexts() const {
        std::vector<QString> texts;
        for (const SeenBox& box : driver.boxes()) {
            EXPECT_EQ(box.title, "Warning!");
            texts.push_back(box.text);
        }
        return texts;
    }

    VariableStore store;
    const QList<VornakStructDefinition*>& structs = store.structs();
    std::vector<std::unique_ptr<VornakStructBufferVariable>> buffers;
    StructCreator* window = nullptr;
    ModalDriver driver;
};

TEST_F(StructDialogsTest, ANewStructIsCheckedInOrderBeforeItJoinsTheList) {
    QSignalSpy changed(window, &StructCreator::StructListsChanged);
    QSignalSpy status(window, &StructCreator::sendShowStatusMessage);
    QSignalSpy saved(&store, &VariableStore::structsChanged);
    driver.queue([](QDialog* dialog) {
        auto* editor = qobject_cast<StructDefinitionCreator*>(dialog);
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->windowTitle(), "Struct Definition");
        ASSERT_EQ(editor->table()->rowCount(), 1);
        EXPECT_EQ(editor->table()->item(0, 0)->text(), "char");
        EXPECT_EQ(editor->table()->item(0, 1)->text(), "");
        EXPECT_EQ(editor->table()->item(0, 0)->font().family(), "Courier New");
        EXPECT_EQ(editor->table()->horizontalHeaderItem(1)->text(), "Name");
        editor->nameEdit()->setText("S");
        Button(editor, "OK")->click();
    });
    driver.queue(Define("S", {}));
    driver.queue(Define("", {}));
    driver.queue(Define("S", {{"char", "a"}, {"int", "b"}, {"char", "a"}}));
    driver.queue(Define("S", {{"char", "a"}, {"int", "b"}, {"float4", "c"}}));
    Button(window, "Add")->click();

    EXPECT_EQ(boxTexts(), std::vector<QString>(
                              {"Field #0 of type 'char' must have a name",
                               "Struct must have at least one field\nStruct not added",
                               "Struct must have a name\nStruct not added",
                               "Field #0 and field #2 have the same name\nThis is not allowed"}));
    ASSERT_EQ(structs.size(), 1);
    const VornakStructDefinition* made = structs.front();
    EXPECT_EQ(made->Name(), "S");
    EXPECT_EQ(made->FieldNames(), std::vector<std::string>({"a", "b", "c"}));
    ASSERT_EQ(made->FieldTypes().size(), 3u);
    EXPECT_EQ(made->FieldTypes()[1]->name, "int");
    EXPECT_EQ(made->FieldTypes()[1]->primitive, VORNAK_INT);
    EXPECT_EQ(made->FieldTypes()[2]->width, 4);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(saved.count(), 1);
    EXPECT_EQ(status.count(), 5);
    EXPECT_EQ(status.front().front().toString(), "Saving Struct...");
    EXPECT_EQ(window->model()->headerData(0, Qt::Horizontal).toString(), "Structs in system");
    EXPECT_EQ(root().data().toString(), "User Structs");
    EXPECT_EQ(ChildTexts(window->model(), structItem("S")),
              QStringList({"char a", "int b", "float4 c"}));
    EXPECT_TRUE(window->typeList().contains("S"));
    EXPECT_EQ(window->getStructDefinition("S"), made);

    // The same name again is refused; cancelling adds nothing and signals nothing.
    driver.clear();
    driver.queue(Define("S", {{"int", "x"}}));
    Button(window, "Add")->click();
    EXPECT_EQ(boxTexts(), std::vector<QString>({"Struct already exists."}));
    EXPECT_EQ(structs.size(), 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(saved.count(), 1);
}

// A refusal at OK is shown over the dialog, which stays with what was typed: a struct name it
// cannot take is not changed, and OK again with the name mended adds the struct as typed.
TEST_F(StructDialogsTest, ARefusedNameKeepsTheDialogOpenWithWhatWasTyped) {
    StructDefinitionCreator* first = nullptr;
    driver.queue(Define("W#8", {{"int", "x"}, {"float", "y"}},
                        [&first](StructDefinitionCreator* editor) { first = editor; }));
    driver.queue([&first](QDialog* dialog) {
        auto* editor = qobject_cast<StructDefinitionCreator*>(dialog);
        ASSERT_EQ(editor, first);
        EXPECT_TRUE(editor->isVisible());
        EXPECT_EQ(editor->nameEdit()->text(), "W#8");
        ASSERT_EQ(editor->table()->rowCount(), 2);
        EXPECT_EQ(editor->table()->item(1, 1)->text(), "y");
        editor->nameEdit()->setText("W8");
        Button(editor, "OK")->click();
    });
    Button(window, "Add")->click();
    EXPECT_EQ(boxTexts(),
              std::vector<QString>({"The struct is named 'W#8', but '#' cannot be part of a struct "
                                    "name (letters, digits and '_' only)"}));
    ASSERT_EQ(structs.size(), 1);
    EXPECT_EQ(structs.front()->Name(), "W8");
    EXPECT_EQ(structs.front()->FieldNames(), std::vector<std::string>({"x", "y"}));
}

TEST_F(StructDialogsTest, AStructCannotContainItselfAndIsNotOfferedToItself) {
    VornakStructDefinition* a = variablestest::Define("A", {{"int", "x"}});
    store.restoreStructs({a, variablestest::Define("B", {{"A", "a"}}, {a})});
    window->Initialize(&store);
    QSignalSpy saved(&store, &VariableStore::structsChanged);
    press(structItem("A"));
    ASSERT_TRUE(window->editAction()->isEnabled());
    bool offered = true;
    driver.queue(Define("A", {{"int", "x"}, {"B", "b"}}, [&](StructDefinitionCreator* editor) {
        offered = editor->typeBox()->findText("A") >= 0;
        EXPECT_EQ(editor->nameEdit()->text(), "A");
        EXPECT_EQ(editor->table()->item(0, 0)->text(), "int");
        EXPECT_EQ(editor->table()->item(0, 1)->text(), "x");
    }));
    window->editAction()->trigger();
    EXPECT_FALSE(offered);
    EXPECT_EQ(boxTexts(),
              std::vector<QString>(
                  {"Found a loop in the dependencies - Struct A cannot contain struct B"}));
    EXPECT_EQ(a->FieldNames(), std::vector<std::string>({"x"}));
    EXPECT_FALSE(window->typeList().contains("A"));
    window->Initialize(&store);
    EXPECT_TRUE(window->typeList().contains("A"));

    // Renaming onto another struct's name keeps the old name and fields.
    driver.clear();
    press(structItem("A"));
    driver.queue(Define("B", {{"float", "y"}}));
    window->editAction()->trigger();
    EXPECT_EQ(boxTexts(), std::vector<QString>({"Struct already exists."}));
    EXPECT_EQ(a->Name(), "A");
    EXPECT_EQ(a->FieldNames(), std::vector<std::string>({"x"}));
    EXPECT_EQ(saved.count(), 0);

    // An accepted edit changes the definition in place and the tree, and the store signals it.
    press(structItem("A"));
    driver.queue(Define("A", {{"float2", "p"}}));
    window->editAction()->trigger();
    EXPECT_EQ(structs.front(), a);
    EXPECT_EQ(ChildTexts(window->model(), structItem("A")), QStringList({"float2 p"}));
    EXPECT_EQ(saved.count(), 1);
}

TEST_F(StructDialogsTest, DeletionsAreRefusedWhileBuffersOrOtherStructsUseTheStruct) {
    VornakStructDefinition* a = variablestest::Define("A", {{"int", "x"}});
    VornakStructDefinition* b = variablestest::Define("B", {{"A", "a"}}, {a});
    VornakStructDefinition* c = variablestest::Define("C", {{"float", "f"}});
    store.restoreStructs({a, b, c});
    buffers.push_back(std::make_unique<VornakStructBufferVariable>(
        "buf", "__global", "WRITE_ONLY", 2, "", c, false, true, ARG_INPUT, "", true));
    window->Initialize(&store);
    QSignalSpy changed(window, &StructCreator::StructListsChanged);
    QSignalSpy saved(&store, &VariableStore::structsChanged);

    press(structItem("A"));
    window->deleteAction()->trigger();
    press(structItem("C"));
    window->deleteAction()->trigger();
    EXPECT_EQ(boxTexts(),
              std::vector<QString>({"'A' struct definition is being used in:\n - struct 'B'\nCan "
                                    "not delete",
                                    "'C' struct definition is being used in:\n - buffer 'buf'\nCan "
                                    "not delete"}));
    EXPECT_EQ(structs, QList<VornakStructDefinition*>({a, b, c}));
    EXPECT_EQ(changed.count(), 2);
    // A refused delete leaves the list as it is: the store has nothing to save.
    EXPECT_EQ(saved.count(), 0);

    // No: nothing deleted, yet the tree is rebuilt and the change signalled.
    driver.clear();
    driver.answer(QMessageBox::No);
    window->deleteAllAction()->trigger();
    EXPECT_EQ(structs.size(), 3);
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(saved.count(), 0);
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].title, "Delete All Structs");
    EXPECT_EQ(driver.boxes()[0].text, "This is irreversible - are you sure?");
    EXPECT_EQ(driver.boxes()[0].defaultButton, "No");

    // Yes: a struct used by another goes; the one a buffer uses comes back.
    driver.clear();
    driver.answer(QMessageBox::Yes);
    window->deleteAllAction()->trigger();
    EXPECT_EQ(structs, QList<VornakStructDefinition*>({c}));
    ASSERT_EQ(driver.boxes().size(), 2u);
    EXPECT_EQ(driver.boxes()[1].text,
              "'C' struct definition is being used in:\n - buffer 'buf'\nCan not delete");
    EXPECT_EQ(ChildTexts(window->model(), root()), QStringList({"C"}));
    EXPECT_EQ(saved.count(), 1);

    // A deleted struct's name is still offered, but a field of that type is refused.
    driver.clear();
    EXPECT_TRUE(window->typeList().contains("A"));
    driver.queue(Define("D", {{"A", "gone"}}));
    Button(window, "Add")->click();
    EXPECT_EQ(boxTexts(),
              std::vector<QString>({"Failed to get struct definition: struct name wasn't found"}));
    EXPECT_EQ(structs.size(), 1);
}

// After an action the keys stay where the user acted: on the struct, on the one that took a
// deleted struct's place, or on the list's top once none is left.
TEST_F(StructDialogsTest, TheCurrentItemStaysWhereTheActionWas) {
    const struct {
        const char* on;
        QAction* (StructCreator::*action)() const;
        QMessageBox::StandardButton answer; // to the question, NoButton: none asked
        const char* current;
    } cases[] = {
        {"B", &StructCreator::deleteAction, QMessageBox::NoButton, "C"},
        {"C", &StructCreator::deleteAction, QMessageBox::NoButton, "B"},
        {"B", &StructCreator::deleteAllAction, QMessageBox::No, "B"},
        {"C", &StructCreator::deleteAllAction, QMessageBox::Yes, "User Structs"},
    };
    for (const auto& c : cases) {
        store.clear();
        store.restoreStructs({variablestest::Define("A", {{"int", "x"}}),
                              variablestest::Define("B", {{"int", "y"}}),
                              variablestest::Define("C", {{"float", "f"}})});
        window->Initialize(&store);
        press(structItem(c.on));
        driver.clear();
        if (c.answer != QMessageBox::NoButton) {
            driver.answer(c.answer);
        }
        (window->*c.action)()->trigger();
        EXPECT_EQ(window->treeView()->currentIndex().data().toString(), c.current) << c.on;
    }
}

// The fields of an edit are in place before the buffers built on the struct are rebuilt; when a
// buffer then refuses them (here: too large), the change is still signalled, so that the settings
// hold what the window holds.
TEST_F(StructDialogsTest, AnEditABufferRefusesIsStillSignalled) {
    VornakStructDefinition* a = variablestest::Define("A", {{"int", "x"}});
    store.restoreStructs({a});
    buffers.push_back(std::make_unique<VornakStructBufferVariable>(
        "buf", "__global", "WRITE_ONLY", 4, "", a, false, true, ARG_INPUT, "", true));
    window->Initialize(&store);
    QSignalSpy saved(&store, &VariableStore::structsChanged);
    VornakTypedVariable::SetBufferMaxMemAllocSize(64, CL_DEVICE_TYPE_CPU);
    press(structItem("A"));
    driver.queue(Define("A", {{"double16", "v"}}));
    driver.queue([](QDialog* dialog) { dialog->reject(); });
    window->editAction()->trigger();
    VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30, CL_DEVICE_TYPE_CPU);
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_TRUE(driver.boxes()[0].text.contains("Maximum allowed buffer size on '"))
        << driver.boxes()[0].text.toStdString();
    EXPECT_EQ(a->FieldNames(), std::vector<std::string>({"v"}));
    EXPECT_EQ(saved.count(), 1);
}

TEST_F(StructDialogsTest, ActionsAreEnabledOnlyOnStructItems) {
    store.restoreStructs({variablestest::Define("S", {{"int", "x"}})});
    window->Initialize(&store);
    QStringList texts;
    for (QAction* action : window->menuBar()->actions().front()->menu()->actions()) {
        texts << action->text();
    }
    EXPECT_EQ(texts, QStringList({"Edit struct fields", "Delete struct", "Delete all structs"}));
    EXPECT_EQ(window->windowTitle(), "Structs Management");
    const std::vector<std::pair<QModelIndex, bool>> cases = {
        {structItem("S"), true},
        {root(), false},
        {window->model()->index(0, 0, structItem("S")), false},
    };
    for (const auto& [index, enabled] : cases) {
        press(index);
        EXPECT_EQ(window->editAction()->isEnabled(), enabled)
            << index.data().toString().toStdString();
        EXPECT_EQ(window->deleteAction()->isEnabled(), enabled);
        EXPECT_TRUE(window->deleteAllAction()->isEnabled());
    }
}

// Rows move with their names. A field name is kept as typed: one the dialog cannot take (an
// array's brackets) is not changed behind the user's back but refused with its reason, shown
// while it is typed and again at OK; so is a struct name.
// The whole dialog works from the keyboard: Tab goes through it in the order it reads; the
// type box and the name field edit the row chosen with the arrow keys; a button keeps the
// keyboard after it is pressed; Return in a field asks for OK and never adds an empty row; a
// row's "X" goes on Space.
TEST_F(StructDialogsTest, TheDefinitionIsMadeWithTheKeys) {
    StructDefinitionCreator editor(window, nullptr, &store, window->typeList());
    editor.show();
    QApplication::setActiveWindow(&editor);
    QTableWidget* table = editor.table();
    editor.nameEdit()->setFocus();
    const std::vector<QWidget*> order = {editor.nameEdit(),  table,
                                         editor.typeBox(),   editor.fieldNameEdit(),
                                         editor.upButton(),  editor.addButton(),
                                         editor.downButton()};
    for (size_t i = 1; i < order.size(); ++i) {
        QTest::keyClick(editor.focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(editor.focusWidget(), order[i]) << i;
    }
    // "+" takes the keyboard to the new row's name; the new row is the one edited.
    QTest::keyClick(editor.focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(editor.focusWidget(), editor.addButton());
    QTest::keyClick(editor.addButton(), Qt::Key_Space);
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(editor.focusWidget(), editor.fieldNameEdit());
    EXPECT_EQ(editor.currentRow(), 1);
    QTest::keyClicks(editor.fieldNameEdit(), "y");
    editor.typeBox()->setFocus();
    QTest::keyClicks(editor.typeBox(), "int");
    EXPECT_EQ(table->item(1, 0)->text(), "int");
    EXPECT_EQ(table->item(1, 1)->text(), "y");
    EXPECT_EQ(editor.focusWidget(), editor.typeBox());
    // Up in the table chooses row 0: the box and the field now edit it.
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Up);
    EXPECT_EQ(editor.currentRow(), 0);
    EXPECT_EQ(editor.typeBox()->currentText(), "char");
    EXPECT_EQ(editor.fieldNameEdit()->text(), "");
    QTest::keyClicks(editor.fieldNameEdit(), "x");
    EXPECT_EQ(table->item(0, 1)->text(), "x");
    EXPECT_EQ(table->item(1, 1)->text(), "y");
    // Return in the name field is OK's: no row is added. (The structs window that runs the
    // dialog checks the struct at OK.)
    QTest::keyClick(editor.nameEdit(), Qt::Key_Return);
    EXPECT_EQ(table->rowCount(), 2);
    EXPECT_EQ(editor.result(), QDialog::Accepted);
    editor.show();
    // Space on a row's "X" removes it.
    table->setCurrentCell(0, 2);
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Space);
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 1)->text(), "y");
    EXPECT_EQ(table->item(0, 2)->data(Qt::AccessibleTextRole).toString(), "Remove field");
}

// A field removed with the keys leaves the user on the field after it (before it, after the
// last), on its "X": a second Space removes that one, never the first field.
TEST_F(StructDialogsTest, RemovingAFieldLeavesTheKeysOnTheNextOne) {
    struct Case {
        int removed;
        QStringList left;
        int current;
        QStringList afterSecond;
    };
    const Case cases[] = {
        {1, {"a", "c"}, 1, {"a"}}, {2, {"a", "b"}, 1, {"a"}}, {0, {"b", "c"}, 0, {"c"}}};
    for (const Case& c : cases) {
        StructDefinitionCreator editor(window, nullptr, &store, window->typeList());
        editor.show();
        QApplication::setActiveWindow(&editor);
        QTableWidget* table = editor.table();
        editor.addButton()->click();
        editor.addButton()->click();
        const QStringList names = {"a", "b", "c"};
        for (int row = 0; row < 3; ++row) {
            table->item(row, 1)->setText(names[row]);
        }
        auto fieldNames = [table] {
            QStringList found;
            for (int row = 0; row < table->rowCount(); ++row) {
                found << table->item(row, 1)->text();
            }
            return found;
        };
        table->setFocus();
        table->setCurrentCell(c.removed, 2);
        QTest::keyClick(table, Qt::Key_Space);
        EXPECT_EQ(fieldNames(), c.left) << c.removed;
        EXPECT_EQ(table->currentRow(), c.current) << c.removed;
        EXPECT_EQ(table->currentColumn(), 2) << c.removed;
        EXPECT_EQ(editor.currentRow(), c.current) << c.removed;
        EXPECT_EQ(editor.fieldNameEdit()->text(), c.left[c.current]) << c.removed;
        QTest::keyClick(table, Qt::Key_Return);
        EXPECT_EQ(fieldNames(), c.afterSecond) << c.removed;
    }
}

TEST_F(StructDialogsTest, RowsMoveAndFieldNamesAreKeptAsTyped) {
    StructDefinitionCreator editor(window, nullptr, &store, window->typeList());
    QTableWidget* table = editor.table();
    editor.addButton()->click();
    emit table->cellClicked(1, 0);
    editor.typeBox()->setCurrentText("int");
    QTest::keyClicks(editor.fieldNameEdit(), "x,z.1_");
    EXPECT_EQ(table->item(1, 0)->text(), "int");
    EXPECT_EQ(table->item(1, 1)->text(), "x,z.1_");
    EXPECT_TRUE(editor.fieldNameProblem()->isHidden());

    editor.upButton()->click();
    EXPECT_EQ(editor.currentRow(), 0);
    EXPECT_EQ(table->item(0, 0)->text(), "int");
    EXPECT_EQ(table->item(1, 0)->text(), "char");
    editor.upButton()->click(); // already first
    EXPECT_EQ(table->item(0, 0)->text(), "int");
    editor.downButton()->click();
    EXPECT_EQ(editor.currentRow(), 1);
    EXPECT_EQ(table->item(1, 1)->text(), "x,z.1_");

    emit table->cellClicked(0, 0);
    QTest::keyClicks(editor.fieldNameEdit(), "indices[257]");
    EXPECT_EQ(table->item(0, 1)->text(), "indices[257]");
    EXPECT_FALSE(editor.fieldNameProblem()->isHidden());
    const QString why = "'[' cannot be part of a field name (letters, digits, '_', '.' and ',' "
                        "only): describe an array as a nested struct with a field for each element";
    EXPECT_EQ(editor.fieldNameProblem()->text(), "Not a field name: " + why);
    editor.nameEdit()->setText("K");
    std::string refusal;
    try {
        std::unique_ptr<VornakStructDefinition, void (*)(VornakStructDefinition*)> made(
            editor.getDefiniton(), [](VornakStructDefinition* d) { d->Release(true); });
    } catch (const KitError& text) {
        refusal = text.text();
    }
    EXPECT_EQ(refusal, "Field #0 is named 'indices[257]', but " + why.toStdString());
    emit table->cellClicked(1, 0);
    EXPECT_TRUE(editor.fieldNameProblem()->isHidden());
    emit table->cellClicked(0, 0);
    EXPECT_FALSE(editor.fieldNameProblem()->isHidden());
    editor.fieldNameEdit()->clear();
    QTest::keyClicks(editor.fieldNameEdit(), "b x");
    EXPECT_EQ(editor.fieldNameProblem()->text(),
              "Not a field name: ' ' cannot be part of a field name (letters, digits, '_', '.' "
              "and ',' only)");

    // A struct name is kept as typed too: the kernel knows the struct by it, so it is an
    // identifier that names no built-in type; what it cannot be is named while it is typed and
    // the name is refused at OK, never dropped.
    const QString only = " cannot be part of a struct name (letters, digits and '_' only)";
    const std::vector<std::pair<QString, QString>> names = {
        {"W#8", "'#'" + only},
        {"W 1$0;x", "' '" + only},
        {"S[2]", "'['" + only},
        {"K,1", "','" + only},
        {"v.x", "'.'" + only},
        {"1S", "a struct name cannot begin with a digit"},
        {"int", "'int' is a built-in type"},
        {"float4", "'float4' is a built-in type"},
        {"bool", "'bool' is a built-in type"},
        {"image2d_t", "'image2d_t' is a built-in type or a word of OpenCL C"},
        {"struct", "'struct' is a built-in type or a word of OpenCL C"},
        {QString(101, 'n'), "a struct name has at most 100 characters"},
    };
    for (const auto& [typed, reason] : names) {
        SCOPED_TRACE(typed.toStdString());
        editor.nameEdit()->clear();
        EXPECT_TRUE(editor.nameProblem()->isHidden());
        QTest::keyClicks(editor.nameEdit(), typed);
        EXPECT_EQ(editor.nameEdit()->text(), typed);
        EXPECT_FALSE(editor.nameProblem()->isHidden());
        EXPECT_EQ(editor.nameProblem()->text(), "Not a struct name: " + reason);
        std::string refused;
        try {
            std::unique_ptr<VornakStructDefinition, void (*)(VornakStructDefinition*)> made(
                editor.getDefiniton(), [](VornakStructDefinition* d) { d->Release(true); });
        } catch (const KitError& text) {
            refused = text.text();
        }
        EXPECT_EQ(refused,
                  "The struct is named '" + typed.toStdString() + "', but " + reason.toStdString());
    }
    for (const char* name : {"K_1", "_S", "int_pair", "float5", "Int"}) {
        editor.nameEdit()->setText(name);
        EXPECT_TRUE(editor.nameProblem()->isHidden()) << name;
    }

    table->clearSelection();
    EXPECT_FALSE(editor.typeBox()->isEnabled() || editor.fieldNameEdit()->isEnabled());
    EXPECT_TRUE(editor.fieldNameProblem()->isHidden());
    EXPECT_EQ(editor.typeBox()->currentIndex(), -1);
    EXPECT_TRUE(editor.addButton()->isEnabled());
    EXPECT_EQ(table->item(1, 0)->text(), "int"); // clearing the box writes nothing
}

TEST(TypeDetailsTest, TableRowsAreCopiedAndOtherNamesAreStructs) {
    StructCreator::GetInstance(nullptr);
    std::unique_ptr<DataTypesDetailsStruct> row(StructCreator::getTypeDetailsByString("uint3"));
    EXPECT_EQ(row->name, "uint3");
    EXPECT_EQ(row->primitive, VORNAK_UINT);
    EXPECT_EQ(row->width, 3);
    EXPECT_NE(row.get(), StructCreator::DataTypesDetails()[33]);
    std::unique_ptr<DataTypesDetailsStruct> other(StructCreator::getTypeDetailsByString("half2"));
    EXPECT_EQ(other->name, "half2");
    EXPECT_EQ(other->primitive, VORNAK_STRUCT);
    EXPECT_EQ(other->width, 1);
}

} // namespace
} // namespace variablestest
