// ContentViewerLauncher.cpp - the buffer and image viewers opened from the variables tree.
#include "variables/ContentViewerLauncher.h"

#include "common/KitError.h"
#include "engine/VornakBufferVariable.h"
#include "variables/ShowBufferContentDialog.h"
#include "variables/ShowImageContentDialog.h"
#include "variables/VariableKinds.h"
#include "variables/VariableStore.h"
#include "variables/VariableTree.h"

#include <QApplication>
#include <QMessageBox>
#include <QStandardItemModel>

namespace Zavik::OpenCL::Tools {

// Opens the viewer that belongs to a source row of the variables tree. OpenContentViewer is the
// way in: it checks that the row carries the source prefix, takes the variable's kind from the
// row's grandparent and calls the viewer function held in that kind's table entry. The buffer path
// looks the variable up in the store by the name in the parent row and afterwards rewrites the
// source row, while the image path needs only the file path in the row's own text.
void OpenBufferViewer(QWidget* owner, const VariableStore* store, QStandardItemModel* model,
                      const QModelIndex& sourceRow) {
    const std::string name = sourceRow.parent().data().toString().toStdString();
    CachedVariable* held = VariableStore::Find(store, VariableStore::BuffersCategory, name);
    // Null both when the store has no such name and when the held variable is not a buffer, so one
    // check covers the two.
    auto* buffer =
        held != nullptr ? dynamic_cast<VornakBufferVariable*>(held->getVariable()) : nullptr;
    if (buffer == nullptr) {
        QMessageBox::critical(owner, "Error!", "Failed to find the buffer");
        return;
    }
    if (buffer->IOMode() == ARG_OUTPUT) {
        QMessageBox::warning(owner, "Warning!",
                             "Cannot show contents of an output buffer variable");
        return;
    }
    auto* viewer = new ShowBufferContentDialog(owner);
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->setCharElements(buffer->BasicType(), QString::fromStdString(buffer->FullDataType()));
    try {
        viewer->showContent(buffer, false);
    } catch (const KitError& error) {
        // Pops one override cursor before the message box, in case showContent threw with one
        // still set.
        QApplication::restoreOverrideCursor();
        QMessageBox::critical(owner, "Error!", QString::fromStdString(error.text()));
        // WA_DeleteOnClose acts only on a close, so a viewer that failed to show its content is
        // disposed of here.
        viewer->deleteLater();
        return;
    }
    // Reached only when showContent did not throw; after a failure the row keeps its old text.
    model->setData(sourceRow,
                   VariableTree::SourcePrefix + QString::fromStdString(buffer->SourceValue()),
                   Qt::EditRole);
}

// The image's picture is the file its source row names.
void OpenImageViewer(QWidget* owner, const VariableStore* /*store*/, QStandardItemModel* /*model*/,
                     const QModelIndex& sourceRow) {
    QString path = sourceRow.data().toString();
    // With the prefix gone only the file path is left; an empty one is taken to mean an output
    // image.
    path.remove(VariableTree::SourcePrefix);
    if (path.isEmpty()) {
        QMessageBox::warning(owner, "Warning!", "Cannot show contents of an output image variable");
        return;
    }
    auto* viewer = new ShowImageContentDialog(owner);
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    try {
        viewer->showContent(path);
    } catch (const KitError& error) {
        delete viewer;
        QMessageBox::warning(owner, "Warning!", QString::fromStdString(error.text()));
    }
}

void OpenContentViewer(QWidget* owner, const VariableStore* store, QStandardItemModel* model,
                       const QModelIndex& sourceRow) {
    if (!sourceRow.data().toString().contains(VariableTree::SourcePrefix)) {
        return;
    }
    const std::size_t kind = VariableKindNamed(sourceRow.parent().parent().data().toString());
    // The bound is tested first, since an index at or past the count must not reach the table; a
    // kind with a null contentViewer is passed over silently.
    if (kind < kVariableKindCount && VariableKinds()[kind].contentViewer != nullptr) {
        VariableKinds()[kind].contentViewer(owner, store, model, sourceRow);
    }
}

} // namespace Zavik::OpenCL::Tools
