// The arguments of a run: each row's variable found or made, prepared on worker threads where
// that takes long, serialised and sent as the two parts of a SetKernelArgument call.
#include "analysis/ArgumentUpload.h"

#include "analysis/AnalyzerConnection.h"
#include "analysis/KernelArgumentTable.h"

#include "variables/ArgumentEditors.h"
#include "variables/ArgumentKind.h"
#include "variables/CachedVariable.h"
#include "variables/VariableCreator.h"
#include "variables/VariableStore.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakImageVariable.h"
#include "engine/VornakStructUniformVariable.h"
#include "engine/VornakUniformVariable.h"

#include "protocol/Frames.h"
#include "support/EventWait.h"
#include "typedvalues/VornakTypedVariable.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTableWidget>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace Zavik::OpenCL::Tools {

namespace {

// Compared with a strict greater-than in sendBuffer: a buffer of exactly 0x100000 (1,048,576)
// bytes is prepared without the progress dialog, one byte more shows it.
constexpr uint32_t kLargeBufferBytes = 0x100000;

// Runs `work` on a thread of the global pool; the GUI thread keeps repainting and serving its
// timers meanwhile (without user input, so that nothing touches the variable being prepared).
template <typename Work> void runOnWorker(Work work) {
    const EventWait waiting;
    QFutureWatcher<void> watcher;
    QEventLoop loop;
    // Connected before the future is set, so that work which ends at once cannot finish ahead of
    // the connection.
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run(QThreadPool::globalInstance(), work));
    // A quit that comes before exec has no effect, so the loop is entered only while the work is
    // still running. The watcher delivers its finished signal through this thread's events, so
    // work that ends between this check and exec still ends the loop.
    if (!watcher.isFinished()) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // Also rethrows, on the calling thread, an exception that escaped the work. Qt carries over
    // only QException types as they are; others, such as a thrown std::string, arrive as
    // QUnhandledException.
    watcher.waitForFinished();
}

// QTableWidget::item returns null for a cell that was never filled; such a cell reads as empty
// text here.
QString cellText(const QTableWidget& table, int row, int column) {
    const QTableWidgetItem* item = table.item(row, column);
    return item != nullptr ? item->text() : QString();
}

} // namespace

// The table is used in place, since a QTableWidget cannot be copied, so it must outlive this
// object.
ArgumentUpload::ArgumentUpload(QWidget* panel, AnalyzerConnection& connection,
                               const QTableWidget& table, KernelArgumentTable& binder)
    : mPanel(panel), mConnection(connection), mTable(table), mBinder(binder) {}

// The callers throw this text itself, so what leaves is a std::string, which a handler for
// std::exception does not catch.
std::string ArgumentUpload::Row::notSet() const {
    return "Argument \"" + name.toStdString() + "\" was not set properly.";
}

// Returns true once the argument has been sent, and false when a warning shown to the user ended
// the attempt before anything went out. Failures such as an unassigned variable are thrown
// instead.
bool ArgumentUpload::sendArgumentRow(Messenger* messenger, int row) {
    // The table row and the argument index are kept apart: the row finds the editors in the
    // binder, while the index from column 0 is what is sent.
    const Row argument{row,
                       cellText(mTable, row, 0).toInt(nullptr, 10),
                       cellText(mTable, row, 1),
                       cellText(mTable, row, 2),
                       cellText(mTable, row, 3),
                       cellText(mTable, row, 4),
                       cellText(mTable, row, 5)};
    switch (ArgumentKindOf(argument.type)) {
    case ArgumentKind::Image:
        sendImage(messenger, argument);
        return true;
    case ArgumentKind::Sampler:
        sendSampler(messenger, argument);
        return true;
    case ArgumentKind::LocalBuffer:
    case ArgumentKind::Buffer:
        return sendBuffer(messenger, argument);
    case ArgumentKind::ByValue:
        break;
    }
    return sendValue(messenger, argument);
}

void ArgumentUpload::sendImage(Messenger* messenger, const Row& argument) {
    CachedVariable* holder = VariableStore::Find(mVariables, VariableStore::ImagesCategory,
                                                 argument.assigned.toStdString());
    // The cast also turns away a stored variable that is not an image, so a wrong kind is reported
    // just like a missing one.
    auto* image =
        holder != nullptr ? dynamic_cast<VornakImageVariable*>(holder->getVariable()) : nullptr;
    if (image == nullptr) {
        throw argument.notSet();
    }
    // The pixel data is read here, on the calling thread; only the serialising that follows goes
    // to the worker, and it needs the data in place.
    VariableCreator::ReadImageRawData(QString::fromStdString(image->SourceValue()), image);
    runOnWorker([image] { image->serializeVariable(); });
    sendSerializedArgument(messenger, argument.index, image);
}

void ArgumentUpload::sendSampler(Messenger* messenger, const Row& argument) {
    CachedVariable* holder = VariableStore::Find(mVariables, VariableStore::SamplersCategory,
                                                 argument.assigned.toStdString());
    if (holder == nullptr || holder->getVariable() == nullptr) {
        throw argument.notSet();
    }
    holder->getVariable()->serializeVariable();
    sendSerializedArgument(messenger, argument.index, holder->getVariable());
}

bool ArgumentUpload::sendBuffer(Messenger* messenger, const Row& argument) {
    QString bufferName = argument.assigned;
    const bool local = argument.memSpace == QStringLiteral("__local");
    if (local) {
        // A local buffer's name comes from the row's editor, not from the assigned cell, so
        // argument.assigned is ignored for __local rows.
        LocalBufferLineEdit* editor = mBinder.localEditor(argument.row);
        bufferName = editor != nullptr ? QString::fromStdString(editor->BufferName()) : QString();
    }
    CachedVariable* holder =
        VariableStore::Find(mVariables, VariableStore::BuffersCategory, bufferName.toStdString());
    auto* buffer =
        holder != nullptr ? dynamic_cast<VornakBufferVariable*>(holder->getVariable()) : nullptr;
    if (buffer == nullptr) {
        throw argument.notSet();
    }
    // The storage is made first (without values) so that the size is known before the values
    // are read on the worker.
    std::string error;
    buffer->Initialize(&error, false, 0);
    if (!error.empty()) {
        throw error;
    }
    QProgressDialog progress(QStringLiteral("Initializing buffer '") +
                                 QString::fromStdString(buffer->Name()) + QStringLiteral("'..."),
                             QString(), 0, 0, nullptr, Qt::CustomizeWindowHint);
    // Cancelling stops the timer by which a new QProgressDialog shows itself after its minimum
    // duration; without it the dialog could appear for a small buffer too.
    progress.cancel();
    progress.hide();
    // The size is known by now from the first Initialize, so the dialog is up before the slow
    // reading of the values starts.
    if (buffer->TotalMemorySize() > kLargeBufferBytes) {
        progress.setCancelButton(nullptr);
        progress.setModal(true);
        progress.setFixedSize(progress.sizeHint());
        progress.show();
    }
    // The error can be captured by reference because runOnWorker does not return until the work
    // has ended.
    runOnWorker([buffer, &error] { buffer->Initialize(&error, true, 0); });
    if (!error.empty()) {
        throw error;
    }
    if (local && buffer->BufferSize() == 0) {
        // The modal dialog is taken away first, so that it does not stand in front of the
        // question. Any answer but Yes leaves before the buffer is serialised or sent.
        progress.hide();
        const auto answer = QMessageBox::warning(
            mPanel, QStringLiteral("Warning!"),
            QStringLiteral("Local buffer size for ") + argument.name +
                QStringLiteral(" was not set.\nAre you sure you want to proceed?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            return false;
        }
    }
    // Turns "Initializing" into "Serializing" for the second stage, keeping the buffer's name in
    // the label.
    progress.setLabelText(
        progress.labelText().replace(QStringLiteral("Initial"), QStringLiteral("Serial")));
    runOnWorker([buffer] { buffer->serializeVariable(); });
    sendSerializedArgument(messenger, argument.index, buffer);
    return true;
}

bool ArgumentUpload::sendValue(Messenger* messenger, const Row& argument) {
    // By value: made for the run from the cell's text.
    UniformLineEdit* editor = mBinder.uniformEditor(argument.row);
    const QString text = editor != nullptr ? editor->getCombinedText() : QString();
    const std::string type = mBinder.bindingType(argument.row);
    EVornakPrimitives primitive = VORNAK_STRUCT;
    unsigned width = 1;
    VornakTypedVariable::BreakTypeToParts(type, primitive, width);
    // Empty parts count: "1,2,3" gives 3, "1,2," also gives 3, and an empty text gives 1. For a
    // width of 4, five parts are refused below, while fewer pass. Structs skip the check.
    const auto count = static_cast<unsigned>(text.split(QLatin1Char(',')).size());
    if (count > width && primitive != VORNAK_STRUCT) {
        QMessageBox::warning(mPanel, QStringLiteral("Warning!"),
                             QStringLiteral("Too many elements for argument \"") + argument.name +
                                 QStringLiteral("\"\nShould be ") + QString::number(width),
                             QMessageBox::Ok);
        return false;
    }
    const std::string name = argument.name.toStdString();
    const std::string memSpace = argument.memSpace.toStdString();
    const std::string access = argument.access.toStdString();
    // Owns the temporary variable until this method returns, which is after its bytes have been
    // sent; nothing is added to the variable store.
    std::unique_ptr<VornakUniformVariable> value;
    if (primitive != VORNAK_STRUCT) {
        value =
            std::make_unique<VornakUniformVariable>(name, memSpace, access, primitive, width, type);
    } else {
        VornakStructDefinition* definition = VariableStore::FindStruct(mVariables, type);
        if (definition == nullptr) {
            throw std::string("Failed to find struct definition");
        }
        value = std::make_unique<VornakStructUniformVariable>(name, memSpace, access, definition);
    }
    value->Initialize(text.toStdString(), 0);
    value->serializeVariable();
    sendSerializedArgument(messenger, argument.index, value.get());
    return true;
}

// The variable must already be serialised, as each caller does just before. Part 0 carries the
// argument's index and part 1 its bytes, both after the function's own index, and the result is
// checked once both are out.
void ArgumentUpload::sendSerializedArgument(Messenger* messenger, int index,
                                            VornakBaseVariable* variable) {
    // Refuses a variable too large for the frame's size field before anything is sent.
    (void)variable->getSerializedDataSize();
    std::vector<char> bytes;
    variable->copySerializedData(bytes);
    const std::vector<char> indexBytes = U32Payload(static_cast<uint32_t>(index));

    mConnection.sendFuntionIndexToServer(messenger, FUNC_SetKernelArgument);
    mConnection.sendArgumentBytes(messenger, FUNC_SetKernelArgument, 0, indexBytes, true);
    mConnection.sendArgumentBytes(messenger, FUNC_SetKernelArgument, 1, bytes, true);
    mConnection.checkResultForError();
}

} // namespace Zavik::OpenCL::Tools
