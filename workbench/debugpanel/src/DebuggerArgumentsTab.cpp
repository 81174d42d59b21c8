/*
 * Builds the kernel argument table and the work size fields into a splitter, fills in default
 * sizes from a variable and runs the argument table's context menu. The KernelArgumentTable ties
 * rows to variables; this class asks it for a row's binding when the menu needs one. Both work on
 * the one VariableStore given to setVariableLists(), and without a store no default sizes are set.
 * Showing a buffer's content goes back to that store by name and opens a modal dialog.
 */
#include "debugpanel/DebuggerArgumentsTab.h"

#include "arguments/ArgumentBinding.h"
#include "arguments/KernelArgumentTable.h"
#include "debugpanel/DebugVariableContentDialog.h"
#include "debugpanel/DebuggerPanelView.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakImageVariable.h"
#include "variables/CachedVariable.h"
#include "variables/VariableStore.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

namespace Zavik::OpenCL::Tools {

DebuggerArgumentsTab::DebuggerArgumentsTab(QWidget* panel, QSplitter* splitter, QComboBox* kernels)
    : mPanel(panel) {
    // The splitter becomes the parent of each box it is given, and the order of the two calls is
    // the order on screen.
    splitter->addWidget(createArgumentsBox(kernels));
    splitter->addWidget(createSizesBox());
}

QGroupBox* DebuggerArgumentsTab::createArgumentsBox(QComboBox* kernels) {
    auto* box = new QGroupBox(QStringLiteral("Kernel Arguments"), mPanel);
    auto* layout = new QVBoxLayout(box);
    mTable = DebuggerPanelView::makeTable(box,
                                          {QStringLiteral("Arg #"), QStringLiteral("Memory Space"),
                                           QStringLiteral("Access Quailifier"),
                                           QStringLiteral("Data Type"), QStringLiteral("Name"),
                                           QStringLiteral("Assigned Variable")},
                                          box->title());
    mTable->horizontalHeader()->setStretchLastSection(true);
    mTable->resizeColumnsToContents();
    // With this policy the table opens no menu itself but emits a signal with the position;
    // runMenu() is what then shows the menu.
    mTable->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(mTable);

    // Cells are only selectable (no icons), a bound value is always shown, a new
    // __local buffer is sized after it is made, and "Assign" and the dialog's place stay as the
    // dialog left them.
    KernelArgumentTable::Settings settings;
    settings.kindIcons = false;
    settings.dropChangedStructValues = false;
    settings.localBufferAllZeroes = false;
    settings.disableAssignButton = false;
    settings.dialogAtCell = false;
    // The kernel's name is asked for through a function, so the table sees the current choice each
    // time. The combo box must therefore outlive it, and the text may be the list's first entry,
    // which stands for no kernel.
    mArgumentTable = new KernelArgumentTable(
        mTable, settings, [kernels] { return kernels->currentText().toStdString(); }, mPanel);
    return box;
}

QGroupBox* DebuggerArgumentsTab::createSizesBox() {
    auto* box = new QGroupBox(QStringLiteral("Workgroup size definitions"), mPanel);
    auto* outer = new QGridLayout(box);
    auto* grid = new QGridLayout;
    const Qt::Alignment top = Qt::AlignTop;
    const QString global = QStringLiteral("Global size(s):");
    const QString local = QStringLiteral("Local size(s):");
    grid->addWidget(new QLabel(global, box), 0, 1, top);
    grid->addWidget(new QLabel(local, box), 0, 2, top);
    const char* const axes[3] = {"X:", "Y:", "Z:"};
    for (int axis = 0; axis < 3; ++axis) {
        const QString axisText = QString::fromLatin1(axes[axis]);
        grid->addWidget(new QLabel(axisText, box), axis + 1, 0, top);
        for (int column = 0; column < 2; ++column) {
            auto* field = new QLineEdit(QStringLiteral("0"), box);
            // The labels in the grid are not tied to the fields, so each field gets a name of its
            // own, such as "Global size(s): X:".
            field->setAccessibleName((column == 0 ? global : local) + QLatin1Char(' ') + axisText);
            // Global X, Y, Z take 0 to 2 and local X, Y, Z take 3 to 5; local Y is 1 * 3 + 1 = 4.
            // setDefaultRangeValues() relies on these numbers.
            mRangeFields[column * 3 + axis] = field;
            grid->addWidget(field, axis + 1, column + 1, top);
        }
    }
    outer->addLayout(grid, 0, 0);
    return box;
}

void DebuggerArgumentsTab::setVariableLists(VariableStore* variables) {
    // The pointer is kept, not the content, so the store has to outlive its use here. Tab and
    // table must get the same one, or the content shown could differ from the variable bound.
    mVariables = variables;
    mArgumentTable->setVariableLists(variables);
}

// --- Work sizes ---

void DebuggerArgumentsTab::resetRangeValues() {
    for (QLineEdit* field : mRangeFields) {
        field->setText(QStringLiteral("0"));
    }
}

void DebuggerArgumentsTab::setDefaultRangeValues(EVornakVariableType type,
                                                 const std::string& name) {
    // Kinds other than buffers and images leave the sizes as they are, and so does a name that is
    // not in the store.
    if (type == VORNAK_VAR_BUFFER && mVariables != nullptr) {
        for (CachedVariable* cached : std::as_const(mVariables->buffers())) {
            auto* buffer = dynamic_cast<VornakBufferVariable*>(cached->getVariable());
            if (buffer == nullptr || buffer->Name() != name) {
                continue;
            }
            // The first buffer of that name decides, and the search ends with it. An input buffer
            // of 1024 elements gives global 1024, 0 and local 0, 0; one that is not an input
            // changes nothing. Both Z fields are left alone.
            if (buffer->IOMode() == ARG_INPUT) {
                mRangeFields[0]->setText(QString::number(buffer->BufferSize()));
                mRangeFields[1]->setText(QStringLiteral("0"));
                mRangeFields[3]->setText(QStringLiteral("0"));
                mRangeFields[4]->setText(QStringLiteral("0"));
            }
            return;
        }
    } else if (type == VORNAK_VAR_IMAGE && mVariables != nullptr) {
        for (CachedVariable* cached : std::as_const(mVariables->images())) {
            auto* image = dynamic_cast<VornakImageVariable*>(cached->getVariable());
            if (image == nullptr || image->Name() != name) {
                continue;
            }
            // An input image of 640 by 480 gives global 640, 480 and local 16, 16. Z is left alone
            // here too.
            if (image->IOMode() == ARG_INPUT) {
                mRangeFields[0]->setText(QString::number(image->Width()));
                mRangeFields[1]->setText(QString::number(image->Height()));
                mRangeFields[3]->setText(QStringLiteral("16"));
                mRangeFields[4]->setText(QStringLiteral("16"));
            }
            return;
        }
    }
}

// --- Menu ---

void DebuggerArgumentsTab::runMenu(QTableWidget* table, QPoint pos, bool withShowContent) {
    // The row is the current one of mTable, or -1 when there is none, and not the one under `pos`;
    // `table` serves only to place the menu. It is read before the menu opens, so entry and action
    // mean the same row.
    const int row = mTable->currentRow();
    QMenu menu(mPanel);
    QAction* showContent = nullptr;
    if (withShowContent) {
        showContent = menu.addAction(QStringLiteral("Show Content"));
        // A row without a binding gives null and greys the entry out. Only the kind is looked at
        // here; whether a variable is there is checked after the choice.
        const ArgumentBinding* argument = mArgumentTable->binding(row);
        showContent->setEnabled(argument != nullptr &&
                                (argument->kind() == ArgumentKind::Buffer ||
                                 argument->kind() == ArgumentKind::LocalBuffer));
    }
    QAction* unassign = menu.addAction(QStringLiteral("Un-assign Variable"));
    // `pos` is taken in the viewport's coordinates, which start below the header. exec() handles
    // events until the menu closes and gives null when nothing was chosen.
    QAction* chosen = menu.exec(table->viewport()->mapToGlobal(pos));
    if (chosen == nullptr || row < 0) {
        return;
    }
    // Asked again: the cache may have changed while the menu was open.
    const ArgumentBinding* argument = mArgumentTable->binding(row);
    // When "Show Content" was not offered, showContent is null and cannot equal `chosen`, which is
    // not null at this point.
    if (chosen == unassign) {
        mArgumentTable->unassignRow(row);
    } else if (chosen == showContent && argument != nullptr &&
               argument->kind() == ArgumentKind::Buffer && argument->variable != nullptr &&
               argument->variable->getVariable() != nullptr) {
        // A local buffer's temporary stand-in has no content to show.
        displayVarContent(QString::fromStdString(argument->variable->getVariable()->Name()));
    }
}

void DebuggerArgumentsTab::displayVarContent(const QString& name) {
    if (CachedVariable* cached =
            VariableStore::Find(mVariables, VariableStore::BuffersCategory, name.toStdString())) {
        // The dialog can live on the stack because displayVariableContent() returns only after it
        // is closed. A name that is no longer among the buffers opens nothing.
        DebugVariableContentDialog dialog(nullptr);
        dialog.displayVariableContent(*cached);
    }
}

} // namespace Zavik::OpenCL::Tools
