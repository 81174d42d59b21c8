// OutputViews.cpp - the main window's console, output views and docks, and the output exports.
#include "shell/OutputViews.h"

#include "editor/QConsoleTextEdit.h"
#include "shell/ApplicationSettings.h"
#include "shell/RYXTab.h"
#include "support/SaveFileDialog.h"
#include "support/WaitCursor.h"

#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QSaveFile>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTextStream>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace Zavik::OpenCL::Tools {

namespace {

const QString kNeutralConsoleStyle =
    QStringLiteral("QTextEdit{background-color: #ffffff; font: 13px \"Courier New\"}");
const QString kViewStyle =
    QStringLiteral("QTextEdit{background-color: #f0f0f0; font: 13px \"Courier New\"}");
constexpr int kStatusTime = 3000;

// The system's reason for refusing new files in `directory` (a read-only file system is no
// matter of permissions), empty when it takes them.
QString writeRefusal(const QString& directory) {
    if (::access(QFile::encodeName(directory).constData(), W_OK) == 0) {
        return QString();
    }
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

OutputViews::OutputViews(QMainWindow& window) : mWindow(window) {
    mAsmView = createOutputView(kViewStyle);
    mLlvmView = createOutputView(kViewStyle);
    mSpir32View = createOutputView(kViewStyle);
    mSpir64View = createOutputView(kViewStyle);
    mConsole = new QConsoleTextEdit(&mWindow);
    mConsole->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mConsole->setLineWrapMode(QTextEdit::NoWrap);
    mConsole->setStyleSheet(kNeutralConsoleStyle);

    mConsoleDock = createDock(QStringLiteral("Console"), mConsole, Qt::BottomDockWidgetArea);
    mOutputTabs = new QTabWidget(&mWindow);
    mOutputTabs->setTabPosition(QTabWidget::South);
    mOutputTabs->insertTab(0, mLlvmView, QStringLiteral("LLVM"));
    mOutputTabs->insertTab(0, mSpir32View, QStringLiteral("SPIR (32-bit)"));
    mOutputTabs->insertTab(0, mSpir64View, QStringLiteral("SPIR (64-bit)"));
    // Each view is named for assistive tools by what it shows.
    mLlvmView->setAccessibleName(QStringLiteral("LLVM"));
    mSpir32View->setAccessibleName(QStringLiteral("SPIR (32-bit)"));
    mSpir64View->setAccessibleName(QStringLiteral("SPIR (64-bit)"));
    mAsmView->setAccessibleName(QStringLiteral("ASM View"));
    mLlvmDock = createDock(QStringLiteral("LLVM View"), mOutputTabs, Qt::RightDockWidgetArea);
    mAsmDock = createDock(QStringLiteral("ASM View"), mAsmView, Qt::RightDockWidgetArea);
    mAsmDock->hide();
    mLlvmDock->hide();
    mWindow.setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
}

QTextEdit* OutputViews::createOutputView(const QString& styleSheet) {
    auto* view = new QTextEdit(&mWindow);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse);
    view->setLineWrapMode(QTextEdit::NoWrap);
    view->setStyleSheet(styleSheet);
    return view;
}

QDockWidget* OutputViews::createDock(const QString& title, QWidget* content,
                                     Qt::DockWidgetArea area) {
    auto* dock = new QDockWidget(title, &mWindow);
    dock->setObjectName(title);
    auto* holder = new QWidget(dock);
    auto* layout = new QVBoxLayout(holder);
    layout->setSpacing(6);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->addWidget(content);
    dock->setWidget(holder);
    mWindow.addDockWidget(area, dock);
    return dock;
}

void OutputViews::showTab(const RYXTab* tab) {
    if (tab == nullptr) {
        mConsole->clear();
        mLlvmView->setPlainText(QString::fromStdString(BuildDriver::NoCodeAvailableStr(CODE_LLVM)));
        mSpir32View->setPlainText(
            QString::fromStdString(BuildDriver::NoCodeAvailableStr(CODE_SPIR32)));
        mSpir64View->setPlainText(
            QString::fromStdString(BuildDriver::NoCodeAvailableStr(CODE_SPIR64)));
        mAsmView->setPlainText(QString::fromStdString(BuildDriver::NoCodeAvailableStr(CODE_ASM)));
        setNeutralConsole();
        return;
    }
    mConsole->setPlainText(tab->getConsoleOutput());
    setViews(tab->getCode(CODE_LLVM), tab->getCode(CODE_SPIR32), tab->getCode(CODE_SPIR64),
             tab->getCode(CODE_ASM));
    mConsole->setStyleSheet(QStringLiteral("QTextEdit{background-color: ") +
                            tab->getConsoleOutputColor() +
                            QStringLiteral("; font: 13px \"Courier New\"}"));
}

void OutputViews::setConsole(const QString& text, const QString& styleSheet) {
    mConsole->setPlainText(text);
    mConsole->setStyleSheet(styleSheet);
}

void OutputViews::setNeutralConsole() {
    mConsole->setStyleSheet(kNeutralConsoleStyle);
}

void OutputViews::setViews(const QString& llvm, const QString& spir32, const QString& spir64,
                           const QString& assembly) {
    mLlvmView->setPlainText(llvm);
    mSpir32View->setPlainText(spir32);
    mSpir64View->setPlainText(spir64);
    mAsmView->setPlainText(assembly);
}

void OutputViews::showWarning(const QString& text) {
    QMessageBox::warning(&mWindow, QStringLiteral("Warning!"), text, QMessageBox::Ok);
}

void OutputViews::showSaved() {
    mWindow.statusBar()->showMessage(QStringLiteral("File saved successfully!"), kStatusTime);
}

QString OutputViews::askSavePath(const QString& title, const QString& filter,
                                 const QString& extension) {
    // The extension is added before the dialog asks about replacing a file: it asks about the
    // file that is written.
    return AskFileToSave(
        &mWindow, title, loadLastUsedDirectory(), filter,
        [&extension](const QString& chosen) { return WithExtension(chosen, extension); });
}

void OutputViews::saveCode(const RYXTab* tab, CodeTypes type) {
    if (tab == nullptr) {
        return;
    }
    const bool assembly = type == CODE_ASM;
    const QString extension = assembly ? QStringLiteral(".asm") : QStringLiteral(".ll");
    const QString filter =
        assembly ? QStringLiteral("ASM files (*.asm)") : QStringLiteral("LLVM files (*.ll)");
    const QString path = askSavePath(QStringLiteral("Save As"), filter, extension);
    if (path.isEmpty()) {
        return;
    }
    QSaveFile file(path);
    bool written = file.open(QFile::WriteOnly | QFile::Text);
    if (written) {
        WaitCursor cursor;
        QTextStream out(&file);
        out << tab->getCode(type);
        out.flush();
        written = out.status() == QTextStream::Ok && file.commit();
    }
    if (!written) {
        const QString error = file.errorString();
        file.cancelWriting();
        showWarning(QStringLiteral("Cannot write file %1:\n%2.").arg(path, error));
        return;
    }
    saveLastUsedDirectoryOf(path);
    showSaved();
}

void OutputViews::saveBinary(const std::vector<char>& data, CodeTypes type) {
    if (type == CODE_IR) {
        saveBinary(data, QStringLiteral("IR files (*.ir);;All files (*)"), QStringLiteral(".ir"));
    } else {
        saveBinary(data, QStringLiteral("SPIR files (*.spir);;All files (*)"),
                   QStringLiteral(".spir"));
    }
}

void OutputViews::saveBinary(const std::vector<char>& data, const QString& filter,
                             const QString& extension) {
    if (data.empty()) {
        showWarning(
            QStringLiteral("No binary data found to save. Make sure you build/compile first."));
        return;
    }
    const QString path = askSavePath(QStringLiteral("Save IR File"), filter, extension);
    if (path.isEmpty()) {
        return;
    }
    // The new content replaces the old file only once it is complete: a failed export keeps
    // the file that was there.
    const QFileInfo info(path);
    const QString refusal = info.exists() ? writeRefusal(info.absolutePath()) : QString();
    if (!refusal.isEmpty()) {
        showWarning(QStringLiteral("Error overwriting File %1:\n%2.").arg(path, refusal));
        return;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        showWarning(QStringLiteral("Error writing to file %1:\n%2.").arg(path, file.errorString()));
        return;
    }
    const qint64 size = static_cast<qint64>(data.size());
    if (file.write(data.data(), size) != size || !file.commit()) {
        const QString error = file.errorString();
        file.cancelWriting();
        showWarning(QStringLiteral("Error saving file %1:\n%2.").arg(path, error));
        return;
    }
    showSaved();
}

} // namespace Zavik::OpenCL::Tools
