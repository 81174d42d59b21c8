// MainWindowActions.cpp - the main window's actions, menus and tool bar, and the option,
// variable, struct, device, about and help commands they reach.
#include "shell/RYXMainWindow.h"

#include "analysis/DebuggerFacade.h"
#include "analysis/KernelAnalyzerFacade.h"
#include "options/OptionsDialog.h"
#include "shell/ApplicationSettings.h"
#include "shell/RYXTab.h"
#include "shell/VornakDeviceInfoDialog.h"
#include "variables/StructCreator.h"
#include "variables/VariableCreator.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace Zavik::OpenCL::Tools {

namespace {

const char kVersion[] = "2.1.3.246";
const char kHelpDocument[] = "/../share/doc/vornak/README.md";

} // namespace

void RYXMainWindow::createActions() {
    auto make = [this](QAction*& action, const QString& text, const QString& icon,
                       const QString& tip, auto slot) {
        action = icon.isEmpty() ? new QAction(text, this) : new QAction(QIcon(icon), text, this);
        if (!tip.isEmpty()) {
            action->setStatusTip(tip);
        }
        connect(action, &QAction::triggered, this, slot);
    };
    const QString none;
    make(mNewAction, tr("&New"), QStringLiteral(":/images/new.png"), tr("Create a new file"),
         &RYXMainWindow::newFile);
    mNewAction->setShortcut(QKeySequence(QKeySequence::New));
    make(mOpenAction, tr("&Open"), QStringLiteral(":/images/open.png"), tr("Open a file"),
         &RYXMainWindow::open);
    mOpenAction->setShortcut(QKeySequence(QKeySequence::Open));
    make(mSaveAction, tr("&Save Source"), none, tr("Save Source"), &RYXMainWindow::save);
    mSaveAction->setShortcut(QKeySequence(QKeySequence::Save));
    make(mSaveLlvmAction, tr("Save LLVM As..."), none, none, &RYXMainWindow::saveLLVM);
    make(mSaveSpir32Action, tr("Save SPIR LLVM (32-bit) As..."), none, none,
         &RYXMainWindow::saveSPIR32);
    make(mSaveSpir64Action, tr("Save SPIR LLVM (64-bit) As..."), none, none,
         &RYXMainWindow::saveSPIR64);
    make(mSaveAsmAction, tr("Save ASM As..."), none, none, &RYXMainWindow::saveASM);
    make(mSaveAsAction, tr("Save Source &As..."), none, none, &RYXMainWindow::saveAs);
    make(mSaveAllAction, tr("Sav&e All"), none, none, &RYXMainWindow::saveAll);
    mSaveAllAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    make(mCloseAction, tr("&Close"), none, none, qOverload<>(&RYXMainWindow::close));
    mCloseAction->setShortcut(QKeySequence(QKeySequence::Close));
    make(mCloseAllAction, tr("Close A&ll"), none, none, &RYXMainWindow::closeAll);
    make(mCloseAllButThisAction, tr("Close All &But This"), none, none,
         &RYXMainWindow::closeAllButThis);
    make(mExitAction, tr("E&xit"), none, none, &RYXMainWindow::exitApplication);
    mExitAction->setShortcuts(QKeySequence::Quit);
    make(mSaveSessionAction, tr("Save Session..."), none, none, &RYXMainWindow::saveSession);
    make(mLoadSessionAction, tr("Load Session..."), none, none, &RYXMainWindow::loadSession);
    make(mUndoAction, tr("&Undo"), none, none, &RYXMainWindow::undo);
    mUndoAction->setShortcuts(QKeySequence::Undo);
    make(mRedoAction, tr("&Redo"), none, none, &RYXMainWindow::redo);
    mRedoAction->setShortcuts(QKeySequence::Redo);
    make(mRestoreSourceAction, tr("Restore File Source"), none, tr("Restore code from file"),
         &RYXMainWindow::restoreFileSource);
    make(mCutAction, tr("Cu&t"), none, none, &RYXMainWindow::cut);
    mCutAction->setShortcuts(QKeySequence::Cut);
    make(mCopyAction, tr("&Copy"), none, none, &RYXMainWindow::copy);
    mCopyAction->setShortcuts(QKeySequence::Copy);
    make(mPasteAction, tr("&Paste"), none, none, &RYXMainWindow::paste);
    mPasteAction->setShortcuts(QKeySequence::Paste);
    make(mSelectAllAction, tr("&Select All"), none, none, &RYXMainWindow::selectAll);
    mSelectAllAction->setShortcuts(QKeySequence::SelectAll);

    mConsoleViewAction = mConsoleDock->toggleViewAction();
    mLlvmViewAction = mLlvmDock->toggleViewAction();
    mLlvmViewAction->setStatusTip(tr("Show LLVM Code"));
    mLlvmViewAction->setIcon(QIcon(QStringLiteral(":images/llvm.png")));
    mAsmViewAction = mAsmDock->toggleViewAction();
    mAsmViewAction->setStatusTip(tr("Show ASM Code"));
    mAsmViewAction->setIcon(QIcon(QStringLiteral(":images/asm.png")));
    // A dock follows its mark when assistive tools toggle its tool button, which triggers
    // nothing; after a click or a show or hide of the dock the two agree already.
    for (QDockWidget* dock : {mConsoleDock, mLlvmDock, mAsmDock}) {
        connect(dock->toggleViewAction(), &QAction::toggled, dock, [dock](bool checked) {
            if (dock->isHidden() == checked) {
                dock->setVisible(checked);
            }
        });
    }

    make(mBuildAction, tr("&Build File"), QStringLiteral(":/images/build.png"), tr("Build Kernel"),
         &RYXMainWindow::buildFile);
    make(mCompileAction, tr("Compile File"), QStringLiteral(":/images/compile.png"),
         tr("Compile Kernel"), &RYXMainWindow::compileFile);
    make(mLinkAction, tr("Link Files"), QStringLiteral(":/images/link.png"), tr("Link Files"),
         &RYXMainWindow::linkFile);
    make(mCreateBinaryAction, tr("Create Program Binary..."), none, tr("Create Program Binary..."),
         &RYXMainWindow::createProgramBinary);
    make(mCreateSpir32Action, tr("Create SPIR Binary (32-bit)..."), none, none,
         &RYXMainWindow::createProgramSPIR);
    make(mCreateSpir64Action, tr("Create SPIR Binary (64-bit)..."), none, none,
         &RYXMainWindow::createProgramSPIR64);
    make(mSaveLinkBinaryAction, tr("Create linked program's binary IR..."), none, none,
         &RYXMainWindow::saveLastLinkBinary);
    make(mOptionsAction, tr("Options..."), none, none, &RYXMainWindow::editBuildOptions);
    make(mLinkOptionsAction, tr("Link Options..."), none, none, &RYXMainWindow::editLinkOptions);
    // A board follows its mark, whatever sets it: a click or the menu (which trigger the
    // action), or a screen reader or GUI test tool toggling the tool button (which sets the mark
    // and triggers nothing). A mark set to what the board already shows does nothing.
    auto board = [this](QAction*& action, const QString& text, const QString& icon,
                        const QString& tip, void (RYXMainWindow::*command)(), auto panelOf) {
        action = new QAction(QIcon(icon), text, this);
        action->setStatusTip(tip);
        action->setCheckable(true);
        connect(action, &QAction::toggled, this, [this, command, panelOf](bool checked) {
            RYXTab* tab = currentEditorTab();
            if (checked != (tab != nullptr && panelOf(tab)->isVisible())) {
                (this->*command)();
            }
        });
    };
    board(mAnalyzeBoardAction, tr("Analyze Board"), QStringLiteral(":/images/analyze.png"),
          tr("Analyze Board"), &RYXMainWindow::showAnalyzeBoard,
          [](RYXTab* tab) -> QWidget* { return tab->analyzerPanel(); });
    board(mDebugBoardAction, tr("&Debug Board"), QStringLiteral(":/images/debug.png"),
          tr("Debug Board"), &RYXMainWindow::showDebugBoard,
          [](RYXTab* tab) -> QWidget* { return tab->debuggerPanel(); });
    make(mDeviceInfoAction, tr("Device Info"), QStringLiteral(":/images/info.png"),
         tr("Device Information"), &RYXMainWindow::DeviceInfo);
    make(mVariablesAction, tr("Variable management"), none, none, &RYXMainWindow::createVariable);
    make(mStructsAction, tr("Struct management"), none, none, &RYXMainWindow::createStruct);
    make(mAboutAction, tr("About"), none, none, &RYXMainWindow::showAboutScreen);
    make(mFindAction, tr("&Find and Replace"), none, none, &RYXMainWindow::activateFindDialog);
    mFindAction->setShortcuts(QKeySequence::Find);
    make(mGoToAction, tr("&Go To..."), none, none, &RYXMainWindow::activateGoToDialog);
    mGoToAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    make(mHelpAction, tr("&Help"), none, none, &RYXMainWindow::ShowVNHelp);
    mHelpAction->setShortcut(QKeySequence(Qt::Key_F1));
    make(mAssignAction, tr("Assign Variable"), none, none, &RYXMainWindow::kaAssignVariable);
    make(mUnassignAction, tr("Un-assign Variable"), none, none, &RYXMainWindow::kaUnAssignVariable);
    make(mExportConfigurationAction, tr("Export Selected Configuration"), none, none,
         &RYXMainWindow::kaExportConfiguration);
    make(mExportAllConfigurationsAction, tr("Export All Configurations"), none, none,
         &RYXMainWindow::kaExportAllConfigurations);
    make(mShowAllConfigurationsAction, tr("Show All Configurations"), none, none,
         &RYXMainWindow::kaShowAllConfigurations);
}

void RYXMainWindow::createMenus() {
    mFileMenu = menuBar()->addMenu(tr("&File"));
    mFileMenu->addActions({mNewAction, mOpenAction, mSaveAction, mSaveAsAction, mSaveAllAction,
                           mSaveLlvmAction, mSaveSpir32Action, mSaveSpir64Action, mSaveAsmAction});
    mFileMenu->addSeparator();
    mFileMenu->addActions({mCloseAction, mCloseAllAction, mCloseAllButThisAction});
    mFileMenu->addSeparator();
    mFileMenu->addActions({mSaveSessionAction, mLoadSessionAction});
    mFileMenu->addSeparator();
    mFileMenu->addAction(mExitAction);

    mEditMenu = menuBar()->addMenu(tr("&Edit"));
    mEditMenu->addActions({mUndoAction, mRedoAction, mRestoreSourceAction});
    mEditMenu->addSeparator();
    mEditMenu->addActions({mCutAction, mCopyAction, mPasteAction});
    mEditMenu->addSeparator();
    mEditMenu->addAction(mSelectAllAction);
    mEditMenu->addSeparator();
    mEditMenu->addActions({mFindAction, mGoToAction});

    mViewMenu = menuBar()->addMenu(tr("&View"));
    mViewMenu->addActions({mConsoleViewAction, mLlvmViewAction, mAsmViewAction});

    mToolsMenu = menuBar()->addMenu(tr("&Tools"));
    mToolsMenu->addActions({mOptionsAction, mLinkOptionsAction});

    mBuildMenu = menuBar()->addMenu(tr("&Build"));
    mBuildMenu->addActions({mBuildAction, mCompileAction, mLinkAction});

    mAnalyzeMenu = menuBar()->addMenu(tr("&Analyze"));
    mAnalyzeMenu->addActions(
        {mAnalyzeBoardAction, mDebugBoardAction, mVariablesAction, mStructsAction});
    mAnalyzeMenu->addSeparator();
    mAnalyzeMenu->addActions({mAssignAction, mUnassignAction, mExportConfigurationAction,
                              mExportAllConfigurationsAction, mShowAllConfigurationsAction});

    mHelpMenu = menuBar()->addMenu(tr("&Help"));
    mHelpMenu->addActions({mDeviceInfoAction, mAboutAction, mHelpAction});
}

void RYXMainWindow::createToolBars() {
    mToolBar = addToolBar(tr("RYX Toolbar"));
    mToolBar->setObjectName(QStringLiteral("RYX Toolbar"));
    mToolBar->setStyleSheet(QStringLiteral("background-color : white;"));
    mToolBar->setIconSize(QSize(37, 37));
    mToolBar->setAllowedAreas(Qt::TopToolBarArea);

    auto dropDown = [this](const QString& icon, const QString& name,
                           const QList<QAction*>& actions) {
        auto* menu = new QMenu(this);
        menu->addActions(actions);
        auto* button = new QToolButton(this);
        button->setIcon(QIcon(icon));
        button->setMenu(menu);
        button->setPopupMode(QToolButton::InstantPopup);
        button->setAccessibleName(name);
        button->setToolTip(name);
        mToolBar->addWidget(button);
    };
    mToolBar->addAction(mNewAction);
    dropDown(QStringLiteral(":images/open.png"), tr("Open"), {mOpenAction, mLoadSessionAction});
    dropDown(QStringLiteral(":images/save.png"), tr("Save"),
             {mSaveAction, mSaveLlvmAction, mSaveSpir32Action, mSaveSpir64Action, mSaveAsmAction,
              mSaveSessionAction});
    mToolBar->addSeparator();
    mToolBar->addActions({mBuildAction, mCompileAction, mLinkAction});
    dropDown(
        QStringLiteral(":/images/save_ir.png"), tr("Save Binaries"),
        {mCreateBinaryAction, mCreateSpir32Action, mCreateSpir64Action, mSaveLinkBinaryAction});
    mToolBar->addActions({mLlvmViewAction, mAsmViewAction});
    mToolBar->addSeparator();
    mToolBar->addActions({mAnalyzeBoardAction, mDebugBoardAction, mDeviceInfoAction});
}

void RYXMainWindow::editBuildOptions() {
    if (warnWithoutTab()) {
        return;
    }
    RYXTab* tab = currentEditorTab();
    VNOptions options;
    tab->getTabOptions(options);
    OptionsDialog dialog(this);
    dialog.setDialogData(options);
    dialog.setDialogTitle(QStringLiteral("Options"));
    if (dialog.exec() == QDialog::Accepted) {
        dialog.getDialogData(options);
        tab->setTabOptions(options);
        tab->analyzerPanel()->setAdbPath(OptionsDialog::getADBPath());
        tab->debuggerPanel()->setAdbPath(OptionsDialog::getADBPath());
        mLastUsedDevice = static_cast<E_DeviceOptions>(options.device);
        if (OptionsDialog::getAutoSaveSession() && !mAutoSaveTimer->isActive()) {
            mAutoSaveTimer->start(); // every minute, as set at start
        } else if (!OptionsDialog::getAutoSaveSession() && mAutoSaveTimer->isActive()) {
            mAutoSaveTimer->stop();
        }
        writeWindowSettings();
    }
    updateWindowTitle();
}

void RYXMainWindow::editLinkOptions() {
    VNOptions options;
    mLinkTab->getTabOptions(options);
    OptionsDialog dialog(this);
    dialog.setDialogData(options);
    dialog.setDialogTitle(QStringLiteral("Linkage Options"));
    dialog.setDialogForLink();
    if (dialog.exec() == QDialog::Accepted) {
        dialog.getDialogData(options);
        mLinkTab->setTabOptions(options);
    }
}

void RYXMainWindow::createVariable() {
    VariableCreator* dialog = VariableCreator::GetInstance(this);
    dialog->Initialize(&mVariables);
    dialog->mAssignButton->hide();
    dialog->ExpandAllTypes();
    dialog->move(width() / 2 - dialog->width() / 2, height() / 2 - dialog->height() / 2);
    dialog->show();
}

void RYXMainWindow::createStruct() {
    StructCreator* dialog = StructCreator::GetInstance(this);
    dialog->Initialize(&mVariables.structs());
    dialog->show();
}

void RYXMainWindow::DeviceInfo() {
    guarded([this] {
        VornakDeviceInfoDialog dialog(this);
        dialog.exec();
    });
}

void RYXMainWindow::showAboutScreen() {
    QDialog about(this, Qt::SplashScreen);
    auto* layout = new QVBoxLayout(&about);
    layout->addStretch();
    auto* version = new QLabel(QStringLiteral("Version ") + kVersion, &about);
    version->setStyleSheet(QStringLiteral("QLabel { color : white; font-weight: bold; }"));
    layout->addWidget(version);
    auto* ok = new QPushButton(QStringLiteral("OK"), &about);
    ok->setFixedWidth(90);
    connect(ok, &QPushButton::clicked, &about, &QDialog::accept);
    layout->addWidget(ok);
    about.setStyleSheet(QStringLiteral("QDialog { background-image: url(:/images/splash.bmp)}"));
    const QPixmap background(QStringLiteral(":/images/splash.bmp"));
    about.setFixedSize(background.isNull() ? QSize(400, 300) : background.size());
    about.exec();
}

QString RYXMainWindow::helpDocument(const QString& programDirectory) {
    return QDir::cleanPath(programDirectory + QLatin1String(kHelpDocument));
}

void RYXMainWindow::ShowVNHelp() {
    const QString document = helpDocument(QCoreApplication::applicationDirPath());
    if (!QFileInfo(document).isFile() ||
        !QDesktopServices::openUrl(QUrl::fromLocalFile(document))) {
        QMessageBox::warning(this, QStringLiteral("Warning!"),
                             QStringLiteral("Failed to open help URL.\n") +
                                 "Please refer manualy to: " + document,
                             QMessageBox::Ok);
    }
}

} // namespace Zavik::OpenCL::Tools
