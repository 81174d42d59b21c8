// StructCreator.h - the structs-management window: every user struct as a tree, with adding,
// editing and deleting, and the look-ups by name that the rest of the workbench uses.
//
// The structs belong to the main window's variable store; the window shows the store's list and
// makes every change through the store, which signals it once so that the main window saves it.
#pragma once

#include "engine/VornakStructDefinition.h"
#include "variables/SingleDialog.h"
#include "variables/VariableTypeTable.h"

#include <QDialog>
#include <QList>
#include <QModelIndex>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QVector>

#include <string>

class QAction;
class QMenu;
class QMenuBar;
class QPushButton;
class QStandardItemModel;
class QTreeView;

namespace Zavik::OpenCL::Tools {

class VariableStore;

class StructCreator : public QDialog, public VariableTypeTable, public SingleDialog<StructCreator> {
    Q_OBJECT

public:
    // One instance at a time (SingleDialog). The struct names it offers as field types are its
    // own, so a new instance starts from its own list only.
    ~StructCreator() override;

    // Works on `store` from then on, rebuilds the tree and offers every struct's name as a field
    // type. Code below the dialogs finds a struct through the store (VariableStore::FindStruct),
    // not through this window.
    void Initialize(VariableStore* store);
    // The first definition named `name` byte for byte, or null.
    VornakStructDefinition* getStructDefinition(const std::string& name) const;
    // True when another definition of the list has the same name as `definition`.
    bool DoesStructExist(const VornakStructDefinition* definition) const;
    // A new record owned by the caller: a copy of the table row of that name, or {name, struct, 1}.
    // Needs no instance: the settings loader resolves field types before any window exists.
    static DataTypesDetailsStruct* getTypeDetailsByString(const std::string& typeName) {
        return TypeDetailsByName(typeName);
    }

    // The type names offered for the fields of a struct: the table's, then the structs'.
    const QStringList& typeList() const { return mTypeList; }

    // What the tests look at.
    QTreeView* treeView() const { return mTreeView; }
    QStandardItemModel* model() const { return mModel; }
    QAction* editAction() const { return mEditAction; }
    QAction* deleteAction() const { return mDeleteAction; }
    QAction* deleteAllAction() const { return mDeleteAllAction; }
    QMenuBar* menuBar() const { return mMenuBar; }

signals:
    void StructListsChanged();
    void sendShowStatusMessage(QString message);

private slots:
    // Null adds a new struct; otherwise the definition is edited.
    void addStruct(VornakStructDefinition* structDefinition = nullptr);
    void showContextMenu(QPoint pos);
    void toggleContextMenuEnabled(QModelIndex modelIndex);
    void deleteOneStruct();
    void deleteAllStructs();
    void editStruct();

private:
    friend class SingleDialog<StructCreator>;
    explicit StructCreator(QWidget* parent);
    // A new list from the store. A `current` struct, or when it is gone the one now at
    // `formerRow` (the last when fewer are left, the list's top when none), becomes the current
    // item, so that the keys stay where the user acted.
    void createModel(const QString& current = QString(), int formerRow = 0);
    void createMenu();
    // Appends the names to the offered types, then drops duplicates (the first one stays).
    void addItemsToTypeList(const QStringList& names);
    // Drops duplicates, then the first entry equal to `name`.
    void removeItemFromTypeList(const QString& name);

    QPushButton* mCloseButton = nullptr;
    QPushButton* mAddButton = nullptr;
    QTreeView* mTreeView = nullptr;
    QStandardItemModel* mModel = nullptr;
    VariableStore* mStore = nullptr;
    QStringList mBasicTypeNames;
    QStringList mTypeList;
    QMenuBar* mMenuBar = nullptr;
    QMenu* mActionsMenu = nullptr;
    QAction* mEditAction = nullptr;
    QAction* mDeleteAction = nullptr;
    QAction* mDeleteAllAction = nullptr;
};

} // namespace Zavik::OpenCL::Tools
