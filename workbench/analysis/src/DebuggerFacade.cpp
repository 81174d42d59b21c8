/*
 * Builds the OpenCL debugging panel and turns its buttons and keys into calls to a debug server
 * through mDispatcher. A refresh configures and starts the server, builds the source and fills the
 * kernel list; picking a kernel announces it to the server and fills the argument table from
 * mKernelCache. Stepping, continuing and selecting share one pattern: check for a session, send a
 * function index with at most one argument, then read back values, indices and line numbers as
 * text split by colons or semicolons. Source positions leave the panel as signals. Failed calls
 * arrive as thrown std::string values, which the refresh, step and select paths turn into message
 * boxes.
 */
#include "analysis/DebuggerFacade.h"

#include "analysis/DebugVariableContentDialog.h"
#include "analysis/KernelArgumentTable.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakImageVariable.h"
#include "protocol/Frames.h"
#include "support/WaitCursor.h"
#include "variables/CachedVariable.h"
#include "variables/KernelAnalyzerCache.h"
#include "variables/ShowBufferContentDialog.h"
#include "variables/ShowImageContentDialog.h"
#include "variables/VariableStore.h"

#include <QAction>
#include <QApplication>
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
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace Zavik::OpenCL::Tools {

namespace {

// Doubles as a sentinel: updateKernelList puts it first in the combo box and setKernelToAnalyze
// compares the chosen text with it, so both must go on using this one constant.
const char kPleaseSelect[] = "--Please Select--";
const char kNoSession[] = "Parameters not set for debugging! Cannot proceed.";

// Splits at `separator`, keeping empty parts.
std::vector<std::string> splitKeepingEmpty(const std::string& text, char separator) {
    // The result has one entry more than there are separators: "1;;0" gives "1", "" and "0", a
    // trailing separator adds an empty last part, and empty text gives a single empty part rather
    // than an empty vector.
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            // After a trailing separator start equals text.size(), which substr accepts and
            // answers with an empty string, so the last part needs no special case.
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Starts with headers and no rows. Cells cannot be edited by hand, so their text changes only
// through code, and a click selects a single cell. The parent owns the table.
QTableWidget* makeTable(QWidget* parent, const QStringList& headers, const QString& name) {
    auto* table = new QTableWidget(0, static_cast<int>(headers.size()), parent);
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->setSelectionBehavior(QAbstractItemView::SelectItems);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setAccessibleName(name);
    return table;
}

} // namespace

// The layout comes first because it creates what the later steps touch: the selection boxes and
// spin boxes, the range fields, and mArgumentBinding, which is made along with the argument table.
DebuggerFacade::DebuggerFacade(QWidget* parent) : QWidget(parent) {
    CreateDebuggerLayout();
    disalbeWorkItemSelection();
    // Held by raw pointer and deleted in the destructor. The binding receives the same pointer, so
    // both read the one cache that updateKernelList refills.
    mKernelCache = new KernelAnalyzerCache();
    mArgumentBinding->setKernelCache(mKernelCache);
    resetRangeValues();
}

DebuggerFacade::~DebuggerFacade() {
    // A session still open on the server is ended; the server itself goes with the Dispatcher.
    try {
        // Runs while the child widgets still exist, since QWidget deletes them only after this
        // body. That matters because ending a session also disables the selection boxes.
        CleanOCLProgramModel();
    } catch (const std::string&) {
        // The server no longer answers: nothing is left to end.
        mDebugSessionStarted = false;
    }
    delete mKernelCache;
    mKernelCache = nullptr;
}

// --- What the tab pushes in ---

void DebuggerFacade::setDeviceType(E_DeviceOptions device) {
    // The stored number goes to the build call and, as a 64-bit value, to the server when a
    // session is prepared. Any choice without its own case falls back to 1.
    switch (device) {
    case DEVICE_CPU:
        mDeviceType = 2;
        break;
    case DEVICE_GRAPHICS:
        mDeviceType = 4;
        break;
    case DEVICE_COPROCESSOR:
        mDeviceType = 8;
        break;
    default:
        mDeviceType = 1;
        break;
    }
}

void DebuggerFacade::setDeviceSerial(const QString& serial) {
    // An empty serial means no remote device, and refreshKernelAnalyzer then skips its online
    // check.
    mRemoteDevice = !serial.isEmpty();
    mDeviceSerial = serial;
}

// Only stores the range; it takes effect at the next refresh, when it is handed to
// mDispatcher.config.
void DebuggerFacade::setPortsRange(unsigned int minPort, unsigned int maxPort) {
    mMinPort = minPort;
    mMaxPort = maxPort;
}

void DebuggerFacade::setSourceCode(const QString& source) {
    // Empty text is ignored rather than stored, so the previous source and its changed flag both
    // stay as they were.
    if (source.isEmpty()) {
        return;
    }
    mSourceCode = source;
    // Set even when the new text equals the old. It is cleared after a refresh that built the
    // source, or once the source has been sent while preparing a session.
    mSourceChanged = true;
}

// Replaces device, build options, serial and ports in one go, but an empty source leaves the
// earlier source in place, because setSourceCode ignores it.
void DebuggerFacade::setDebuggerFacadeData(const VNOptions& options, const QString& source) {
    setDeviceType(static_cast<E_DeviceOptions>(options.device));
    setBuildOptions(QString::fromStdString(options.buildOptions));
    setDeviceSerial(QString::fromStdString(options.deviceSerial));
    setPortsRange(options.minPort, options.maxPort);
    setSourceCode(source);
}

// Keeps a borrowed pointer and shares it with the binding, so the default ranges computed here and
// the variables bound there come from the same store.
void DebuggerFacade::setVariableLists(VariableStore* variables) {
    mVariables = variables;
    mArgumentBinding->setVariableLists(variables);
}

// --- Layout ---

void DebuggerFacade::CreateDebuggerLayout() {
    // Row 0 holds the kernel choice and the tabs span the six rows below. The builder functions
    // called here also fill the member pointers the rest of the class uses without null checks, so
    // none may be dropped on its own.
    auto* layout = new QGridLayout(this);
    layout->setSpacing(6);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->addLayout(CreateKernelSelectionLayout(), 0, 0, 1, 6);

    mTabWidget = new QTabWidget(this);
    auto* assignPage = new QWidget(mTabWidget);
    auto* assignLayout = new QVBoxLayout(assignPage);
    auto* assignSplitter = new QSplitter(Qt::Vertical, assignPage);
    assignSplitter->addWidget(CreateKernelArgumentsTable());
    assignSplitter->addWidget(CreateGroupSizeTable());
    // The sizes act as proportions: QSplitter scales them to the space it has, so the arguments
    // get about seven parts to the sizes' two.
    assignSplitter->setSizes({700, 200});
    assignLayout->addWidget(assignSplitter);
    mTabWidget->addTab(assignPage, QStringLiteral("Assign Parameters"));

    auto* debugPage = new QWidget(mTabWidget);
    auto* debugLayout = new QVBoxLayout(debugPage);
    debugLayout->addLayout(CreateDebugToolBar());
    auto* selectionRow = new QHBoxLayout;
    selectionRow->addWidget(CreateWorkItemSelectionGroupBox(), 4);
    selectionRow->addWidget(CreateWorkGroupSelectionGroupBox(), 6);
    debugLayout->addLayout(selectionRow);
    auto* tablesSplitter = new QSplitter(Qt::Vertical, debugPage);
    tablesSplitter->addWidget(CreateWatchVariableTable());
    tablesSplitter->addWidget(CreateGlobalVariablesTable());
    tablesSplitter->setSizes({400, 200});
    debugLayout->addWidget(tablesSplitter);
    mTabWidget->addTab(debugPage, QStringLiteral("Debug"));

    layout->addWidget(mTabWidget, 1, 0, 6, 6);
}

QHBoxLayout* DebuggerFacade::CreateKernelSelectionLayout() {
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral(" Select Kernel to Analyze:"), this);
    mKernelComboBox = new QComboBox(this);
    label->setBuddy(mKernelComboBox);
    mKernelComboBox->setAccessibleName(label->text());
    // The activated signal fires only when the user chooses an entry, not when code changes the
    // index. That is why updateKernelList calls setKernelToAnalyze itself for a single kernel.
    connect(mKernelComboBox, &QComboBox::activated, this, &DebuggerFacade::setKernelToAnalyze);

    mRefreshButton = new QPushButton(QStringLiteral("Refresh kernel(s)"), this);
    // The width is measured from the text with padding in the button's own font, so the label fits
    // whatever font is in use.
    mRefreshButton->setFixedWidth(
        QFontMetrics(mRefreshButton->font())
            .horizontalAdvance(QStringLiteral("    Refresh kernel(s)    ")));
    connect(mRefreshButton, &QPushButton::clicked, this, &DebuggerFacade::refreshKernelAnalyzer);

    const QString debugText = QStringLiteral("    Debug    ");
    mDebugButton = new QPushButton(debugText, this);
    mDebugButton->setFixedWidth(QFontMetrics(mDebugButton->font()).horizontalAdvance(debugText));
    mDebugButton->setAccessibleName(QStringLiteral("Debug"));
    connect(mDebugButton, &QPushButton::clicked, this, &DebuggerFacade::setKernelArgumentsAndBegin);

    row->addWidget(label);
    row->addWidget(mKernelComboBox);
    row->addWidget(mRefreshButton);
    row->addWidget(mDebugButton);
    return row;
}

QGroupBox* DebuggerFacade::CreateKernelArgumentsTable() {
    auto* box = new QGroupBox(QStringLiteral("Kernel Arguments"), this);
    auto* layout = new QVBoxLayout(box);
    mArgumentsTable = makeTable(box,
                                {QStringLiteral("Arg #"), QStringLiteral("Memory Space"),
                                 QStringLiteral("Access Quailifier"), QStringLiteral("Data Type"),
                                 QStringLiteral("Name"), QStringLiteral("Assigned Variable")},
                                box->title());
    mArgumentsTable->horizontalHeader()->setStretchLastSection(true);
    mArgumentsTable->resizeColumnsToContents();
    mArgumentsTable->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(mArgumentsTable, &QTableWidget::cellClicked, this, &DebuggerFacade::assignVarToRow);
    connect(mArgumentsTable, &QWidget::customContextMenuRequested, this,
            &DebuggerFacade::showArgsContextMenu);
    layout->addWidget(mArgumentsTable);

    // Cells of the first five columns carry no flags, a bound value is always shown, a new
    // __local buffer is sized after it is made, and "Assign" stays as the dialog left it.
    KernelArgumentTable::Settings settings;
    settings.kindIcons = false;
    settings.dropChangedStructValues = false;
    settings.localBufferAllZeroes = false;
    settings.disableAssignButton = false;
    // The kernel name is read from the combo box each time the binding asks for it, so the binding
    // follows the current choice without being told of changes.
    mArgumentBinding = new KernelArgumentTable(
        mArgumentsTable, settings, [this] { return mKernelComboBox->currentText().toStdString(); },
        this);
    // Binding a buffer or image may suggest a range, so the size fields follow from the chosen
    // variable through setDefaultRangeValues.
    connect(mArgumentBinding, &KernelArgumentTable::memoryObjectBound, this,
            [this](EVornakVariableType type, const QString& name) {
                setDefaultRangeValues(type, name.toStdString());
            });
    return box;
}

QGroupBox* DebuggerFacade::CreateGroupSizeTable() {
    auto* box = new QGroupBox(QStringLiteral("Workgroup size definitions"), this);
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
            field->setAccessibleName((column == 0 ? global : local) + QLatin1Char(' ') + axisText);
            // Fields 0 to 2 are global X, Y, Z and 3 to 5 are local X, Y, Z: local Y is column 1,
            // axis 1, so 1 * 3 + 1 = 4. setDefaultRangeValues writes by these fixed positions.
            mRangeFields[column * 3 + axis] = field;
            grid->addWidget(field, axis + 1, column + 1, top);
        }
    }
    outer->addLayout(grid, 0, 0);
    return box;
}

QGroupBox* DebuggerFacade::CreateWorkItemSelectionGroupBox() {
    mWorkItemBox = new QGroupBox(QStringLiteral("Select Work Item"), this);
    mWorkItemBox->setCheckable(true);
    mWorkItemBox->setChecked(true);
    // Connected after the initial state is set, so the slot, which uses mWorkGroupBox and all the
    // index boxes, cannot run before they are created.
    connect(mWorkItemBox, &QGroupBox::toggled, this, &DebuggerFacade::toggelGlobalWorkItem);
    auto* grid = new QGridLayout(mWorkItemBox);
    const Qt::Alignment top = Qt::AlignTop;
    const QString title = QStringLiteral("Global Work Item");
    grid->addWidget(new QLabel(title, mWorkItemBox), 0, 1, top);
    const char* const axes[3] = {"X:", "Y:", "Z:"};
    for (int axis = 0; axis < 3; ++axis) {
        const QString axisText = QString::fromLatin1(axes[axis]);
        grid->addWidget(new QLabel(axisText, mWorkItemBox), axis + 1, 0, top);
        addIndexCell(grid, axis, axis + 1, 1, 268435456, title + QLatin1Char(' ') + axisText);
    }
    mSelectWorkItemButton = new QPushButton(QStringLiteral("Select"), mWorkItemBox);
    connect(mSelectWorkItemButton, &QPushButton::clicked, this,
            &DebuggerFacade::selectWorkItemSlot);
    grid->addWidget(mSelectWorkItemButton, 3, 3);
    grid->setColumnStretch(0, 0);
    grid->setColumnStretch(1, 1);
    return mWorkItemBox;
}

QGroupBox* DebuggerFacade::CreateWorkGroupSelectionGroupBox() {
    mWorkGroupBox = new QGroupBox(QStringLiteral("Select Local Workgroup"), this);
    mWorkGroupBox->setCheckable(true);
    mWorkGroupBox->setChecked(false);
    connect(mWorkGroupBox, &QGroupBox::toggled, this, &DebuggerFacade::toggelLocalWorkGroup);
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
        // Slots 3 to 5 hold the work group and 6 to 8 the item inside it. The limit of 1024 must
        // match the clamp in updateWorkIdx.
        addIndexCell(grid, 3 + axis, axis + 1, 1, 1024, groupTitle + QLatin1Char(' ') + axisText);
        addIndexCell(grid, 6 + axis, axis + 1, 3, 1024, itemTitle + QLatin1Char(' ') + axisText);
    }
    mSelectWorkGroupButton = new QPushButton(QStringLiteral("Select"), mWorkGroupBox);
    connect(mSelectWorkGroupButton, &QPushButton::clicked, this,
            &DebuggerFacade::selectLocalWorkGroupSlot);
    grid->addWidget(mSelectWorkGroupButton, 3, 5);
    const int stretches[5] = {0, 1, 0, 1, 0};
    // Only the columns with spin boxes, 1 and 3, take up extra width; axis names, value labels and
    // the button keep their natural size.
    for (int column = 0; column < 5; ++column) {
        grid->setColumnStretch(column, stretches[column]);
    }
    return mWorkGroupBox;
}

// Puts a spin box at the given column and a label right after it, and files both under the same
// index. The numbering is shared knowledge: 0 to 2 is the global work item, 3 to 5 the work group,
// 6 to 8 the item within it. The toggles, the text builders and updateWorkIdx all depend on it.
void DebuggerFacade::addIndexCell(QGridLayout* grid, int index, int row, int column, int maximum,
                                  const QString& name) {
    // The grid must already be installed on its group box, as both callers do by passing the box
    // to the layout's constructor; otherwise there would be no parent here.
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

QAction* DebuggerFacade::addToolButton(const char* icon, const QString& tip,
                                       const QKeySequence& shortcut,
                                       void (DebuggerFacade::*slot)()) {
    auto* action = new QAction(QIcon(QString::fromLatin1(icon)), tip, mToolBar);
    action->setToolTip(tip);
    action->setStatusTip(tip);
    action->setShortcut(shortcut);
    connect(action, &QAction::triggered, this, slot);
    mToolBar->addAction(action);
    // The keys work wherever the panel shows, not only while its "Debug" tab is open.
    addAction(action);
    // The toolbar makes the button when the action is added to it, so the lookup has to come after
    // that. The button then carries the tip as its name for screen readers.
    if (QWidget* button = mToolBar->widgetForAction(action)) {
        button->setAccessibleName(tip);
    }
    return action;
}

QVBoxLayout* DebuggerFacade::CreateDebugToolBar() {
    // Created without a parent; it gets one when CreateDebuggerLayout adds it to the debug page's
    // layout.
    mToolBarLayout = new QVBoxLayout;
    mToolBar = new QToolBar(this);
    addToolButton(":images/wvj_step_work_item.png", tr("Step Work Item (F5)"), Qt::Key_F5,
                  &DebuggerFacade::stepWorkItemSlot);
    addToolButton(":images/wvj_step_work_group.png", tr("Step Work Group (F6)"), Qt::Key_F6,
                  &DebuggerFacade::stepLocalWorkGroupSlot);
    addToolButton(":images/wvj_step_kernel.png", tr("Step Kernel (F7)"), Qt::Key_F7,
                  &DebuggerFacade::stepGlobalWorkGroupSlot);
    mToolBar->addSeparator();
    addToolButton(":images/wvj_run_work_item.png", tr("Continue Work Item (F9)"), Qt::Key_F9,
                  &DebuggerFacade::continueWorkItemSlot);
    addToolButton(":images/wvj_run_work_group.png", tr("Continue Work Group (F10)"), Qt::Key_F10,
                  &DebuggerFacade::continueLocalWorkGroupSlot);
    addToolButton(":images/wvj_run_kernel.png", tr("Continue Kernel (F11)"), Qt::Key_F11,
                  &DebuggerFacade::continueGlobalWorkGroupSlot);
    mToolBar->addSeparator();
    addToolButton(":images/wvj_stop.png", tr("Stop Debugging (Ctrl+F5)"),
                  QKeySequence(tr("Ctrl+F5")), &DebuggerFacade::stopDebuggerSlot);
    mToolBarLayout->addWidget(mToolBar);
    return mToolBarLayout;
}

QGroupBox* DebuggerFacade::CreateWatchVariableTable() {
    auto* box = new QGroupBox(QStringLiteral("Watch Variables"), this);
    auto* layout = new QVBoxLayout(box);
    mWatchTable =
        makeTable(box, {QStringLiteral("Variable"), QStringLiteral("Value")}, box->title());
    mWatchTable->setColumnWidth(0, 250);
    mWatchTable->setColumnWidth(1, 200);
    mWatchTable->setContextMenuPolicy(Qt::CustomContextMenu);
    // The slots are shared with the argument table and use sender() to learn which table called,
    // so a direct call behaves differently from a signal.
    connect(mWatchTable, &QTableWidget::cellClicked, this, &DebuggerFacade::assignVarToRow);
    connect(mWatchTable, &QWidget::customContextMenuRequested, this,
            &DebuggerFacade::showArgsContextMenu);
    layout->addWidget(mWatchTable);
    return box;
}

QGroupBox* DebuggerFacade::CreateGlobalVariablesTable() {
    auto* box = new QGroupBox(QStringLiteral("OpenCL Buffers"), this);
    auto* layout = new QVBoxLayout(box);
    mBuffersTable = makeTable(box, {QStringLiteral("Name"), QStringLiteral("Value")}, box->title());
    connect(mBuffersTable, &QTableWidget::cellClicked, this, &DebuggerFacade::showItemData);
    layout->addWidget(mBuffersTable);
    return box;
}

// --- Tables ---

void DebuggerFacade::clearTable(QTableWidget* table) const {
    // The count is taken once beforehand, because rowCount() shrinks with each removal. Taking row
    // 0 every time removes them all and leaves the headers in place.
    const int rows = table->rowCount();
    for (int i = 0; i < rows; ++i) {
        table->removeRow(0);
    }
}

void DebuggerFacade::clearDebugTab() const {
    clearTable(mWatchTable);
    clearTable(mBuffersTable);
}

// Argument rows and debug tables both describe the kernel chosen before, so they are emptied
// together whenever the choice changes.
void DebuggerFacade::clearForm() const {
    clearTable(mArgumentsTable);
    clearDebugTab();
}

// --- Boxes ---

void DebuggerFacade::showCritical(const QString& text) {
    QMessageBox::critical(this, QStringLiteral("Error!"), text, QMessageBox::Ok);
}

void DebuggerFacade::showWarning(const QString& text) {
    QMessageBox::warning(this, QStringLiteral("Warning!"), text, QMessageBox::Ok);
}

// --- Refresh and kernel choice ---

void DebuggerFacade::refreshKernelAnalyzer() {
    // Checked before anything is reset, so an offline device leaves the present kernel list,
    // ranges and breakpoints as they are. Without a remote device the check is not even called.
    if (mRemoteDevice && !mDispatcher.checkRemoteDeviceIsOnline(mDeviceSerial, mAdbPath)) {
        showCritical(QStringLiteral("Remote device \"") + mDeviceSerial +
                     QStringLiteral("\" is offline."));
        return;
    }
    mKernelSelected = false;
    resetRangeValues();
    mBreakPoints.clear();
    // The dispatcher is given the device and port range first, so that init works with the current
    // settings and not those of the previous refresh.
    mDispatcher.config(mRemoteDevice, mDeviceSerial, mAdbPath, static_cast<int>(mMinPort),
                       static_cast<int>(mMaxPort));
    mDispatcher.init();
    if (!mDispatcher.serverActive()) {
        // No free port: nothing to say. A server that started but never answered is reported
        // as the failed first call it would otherwise meet.
        if (mDispatcher.port() != 0) {
            showCritical(QStringLiteral("Failed sending function index to server"));
        }
        return;
    }
    WaitCursor cursor;
    try {
        // Sent before the build, so listeners hear of the new server even if the build then fails.
        emit ServerCreated();
        clearForm();
        mKernelComboBox->clear();
        mKernelSelected = false;
        // The ping pauses while the source is built. Both ways out, the normal one and the catch
        // below, must start it again.
        mDispatcher.stop_ping();
        updateKernelList();
        mDispatcher.start_ping();
        // The build has just passed the current source to the server, so a session need not send
        // it again. A failed build skips this line and the flag stays set.
        mSourceChanged = false;
    } catch (const std::string& failure) {
        // The long wait belongs to the build alone; a failed one must not leave every later
        // exchange of every debugger panel waiting a minute.
        mDispatcher.start_ping();
        cursor.restore();
        showCritical(QString::fromStdString(failure));
    }
}

// Builds the source with the chosen device and options, then lets the cache parse the reply that
// describes the kernels. Failure leaves as a thrown string, which refreshKernelAnalyzer shows
// after restarting the ping.
void DebuggerFacade::updateKernelList() {
    std::string log;
    mDispatcher.build(mDeviceType, mSourceCode.toStdString(), mBuildOptions.toStdString(), log);
    QString reply;
    mDispatcher.getReturnedString(reply);
    if (!mKernelCache->Update(reply)) {
        throw std::string("Failed to update cache with data from server");
    }
    const unsigned long count = mKernelCache->KernelCount();
    // With no kernels the combo box stays empty, since the refresh has already cleared it, and not
    // even the placeholder is added.
    if (count == 0) {
        return;
    }
    mKernelComboBox->clear();
    // The placeholder takes index 0, so kernel i sits at index i + 1, and a lone kernel is at
    // index 1.
    mKernelComboBox->addItem(QString::fromLatin1(kPleaseSelect));
    const QIcon kernelIcon(QStringLiteral(":images/kernel.png"));
    for (unsigned int i = 0; i < count; ++i) {
        mKernelComboBox->addItem(kernelIcon,
                                 QString::fromStdString(mKernelCache->getKernelName(i)));
    }
    if (count == 1) {
        // Changing the index from code does not emit activated, so the kernel has to be announced
        // by the direct call that follows.
        mKernelComboBox->setCurrentIndex(1);
        setKernelToAnalyze();
    }
}

void DebuggerFacade::setKernelToAnalyze() {
    const QString name = mKernelComboBox->currentText();
    // The combo box gives an empty text while it has no entries, and then there is nothing to
    // choose or clear.
    if (name.isEmpty()) {
        return;
    }
    if (name == QLatin1String(kPleaseSelect)) {
        clearForm();
        mKernelSelected = false;
        return;
    }
    try {
        const QByteArray bytes = name.toLatin1();
        // One byte more than the name is sent so that the terminating zero goes along: a name of 4
        // letters travels as 5 bytes.
        sendCall(FUNC_SetAnalyzedKernel, bytes.constData(),
                 static_cast<unsigned long>(bytes.size()) + 1);
        std::string error;
        if (mDispatcher.checkResultForError(error) != 0) {
            // Thrown as a string so that a refusal by the server and a failure in sending end in
            // the same catch, which drops the selection and shows the text.
            throw error;
        }
        // Recorded only after the server has accepted the kernel, so a refused choice does not
        // replace the earlier name.
        mSelectedKernelName = name.toStdString();
        std::vector<std::string> names;
        std::vector<std::string> types;
        std::vector<std::string> addressQualifiers;
        std::vector<std::string> accessQualifiers;
        std::vector<CachedVariable*> variables;
        mKernelCache->GetDetails(mSelectedKernelName, names, types, addressQualifiers,
                                 accessQualifiers, variables);
        // The order differs from GetDetails, which takes names and types first. All four text
        // vectors have the same type, so the compiler would not notice two of them swapped.
        addArgsToTable(accessQualifiers, addressQualifiers, types, names, variables);
        mKernelSelected = true;
    } catch (const std::string& failure) {
        mKernelSelected = false;
        showCritical(QString::fromStdString(failure));
    }
}

// --- Breakpoints and the Debug action ---

int DebuggerFacade::sendBreakPointMessage(unsigned int line, bool set) {
    std::vector<char> value;
    AppendU32(value, line);
    sendCall(set ? FUNC_SetBreakpoint : FUNC_UnsetBreakpoint, value.data(), value.size());
    std::string error;
    // Only the code goes back to the caller, which takes 0 as accepted; the error text is dropped.
    return mDispatcher.checkResultForError(error);
}

void DebuggerFacade::setBreakPoint(unsigned int line, bool state) {
    // The server is asked first. A new breakpoint is recorded only if accepted, while a removal
    // takes the line off the list whatever the server answers. If sending throws, the list is left
    // unchanged.
    const int result = sendBreakPointMessage(line, state);
    if (state) {
        if (result == 0) {
            mBreakPoints.push_back(line);
        }
        return;
    }
    for (auto it = mBreakPoints.begin(); it != mBreakPoints.end(); ++it) {
        if (*it == line) {
            mBreakPoints.erase(it);
            // Leaving the loop is required, because erase has made the iterator invalid. Only the
            // first entry for the line is removed.
            break;
        }
    }
}

void DebuggerFacade::setKernelArgumentsAndBegin() {
    // Takes one level off the application's cursor stack, if there is one, so the message is not
    // shown under a busy pointer.
    if (QApplication::overrideCursor() != nullptr) {
        QApplication::restoreOverrideCursor();
    }
    showCritical(QStringLiteral("Currently debugging is possible only for Windows"));
}

// --- Server calls ---

void DebuggerFacade::sendCall(FunctionByIndex code) {
    mDispatcher.sendFuntionIndexToServer(code, true);
}

// The function index goes first and its single argument follows at position 0. The size is taken
// as given, since the data may be binary, so callers sending text must count the terminating zero
// themselves.
void DebuggerFacade::sendCall(FunctionByIndex code, const void* data, unsigned long size) {
    mDispatcher.sendFuntionIndexToServer(code, true);
    mDispatcher.sendArgumentToServer(code, 0, data, size, true);
}

// Fetches the text reply to the call just sent. Callers here pair each use with one sendCall, and
// that order keeps answers matched to their questions.
std::string DebuggerFacade::replyText() {
    std::string text;
    return mDispatcher.getReturnedString(text);
}

// --- Session ---

void DebuggerFacade::parseForDebuggingAndInitModel() {
    std::vector<char> device;
    AppendU64(device, mDeviceType);
    sendCall(FUNC_SetAnalysisDevice, device.data(), device.size());
    std::string ignored;
    mDispatcher.checkResultForError(ignored);
    // The source is sent only if it was replaced since the server last received it.
    if (mSourceChanged) {
        const QByteArray source = mSourceCode.toLocal8Bit();
        sendCall(FUNC_SetSourceCode, source.constData(),
                 static_cast<unsigned long>(source.size()) + 1);
        mDispatcher.checkResultForError(ignored);
        mSourceChanged = false;
    }
    mDispatcher.stop_ping();
    try {
        sendCall(FUNC_StartDebugSession);
    } catch (...) {
        // The ping must be running again before the exception leaves, or it would stay paused for
        // the rest of the panel's life until some later call restarted it.
        mDispatcher.start_ping();
        throw;
    }
    mDispatcher.start_ping();
    // An empty reply means the session has started; any text is the reason for refusal and is
    // thrown for the caller to show.
    const std::string refusal = replyText();
    if (!refusal.empty()) {
        throw refusal;
    }

    sendCall(FUNC_GetLineNums);
    std::vector<bool> lines;
    // One flag per line, in source order: "1;0;1" gives true, false, true. Anything other than
    // exactly "1", an empty part included, counts as a line that takes no breakpoint. The parts
    // are copies, so the loop does not depend on the reply string.
    for (const std::string& part : splitKeepingEmpty(replyText(), ';')) {
        lines.push_back(part == "1");
    }
    emit createValidBreakPoints(lines);

    mWatchVariableCount = 0;
    clearTable(mWatchTable);
    sendCall(FUNC_GetAllVariables);
    for (const std::string& name : splitKeepingEmpty(replyText(), ';')) {
        const int row = mWatchTable->rowCount();
        mWatchTable->insertRow(row);
        mWatchTable->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(name)));
        mWatchTable->setItem(row, 1, new QTableWidgetItem(QString()));
        ++mWatchVariableCount;
        mWatchVariables.emplace(name, VarValueType{});
    }
    // Sorting moves the rows away from the order the server sent, so updateWatchVariableValues has
    // to find each value by the name in its row and not by position.
    mWatchTable->sortItems(0, Qt::AscendingOrder);
}

void DebuggerFacade::updateCurrentLines() {
    sendCall(FUNC_GetCurrLineNum);
    int workItemLine = 0;
    int workGroupLine = 0;
    std::sscanf(replyText().c_str(), "%d:%d", &workItemLine, &workGroupLine);
    emit workItemLineNumberChanged(workItemLine);
    emit workGroupLineNumberChanged(workGroupLine);
}

// Guards the calls that need a session. It restores the cursor before the warning, so a busy
// pointer does not cover the box, and the caller must return at once on false.
bool DebuggerFacade::sessionOrWarning() {
    if (mDebugSessionStarted) {
        return true;
    }
    if (QApplication::overrideCursor() != nullptr) {
        QApplication::restoreOverrideCursor();
    }
    showWarning(QString::fromLatin1(kNoSession));
    return false;
}

// Shared body of the step and continue slots. After the server has moved on, the watch values and
// line positions are fetched again with separate calls; if one throws, the later ones are skipped
// and the failure is shown as a warning.
void DebuggerFacade::stepOrContinue(FunctionByIndex code, bool longWait) {
    if (!sessionOrWarning()) {
        return;
    }
    WaitCursor cursor;
    try {
        if (longWait) {
            mDispatcher.stop_ping();
        }
        // The inner try exists only to restart the ping before the failure reaches the outer
        // catch, whose message box waits for the user.
        try {
            sendCall(code);
        } catch (...) {
            if (longWait) {
                mDispatcher.start_ping();
            }
            throw;
        }
        if (longWait) {
            mDispatcher.start_ping();
        }
        updateWatchVariableValues();
        updateGlobalVariablesTable();
        updateCurrentLines();
    } catch (const std::string& failure) {
        // Restored by hand before the box opens, because the guard would otherwise hold the wait
        // cursor until the function ends.
        cursor.restore();
        showWarning(QString::fromStdString(failure));
    }
}

void DebuggerFacade::stepWorkItemSlot() {
    stepOrContinue(FUNC_StepWorkItem, false);
}

void DebuggerFacade::stepLocalWorkGroupSlot() {
    stepOrContinue(FUNC_StepWorkGroup, false);
}

void DebuggerFacade::stepGlobalWorkGroupSlot() {
    stepOrContinue(FUNC_StepKernel, false);
}

void DebuggerFacade::continueWorkItemSlot() {
    stepOrContinue(FUNC_ContinueWorkItem, false);
}

void DebuggerFacade::continueLocalWorkGroupSlot() {
    // Passes longWait, as the kernel version below does, so the ping is paused until the send
    // returns. The step calls and continueWorkItemSlot keep it running.
    stepOrContinue(FUNC_ContinueLocalWorkGroup, true);
}

void DebuggerFacade::continueGlobalWorkGroupSlot() {
    stepOrContinue(FUNC_ContinueGlobalWorkGroup, true);
}

// Sends the chosen index and then reads the indices back, so the boxes end up showing the server's
// position rather than what was typed. Lines and watch values follow, since they belong to the
// newly selected item.
void DebuggerFacade::selectOnServer(FunctionByIndex code, const std::string& text) {
    if (!sessionOrWarning()) {
        return;
    }
    WaitCursor cursor;
    try {
        sendCall(code, text.c_str(), text.size() + 1);
        updateWorkIdx();
        updateCurrentLines();
        updateWatchVariableValues();
    } catch (const std::string& failure) {
        cursor.restore();
        showWarning(QString::fromStdString(failure));
    }
}

std::string DebuggerFacade::workItemText() const {
    // Gives "3:0:5" for X 3, Y 0, Z 5. The boxes stop at 268435456, so three numbers of nine
    // digits, two colons and the final zero need 30 bytes at most.
    char text[64];
    std::snprintf(text, sizeof text, "%d:%d:%d", mIndexBoxes[0]->value(), mIndexBoxes[1]->value(),
                  mIndexBoxes[2]->value());
    return text;
}

std::string DebuggerFacade::workGroupText() const {
    unsigned values[6];
    // Work group X, Y, Z come first, then the item within it: group 1, 0, 0 and item 2, 3, 0 give
    // "1:0:0:2:3:0".
    for (int i = 0; i < 6; ++i) {
        values[i] = static_cast<unsigned>(mIndexBoxes[3 + i]->value());
    }
    char text[128];
    std::snprintf(text, sizeof text, "%u:%u:%u:%u:%u:%u", values[0], values[1], values[2],
                  values[3], values[4], values[5]);
    return text;
}

void DebuggerFacade::selectWorkItemSlot() {
    selectOnServer(FUNC_selectWorkItem, workItemText());
}

void DebuggerFacade::selectLocalWorkGroupSlot() {
    selectOnServer(FUNC_selectWorkGroup, workGroupText());
}

void DebuggerFacade::setWorkItem() {
    // The work group goes with its own function, so the server never waits for an argument of
    // another call.
    const bool item = mWorkItemBox->isChecked();
    // The work item box alone decides. Both boxes can be unchecked at once, and then the work
    // group is sent.
    const std::string text = item ? workItemText() : workGroupText();
    sendCall(item ? FUNC_selectWorkItem : FUNC_selectWorkGroup, text.c_str(), text.size() + 1);
}

void DebuggerFacade::updateWorkIdx() {
    sendCall(FUNC_getWorkItem);
    // Starts at zero so that an index missing from a short reply shows as 0 instead of an
    // undefined value.
    int item[3] = {0, 0, 0};
    std::sscanf(replyText().c_str(), "%d:%d:%d", &item[0], &item[1], &item[2]);
    for (int axis = 0; axis < 3; ++axis) {
        mIndexBoxes[axis]->setValue(item[axis]);
        mIndexLabels[axis]->setText(QString::number(item[axis]));
    }
    sendCall(FUNC_getWorkGroup);
    unsigned group[6] = {0, 0, 0, 0, 0, 0};
    std::sscanf(replyText().c_str(), "%u:%u:%u:%u:%u:%u", &group[0], &group[1], &group[2],
                &group[3], &group[4], &group[5]);
    // The limit is applied while the number is still unsigned, so 4294967295 becomes 1024 in the
    // box and does not turn negative in the cast.
    for (int i = 0; i < 6; ++i) {
        // A number beyond the spin box's range is clamped there; the label shows it as received.
        mIndexBoxes[3 + i]->setValue(static_cast<int>(std::min<unsigned>(group[i], 1024u)));
        mIndexLabels[3 + i]->setText(QString::number(group[i]));
    }
}

// Works in two passes: the reply is first merged into mWatchVariables, then each table row looks
// up its own name there. Variables absent from the reply therefore keep showing their last known
// value.
void DebuggerFacade::updateWatchVariableValues() {
    sendCall(FUNC_GetAllVariableValues);
    for (const std::string& part : splitKeepingEmpty(replyText(), ';')) {
        // Only the first equals sign separates name and value, so "a=b=c" gives the name "a" and
        // the value "b=c". Parts without one, such as the empty part after a trailing semicolon,
        // are skipped.
        const std::size_t equals = part.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const auto found = mWatchVariables.find(part.substr(0, equals));
        if (found == mWatchVariables.end()) {
            continue;
        }
        const std::string value = part.substr(equals + 1);
        if (value != found->second.value) {
            // The flag is only set here, never cleared; clearing waits until a row has been
            // painted, so a change is not lost in between.
            found->second.changed = true;
        }
        found->second.value = value;
    }
    for (int row = 0; row < mWatchTable->rowCount(); ++row) {
        QTableWidgetItem* nameItem = mWatchTable->item(row, 0);
        if (nameItem == nullptr) {
            continue;
        }
        const auto found = mWatchVariables.find(nameItem->text().toStdString());
        if (found == mWatchVariables.end()) {
            continue;
        }
        QTableWidgetItem* valueItem = mWatchTable->item(row, 1);
        if (valueItem == nullptr) {
            valueItem = new QTableWidgetItem;
            mWatchTable->setItem(row, 1, valueItem);
        }
        valueItem->setText(QString::fromStdString(found->second.value));
        // A change shows in red for one update: a value going from 4 to 5 is red, and if the next
        // reply still says 5 it turns black, because the flag is cleared just below.
        valueItem->setForeground(found->second.changed ? QColor(Qt::red) : QColor(Qt::black));
        found->second.changed = false;
    }
}

void DebuggerFacade::updateGlobalVariablesTable() {}

// The second argument is not used. The value cell shows dots, and the content is fetched from the
// server only when the row is clicked, in showItemData.
void DebuggerFacade::addGlobalVariable(std::string name, std::string) {
    const int row = mBuffersTable->rowCount();
    mBuffersTable->insertRow(row);
    mBuffersTable->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(name)));
    mBuffersTable->setItem(row, 1, new QTableWidgetItem(QStringLiteral("...")));
    mBuffersTable->resizeColumnToContents(0);
}

void DebuggerFacade::showItemData(int row, int) {
    // Asks the server for the buffer named in the clicked row, rebuilds a variable from the
    // returned bytes and opens the dialog that fits its kind. The clicked column does not matter.
    QTableWidgetItem* nameItem = mBuffersTable->item(row, 0);
    if (nameItem == nullptr) {
        return;
    }
    try {
        const QByteArray name = nameItem->text().toLatin1();
        sendCall(FUNC_GetBufferContent, name.constData(),
                 static_cast<unsigned long>(name.size()) + 1);
    } catch (const std::string& failure) {
        showWarning(QString::fromStdString(failure));
        return;
    }
    unsigned long size = 0;
    const char* bytes = mDispatcher.getReturnedDataPtr(size);
    // No bytes means there is nothing to show, and the click ends without a message.
    if (size == 0) {
        return;
    }
    // Owns the rebuilt variable until a dialog takes it over, so each early return below frees it.
    std::unique_ptr<VornakBaseVariable> variable;
    try {
        variable.reset(VornakBaseVariable::DeSerializeVariable(bytes, size));
    } catch (const std::string&) {
        // Bytes that make no variable show nothing.
        return;
    }
    if (!variable) {
        return;
    }
    ShowContentDialog* dialog = nullptr;
    if (variable->Type() == VORNAK_VAR_IMAGE) {
        dialog = new ShowImageContentDialog(this);
    } else if (variable->Type() == VORNAK_VAR_BUFFER) {
        dialog = new ShowBufferContentDialog(this);
    } else {
        return;
    }
    // Each click makes a dialog; it goes when it is closed rather than piling up in the panel.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    try {
        // Ownership is given up before showContent starts running, so nothing here deletes the
        // variable afterwards, even if the call throws.
        dialog->showContent(variable.release(), true);
    } catch (const std::string& failure) {
        // Closing is enough to dispose of the dialog, because it was marked for deletion on close;
        // a delete as well would destroy it twice.
        dialog->close();
        showWarning(QString::fromStdString(failure));
    }
}

void DebuggerFacade::stopDebuggerSlot() {
    // The tables are cleared and the first tab shown before the server is called, so the panel
    // leaves debugging even if ending the session fails.
    clearDebugTab();
    mTabWidget->setCurrentIndex(0);
    try {
        CleanOCLProgramModel();
    } catch (const std::string& failure) {
        showWarning(QString::fromStdString(failure));
    }
    // Outside the try on purpose of order: it is emitted after a failure too, and also when no
    // session was open.
    emit clearBreakPoints();
}

void DebuggerFacade::CleanOCLProgramModel() {
    // Makes repeated calls harmless to the server: without an open session nothing is sent, so
    // both the stop action and the destructor may call this freely.
    if (!mDebugSessionStarted) {
        return;
    }
    // The session counts as ended whether or not the server still answers.
    mDebugSessionStarted = false;
    // Done before sending, so the selection boxes are already disabled if the call throws.
    disalbeWorkItemSelection();
    sendCall(FUNC_EndDebugSession);
}

// --- Selection boxes ---

void DebuggerFacade::disalbeWorkItemSelection() {
    mWorkItemBox->setEnabled(false);
    mWorkGroupBox->setEnabled(false);
    // The spin boxes are disabled one by one as well, so enabling a group box again does not by
    // itself open them; the toggle slots decide that for each axis.
    for (QSpinBox* box : mIndexBoxes) {
        box->setEnabled(false);
    }
}

void DebuggerFacade::toggelGlobalWorkItem(bool on) {
    // This guard ends the mutual switching. Checking one box unchecks the other, whose slot then
    // runs with false and returns here without changing anything.
    if (!on) {
        return;
    }
    mWorkGroupBox->setChecked(false);
    for (int axis = 0; axis < 3; ++axis) {
        // An axis can be chosen only if the range uses it: with a global range of 512, 0, 0 just
        // the X box is enabled.
        mIndexBoxes[axis]->setEnabled(mGlobalRange[axis] > 0);
    }
    for (int i = 3; i < 9; ++i) {
        mIndexBoxes[i]->setEnabled(false);
    }
}

void DebuggerFacade::toggelLocalWorkGroup(bool on) {
    if (!on) {
        return;
    }
    mWorkItemBox->setChecked(false);
    for (int axis = 0; axis < 3; ++axis) {
        mIndexBoxes[axis]->setEnabled(false);
        // The local range governs both the group index and the item index of an axis, so the two
        // boxes in a row are enabled or disabled together.
        mIndexBoxes[3 + axis]->setEnabled(mLocalRange[axis] > 0);
        mIndexBoxes[6 + axis]->setEnabled(mLocalRange[axis] > 0);
    }
}

// --- Argument binding ---

void DebuggerFacade::resetRangeValues() {
    for (QLineEdit* field : mRangeFields) {
        field->setText(QStringLiteral("0"));
    }
}

// Suggests sizes from the first buffer or image whose name matches. Only input variables change
// the fields, other modes leave them alone, and the Z fields are never touched. Without a variable
// store nothing happens.
void DebuggerFacade::setDefaultRangeValues(EVornakVariableType type, const std::string& name) {
    if (type == VORNAK_VAR_BUFFER && mVariables != nullptr) {
        for (CachedVariable* cached : std::as_const(mVariables->buffers())) {
            auto* buffer = dynamic_cast<VornakBufferVariable*>(cached->getVariable());
            if (buffer == nullptr || buffer->Name() != name) {
                continue;
            }
            if (buffer->IOMode() == ARG_INPUT) {
                // A buffer is treated as one-dimensional: a BufferSize of 1024 gives global X
                // 1024, while global Y and local X and Y become 0.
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
            if (image->IOMode() == ARG_INPUT) {
                // An image uses two dimensions: 640 by 480 gives global X 640 and Y 480, with a
                // local size of 16 in each.
                mRangeFields[0]->setText(QString::number(image->Width()));
                mRangeFields[1]->setText(QString::number(image->Height()));
                mRangeFields[3]->setText(QStringLiteral("16"));
                mRangeFields[4]->setText(QStringLiteral("16"));
            }
            return;
        }
    }
}

void DebuggerFacade::addArgsToTable(std::vector<std::string>& accessQualifiers,
                                    std::vector<std::string>& addressQualifiers,
                                    std::vector<std::string>& types,
                                    std::vector<std::string>& names,
                                    std::vector<CachedVariable*>& variables) {
    // Old rows must go first so that arguments of two kernels never mix; the watch and buffer
    // tables are emptied along with them.
    clearForm();
    mArgumentBinding->addArgsToTable(accessQualifiers, addressQualifiers, types, names, variables);
}

CachedVariable* DebuggerFacade::GetVariable(const QString& category, const QString& name) {
    return mArgumentBinding->GetVariable(category, name);
}

void DebuggerFacade::assignVarToRow(int row, int col) {
    // Only the "Assigned Variable" column binds; the watch table has no such column.
    if (col != 5 || sender() == mWatchTable) {
        return;
    }
    mArgumentBinding->assignVarToRow(row, nullptr);
}

void DebuggerFacade::runArgumentsMenu(QTableWidget* table, QPoint pos, bool withShowContent) {
    // The row is the argument table's current one, not the one under the pointer, and is -1 when
    // nothing is current. The table passed in only serves to place the menu.
    const int row = mArgumentsTable->currentRow();
    QMenu menu(this);
    QAction* showContent = nullptr;
    if (withShowContent) {
        showContent = menu.addAction(QStringLiteral("Show Content"));
        const QTableWidgetItem* typeItem = row < 0 ? nullptr : mArgumentsTable->item(row, 3);
        // Show Content is offered only for arguments whose type text contains a star, that is,
        // pointers. Without a row or a type cell it stays disabled.
        showContent->setEnabled(typeItem != nullptr && typeItem->text().contains(QLatin1Char('*')));
    }
    QAction* unassign = menu.addAction(QStringLiteral("Un-assign Variable"));
    // Blocks until the user picks or dismisses, and gives null when dismissed. The position of a
    // table's menu request is relative to its viewport, so it is mapped from there.
    QAction* chosen = menu.exec(table->viewport()->mapToGlobal(pos));
    if (chosen == nullptr || row < 0) {
        return;
    }
    QTableWidgetItem* assigned = mArgumentsTable->item(row, 5);
    if (chosen == unassign) {
        mArgumentBinding->unassignRow(row);
    } else if (chosen == showContent && assigned != nullptr) {
        // The type cell must exist here, because the action was enabled only when it did.
        displayVarContent(mArgumentsTable->item(row, 3)->text(), assigned->text());
    }
}

void DebuggerFacade::showArgsContextMenu(QPoint pos) {
    // The watch table opens the argument table's menu too, for the argument table's row.
    auto* table = qobject_cast<QTableWidget*>(sender());
    runArgumentsMenu(table != nullptr ? table : mArgumentsTable, pos, true);
}

void DebuggerFacade::unAssignVarFromRow(QPoint pos) {
    runArgumentsMenu(mArgumentsTable, pos, false);
}

void DebuggerFacade::displayVarContent(QString, QString name) {
    // Looks only among the buffers, whatever type is passed, and shows nothing if the name is not
    // found there.
    if (CachedVariable* cached =
            VariableStore::Find(mVariables, QStringLiteral("Buffers"), name.toStdString())) {
        DebugVariableContentDialog dialog(nullptr);
        dialog.displayVariableContent(*cached);
    }
}

// Passed straight on, like the local buffer size below, because mArgumentBinding holds the
// handling of the argument cells.
void DebuggerFacade::autoCompleteUniform(UniformLineEdit* edit) {
    mArgumentBinding->autoCompleteUniform(edit);
}

void DebuggerFacade::LocalBufferSizeChanged(LocalBufferLineEdit* edit) {
    mArgumentBinding->LocalBufferSizeChanged(edit);
}

} // namespace Zavik::OpenCL::Tools
