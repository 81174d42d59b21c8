// RYXTab.cpp - the editor tab: its file operations, outputs and options.
#include "shell/RYXTab.h"

#include "analysis/KernelAnalyzerFacade.h"
#include "debugpanel/DebuggerFacade.h"
#include "editor/RYXHighlighter.h"
#include "editor/RYXOpenCLEditor.h"
#include "shell/RYXMainWindow.h"
#include "shell/TabText.h"
#include "support/WaitCursor.h"
#include "variables/ShowContentDialog.h"

#include "common/HostUtils.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QSplitter>
#include <QTabBar>
#include <QTextCursor>
#include <QTextDocument>

#include <unistd.h>

#include <cstdint>
#include <limits>
#include <string>

namespace Zavik::OpenCL::Tools {

int RYXTab::sUntitledCounter = 0;

namespace {

const QString kNeutralColour = QStringLiteral("#ffffff");

} // namespace

RYXTab::RYXTab(QWidget* parent, E_DeviceOptions device) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(6);
    layout->setContentsMargins(3, 3, 3, 3);
    mSplitter = new QSplitter(Qt::Horizontal, this);
    layout->addWidget(mSplitter);

    mEditor = new RYXOpenCLEditor(this);
    connect(mEditor, &QPlainTextEdit::cursorPositionChanged, this,
            qOverload<>(&RYXTab::codeEditorCursorPositionChanged));
    mEditor->setStyleSheet(QStringLiteral("font:13px \"Courier New\";"));
    mEditor->setPlainText(QStringLiteral("/* Please Write the OpenCL Kernel(s) code here*/"));
    mSplitter->addWidget(mEditor);
    mSplitter->setContentsMargins(3, 3, 3, 3);
    mSplitter->setStyleSheet(QStringLiteral("QSplitter::handle { background-color: #cccccc }"));

    mAnalyzerPanel = new KernelAnalyzerFacade(this);
    if (auto* window = qobject_cast<RYXMainWindow*>(parent)) {
        connect(mAnalyzerPanel, &KernelAnalyzerFacade::NeedToSaveSession, window,
                &RYXMainWindow::autoSaveSession);
    }
    mSplitter->addWidget(mAnalyzerPanel);
    mAnalyzerPanel->hide();
    connect(mAnalyzerPanel, &KernelAnalyzerFacade::FinalILPointsNeeded, this,
            &RYXTab::DoILProfiling);
    connect(mAnalyzerPanel, &KernelAnalyzerFacade::ServerCreated, this,
            &RYXTab::HandleKAFacadeCreatedServer);

    mDebuggerPanel = new DebuggerFacade(this);
    mSplitter->addWidget(mDebuggerPanel);
    mDebuggerPanel->hide();
    mSplitter->setSizes({700, 200, 200});
    mSplitter->setHandleWidth(10);

    connect(mEditor, &RYXOpenCLEditor::breakPointChanged, mDebuggerPanel,
            &DebuggerFacade::setBreakPoint);
    connect(mDebuggerPanel, &DebuggerFacade::createValidBreakPoints, mEditor,
            &RYXOpenCLEditor::createValidBreakPoints);
    connect(mDebuggerPanel, &DebuggerFacade::clearBreakPoints, mEditor,
            &RYXOpenCLEditor::clearBreakPoints);
    connect(mDebuggerPanel, &DebuggerFacade::setBreakPoints, mEditor,
            &RYXOpenCLEditor::setBreakPoints);
    connect(mDebuggerPanel, &DebuggerFacade::workItemLineNumberChanged, mEditor,
            &RYXOpenCLEditor::setWorkItemLineNumber);
    connect(mDebuggerPanel, &DebuggerFacade::workGroupLineNumberChanged, mEditor,
            &RYXOpenCLEditor::setWorkGroupLineNumber);

    mOptions.device = device;
    mConsoleColour = kNeutralColour;
    mHighlighter = new RYXHighlighter(mEditor->document());
}

RYXTab::~RYXTab() = default;

void RYXTab::connectModificationTracking(QWidget* mainWindow) {
    // The panels follow the text; the window's mark follows the document's modified state.
    QTextDocument* document = mEditor->document();
    connect(document, &QTextDocument::contentsChange, this, &RYXTab::documentWasModified);
    if (auto* window = qobject_cast<RYXMainWindow*>(mainWindow)) {
        // Edits set the state; a save, and Undo or Redo back to the saved text, clear it.
        connect(document, &QTextDocument::modificationChanged, window,
                &RYXMainWindow::documentModificationChanged);
    }
}

void RYXTab::newFile(QWidget* mainWindow, const QString& name, const QStringList& namesInUse) {
    // Two tabs of one name could not be told apart on the tab bar, in the title or in a
    // session file.
    mTabName = name;
    while (mTabName.isEmpty() || namesInUse.contains(mTabName, Qt::CaseSensitive)) {
        ++sUntitledCounter;
        mTabName = QStringLiteral("document%1.cl").arg(sUntitledCounter);
    }
    mFileName = mTabName;
    connectModificationTracking(mainWindow);
    mEditor->document()->setModified(false);
}

bool RYXTab::readSource(const QString& path, QString& text) {
    // Only a regular file is read: opening a FIFO would keep the window waiting for a writer, and
    // a device or a directory holds no source.
    std::string why;
    int systemError = 0;
    const int descriptor = OpenRegularFile(QFile::encodeName(path).toStdString(),
                                           std::numeric_limits<uint64_t>::max(), why, systemError);
    QFile file;
    QString error;
    if (descriptor < 0) {
        error = QString::fromLocal8Bit(why.c_str());
        if (systemError != 0) {
            error[0] = error[0].toUpper();
        } else {
            error.prepend(QStringLiteral("It "));
        }
    } else if (!file.open(descriptor, QFile::ReadOnly | QFile::Text, QFile::AutoCloseHandle)) {
        error = file.errorString();
        ::close(descriptor);
    } else {
        WaitCursor cursor;
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            error = file.errorString();
        } else if (!DecodeText(bytes, text)) {
            error = QStringLiteral("It is not a text file (it holds NUL bytes or bytes that are "
                                   "not UTF-8 text), and saving it from the editor would change "
                                   "it");
        } else {
            error = TabTextProblem(text);
        }
    }
    if (!error.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Warning!"),
                             QStringLiteral("Cannot open file %1:\n%2.").arg(path, error),
                             QMessageBox::Ok);
        return false;
    }
    return true;
}

bool RYXTab::open(QWidget* mainWindow, const QString& path, bool alreadyConnected) {
    QString text;
    if (!readSource(path, text)) {
        return false;
    }
    {
        WaitCursor cursor;
        mEditor->setPlainText(text);
    }
    updateTabFileData(path);
    if (!alreadyConnected) {
        connectModificationTracking(mainWindow);
    }
    return true;
}

bool RYXTab::restoreFromFile() {
    QString text;
    if (!readSource(mFileName, text)) {
        return false;
    }
    {
        // One edit block over the whole text: a single Undo brings the edits back.
        WaitCursor cursor;
        QTextCursor all(mEditor->document());
        all.beginEditBlock();
        all.select(QTextCursor::Document);
        all.insertText(text);
        all.endEditBlock();
    }
    updateTabFileData(mFileName);
    return true;
}

bool RYXTab::isModifiedTab() const {
    return mDiffersFromFile || mEditor->document()->isModified();
}

void RYXTab::updateTabFileData(const QString& path) {
    mEditor->document()->setModified(false);
    mDiffersFromFile = false;
    mUntitled = false;
    mTabName = QFileInfo(path).fileName();
    mFileName = path;
}

bool RYXTab::saveFile(const QString& path) {
    // Written beside the old file and put in its place only when complete, so that a failed
    // write (no room left included) leaves the old file as it was and is reported.
    QString error;
    bool written = false;
    {
        WaitCursor cursor;
        QByteArray bytes = mEditor->toPlainText().toUtf8();
        QBuffer source(&bytes);
        written = source.open(QIODevice::ReadOnly) &&
                  ShowContentDialog::ReplaceFile(path, source, &error);
    }
    if (!written) {
        QMessageBox::warning(this, QStringLiteral("Warning!"),
                             QStringLiteral("Cannot write file %1:\n%2.").arg(path, error),
                             QMessageBox::Ok);
        return false;
    }
    updateTabFileData(path);
    return true;
}

bool RYXTab::saveAs() {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save As"), mFileName,
                                                      QStringLiteral("CL files (*.cl)"));
    if (path.isEmpty()) {
        return false;
    }
    return saveFile(path);
}

bool RYXTab::save() {
    return mUntitled ? saveAs() : saveFile(mFileName);
}

void RYXTab::undo() {
    mEditor->undo();
}
void RYXTab::redo() {
    mEditor->redo();
}
void RYXTab::cut() {
    mEditor->cut();
}
void RYXTab::copy() {
    mEditor->copy();
}
void RYXTab::paste() {
    mEditor->paste();
}
void RYXTab::selectAll() {
    mEditor->selectAll();
}

QString RYXTab::getTabSource() const {
    return mEditor->document()->toPlainText();
}

QString RYXTab::getCode(CodeTypes type) const {
    if (type < CODE_LLVM || type > CODE_ASM) {
        return QString();
    }
    if (mCodes[type].isEmpty()) {
        return QString::fromStdString(BuildDriver::NoCodeAvailableStr(type));
    }
    return mCodes[type];
}

void RYXTab::setCode(const QString& text, CodeTypes type) {
    if (type >= CODE_LLVM && type <= CODE_ASM) {
        mCodes[type] = text;
    }
}

std::vector<char> RYXTab::getBinary(CodeTypes type) const {
    switch (type) {
    case CODE_SPIR32:
        return mSpir32Binary;
    case CODE_SPIR64:
        return mSpir64Binary;
    case CODE_IR:
        return mProgramBinary;
    default:
        return {};
    }
}

void RYXTab::setBinary(const std::vector<char>& data, CodeTypes type) {
    switch (type) {
    case CODE_SPIR32:
        mSpir32Binary = data;
        break;
    case CODE_SPIR64:
        mSpir64Binary = data;
        break;
    case CODE_IR:
        mProgramBinary = data;
        break;
    default:
        break;
    }
}

void RYXTab::setTabOptions(const VNOptions& options) {
    mOptions = options;
    pushToAnalyzer(getTabSource());
    pushToDebugger(getTabSource());
}

void RYXTab::pushToAnalyzer(const QString& source) {
    setKernelAnalyzerFacadeData(
        static_cast<E_DeviceOptions>(mOptions.device),
        QString::fromStdString(mOptions.buildOptions), QString::fromStdString(mOptions.targetOS),
        source, QString::fromStdString(mOptions.deviceSerial), mOptions.minPort, mOptions.maxPort);
}

void RYXTab::pushToDebugger(const QString& source) {
    setDebuggerFacadeData(
        static_cast<E_DeviceOptions>(mOptions.device),
        QString::fromStdString(mOptions.buildOptions), QString::fromStdString(mOptions.targetOS),
        source, QString::fromStdString(mOptions.deviceSerial), mOptions.minPort, mOptions.maxPort);
}

void RYXTab::setKernelAnalyzerFacadeData(E_DeviceOptions device, const QString& buildOptions,
                                         const QString& targetOs, const QString& source,
                                         const QString& serial, unsigned minPort,
                                         unsigned maxPort) {
    mAnalyzerPanel->setKernelAnalyzerFacadeData(device, buildOptions, targetOs, source, serial,
                                                minPort, maxPort);
}

void RYXTab::setDebuggerFacadeData(E_DeviceOptions device, const QString& buildOptions,
                                   const QString& /*targetOs*/, const QString& source,
                                   const QString& serial, unsigned minPort, unsigned maxPort) {
    mDebuggerPanel->setDeviceType(device);
    mDebuggerPanel->setBuildOptions(buildOptions);
    mDebuggerPanel->setDeviceSerial(serial);
    mDebuggerPanel->setPortsRange(minPort, maxPort);
    mDebuggerPanel->setSourceCode(source);
}

void RYXTab::refreshKernelAnalyzer() {
    mAnalyzerPanel->refreshKernelAnalyzer();
}

void RYXTab::createKernelAnalyzer() {
    pushToAnalyzer(getTabSource());
    analyzerCreated = true;
}

void RYXTab::createDebugger() {
    pushToDebugger(getTabSource());
    debuggerCreated = true;
}

void RYXTab::DoILProfiling() {
    mAnalyzerPanel->ProfileILPoints();
}

void RYXTab::documentWasModified() {
    mConsoleColour = kNeutralColour;
    // The panels learn the new text; the analysis panel marks it changed only when it differs.
    const QString source = getTabSource();
    pushToAnalyzer(source);
    mDebuggerPanel->setSourceCode(source);
}

void RYXTab::codeEditorCursorPositionChanged() {
    emit codeEditorCursorPositionChanged(mEditor->getPositionText());
}

void RYXTab::HandleKAFacadeCreatedServer() {
    mOptions.targetMachineChangeable = false;
}

RYXTabWidget::RYXTabWidget(QWidget* mainWindow) : QTabWidget(mainWindow) {
    if (auto* window = qobject_cast<RYXMainWindow*>(mainWindow)) {
        connect(this, &QTabWidget::tabCloseRequested, window,
                qOverload<int>(&RYXMainWindow::close));
        connect(this, &QTabWidget::currentChanged, window, &RYXMainWindow::updateWindowTitle);
    }
}

} // namespace Zavik::OpenCL::Tools
