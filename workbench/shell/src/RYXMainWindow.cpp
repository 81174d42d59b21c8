// RYXMainWindow.cpp - construction and destruction of the main window and its parts, its title,
// the relays to the analysis board, the status bar, closing, settings, and the build window the
// build driver works through.
#include "shell/RYXMainWindow.h"

#include "analysis/KernelAnalyzerFacade.h"
#include "arguments/KernelArgumentTable.h"
#include "common/Paths.h"
#include "common/Platform.h"
#include "debugpanel/DebuggerFacade.h"
#include "editor/QConsoleTextEdit.h"
#include "options/LinkFilesDialog.h"
#include "shell/ApplicationSettings.h"
#include "shell/MainWindowActions.h"
#include "shell/MainWindowTitle.h"
#include "shell/RYXTab.h"
#include "shell/VornakApplication.h"
#include "support/EventWait.h"
#include "typedvalues/VornakTypedVariable.h"
#include "variables/StructCreator.h"
#include "variables/VariableCreator.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMoveEvent>
#include <QSettings>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>

namespace Zavik::OpenCL::Tools {

namespace {

const QSize kFirstRunSize(1024, 680);
const QPoint kFirstRunPlace(60, 40);

} // namespace

bool RYXMainWindow::heldBack(QObject* context, const std::function<void()>& command) {
    return HoldDuringEventWait(context, command) || mSessions->holdWhileLoading(context, command);
}

RYXMainWindow::RYXMainWindow(QWidget* parent) : QMainWindow(parent) {
    VornakTypedVariable::SetBufferMaxMemAllocSize(
        GetHostMaxMemAllocSizeByDevice(CL_DEVICE_TYPE_CPU, false), CL_DEVICE_TYPE_CPU);

    mTabWidget = new RYXTabWidget(this);
    setCentralWidget(mTabWidget);
    mTabWidget->setMovable(true);
    mTabWidget->setTabsClosable(true);
    connect(mTabWidget, &QTabWidget::tabCloseRequested, this,
            [this](int index) { mTabs->close(index); });
    connect(mTabWidget, &QTabWidget::currentChanged, this, &RYXMainWindow::updateWindowTitle);
    connect(mTabWidget, &QTabWidget::currentChanged, this, &RYXMainWindow::updateViewsAndData);
    connect(mTabWidget, &RYXTabWidget::tabAdded, this, &RYXMainWindow::wireTab);

    mOutputs = std::make_unique<OutputViews>(*this);
    connect(mOutputs->console(), &QConsoleTextEdit::doubleClickedSignal, this,
            [this](const QString& line) { mFind->goToDiagnostic(line); });
    setAcceptDrops(true);

    mActions = std::make_unique<MainWindowActions>(*this, *mOutputs);

    mStatusLabel = new QLabel(QStringLiteral("ready"), this);
    mCursorPositionLabel = new QLabel(this);
    statusBar()->addWidget(mStatusLabel, 0);
    statusBar()->addPermanentWidget(mCursorPositionLabel, 0);

    mActions->addToolBarToggle();

    // The tabs' closes wait for a build of their tab: the build driver comes first.
    mBuildDriver = std::make_unique<BuildDriver>(*this);
    mTabs = std::make_unique<EditorTabs>(EditorTabs::Parts{
        *this, *mTabWidget, *mOutputs, mVariables, *mCursorPositionLabel, mLastUsedDevice,
        *mBuildDriver, [this](QObject* context, const std::function<void()>& command) {
            return heldBack(context, command);
        }});
    connect(mTabs.get(), &EditorTabs::tabsChanged, this, &RYXMainWindow::updateWindowTitle);
    mBoards = std::make_unique<AnalysisBoards>(*mTabWidget, *mTabs, *mActions);
    mSessions = std::make_unique<SessionController>(SessionController::Parts{
        *this, *mTabWidget, *mTabs, mVariables, *mCursorPositionLabel, *statusBar(), mSettings,
        [this]() -> RYXTab& { return *mLinkTab; }});
    connect(mSessions.get(), &SessionController::tabsLoaded, this, [this] {
        updateViewsAndData(mTabWidget->currentIndex());
        updateWindowTitle();
    });
    // The window is no control of its own: Tab and a click land on what it holds. Files changed
    // while the user was away are told when the window is activated again.
    setFocusPolicy(Qt::NoFocus);

    mFind = std::make_unique<FindCommands>(*this, *mTabWidget, *mTabs, *statusBar());
    mActions->connectParts(
        {*mTabWidget, *mTabs, *mSessions, *mOutputs, *mFind, *mBoards, *mBuildDriver});

    // The variables and the structs change only through the store, which signals each change
    // once; the window saves them.
    connect(&mVariables, &VariableStore::variablesChanged, this,
            &RYXMainWindow::saveVariablesStateFile);
    connect(&mVariables, &VariableStore::structsChanged, this,
            &RYXMainWindow::saveStructsStateFile);
    VariableCreator* variables = VariableCreator::GetInstance(this);
    connect(variables, &VariableCreator::sendShowStatusMessage, this,
            &RYXMainWindow::showStatusMessage);
    StructCreator* structs = StructCreator::GetInstance(this);
    structs->Initialize(&mVariables);
    connect(structs, &StructCreator::sendShowStatusMessage, this,
            &RYXMainWindow::showStatusMessage);

    UseWorkbenchSettingsStore();
    // What is wrong with the store is told before what it holds is used.
    const QString storeProblem = SettingsStoreProblem();
    if (!storeProblem.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Warning!"), storeProblem, QMessageBox::Ok);
        mUnsavedSettingsTold = true;
    }
    // A per-user temporary directory that is not the user's own stops nothing: where the work
    // goes on instead is told once.
    const QString tempNotice = QString::fromStdString(TempDirNotice());
    if (!tempNotice.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Warning!"), tempNotice, QMessageBox::Ok);
    }
    readWindowSettings();
    loadStructsStateFile();
    loadVariablesStateFile();

    mLinkTab = new RYXTab(this, mLastUsedDevice);
    mLinkTab->hide();
    wireTab(mLinkTab);

    // The restored session, or one untitled tab; then the autosave of this run.
    mSessions->restoreOrStartSession();
}

RYXMainWindow::~RYXMainWindow() {
    mSessions->endAutoSave();
    mBuildDriver.reset();
    // The tabs' panels hold the variables: they go first.
    delete mTabWidget;
    delete mLinkTab;
    mVariables.clear();
}

void RYXMainWindow::wireTab(RYXTab* tab) {
    connect(tab, &RYXTab::modifiedStateChanged, this,
            [this, tab] { mTabs->showTabState(mTabWidget->indexOf(tab)); });
    connect(tab, &RYXTab::sessionChanged, this, [this] { mSessions->autoSaveSession(); });
}

RYXTab* RYXMainWindow::editorTabAt(int index) const {
    return mTabWidget->tabAt(index);
}

RYXTab* RYXMainWindow::currentEditorTab() const {
    return mTabWidget->currentTab();
}

void RYXMainWindow::updateWindowTitle() {
    RYXTab* tab = currentEditorTab();
    mBoards->showMarksOf(tab);
    if (tab == nullptr) {
        setWindowTitle(MainWindowTitle());
        return;
    }
    VNOptions options;
    tab->getTabOptions(options);
    setWindowTitle(MainWindowTitle(options, tab->getTabName()));
}

void RYXMainWindow::kaAssignVariable() {
    // With the debug board shown, the command acts on its table's current row, as a click on
    // the row's value cell does.
    RYXTab* tab = currentEditorTab();
    if (tab != nullptr && tab->showsDebugger()) {
        VornakApplication::runGuarded([tab, this] {
            DebuggerFacade* debugger = tab->debuggerPanel();
            const int row = debugger->view().arguments().table()->currentRow();
            if (row < 0) {
                QMessageBox::warning(this, QStringLiteral("Warning!"),
                                     QStringLiteral("Please select an argument to assign"),
                                     QMessageBox::Ok);
                return;
            }
            debugger->view().arguments().argumentTable()->assignFromKeyboard(row);
        });
        return;
    }
    mBoards->runOnAnalyzer(&KernelAnalyzerFacade::assignSelectedVar);
}

void RYXMainWindow::showStatusMessage(const QString& message) {
    statusBar()->showMessage(message);
}

void RYXMainWindow::clearStatusMessage() {
    statusBar()->clearMessage();
}

void RYXMainWindow::exitApplication() {
    // A panel waiting for its server must not lose its tab (or the program) under the wait, nor
    // a session's load the window while it makes its tabs.
    if (heldBack(this, [this] { exitApplication(); })) {
        return;
    }
    if (mBuildDriver->isRunning()) {
        // The run works on the tab and its files: the window goes once the run has ended.
        if (!mExitAfterBuild &&
            QMessageBox::warning(this, QStringLiteral("Warning!"),
                                 QStringLiteral("A build is in progress.\nStop it and exit?"),
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes) {
            mExitAfterBuild = true;
            mBuildDriver->stop();
        }
        return;
    }
    if (!mTabs->closeAllForExit()) {
        return;
    }
    QApplication::closeAllWindows();
    bool saved = writeWindowSettings();
    saved = saveVariablesStateFile() && saved;
    saved = saveStructsStateFile() && saved;
    // Told once (the window's close comes back here), and not when the start already said that
    // the settings of this run are not saved.
    if (!saved && !mUnsavedSettingsTold) {
        mUnsavedSettingsTold = true;
        showWarning(QStringLiteral("Warning!"),
                    QStringLiteral("Failed to save the settings to ") + SettingsStorePath() +
                        QStringLiteral("\nThe file was left as it was."));
    }
}

void RYXMainWindow::closeEvent(QCloseEvent* event) {
    // The window manager's close is not held back with the user's input: during a panel's wait
    // it is taken up again once the wait is over.
    if (heldBack(this, [this] { QMainWindow::close(); })) {
        event->ignore();
        return;
    }
    exitApplication();
    if (mTabWidget->count() > 0 || mBuildDriver->isRunning()) {
        event->ignore();
    } else {
        event->accept();
    }
}

// Settings.

void RYXMainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // The place and size were fitted to the screen before the window manager had framed the
    // window; once its frame is known (the window moves inside it), the window with its title
    // bar is fitted again, once, so that no part of it, the status bar included, opens off the
    // screen.
    if (!mFittedWithFrame && isVisible() && !isMaximized() && !isFullScreen() &&
        frameGeometry() != geometry()) {
        mFittedWithFrame = true;
        KeepWindowOnScreen(*this);
    }
}

bool RYXMainWindow::writeWindowSettings() {
    const bool placed = Tools::writeWindowSettings(*this);
    return writeChangedChoices() && placed;
}

bool RYXMainWindow::writeChangedChoices() {
    return Tools::writeChangedChoices(mWrittenChoices,
                                      {mLastUsedDevice, mSettings.autoSave, mSettings.adbPath});
}

void RYXMainWindow::takeUpStoredChoices() {
    const WindowChoices stored = readStoredChoices(mWrittenChoices);
    if (stored.adbPath != mWrittenChoices.adbPath) {
        mSettings.adbPath = stored.adbPath;
    }
    if (stored.autoSave != mWrittenChoices.autoSave) {
        mSettings.autoSave = stored.autoSave;
        mSessions->followAutoSaveOption();
    }
    mWrittenChoices = stored;
}

void RYXMainWindow::readWindowSettings() {
    const bool placed = QSettings().contains(QStringLiteral("RYXMainWindow/size")) ||
                        QSettings().value(QStringLiteral("RYXMainWindow/isMax")).toBool();
    int device = DEVICE_CPU;
    mWrittenChoices = Tools::readWindowSettings(*this, device, mSettings.adbPath);
    mSettings.adbPath = mWrittenChoices.adbPath;
    mSettings.autoSave = mWrittenChoices.autoSave;
    if (!placed) {
        // The store's first-run size would cut the tool bar and the editor short; a first run
        // opens large enough to show them, as far as the screen does.
        resize(kFirstRunSize);
        move(kFirstRunPlace);
        KeepWindowOnScreen(*this);
    }
    if (IsKnownDevice(device)) {
        mLastUsedDevice = static_cast<E_DeviceOptions>(device);
    } else {
        mLastUsedDevice = DEVICE_CPU;
        showWarning(QStringLiteral("Warning!"),
                    QStringLiteral("The settings name device %1, which does not exist: new tabs "
                                   "are made for the CPU device.")
                        .arg(device));
    }
}

bool RYXMainWindow::saveVariablesStateFile() {
    if (Tools::saveVariablesStateFile(mVariables.lists(), mWritten)) {
        clearStatusMessage();
        return true;
    }
    showStatusMessage(QStringLiteral("Failed to save the variables"));
    return false;
}

bool RYXMainWindow::saveStructsStateFile() {
    if (Tools::saveStructsStateFile(mVariables.structs(), mWritten)) {
        clearStatusMessage();
        return true;
    }
    showStatusMessage(QStringLiteral("Failed to save the structs"));
    return false;
}

void RYXMainWindow::loadVariablesStateFile() {
    Tools::ListsByKind lists;
    const QString warning = Tools::loadVariablesStateFile(lists, mVariables.structs(), &mWritten);
    mVariables.restore(lists);
    if (!warning.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Warning!"), warning, QMessageBox::Ok);
    }
}

void RYXMainWindow::loadStructsStateFile() {
    // Read at start into the empty store; each struct finds its sub-structs among those read
    // before it.
    QList<VornakStructDefinition*> structs;
    const QString warning = Tools::loadStructsStateFile(structs, &mWritten);
    mVariables.restoreStructs(structs);
    if (!warning.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Warning!"), warning, QMessageBox::Ok);
    }
}

// The build window.

BuildTab* RYXMainWindow::currentTab() {
    return currentEditorTab();
}

BuildTab* RYXMainWindow::linkTab() {
    return mLinkTab;
}

QString RYXMainWindow::applicationFilePath() const {
    return QCoreApplication::applicationFilePath();
}

QString RYXMainWindow::adbPath() const {
    return mSettings.adb();
}

void RYXMainWindow::showWarning(const QString& title, const QString& text) {
    QMessageBox::warning(this, title, text, QMessageBox::Ok);
}

void RYXMainWindow::showCritical(const QString& title, const QString& text) {
    QMessageBox::critical(this, title, text, QMessageBox::Ok);
}

void RYXMainWindow::showTabOutputs(BuildTab& tab) {
    // A run's outputs belong to its tab: while another tab is shown they wait in it. A link's
    // are shown whatever tab is current, as its result.
    auto* shown = dynamic_cast<RYXTab*>(&tab);
    if (shown != nullptr && (shown == currentEditorTab() || shown == mLinkTab)) {
        mOutputs->showTab(shown);
    }
}

void RYXMainWindow::buildRunning(bool running) {
    mActions->stopAction()->setEnabled(running);
    // An exit asked for during the run goes on once the run has ended.
    if (!running && mExitAfterBuild) {
        mExitAfterBuild = false;
        QTimer::singleShot(0, this, &RYXMainWindow::exitApplication);
    }
}

bool RYXMainWindow::chooseLinkFiles(QString& files, VNOptions& options) {
    LinkFilesDialog dialog(this, options, &mSettings);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    dialog.getLinkFiles(files);
    dialog.getLinkOptions(options);
    return accepted;
}

void RYXMainWindow::saveLinkBinary(const QString& filter, const QString& extension) {
    mOutputs->saveBinary(mLinkTab->getBinary(CODE_IR), filter, extension);
}

} // namespace Zavik::OpenCL::Tools
