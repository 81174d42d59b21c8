// ArgumentEditors.cpp - the cells of the argument tables: a by-value value (with the struct value
// dialog) and a __local buffer's size.
#include "arguments/ArgumentEditors.h"

#include "arguments/ArgumentBinding.h"

#include "variables/VariableStore.h"

#include "common/KitError.h"
#include "engine/VornakStructDefinition.h"

#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace Zavik::OpenCL::Tools {

// This is real cell text, not a Qt placeholder, so text() returns it; code reading the size must
// compare with it to recognise a cell without one.
const QString LocalBufferSizePlaceholder = "Please enter size for the buffer";

namespace {

// Numbers of digits and points, each with an optional leading "-", separated by single commas.
const char* const kValuePattern = "-{0,1}[.0-9]+(,(-{0,1})[.0-9]+)*";

bool IsConfirmKey(const QKeyEvent* event) {
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

// The types of the plain fields at every depth, in expanded field order (that of
// getDefinitionAsStringExpanded).
void AppendPlainFieldTypes(const VornakStructDefinition& definition,
                           std::vector<const DataTypesDetailsStruct*>& types) {
    const std::vector<DataTypesDetailsStruct*>& fields = definition.FieldTypes();
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i]->primitive != VORNAK_STRUCT) {
            // A struct field adds its own fields in its place and no entry for itself, which keeps
            // the list in step with the expanded definition the dialog pairs it with.
            types.push_back(fields[i]);
        } else if (const VornakStructDefinition* sub =
                       definition.getSubStructDefinition(static_cast<unsigned>(i))) {
            AppendPlainFieldTypes(*sub, types);
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// By-value cell editor

UniformLineEdit::UniformLineEdit(QWidget* parent, const ArgumentShape& shape,
                                 unsigned long position, const VariableStore* variables)
    : QLineEdit(parent), mShape(shape), mType(QString::fromStdString(shape.element)),
      mPosition(position), mVariables(variables) {
    // The validator limits typing only; setText bypasses it, so a struct's text with its "|"
    // separators can still be put into the cell.
    setValidator(new QRegularExpressionValidator(QRegularExpression(kValuePattern), this));
    // setText triggers this as well, so a value parsed from an earlier text is never returned by
    // value().
    connect(this, &QLineEdit::textChanged, this, [this] { mValue.reset(); });
}

// Flattens a struct's fields into one list: "1,2|3" becomes "1,2,3".
QString UniformLineEdit::getCombinedText() const {
    QString combined = text();
    return combined.replace("|", ",");
}

// Parsed on first use after a change and then kept. The reference is good only until the text
// changes, because textChanged resets mValue.
const ArgumentValue& UniformLineEdit::value() const {
    if (!mValue) {
        mValue = ArgumentValue(getCombinedText().toStdString());
    }
    return *mValue;
}

bool UniformLineEdit::IsStructType() const {
    return mShape.primitive == VORNAK_STRUCT;
}

void UniformLineEdit::completeLineData() {
    ArgumentValue completed = value().filledTo(mShape.width);
    if (completed.text() != value().text()) {
        setText(QString::fromStdString(completed.text()));
        // Stored after setText, whose textChanged has just reset mValue; the other way round the
        // completed value would be lost.
        mValue = std::move(completed);
    }
}

void UniformLineEdit::showGetter() {
    if (!IsStructType() || mGetter == nullptr) {
        return;
    }
    // A refused entry runs the same dialog again, so what was typed in its fields is kept. The
    // loop ends with a complete set of values or with a cancel.
    while (mGetter->exec() == QDialog::Accepted) {
        try {
            // Read before setText, so that a missing field throws while the cell still holds its
            // earlier text.
            const QString values = mGetter->getValuesAsString();
            setText(values);
            emit doneEditingTableLine(this);
            return;
        } catch (const KitError& error) {
            QMessageBox::critical(this, "Error!", QString::fromStdString(error.text()),
                                  QMessageBox::Ok);
        }
    }
}

void UniformLineEdit::mousePressEvent(QMouseEvent* event) {
    if (!IsStructType()) {
        // The press only completes the value; it neither moves the cursor nor selects.
        completeLineData();
        return;
    }
    // The dialog runs modally inside this call, so the base class handles the press only after it
    // has closed.
    openGetter();
    QLineEdit::mousePressEvent(event);
}

void UniformLineEdit::openGetter() {
    try {
        // Built before the old dialog is deleted: if the constructor throws, mGetter still points
        // to a live object. The cell's current text fills the fields.
        auto* getter = new StructUniformGetter(
            VariableStore::FindStruct(mVariables, mType.toStdString()), text(), this);
        delete mGetter;
        mGetter = getter;
        showGetter();
    } catch (const KitError& error) {
        QMessageBox::critical(this, "Error!", QString::fromStdString(error.text()),
                              QMessageBox::Ok);
        // Without a definition the text cannot be split into fields, so the cell is emptied, which
        // also resets the parsed value.
        clear();
    }
}

void UniformLineEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    finishEditing();
}

// Return and Enter take the value at once, as leaving the cell does: a value that waits for the
// focus to move is missed by the autosave in between. The key is still passed on, so that a
// dialog holding the editor gets its default button.
void UniformLineEdit::keyPressEvent(QKeyEvent* event) {
    // F2 opens a struct's value dialog from the keyboard, as a press does.
    if (event->key() == Qt::Key_F2 && event->modifiers() == Qt::NoModifier && IsStructType()) {
        openGetter();
        return;
    }
    if (IsConfirmKey(event)) {
        finishEditing();
    }
    QLineEdit::keyPressEvent(event);
}

// A struct's value is announced by showGetter once its dialog is accepted, so leaving the cell
// does nothing for it. For other types the value is completed first, and receivers of the signal
// read the completed text.
void UniformLineEdit::finishEditing() {
    if (IsStructType()) {
        return;
    }
    completeLineData();
    emit doneEditingTableLine(this);
}

// ---------------------------------------------------------------------------------------------
// Struct value dialog

StructUniformGetter::StructUniformGetter(VornakStructDefinition* definition, const QString& values,
                                         QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint), mDefinition(definition) {
    // Checked before the definition is used; openGetter catches the error and shows it.
    if (definition == nullptr) {
        throw KitError("Failed to find struct definition");
    }
    mGrid = new QGridLayout(this);
    // Entries are separated by "#", and each is a path and a field name separated by "$". They are
    // matched with the types by position, hence the loop's bound on both lists.
    const QStringList entries =
        QString::fromStdString(definition->getDefinitionAsStringExpanded(""))
            .split("#", Qt::SkipEmptyParts);
    const QStringList valueList = values.split("|", Qt::SkipEmptyParts);
    std::vector<const DataTypesDetailsStruct*> types;
    AppendPlainFieldTypes(*definition, types);
    for (int i = 0; i < entries.size() && static_cast<size_t>(i) < types.size(); ++i) {
        const QStringList pathAndField = entries[i].split("$", Qt::KeepEmptyParts);
        const QString path = pathAndField.value(0);
        const QString field = pathAndField.value(1);
        // A plain field's editor is made as that of an argument of the field's type.
        const ArgumentShape shape = ShapeOfArgument(types[static_cast<size_t>(i)]->name, false);
        auto* editor = new UniformLineEdit(this, shape, static_cast<unsigned long>(i));
        // The field's name names its editor.
        auto* fieldLabel = new QLabel(field, this);
        fieldLabel->setBuddy(editor);
        mGrid->addWidget(new QLabel(path, this), i, 0);
        mGrid->addWidget(fieldLabel, i, 1);
        mGrid->addWidget(editor, i, 2);
        // With fewer values than fields the remaining editors stay empty, and getValuesAsString
        // refuses them until they are filled.
        if (i < valueList.size()) {
            editor->setText(valueList[i]);
        }
        mFieldEditors.append(editor);
    }
    mDoneButton = new QPushButton("Done", this);
    // Return in a field editor first completes that field's value, then reaches the dialog and
    // presses this button.
    mDoneButton->setDefault(true);
    mCancelButton = new QPushButton("Cancel", this);
    connect(mDoneButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(mCancelButton, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(mDoneButton);
    buttons->addWidget(mCancelButton);
    // The row after the last field, across all three columns.
    mGrid->addLayout(buttons, static_cast<int>(entries.size()), 0, 1, 3);
    setWindowTitle(QString::fromStdString(definition->Name()));
}

// Joins the fields in the order the constructor made them and in the form it reads, so the result
// can be passed back in as `values`: fields "1,2" and "3" give "1,2|3".
QString StructUniformGetter::getValuesAsString() const {
    QString values;
    for (const UniformLineEdit* editor : mFieldEditors) {
        if (editor->text().isEmpty()) {
            throw KitError("Please fill all fields.");
        }
        values += editor->text() + "|";
    }
    values.chop(1);
    return values;
}

// ---------------------------------------------------------------------------------------------
// __local size cell editor

LocalBufferLineEdit::LocalBufferLineEdit(QWidget* parent, const ArgumentBinding& argument,
                                         unsigned long position)
    : QLineEdit(parent), mPosition(position), mShape(argument.shape),
      mElementType(argument.shape.valueType), mAccessQualifier(argument.accessQualifier),
      mBufferName("__Temp__Local__Buffer__For__" + argument.name) {
    setText(LocalBufferSizePlaceholder);
}

void LocalBufferLineEdit::focusInEvent(QFocusEvent* event) {
    // Cleared before the base class handles the focus, so the user types into an empty cell
    // instead of into the prompt.
    if (text() == LocalBufferSizePlaceholder) {
        clear();
    }
    QLineEdit::focusInEvent(event);
}

void LocalBufferLineEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // Restored before the signal, so a receiver that reads the text after a focus loss finds the
    // prompt, not an empty string.
    if (text().isEmpty()) {
        setText(LocalBufferSizePlaceholder);
    }
    // Sent on every loss of focus, even when the size is unchanged, so receivers must cope with
    // repeats.
    emit doneEditingTableLine(this);
}

void LocalBufferLineEdit::keyPressEvent(QKeyEvent* event) {
    // The prompt is not put back here: Return in an emptied cell sends the signal with an empty
    // text, so receivers meet both forms of "no size".
    if (IsConfirmKey(event)) {
        emit doneEditingTableLine(this);
    }
    QLineEdit::keyPressEvent(event);
}

} // namespace Zavik::OpenCL::Tools
