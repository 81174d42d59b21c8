// ChooseVariable.h - answers a running variables dialog as the user does: presses the row of the
// variable called `name` in the category the dialog offers, then double-clicks it.
#pragma once

#include "variables/VariableCreator.h"

#include <QDialog>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>

#include <gtest/gtest.h>

namespace Zavik::OpenCL::Tools {

inline void ChooseVariable(QDialog* dialog, const QString& name) {
    auto* creator = qobject_cast<VariableCreator*>(dialog);
    ASSERT_NE(creator, nullptr);
    EXPECT_TRUE(creator->assignButton()->isVisible());
    QStandardItemModel* model = creator->model();
    ASSERT_NE(model, nullptr);
    const QList<QStandardItem*> categories = model->findItems(creator->selectedType());
    ASSERT_FALSE(categories.isEmpty()) << creator->selectedType().toStdString();
    QStandardItem* category = categories.front();
    for (int row = 0; row < category->rowCount(); ++row) {
        const QModelIndex index = category->child(row)->index();
        if (index.data().toString() == name) {
            creator->treeView()->setCurrentIndex(index);
            emit creator->treeView()->pressed(index);
            emit creator->treeView()->doubleClicked(index);
            return;
        }
    }
    ADD_FAILURE() << "no variable '" << name.toStdString() << "' in the dialog";
    dialog->reject();
}

} // namespace Zavik::OpenCL::Tools
