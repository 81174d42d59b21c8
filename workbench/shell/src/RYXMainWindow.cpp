// RYXMainWindow.cpp - construction and destruction of the main window, its title, the board
// toggles and relays, the status bar, closing, settings, and the build window the build driver
// works through.
#include "shell/RYXMainWindow.h"

#include "analysis/DebuggerFacade.h"
#include "analysis/KernelAnalyzerFacade.h"
#include "common/Platform.h"
#include "editor/FindDialog.h"
#include "editor/GotoLineDialog.h"
#include "editor/QConsoleTextEdit.h"
#include "editor/RYXOpenCLEditor.h"
#include "options/LinkFilesDialog.h"
#include "options/OptionsDialog.h"
#include "shell/ApplicationSettings.h"
#include "shell/RYXTab.h"
#include "shell/VornakApplication.h"
#include "support/EventWait.h"
#include "typedvalues/VornakTypedVariable.h"
#include "variables/StructCreator.h"
#include "variables/VariableCreator.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace Zavik::OpenCL::Tools {

namespace {

const QString kNeutralConsoleStyle =
    QStringLiteral("QTextEdit{background-color: #ffffff; font: 13px \"Courier New\"}");
const QString kViewStyle =
    QStringLiteral("QTextEdit{background-color: #f0f0f0; font: 13px \"Courier New\"}");
const QSize kFirstRunSize(1024, 680);
const QPoint kFirstRunPlace(60, 40);

} // namespace

void RYXMainWindow::guarded(const std::function<void()>& work) {
    try {
        work();
    } catch (...) {
        VornakApplication::reportCurrentException();
    }
}

RYXMainWindow::RYXMainWindow(QWidget* parent) : QMainWindow(parent) {
    VornakTypedVariable::SetBufferMaxMemAllocSize(
        GetHostMaxMemAllocSizeByDevice(CL_DEVICE_TYPE_CPU, false), CL_DEVICE_TYPE_CPU);

    mTabWidget = new RYXTabWidget(this);
    setCentralWidget(mTabWidget);
    mTabWidget->setMovable(true);
    mTabWidget->setTabsClosable(true);
    connect(mTabWidget, &QTabWidget::currentChanged, this, &RYXMainWindow::updateViewsAndData);

    mAsmView = createOutputView(kViewStyle);
    mLlvmView = createOutputView(kViewStyle);
    mSpir32View = createOutputView(kViewStyle);
    mSpir64View = createOutputView(kViewStyle);
    mConsole = new QConsoleTextEdit(this);
    mConsole->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mConsole->setLineWrapMode(QTextEdit::NoWrap);
    mConsole->setStyleSheet(kNeutralConsoleStyle);
    connect(mConsole, &QConsoleTextEdit::doubleClickedSignal, this,
            &RYXMainWindow::goToLineForError);

    mConsoleDock = createDock(tr("Console"), mConsole, Qt::BottomDockWidgetArea);
    mOutputTabs = new QTabWidget(this);
    mOutputTabs->setTabPosition(QTabWidget::South);
    mOutputTabs->insertTab(0, mLlvmView, QStringLiteral("LLVM"));
    mOutputTabs->insertTab(0, mSpir32View, QStringLiteral("SPIR (32-bit)"));
    mOutputTabs->insertTab(0, mSpir64View, QStringLiteral("SPIR (64-bit)"));
    mLlvmDock = createDock(tr("LLVM View"), mOutputTabs, Qt::RightDockWidgetArea);
    mAsmDock = createDock(tr("ASM View"), mAsmView, Qt::RightDockWidgetArea);
    mAsmDock->hide();
    mLlvmDock->hide();
    setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
    setAcceptDrops(true);

    createActions();
    createMenus();
    createToolBars();

    mStatusLabel = new QLabel(QStringLiteral("ready"), this);
    mCursorPositionLabel = new QLabel(this);
    statusBar()->addWidget(mStatusLabel, 0);
    statusBar()->addPermanentWidget(mCursorPositionLabel, 0);

    mToolBarViewAction = mToolBar->toggleViewAction();
    mToolBarViewAction->setStatusTip(tr("Show Toolbar"));
    mToolBarViewAction->setEnabled(true);
    mViewMenu->addAction(mToolBarViewAction);

    mFileWatcher = new QFileSystemWatcher(this);
    connect(mFileWatcher, &QFileSystemWatcher::fileChanged, this, &RYXMainWindow::tabFileChanged);
    setFocusPolicy(Qt::StrongFocus);

    mFindDialog = new FindDialog(this);
    mGotoLineDialog = new GotoLineDialog(this);

    mBuildDriver = std::make_unique<BuildDriver>(*this);

    // Whatever changes the variables or the structs tells the store; the window saves them.
    connect(&mVariables, &VariableStore::variablesChanged, this,
            &RYXMainWindow::saveVariablesStateFile);
    connect(&mVariables, &VariableStore::structsChanged, this,
            &RYXMainWindow::saveStructsStateFile);
    VariableCreator* variables = VariableCreator::GetInstance(this);
    connect(variables, &VariableCreator::sendShowStatusMessage, this,
            &RYXMainWindow::showStatusMessage);
    StructCreator* structs = StructCreator::GetInstance(this);
    structs->Initialize(&mVariables.structs());
    connect(structs, &StructCreator::StructListsChanged, &mVariables,
            &VariableStore::notifyStructsChanged);
    connect(structs, &StructCreator::sendShowStatusMessage, this,
            &RYXMainWindow::showStatusMessage);

    UseWorkbenchSettingsStore();
    readWindowSettings();
    loadStructsStateFile();
    loadVariablesStateFile();

    mLinkTab = new RYXTab(this, mLastUsedDevice);
    mLinkTab->hide();

    // The restored session, or one untitled tab; then the autosave of this run.
    restoreOrStartSession();
}

RYXMainWindow::~RYXMainWindow() {
    writeClosedSuccessfully(true);
    mAutoSaveTimer->stop();
    mBuildDriver.reset();
    // The tabs' panels hold the variables: they go first.
    delete mTabWidget;
    delete mLinkTab;
    mVariables.clear();
}

QTextEdit* RYXMainWindow::createOutputView(const QString& styleSheet) {
    auto* view = new QTextEdit(this);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse);
    view->setLineWrapMode(QTextEdit::NoWrap);
    view->setStyleSheet(styleSheet);
    return view;
}

QDockWidget* RYXMainWindow::createDock(const QString& title, QWidget* content,
                                       Qt::DockWidgetArea area) {
    auto* dock = new QDockWidget(title, this);
    dock->setObjectName(title);
    auto* holder = new QWidget(dock);
    auto* layout = new QVBoxLayout(holder);
    layout->setSpacing(6);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->addWidget(content);
    dock->setWidget(holder);
    addDockWidget(area, dock);
    return dock;
}

RYXTab* RYXMainWindow::editorTabAt(int index) const {
    return qobject_cast<RYXTab*>(mTabWidget->widget(index));
}

RYXTab* RYXMainWindow::currentEditorTab() const {
    return qobject_cast<RYXTab*>(mTabWidget->currentWidget());
}

bool RYXMainWindow::warnWithoutTab() {
    if (mTabWidget->count() > 0) {
        return false;
    }
    QMessageBox::warning(this, QStringLiteral("Warning!"), QStringLiteral("No tabs are open"),
                         QMessageBox::Ok);
    return true;
}

void RYXMainWindow::updateWindowTitle() {
    QString title = QStringLiteral("Vornak for OpenCL API");
    RYXTab* tab = currentEditorTab();
    if (tab == nullptr) {
        mAnalyzeBoardAction->setChecked(false);
        mDebugBoardAction->setChecked(false);
        setWindowTitle(title);
        return;
    }
    mAnalyzeBoardAction->setChecked(tab->analyzerPanel()->isVisible());
    mDebugBoardAction->setChecked(tab->debuggerPanel()->isVisible());
    VNOptions options;
    tab->getTabOptions(options);
    const QString place =
        options.remoteDevice
            ? QStringLiteral(" (Remote[") + QString::fromStdString(options.deviceSerial) + "]"
            : QStringLiteral(" (Local");
    switch (options.device) {
    case DEVICE_CPU:
        title += place + " - " + "Zavik CPU" + " - " + "64 bit";
        if (options.useCurrentArchitecture) {
            title += ")";
        } else {
            if (options.targetOS == kAndroidOperatingSystem) {
                title.replace(QStringLiteral("64 bit"), QStringLiteral("Android(32 bit)"));
            }
            switch (options.instructionSet) {
            case ARCH_SSSE3:
                title += " - SSSE3)";
                break;
            case ARCH_SSE42:
                title += " - SSE4.2)";
                break;
            case ARCH_AVX:
                title += " - AVX)";
                break;
            case ARCH_AVX2:
                title += " - AVX2)";
                break;
            default:
                // The default instruction set names none; the place still closes.
                title += ")";
                break;
            }
        }
        break;
    case DEVICE_GRAPHICS:
        title += place + " - " + "Zavik(R) Graphics" + " - " + "64 bit" + ")";
        break;
    case DEVICE_COPROCESSOR:
        title += place + " - " + "Zavik(R) Quorix Tal(TM) Coprocessor" + " - " + "64 bit" + ")";
        break;
    default:
        break;
    }
    if (options.remoteDevice) {
        title.replace(QStringLiteral("64 bit"), QStringLiteral("Android(32 bit)"));
    }
    title += " - " + tab->getTabName();
    setWindowTitle(title);
}

void RYXMainWindow::showAnalyzeBoard() {
    if (warnWithoutTab()) {
        mAnalyzeBoardAction->setChecked(false);
        return;
    }
    RYXTab* tab = currentEditorTab();
    if (mDebugBoardAction->isChecked()) {
        tab->debuggerPanel()->hide();
        tab->debuggerShown = false;
        tab->editor()->setDebbugerActive(false);
        mDebugBoardAction->setChecked(false);
    }
    tab->createKernelAnalyzer();
    QWidget* panel = tab->analyzerPanel();
    const bool shown = !panel->isVisible();
    panel->setVisible(shown);
    tab->analyzerShown = shown;
    tab->editor()->setAnalyzerActive(shown);
    mAnalyzeBoardAction->setChecked(shown);
}

void RYXMainWindow::showDebugBoard() {
    if (warnWithoutTab()) {
        mDebugBoardAction->setChecked(false);
        return;
    }
    RYXTab* tab = currentEditorTab();
    if (mAnalyzeBoardAction->isChecked()) {
        tab->analyzerPanel()->hide();
        tab->analyzerShown = false;
        tab->editor()->setAnalyzerActive(false);
        mAnalyzeBoardAction->setChecked(false);
    }
    tab->createDebugger();
    QWidget* panel = tab->debuggerPanel();
    const bool shown = !panel->isVisible();
    panel->setVisible(shown);
    tab->debuggerShown = shown;
    tab->editor()->setDebbugerActive(shown);
    mDebugBoardAction->setChecked(shown);
}

void RYXMainWindow::kaAssignVariable() {
    if (!warnWithoutTab()) {
        guarded([this] { currentEditorTab()->analyzerPanel()->assignSelectedVar(); });
    }
}

void RYXMainWindow::kaUnAssignVariable() {
    if (!warnWithoutTab()) {
        guarded([this] { currentEditorTab()->analyzerPanel()->unAssignSelectedVar(); });
    }
}

void RYXMainWindow::kaExportConfiguration() {
    if (!warnWithoutTab()) {
        guarded([this] { currentEditorTab()->analyzerPanel()->exportOneConfiguration(); });
    }
}

void RYXMainWindow::kaExportAllConfigurations() {
    if (!warnWithoutTab()) {
        guarded([this] { currentEditorTab()->analyzerPanel()->exportAllConfigurations(); });
    }
}

void RYXMainWindow::kaShowAllConfigurations() {
    if (!warnWithoutTab()) {
        guarded([this] { currentEditorTab()->analyzerPanel()->showAllConfigurations(); });
    }
}

void RYXMainWindow::updateCodeEditorCursorPosition(const QString& text) {
    mCursorPositionLabel->setText(text);
}

void RYXMainWindow::showStatusMessage(const QString& message) {
    statusBar()->showMessage(message);
}

void RYXMainWindow::clearStatusMessage() {
    statusBar()->clearMessage();
}

void RYXMainWindow::exitApplication() {
    // A panel waiting for its server must not lose its tab (or the program) under the wait.
    if (HoldDuringEventWait(this, [this] { exitApplication(); })) {
        return;
    }
    if (mBuildDriver->isRunning()) {
        showWarning(QStringLiteral("Warning!"),
                    QStringLiteral("A build is in progress.\nWait for it to end before closing."));
        return;
    }
    closeAll();
    if (mTabWidget->count() > 0) {
        return;
    }
    QApplication::closeAllWindows();
    writeWindowSettings();
    saveVariablesStateFile();
    saveStructsStateFile();
}

void RYXMainWindow::closeEvent(QCloseEvent* event) {
    // The window manager's close is not held back with the user's input: during a panel's wait
    // it is taken up again once the wait is over.
    if (HoldDuringEventWait(this, [this] { QMainWindow::close(); })) {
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

void RYXMainWindow::writeWindowSettings() {
    Tools::writeWindowSettings(*this, mLastUsedDevice);
}

void RYXMainWindow::readWindowSettings() {
    const bool placed = QSettings().contains(QStringLiteral("RYXMainWindow/size")) ||
                        QSettings().value(QStringLiteral("RYXMainWindow/isMax")).toBool();
    int device = DEVICE_CPU;
    Tools::readWindowSettings(*this, device);
    if (!placed) {
        // The store's first-run size would cut the tool bar and the editor short; a first run
        // opens large enough to show them.
        resize(kFirstRunSize);
        move(kFirstRunPlace);
    }
    mLastUsedDevice = device >= DEVICE_CPU && device <= DEVICE_COPROCESSOR
                          ? static_cast<E_DeviceOptions>(device)
                          : DEVICE_CPU;
}

void RYXMainWindow::saveVariablesStateFile() {
    if (Tools::saveVariablesStateFile(mVariables.buffers(), mVariables.images(),
                                      mVariables.samplers())) {
        clearStatusMessage();
    } else {
        showStatusMessage(QStringLiteral("Failed to save the variables"));
    }
}

void RYXMainWindow::saveStructsStateFile() {
    if (Tools::saveStructsStateFile(mVariables.structs())) {
        clearStatusMessage();
    } else {
        showStatusMessage(QStringLiteral("Failed to save the structs"));
    }
}

void RYXMainWindow::loadVariablesStateFile() {
    const QString warning = Tools::loadVariablesStateFile(
        mVariables.buffers(), mVariables.images(), mVariables.samplers(), mVariables.structs());
    if (!warning.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Warning!"), warning, QMessageBox::Ok);
    }
}

void RYXMainWindow::loadStructsStateFile() {
    const QString warning = Tools::loadStructsStateFile(mVariables.structs());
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
    return OptionsDialog::getADBPath();
}

void RYXMainWindow::showWarning(const QString& title, const QString& text) {
    QMessageBox::warning(this, title, text, QMessageBox::Ok);
}

void RYXMainWindow::showCritical(const QString& title, const QString& text) {
    QMessageBox::critical(this, title, text, QMessageBox::Ok);
}

void RYXMainWindow::setConsole(const QString& text, const QString& styleSheet) {
    mConsole->setPlainText(text);
    mConsole->setStyleSheet(styleSheet);
}

void RYXMainWindow::setViews(const QString& llvm, const QString& spir32, const QString& spir64,
                             const QString& assembly) {
    mLlvmView->setPlainText(llvm);
    mSpir32View->setPlainText(spir32);
    mSpir64View->setPlainText(spir64);
    mAsmView->setPlainText(assembly);
}

bool RYXMainWindow::chooseLinkFiles(QString& files, VNOptions& options) {
    LinkFilesDialog dialog(this, options);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    dialog.getLinkFiles(files);
    dialog.getLinkOptions(options);
    return accepted;
}

void RYXMainWindow::setLinkTabOptions(const VNOptions& options) {
    mLinkTab->setTabOptions(options);
}

void RYXMainWindow::saveLinkBinary(const QString& filter, const QString& extension) {
    saveBinaryDataToFile(mLinkTab->getBinary(CODE_IR), filter, extension);
}

void RYXMainWindow::buildFile() {
    guarded([this] { mBuildDriver->buildFile(); });
}

void RYXMainWindow::compileFile() {
    guarded([this] { mBuildDriver->compileFile(); });
}

void RYXMainWindow::linkFile() {
    guarded([this] { mBuildDriver->linkFile(); });
}

} // namespace Zavik::OpenCL::Tools
