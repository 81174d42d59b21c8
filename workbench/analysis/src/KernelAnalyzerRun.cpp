// The analysis run: the checks before it, the calls that set the server up, the arguments
// prepared on worker threads, and the unwaited start whose replies end in the results.
#include "analysis/KernelAnalyzerFacade.h"

#include "analysis/KernelArgumentTable.h"

#include "variables/ArgumentEditors.h"
#include "variables/CachedVariable.h"
#include "variables/StructCreator.h"
#include "variables/VariableCreator.h"
#include "variables/VariableStore.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakImageVariable.h"
#include "engine/VornakStructUniformVariable.h"
#include "engine/VornakUniformVariable.h"

#include "support/EventWait.h"
#include "typedvalues/VornakTypedVariable.h"

#include <QComboBox>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <cstring>
#include <exception>
#include <memory>

namespace Zavik::OpenCL::Tools {

namespace {

// Buffers above 1,048,576 bytes get a visible progress window while they are prepared. The test is
// strict: 262,144 elements of 4 bytes land exactly on the limit and show nothing, one element more
// brings the window up.
constexpr uint32_t kLargeBufferBytes = 0x100000;
// Sent as the local size of a dimension whose edit field is disabled, in place of whatever text
// that field shows.
const QString kAutoLocal = QStringLiteral("AutoLocalGroupSizeTest");

// Runs `work` on a thread of the global pool; the GUI thread keeps repainting and serving its
// timers meanwhile (without user input, so that nothing touches the variable being prepared).
template <typename Work> void runOnWorker(Work work) {
    const EventWait waiting;
    QFutureWatcher<void> watcher;
    QEventLoop loop;
    // Connected before the future is set, so the end of even very short work is not missed.
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run(QThreadPool::globalInstance(), work));
    // The watcher reports the end through this thread's event queue. Work that ends between this
    // test and exec() therefore still finds the loop running and quits it.
    if (!watcher.isFinished()) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // Nothing gets past this line before the work is over, which is why a lambda may hold
    // references to the caller's locals. An exception that escaped the work is thrown again here;
    // a type not derived from QException arrives as QUnhandledException, which runAnalysis meets
    // in its std::exception handler.
    watcher.waitForFinished();
}

// A cell without an item reads as empty text. Rows with an edit widget in column 5 have no text to
// read there, so sendArgumentRow asks their editors.
QString cellText(const QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item != nullptr ? item->text() : QString();
}

} // namespace

// --- Work-group sizes ---

void KernelAnalyzerFacade::CheckWorkGroupSizes(QString& text) {
    // simplified() trims the ends and folds inner tabs, line breaks and runs of blanks into one
    // space, so a single search for a space finds them all: " 64 " passes as "64", while "64 128"
    // is refused.
    text = text.simplified();
    if (text.contains(QLatin1Char(' '))) {
        throw std::string("Work group sizes string can't contain whitespaces.");
    }
    if (text.contains(QLatin1Char('-'))) {
        throw std::string("Work group sizes string can't contain negative numbers.\nFor range "
                          "use x:y not x-y");
    }
}

// Throws at the first field that fails. The check works on a copy of the text and leaves the field
// as typed. Disabled local fields are skipped because their text is not sent.
void KernelAnalyzerFacade::ValidateAllWorkGroupSizes() const {
    for (QLineEdit* field : mGlobalSizeEdits) {
        QString text = field->text();
        CheckWorkGroupSizes(text);
    }
    for (QLineEdit* field : mLocalSizeEdits) {
        if (field->isEnabled()) {
            QString text = field->text();
            CheckWorkGroupSizes(text);
        }
    }
}

// Writes the global sizes first, then the local ones, the order setGroupSizesFromString expects:
// "64;64;1;8;8;1" is global 64, 64, 1 and local 8, 8, 1.
QString KernelAnalyzerFacade::getGroupSizesAsString() const {
    QStringList parts;
    for (QLineEdit* field : mGlobalSizeEdits) {
        parts << field->text();
    }
    for (QLineEdit* field : mLocalSizeEdits) {
        parts << field->text();
    }
    return parts.join(QLatin1Char(';'));
}

void KernelAnalyzerFacade::setGroupSizesFromString(const QString& text) {
    // Empty parts are dropped before counting, so "64;;1;8;8;1" has only five parts and is
    // refused. The count is tested before any field is written, which means a refused text changes
    // nothing; parts after the sixth are ignored.
    const QStringList parts = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (parts.size() < 6) {
        throw std::string("Could not load global/local group sizes");
    }
    for (int d = 0; d < 3; ++d) {
        mGlobalSizeEdits[d]->setText(parts[d]);
    }
    for (int d = 0; d < 3; ++d) {
        QLineEdit* field = mLocalSizeEdits[d];
        // toggleAuto switches between the two modes, so it is called only when the field is not
        // yet in the mode the text asks for. Calling it regardless would take a field that is
        // already in Auto mode out of it.
        if (parts[d + 3] == QStringLiteral("Auto")) {
            if (field->isEnabled()) {
                toggleAuto(d);
            }
        } else {
            // A field in Auto mode takes a number again: it leaves Auto mode.
            if (!field->isEnabled()) {
                toggleAuto(d);
            }
            // Written after the mode switch, so the loaded number is what the field ends up with.
            field->setText(parts[d + 3]);
        }
    }
}

// One remote call: the function index, then arguments 0 to 2 (axis, global text, local text), then
// the result check. The last parameter, true, makes each send wait for its reply, which keeps the
// messages in step; runAnalysisSteps passes false only for the final start.
void KernelAnalyzerFacade::setGroupSizes(EKernelAnalyzerDimensions dimension,
                                         const std::string& global, const std::string& local) {
    Messenger* messenger = mAnalysisMessenger.data();
    mConnection.sendFuntionIndexToServer(messenger, FUNC_SetGroupSizes);
    const EVornakComponenet axis = static_cast<EVornakComponenet>(dimension);
    mConnection.sendArgumentToServer(messenger, FUNC_SetGroupSizes, 0, &axis, true);
    const QByteArray globalBytes = QByteArray::fromStdString(global);
    mConnection.sendArgumentToServer(messenger, FUNC_SetGroupSizes, 1, &globalBytes, true);
    const QByteArray localBytes = QByteArray::fromStdString(local);
    mConnection.sendArgumentToServer(messenger, FUNC_SetGroupSizes, 2, &localBytes, true);
    mConnection.checkResultForError();
}

// --- The run ---

void KernelAnalyzerFacade::runAnalysis() {
    // A second request is ignored without a message while a run is active, the window is closing
    // or the connection is busy with another exchange.
    if (mRunning || mClosing || mConnection.exchangeUnderWay()) {
        return;
    }
    // Disabled before any message box opens. The early returns below enable it again, except the
    // one taken when the window is closing.
    mAnalyzeButton->setEnabled(false);
    if (!mKernelSelected) {
        QMessageBox::warning(
            this, QStringLiteral("Warning!"),
            QStringLiteral("No kernel was set to analyze.\nPlease select a kernel first."),
            QMessageBox::Ok);
        mAnalyzeButton->setEnabled(true);
        return;
    }
    if (mSourceChanged || mOptionsChanged || mDeviceChanged) {
        const auto answer = QMessageBox::warning(
            this, QStringLiteral("Warning!"),
            QStringLiteral("Source code, build options or device was changed.\nRebuild?"),
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        if (answer == QMessageBox::Yes) {
            // Remembered before the refresh, so the same kernel can be looked up by name in the
            // list afterwards. If it is no longer there, nothing is selected here and the
            // mKernelSelected test below decides.
            const QString kernel = mKernelComboBox->currentText();
            refreshKernelAnalyzer();
            for (int i = 0; i < mKernelComboBox->count(); ++i) {
                if (mKernelComboBox->itemText(i) == kernel) {
                    mKernelComboBox->setCurrentIndex(i);
                    setKernelToAnalyze();
                }
            }
        }
        // The message box runs its own event loop, so closing may have begun while the question
        // was open.
        if (mClosing) {
            return;
        }
        // No goes on with the kernel as it was last built. Cancel, or a rebuild that leaves no
        // kernel selected, ends the attempt here.
        if (!mKernelSelected || answer == QMessageBox::Cancel) {
            mAnalyzeButton->setEnabled(true);
            return;
        }
    }
    mRunning = true;
    try {
        // True means the analysis was started and its replies are still to come, so mRunning stays
        // set after this function returns. False means the run was stopped without an error to
        // show, and it is wound up at once.
        if (!runAnalysisSteps()) {
            endRun();
        }
    } catch (const std::string& failure) {
        // Wound up before the box opens: the box runs an event loop, and by then the progress
        // dialog has to be gone and mRunning cleared.
        endRun();
        QMessageBox::critical(this, QStringLiteral("Error!"), QString::fromStdString(failure),
                              QMessageBox::Ok);
    } catch (const std::exception& failure) {
        endRun();
        QMessageBox::critical(this, QStringLiteral("Error!"),
                              QString::fromLocal8Bit(failure.what()), QMessageBox::Ok);
    }
}

bool KernelAnalyzerFacade::runAnalysisSteps() {
    emit NeedToSaveSession();
    const unsigned long device = deviceTypeValue();
    // Timers are still served during the worker waits below, so a ping left running could fall due
    // in the middle of the argument exchange.
    mConnection.mPingTimer->stop();

    // Each run gets its own messenger, so the signal connections made below belong to this run
    // alone.
    dropAnalysisMessenger();
    mAnalysisMessenger = mConnection.makeMessenger();
    Messenger* messenger = mAnalysisMessenger.data();
    connect(messenger, &Messenger::sendProgressToGUI, this,
            &KernelAnalyzerFacade::updateProgressDialog);

    // The setup goes in a fixed order: component, device, iterations, group sizes, arguments, and
    // the start last. The result of each call is checked before the next call is sent.
    const EVornakComponenet analyzer = COMPONENT_ANALYZER;
    mConnection.sendFuntionIndexToServer(messenger, FUNC_ActivateComponent);
    mConnection.sendArgumentToServer(messenger, FUNC_ActivateComponent, 0, &analyzer, true);
    mConnection.checkResultForError();

    mConnection.sendFuntionIndexToServer(messenger, FUNC_SetAnalysisDevice);
    mConnection.sendArgumentToServer(messenger, FUNC_SetAnalysisDevice, 0, &device, true);
    mConnection.checkResultForError();

    // Text that is not a number yields 0, and that 0 is what is sent.
    const unsigned int iterations = mIterationsEdit->text().toUInt(nullptr, 10);
    mConnection.sendFuntionIndexToServer(messenger, FUNC_SetIterations);
    mConnection.sendArgumentToServer(messenger, FUNC_SetIterations, 0, &iterations, true);
    mConnection.checkResultForError();

    // All fields are checked before the first size goes out, so a bad third dimension does not
    // leave the server with two new sizes.
    ValidateAllWorkGroupSizes();
    for (int d = 0; d < 3; ++d) {
        QLineEdit* local = mLocalSizeEdits[d];
        // Once the check has passed, only outer blanks can be left in an enabled field: " 8 " is
        // sent as "8".
        const QString localText =
            local->isEnabled() ? local->text().simplified().remove(QLatin1Char(' ')) : kAutoLocal;
        setGroupSizes(static_cast<EKernelAnalyzerDimensions>(d),
                      mGlobalSizeEdits[d]->text().toLatin1().toStdString(),
                      localText.toLatin1().toStdString());
    }

    for (int row = 0; row < mArgumentsTable->rowCount(); ++row) {
        if (!sendArgumentRow(row)) {
            return false;
        }
        // Preparing a row can run event loops, in the worker waits and in message boxes, so
        // closing may have begun meanwhile.
        if (mClosing) {
            return false;
        }
    }

    showRunProgressDialog();
    mConnection.sendFuntionIndexToServer(messenger, FUNC_AnalyzeGroupSizes);
    // Connected between the last waited call and the unwaited send: replies to the setup calls do
    // not reach the handler, and the first reply to the start cannot slip past it.
    connect(messenger, &Messenger::sendResultToGUI, this,
            &KernelAnalyzerFacade::handleAnalysisResults);
    // From here on the thread's end is the run's end (an error text ends it without results).
    connect(messenger, &QThread::finished, this, &KernelAnalyzerFacade::analysisMessengerFinished);
    // This send does not wait. Control returns to the event loop with the run still active, and
    // the messenger's signals carry it from there.
    mConnection.sendArgumentToServer(messenger, FUNC_AnalyzeGroupSizes, 0, &device, false);
    return true;
}

void KernelAnalyzerFacade::showRunProgressDialog() {
    mProgressDialog->setLabelText(QStringLiteral("Analyzing kernel \"") +
                                  mKernelComboBox->currentText() +
                                  QStringLiteral("\"\nPlease wait..."));
    // The label holds the kernel's name, so the size is worked out again for every run and then
    // fixed.
    mProgressDialog->adjustSize();
    mProgressDialog->setFixedSize(mProgressDialog->sizeHint());
    mProgressDialog->setModal(true);
    mProgressDialog->show();
}

// Sends one argument as two frames, 0 for its position in the kernel and 1 for its bytes, each
// checked against its own expected acknowledgement. The variable must already have been serialized
// by the caller. The "arg index" in the error texts counts the parameters of SetKernelArgument,
// not those of the kernel.
void KernelAnalyzerFacade::sendSerializedArgument(Messenger* messenger, int index,
                                                  VornakBaseVariable* variable) {
    // Refuses a variable too large for the frame's size field before anything is sent.
    (void)variable->getSerializedDataSize();
    std::vector<char> bytes;
    variable->copySerializedData(bytes);
    const auto position = static_cast<uint32_t>(index);
    // The position travels as four bytes in the host's byte order; on a little-endian machine
    // argument 3 is 03 00 00 00.
    std::vector<char> indexBytes(sizeof position);
    std::memcpy(indexBytes.data(), &position, sizeof position);

    mConnection.sendFuntionIndexToServer(messenger, FUNC_SetKernelArgument);
    mConnection.buildArgMsg(FUNC_SetKernelArgument, 0, indexBytes);
    std::vector<char> expected;
    AnalyzerConnection::CreateExpectedAck(expected, FUNC_SetKernelArgument, 0);
    mConnection.sendMessageToServer(messenger, true);
    if (!AnalyzerConnection::validateAck(mConnection.mAck, expected)) {
        throw std::string("Error sending arg index 0 in function SetKernelArgument");
    }
    mConnection.buildArgMsg(FUNC_SetKernelArgument, 1, bytes);
    expected.clear();
    AnalyzerConnection::CreateExpectedAck(expected, FUNC_SetKernelArgument, 1);
    mConnection.sendMessageToServer(messenger, true);
    if (!AnalyzerConnection::validateAck(mConnection.mAck, expected)) {
        throw std::string("Error sending arg index 1 in function SetKernelArgument");
    }
    mConnection.checkResultForError();
}

// The type text picks the branch, tested in this order: "image", "sampler", a "*" for buffers, and
// by value for the rest, so "float*" needs a stored buffer and "float4" an edited value. Returns
// true once the argument is sent and false when the run should stop quietly because the user has
// already been told or asked; other failures are thrown as text.
bool KernelAnalyzerFacade::sendArgumentRow(int row) {
    Messenger* messenger = mAnalysisMessenger.data();
    const int index = cellText(mArgumentsTable, row, 0).toInt(nullptr, 10);
    const QString memSpace = cellText(mArgumentsTable, row, 1);
    const QString access = cellText(mArgumentsTable, row, 2);
    const QString type = cellText(mArgumentsTable, row, 3);
    const QString name = cellText(mArgumentsTable, row, 4);
    const std::string notSet = "Argument \"" + name.toStdString() + "\" was not set properly.";

    if (type.contains(QStringLiteral("image"))) {
        CachedVariable* holder = VariableStore::Find(
            mVariables, QStringLiteral("Images"), cellText(mArgumentsTable, row, 5).toStdString());
        auto* image =
            holder != nullptr ? dynamic_cast<VornakImageVariable*>(holder->getVariable()) : nullptr;
        // Null covers three cases with one message: no variable of that name, a holder without a
        // variable, and a variable of another class.
        if (image == nullptr) {
            throw notSet;
        }
        // The raw data is read on the GUI thread before the worker serializes the image.
        VariableCreator::ReadImageRawData(QString::fromStdString(image->SourceValue()), image);
        runOnWorker([image] { image->serializeVariable(); });
        sendSerializedArgument(messenger, index, image);
        return true;
    }
    if (type.contains(QStringLiteral("sampler"))) {
        CachedVariable* holder =
            VariableStore::Find(mVariables, QStringLiteral("Samplers"),
                                cellText(mArgumentsTable, row, 5).toStdString());
        if (holder == nullptr || holder->getVariable() == nullptr) {
            throw notSet;
        }
        holder->getVariable()->serializeVariable();
        sendSerializedArgument(messenger, index, holder->getVariable());
        return true;
    }
    if (type.contains(QStringLiteral("*"))) {
        QString bufferName = cellText(mArgumentsTable, row, 5);
        const bool local = memSpace == QStringLiteral("__local");
        // A __local row shows a size field instead of a variable's name, so the name to look up
        // comes from that editor.
        if (local) {
            LocalBufferLineEdit* editor = mArgumentBinder->localEditor(row);
            bufferName =
                editor != nullptr ? QString::fromStdString(editor->BufferName()) : QString();
        }
        CachedVariable* holder =
            VariableStore::Find(mVariables, QStringLiteral("Buffers"), bufferName.toStdString());
        auto* buffer = holder != nullptr
                           ? dynamic_cast<VornakBufferVariable*>(holder->getVariable())
                           : nullptr;
        if (buffer == nullptr) {
            throw notSet;
        }
        // The storage is made first (without values) so that the size is known before the
        // values are read on the worker.
        std::string error;
        buffer->Initialize(&error, false, 0);
        if (!error.empty()) {
            throw error;
        }
        QProgressDialog progress(QStringLiteral("Initializing buffer '") +
                                     QString::fromStdString(buffer->Name()) +
                                     QStringLiteral("'..."),
                                 QString(), 0, 0, nullptr, Qt::CustomizeWindowHint);
        // A QProgressDialog can show itself once its minimum duration has passed. Cancelling and
        // hiding it at once keeps it away for small buffers.
        progress.cancel();
        progress.hide();
        const bool large = buffer->TotalMemorySize() > kLargeBufferBytes;
        if (large) {
            progress.setCancelButton(nullptr);
            progress.setModal(true);
            progress.setFixedSize(progress.sizeHint());
            progress.show();
        }
        // The worker writes into error by reference; the text is read only after runOnWorker has
        // returned.
        runOnWorker([buffer, &error] { buffer->Initialize(&error, true, 0); });
        if (!error.empty()) {
            throw error;
        }
        // Asked only for local buffers of size 0, with No as the default button. The progress
        // window is hidden first so that it does not cover the question.
        if (local && buffer->BufferSize() == 0) {
            progress.hide();
            const auto answer = QMessageBox::warning(
                this, QStringLiteral("Warning!"),
                QStringLiteral("Local buffer size for ") + name +
                    QStringLiteral(" was not set.\nAre you sure you want to proceed?"),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer != QMessageBox::Yes) {
                return false;
            }
        }
        // Reuses the label for the second phase: "Initializing buffer 'a'..." becomes "Serializing
        // buffer 'a'...".
        progress.setLabelText(
            progress.labelText().replace(QStringLiteral("Initial"), QStringLiteral("Serial")));
        runOnWorker([buffer] { buffer->serializeVariable(); });
        sendSerializedArgument(messenger, index, buffer);
        return true;
    }

    // By value: made for the run from the cell's text.
    UniformLineEdit* editor = mArgumentBinder->uniformEditor(row);
    const QString text = editor != nullptr ? editor->getCombinedText() : QString();
    EVornakPrimitives primitive = VORNAK_STRUCT;
    unsigned width = 1;
    VornakTypedVariable::BreakTypeToParts(type.toStdString(), primitive, width);
    // Counts the commas plus one, so an empty text counts as one element. For a width of 4,
    // "1,2,3,4" passes and "1,2,3,4,5" is refused; fewer elements than the width pass too. Structs
    // are exempt, since their text lists members and not vector elements.
    const auto count = static_cast<unsigned>(text.split(QLatin1Char(',')).size());
    if (count > width && primitive != VORNAK_STRUCT) {
        QMessageBox::warning(this, QStringLiteral("Warning!"),
                             QStringLiteral("Too many elements for argument \"") + name +
                                 QStringLiteral("\"\nShould be ") + QString::number(width),
                             QMessageBox::Ok);
        return false;
    }
    // Owned by this function: the sends wait for their replies, so the value outlives the exchange
    // and is freed on return, also when something throws.
    std::unique_ptr<VornakUniformVariable> value;
    if (primitive != VORNAK_STRUCT) {
        value = std::make_unique<VornakUniformVariable>(name.toStdString(), memSpace.toStdString(),
                                                        access.toStdString(), primitive, width,
                                                        type.toStdString());
    } else {
        VornakStructDefinition* definition =
            StructCreator::GetInstance(nullptr)->getStructDefinition(type.toStdString());
        if (definition == nullptr) {
            throw std::string("Failed to find struct definition");
        }
        value = std::make_unique<VornakStructUniformVariable>(
            name.toStdString(), memSpace.toStdString(), access.toStdString(), definition);
    }
    value->Initialize(text.toStdString(), 0);
    value->serializeVariable();
    sendSerializedArgument(messenger, index, value.get());
    return true;
}

// Reports count from 0 while the bar counts from 1: with max 10, value 0 shows 1 and value 9 shows
// 10, and value 10 is ignored. The visibility test keeps a late report from touching a dialog that
// has already been put away.
void KernelAnalyzerFacade::updateProgressDialog(unsigned int max, unsigned int value) {
    if (mRunning && max > value && mProgressDialog->isVisible()) {
        mProgressDialog->setMaximum(static_cast<int>(max));
        mProgressDialog->setValue(static_cast<int>(value + 1));
    }
}

// Common way back to idle for a run that was stopped, failed or ended without results. The
// messenger goes last, and only if its thread has ended.
void KernelAnalyzerFacade::endRun() {
    mProgressDialog->cancel();
    mAnalyzeButton->setEnabled(true);
    mRunning = false;
    dropAnalysisMessenger();
}

void KernelAnalyzerFacade::dropAnalysisMessenger() {
    Messenger* messenger = mAnalysisMessenger.data();
    // A thread that still reads the replies of an unwaited start ends on its own; its end
    // comes back here.
    if (messenger == nullptr || messenger->isRunning()) {
        return;
    }
    // Reached only with the thread stopped, because destroying a QThread that is still running
    // aborts the program.
    mAnalysisMessenger = nullptr;
    delete messenger;
}

void KernelAnalyzerFacade::analysisMessengerFinished() {
    // No messenger left means the run has already been wound up; during closing the controls are
    // left alone.
    if (mAnalysisMessenger == nullptr || mClosing) {
        return;
    }
    // The results were not handled (an error text or a lost connection ended the exchange,
    // and the connection has shown it): back to idle.
    endRun();
}

} // namespace Zavik::OpenCL::Tools
