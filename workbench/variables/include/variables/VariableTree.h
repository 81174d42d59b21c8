// VariableTree.h - the tree of the variables dialog: one top row per kind ("Buffers", "Images",
// "Samplers"), under it one row per variable, whose child rows show its properties.
//
// It builds the model from the window's store (buffers hidden from the user left out), adds the
// rows of a variable just made from a form, and expands kinds and selects variables in the view.
#pragma once

#include <QModelIndex>
#include <QString>
#include <QStringList>

#include <cstddef>

class QObject;
class QStandardItem;
class QStandardItemModel;
class QTreeView;

namespace Zavik::OpenCL::Tools {

class VariableStore;
class VornakBaseVariable;

class VariableTree {
public:
    // The start of the property row that names a buffer's or image's source.
    static const QString SourcePrefix;

    // The models are children of `owner` (the dialog); `view` shows them.
    VariableTree(QObject* owner, QTreeView* view);

    // The window's store (not owned); null lists no variables.
    void setStore(const VariableStore* store) { mStore = store; }
    // Null until the first rebuild.
    QStandardItemModel* model() const { return mModel; }

    // A new model from the store in place of the old one, which is freed; the view is not told.
    void rebuild();
    // rebuild, shown in the view with every kind expanded.
    void rebuildExpanded();
    // rebuildExpanded, with the variable `name` of `category` selected; when it is no longer
    // there, the variable now at `formerRow` of the kind (the last one when fewer are left),
    // or the kind itself when it has none or `name` is empty.
    void rebuildAndSelect(const QString& category, const QString& name, int formerRow = 0);

    // The row of a variable of `kind` (VariableKinds.h) just made, under it `properties`, which
    // show the form's values. Returns the new variable's row, invalid when there is no model.
    QModelIndex appendNewVariable(std::size_t kind, const QString& name,
                                  const QStringList& properties);

    // Makes the row current and gives the view the focus.
    void select(const QModelIndex& index);
    // Expands the top row `category` when the model has exactly one.
    void expand(const QString& category);
    // Collapses everything, then expands every kind.
    void expandAll();

    // "Input", "Output", "InOut" or "Invalid IO mode".
    static QString IoModeText(const VornakBaseVariable* variable);
    // "Source: " with the file, "Random values" or "All zeroes".
    static QString BufferSourceLabel(const QString& source, bool randomized, bool allZeroes);

private:
    // The first top row whose text is `category`, or null.
    QStandardItem* categoryItem(const QString& category) const;
    QModelIndex appendRows(const QString& category, const QString& icon, const QString& name,
                           const QStringList& properties);
    void appendStoredRows();

    QObject* mOwner;
    QTreeView* mView;
    const VariableStore* mStore = nullptr;
    QStandardItemModel* mModel = nullptr;
};

} // namespace Zavik::OpenCL::Tools
