// StructCreator.cpp - the structs-management window.
#include "variables/StructCreator.h"

#include "variables/StructDefinitionCreator.h"
#include "variables/VariableStore.h"

#include "FollowingTreeView.h"
#include "common/KitError.h"

#include <QAction>
#include <QHBoxLayout>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace Zavik::OpenCL::Tools {

// Runs a window that lists the user's structs in a tree, with their fields below them, and lets
// the user add, edit and delete them. The structs live in the VariableStore given to Initialize;
// the tree is a copy that createModel rebuilds from the store, and StructListsChanged tells
// listeners to look again. Edit and delete find their struct by the text of the tree's current
// item. mTypeList starts with the basic types, gains struct names, and is handed to the field
// dialog.
StructCreator::StructCreator(QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint) {
    InitializeDataTypes();
    setWindowTitle("Structs Management");
    resize(300, 300);
    for (const DataTypesDetailsStruct* row : DataTypesDetails()) {
        mBasicTypeNames << QString::fromStdString(row->name);
    }
    addItemsToTypeList(mBasicTypeNames);

    mCloseButton = new QPushButton("Close", this);
    mAddButton = new QPushButton("Add", this);
    connect(mCloseButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(mAddButton, &QPushButton::clicked, this, [this] { addStruct(nullptr); });
    // Edit and Delete follow the item the user is on, chosen with the keys or the mouse.
    mTreeView = new FollowingTreeView(
        this, [this](const QModelIndex& current) { toggleContextMenuEnabled(current); });
    mTreeView->setAccessibleName("Structs");
    mTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(mTreeView, &QTreeView::pressed, this, &StructCreator::toggleContextMenuEnabled);
    mTreeView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(mTreeView, &QTreeView::customContextMenuRequested, this,
            &StructCreator::showContextMenu);

    createMenu();

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(mAddButton);
    buttons->addWidget(mCloseButton);
    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(mMenuBar);
    layout->addWidget(mTreeView);
    layout->addLayout(buttons);
    // Tab goes from the tree down to its buttons, left to right.
    setTabOrder(mTreeView, mAddButton);
    setTabOrder(mAddButton, mCloseButton);
}

StructCreator::~StructCreator() = default;

void StructCreator::addItemsToTypeList(const QStringList& names) {
    // Appending and then dropping duplicates keeps the first of each name, so the order holds:
    // adding A and float to int, float gives int, float, A.
    mTypeList << names;
    mTypeList.removeDuplicates();
}

void StructCreator::removeItemFromTypeList(const QString& name) {
    // removeOne takes out a single match, so duplicates go first.
    mTypeList.removeDuplicates();
    mTypeList.removeOne(name);
}

void StructCreator::createMenu() {
    mMenuBar = new QMenuBar(this);
    mActionsMenu = mMenuBar->addMenu("&Actions...");
    mEditAction = new QAction("Edit struct fields", this);
    mDeleteAction = new QAction("Delete struct", this);
    mDeleteAllAction = new QAction("Delete all structs", this);
    mActionsMenu->addAction(mEditAction);
    mActionsMenu->addAction(mDeleteAction);
    mActionsMenu->addAction(mDeleteAllAction);
    connect(mEditAction, &QAction::triggered, this, &StructCreator::editStruct);
    connect(mDeleteAction, &QAction::triggered, this, &StructCreator::deleteOneStruct);
    connect(mDeleteAllAction, &QAction::triggered, this, &StructCreator::deleteAllStructs);
    // Both stay off until toggleContextMenuEnabled is given a struct; deleting all needs no
    // current item and stays on.
    mEditAction->setEnabled(false);
    mDeleteAction->setEnabled(false);
}

// The store must not be null, since the loop below reads it directly, and it must outlive its use
// here: only the pointer is kept.
void StructCreator::Initialize(VariableStore* store) {
    mStore = store;
    createModel();
    // The keys start where a struct is chosen.
    mTreeView->setFocus(Qt::OtherFocusReason);
    QStringList names;
    for (const VornakStructDefinition* definition : mStore->structs()) {
        names << QString::fromStdString(definition->Name());
    }
    addItemsToTypeList(names);
}

// Rebuilds the tree from the store, then puts the user back on the root or struct named current.
// If that name is not found there, the struct now at formerRow is chosen, or the last one if the
// row is past the end, or the root if no struct is left. An empty name skips this step.
void StructCreator::createModel(const QString& current, int formerRow) {
    // Indexes into the old model die here, so callers pass a name and a row rather than an index.
    delete mModel;
    mModel = new QStandardItemModel(1, 1, this);
    mModel->setHorizontalHeaderLabels(QStringList() << "Structs in system");
    auto* root = new QStandardItem("User Structs");
    mModel->setItem(0, 0, root);
    if (mStore != nullptr) {
        for (const VornakStructDefinition* definition : mStore->structs()) {
            auto* item = new QStandardItem(QIcon(":/images/struct_16x16.png"),
                                           QString::fromStdString(definition->Name()));
            root->appendRow(item);
            const std::vector<std::string>& names = definition->FieldNames();
            const std::vector<DataTypesDetailsStruct*>& types = definition->FieldTypes();
            // Stops at the shorter list, so 3 names with 2 types give 2 rows and no read past the
            // end. A type int and a name x show as "int x".
            for (size_t field = 0; field < names.size() && field < types.size(); ++field) {
                item->appendRow(new QStandardItem(
                    QString("%0 %1").arg(QString::fromStdString(types[field]->name),
                                         QString::fromStdString(names[field]))));
            }
        }
    }
    mTreeView->setModel(mModel);
    mTreeView->expand(root->index());
    if (current.isEmpty()) {
        return;
    }
    QModelIndex kept = root->index();
    if (const QList<QStandardItem*> found =
            mModel->findItems(current, Qt::MatchExactly | Qt::MatchRecursive);
        !found.isEmpty() && (found.front() == root || found.front()->parent() == root)) {
        kept = found.front()->index();
    } else if (root->rowCount() > 0) {
        // With A, B and C, deleting B passes row 1, which is within 0 to 1, so C is chosen.
        // Deleting C passes row 2, which is clamped to 1, so B is chosen.
        kept = root->child(std::clamp(formerRow, 0, root->rowCount() - 1))->index();
    }
    mTreeView->setCurrentIndex(kept);
}

VornakStructDefinition* StructCreator::getStructDefinition(const std::string& name) const {
    return VariableStore::FindStruct(mStore, name);
}

bool StructCreator::DoesStructExist(const VornakStructDefinition* definition) const {
    return definition != nullptr && mStore != nullptr &&
           mStore->isStructNameTaken(definition->Name(), definition);
}

void StructCreator::toggleContextMenuEnabled(QModelIndex modelIndex) {
    // Tells a struct by its place in the tree: the root has no parent, a field has no children,
    // and a struct with fields has both.
    const bool isStruct = !modelIndex.data().toString().isEmpty() &&
                          mModel->rowCount(modelIndex) > 0 && modelIndex.parent().isValid();
    mEditAction->setEnabled(isStruct);
    mDeleteAction->setEnabled(isStruct);
}

void StructCreator::showContextMenu(QPoint pos) {
    // The menu only borrows the actions, which the window owns, so they outlive it and show the
    // same enabled state as in the menu bar.
    QMenu menu;
    menu.addAction(mEditAction);
    menu.addAction(mDeleteAction);
    menu.addAction(mDeleteAllAction);
    menu.exec(mTreeView->viewport()->mapToGlobal(pos));
}

void StructCreator::addStruct(VornakStructDefinition* structDefinition) {
    if (structDefinition != nullptr) {
        // A struct cannot be a field of itself.
        removeItemFromTypeList(QString::fromStdString(structDefinition->Name()));
    }
    std::unique_ptr<StructDefinitionCreator> dialog(
        new StructDefinitionCreator(this, structDefinition, mStore, mTypeList));
    // A refusal at OK is shown over the dialog, which stays as the user left it.
    VornakStructDefinition* result = nullptr;
    // Runs while the dialog is still open. If getDefiniton throws, result stays null and the check
    // returns false. Capturing by reference works because exec returns before dialog and result go
    // out of scope.
    dialog->setDoneCheck([this, &dialog, &result] {
        emit sendShowStatusMessage("Saving Struct...");
        try {
            result = dialog->getDefiniton();
        } catch (const KitError& message) {
            QMessageBox::warning(dialog.get(), "Warning!", QString::fromStdString(message.text()),
                                 QMessageBox::Ok);
        }
        return result != nullptr;
    });
    if (dialog->exec() != QDialog::Accepted || result == nullptr) {
        return;
    }
    // An edit reached the store through the dialog; a new struct joins it here.
    if (structDefinition == nullptr) {
        if (mStore != nullptr) {
            mStore->addStruct(result);
            addItemsToTypeList({QString::fromStdString(result->Name())});
        } else {
            result->Release(true);
        }
    }
    emit StructListsChanged();
    createModel(QString::fromStdString(result->Name()));
}

void StructCreator::editStruct() {
    const std::string name = mTreeView->currentIndex().data().toString().toStdString();
    if (VornakStructDefinition* definition = getStructDefinition(name)) {
        addStruct(definition);
    }
}

void StructCreator::deleteOneStruct() {
    const QModelIndex current = mTreeView->currentIndex();
    const std::string name = current.data().toString().toStdString();
    if (mStore != nullptr) {
        // The loop walks its own copy of the list, since removeStruct changes the store along the
        // way.
        const QList<VornakStructDefinition*> scanned = mStore->structs();
        for (VornakStructDefinition* definition : scanned) {
            if (definition->Name() != name) {
                continue;
            }
            try {
                mStore->removeStruct(definition);
            } catch (const KitError& message) {
                QMessageBox::warning(this, "Warning!", QString::fromStdString(message.text()),
                                     QMessageBox::Ok);
            }
        }
    }
    emit StructListsChanged();
    // The text and row are read from current before createModel deletes the model it belongs to. A
    // struct whose removal was refused is still found by name and stays chosen.
    createModel(current.data().toString(), current.row());
}

void StructCreator::deleteAllStructs() {
    // No is the default button, so a stray Enter deletes nothing.
    const auto answer =
        QMessageBox::question(this, "Delete All Structs", "This is irreversible - are you sure?",
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes && mStore != nullptr) {
        for (const QString& refusal : mStore->removeAllStructs()) {
            QMessageBox::warning(this, "Warning!", refusal, QMessageBox::Ok);
        }
    }
    const QModelIndex current = mTreeView->currentIndex();
    // Without a current item the name is empty and the row is -1, and createModel returns before
    // it uses the row.
    createModel(current.isValid() ? current.data().toString() : QString(), current.row());
    emit StructListsChanged();
}

} // namespace Zavik::OpenCL::Tools
