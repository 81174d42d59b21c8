// VariableCreator.cpp - the variables dialog: construction, the context menu and the show, add,
// edit and delete commands. Running the forms of each kind is in VariableDialogs.cpp.
#include "variables/VariableCreator.h"

#include "FollowingTreeView.h"
#include "engine/VornakBaseVariable.h"
#include "variables/CachedVariable.h"
#include "variables/ContentViewerLauncher.h"
#include "variables/VariableMaker.h"
#include "variables/VariableTree.h"

#include "common/KitError.h"
#include "support/VornakErrorBox.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <memory>

namespace Zavik::OpenCL::Tools {

namespace {

// A reference, not a copy: copying would read the string while statics are being set up, possibly
// before the one it copies has been constructed.
const QString& BuffersCategory = VariableStore::BuffersCategory;

// Whether `category` names a kind whose variables have contents to show; `others` for any other
// text.
bool HasContent(const QString& category, bool others) {
    // An index of kVariableKindCount or more means the text names no kind. It has to be checked
    // before indexing the table, and it is what lets a caller pass a variable's name or an empty
    // text here.
    const std::size_t kind = VariableKindNamed(category);
    return kind < kVariableKindCount ? VariableKinds()[kind].contentViewer != nullptr : others;
}
const QString& SourcePrefix = VariableTree::SourcePrefix;

} // namespace

// The tree's callback touches the Assign button, the tree model and the menu actions, some of
// which are made after the view. That works because the view has no model, and so no current item,
// until Initialize is called.
VariableCreator::VariableCreator(QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint),
      mMemoryFlags("CL_MEM_USE_HOST_PTR") {
    InitializeDataTypes();
    setWindowTitle("Variables Management");
    resize(300, 300);

    mCloseButton = new QPushButton("Close", this);
    mAddButton = new QPushButton("Add", this);
    mAssignButton = new QPushButton("Assign", this);
    connect(mCloseButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(mAddButton, &QPushButton::clicked, this, &VariableCreator::addVariable);
    connect(mAssignButton, &QPushButton::clicked, this, &VariableCreator::saveSelection);
    // Assign is shown only while chooseVariable runs the dialog. In plain management use it stays
    // hidden.
    mAssignButton->hide();
    mAssignButton->setEnabled(false);
    mAssignButton->setDefault(true);

    // Show, Edit, Delete and Assign follow the item the user is on, chosen with the keys or the
    // mouse.
    mTreeView = new FollowingTreeView(
        this, [this](const QModelIndex& current) { toggleAssignButtonEnabled(current); });
    mTreeView->setAccessibleName("Variables");
    mTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(mTreeView, &QTreeView::doubleClicked, this, &VariableCreator::saveSelection);
    // Pressing the item that is already current changes no current item, so this second connection
    // brings the actions up to date in that case too.
    connect(mTreeView, &QTreeView::pressed, this, &VariableCreator::toggleAssignButtonEnabled);
    mTreeView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(mTreeView, &QTreeView::customContextMenuRequested, this,
            &VariableCreator::showContextMenu);
    mTree = std::make_unique<VariableTree>(this, mTreeView);
    mMaker = std::make_unique<VariableMaker>();

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(mAddButton);
    buttons->addWidget(mAssignButton);
    buttons->addWidget(mCloseButton);

    createMenu();

    auto* layout = new QVBoxLayout();
    layout->setMenuBar(mMenuBar);
    layout->addWidget(mTreeView);
    layout->addLayout(buttons);
    setLayout(layout);
    // Tab goes from the tree down to its buttons, left to right.
    setTabOrder(mTreeView, mAddButton);
    setTabOrder(mAddButton, mAssignButton);
    setTabOrder(mAssignButton, mCloseButton);
}

VariableCreator::~VariableCreator() = default;

// The actions belong to the dialog and are shared by the menu bar and the context menu, so
// enabling one here or in toggleAssignButtonEnabled takes effect in both. The three that need an
// item start disabled; deleting everything needs none and stays enabled.
void VariableCreator::createMenu() {
    mMenuBar = new QMenuBar(this);
    mActionsMenu = mMenuBar->addMenu("&Actions...");
    mShowAction = new QAction("Show variable contents", this);
    mEditAction = new QAction("Edit variable properties", this);
    mDeleteAction = new QAction("Delete variable", this);
    mDeleteAllAction = new QAction("Delete all variables", this);
    mActionsMenu->addAction(mShowAction);
    mActionsMenu->addAction(mEditAction);
    mActionsMenu->addAction(mDeleteAction);
    mActionsMenu->addAction(mDeleteAllAction);
    connect(mShowAction, &QAction::triggered, this, &VariableCreator::showVariableContent);
    connect(mEditAction, &QAction::triggered, this, &VariableCreator::editVariable);
    connect(mDeleteAction, &QAction::triggered, this, &VariableCreator::deleteOneVariable);
    connect(mDeleteAllAction, &QAction::triggered, this, &VariableCreator::deleteAllVariables);
    mShowAction->setEnabled(false);
    mEditAction->setEnabled(false);
    mDeleteAction->setEnabled(false);
}

// Must be called before the dialog is used. The store is handed to the tree and the maker first,
// because the model is then built from it, and the view is given the model last.
void VariableCreator::Initialize(VariableStore* variables) {
    mVariables = variables;
    mTree->setStore(variables);
    mMaker->setStore(variables);
    createModel();
    mTreeView->setModel(model());
    // The keys start where a variable is chosen.
    mTreeView->setFocus(Qt::OtherFocusReason);
}

QStandardItemModel* VariableCreator::model() const {
    return mTree->model();
}

void VariableCreator::createModel() {
    mTree->rebuild();
}

// Moves the selection to the given item and ignores an invalid index. Assign is enabled directly,
// without the checks of toggleAssignButtonEnabled, so the index should be a variable of the kind
// being chosen. When the button is hidden, nothing is being chosen and it is left alone.
void VariableCreator::showNewVariable(const QModelIndex& index) {
    if (!index.isValid()) {
        return;
    }
    mTree->select(index);
    if (mAssignButton->isVisible()) {
        mAssignButton->setEnabled(true);
    }
}

// The type is kept beyond this call: toggleAssignButtonEnabled compares it with the parent of the
// current item, and addVariable preselects it. Collapsing comes first so that only the requested
// kind is left open.
void VariableCreator::setSelectedType(const QString& type) {
    if (model() == nullptr || mTreeView == nullptr) {
        return;
    }
    mSelectedType = type;
    mTreeView->collapseAll();
    ExpandOneType(type);
}

void VariableCreator::ExpandOneType(const QString& type) {
    mTree->expand(type);
}

void VariableCreator::ExpandAllTypes() {
    if (model() == nullptr || mTreeView == nullptr) {
        return;
    }
    mTree->expandAll();
}

// Tells the levels of the tree apart by their neighbours: a variable has its kind as parent and
// property rows as children, while a property has no children and so disables all four commands.
// Example: with "a" under the selected kind and at least one property below it, Assign, Edit and
// Delete are enabled, and Show as well if that kind has a content viewer.
void VariableCreator::toggleAssignButtonEnabled(QModelIndex modelIndex) {
    const QString parentText = modelIndex.parent().data().toString();
    const QString text = modelIndex.data().toString();
    // For an invalid index this yields the first top-level item, not nothing, since an invalid
    // parent means the root. The validity check for Assign and the check for an empty text below
    // keep that item from enabling anything.
    const QModelIndex firstChild =
        model() != nullptr ? model()->index(0, 0, modelIndex) : QModelIndex();
    mAssignButton->setEnabled(modelIndex.isValid() && parentText == mSelectedType &&
                              !firstChild.data().toString().isEmpty());
    const bool hasChildren = !text.isEmpty() && firstChild.isValid();
    // On a kind the parent text is empty, so the second argument decides and Show stays enabled;
    // showVariableContent then asks for a specific variable.
    mShowAction->setEnabled(hasChildren && HasContent(parentText, true));
    mEditAction->setEnabled(hasChildren);
    mDeleteAction->setEnabled(hasChildren);
}

// Needed after any command that may have rebuilt the tree, since the current item can then be
// another one or none at all.
void VariableCreator::refreshActions() {
    toggleAssignButtonEnabled(mTreeView->currentIndex());
}

// Runs the dialog modally as a chooser and returns the chosen variable's name, or nothing if it
// was closed without a choice. The category must be set before refreshActions, which compares the
// current item's kind with it.
std::optional<QString> VariableCreator::chooseVariable(const QString& category, bool assignEnabled,
                                                       const QPoint* topRight) {
    mAssignButton->setVisible(true);
    setSelectedType(category);
    // Assign is never left enabled by an earlier use: it takes the variable chosen now, so it
    // starts disabled, or follows the current row when it may start enabled.
    if (assignEnabled) {
        refreshActions();
    } else {
        mAssignButton->setEnabled(false);
    }
    if (topRight != nullptr) {
        // Puts the dialog's right edge at the given point: for x = 800 and a width of 300 it moves
        // to x = 500.
        move(topRight->x() - width(), topRight->y());
    }
    // Cleared before each run, so a name from an earlier choice cannot be returned by this one.
    // saveSelection fills it just before accepting.
    mSelection.clear();
    const bool accepted = exec() == QDialog::Accepted;
    mAssignButton->setVisible(false);
    if (!accepted || mSelection.isEmpty()) {
        return std::nullopt;
    }
    return mSelection;
}

// Double-clicks in the tree arrive here as well as the button, and they are not stopped by a
// disabled button. The check makes both follow the same rule.
void VariableCreator::saveSelection() {
    if (!mAssignButton->isEnabled()) {
        return;
    }
    mSelection = mTreeView->currentIndex().data().toString();
    accept();
}

void VariableCreator::showContextMenu(QPoint pos) {
    QMenu menu;
    menu.addAction(mShowAction);
    menu.addAction(mEditAction);
    menu.addAction(mDeleteAction);
    menu.addAction(mDeleteAllAction);
    // The requested position is relative to the viewport, not to the tree widget with its header
    // and frame, so the viewport must do the mapping.
    menu.exec(mTreeView->viewport()->mapToGlobal(pos));
}

void VariableCreator::showVariableContent() {
    const QModelIndex current = mTreeView->currentIndex();
    const QString text = current.data().toString();
    const QString parentText = current.parent().data().toString();
    if (HasContent(text, false)) {
        QMessageBox::warning(this, "Warning!",
                             "Please select a specific buffer/image to view its contents");
        return;
    }
    if (!HasContent(parentText, false)) {
        return;
    }
    // The viewer is opened on a property row, not on the variable itself. The first child whose
    // text contains the prefix is used; if none does, nothing opens.
    for (int row = 0; row < model()->rowCount(current); ++row) {
        const QModelIndex child = model()->index(row, 0, current);
        if (child.data().toString().contains(SourcePrefix)) {
            showItemData(child);
            return;
        }
    }
}

void VariableCreator::showItemData(QModelIndex modelIndex) {
    OpenContentViewer(this, mVariables, model(), modelIndex);
}

// Lets the user pick a kind and then runs that kind's dialog with a null variable, which stands
// for a new one; editVariable passes an existing variable to the same dialogs. The list is filled
// in the order of VariableKinds(), so a position in it is also an index into that table.
void VariableCreator::addVariable() {
    QStringList kinds;
    for (const VariableKind& kind : VariableKinds()) {
        kinds << kind.noun;
    }
    const std::size_t selected = VariableKindNamed(mSelectedType);
    // With no selected type, or one that names no kind, the first kind is offered.
    const int preselected = selected < kVariableKindCount ? int(selected) : 0;
    QInputDialog chooser(this, windowFlags());
    chooser.setWindowTitle("Select variable type");
    chooser.setLabelText("Type:");
    chooser.setComboBoxItems(kinds);
    chooser.setComboBoxEditable(false);
    chooser.setTextValue(kinds[preselected]);
    // The title bar shows the title beside the window's icon and buttons: room for both, so
    // that the title is not cut. The dialog's layout sets its width from its fields, so the
    // room is given to the type box.
    constexpr int kTitleBarButtonsWidth = 160;
    if (auto* types = chooser.findChild<QComboBox*>()) {
        types->setMinimumWidth(chooser.fontMetrics().horizontalAdvance(chooser.windowTitle()) +
                               kTitleBarButtonsWidth);
    }
    const bool ok = chooser.exec() == QDialog::Accepted;
    // Gives -1 when the text matches no kind, which the next check rejects before the table is
    // indexed.
    const qsizetype kind = kinds.indexOf(chooser.textValue());
    if (ok && kind >= 0) {
        try {
            (this->*VariableKinds()[std::size_t(kind)].dialog)(nullptr);
        } catch (const KitError& error) {
            // Qt cannot carry an exception through its signal delivery: the slot reports it the
            // way the application reports one that no handler caught.
            ShowVornakError(error.text());
        }
    }
    refreshActions();
    emit VariableListsChanged();
}

void VariableCreator::editVariable() {
    const QModelIndex current = mTreeView->currentIndex();
    const QString name = current.data().toString();
    const QString kind = current.parent().data().toString();
    const QString grandparent = current.parent().parent().data().toString();
    // A grandparent exists only for a property row, whose parent is a variable and not a kind. No
    // lookup is made then, and the command does nothing but refresh the actions.
    CachedVariable* cached =
        grandparent.isEmpty() ? VariableStore::Find(mVariables, kind, name.toStdString()) : nullptr;
    const bool found = cached != nullptr;
    if (found) {
        try {
            (this->*VariableKinds()[VariableKindNamed(kind)].dialog)(cached);
        } catch (const KitError& error) {
            ShowVornakError(error.text());
        }
    }
    refreshActions();
    if (found) {
        // The store announces what it adds and removes; an edit in place is told here.
        mVariables->notifyVariablesChanged();
        emit VariableListsChanged();
    }
}

void VariableCreator::deleteOneVariable() {
    // The name, kind and row are read as values up front, because the rebuild that follows a
    // deletion makes the old index useless.
    const QModelIndex current = mTreeView->currentIndex();
    deleteOneVariableByName(current.data().toString(), current.parent().data().toString(),
                            current.row());
    emit VariableListsChanged();
    refreshActions();
}

// The order matters: OKToRemove unassigns the variable and emits VariableDeleted while the store
// still holds it, and only then is it removed. A refusal leaves the variable, its assignments and
// the store untouched.
bool VariableCreator::removeVariable(CachedVariable* variable) {
    if (!OKToRemove(variable)) {
        return false;
    }
    mVariables->remove(variable);
    return true;
}

void VariableCreator::deleteOneVariableByName(const QString& name, const QString& type, int row) {
    // No list for the type means the current item is not a variable: the parent of a property is a
    // variable's name, and a kind has no parent text at all.
    if (mVariables == nullptr || mVariables->listOf(type) == nullptr) {
        QMessageBox::warning(this, "Warning!",
                             "Can't delete.\nPlease select the variable to delete it.");
        return;
    }
    if (CachedVariable* cached = VariableStore::Find(mVariables, type, name.toStdString())) {
        removeVariable(cached);
    }
    // Runs whether or not the variable was removed. The name is used after the removal, so a
    // caller must not pass a reference to text that the variable itself holds.
    mTree->rebuildAndSelect(type, name, row);
}

// Asks only if the variable is in use; an unassigned one passes at once, with no question and no
// signal. After a Yes this is more than a check: it already unassigns the variable, so a caller
// that gets true is expected to go on and remove it.
bool VariableCreator::OKToRemove(CachedVariable* variable) {
    // Each kernel named once: a variable bound in several places (two arguments, both boards)
    // is listed by each of them.
    QStringList names =
        QString::fromStdString(variable->AssignedOn()).split(", ", Qt::SkipEmptyParts);
    // For example "a, b, a" splits into three names and is shown to the user as "a, b".
    names.removeDuplicates();
    const QString kernels = names.join(", ");
    if (kernels.isEmpty()) {
        return true;
    }
    const QString question = "Variable " + QString::fromStdString(variable->getVariable()->Name()) +
                             " is assigned to " + kernels + " - are you sure?";
    if (QMessageBox::question(this, "Delete Variable", question, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No) != QMessageBox::Yes) {
        return false;
    }
    variable->UnassignAll();
    emit VariableDeleted(QVector<CachedVariable*>{variable});
    return true;
}

void VariableCreator::deleteAllVariables() {
    // The keys stay on the item they were on (its variable when on a property), or on its kind
    // once it is gone.
    QModelIndex current = mTreeView->currentIndex();
    // Climbs until the item is a variable or a kind: a property has a valid grandparent and moves
    // up once, a variable's grandparent is the invalid root and stops the loop. With no current
    // item the loop does not run, and the empty kind falls back to the buffers below.
    while (current.parent().parent().isValid()) {
        current = current.parent();
    }
    const bool onKind = !current.parent().isValid();
    const QString kind = onKind ? current.data().toString() : current.parent().data().toString();
    const QString name = onKind ? QString() : current.data().toString();
    const int row = current.row();
    // Stays empty if the user answers No, so the deletion loop at the end then has nothing to do,
    // while the tree is still rebuilt.
    QVector<CachedVariable*> collected;
    // What cannot be undone is not done by a Return pressed in passing: No is the default.
    if (QMessageBox::question(this, "Delete All Variables", "This is irreversible - are you sure?",
                              QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No) == QMessageBox::Yes) {
        if (mVariables != nullptr) {
            collected = mVariables->takeAll();
        }
        // std::as_const keeps the loop from detaching the vector, which would copy the list if it
        // is shared.
        for (CachedVariable* cached : std::as_const(collected)) {
            cached->UnassignAll();
        }
        emit VariableDeleted(collected);
        emit VariableListsChanged();
    }
    mTree->rebuildAndSelect(kind.isEmpty() ? BuffersCategory : kind, name, row);
    // The objects are freed last. Until here the receivers of VariableDeleted and the old tree may
    // still refer to them, so deleting them any earlier could leave dangling pointers in use.
    for (CachedVariable* cached : std::as_const(collected)) {
        delete cached;
    }
    refreshActions();
}

} // namespace Zavik::OpenCL::Tools
