/*
 * Shows a kernel's arguments as table rows and carries what the user enters in the last column
 * into the KernelAnalyzerCache. By-value and local buffer arguments get a line editor in that
 * column, while the others get a text cell that opens the variables dialog. The cache is the
 * authority on bindings: rows look their argument up there by row number and current kernel name,
 * and a refused variable makes the cell show again what the cache still holds. The cache and the
 * variable store are held by pointer, and the store should be set before rows are added.
 */
#include "arguments/KernelArgumentTable.h"

#include "arguments/ArgumentBinding.h"
#include "arguments/ArgumentEditors.h"
#include "arguments/ArgumentKind.h"
#include "arguments/KernelAnalyzerCache.h"
#include "arguments/VariableAssignmentText.h"

#include "variables/CachedVariable.h"
#include "variables/VariableCreator.h"
#include "variables/VariableStore.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakStructUniformVariable.h"
#include "engine/VornakUniformVariable.h"

#include "common/KitError.h"
#include "support/CellKeys.h"

#include <QHeaderView>
#include <QIcon>
#include <QIntValidator>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>

#include <optional>

namespace Zavik::OpenCL::Tools {

namespace {

// The order matches the titles in kHeaders and the text array in addArgsToTable. The columns up to
// kName are plain text; kAssigned comes last and is filled according to the argument's kind.
enum Column { kIndex = 0, kMemSpace, kAccess, kType, kName, kAssigned };

// Whether the cache holds a value for the argument that can still be sent: a struct value whose
// definition changed since was made for the fields the struct had then.
bool HoldsCurrentValue(const ArgumentBinding& argument) {
    if (argument.value == nullptr) {
        return false;
    }
    const auto* value =
        dynamic_cast<const VornakStructUniformVariable*>(&argument.value->variable());
    // The cast gives null for a value that is no struct, and such a value stays current. A struct
    // value counts only while it still has its definition.
    return value == nullptr || value->StructDefinition() != nullptr;
}

} // namespace

// Titles are separated by colons and stand in the order of Column, so a new column needs a change
// in both places.
const QString KernelArgumentTable::kHeaders =
    QStringLiteral("Arg #:Memory Space:Access Quailifier:Data Type:Name:Assigned Variable");
const QString KernelArgumentTable::kClickToAssign = QStringLiteral("Click Here To Assign");

// The kernel name is taken as a function and asked for again at each use, so an action on a row
// applies to the kernel that is current at that moment.
KernelArgumentTable::KernelArgumentTable(QTableWidget* table, const Settings& settings,
                                         std::function<std::string()> kernelName, QObject* parent)
    : QObject(parent), mTable(table), mSettings(settings), mKernelName(std::move(kernelName)) {
    // The value cell acts on the keyboard as on a click: a variable's opens the variables
    // dialog, a typed value's takes the keys into its editor.
    ActOnCellKeys(mTable, [this](const QModelIndex& cell) {
        if (cell.column() != kAssigned) {
            return false;
        }
        // An editor in the cell takes precedence over the dialog, as rows with an editor are not
        // assigned by dialog.
        if (QWidget* editor = mTable->cellWidget(cell.row(), kAssigned)) {
            editor->setFocus(Qt::OtherFocusReason);
            return true;
        }
        return assignFromKeyboard(cell.row());
    });
}

// By-value editors are handed the store when addArgsToTable creates them, so set it before adding
// rows.
void KernelArgumentTable::setVariableLists(VariableStore* variables) {
    mVariables = variables;
}

// Appends one row per argument and does not empty the table first. Editors are given the
// argument's index, while binding() takes the row number as the index, so the two agree only if
// the table starts empty: with two rows left in it, argument 0 would land in row 2 and be looked
// up as argument 2.
void KernelArgumentTable::addArgsToTable(const std::vector<ArgumentBinding>& arguments) {
    const std::string kernel = mKernelName();
    // The tab chain starts at the table itself; setCellEditor moves this on with each editor it
    // places.
    mLastEditor = mTable;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const ArgumentBinding& argument = arguments[i];
        const ArgumentKind kind = argument.kind();
        const int row = mTable->rowCount();
        mTable->insertRow(row);
        // The cells show the type as written; editors and kinds follow the type it binds as.
        const QString texts[] = {
            QStringLiteral("%0").arg(i), QString::fromStdString(argument.addressQualifier),
            QString::fromStdString(argument.accessQualifier), QString::fromStdString(argument.type),
            QString::fromStdString(argument.name)};
        for (int column = kIndex; column <= kName; ++column) {
            auto* item = new QTableWidgetItem(texts[column]);
            if (mSettings.kindIcons) {
                if (column == kIndex) {
                    item->setIcon(QIcon(IconOf(kind)));
                }
            } else {
                // Selectable, so that the keys can move the table's current cell onto the row.
                item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            }
            mTable->setItem(row, column, item);
        }
        CachedVariable* bound = argument.variable;
        switch (kind) {
        case ArgumentKind::ByValue: {
            auto* editor = new UniformLineEdit(mTable, argument.shape, i, mVariables);
            connect(editor, &UniformLineEdit::doneEditingTableLine, this,
                    &KernelArgumentTable::autoCompleteUniform);
            // The copied pointer keeps the value alive through this block, even when
            // UnassignVariable below resets the one in the cache.
            if (const std::shared_ptr<BoundValue> value = argument.value) {
                // With the setting on, a value made for an older form of the struct is removed
                // from the cache too, and the editor stays empty. Otherwise the old text is shown.
                if (mSettings.dropChangedStructValues && value->variable().isStructDefChanged()) {
                    mCache->UnassignVariable(kernel, static_cast<unsigned long>(i));
                } else {
                    editor->setText(QString::fromStdString(value->shownText()));
                }
            }
            setCellEditor(row, editor, texts[kName]);
            break;
        }
        case ArgumentKind::LocalBuffer: {
            auto* editor = new LocalBufferLineEdit(mTable, argument, i);
            // The upper bound is the largest 32-bit int, the type QIntValidator works in. The
            // lower bound keeps a size of zero from being accepted.
            editor->setValidator(new QIntValidator(1, 2147483647, editor));
            if (bound != nullptr) {
                // The cast leaves the editor empty if the bound variable is no buffer.
                if (auto* buffer = dynamic_cast<VornakBufferVariable*>(bound->getVariable())) {
                    editor->setText(QString::number(buffer->BufferSize()));
                }
            }
            connect(editor, &LocalBufferLineEdit::doneEditingTableLine, this,
                    &KernelArgumentTable::LocalBufferSizeChanged);
            setCellEditor(row, editor, texts[kName]);
            break;
        }
        // The remaining kinds are bound through the dialog. Their cell has an item and no widget,
        // which is how assignsByDialog tells them apart.
        default: {
            auto* item = new QTableWidgetItem(kClickToAssign);
            if (!mSettings.kindIcons) {
                item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            }
            if (bound != nullptr && bound->getVariable() != nullptr) {
                item->setText(QString::fromStdString(bound->getVariable()->Name()));
            }
            mTable->setItem(row, kAssigned, item);
            if (bound != nullptr && bound->getVariable() != nullptr) {
                // Sent after the item is in the table, so a receiver that looks at the row finds
                // the name there.
                emit memoryObjectBound(bound->getVariable()->Type(), item->text());
            }
            break;
        }
        }
    }
    mTable->resizeColumnsToContents();
    // Sized to contents, the last column would take its editors' narrow hint and clip their
    // texts whenever the table has room to spare: it fills the width left instead.
    mTable->horizontalHeader()->setStretchLastSection(true);
    mTable->horizontalHeader()->setSectionResizeMode(kAssigned, QHeaderView::Stretch);
}

// An unknown category throws before the store is asked, so its message names the type as the cause
// and not a missing variable.
CachedVariable* KernelArgumentTable::GetVariable(const QString& category,
                                                 const QString& name) const {
    const std::string wanted = name.toStdString();
    if (VariableKindNamed(category) == kVariableKindCount) {
        throw KitError("Can't find variable '" + wanted + "' - unknown type");
    }
    // Without a store (a panel not yet given one) no variable is found.
    const QList<CachedVariable*>* list =
        mVariables != nullptr ? mVariables->listOf(category) : nullptr;
    return ListedVariable(list != nullptr ? *list : QList<CachedVariable*>(), category, wanted);
}

// Lets the user choose a variable for the row and binds it. Returns an empty string if the row has
// no binding or takes a typed value, and otherwise the category, even when the dialog is cancelled
// or the binding refused. The return value therefore does not tell whether something was bound.
QString KernelArgumentTable::assignVarToRow(int row, const QPoint* topRight) {
    const ArgumentBinding* argument = binding(row);
    if (argument == nullptr) {
        return QString();
    }
    VariableCreator* dialog = VariableCreator::GetInstance(nullptr);
    dialog->Initialize(mVariables);
    // The kind is copied out here, and the binding pointer is not used after the dialog has run;
    // boundText looks the binding up afresh.
    const ArgumentKind kind = argument->kind();
    if (kind == ArgumentKind::ByValue) {
        return QString();
    }
    const QString category = VariableStore::CategoryOf(kind);
    const std::optional<QString> chosen =
        dialog->chooseVariable(category, !mSettings.disableAssignButton, topRight);
    if (!chosen) {
        return category;
    }
    const QString name = *chosen;
    QTableWidgetItem* cell = mTable->item(row, kAssigned);
    if (cell == nullptr) {
        return category;
    }
    cell->setText(name);
    // The kind of engine variable a plain variable of the argument's kind is.
    const auto type =
        static_cast<EVornakVariableType>(VariableKinds()[VariableKindFor(kind)].tags.front());
    CachedVariable* variable = nullptr;
    try {
        variable = GetVariable(category, name);
    } catch (const KitError& failure) {
        // Nothing new is bound: the cell shows what still is.
        showError(QStringLiteral("Vornak Error"), failure.text());
        cell->setText(boundText(row));
        return category;
    }
    try {
        mCache->AssignVariable(mKernelName(), static_cast<unsigned long>(row), variable);
        // Reached only if the cache took the variable, since a refusal leaves the try block first.
        emit bindingChanged();
    } catch (const KitError& failure) {
        // A refused binding leaves the earlier one in place, and the cell shows it.
        showError(QStringLiteral("Error!"), failure.text());
        cell->setText(boundText(row));
    }
    emit memoryObjectBound(type, name);
    return category;
}

// Puts an editor into the row's last cell, together with an item that carries its text for
// accessibility. Expects the row to exist and mLastEditor to be set, as addArgsToTable does before
// its loop.
void KernelArgumentTable::setCellEditor(int row, QLineEdit* editor, const QString& argumentName) {
    // The item under the editor is what a screen reader reads of the cell: the editor's text.
    auto* cell = new QTableWidgetItem();
    cell->setFlags(mSettings.kindIcons ? cell->flags() : Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    // The lambda keeps a plain pointer to the item. The table owns the item after setItem, so it
    // must not be replaced or removed while the editor can still change its text.
    auto showText = [cell](const QString& text) { cell->setData(Qt::AccessibleTextRole, text); };
    // textChanged reports later changes only, so the text already in the editor is copied once by
    // hand.
    showText(editor->text());
    connect(editor, &QLineEdit::textChanged, this, showText);
    editor->setAccessibleName(argumentName);
    mTable->setItem(row, kAssigned, cell);
    mTable->setCellWidget(row, kAssigned, editor);
    // Tab goes from the table through its editors, row by row, before it leaves the table.
    QWidget::setTabOrder(mLastEditor, editor);
    mLastEditor = editor;
}

// Editor rows have an item as well, so the item alone does not decide; the missing widget does.
bool KernelArgumentTable::assignsByDialog(int row) const {
    return mTable->item(row, kAssigned) != nullptr && mTable->cellWidget(row, kAssigned) == nullptr;
}

// Returns false for rows that are not assigned by dialog. For the others it returns true even if
// the user cancels, as the key has been acted on.
bool KernelArgumentTable::assignFromKeyboard(int row) {
    if (!assignsByDialog(row)) {
        return false;
    }
    const QRect cell = mTable->visualItemRect(mTable->item(row, kAssigned));
    // visualItemRect counts from the viewport, not from the table with its headers, so the
    // viewport has to do the mapping to screen coordinates.
    const QPoint topRight = mTable->viewport()->mapToGlobal(cell.topRight());
    assignVarToRow(row, mSettings.dialogAtCell ? &topRight : nullptr);
    return true;
}

// Finds the row's argument in the cache, with the row number as position. Null covers a missing
// cache, a negative row, an unknown kernel and a row past the last argument. The pointer leads
// into the cache's own list, so use it before the next Update and do not store it.
const ArgumentBinding* KernelArgumentTable::binding(int row) const {
    if (mCache == nullptr || row < 0) {
        return nullptr;
    }
    try {
        const std::vector<ArgumentBinding>& arguments = mCache->GetDetails(mKernelName());
        return static_cast<size_t>(row) < arguments.size() ? &arguments[static_cast<size_t>(row)]
                                                           : nullptr;
    } catch (const KitError&) {
        // No such kernel in the cache: the row has no binding.
        return nullptr;
    }
}

// Reads the name back from the cache and not from the cell, which may already show a choice that
// was refused. Typed values are not looked at here; their rows have editors.
QString KernelArgumentTable::boundText(int row) const {
    const ArgumentBinding* argument = binding(row);
    if (argument == nullptr || argument->variable == nullptr ||
        argument->variable->getVariable() == nullptr) {
        return kClickToAssign;
    }
    return QString::fromStdString(argument->variable->getVariable()->Name());
}

bool KernelArgumentTable::unassignRow(int row) {
    QTableWidgetItem* cell = mTable->item(row, kAssigned);
    const ArgumentBinding* argument = binding(row);
    // assignsByDialog also proves that the cell exists, so the pointer fetched above is used only
    // after this test.
    if (!assignsByDialog(row) || argument == nullptr) {
        return false;
    }
    mCache->UnassignVariable(mKernelName(), argument->name);
    cell->setText(kClickToAssign);
    emit bindingChanged();
    return true;
}

// Null for a row without a widget or with the other kind of editor, as qobject_cast passes null
// through.
LocalBufferLineEdit* KernelArgumentTable::localEditor(int row) const {
    return qobject_cast<LocalBufferLineEdit*>(mTable->cellWidget(row, kAssigned));
}

UniformLineEdit* KernelArgumentTable::uniformEditor(int row) const {
    return qobject_cast<UniformLineEdit*>(mTable->cellWidget(row, kAssigned));
}

// Sends to the cache what stands in the by-value editors but has not been bound yet. Errors are
// not caught here: a KitError goes to the caller, with the rows before the failing one already
// bound. Local buffer rows are skipped, since uniformEditor gives null for them.
void KernelArgumentTable::commitPendingValues() {
    for (int row = 0; row < mTable->rowCount(); ++row) {
        const UniformLineEdit* editor = uniformEditor(row);
        const ArgumentBinding* argument = binding(row);
        if (editor == nullptr || argument == nullptr) {
            continue;
        }
        const ArgumentValue& value = editor->value();
        // An unchanged value is not bound again, so no needless bindingChanged is sent: held "3"
        // and typed "3" is skipped, typed "4" is bound. A struct value that lost its definition is
        // bound anew even if its text is the same.
        if (HoldsCurrentValue(*argument) && argument->value->given().text() == value.text()) {
            continue;
        }
        mCache->AssignVariable(mKernelName(), static_cast<unsigned long>(row), value);
        emit bindingChanged();
    }
}

void KernelArgumentTable::autoCompleteUniform(UniformLineEdit* line) {
    try {
        const ArgumentValue& value = line->value();
        // Emptying the field is how the user takes a value back, so blank text unassigns and is
        // not parsed as a value.
        if (value.blank()) {
            mCache->UnassignVariable(mKernelName(), line->Position());
        } else {
            mCache->AssignVariable(mKernelName(), line->Position(), value);
        }
        emit bindingChanged();
    } catch (const KitError& failure) {
        line->clear();
        showError(QStringLiteral("Error!"), failure.text());
        line->showGetter();
    }
}

// Turns the size typed for a local argument into a buffer in the store and binds it. A buffer
// already listed under the editor's buffer name is resized; otherwise one is created.
void KernelArgumentTable::LocalBufferSizeChanged(LocalBufferLineEdit* line) {
    const unsigned size = line->text().toUInt(nullptr, 10);
    try {
        CachedVariable* holder =
            VariableStore::Find(mVariables, VariableStore::BuffersCategory, line->BufferName());
        if (holder != nullptr) {
            auto* buffer = dynamic_cast<VornakBufferVariable*>(holder->getVariable());
            // Only the size and element type come from the editor; name, memory space, access and
            // flags are read from the buffer and passed back unchanged. With an equal size the
            // update is skipped, but the buffer is still bound below.
            if (buffer != nullptr && buffer->BufferSize() != size) {
                buffer->UpdateProperties(buffer->Name(), buffer->MemSpace(), buffer->Access(),
                                         buffer->BasicType(), buffer->ElemSize(),
                                         line->ElementType(), size, "", false, false, ARG_INPUT,
                                         buffer->MemoryFlags(), buffer->ReadOutputData());
            }
        } else {
            if (mVariables == nullptr) {
                throw KitError("No buffer list to keep the local buffer in");
            }
            // The editor's buffer name begins with LocalBufferPrefix, so cutting that many
            // characters leaves the argument's own name, which NewLocalBuffer is given.
            const QString argument = QString::fromStdString(line->BufferName())
                                         .mid(AssignmentText::LocalBufferPrefix.size());
            holder = NewLocalBuffer(argument, line->ElementType(), line->Shape(),
                                    line->AccessQualifier(), size, mSettings.localBufferAllZeroes);
            // Once listed, the buffer is found by name at the next size change and updated, so a
            // second one is not created.
            mVariables->add(VariableStore::BuffersCategory, holder);
        }
        mCache->AssignVariable(mKernelName(), line->Position(), holder);
        emit bindingChanged();
    } catch (const KitError& failure) {
        showError(QStringLiteral("Vornak Error"), failure.text());
    }
}

// The message box is modal, so the caller's next statement runs only after the user has closed it.
void KernelArgumentTable::showError(const QString& title, const std::string& text) const {
    QMessageBox::critical(mTable, title, QString::fromStdString(text), QMessageBox::Ok);
}

} // namespace Zavik::OpenCL::Tools
