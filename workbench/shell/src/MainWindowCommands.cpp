// MainWindowCommands.cpp - the main window's commands that its parts do not take whole: the
// user's return to the window and drops on it, the output views following the current tab, the
// export of the last link's binary, the edit commands, and the option, variable, struct, device,
// about and help commands.
#include "shell/RYXMainWindow.h"

#include "analysis/KernelAnalyzerFacade.h"
#include "debugpanel/DebuggerFacade.h"
#include "editor/RYXOpenCLEditor.h"
#include "options/OptionsDialog.h"
#include "shell/HelpViewer.h"
#include "shell/RYXTab.h"
#include "shell/VornakApplication.h"
#include "shell/VornakDeviceInfoDialog.h"
#include "variables/StructCreator.h"
#include "variables/VariableCreator.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace Zavik::OpenCL::Tools {

namespace {

const char kVersion[] = "2.1.3.246";
const char kHelpDocument[] = "/../share/doc/vornak/README.md";

} // namespace

// Tabs and files.

void RYXMainWindow::focusInEvent(QFocusEvent* /*event*/) {
    mTabs->updateChangedFiles();
}

void RYXMainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // However the user comes back (a click into the editor, the title bar, the keyboard), the
    // files changed meanwhile are told; after the activation, so that the boxes come over the
    // window.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && mTabs->hasChangedFiles()) {
        QTimer::singleShot(0, this, [this] { mTabs->updateChangedFiles(); });
    }
}

void RYXMainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasFormat(QStringLiteral("text/uri-list"))) {
        event->acceptProposedAction();
    }
}

void RYXMainWindow::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    for (const QUrl& url : urls) {
        const QString path = url.toLocalFile();
        QCoreApplication::processEvents();
        if (path.endsWith(QStringLiteral(".vnses"), Qt::CaseSensitive)) {
            mSessions->performLoadSession(path);
        } else {
            mTabs->openDropped(path);
        }
    }
}

// Output views and exports.

void RYXMainWindow::updateViewsAndData(int index) {
    RYXTab* tab = editorTabAt(index);
    if (mTabWidget->count() == 0 || tab == nullptr) {
        mOutputs->showTab(nullptr);
        mCursorPositionLabel->clear();
        return;
    }
    // The status bar shows where the cursor of the tab now shown stands, not of the one before.
    mCursorPositionLabel->setText(tab->editor()->getPositionText());
    mOutputs->showTab(tab);
}

void RYXMainWindow::saveLastLinkBinary() {
    mOutputs->saveBinary(mLinkTab->getBinary(CODE_IR), CODE_IR);
}

// Edit commands.

void RYXMainWindow::undo() {
    if (RYXTab* tab = currentEditorTab()) {
        tab->undo();
    }
}
void RYXMainWindow::redo() {
    if (RYXTab* tab = currentEditorTab()) {
        tab->redo();
    }
}
void RYXMainWindow::cut() {
    if (RYXTab* tab = currentEditorTab()) {
        tab->cut();
    }
}
void RYXMainWindow::copy() {
    if (RYXTab* tab = currentEditorTab()) {
        tab->copy();
    }
}
void RYXMainWindow::paste() {
    if (RYXTab* tab = currentEditorTab()) {
        tab->paste();
    }
}
void RYXMainWindow::selectAll() {
    if (RYXTab* tab = currentEditorTab()) {
        tab->selectAll();
        tab->editor()->setFocus();
    }
}

// Options, variables, structs, device, about and help.

void RYXMainWindow::editBuildOptions() {
    if (mTabs->warnWithoutTab()) {
        return;
    }
    takeUpStoredChoices();
    RYXTab* tab = currentEditorTab();
    VNOptions options;
    tab->getTabOptions(options);
    OptionsDialog dialog(this, mSettings);
    dialog.setDialogData(options);
    dialog.setDialogTitle(QStringLiteral("Options"));
    if (dialog.exec() == QDialog::Accepted) {
        dialog.getDialogData(options);
        tab->setTabOptions(options);
        tab->setAdbPath(mSettings.adb());
        mLastUsedDevice = static_cast<E_DeviceOptions>(options.device);
        mSessions->followAutoSaveOption();
        writeChangedChoices();
    }
    updateWindowTitle();
}

void RYXMainWindow::editLinkOptions() {
    takeUpStoredChoices();
    VNOptions options;
    mLinkTab->getTabOptions(options);
    OptionsDialog dialog(this, mSettings);
    dialog.setDialogData(options);
    dialog.setDialogTitle(QStringLiteral("Linkage Options"));
    dialog.setDialogForLink();
    if (dialog.exec() == QDialog::Accepted) {
        dialog.getDialogData(options);
        mLinkTab->setTabOptions(options);
        // Accepted, the dialog also takes its adb path.
        writeChangedChoices();
    }
}

void RYXMainWindow::createVariable() {
    VariableCreator* dialog = VariableCreator::GetInstance(this);
    dialog->Initialize(&mVariables);
    dialog->ExpandAllTypes();
    dialog->move(width() / 2 - dialog->width() / 2, height() / 2 - dialog->height() / 2);
    dialog->show();
}

void RYXMainWindow::createStruct() {
    StructCreator* dialog = StructCreator::GetInstance(this);
    dialog->Initialize(&mVariables);
    dialog->show();
}

void RYXMainWindow::DeviceInfo() {
    VornakApplication::runGuarded([this] {
        VornakDeviceInfoDialog dialog(this);
        dialog.exec();
    });
}

void RYXMainWindow::showAboutScreen() {
    QDialog about(this, Qt::SplashScreen);
    // It shows no title bar; the title names it for assistive tools.
    about.setWindowTitle(QStringLiteral("About"));
    auto* layout = new QVBoxLayout(&about);
    layout->addStretch();
    auto* version = new QLabel(QStringLiteral("Version ") + kVersion, &about);
    version->setStyleSheet(QStringLiteral("QLabel { color : white; font-weight: bold; }"));
    layout->addWidget(version);
    auto* ok = new QPushButton(QStringLiteral("OK"), &about);
    ok->setFixedWidth(90);
    ok->setDefault(true);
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
    // One window of the documentation while it is open, brought up again (and read again) at
    // each request; a closed one is on its way out.
    HelpViewer* viewer = nullptr;
    for (HelpViewer* open : findChildren<HelpViewer*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (open->isVisible()) {
            viewer = open;
        }
    }
    const bool made = viewer == nullptr;
    if (made) {
        viewer = new HelpViewer(this);
    }
    if (!viewer->showDocument(document)) {
        if (made) {
            delete viewer;
        }
        QMessageBox::warning(this, QStringLiteral("Warning!"),
                             QStringLiteral("Failed to open help URL.\n") +
                                 "Please refer manualy to: " + document,
                             QMessageBox::Ok);
        return;
    }
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
}

} // namespace Zavik::OpenCL::Tools
