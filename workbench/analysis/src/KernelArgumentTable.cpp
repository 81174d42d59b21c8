/*
 * Fills the table of a kernel's arguments and keeps its last column in step with the bindings held
 * in the cache. addArgsToTable gives by-value and local arguments an edit field and the others a
 * cell to click. Finished edits come back by signal to autoCompleteUniform and
 * LocalBufferSizeChanged, while a click is served by assignVarToRow; all three write the binding
 * under the current kernel's name and emit bindingChanged. Row numbers double as argument indexes,
 * so the rows must be added in argument order to an empty table. The variable store has to be set
 * beforehand, because by-value editors receive it when they are made.
 */
#include "analysis/KernelArgumentTable.h"

#include "variables/ArgumentEditors.h"
#include "variables/ArgumentKind.h"
#include "variables/CachedVariable.h"
#include "variables/KernelAnalyzerCache.h"
#include "variables/VariableAssignmentText.h"
#include "variables/VariableCreator.h"
#include "variables/VariableStore.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakUniformVariable.h"

#include <QHeaderView>
#include <QIcon>
#include <QIntValidator>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>

#include <optional>

namespace Zavik::OpenCL::Tools {

namespace {

// The order is shared with kHeaders and with the texts array in addArgsToTable, and the analysis
// run reads the same columns by plain number, 0 to 5. A change of order has to be made in all of
// these places. kAssigned holds either an item or an edit widget, depending on the argument's
// kind.
enum Column { kIndex = 0, kMemSpace, kAccess, kType, kName, kAssigned };

} // namespace

const QString KernelArgumentTable::kHeaders =
    QStringLiteral("Arg #:Memory Space:Access Quailifier:Data Type:Name:Assigned Variable");
// Stands for "nothing bound" in a clickable cell; unassignRow and boundText put it back.
const QString KernelArgumentTable::kClickToAssign = QStringLiteral("Click Here To Assign");

// The kernel's name is asked for through the callback at each use, so a binding goes to whichever
// kernel is current at that moment.
KernelArgumentTable::KernelArgumentTable(QTableWidget* table, const Settings& settings,
                                         std::function<std::string()> kernelName, QObject* parent)
    : QObject(parent), mTable(table), mSettings(settings), mKernelName(std::move(kernelName)) {}

void KernelArgumentTable::setVariableLists(VariableStore* variables) {
    mVariables = variables;
}

// The five vectors run in parallel, one entry per argument, and accessQualifiers sets the number
// of rows. If another one is shorter, at() throws std::out_of_range. A null entry in variables
// means the argument is unbound.
void KernelArgumentTable::addArgsToTable(std::vector<std::string>& accessQualifiers,
                                         std::vector<std::string>& addressQualifiers,
                                         std::vector<std::string>& types,
                                         std::vector<std::string>& names,
                                         std::vector<CachedVariable*>& variables) {
    const std::string kernel = mKernelName();
    // The cells show the types as written; editors and kinds follow the types they bind as.
    std::vector<std::string> binding = types;
    try {
        const std::vector<std::string> known =
            mCache != nullptr ? mCache->GetBindingTypes(kernel) : std::vector<std::string>();
        // The cache's types are taken only when there is one for each argument. Without a cache,
        // with a different count or after an error text from the cache, the displayed types serve
        // for binding as well.
        if (known.size() == types.size()) {
            binding = known;
        }
    } catch (const std::string&) {
    }
    for (std::size_t i = 0; i < accessQualifiers.size(); ++i) {
        const int row = mTable->rowCount();
        mTable->insertRow(row);
        const QString type = QString::fromStdString(types.at(i));
        // Zero is a valid place marker for arg(), so argument 2 gives "2".
        const QString texts[] = {QStringLiteral("%0").arg(i),
                                 QString::fromStdString(addressQualifiers.at(i)),
                                 QString::fromStdString(accessQualifiers.at(i)), type,
                                 QString::fromStdString(names.at(i))};
        for (int column = kIndex; column <= kName; ++column) {
            auto* item = new QTableWidgetItem(texts[column]);
            if (mSettings.kindIcons) {
                if (column == kIndex) {
                    item->setIcon(QIcon(IconOf(ArgumentKindOf(type))));
                }
            } else {
                // Without icons these five cells take no flags at all: they can be neither
                // selected nor edited.
                item->setFlags(Qt::NoItemFlags);
            }
            mTable->setItem(row, column, item);
        }
        CachedVariable* bound = variables.at(i);
        switch (ArgumentKindOf(binding.at(i), addressQualifiers[i])) {
        case ArgumentKind::ByValue: {
            int width = 1;
            QString base;
            VariableCreator::breakToParts(QString::fromStdString(binding[i]), width, base);
            auto* editor = new UniformLineEdit(mTable, width, base, i, mVariables);
            connect(editor, &UniformLineEdit::doneEditingTableLine, this,
                    &KernelArgumentTable::autoCompleteUniform);
            if (bound != nullptr) {
                auto* value = dynamic_cast<VornakUniformVariable*>(bound->getVariable());
                // With dropChangedStructValues set, a value whose struct definition has changed is
                // unbound in the cache and the field stays empty. Otherwise the stored value is
                // shown. A bound variable of another class also leaves the field empty.
                if (value != nullptr && mSettings.dropChangedStructValues &&
                    value->isStructDefChanged()) {
                    mCache->UnassignVariable(kernel, static_cast<unsigned long>(i));
                } else if (value != nullptr) {
                    editor->setText(QString::fromStdString(value->asString()));
                }
            }
            mTable->setCellWidget(row, kAssigned, editor);
            break;
        }
        case ArgumentKind::LocalBuffer: {
            // Cuts off the last character, the star of the pointer type: "float*" gives the
            // element type "float".
            const std::string elementType = binding[i].substr(0, binding[i].size() - 1);
            auto* editor =
                new LocalBufferLineEdit(mTable, names[i], i, elementType, accessQualifiers[i]);
            // Typed sizes run from 1 to the largest 32-bit signed number, which also fits the
            // unsigned value LocalBufferSizeChanged reads back.
            editor->setValidator(new QIntValidator(1, 2147483647, editor));
            if (bound != nullptr) {
                if (auto* buffer = dynamic_cast<VornakBufferVariable*>(bound->getVariable())) {
                    editor->setText(QString::number(buffer->BufferSize()));
                }
            }
            connect(editor, &LocalBufferLineEdit::doneEditingTableLine, this,
                    &KernelArgumentTable::LocalBufferSizeChanged);
            mTable->setCellWidget(row, kAssigned, editor);
            break;
        }
        default: {
            auto* item = new QTableWidgetItem(kClickToAssign);
            if (!mSettings.kindIcons) {
                // Selectable and enabled but not editable, so a click does not open a text editor
                // in the cell.
                item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            }
            if (bound != nullptr && bound->getVariable() != nullptr) {
                item->setText(QString::fromStdString(bound->getVariable()->Name()));
            }
            mTable->setItem(row, kAssigned, item);
            // Emitted after the item is in the table, so a receiver that looks at the row finds
            // the name already there.
            if (bound != nullptr && bound->getVariable() != nullptr) {
                emit memoryObjectBound(bound->getVariable()->Type(), item->text());
            }
            break;
        }
        }
    }
    mTable->resizeColumnsToContents();
    mTable->horizontalHeader()->setStretchLastSection(true);
}

// Does not return null: a failed lookup throws its message. Joining a literal with wanted yields a
// std::string, which is the type the handler in assignVarToRow catches.
CachedVariable* KernelArgumentTable::GetVariable(const QString& category,
                                                 const QString& name) const {
    const std::string wanted = name.toStdString();
    if (category == VariableStore::BuffersCategory) {
        if (CachedVariable* found = VariableStore::Find(mVariables, category, wanted)) {
            return found;
        }
        throw "Buffer '" + wanted + "' not found";
    }
    if (category == VariableStore::ImagesCategory) {
        if (CachedVariable* found = VariableStore::Find(mVariables, category, wanted)) {
            return found;
        }
        throw "Image '" + wanted + "' not found";
    }
    if (category == VariableStore::SamplersCategory) {
        if (CachedVariable* found = VariableStore::Find(mVariables, category, wanted)) {
            return found;
        }
        throw "Sampler '" + wanted + "' not found";
    }
    throw "Can't find variable '" + wanted + "' - unknown type";
}

// Returns the category of the row's argument, not whether something was bound: it is the same
// after a choice, a cancelled dialog or an error. An empty string means a by-value row or a row
// without a type cell.
QString KernelArgumentTable::assignVarToRow(int row, const QPoint* topRight) {
    QTableWidgetItem* typeItem = mTable->item(row, kType);
    if (typeItem == nullptr) {
        return QString();
    }
    VariableCreator* dialog = VariableCreator::GetInstance(nullptr);
    dialog->Initialize(mVariables);
    const ArgumentKind kind = ArgumentKindOf(typeItem->text());
    if (kind == ArgumentKind::ByValue) {
        return QString();
    }
    const QString category = CategoryOf(kind);
    const std::optional<QString> chosen =
        dialog->chooseVariable(category, !mSettings.disableAssignButton, topRight);
    // Leaving the dialog without a choice keeps both the cell and the binding as they were.
    if (!chosen) {
        return category;
    }
    const QString name = *chosen;
    QTableWidgetItem* cell = mTable->item(row, kAssigned);
    if (cell == nullptr) {
        return category;
    }
    cell->setText(name);
    // Whatever is neither an image nor a sampler counts as a buffer here, as by-value rows have
    // already returned.
    const EVornakVariableType type = kind == ArgumentKind::Image     ? VORNAK_VAR_IMAGE
                                     : kind == ArgumentKind::Sampler ? VORNAK_VAR_SAMPLER
                                                                     : VORNAK_VAR_BUFFER;
    CachedVariable* variable = nullptr;
    try {
        variable = GetVariable(category, name);
    } catch (const std::string& failure) {
        // Nothing new is bound: the cell shows what still is.
        showError(QStringLiteral("Vornak Error"), failure);
        cell->setText(boundText(row));
        return category;
    }
    try {
        mCache->AssignVariable(mKernelName(), static_cast<unsigned long>(row), variable);
        emit bindingChanged();
    } catch (const std::string& failure) {
        // A refused binding leaves the earlier one in place, and the cell shows it.
        showError(QStringLiteral("Error!"), failure);
        cell->setText(boundText(row));
    }
    emit memoryObjectBound(type, name);
    return category;
}

// Asks the cache for what is bound instead of trusting the cell, which may already show a refused
// name. An error from the cache, a row outside the list and an empty binding all give the click
// text.
QString KernelArgumentTable::boundText(int row) const {
    std::vector<std::string> names;
    std::vector<std::string> types;
    std::vector<std::string> addressQualifiers;
    std::vector<std::string> accessQualifiers;
    std::vector<CachedVariable*> variables;
    try {
        mCache->GetDetails(mKernelName(), names, types, addressQualifiers, accessQualifiers,
                           variables);
    } catch (const std::string&) {
        return kClickToAssign;
    }
    const auto index = static_cast<size_t>(row);
    if (row < 0 || index >= variables.size() || variables[index] == nullptr ||
        variables[index]->getVariable() == nullptr) {
        return kClickToAssign;
    }
    return QString::fromStdString(variables[index]->getVariable()->Name());
}

// Works on clickable rows only. By-value and local rows hold a widget and no item in the last
// column, so they return false and keep their binding. The argument is named to the cache by its
// name here, not by its row number.
bool KernelArgumentTable::unassignRow(int row) {
    QTableWidgetItem* cell = mTable->item(row, kAssigned);
    QTableWidgetItem* nameItem = mTable->item(row, kName);
    if (cell == nullptr || nameItem == nullptr) {
        return false;
    }
    mCache->UnassignVariable(mKernelName(), nameItem->text().toStdString());
    cell->setText(kClickToAssign);
    emit bindingChanged();
    return true;
}

// Null when the row has no widget or one of the other editor class, so callers must test the
// result; the same holds for uniformEditor.
LocalBufferLineEdit* KernelArgumentTable::localEditor(int row) const {
    return qobject_cast<LocalBufferLineEdit*>(mTable->cellWidget(row, kAssigned));
}

UniformLineEdit* KernelArgumentTable::uniformEditor(int row) const {
    return qobject_cast<UniformLineEdit*>(mTable->cellWidget(row, kAssigned));
}

// Prefers the cache's type for the row and falls back on the displayed one when there is no cache,
// the row lies outside its list or the cache throws a text. A row without a type cell gives an
// empty string.
std::string KernelArgumentTable::bindingType(int row) const {
    try {
        const std::vector<std::string> binding =
            mCache != nullptr ? mCache->GetBindingTypes(mKernelName()) : std::vector<std::string>();
        if (row >= 0 && static_cast<size_t>(row) < binding.size()) {
            return binding[static_cast<size_t>(row)];
        }
    } catch (const std::string&) {
    }
    const QTableWidgetItem* item = mTable->item(row, kType);
    return item != nullptr ? item->text().toStdString() : std::string();
}

void KernelArgumentTable::autoCompleteUniform(UniformLineEdit* line) {
    try {
        const QString text = line->getCombinedText();
        // Empty parts are not counted, so a text of nothing but commas, such as ",,,", removes the
        // binding, while "1,," still holds one element and is passed on as typed.
        if (text.split(QStringLiteral(","), Qt::SkipEmptyParts).isEmpty()) {
            mCache->UnassignVariable(mKernelName(), line->Position());
        } else {
            mCache->AssignVariable(mKernelName(), line->Position(), text.toStdString());
        }
        emit bindingChanged();
    } catch (const std::string& failure) {
        // The refused text is cleared before the message appears, and showGetter is called only
        // once the box has been closed.
        line->clear();
        showError(QStringLiteral("Error!"), failure);
        line->showGetter();
    }
}

// The first size entered for an argument creates its buffer and adds it to the store; later ones
// find that buffer by name and resize it. Text that is not a number reads as size 0.
void KernelArgumentTable::LocalBufferSizeChanged(LocalBufferLineEdit* line) {
    const unsigned size = line->text().toUInt(nullptr, 10);
    try {
        CachedVariable* holder =
            VariableStore::Find(mVariables, VariableStore::BuffersCategory, line->BufferName());
        if (holder != nullptr) {
            auto* buffer = dynamic_cast<VornakBufferVariable*>(holder->getVariable());
            if (buffer != nullptr && buffer->BufferSize() != size) {
                // Only the size and the line's element type come from the edit; the name, memory
                // space, access, basic type, element size, memory flags and output setting are
                // handed back as the buffer reports them.
                buffer->UpdateProperties(buffer->Name(), buffer->MemSpace(), buffer->Access(),
                                         buffer->BasicType(), buffer->ElemSize(),
                                         line->ElementType(), size, "", false, false, ARG_INPUT,
                                         buffer->MemoryFlags(), buffer->ReadOutputData());
            }
        } else {
            // Tested before the holder is made, so no buffer is created without a list to keep it.
            if (mVariables == nullptr) {
                throw std::string("No buffer list to keep the local buffer in");
            }
            // The editor's buffer name starts with the local buffer prefix; cutting off that many
            // characters leaves the bare argument name that NewLocalBuffer takes.
            const QString argument = QString::fromStdString(line->BufferName())
                                         .mid(AssignmentText::LocalBufferPrefix.size());
            holder = NewLocalBuffer(argument, line->ElementType(), line->AccessQualifier(), size,
                                    mSettings.localBufferAllZeroes);
            mVariables->add(VariableStore::BuffersCategory, holder);
        }
        // Both paths meet here, so the binding is renewed even when the size has not changed. If
        // it is refused, a buffer just added stays in the store.
        mCache->AssignVariable(mKernelName(), line->Position(), holder);
        emit bindingChanged();
    } catch (const std::string& failure) {
        showError(QStringLiteral("Vornak Error"), failure);
    }
}

void KernelArgumentTable::showError(const QString& title, const std::string& text) const {
    QMessageBox::critical(mTable, title, QString::fromStdString(text), QMessageBox::Ok);
}

} // namespace Zavik::OpenCL::Tools
