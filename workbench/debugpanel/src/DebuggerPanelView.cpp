/*
 * Builds the widgets of the debugger panel and moves data between them and plain values, without
 * talking to the server. The constructor lays out the kernel row and two tabs, one for assigning
 * parameters and one for debugging with its toolbar, selection boxes and tables. The show methods
 * write names, values and positions into these widgets, and the text methods turn the nine index
 * boxes back into strings for the server. Those nine boxes share one array: 0 to 2 hold the global
 * work item, 3 to 5 the work group, 6 to 8 the item within the group.
 */
#include "debugpanel/DebuggerPanelView.h"

#include "debugpanel/DebuggerArgumentsTab.h"

#include "support/PanelLayout.h"
#include "support/TableRows.h"

#include "common/KitError.h"
#include "engine/VornakBaseVariable.h"
#include "variables/ShowBufferContentDialog.h"
#include "variables/ShowImageContentDialog.h"

#include <QAction>
#include <QColor>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace Zavik::OpenCL::Tools {

// Serves both as the first entry of the kernel list and as the text by which the facade recognises
// that nothing is chosen. No kernel can bear it, since OpenCL names contain neither dashes nor
// spaces.
const char DebuggerPanelView::kPleaseSelect[] = "--Please Select--";

// Makes an empty, read-only table with one column per header. Cells are selected singly, not by
// row, because a click or key acts on a particular cell.
QTableWidget* DebuggerPanelView::makeTable(QWidget* parent, const QStringList& headers,
                                           const QString& name) {
    auto* table = new QTableWidget(0, static_cast<int>(headers.size()), parent);
    table->setHorizontalHeaderLabels(headers);
    keepRows(table, 2);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->setSelectionBehavior(QAbstractItemView::SelectItems);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setAccessibleName(name);
    // Tab goes on to the next control; the arrow keys move between the cells.
    table->setTabKeyNavigation(false);
    return table;
}

// The widgets get the panel, or a widget within it, as their Qt parent, which deletes them. The
// raw pointers kept here only refer to them and must not be used once the panel's children are
// gone.
DebuggerPanelView::DebuggerPanelView(QWidget* panel) : mPanel(panel) {
    CreateDebuggerLayout();
}

// Defined here, where DebuggerArgumentsTab.h is included, because the unique_ptr to the tab needs
// the complete type to delete it.
DebuggerPanelView::~DebuggerPanelView() = default;

// --- Layout ---

void DebuggerPanelView::CreateDebuggerLayout() {
    auto* layout = new QGridLayout(mPanel);
    layout->setSpacing(6);
    layout->setContentsMargins(5, 5, 5, 5);
    // The kernel row must be created first: it sets mKernelComboBox, which the arguments tab below
    // receives.
    layout->addLayout(CreateKernelSelectionLayout(), 0, 0, 1, 6);

    mTabWidget = new QTabWidget(mPanel);
    auto* assignPage = new QWidget(mTabWidget);
    auto* assignLayout = new QVBoxLayout(assignPage);
    // The pages scroll on a short screen: the window keeps to the screen, and the tables keep
    // room for rows.
    auto* assignSplitter = new QSplitter(Qt::Vertical, assignPage);
    mArguments = std::make_unique<DebuggerArgumentsTab>(mPanel, assignSplitter, mKernelComboBox);
    // A splitter shares out the height it really has in the ratio of these numbers, so they are
    // proportions rather than fixed pixels.
    assignSplitter->setSizes({700, 200});
    keepParts(assignSplitter);
    assignLayout->addWidget(scrollingPage(assignSplitter, assignPage));
    mTabWidget->addTab(assignPage, QStringLiteral("Assign Parameters"));

    auto* debugPage = new QWidget(mTabWidget);
    auto* debugPageLayout = new QVBoxLayout(debugPage);
    auto* debugContent = new QWidget(debugPage);
    auto* debugLayout = new QVBoxLayout(debugContent);
    debugLayout->setContentsMargins(0, 0, 0, 0);
    debugLayout->addLayout(CreateDebugToolBar());
    auto* selectionRow = new QHBoxLayout;
    // Stretch 4 against 6 gives the work group box more width, as it holds two columns of spin
    // boxes and the work item box one.
    selectionRow->addWidget(CreateWorkItemSelectionGroupBox(), 4);
    selectionRow->addWidget(CreateWorkGroupSelectionGroupBox(), 6);
    debugLayout->addLayout(selectionRow);
    auto* tablesSplitter = new QSplitter(Qt::Vertical, debugContent);
    tablesSplitter->addWidget(CreateWatchVariableTable());
    tablesSplitter->addWidget(CreateGlobalVariablesTable());
    tablesSplitter->setSizes({400, 200});
    keepParts(tablesSplitter);
    debugLayout->addWidget(tablesSplitter);
    debugPageLayout->addWidget(scrollingPage(debugContent, debugPage));
    mTabWidget->addTab(debugPage, QStringLiteral("Debug"));

    layout->addWidget(mTabWidget, 1, 0, 6, 6);
}

QHBoxLayout* DebuggerPanelView::CreateKernelSelectionLayout() {
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral(" Select Kernel to Analyze:"), mPanel);
    mKernelComboBox = new QComboBox(mPanel);
    label->setBuddy(mKernelComboBox);
    mKernelComboBox->setAccessibleName(label->text());

    mRefreshButton = new QPushButton(QStringLiteral("Refresh kernel(s)"), mPanel);
    // The spaces exist only in the measured text and give the button its margin; its label has
    // none. The Debug button carries its padded text as label, so it is given an accessible name
    // without the spaces.
    mRefreshButton->setFixedWidth(
        QFontMetrics(mRefreshButton->font())
            .horizontalAdvance(QStringLiteral("    Refresh kernel(s)    ")));

    const QString debugText = QStringLiteral("    Debug    ");
    mDebugButton = new QPushButton(debugText, mPanel);
    mDebugButton->setFixedWidth(QFontMetrics(mDebugButton->font()).horizontalAdvance(debugText));
    mDebugButton->setAccessibleName(QStringLiteral("Debug"));

    row->addWidget(label);
    row->addWidget(mKernelComboBox);
    row->addWidget(mRefreshButton);
    row->addWidget(mDebugButton);
    return row;
}

QGroupBox* DebuggerPanelView::CreateWorkItemSelectionGroupBox() {
    mWorkItemBox = new QGroupBox(QStringLiteral("Select Work Item"), mPanel);
    // The work item box starts checked and the work group box unchecked, which makes the work item
    // the selection followed at first. This happens before the facade connects to toggled, so no
    // slot runs.
    mWorkItemBox->setCheckable(true);
    mWorkItemBox->setChecked(true);
    auto* grid = new QGridLayout(mWorkItemBox);
    const Qt::Alignment top = Qt::AlignTop;
    const QString title = QStringLiteral("Global Work Item");
    grid->addWidget(new QLabel(title, mWorkItemBox), 0, 1, top);
    const char* const axes[3] = {"X:", "Y:", "Z:"};
    for (int axis = 0; axis < 3; ++axis) {
        const QString axisText = QString::fromLatin1(axes[axis]);
        grid->addWidget(new QLabel(axisText, mWorkItemBox), axis + 1, 0, top);
        // Row 0 holds the heading, so axis 0 lands in row 1. The spin box takes column 1 and its
        // label column 2, which leaves column 3 for the button.
        addIndexCell(grid, axis, axis + 1, 1, 268435456, title + QLatin1Char(' ') + axisText);
    }
    mSelectWorkItemButton = new QPushButton(QStringLiteral("Select"), mWorkItemBox);
    grid->addWidget(mSelectWorkItemButton, 3, 3);
    grid->setColumnStretch(0, 0);
    grid->setColumnStretch(1, 1);
    return mWorkItemBox;
}

QGroupBox* DebuggerPanelView::CreateWorkGroupSelectionGroupBox() {
    mWorkGroupBox = new QGroupBox(QStringLiteral("Select Local Workgroup"), mPanel);
    mWorkGroupBox->setCheckable(true);
    mWorkGroupBox->setChecked(false);
    auto* grid = new QGridLayout(mWorkGroupBox);
    const Qt::Alignment top = Qt::AlignTop;
    const QString groupTitle = QStringLiteral("Local Work Group");
    const QString itemTitle = QStringLiteral("Local Work Item");
    grid->addWidget(new QLabel(groupTitle, mWorkGroupBox), 0, 1, top);
    grid->addWidget(new QLabel(itemTitle, mWorkGroupBox), 0, 3, top);
    const char* const axes[3] = {"X:", "Y:", "Z:"};
    for (int axis = 0; axis < 3; ++axis) {
        const QString axisText = QString::fromLatin1(axes[axis]);
        grid->addWidget(new QLabel(axisText, mWorkGroupBox), axis + 1, 0, top);
        // For the Y axis, 1, the group's box becomes index 4 and the item's box index 7, both in
        // row 2. The spin boxes sit in columns 1 and 3 with their labels in 2 and 4, and the
        // button goes to column 5.
        addIndexCell(grid, 3 + axis, axis + 1, 1, 1024, groupTitle + QLatin1Char(' ') + axisText);
        addIndexCell(grid, 6 + axis, axis + 1, 3, 1024, itemTitle + QLatin1Char(' ') + axisText);
    }
    mSelectWorkGroupButton = new QPushButton(QStringLiteral("Select"), mWorkGroupBox);
    grid->addWidget(mSelectWorkGroupButton, 3, 5);
    const int stretches[5] = {0, 1, 0, 1, 0};
    for (int column = 0; column < 5; ++column) {
        grid->setColumnStretch(column, stretches[column]);
    }
    return mWorkGroupBox;
}

// Adds a spin box for the number to be sent and, in the next column, a label for the number last
// received. Both are stored under the same index, on which the text, show and follow methods rely.
// The grid must already be set on its group box, because that box is taken as parent.
void DebuggerPanelView::addIndexCell(QGridLayout* grid, int index, int row, int column, int maximum,
                                     const QString& name) {
    QWidget* box = grid->parentWidget();
    auto* spin = new QSpinBox(box);
    spin->setRange(0, maximum);
    spin->setValue(0);
    spin->setAccessibleName(name);
    mIndexBoxes[index] = spin;
    grid->addWidget(spin, row, column, Qt::AlignTop);
    auto* label = new QLabel(QStringLiteral("0"), box);
    mIndexLabels[index] = label;
    grid->addWidget(label, row, column + 1, Qt::AlignTop);
}

void DebuggerPanelView::addToolButton(Tool tool, const char* icon, const QString& tip,
                                      const QKeySequence& shortcut) {
    auto* action = new QAction(QIcon(QString::fromLatin1(icon)), tip, mToolBar);
    action->setToolTip(tip);
    action->setStatusTip(tip);
    action->setShortcut(shortcut);
    mToolBar->addAction(action);
    // The keys work wherever the panel shows, not only while its "Debug" tab is open.
    mPanel->addAction(action);
    // The toolbar makes the button when the action is added, so it can be looked up only after
    // that. The button shows just an icon and needs the tip as its spoken name.
    if (QWidget* button = mToolBar->widgetForAction(action)) {
        button->setAccessibleName(tip);
    }
    // The enum value is the index into the array, so a Tool must not be given a value outside it.
    mToolActions[static_cast<int>(tool)] = action;
}

QVBoxLayout* DebuggerPanelView::CreateDebugToolBar() {
    auto* layout = new QVBoxLayout;
    // Has to exist before the first addToolButton, which uses it as the parent of the action and
    // adds the action to it.
    mToolBar = new QToolBar(mPanel);
    addToolButton(Tool::StepWorkItem, ":images/wvj_step_work_item.png", tr("Step Work Item (F5)"),
                  Qt::Key_F5);
    addToolButton(Tool::StepWorkGroup, ":images/wvj_step_work_group.png",
                  tr("Step Work Group (F6)"), Qt::Key_F6);
    addToolButton(Tool::StepKernel, ":images/wvj_step_kernel.png", tr("Step Kernel (F7)"),
                  Qt::Key_F7);
    mToolBar->addSeparator();
    addToolButton(Tool::ContinueWorkItem, ":images/wvj_run_work_item.png",
                  tr("Continue Work Item (F9)"), Qt::Key_F9);
    addToolButton(Tool::ContinueWorkGroup, ":images/wvj_run_work_group.png",
                  tr("Continue Work Group (F10)"), Qt::Key_F10);
    addToolButton(Tool::ContinueKernel, ":images/wvj_run_kernel.png", tr("Continue Kernel (F11)"),
                  Qt::Key_F11);
    mToolBar->addSeparator();
    addToolButton(Tool::Stop, ":images/wvj_stop.png", tr("Stop Debugging (Ctrl+F5)"),
                  QKeySequence(tr("Ctrl+F5")));
    layout->addWidget(mToolBar);
    return layout;
}

QGroupBox* DebuggerPanelView::CreateWatchVariableTable() {
    auto* box = new QGroupBox(QStringLiteral("Watch Variables"), mPanel);
    auto* layout = new QVBoxLayout(box);
    mWatchTable =
        makeTable(box, {QStringLiteral("Variable"), QStringLiteral("Value")}, box->title());
    mWatchTable->setColumnWidth(0, 250);
    mWatchTable->setColumnWidth(1, 200);
    // Without this policy the table does not emit customContextMenuRequested, and the facade's
    // menu would never open from it.
    mWatchTable->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(mWatchTable);
    return box;
}

QGroupBox* DebuggerPanelView::CreateGlobalVariablesTable() {
    auto* box = new QGroupBox(QStringLiteral("OpenCL Buffers"), mPanel);
    auto* layout = new QVBoxLayout(box);
    mBuffersTable = makeTable(box, {QStringLiteral("Name"), QStringLiteral("Value")}, box->title());
    layout->addWidget(mBuffersTable);
    return box;
}

// --- Tables ---

void DebuggerPanelView::clearTable(QTableWidget* table) const {
    removeAllRows(table);
}

void DebuggerPanelView::clearDebugTab() const {
    clearTable(mWatchTable);
    clearTable(mBuffersTable);
}

// Empties the argument, watch and buffer tables. The kernel list is left alone, so choosing
// another kernel can clear the form without losing the choices.
void DebuggerPanelView::clearForm() const {
    clearTable(mArguments->table());
    clearDebugTab();
}

// Replaces the whole list. The placeholder takes entry 0 and moves each kernel down by one: for
// two kernels the list has three entries, and the first kernel is entry 1.
void DebuggerPanelView::showKernels(const std::vector<std::string>& names) {
    mKernelComboBox->clear();
    mKernelComboBox->addItem(QString::fromLatin1(kPleaseSelect));
    const QIcon kernelIcon(QStringLiteral(":images/kernel.png"));
    for (const std::string& name : names) {
        mKernelComboBox->addItem(kernelIcon, QString::fromStdString(name));
    }
}

// Appends to the rows already there; a caller that wants a new list clears the table first. Values
// stay empty until showWatchValues fills them.
void DebuggerPanelView::showWatchNames(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const int row = mWatchTable->rowCount();
        mWatchTable->insertRow(row);
        mWatchTable->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(name)));
        mWatchTable->setItem(row, 1, new QTableWidgetItem(QString()));
    }
    // Sorted once, after the last row: sorting within the loop could move the new row before its
    // cells are set. Later lookups go by name, so the order does not matter to them.
    mWatchTable->sortItems(0, Qt::AscendingOrder);
}

// Matches rows to values by the name in column 0. A row whose name is missing from the map keeps
// its text and colour, and a value without a row is passed over.
void DebuggerPanelView::showWatchValues(
    std::map<std::string, DebugSessionController::WatchValue>& values) {
    for (int row = 0; row < mWatchTable->rowCount(); ++row) {
        QTableWidgetItem* nameItem = mWatchTable->item(row, 0);
        if (nameItem == nullptr) {
            continue;
        }
        const auto found = values.find(nameItem->text().toStdString());
        if (found == values.end()) {
            continue;
        }
        QTableWidgetItem* valueItem = mWatchTable->item(row, 1);
        if (valueItem == nullptr) {
            valueItem = new QTableWidgetItem;
            mWatchTable->setItem(row, 1, valueItem);
        }
        valueItem->setText(QString::fromStdString(found->second.value));
        valueItem->setForeground(found->second.changed ? QColor(Qt::red) : QColor(Qt::black));
        // The mark is used up by showing it. A value that changed from 3 to 4 appears red now and,
        // unless it is marked again before the next call, black then.
        found->second.changed = false;
    }
}

void DebuggerPanelView::addBuffer(const std::string& name) {
    const int row = mBuffersTable->rowCount();
    mBuffersTable->insertRow(row);
    mBuffersTable->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(name)));
    // Stands in for the content, which is fetched only when the row is clicked.
    mBuffersTable->setItem(row, 1, new QTableWidgetItem(QStringLiteral("...")));
    mBuffersTable->resizeColumnToContents(0);
}

// Picks the dialog by the variable's type. A variable that is neither image nor buffer shows
// nothing and is freed on return, as the pointer is still owned here at that point.
void DebuggerPanelView::showBufferContent(std::unique_ptr<VornakBaseVariable> variable) {
    ShowContentDialog* dialog = nullptr;
    if (variable->Type() == VORNAK_VAR_IMAGE) {
        dialog = new ShowImageContentDialog(mPanel);
    } else if (variable->Type() == VORNAK_VAR_BUFFER) {
        dialog = new ShowBufferContentDialog(mPanel);
    } else {
        return;
    }
    // Each click makes a dialog; it goes when it is closed rather than piling up in the panel.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    try {
        // From release() on, this method no longer frees the variable; the dialog has the raw
        // pointer.
        dialog->showContent(variable.release(), true);
    } catch (const KitError&) {
        // Closing also deletes the dialog, through the attribute set above, so a failed attempt
        // leaves none behind in the panel. The error then goes on to the caller.
        dialog->close();
        throw;
    }
}

// --- Selection boxes ---

void DebuggerPanelView::disableWorkItemSelection() {
    mWorkItemBox->setEnabled(false);
    mWorkGroupBox->setEnabled(false);
    for (QSpinBox* box : mIndexBoxes) {
        box->setEnabled(false);
    }
}

// Checking a group box enables all its children, so the spin boxes are set again here: an axis
// stays usable only if its range is above 0. With ranges 64, 32 and 0 the X and Y boxes can be
// edited and Z cannot.
void DebuggerPanelView::followWorkItem() {
    mWorkGroupBox->setChecked(false);
    for (int axis = 0; axis < 3; ++axis) {
        mIndexBoxes[axis]->setEnabled(mGlobalRange[axis] > 0);
    }
    for (int i = 3; i < 9; ++i) {
        mIndexBoxes[i]->setEnabled(false);
    }
}

void DebuggerPanelView::followWorkGroup() {
    mWorkItemBox->setChecked(false);
    for (int axis = 0; axis < 3; ++axis) {
        mIndexBoxes[axis]->setEnabled(false);
        // Group and item boxes of an axis are switched together, both by the local range of that
        // axis.
        mIndexBoxes[3 + axis]->setEnabled(mLocalRange[axis] > 0);
        mIndexBoxes[6 + axis]->setEnabled(mLocalRange[axis] > 0);
    }
}

// Tells which text is to be sent. It is false also when neither box is checked, and the work group
// then counts as the choice.
bool DebuggerPanelView::workItemFollowed() const {
    return mWorkItemBox->isChecked();
}

// Gives the three indices joined by colons, such as "5:0:12". Disabled boxes count too, with the
// value they show. Nine digits per axis at most, two colons and the terminator make 30 characters,
// well within the buffer.
std::string DebuggerPanelView::workItemText() const {
    char text[64];
    std::snprintf(text, sizeof text, "%d:%d:%d", mIndexBoxes[0]->value(), mIndexBoxes[1]->value(),
                  mIndexBoxes[2]->value());
    return text;
}

// Gives six numbers, the group's X, Y, Z and then the item's, so group 1,0,0 with item 7,2,0
// becomes "1:0:0:7:2:0". The order comes from the index array, where the group's boxes precede the
// item's.
std::string DebuggerPanelView::workGroupText() const {
    unsigned values[6];
    for (int i = 0; i < 6; ++i) {
        values[i] = static_cast<unsigned>(mIndexBoxes[3 + i]->value());
    }
    char text[128];
    std::snprintf(text, sizeof text, "%u:%u:%u:%u:%u:%u", values[0], values[1], values[2],
                  values[3], values[4], values[5]);
    return text;
}

// Writes the received position into box and label. The box keeps to its range, so a negative
// number appears there as 0, while the label shows it unchanged.
void DebuggerPanelView::showWorkItem(const std::array<int, 3>& item) {
    for (int axis = 0; axis < 3; ++axis) {
        mIndexBoxes[axis]->setValue(item[axis]);
        mIndexLabels[axis]->setText(QString::number(item[axis]));
    }
}

void DebuggerPanelView::showWorkGroup(const std::array<unsigned, 6>& group) {
    for (int i = 0; i < 6; ++i) {
        // A number beyond the spin box's range is clamped there; the label shows it as received.
        mIndexBoxes[3 + i]->setValue(static_cast<int>(std::min<unsigned>(group[i], 1024u)));
        mIndexLabels[3 + i]->setText(QString::number(group[i]));
    }
}

} // namespace Zavik::OpenCL::Tools
