// The analysis panel: its parts made and wired, the binding of variables to arguments, the
// assignment restore, and the calls of the tab, the main window and the tests handed to the part
// whose job they are.
#include "analysis/KernelAnalyzerFacade.h"

#include "arguments/KernelArgumentTable.h"

#include "support/CellKeys.h"
#include "support/UserText.h"
#include "support/VornakErrorBox.h"

#include "arguments/KernelAnalyzerCache.h"
#include "arguments/VariableAssignmentText.h"
#include "common/KitError.h"
#include "variables/CachedVariable.h"
#include "variables/VariableCreator.h"
#include "variables/VariableStore.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>

namespace Zavik::OpenCL::Tools {

// The boxes of the connection, and the parts of the panel a server failure concerns.
class KernelAnalyzerFacade::Hooks : public WidgetPanelHooks {
public:
    explicit Hooks(KernelAnalyzerFacade* panel) : WidgetPanelHooks(panel), mPanel(panel) {}
    void closeProgressDialog() override { mPanel->view().progressDialog()->cancel(); }
    void enableAnalyzeButton() override { mPanel->view().analyzeButton()->setEnabled(true); }
    // Read at each call, so a later setSourceName shows in the boxes that follow.
    QString tabName() const override { return mPanel->mSourceName; }
    // The controller hears of the loss first, then the kernel chooser gets the note that its
    // contents are kept.
    void serverGone() override {
        mPanel->mController->serverGone();
        mPanel->noteServerDown(true);
    }

private:
    KernelAnalyzerFacade* mPanel;
};

// The parts are made in the order they need each other: the hooks before the connection, the view
// before the argument table, and the controller last because it is handed all of them. A null
// sharedWait makes the connection use the panel's own wait.
KernelAnalyzerFacade::KernelAnalyzerFacade(QWidget* parent, AckWait* sharedWait)
    : QWidget(parent), mHooks(std::make_unique<Hooks>(this)),
      mConnection(std::make_unique<AnalyzerConnection>(*mHooks, sharedWait != nullptr ? *sharedWait
                                                                                      : mOwnWait)),
      mKernelCache(std::make_unique<KernelAnalyzerCache>()),
      mView(std::make_unique<AnalyzerPanelView>(this)) {
    // The argument table, the results and the controller do not exist yet. This only connects
    // signals, and the slots that use those parts run later, on user input.
    connectWidgets();
    KernelArgumentTable::Settings settings;
    // The kernel's name is passed as a function, so the table asks the view for the current choice
    // instead of keeping an old one.
    mArgumentTable = new KernelArgumentTable(
        mView->argumentsTable(), settings, [this] { return mView->kernelName(); }, this);
    mArgumentTable->setKernelCache(mKernelCache.get());
    mResults =
        std::make_unique<AnalysisResultsView>(this, *mHooks, *mView, *mKernelCache, *mConnection);
    mController = std::make_unique<AnalyzerPanelController>(
        this, *mHooks, *mView, *mConnection, *mKernelCache, *mArgumentTable, *mResults);
    connect(mController.get(), &AnalyzerPanelController::ILProfilingPointsChanged, this,
            &KernelAnalyzerFacade::ILProfilingPointsChanged);
    connect(mController.get(), &AnalyzerPanelController::ServerCreated, this,
            &KernelAnalyzerFacade::ServerCreated);
    // A second receiver of the same signal: besides passing it on, the panel takes the "no server"
    // note off the chooser.
    connect(mController.get(), &AnalyzerPanelController::ServerCreated, this,
            [this] { noteServerDown(false); });
    connect(mController.get(), &AnalyzerPanelController::NeedToSaveSession, this,
            &KernelAnalyzerFacade::NeedToSaveSession);
    connect(mController.get(), &AnalyzerPanelController::exchangesOver, this,
            &KernelAnalyzerFacade::exchangesOver);
    // The other half of the deferral in setAssignedVariablesByKernels: assignments that arrived
    // during a refresh are restored once the kernels are listed.
    connect(mController.get(), &AnalyzerPanelController::kernelsListed, this,
            &KernelAnalyzerFacade::restoreDeferredAssignments);

    VariableCreator* variables = VariableCreator::GetInstance(nullptr);
    connect(variables, &VariableCreator::VariableDeleted, this,
            &KernelAnalyzerFacade::ClearDeletedVariable);
    // Choosing the current kernel again after an edit takes the panel through the same path as a
    // choice by the user.
    connect(variables, &VariableCreator::VariableEdited, this,
            &KernelAnalyzerFacade::setKernelToAnalyze);
}

KernelAnalyzerFacade::~KernelAnalyzerFacade() {
    // A running analysis ends with the panel: its thread is cut and waited for before the
    // buffers it writes go.
    mController->close();
    // The value cells go with the widget, after the form their edits are read against: an edit
    // still open then (a cell that had the keys when the panel went) is taken by nobody.
    delete mArgumentTable;
    mArgumentTable = nullptr;
    // The abort message and the wait for the server are the connection's destructor's.
    mConnection.reset();
}

void KernelAnalyzerFacade::connectWidgets() {
    // The activated signal comes from a user's choice only, so filling the box or setting its
    // index in code does not start this.
    connect(mView->kernelComboBox(), &QComboBox::activated, this,
            [this](int) { setKernelToAnalyze(); });
    connect(mView->refreshButton(), &QPushButton::clicked, this,
            &KernelAnalyzerFacade::refreshKernelAnalyzer);
    connect(mView->analyzeButton(), &QPushButton::clicked, this,
            &KernelAnalyzerFacade::runAnalysis);
    connect(mView->deepAnalysisButton(), &QPushButton::clicked, this,
            &KernelAnalyzerFacade::DoILProfiling);

    QTableWidget* arguments = mView->argumentsTable();
    connect(arguments, &QTableWidget::cellClicked, this, &KernelAnalyzerFacade::assignVarToRow);
    connect(arguments, &QTableWidget::customContextMenuRequested, this,
            &KernelAnalyzerFacade::unAssignVarFromRow);
    // The press is recorded for the click that follows it: assignVarToRow and showItemData both
    // test the button saved here.
    connect(arguments, &QTableWidget::cellPressed, this,
            &KernelAnalyzerFacade::saveCellPressedInfo);

    connect(mView->autoButton(0), &QPushButton::clicked, this, &KernelAnalyzerFacade::toggleXAuto);
    connect(mView->autoButton(1), &QPushButton::clicked, this, &KernelAnalyzerFacade::toggleYAuto);
    connect(mView->autoButton(2), &QPushButton::clicked, this, &KernelAnalyzerFacade::toggleZAuto);

    connect(mView->configComboBox(), &QComboBox::activated, this,
            &KernelAnalyzerFacade::setConfigResults);
    for (QTableWidget* table :
         {mView->statisticsTable(), mView->iterationTable(), mView->variableTimesTable()}) {
        connect(table, &QTableWidget::customContextMenuRequested, this,
                &KernelAnalyzerFacade::ShowContextMenu);
    }
    connect(mView->variableTimesTable(), &QTableWidget::cellPressed, this,
            &KernelAnalyzerFacade::saveCellPressedInfo);
    connect(mView->variableTimesTable(), &QTableWidget::cellClicked, this,
            &KernelAnalyzerFacade::showItemData);
    // An output's cell opens it from the keyboard as a left click does.
    ActOnCellKeys(mView->variableTimesTable(), [this](const QModelIndex& cell) {
        // Column 3 is the one showItemData accepts for the mouse too. The results view is called
        // directly because a key has no saved mouse press to test.
        if (cell.column() != 3) {
            return false;
        }
        mResults->showItemData(cell.row());
        return true;
    });
}

// The third parameter is unnamed and goes unused; the rest passes to the controller unchanged.
void KernelAnalyzerFacade::setKernelAnalyzerFacadeData(E_DeviceOptions device,
                                                       const QString& buildOptions, const QString&,
                                                       const QString& source, const QString& serial,
                                                       unsigned minPort, unsigned maxPort) {
    mController->setBuildInputs(device, buildOptions, source, serial, minPort, maxPort);
}

void KernelAnalyzerFacade::setSourceName(const QString& name) {
    // Kept here as well as in the controller, since the hooks' tab name and the message of a
    // failed deferred restore read it.
    mSourceName = name;
    mController->setSourceName(name);
}

// The cache, the table and the results get the store before the saved assignments are restored,
// because the restore works on the cache and the store's lists. A null store is passed on too, but
// then nothing is restored.
void KernelAnalyzerFacade::setVariableLists(VariableStore* variables) {
    mVariables = variables;
    mKernelCache->setVariableStore(variables);
    mArgumentTable->setVariableLists(variables);
    mResults->setVariableLists(variables);
    setAssignedVariablesByKernels();
}

// --- Session form ---

QString KernelAnalyzerFacade::getGroupSizesAsString() const {
    return mView->groupSizesText();
}

// Takes the form that getGroupSizesAsString gives, so the sizes can be kept as one text.
void KernelAnalyzerFacade::setGroupSizesFromString(const QString& text) {
    mView->setGroupSizesFromText(text);
}

QString KernelAnalyzerFacade::iterationsText() const {
    return mView->iterationsEdit()->text();
}

void KernelAnalyzerFacade::setIterationsText(const QString& text) {
    mView->iterationsEdit()->setText(text);
}

QString KernelAnalyzerFacade::selectedKernelText() const {
    return mView->kernelComboBox()->currentText();
}

void KernelAnalyzerFacade::toggleAuto(int dimension) {
    mView->toggleAuto(dimension);
}

// --- Program calls ---

void KernelAnalyzerFacade::refreshKernelAnalyzer() {
    mController->refreshKernelAnalyzer();
}

void KernelAnalyzerFacade::updateKernelAnalyzer() {
    mController->updateKernelAnalyzer();
}

// The index is the argument's row in the table. A failure comes back through the callback and is
// shown in an error box.
void KernelAnalyzerFacade::UnSetKernelArgument(int index) {
    mController->unsetKernelArgument(index,
                                     [](const std::string& failure) { ShowVornakError(failure); });
}

void KernelAnalyzerFacade::setKernelToAnalyze() {
    mController->setKernelToAnalyze();
}

void KernelAnalyzerFacade::setSelectedKernel(const QString& name) {
    mController->setSelectedKernel(name);
}

void KernelAnalyzerFacade::runAnalysis() {
    mController->runAnalysis();
}

// Starts no profiling itself: once the checks pass it emits FinalILPointsNeeded and leaves the
// rest to the receiver. The device is tested before the kernel, so an unsupported device is
// reported even when no kernel is chosen.
void KernelAnalyzerFacade::DoILProfiling() {
    if (mConnection->client().device().remote() || !IsProfilingEnabledOnCurrentDevice()) {
        mHooks->warning(
            QStringLiteral("Deep kernel analysis is not supported on the current device"));
        return;
    }
    if (!kernelSelected()) {
        mHooks->noKernelChosen();
        return;
    }
    emit FinalILPointsNeeded();
}

// --- Binding ---

void KernelAnalyzerFacade::saveCellPressedInfo(int, int) {
    mPressedButtons = static_cast<int>(QApplication::mouseButtons());
    mPressedPos = QCursor::pos();
}

void KernelAnalyzerFacade::assignVarToRow(int row, int col) {
    // Column 5 holds the assigned variable's name. The buttons are a sum of flags and the test is
    // for equality, so the left button must have been alone: left and right together give 1 + 2 =
    // 3 and do nothing.
    if (col != 5 || mPressedButtons != Qt::LeftButton) {
        return;
    }
    mArgumentTable->assignVarToRow(row, &mPressedPos);
}

void KernelAnalyzerFacade::assignSelectedVar() {
    const int row = mView->argumentsTable()->currentRow();
    // Qt gives -1 when the table has no current cell.
    if (row < 0) {
        mHooks->warning(QStringLiteral("Please select an argument to assign"));
        return;
    }
    // The menu command is the keyboard's way to the row's variables dialog: no mouse press is
    // asked for.
    mArgumentTable->assignFromKeyboard(row);
}

// The position decides whether the menu opens and where; the row that is un-assigned is the
// table's current one. No menu opens where there is no item.
void KernelAnalyzerFacade::unAssignVarFromRow(const QPoint& pos) {
    QTableWidget* arguments = mView->argumentsTable();
    if (arguments->itemAt(pos) == nullptr) {
        return;
    }
    QMenu menu;
    menu.addAction(QStringLiteral("Un-assign Variable"));
    // Blocks until the menu closes, and gives null when it is dismissed without a choice.
    QAction* chosen = menu.exec(arguments->viewport()->mapToGlobal(pos));
    if (chosen != nullptr && chosen->text() == QStringLiteral("Un-assign Variable")) {
        unAssignSelectedVar();
    }
}

void KernelAnalyzerFacade::unAssignSelectedVar() {
    const int row = mView->argumentsTable()->currentRow();
    if (row < 0) {
        mHooks->warning(QStringLiteral("Please select an argument to un-assign"));
        return;
    }
    try {
        // The table changes first, and the controller is asked to unset the argument only if the
        // table reports that the row was un-assigned. The row number serves as the argument's
        // index.
        if (mArgumentTable->unassignRow(row)) {
            UnSetKernelArgument(row);
        }
    } catch (const KitError& failure) {
        ShowVornakError(failure.text());
    }
}

// Puts each row that named a deleted variable back to its unassigned text, and unbinds the
// argument if a server is active. Rows and variables are matched by name, as the cell holds only
// text.
void KernelAnalyzerFacade::ClearDeletedVariable(const QVector<CachedVariable*>& variables) {
    QTableWidget* arguments = mView->argumentsTable();
    for (int row = 0; row < arguments->rowCount(); ++row) {
        QTableWidgetItem* cell = arguments->item(row, 5);
        // Rows not filled through the dialog are passed over, since their text could equal a
        // variable's name by chance.
        if (cell == nullptr || !mArgumentTable->assignsByDialog(row)) {
            continue;
        }
        for (const CachedVariable* variable : variables) {
            if (variable == nullptr || variable->getVariable() == nullptr ||
                QString::fromStdString(variable->getVariable()->Name()) != cell->text()) {
                continue;
            }
            // From here on the remaining variables are compared with the new text, so another
            // entry of the same name does not unbind the row twice.
            cell->setText(KernelArgumentTable::kClickToAssign);
            // A running analysis has its own copy on the server and unbinds every argument
            // when it ends; a server that is gone has nothing to unbind.
            if (!mConnection->client().server().serverActive()) {
                continue;
            }
            // The callback may run after the panel has gone. The QPointer turns null then, and the
            // failure is dropped instead of reaching a deleted object.
            const QPointer<KernelAnalyzerFacade> panel(this);
            mController->unsetKernelArgument(row, [panel](const std::string& failure) {
                if (panel != nullptr) {
                    panel->mHooks->error(QString::fromStdString(failure));
                }
            });
        }
    }
}

// --- Assignment restore ---

const QString KernelAnalyzerFacade::kServerDownNote =
    QStringLiteral("No server is running for this tab. Its kernels and bound variables are kept: "
                   "Refresh kernel(s) or Analyze starts a server and gives them to it.");

// An empty chooser gets no note, as there are no kernels the text could speak of. Passing false
// gives an empty string, which clears an earlier note.
void KernelAnalyzerFacade::noteServerDown(bool down) {
    QComboBox* chooser = mView->kernelComboBox();
    const QString note = down && chooser->count() > 0 ? kServerDownNote : QString();
    chooser->setToolTip(note);
    // The same text again for screen readers, which may not read a tooltip.
    chooser->setAccessibleDescription(note);
}

// Brings a session back without starting a server. Empty cache text is accepted and leaves the
// cache as it is; text that cannot be read throws before the chooser or the saved assignments are
// touched.
void KernelAnalyzerFacade::restoreWithoutServer(const QString& cacheText,
                                                const QString& selectedKernel,
                                                const QString& varsByKernel) {
    if (!cacheText.isEmpty() && !mKernelCache->Update(cacheText)) {
        throw KitError("The kernels of the session cannot be read: they are not restored");
    }
    mController->showStoredKernels(selectedKernel);
    // Only stored here. The assignments are applied by setAssignedVariablesByKernels, which needs
    // the variable store as well.
    mVarsByKernelText = varsByKernel;
    // Comes after the kernels are shown, because the note depends on how many the chooser holds.
    noteServerDown(true);
}

// Taken from the cache and not from mVarsByKernelText, which stays as the session gave it while
// the bindings change.
QString KernelAnalyzerFacade::getAssignedVariablesByKernels() const {
    return mKernelCache->GetVarsByKernels();
}

// Needs both the saved text and the variable store, and does nothing while either is missing.
// setVariableLists calls it again whenever a store is set.
void KernelAnalyzerFacade::setAssignedVariablesByKernels() {
    if (mVarsByKernelText.isEmpty() || mVariables == nullptr) {
        return;
    }
    // The kernels are being listed: the assignments wait for them.
    if (mController->run().state() == PanelRun::State::Refreshing) {
        // Picked up by restoreDeferredAssignments when the controller signals that the kernels are
        // listed.
        mAssignmentsDeferred = true;
        return;
    }
    restoreAssignments([this] { setKernelToAnalyze(); });
}

void KernelAnalyzerFacade::restoreDeferredAssignments() {
    // The flag is read and cleared in one step, so one deferral leads to one restore at most, and
    // a listing that nobody waited for restores nothing.
    if (!std::exchange(mAssignmentsDeferred, false) || mVariables == nullptr) {
        return;
    }
    // The listing chooses the kernel next, with what was restored.
    try {
        restoreAssignments([] {});
    } catch (const KitError& failure) {
        // Told after the load that asked for it: the tab (its file) is named, as the session's
        // log names it.
        ShowVornakError(mSourceName + QStringLiteral(":\n") + UserText(failure.text()));
    }
}

// Works on a copy of the store's lists and hands back only what the restore added to the buffers.
// chooseAgain is passed through, so the caller decides whether the kernel is chosen again.
void KernelAnalyzerFacade::restoreAssignments(const std::function<void()>& chooseAgain) {
    // The hidden local buffers the restore makes join the store as restored state: the saved
    // variables leave them out, so there is nothing to save for them.
    ListsByKind lists = mVariables->lists();
    // Counted before the restore: with 3 buffers known and 5 afterwards, mid(3) gives the two new
    // ones. This relies on new buffers being added at the end of the list.
    const auto known = lists[kBufferKind].size();
    // A guard, so that the new buffers reach the store even when the restore throws halfway. It is
    // declared after the lists and the count it refers to, and so runs before they are destroyed.
    const auto keepMade = qScopeGuard([&] {
        ListsByKind made;
        made[kBufferKind] = lists[kBufferKind].mid(known);
        mVariables->restore(made);
    });
    RestoreVariableAssignments(mVarsByKernelText, *mKernelCache, lists, chooseAgain);
}

// --- Results ---

void KernelAnalyzerFacade::setConfigResults(int configIndex) {
    mResults->setConfigResults(configIndex);
}

// The four texts are filled in through their references, in the order in which
// updateGUIWithResults takes them.
void KernelAnalyzerFacade::fillConfigurationComboBox(unsigned int best, unsigned int worst,
                                                     QString& bestConfig, QString& bestTime,
                                                     QString& worstConfig, QString& worstTime) {
    mResults->fillConfigurationComboBox(best, worst, bestConfig, bestTime, worstConfig, worstTime);
}

void KernelAnalyzerFacade::updateGUIWithResults(unsigned int index, const QString& bestConfig,
                                                const QString& bestTime, const QString& worstConfig,
                                                const QString& worstTime) {
    mResults->updateGUIWithResults(index, bestConfig, bestTime, worstConfig, worstTime);
}

void KernelAnalyzerFacade::showResultsBlock(const std::vector<char>& block) {
    mResults->showResultsBlock(block);
}

void KernelAnalyzerFacade::ShowContextMenu(const QPoint& pos) {
    mResults->ShowContextMenu(pos);
}

// Exports the table the view reports as selected, whereas the two calls below cover all the
// configurations.
void KernelAnalyzerFacade::exportOneConfiguration() {
    exportTable(mView->GetSelectedTable());
}

void KernelAnalyzerFacade::exportAllConfigurations() {
    exportAllConfigData(false);
}

void KernelAnalyzerFacade::showAllConfigurations() {
    exportAllConfigData(true);
}

// One path for both commands: false exports the data, true shows it.
void KernelAnalyzerFacade::exportAllConfigData(bool show) {
    mResults->exportAllConfigData(show);
}

void KernelAnalyzerFacade::exportTable(QTableWidget* table) {
    mResults->exportTable(table);
}

void KernelAnalyzerFacade::showItemData(int row, int col) {
    // The same test as for assigning: the press saved by saveCellPressedInfo must have been the
    // left button alone. The keyboard's way to an output skips this method.
    if (col != 3 || mPressedButtons != Qt::LeftButton) {
        return;
    }
    mResults->showItemData(row);
}

// The row goes along with the path because the results view needs to know which entry the image
// belongs to.
QString KernelAnalyzerFacade::ConvertKernelImgToBmp(const QString& path, int row) {
    return mResults->ConvertKernelImgToBmp(path, row);
}

} // namespace Zavik::OpenCL::Tools
