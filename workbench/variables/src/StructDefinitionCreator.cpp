// StructDefinitionCreator.cpp - the dialog that edits one user struct.
#include "variables/StructDefinitionCreator.h"

#include "NameProblem.h"
#include "engine/VornakStructDefinition.h"
#include "variables/StructCreator.h"
#include "variables/VariableStore.h"

#include "common/KitError.h"
#include "support/CellKeys.h"

#include <QComboBox>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

namespace {

// A picture alone tells an assistive tool nothing: the button is named, and its name is its tip.
QPushButton* IconButton(QWidget* parent, const char* icon, const QString& name) {
    auto* button = new QPushButton(QIcon(icon), QString(), parent);
    button->setFixedWidth(50);
    button->setAccessibleName(name);
    button->setToolTip(name);
    return button;
}

// Besides giving the field a visible caption, the buddy link ties the label to its field, so that
// the field can be announced under that text. The field must therefore exist before its label,
// which is why layOut runs after makeControls.
QLabel* LabelFor(QWidget* parent, const QString& text, QWidget* field) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(field);
    return label;
}

QString FieldNameProblem(const QString& name) {
    return NameProblem(name, QStringLiteral("field name"));
}

// The column of each row's "X".
constexpr int kRemoveColumn = 2;

} // namespace

// The steps depend on their order: layOut places what makeControls made, and connectEdits comes
// before addType so that selecting the first row is handled like any later selection. With a null
// definition the dialog starts with one unnamed char field; otherwise showDefinition replaces that
// row. The definition and the store are used again in getDefiniton, so both must still be alive
// when it is called.
StructDefinitionCreator::StructDefinitionCreator(QWidget* parent,
                                                 VornakStructDefinition* definition,
                                                 VariableStore* store, const QStringList& typeNames)
    : FormDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint), mStore(store) {
    makeControls(typeNames);
    layOut();
    connectEdits();
    addType();
    setWindowTitle("Struct Definition");
    if (definition != nullptr) {
        showDefinition(*definition);
    }
}

void StructDefinitionCreator::makeControls(const QStringList& typeNames) {
    mNameEdit = new QLineEdit(this);
    mNameProblem = ProblemLabel(this);
    mFieldNameEdit = new QLineEdit(this);
    mFieldNameProblem = ProblemLabel(this);
    mAddButton = IconButton(this, ":/images/plus.png", QStringLiteral("Add field"));
    mUpButton = IconButton(this, ":/images/up.png", QStringLiteral("Move field up"));
    mDownButton = IconButton(this, ":/images/down.png", QStringLiteral("Move field down"));
    mOkButton = new QPushButton("OK", this);
    // Return in a field accepts the struct; it never adds an empty field.
    mOkButton->setDefault(true);
    mCancelButton = new QPushButton("Cancel", this);
    // The new field is named next: the keys go where its name is typed.
    connect(mAddButton, &QPushButton::clicked, this, [this] {
        addType();
        mFieldNameEdit->setFocus(Qt::OtherFocusReason);
    });
    connect(mUpButton, &QPushButton::clicked, this, &StructDefinitionCreator::moveTypeUp);
    connect(mDownButton, &QPushButton::clicked, this, &StructDefinitionCreator::moveTypeDown);
    connect(mOkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(mCancelButton, &QPushButton::clicked, this, &QDialog::reject);

    mTable = new QTableWidget(0, 3, this);
    mTable->setHorizontalHeaderLabels({"Type", "Name", ""});
    mTable->setAccessibleName("Struct Types");
    mTable->horizontalHeader()->setStretchLastSection(true);
    // Wide enough for a vector type, a field name and the row's "X" side by side.
    mTable->setMinimumWidth(mTable->fontMetrics().averageCharWidth() * 32);
    mTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    // A row's "X" removes it from the keyboard as a click does.
    ActOnCellKeys(mTable, [this](const QModelIndex& cell) {
        if (cell.column() != kRemoveColumn) {
            return false;
        }
        deleteRow(cell.row(), cell.column());
        return true;
    });
    mTypeBox = new QComboBox(this);
    mTypeBox->addItems(typeNames);
    // Through the form in the order it reads: the name, the fields, the chosen field's type and
    // name, the buttons beside the fields, OK and Cancel.
    QWidget* const order[] = {mNameEdit,  mTable,      mTypeBox,  mFieldNameEdit, mUpButton,
                              mAddButton, mDownButton, mOkButton, mCancelButton};
    // Tab order is set pair by pair, so the loop starts at 1 and links each widget to the one
    // before it: nine widgets give eight links. A new control has to be put into the array at its
    // reading position, or it falls outside this chain.
    for (size_t i = 1; i < std::size(order); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }
}

// Only arranges widgets that makeControls has already created. The inner layouts are made without
// a parent and get one when they are added to the outer layout, which is installed on the dialog
// itself.
void StructDefinitionCreator::layOut() {
    auto* nameRow = new QHBoxLayout();
    nameRow->addWidget(LabelFor(this, "Struct Name:", mNameEdit));
    nameRow->addWidget(mNameEdit);
    auto* controls = new QVBoxLayout();
    controls->addWidget(LabelFor(this, "Choose Type:", mTypeBox));
    controls->addWidget(mTypeBox);
    controls->addWidget(LabelFor(this, "Fill Name:", mFieldNameEdit));
    controls->addWidget(mFieldNameEdit);
    controls->addWidget(mFieldNameProblem);
    controls->addStretch();
    controls->addWidget(mUpButton);
    controls->addWidget(mAddButton);
    controls->addWidget(mDownButton);
    auto* fieldsRow = new QHBoxLayout();
    fieldsRow->addWidget(LabelFor(this, "Struct Types:", mTable), 0, Qt::AlignTop);
    fieldsRow->addWidget(mTable);
    fieldsRow->addLayout(controls);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(mOkButton);
    buttons->addWidget(mCancelButton);
    // What to do about a member whose type the list does not offer.
    auto* help = new QLabel(
        QStringLiteral("Each field takes a type of the list: a built-in type or another struct. "
                       "Describe a member the list has no type for with types it has: an array "
                       "as a nested struct with a field for each element (int a[3] as a struct "
                       "of three int fields), a one-byte bool as uchar."),
        this);
    help->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(nameRow);
    layout->addWidget(mNameProblem);
    layout->addLayout(fieldsRow);
    layout->addWidget(help);
    layout->addLayout(buttons);
}

void StructDefinitionCreator::connectEdits() {
    // A click reports its column too, and deleteRow uses it to tell a removal from a mere choice
    // of row. The handlers below pass only a row and go through saveClickedRow, so they can never
    // remove anything.
    connect(mTable, &QTableWidget::cellClicked, this, &StructDefinitionCreator::deleteRow);
    // The type box and the name field edit the row the user is on, however it was chosen.
    connect(mTable, &QTableWidget::currentCellChanged, this, [this](int row) {
        if (row >= 0) {
            saveClickedRow(row);
        }
    });
    connect(mTable->verticalHeader(), &QHeaderView::sectionClicked, this,
            &StructDefinitionCreator::saveClickedRow);
    connect(mTable, &QTableWidget::itemSelectionChanged, this,
            &StructDefinitionCreator::clearControlData);
    connect(mTypeBox, &QComboBox::currentIndexChanged, this,
            [this](int) { setFieldTypeInRow(mTypeBox->currentText()); });
    // textEdited fires only for the user's own typing, not for setText or clear. Loading a row
    // into the field therefore does not write back into the table. The struct name below uses
    // textChanged instead, so a name set by showDefinition is checked as well.
    connect(mFieldNameEdit, &QLineEdit::textEdited, this,
            &StructDefinitionCreator::setFieldNameInRow);
    connect(mNameEdit, &QLineEdit::textChanged, this, [this](const QString& name) {
        ShowProblem(mNameProblem, QStringLiteral("Not a struct name: "), StructNameProblem(name));
    });
}

// Runs after addType, since it counts on exactly one placeholder row at index 0. Each field is
// appended at its own index, which keeps the table in the order of the definition, and the last
// field ends up as the current one.
void StructDefinitionCreator::showDefinition(VornakStructDefinition& definition) {
    mNameEdit->setText(QString::fromStdString(definition.Name()));
    // The definition's fields take the place of the new struct's first row.
    mTable->removeRow(0);
    const std::vector<std::string>& names = definition.FieldNames();
    const std::vector<DataTypesDetailsStruct*>& types = definition.FieldTypes();
    // Stops at the shorter of the two lists, so a name without a type, or a type without a name,
    // is never read past the end: three names with two types give two rows.
    for (size_t field = 0; field < names.size() && field < types.size(); ++field) {
        addRowToTable(static_cast<uint>(field), QString::fromStdString(types[field]->name),
                      QString::fromStdString(names[field]));
        saveClickedRow(static_cast<int>(field));
    }
    // From here on getDefiniton updates this object in place instead of creating a new one. The
    // pointer is also what the check for a taken name receives as the definition being edited.
    mEditedDefinition = &definition;
}

StructDefinitionCreator::~StructDefinitionCreator() = default;

// The row must be at most the current row count, and rows at or below it shift down. All three
// cells are filled before selectRow, because the selection makes that row current and its handler
// reads the type and name items at once; with empty cells it would dereference null.
void StructDefinitionCreator::addRowToTable(uint row, QString type, QString name) {
    const int at = static_cast<int>(row);
    mTable->insertRow(at);
    auto* typeItem = new QTableWidgetItem(type);
    typeItem->setFont(QFont("Courier New"));
    mTable->setItem(at, 0, typeItem);
    mTable->setItem(at, 1, new QTableWidgetItem(name));
    auto* remove = new QTableWidgetItem(QIcon(":images/cancel.png"), QString());
    remove->setData(Qt::AccessibleTextRole, QStringLiteral("Remove field"));
    remove->setToolTip(QStringLiteral("Remove field"));
    mTable->setItem(at, 2, remove);
    mTable->setColumnWidth(2, 32);
    mTable->selectRow(at);
    mTable->resizeColumnsToContents();
}

void StructDefinitionCreator::addType() {
    // The current row count is the index just past the last row, so the field is appended: with
    // two rows it goes to index 2. After the insertion that same row is rowCount() - 1, which is
    // what the next line loads.
    addRowToTable(static_cast<uint>(mTable->rowCount()), "char", "");
    saveClickedRow(mTable->rowCount() - 1);
}

// Does two jobs, chosen by the column. The remove column deletes the row and then loads its
// neighbour; any other column makes the row current and copies its type and name into the editing
// controls. The second job leaves the table's text unchanged.
void StructDefinitionCreator::deleteRow(int row, int col) {
    if (col == kRemoveColumn) {
        mTable->removeRow(row);
        // The user stays where the removed field was: on the next one, or the previous one
        // after the last, never back at the first.
        const int next = std::min(row, mTable->rowCount() - 1);
        if (next >= 0) {
            mTable->setCurrentCell(next, col);
            // The table may have moved its current cell there itself while removing the row,
            // without a signal: the box and the field are told here.
            saveClickedRow(next);
        }
        return;
    }
    if (row < 0 || row >= mTable->rowCount()) {
        return;
    }
    for (QWidget* widget :
         std::initializer_list<QWidget*>{mTypeBox, mFieldNameEdit, mUpButton, mDownButton}) {
        widget->setEnabled(true);
    }
    mCurrentRow = row;
    const int index =
        mTypeBox->findText(mTable->item(row, 0)->text(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    // Changing the index fires currentIndexChanged, which would write the box's text into the row.
    // The flag stops that, and it matters most when the type is not in the list: the box then
    // shows its first entry while the row keeps its real type. It is cleared again here because an
    // unchanged index sends no signal, and a flag left set would swallow the user's next choice.
    mProgrammaticChange = true;
    mTypeBox->setCurrentIndex(index < 0 ? 0 : index);
    mProgrammaticChange = false;
    mFieldNameEdit->setText(mTable->item(row, 1)->text());
    showFieldNameProblem(mFieldNameEdit->text());
}

// Loads the row into the controls and saves nothing: column 0 selects the branch of deleteRow that
// does not remove.
void StructDefinitionCreator::saveClickedRow(int row) {
    deleteRow(row, 0);
}

// Called on each change of selection, but acts only when nothing is selected. The controls are
// emptied and disabled, so no edit can land in a row the user no longer sees as chosen. The
// current row number is left as it was, which is why the edit and move methods check it against
// the table's size.
void StructDefinitionCreator::clearControlData() {
    if (!mTable->selectedItems().isEmpty()) {
        return;
    }
    mProgrammaticChange = true;
    // Index -1 makes the box's text empty. Without the flag around it, that empty text would
    // replace the type of the row last loaded.
    mTypeBox->setCurrentIndex(-1);
    mProgrammaticChange = false;
    mFieldNameEdit->clear();
    showFieldNameProblem(QString());
    for (QWidget* widget :
         std::initializer_list<QWidget*>{mTypeBox, mFieldNameEdit, mUpButton, mDownButton}) {
        widget->setEnabled(false);
    }
}

void StructDefinitionCreator::setFieldTypeInRow(QString type) {
    // A removed row may leave the current row behind the table's end.
    if (!mProgrammaticChange && mCurrentRow >= 0 && mCurrentRow < mTable->rowCount()) {
        mTable->item(mCurrentRow, 0)->setText(type);
    }
    mProgrammaticChange = false;
    mTable->resizeColumnsToContents();
}

void StructDefinitionCreator::setFieldNameInRow(QString name) {
    if (mCurrentRow >= 0 && mCurrentRow < mTable->rowCount()) {
        mTable->item(mCurrentRow, 1)->setText(name);
    }
    showFieldNameProblem(name);
    mTable->resizeColumnsToContents();
}

void StructDefinitionCreator::showFieldNameProblem(const QString& name) {
    ShowProblem(mFieldNameProblem, QStringLiteral("Not a field name: "), FieldNameProblem(name));
}

// Exchanges the texts and leaves the items in place. Column 2 is skipped because its cell is the
// same in every row. Both rows must exist and have their items set.
void StructDefinitionCreator::swapRows(int first, int second) {
    for (int column = 0; column < 2; ++column) {
        const QString text = mTable->item(first, column)->text();
        mTable->item(first, column)->setText(mTable->item(second, column)->text());
        mTable->item(second, column)->setText(text);
    }
}

// Row 0 has nowhere to go, and a row number past the end is ignored. The texts are swapped and the
// number lowered before selectRow, whose handler then loads the moved field from its new place:
// with fields a, b, c and c current, row 2 becomes row 1 and the table reads a, c, b.
void StructDefinitionCreator::moveTypeUp() {
    if (mCurrentRow > 0 && mCurrentRow < mTable->rowCount()) {
        swapRows(mCurrentRow, mCurrentRow - 1);
        --mCurrentRow;
        mTable->selectRow(mCurrentRow);
    }
}

void StructDefinitionCreator::moveTypeDown() {
    if (mCurrentRow >= 0 && mCurrentRow < mTable->rowCount() - 1) {
        swapRows(mCurrentRow, mCurrentRow + 1);
        ++mCurrentRow;
        mTable->selectRow(mCurrentRow);
    }
}

// Turns the table into a definition, or throws KitError with a message for the user. All checks
// come before the update or creation, so a rejected form leaves an edited definition as it was.
// When creating, the result is a new object that the caller must own; when editing, it is the same
// pointer the dialog was given, which must not be taken as a second object.
VornakStructDefinition* StructDefinitionCreator::getDefiniton() {
    const std::string name = mNameEdit->text().toStdString();
    if (name.empty()) {
        throw KitError("Struct must have a name\nStruct not added");
    }
    const QString nameProblem = StructNameProblem(mNameEdit->text());
    if (!nameProblem.isEmpty()) {
        throw KitError("The struct is named '" + name + "', but " + nameProblem.toStdString());
    }
    if (mTable->rowCount() == 0) {
        throw KitError("Struct must have at least one field\nStruct not added");
    }
    std::vector<std::string> fieldNames;
    // Owns the type records while the function runs, so they are freed on return and also when a
    // later check throws. fieldTypes holds plain pointers to the same records in row order and is
    // valid only as long as this vector.
    std::vector<std::unique_ptr<DataTypesDetailsStruct>> ownedTypes;
    std::vector<DataTypesDetailsStruct*> fieldTypes;
    for (int row = 0; row < mTable->rowCount(); ++row) {
        const std::string type = mTable->item(row, 0)->text().toStdString();
        const std::string field = mTable->item(row, 1)->text().toStdString();
        if (field.empty()) {
            throw KitError("Field #" + std::to_string(row) + " of type '" + type +
                           "' must have a name");
        }
        const QString problem = FieldNameProblem(mTable->item(row, 1)->text());
        if (!problem.isEmpty()) {
            throw KitError("Field #" + std::to_string(row) + " is named '" + field + "', but " +
                           problem.toStdString());
        }
        ownedTypes.emplace_back(StructCreator::getTypeDetailsByString(type));
        fieldTypes.push_back(ownedTypes.back().get());
        fieldNames.push_back(field);
    }
    // Compares the names exactly, case included, and skips a field against itself. The lowest
    // matching pair is reported: for x, y, x the loop stops at j = 0 and k = 2. The numbers are
    // row indexes counted from 0.
    for (size_t j = 0; j < fieldNames.size(); ++j) {
        for (size_t k = 0; k < fieldNames.size(); ++k) {
            if (j != k && fieldNames[j] == fieldNames[k]) {
                throw KitError("Field #" + std::to_string(j) + " and field #" + std::to_string(k) +
                               " have the same name\nThis is not allowed");
            }
        }
    }
    // Gets one entry for each struct-typed field, in field order and with repeats: fields of types
    // int, Point, Point give two entries that point to the same definition. Code that pairs them
    // with fields must skip the primitive ones in the same way.
    std::vector<VornakStructDefinition*> subStructs;
    for (const DataTypesDetailsStruct* type : fieldTypes) {
        if (type->primitive != VORNAK_STRUCT) {
            continue;
        }
        VornakStructDefinition* sub = VariableStore::FindStruct(mStore, type->name);
        if (sub == nullptr) {
            throw KitError("Failed to get struct definition: struct name wasn't found");
        }
        subStructs.push_back(sub);
    }
    // Without a store this check is passed over, so a new struct can still be built. An edit
    // cannot, since the update below goes through the store.
    if (mStore != nullptr && mStore->isStructNameTaken(name, mEditedDefinition)) {
        throw KitError("Struct already exists.");
    }
    // The definition keeps copies of the type records.
    if (mEditedDefinition != nullptr) {
        if (mStore == nullptr ||
            !mStore->updateStruct(mEditedDefinition, name, fieldNames, fieldTypes, subStructs)) {
            throw KitError("Failed to get struct definition: struct name wasn't found");
        }
        return mEditedDefinition;
    }
    return new VornakStructDefinition(name, fieldNames, fieldTypes, subStructs);
}

} // namespace Zavik::OpenCL::Tools
