// VariableTree.cpp - the variables dialog's tree of buffers, images and samplers.
#include "variables/VariableTree.h"

#include "variables/VariableKinds.h"
#include "variables/VariableStore.h"

#include <QIcon>
#include <QStandardItemModel>
#include <QTreeView>

#include <algorithm>

namespace Zavik::OpenCL::Tools {

// Shows the stored variables as a tree of three levels: kinds, variables, and the property rows of
// each variable. The model is not updated piece by piece from the store; rebuild throws it away
// and makes a new one from the VariableKinds table and the store's lists. rebuildExpanded also
// gives it to the view, and rebuildAndSelect then puts the selection back by name.
const QString VariableTree::SourcePrefix = "Source: ";

VariableTree::VariableTree(QObject* owner, QTreeView* view) : mOwner(owner), mView(view) {}

// The mode is switched on as an int so that a number outside the enum still gets a text.
QString VariableTree::IoModeText(const VornakBaseVariable* variable) {
    switch (static_cast<int>(variable->IOMode())) {
    case 0:
        return "Input";
    case 1:
        return "Output";
    case 2:
        return "InOut";
    default:
        return "Invalid IO mode";
    }
}

QString VariableTree::BufferSourceLabel(const QString& source, bool randomized, bool allZeroes) {
    // Random is tested first and wins if both flags are set; the source text is used only when
    // neither is.
    if (randomized) {
        return "Source: Random values";
    }
    if (allZeroes) {
        return "Source: All zeroes";
    }
    return "Source: " + source;
}

QStandardItem* VariableTree::categoryItem(const QString& category) const {
    if (mModel == nullptr) {
        return nullptr;
    }
    // Without a recursive flag only top-level rows are searched, so a variable that happens to be
    // called "Images" is not taken for the kind.
    const QList<QStandardItem*> found = mModel->findItems(category, Qt::MatchExactly, 0);
    return found.isEmpty() ? nullptr : found.front();
}

QModelIndex VariableTree::appendRows(const QString& category, const QString& icon,
                                     const QString& name, const QStringList& properties) {
    QStandardItem* parent = categoryItem(category);
    // No model or no such kind: nothing is added and the index returned is invalid.
    if (parent == nullptr) {
        return {};
    }
    auto* item = new QStandardItem(QIcon(icon), name);
    parent->appendRow(item);
    for (const QString& property : properties) {
        item->appendRow(new QStandardItem(property));
    }
    return item->index();
}

void VariableTree::rebuild() {
    // Every item and QModelIndex of the old model dies here, so none may be kept across a rebuild.
    delete mModel;
    mModel = new QStandardItemModel(kVariableKindCount, 1, mOwner);
    mModel->setHorizontalHeaderLabels(QStringList() << "Varibles in system");
    for (std::size_t kind = 0; kind < kVariableKindCount; ++kind) {
        mModel->setItem(int(kind), 0, new QStandardItem(VariableKinds()[kind].category));
    }
    // Without a store the tree still shows its kinds, just empty.
    if (mStore != nullptr) {
        appendStoredRows();
    }
}

void VariableTree::appendStoredRows() {
    for (std::size_t index = 0; index < kVariableKindCount; ++index) {
        const VariableKind& kind = VariableKinds()[index];
        for (const CachedVariable* cached : mStore->lists()[index]) {
            const VornakBaseVariable* variable = cached->getVariable();
            // The shown test also guards treeRows, whose cast throws on a variable of another
            // type.
            if (variable != nullptr && kind.shown(*variable)) {
                appendRows(kind.category, kind.icon, QString::fromStdString(variable->Name()),
                           kind.treeRows(*variable));
            }
        }
    }
}

void VariableTree::rebuildExpanded() {
    rebuild();
    mView->setModel(mModel);
    expandAll();
}

// An empty name selects the kind itself. formerRow is the row the variable had before the rebuild
// and matters only when its name is no longer found.
void VariableTree::rebuildAndSelect(const QString& category, const QString& name, int formerRow) {
    rebuildExpanded();
    QStandardItem* parent = categoryItem(category);
    if (parent == nullptr) {
        return;
    }
    if (name.isEmpty()) {
        select(parent->index());
        return;
    }
    for (int row = 0; row < parent->rowCount(); ++row) {
        if (parent->child(row)->text() == name) {
            select(parent->child(row)->index());
            return;
        }
    }
    // Gone: the keys stay where it was, on the row that took its place (or the one before it, or
    // its kind when it was the last), never back on the first kind.
    const int last = parent->rowCount() - 1;
    // With three rows left, last is 2: former row 1 selects row 1, and former row 3 is clamped to
    // 2. An empty kind is handled first, because std::clamp needs its lower bound not to exceed
    // the upper.
    select(last < 0 ? parent->index() : parent->child(std::clamp(formerRow, 0, last))->index());
}

// The kind is used as an index unchecked, so it must be below kVariableKindCount.
QModelIndex VariableTree::appendNewVariable(std::size_t kind, const QString& name,
                                            const QStringList& properties) {
    return appendRows(VariableKinds()[kind].category, VariableKinds()[kind].icon, name, properties);
}

void VariableTree::select(const QModelIndex& index) {
    mView->setCurrentIndex(index);
    mView->setFocus();
}

void VariableTree::expand(const QString& category) {
    if (mModel == nullptr) {
        return;
    }
    const QList<QStandardItem*> found = mModel->findItems(category, Qt::MatchExactly, 0);
    if (found.size() == 1) {
        mView->expand(found.front()->index());
    }
}

void VariableTree::expandAll() {
    // Collapsing first closes any open variable, so that only the kinds end up expanded.
    mView->collapseAll();
    for (const VariableKind& kind : VariableKinds()) {
        expand(kind.category);
    }
}

} // namespace Zavik::OpenCL::Tools
