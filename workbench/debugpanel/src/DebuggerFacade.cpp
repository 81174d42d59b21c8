#include "debugpanel/DebuggerFacade.h"

#include "arguments/KernelAnalyzerCache.h"
#include "arguments/KernelArgumentTable.h"
#include "debugpanel/DebuggerArgumentsTab.h"

#include "common/KitError.h"
#include "engine/VornakBaseVariable.h"
#include "support/CellKeys.h"
#include "support/WaitCursor.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTableWidget>

#include <memory>
#include <utility>

namespace Zavik::OpenCL::Tools {

namespace {

const char kNoSession[] = "Parameters not set for debugging! Cannot proceed.";

} // namespace

DebuggerFacade::DebuggerFacade(QWidget* parent)
    : QWidget(parent), mSession(std::make_unique<DebugSessionController>()),
      mView(std::make_unique<DebuggerPanelView>(this)) {
    connectView();
    disalbeWorkItemSelection();
    argumentTable()->setKernelCache(mSession->kernelCache());
    resetRangeValues();
}

DebuggerFacade::~DebuggerFacade() {
    // A session still open on the server is ended; the server itself goes with the Dispatcher.
    try {
        CleanOCLProgramModel();
    } catch (const KitError&) {
        // The server no longer answers: nothing is left to end.
    }
}

void DebuggerFacade::connectView() {
    connect(kernelComboBox(), &QComboBox::activated, this, &DebuggerFacade::setKernelToAnalyze);
    connect(refreshButton(), &QPushButton::clicked, this, &DebuggerFacade::refreshKernelAnalyzer);
    connect(debugButton(), &QPushButton::clicked, this,
            &DebuggerFacade::setKernelArgumentsAndBegin);
    connect(argumentsTable(), &QTableWidget::cellClicked, this, &DebuggerFacade::assignVarToRow);
    connect(argumentsTable(), &QWidget::customContextMenuRequested, this,
            &DebuggerFacade::showArgsContextMenu);
    connect(argumentTable(), &KernelArgumentTable::memoryObjectBound, this,
            [this](EVornakVariableType type, const QString& name) {
                setDefaultRangeValues(type, name.toStdString());
            });
    connect(workItemBox(), &QGroupBox::toggled, this, &DebuggerFacade::toggelGlobalWorkItem);
    connect(mView->selectWorkItemButton(), &QPushButton::clicked, this,
            &DebuggerFacade::selectWorkItemSlot);
    connect(workGroupBox(), &QGroupBox::toggled, this, &DebuggerFacade::toggelLocalWorkGroup);
    connect(mView->selectWorkGroupButton(), &QPushButton::clicked, this,
            &DebuggerFacade::selectLocalWorkGroupSlot);
    using Tool = DebuggerPanelView::Tool;
    const std::pair<Tool, void (DebuggerFacade::*)()> tools[] = {
        {Tool::StepWorkItem, &DebuggerFacade::stepWorkItemSlot},
        {Tool::StepWorkGroup, &DebuggerFacade::stepLocalWorkGroupSlot},
        {Tool::StepKernel, &DebuggerFacade::stepGlobalWorkGroupSlot},
        {Tool::ContinueWorkItem, &DebuggerFacade::continueWorkItemSlot},
        {Tool::ContinueWorkGroup, &DebuggerFacade::continueLocalWorkGroupSlot},
        {Tool::ContinueKernel, &DebuggerFacade::continueGlobalWorkGroupSlot},
        {Tool::Stop, &DebuggerFacade::stopDebuggerSlot},
    };
    for (const auto& [tool, slot] : tools) {
        connect(mView->toolAction(tool), &QAction::triggered, this, slot);
    }
    // The watch table opens the argument table's menu too; its clicks bind nothing.
    connect(watchTable(), &QTableWidget::cellClicked, this, &DebuggerFacade::assignVarToRow);
    connect(watchTable(), &QWidget::customContextMenuRequested, this,
            &DebuggerFacade::showArgsContextMenu);
    connect(buffersTable(), &QTableWidget::cellClicked, this, &DebuggerFacade::showItemData);
    ActOnCellKeys(buffersTable(), [this](const QModelIndex& cell) {
        showItemData(cell.row(), cell.column());
        return true;
    });
}

// --- What the tab pushes in ---

void DebuggerFacade::setDebuggerFacadeData(const VNOptions& options, const QString& source) {
    setDeviceType(static_cast<E_DeviceOptions>(options.device));
    setBuildOptions(QString::fromStdString(options.buildOptions));
    setDeviceSerial(QString::fromStdString(options.deviceSerial));
    setPortsRange(options.minPort, options.maxPort);
    setSourceCode(source);
}

void DebuggerFacade::setVariableLists(VariableStore* variables) {
    mSession->kernelCache()->setVariableStore(variables);
    mView->arguments().setVariableLists(variables);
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
    if (!mSession->deviceOnline()) {
        showCritical(mSession->deviceProblem());
        return;
    }
    resetRangeValues();
    try {
        mSession->pushHeaders();
    } catch (const KitError& failure) {
        showCritical(QString::fromStdString(failure.text()));
        return;
    }
    const auto headers = qScopeGuard([this] { mSession->removeHeaders(); });
    mSession->startServer();
    Dispatcher& server = mSession->dispatcher();
    if (!server.serverActive()) {
        // No free port: nothing to say. A server that ended at its start is named with its
        // cause, one that started but never answered as a server that did not come up in time.
        if (!server.startFailure().isEmpty()) {
            showCritical(server.startFailure());
        }
        return;
    }
    WaitCursor cursor;
    try {
        emit ServerCreated();
        clearForm();
        kernelComboBox()->clear();
        mSession->forgetKernel();
        // The long wait belongs to the build alone; a failed one must not leave every later
        // exchange of this panel waiting a minute.
        mSession->dispatcher().withoutPing([this] { updateKernelList(); });
    } catch (const KitError& failure) {
        cursor.restore();
        showCritical(QString::fromStdString(failure.text()));
    }
}

void DebuggerFacade::updateKernelList() {
    const std::vector<std::string> names = mSession->buildKernelList();
    if (names.empty()) {
        return;
    }
    mView->showKernels(names);
    if (names.size() == 1) {
        kernelComboBox()->setCurrentIndex(1);
        setKernelToAnalyze();
    }
}

void DebuggerFacade::setKernelToAnalyze() {
    const QString name = kernelComboBox()->currentText();
    if (name.isEmpty()) {
        return;
    }
    if (name == QLatin1String(DebuggerPanelView::kPleaseSelect)) {
        clearForm();
        mSession->forgetKernel();
        return;
    }
    try {
        DebugSessionController::KernelArguments arguments = mSession->chooseKernel(name);
        addArgsToTable(arguments);
    } catch (const KitError& failure) {
        mSession->forgetKernel();
        showCritical(QString::fromStdString(failure.text()));
    }
}

// --- Breakpoints and the Debug action ---

int DebuggerFacade::sendBreakPointMessage(unsigned int line, bool set) {
    return mSession->sendBreakPoint(line, set);
}

void DebuggerFacade::setBreakPoint(unsigned int line, bool state) {
    mSession->setBreakPoint(line, state);
}

void DebuggerFacade::setKernelArgumentsAndBegin() {
    if (QApplication::overrideCursor() != nullptr) {
        QApplication::restoreOverrideCursor();
    }
    showCritical(QStringLiteral("Currently debugging is possible only for Windows"));
}

// --- Session ---

void DebuggerFacade::parseForDebuggingAndInitModel() {
    emit createValidBreakPoints(mSession->startSession());
    clearTable(watchTable());
    mView->showWatchNames(mSession->readVariableNames());
}

void DebuggerFacade::updateCurrentLines() {
    const auto [workItemLine, workGroupLine] = mSession->readCurrentLines();
    emit workItemLineNumberChanged(workItemLine);
    emit workGroupLineNumberChanged(workGroupLine);
}

bool DebuggerFacade::sessionOrWarning() {
    if (mSession->sessionStarted()) {
        return true;
    }
    if (QApplication::overrideCursor() != nullptr) {
        QApplication::restoreOverrideCursor();
    }
    showWarning(QString::fromLatin1(kNoSession));
    return false;
}

void DebuggerFacade::stepOrContinue(FunctionByIndex code, bool longWait) {
    if (!sessionOrWarning()) {
        return;
    }
    WaitCursor cursor;
    try {
        mSession->step(code, longWait);
        updateWatchVariableValues();
        updateGlobalVariablesTable();
        updateCurrentLines();
    } catch (const KitError& failure) {
        cursor.restore();
        showWarning(QString::fromStdString(failure.text()));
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
    stepOrContinue(FUNC_ContinueLocalWorkGroup, true);
}

void DebuggerFacade::continueGlobalWorkGroupSlot() {
    stepOrContinue(FUNC_ContinueGlobalWorkGroup, true);
}

void DebuggerFacade::selectOnServer(FunctionByIndex code, const std::string& text) {
    if (!sessionOrWarning()) {
        return;
    }
    WaitCursor cursor;
    try {
        mSession->select(code, text);
        updateWorkIdx();
        updateCurrentLines();
        updateWatchVariableValues();
    } catch (const KitError& failure) {
        cursor.restore();
        showWarning(QString::fromStdString(failure.text()));
    }
}

void DebuggerFacade::selectWorkItemSlot() {
    selectOnServer(FUNC_selectWorkItem, mView->workItemText());
}

void DebuggerFacade::selectLocalWorkGroupSlot() {
    selectOnServer(FUNC_selectWorkGroup, mView->workGroupText());
}

void DebuggerFacade::setWorkItem() {
    // The work group goes with its own function, so the server never waits for an argument of
    // another call.
    if (mView->workItemFollowed()) {
        mSession->select(FUNC_selectWorkItem, mView->workItemText());
    } else {
        mSession->select(FUNC_selectWorkGroup, mView->workGroupText());
    }
}

void DebuggerFacade::updateWorkIdx() {
    mView->showWorkItem(mSession->readWorkItem());
    mView->showWorkGroup(mSession->readWorkGroup());
}

void DebuggerFacade::updateWatchVariableValues() {
    mSession->readWatchValues();
    mView->showWatchValues(mSession->watchVariables());
}

void DebuggerFacade::updateGlobalVariablesTable() {}

void DebuggerFacade::addGlobalVariable(std::string name, std::string) {
    mView->addBuffer(name);
}

void DebuggerFacade::showItemData(int row, int) {
    QTableWidgetItem* nameItem = buffersTable()->item(row, 0);
    if (nameItem == nullptr) {
        return;
    }
    std::unique_ptr<VornakBaseVariable> variable;
    try {
        variable = mSession->readBufferContent(nameItem->text());
        if (variable) {
            mView->showBufferContent(std::move(variable));
        }
    } catch (const KitError& failure) {
        showWarning(QString::fromStdString(failure.text()));
    }
}

void DebuggerFacade::stopDebuggerSlot() {
    clearDebugTab();
    tabWidget()->setCurrentIndex(0);
    try {
        CleanOCLProgramModel();
    } catch (const KitError& failure) {
        showWarning(QString::fromStdString(failure.text()));
    }
    emit clearBreakPoints();
}

void DebuggerFacade::CleanOCLProgramModel() {
    if (!mSession->sessionStarted()) {
        return;
    }
    disalbeWorkItemSelection();
    mSession->endSession();
}

// --- Selection boxes ---

void DebuggerFacade::toggelGlobalWorkItem(bool on) {
    if (on) {
        mView->followWorkItem();
    }
}

void DebuggerFacade::toggelLocalWorkGroup(bool on) {
    if (on) {
        mView->followWorkGroup();
    }
}

// --- Argument binding ---

void DebuggerFacade::setDefaultRangeValues(EVornakVariableType type, const std::string& name) {
    mView->arguments().setDefaultRangeValues(type, name);
}

void DebuggerFacade::addArgsToTable(const std::vector<ArgumentBinding>& arguments) {
    clearForm();
    argumentTable()->addArgsToTable(arguments);
}

CachedVariable* DebuggerFacade::GetVariable(const QString& category, const QString& name) {
    return argumentTable()->GetVariable(category, name);
}

void DebuggerFacade::assignVarToRow(int row, int col) {
    // Only the "Assigned Variable" column binds; the watch table has no such column.
    if (col != 5 || sender() == watchTable()) {
        return;
    }
    argumentTable()->assignVarToRow(row, nullptr);
}

void DebuggerFacade::showArgsContextMenu(QPoint pos) {
    // The watch table opens the argument table's menu too, for the argument table's row.
    auto* table = qobject_cast<QTableWidget*>(sender());
    mView->arguments().runMenu(table != nullptr ? table : argumentsTable(), pos, true);
}

void DebuggerFacade::unAssignVarFromRow(QPoint pos) {
    mView->arguments().runMenu(argumentsTable(), pos, false);
}

void DebuggerFacade::displayVarContent(QString, QString name) {
    mView->arguments().displayVarContent(name);
}

void DebuggerFacade::autoCompleteUniform(UniformLineEdit* edit) {
    argumentTable()->autoCompleteUniform(edit);
}

void DebuggerFacade::LocalBufferSizeChanged(LocalBufferLineEdit* edit) {
    argumentTable()->LocalBufferSizeChanged(edit);
}

} // namespace Zavik::OpenCL::Tools
