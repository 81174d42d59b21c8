// RYXTab.cpp - the editor tab: its file operations, outputs and options.
#include "shell/RYXTab.h"

#include "analysis/KernelAnalyzerFacade.h"
#include "debugpanel/DebuggerFacade.h"
#include "editor/RYXHighlighter.h"
#include "editor/RYXOpenCLEditor.h"
#include "shell/RYXMainWindow.h"
#include "shell/TabText.h"
#include "support/EventWait.h"
#include "support/WaitCursor.h"
#include "variables/ShowContentDialog.h"

#include "common/HostFiles.h"
#include "support/UserText.h"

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
// The widths the splitter gives the editor and each board a tab starts with.
constexpr int kEditorWidth = 700;
constexpr int kBoardWidth = 200;

} // namespace

RYXTab::RYXTab(QWidget* parent, E_DeviceOptions device)
    : QWidget(parent), mWindow(qobject_cast<RYXMainWindow*>(parent)),
      mGroupSizes(AnalyzerPanelView::NewGroupSizesText()),
      mIterations(AnalyzerPanelView::NewIterationsText()) {
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(6);
    layout->setContentsMargins(3, 3, 3, 3);
    mSplitter = new QSplitter(Qt::Horizontal, this);
    layout->addWidget(mSplitter);

    mEditor = new RYXOpenCLEditor(this);
    connect(mEditor, &QPlainTextEdit::cursorPositionChanged, this,
            qOverload<>(&RYXTab::codeEditorCursorPositionChanged));
    mEditor->setStyleSheet(QStringLiteral("font:13px \"Courier New\";"));
    mEditor->setPlainText(newTabText());
    mSplitter->addWidget(mEditor);
    mSplitter->setContentsMargins(3, 3, 3, 3);
    mSplitter->setStyleSheet(QStringLiteral("QSplitter::handle { background-color: #cccccc }"));
    mSplitter->setSizes({kEditorWidth});
    mSplitter->setHandleWidth(10);

    mOptions.device = device;
    mConsoleColour = kNeutralColour;
    // On a document that holds text it colours all of it on the next turn of the event loop, also
    // a text put in meanwhile without telling anyone (a restored session's).
    mHighlighter = new RYXHighlighter(mEditor->document());
}

void RYXTab::makeAnalyzerPanel() {
    mAnalyzerPanel =
        new KernelAnalyzerFacade(this, mWindow != nullptr ? &mWindow->analysisWait() : nullptr);
    connect(mAnalyzerPanel, &KernelAnalyzerFacade::NeedToSaveSession, this,
            &RYXTab::sessionChanged);
    mSplitter->insertWidget(1, mAnalyzerPanel);
    mAnalyzerPanel->hide();
    sizeSplitter(mAnalyzerPanel);
    connect(mAnalyzerPanel, &KernelAnalyzerFacade::FinalILPointsNeeded, this,
            &RYXTab::DoILProfiling);
    connect(mAnalyzerPanel, &KernelAnalyzerFacade::ServerCreated, this,
            &RYXTab::HandleKAFacadeCreatedServer);
    if (mAdbPathSet) {
        mAnalyzerPanel->setAdbPath(mAdbPath);
    }
    pushToAnalyzer(getTabSource());
    // Both texts are a panel's own: the sizes were checked when the tab took them.
    mAnalyzerPanel->setGroupSizesFromString(mGroupSizes);
    mAnalyzerPanel->setIterationsText(mIterations);
    if (mVariables != nullptr) {
        // A new panel has no assignments to restore: nothing is thrown.
        mAnalyzerPanel->setVariableLists(mVariables);
    }
}

void RYXTab::makeDebuggerPanel() {
    mDebuggerPanel = new DebuggerFacade(this);
    mSplitter->addWidget(mDebuggerPanel);
    mDebuggerPanel->hide();
    sizeSplitter(mDebuggerPanel);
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
    if (mAdbPathSet) {
        mDebuggerPanel->setAdbPath(mAdbPath);
    }
    pushToDebugger(getTabSource());
    if (mVariables != nullptr) {
        mDebuggerPanel->setVariableLists(mVariables);
    }
}

void RYXTab::sizeSplitter(QWidget* board) {
    // The new board gets a board's width. Once the tab has been laid out, the editor keeps the
    // width it has, and so does a board made before (unless hidden: then it gets a board's
    // width again); before that, every widget gets the width it starts with.
    const bool laidOut = mSplitter->testAttribute(Qt::WA_Resized);
    QList<int> sizes = mSplitter->sizes();
    for (int i = 0; i < sizes.size(); ++i) {
        if (!laidOut || sizes[i] <= 0 || mSplitter->widget(i) == board) {
            sizes[i] = mSplitter->widget(i) == mEditor ? kEditorWidth : kBoardWidth;
        }
    }
    mSplitter->setSizes(sizes);
}

KernelAnalyzerFacade* RYXTab::analyzerPanel() {
    if (mAnalyzerPanel == nullptr) {
        makeAnalyzerPanel();
    }
    return mAnalyzerPanel;
}

DebuggerFacade* RYXTab::debuggerPanel() {
    if (mDebuggerPanel == nullptr) {
        makeDebuggerPanel();
    }
    return mDebuggerPanel;
}

void RYXTab::prepareToClose() {
    if (mAnalyzerPanel != nullptr) {
        mAnalyzerPanel->prepareToClose();
    }
}

bool RYXTab::showsAnalyzer() const {
    return mAnalyzerPanel != nullptr && !mAnalyzerPanel->isHidden();
}

bool RYXTab::showsDebugger() const {
    return mDebuggerPanel != nullptr && !mDebuggerPanel->isHidden();
}

void RYXTab::setVariableLists(VariableStore* variables) {
    mVariables = variables;
    if (mDebuggerPanel != nullptr) {
        mDebuggerPanel->setVariableLists(variables);
    }
    if (mAnalyzerPanel != nullptr) {
        mAnalyzerPanel->setVariableLists(variables);
    }
}

void RYXTab::setAdbPath(const QString& path) {
    mAdbPath = path;
    mAdbPathSet = true;
    if (mAnalyzerPanel != nullptr) {
        mAnalyzerPanel->setAdbPath(path);
    }
    if (mDebuggerPanel != nullptr) {
        mDebuggerPanel->setAdbPath(path);
    }
}

QString RYXTab::groupSizesText() const {
    return mAnalyzerPanel != nullptr ? mAnalyzerPanel->getGroupSizesAsString() : mGroupSizes;
}

void RYXTab::setGroupSizesText(const QString& text) {
    if (mAnalyzerPanel != nullptr) {
        mAnalyzerPanel->setGroupSizesFromString(text);
    } else {
        mGroupSizes = AnalyzerPanelView::GroupSizesTextOf(text);
    }
}

QString RYXTab::iterationsText() const {
    return mAnalyzerPanel != nullptr ? mAnalyzerPanel->iterationsText() : mIterations;
}

void RYXTab::setIterationsText(const QString& text) {
    if (mAnalyzerPanel != nullptr) {
        mAnalyzerPanel->setIterationsText(text);
    } else {
        mIterations = text;
    }
}

RYXTab::~RYXTab() = default;

void RYXTab::connectModificationTracking() {
    // The panels follow the text; the window's mark follows the document's modified state.
    QTextDocument* document = mEditor->document();
    connect(document, &QTextDocument::contentsChange, this, &RYXTab::documentWasModified);
    // An edit in slices is told once, at its end.
    connect(mEditor, &RYXOpenCLEditor::bulkEditFinished, this, &RYXTab::documentWasModified);
    // Edits set the state; a save, and Undo or Redo back to the saved text, clear it.
    connect(document, &QTextDocument::modificationChanged, this, &RYXTab::modifiedStateChanged);
}

void RYXTab::newFile(QWidget* /*mainWindow*/, const QString& name, const QStringList& namesInUse) {
    // Two tabs of one name could not be told apart on the tab bar, in the title or in a
    // session file.
    mTabName = name;
    while (mTabName.isEmpty() || namesInUse.contains(mTabName, Qt::CaseSensitive)) {
        ++sUntitledCounter;
        mTabName = QStringLiteral("document%1.cl").arg(sUntitledCounter);
    }
    mFileName = mTabName;
    connectModificationTracking();
    mEditor->document()->setModified(false);
}

bool RYXTab::readSource(const QString& path, QString& text, SourceLineEnds& ends) {
    // Only a regular file is read: opening a FIFO would keep the window waiting for a writer, and
    // a device or a directory holds no source.
    std::string why;
    int systemError = 0;
    const int descriptor = OpenRegularFile(QFile::encodeName(path).toStdString(),
                                           std::numeric_limits<uint64_t>::max(), why, systemError);
    QString error;
    WaitCursor cursor;
    // A source of megabytes takes a while to read and check: the window paints meanwhile.
    RunOnWorker([&] {
        QFile file;
        if (descriptor < 0) {
            error = UserText(why.c_str());
            if (systemError != 0) {
                error[0] = error[0].toUpper();
            } else {
                error.prepend(QStringLiteral("It "));
            }
        } else if (!file.open(descriptor, QFile::ReadOnly, QFile::AutoCloseHandle)) {
            error = file.errorString();
            ::close(descriptor);
        } else {
            const QByteArray bytes = file.readAll();
            if (file.error() != QFileDevice::NoError) {
                error = file.errorString();
            } else if (!DecodeText(bytes, text)) {
                // Named by its place, so that the user can find and mend it: the compiler builds
                // such a byte in a comment, but the editor would save it changed.
                const QString place = UndecodedBytePlace(bytes);
                error =
                    QStringLiteral("It is not a text file (it holds NUL bytes or bytes that are "
                                   "not UTF-8 text), and saving it from the editor would change "
                                   "it") +
                    (place.isEmpty() ? QString() : QStringLiteral(": ") + place);
            } else {
                error = TabTextProblem(text);
                if (error.isEmpty()) {
                    ends = SourceLineEnds(bytes, text);
                }
            }
        }
    });
    cursor.restore();
    if (!error.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Warning!"),
                             QStringLiteral("Cannot open file %1:\n%2.").arg(path, error),
                             QMessageBox::Ok);
        return false;
    }
    return true;
}

bool RYXTab::open(QWidget* /*mainWindow*/, const QString& path, bool alreadyConnected) {
    QString text;
    if (!readSource(path, text, mLineEnds)) {
        return false;
    }
    {
        WaitCursor cursor;
        mEditor->setTextInSlices(text);
    }
    updateTabFileData(path);
    if (!alreadyConnected) {
        connectModificationTracking();
    }
    return true;
}

bool RYXTab::restoreFromFile() {
    QString text;
    if (!readSource(mFileName, text, mLineEnds)) {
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
    // The panels look for headers beside the file where it is now.
    pushToPanels();
}

bool RYXTab::saveFile(const QString& path) {
    // Written beside the old file and put in its place only when complete, so that a failed
    // write (no room left included) leaves the old file as it was and is reported.
    QString error;
    bool written = false;
    {
        WaitCursor cursor;
        // The file's own line ends and byte order mark, and the text as it is (the editor's
        // plain text would give a no-break space as a blank).
        QByteArray bytes = mLineEnds.bytesOf(*mEditor->document());
        QBuffer source(&bytes);
        written = source.open(QIODevice::ReadOnly) &&
                  ShowContentDialog::ReplaceFile(path, source, &error);
        QString text;
        if (written && DecodeText(bytes, text)) {
            mLineEnds = SourceLineEnds(bytes, text);
        }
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
    mEditor->undoEdit();
}
void RYXTab::redo() {
    mEditor->redoEdit();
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
    return EditorText(*mEditor->document());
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

void RYXTab::getTabOptions(VNOptions& options) const {
    options = mOptions;
    // Once the server has ended (or a start failed, or the board never made one), nothing holds
    // the tab to its machine.
    if (mAnalyzerPanel == nullptr || !mAnalyzerPanel->isServerActive()) {
        options.targetMachineChangeable = true;
    }
}

void RYXTab::setTabOptions(const VNOptions& options) {
    mOptions = options;
    pushToPanels();
}

void RYXTab::pushToPanels() {
    // A tab without panels needs no copy of its text, which may be of megabytes.
    if (mAnalyzerPanel == nullptr && mDebuggerPanel == nullptr) {
        return;
    }
    const QString source = getTabSource();
    pushToAnalyzer(source);
    pushToDebugger(source);
}

void RYXTab::pushToAnalyzer(const QString& source) {
    // A board not yet made takes the options and the source when it is made.
    if (mAnalyzerPanel == nullptr) {
        return;
    }
    // The panel's builds find the headers beside the saved file, as Build File does.
    setKernelAnalyzerFacadeData(
        static_cast<E_DeviceOptions>(mOptions.device),
        QString::fromStdString(BuildDriver::headerSearchOptions(*this, mOptions)),
        QString::fromStdString(mOptions.targetOS), source,
        QString::fromStdString(mOptions.deviceSerial), mOptions.minPort, mOptions.maxPort);
}

void RYXTab::pushToDebugger(const QString& source) {
    if (mDebuggerPanel == nullptr) {
        return;
    }
    setDebuggerFacadeData(static_cast<E_DeviceOptions>(mOptions.device),
                          QString::fromStdString(BuildDriver::headerSearchOptions(*this, mOptions)),
                          QString::fromStdString(mOptions.targetOS), source,
                          QString::fromStdString(mOptions.deviceSerial), mOptions.minPort,
                          mOptions.maxPort);
}

void RYXTab::setKernelAnalyzerFacadeData(E_DeviceOptions device, const QString& buildOptions,
                                         const QString& targetOs, const QString& source,
                                         const QString& serial, unsigned minPort,
                                         unsigned maxPort) {
    analyzerPanel()->setKernelAnalyzerFacadeData(device, buildOptions, targetOs, source, serial,
                                                 minPort, maxPort);
    mAnalyzerPanel->setSourceName(mFileName);
}

void RYXTab::setDebuggerFacadeData(E_DeviceOptions device, const QString& buildOptions,
                                   const QString& /*targetOs*/, const QString& source,
                                   const QString& serial, unsigned minPort, unsigned maxPort) {
    debuggerPanel();
    mDebuggerPanel->setDeviceType(device);
    mDebuggerPanel->setBuildOptions(buildOptions);
    mDebuggerPanel->setDeviceSerial(serial);
    mDebuggerPanel->setPortsRange(minPort, maxPort);
    mDebuggerPanel->setSourceCode(source);
    mDebuggerPanel->setSourceName(mFileName);
}

void RYXTab::refreshKernelAnalyzer() {
    analyzerPanel()->refreshKernelAnalyzer();
}

void RYXTab::createKernelAnalyzer() {
    // A board made now has taken the options and the source already.
    if (mAnalyzerPanel == nullptr) {
        makeAnalyzerPanel();
    } else {
        pushToAnalyzer(getTabSource());
    }
    analyzerCreated = true;
}

void RYXTab::createDebugger() {
    if (mDebuggerPanel == nullptr) {
        makeDebuggerPanel();
    } else {
        pushToDebugger(getTabSource());
    }
    debuggerCreated = true;
}

void RYXTab::DoILProfiling() {
    if (mAnalyzerPanel != nullptr) {
        mAnalyzerPanel->ProfileILPoints();
    }
}

void RYXTab::documentWasModified() {
    // The highlighter's colours are no edit; an edit in slices is told at its end.
    if (mHighlighter->isCatchingUp() || mEditor->isBulkEditing()) {
        return;
    }
    mConsoleColour = kNeutralColour;
    // The panels learn the new text (a tab without panels needs no copy of a large one); the
    // analysis panel marks it changed only when it differs.
    if (mAnalyzerPanel == nullptr && mDebuggerPanel == nullptr) {
        return;
    }
    const QString source = getTabSource();
    pushToAnalyzer(source);
    if (mDebuggerPanel != nullptr) {
        mDebuggerPanel->setSourceCode(source);
    }
}

void RYXTab::codeEditorCursorPositionChanged() {
    emit codeEditorCursorPositionChanged(mEditor->getPositionText());
}

void RYXTab::HandleKAFacadeCreatedServer() {
    mOptions.targetMachineChangeable = false;
}

RYXTabWidget::RYXTabWidget(QWidget* parent) : QTabWidget(parent) {}

RYXTab* RYXTabWidget::tabAt(int index) const {
    return qobject_cast<RYXTab*>(widget(index));
}

RYXTab* RYXTabWidget::currentTab() const {
    return qobject_cast<RYXTab*>(currentWidget());
}

void RYXTabWidget::tabInserted(int index) {
    QTabWidget::tabInserted(index);
    if (RYXTab* tab = tabAt(index)) {
        emit tabAdded(tab);
    }
}

} // namespace Zavik::OpenCL::Tools
