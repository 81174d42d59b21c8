// The arguments of a run: each argument's variable as the kernel cache binds it, prepared on
// worker threads where that takes long, serialised and sent as the two parts of a
// SetKernelArgument call.
#include "arguments/ArgumentUpload.h"

#include "arguments/ArgumentBinding.h"

#include "variables/CachedVariable.h"
#include "variables/ImagePixels.h"
#include "variables/VariableCreator.h"
#include "variables/VariableMaker.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakImageVariable.h"
#include "engine/VornakUniformVariable.h"

#include "common/KitError.h"
#include "protocol/Frames.h"
#include "serverclient/ServerClient.h"
#include "support/EventWait.h"
#include "typedvalues/VornakTypedVariable.h"

#include <QMessageBox>
#include <QProgressDialog>

#include <exception>
#include <functional>
#include <vector>

namespace Zavik::OpenCL::Tools {

namespace {

constexpr uint32_t kLargeBufferBytes = 0x100000;

// The failure for an argument without a usable variable.
std::string NotSet(const ArgumentBinding& argument) {
    return "Argument \"" + argument.name + "\" was not set properly.";
}

// An argument is named by its index and its name in every failure of its transfer.
std::string Named(int index, const std::string& name) {
    return std::to_string(index) + " \"" + name + "\"";
}

// Refuses, before anything of it is read or sent, an argument whose values are larger than the
// device can allocate for one object: the server could never bind it.
void CheckDeviceTakes(int index, const std::string& name, uint64_t bytes) {
    const uint64_t device = VornakTypedVariable::BufferMaxMemAllocSize();
    if (device > 0 && bytes > device) {
        throw KitError("Argument " + Named(index, name) + " holds " + std::to_string(bytes) +
                       " bytes, more than the " + std::to_string(device) +
                       " bytes the device can allocate for one argument.");
    }
}

// Runs `work` on a worker thread (see RunOnWorker) and throws here what it threw there.
void OnWorker(const std::function<void()>& work) {
    std::exception_ptr failure;
    RunOnWorker([&work, &failure] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace

ArgumentUpload::ArgumentUpload(QWidget* panel, ServerClient& client)
    : mPanel(panel), mClient(client) {}

bool ArgumentUpload::sendArgument(Messenger& messenger, int index, const ArgumentBinding* record) {
    if (record == nullptr) {
        throw KitError(NotSet(ArgumentBinding()));
    }
    // A copy: the run waits on worker threads while the window goes on serving its events.
    const ArgumentBinding argument = *record;
    switch (argument.kind()) {
    case ArgumentKind::Image:
        sendImage(messenger, index, argument);
        return true;
    case ArgumentKind::Sampler:
        sendSampler(messenger, index, argument);
        return true;
    case ArgumentKind::LocalBuffer:
    case ArgumentKind::Buffer:
        return sendBuffer(messenger, index, argument);
    case ArgumentKind::ByValue:
        break;
    }
    return sendValue(messenger, index, argument);
}

void ArgumentUpload::sendImage(Messenger& messenger, int index, const ArgumentBinding& argument) {
    CachedVariable* holder = argument.variable;
    auto* image =
        holder != nullptr ? dynamic_cast<VornakImageVariable*>(holder->getVariable()) : nullptr;
    if (image == nullptr) {
        throw KitError(NotSet(argument));
    }
    const ImagePixelFormat format(image->ChannelOrder(), image->ChannelDataType());
    CheckDeviceTakes(index, argument.name,
                     uint64_t(image->Width()) * image->Height() * format.pixelBytes());
    // A picture of up to 16384 x 16384 pixels takes seconds to read: the window goes on
    // answering meanwhile.
    OnWorker([image] {
        VariableCreator::ReadImageRawData(QString::fromStdString(image->SourceValue()), image);
    });
    sendSerializedArgument(messenger, index, argument.name, *image, true);
}

void ArgumentUpload::sendSampler(Messenger& messenger, int index, const ArgumentBinding& argument) {
    CachedVariable* holder = argument.variable;
    if (holder == nullptr || holder->getVariable() == nullptr) {
        throw KitError(NotSet(argument));
    }
    sendSerializedArgument(messenger, index, argument.name, *holder->getVariable(), false);
}

bool ArgumentUpload::sendBuffer(Messenger& messenger, int index, const ArgumentBinding& argument) {
    // A __local argument is bound to the temporary buffer its size editor made.
    const bool local = argument.kind() == ArgumentKind::LocalBuffer;
    CachedVariable* holder = argument.variable;
    auto* buffer =
        holder != nullptr ? dynamic_cast<VornakBufferVariable*>(holder->getVariable()) : nullptr;
    if (buffer == nullptr) {
        throw KitError(NotSet(argument));
    }
    // Values the upload reads from their source are what it needs only while it runs, whether
    // it goes on or ends here; values read before (the user's view, perhaps edited) stay.
    struct ReadForTheRun {
        VornakBufferVariable& buffer;
        const bool loadedBefore = buffer.IsInitialized();
        ~ReadForTheRun() {
            if (!loadedBefore) {
                buffer.ReleaseValues();
            }
        }
    } readForTheRun{*buffer};
    QProgressDialog progress(QStringLiteral("Initializing buffer '") +
                                 QString::fromStdString(buffer->Name()) + QStringLiteral("'..."),
                             QString(), 0, 0, nullptr, Qt::CustomizeWindowHint);
    progress.cancel();
    progress.hide();
    // A buffer larger than the device takes is refused before its values are read (a struct
    // buffer's size is known once its storage is made).
    const bool structBuffer = buffer->BasicType() == VORNAK_STRUCT;
    if (!local && !structBuffer) {
        CheckDeviceTakes(
            index, argument.name,
            uint64_t(buffer->BufferSize()) *
                VornakTypedVariable::ElementBytes(buffer->BasicType(), buffer->ElemSize()));
    }
    try {
        // The storage is made first (without values) so that the size is known before the
        // values are read on the worker.
        VariableMaker::InitializeBuffer(*buffer, false);
    } catch (const KitError& error) {
        throw KitError(ValueFailure(argument.name, error.text()));
    }
    if (!local && structBuffer) {
        CheckDeviceTakes(index, argument.name, buffer->TotalMemorySize());
    }
    try {
        if (buffer->TotalMemorySize() > kLargeBufferBytes) {
            progress.setCancelButton(nullptr);
            progress.setModal(true);
            progress.setFixedSize(progress.sizeHint());
            progress.show();
        }
        OnWorker([buffer] { VariableMaker::InitializeBuffer(*buffer, true); });
    } catch (const KitError& error) {
        throw KitError(ValueFailure(argument.name, error.text()));
    }
    if (local && buffer->BufferSize() == 0) {
        progress.hide();
        const auto answer = QMessageBox::warning(
            mPanel, QStringLiteral("Warning!"),
            QStringLiteral("Local buffer size for ") + QString::fromStdString(argument.name) +
                QStringLiteral(" was not set.\nAre you sure you want to proceed?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            return false;
        }
    }
    progress.setLabelText(
        progress.labelText().replace(QStringLiteral("Initial"), QStringLiteral("Serial")));
    sendSerializedArgument(messenger, index, argument.name, *buffer, true);
    return true;
}

bool ArgumentUpload::sendValue(Messenger& messenger, int index, const ArgumentBinding& argument) {
    const ArgumentShape& shape = argument.shape;
    if (argument.value == nullptr) {
        throw KitError(NotSet(argument));
    }
    if (argument.value->given().count() > shape.width && shape.primitive != VORNAK_STRUCT) {
        QMessageBox::warning(mPanel, QStringLiteral("Warning!"),
                             QStringLiteral("Too many elements for argument \"") +
                                 QString::fromStdString(argument.name) +
                                 QStringLiteral("\"\nShould be ") + QString::number(shape.width),
                             QMessageBox::Ok);
        return false;
    }
    // The record's copy keeps the value while the call waits for the server.
    sendSerializedArgument(messenger, index, argument.name, argument.value->variable(), false);
    return true;
}

void ArgumentUpload::sendSerializedArgument(Messenger& messenger, int index,
                                            const std::string& name, VornakBaseVariable& variable,
                                            bool onWorker) {
    // Once sent (or not), the variable keeps its values, not a second copy of them as bytes.
    struct Release {
        VornakBaseVariable& sent;
        ~Release() { sent.releaseSerializedData(); }
    } release{variable};
    // A record too large for the frame's size field is refused here, before anything is sent.
    std::vector<SerializedPart> record;
    try {
        if (onWorker) {
            OnWorker([&variable, &record] { record = variable.serializedParts(); });
        } else {
            record = variable.serializedParts();
        }
    } catch (const KitError& failure) {
        throw KitError(ValueFailure(name, failure.text()));
    }
    // The record goes to the wire from where its parts are: a buffer's values are not copied.
    std::vector<MessagePart> parts;
    uint64_t bytes = 0;
    for (const SerializedPart& part : record) {
        parts.push_back({part.data, part.size});
        bytes += part.size;
    }
    // What goes wrong on the way (the connection, the wait, the server's refusal) is told once,
    // naming the argument.
    const ServerClient::FailureCapture failures(mClient);
    try {
        mClient.call(messenger, FUNC_SetKernelArgument,
                     {U32Payload(static_cast<uint32_t>(index)), ServerClient::Argument(parts)},
                     ServerClient::ResultCheck::Error);
    } catch (const KitError& failure) {
        // A connection that failed, or a wait given up, is why no acknowledgement came: the text
        // of the missing acknowledgement says nothing more. Otherwise the server answered why it
        // refused, and what it logged meanwhile comes after.
        const std::string why = failures.why();
        const std::string reasons =
            failures.exchangeFailed() ? why : failure.text() + (why.empty() ? "" : "\n" + why);
        throw KitError("Failed to bind argument " + Named(index, name) + " (" +
                       std::to_string(bytes) + " bytes):\n" + reasons);
    }
}

} // namespace Zavik::OpenCL::Tools
