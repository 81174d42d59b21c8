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

#include <QFutureWatcher>
#include <QMessageBox>
#include <QObject>
#include <QProgressDialog>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <functional>
#include <memory>
#include <utility>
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

// The text of what `failure` holds.
std::string FailureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const KitError& error) {
        return error.text();
    } catch (const std::exception& error) {
        // Memory for a value that could not be had.
        return error.what();
    }
}

} // namespace

ArgumentUpload::ArgumentUpload(QWidget* panel, ServerClient& client)
    : mPanel(panel), mClient(client), mContext(std::make_unique<QObject>()) {}

ArgumentUpload::~ArgumentUpload() {
    abandon();
}

void ArgumentUpload::abandon() {
    // The worker ends before its continuation goes: what that keeps (the values read for the run)
    // is given back once nothing reads it any more.
    mWorker.waitForFinished();
    mContext = std::make_unique<QObject>();
}

void ArgumentUpload::onWorker(std::function<void()> work,
                              std::function<void(std::exception_ptr)> then) {
    auto failure = std::make_shared<std::exception_ptr>();
    auto* watcher = new QFutureWatcher<void>(mContext.get());
    QObject::connect(watcher, &QFutureWatcher<void>::finished, watcher,
                     [watcher, failure, then = std::move(then)] {
                         watcher->deleteLater();
                         then(*failure);
                     });
    mWorker = QtConcurrent::run(KitWorkers(), [work = std::move(work), failure] {
        try {
            work();
        } catch (...) {
            *failure = std::current_exception();
        }
    });
    watcher->setFuture(mWorker);
}

void ArgumentUpload::sendArgument(Messenger& messenger, int index, const ArgumentBinding* record,
                                  Done done) {
    bool underWay = false;
    std::string failure;
    try {
        if (record == nullptr) {
            throw KitError(NotSet(ArgumentBinding()));
        }
        // A copy: the window goes on serving its events while the argument is on its way.
        const auto argument = std::make_shared<ArgumentBinding>(*record);
        switch (argument->kind()) {
        case ArgumentKind::Image:
            underWay = sendImage(messenger, index, argument, done);
            break;
        case ArgumentKind::Sampler:
            underWay = sendSampler(messenger, index, argument, done);
            break;
        case ArgumentKind::LocalBuffer:
        case ArgumentKind::Buffer:
            underWay = sendBuffer(messenger, index, argument, done);
            break;
        case ArgumentKind::ByValue:
            underWay = sendValue(messenger, index, argument, done);
            break;
        }
    } catch (...) {
        failure = FailureText(std::current_exception());
    }
    if (!failure.empty()) {
        done(Outcome::Failed, failure);
    } else if (!underWay) {
        done(Outcome::Declined, std::string());
    }
}

bool ArgumentUpload::sendImage(Messenger& messenger, int index,
                               const std::shared_ptr<ArgumentBinding>& argument, Done done) {
    CachedVariable* holder = argument->variable;
    auto* image =
        holder != nullptr ? dynamic_cast<VornakImageVariable*>(holder->getVariable()) : nullptr;
    if (image == nullptr) {
        throw KitError(NotSet(*argument));
    }
    const ImagePixelFormat format(image->ChannelOrder(), image->ChannelDataType());
    CheckDeviceTakes(index, argument->name,
                     uint64_t(image->Width()) * image->Height() * format.pixelBytes());
    // A picture of up to 16384 x 16384 pixels takes seconds to read: the window goes on
    // answering meanwhile.
    const QPointer<Messenger> on(&messenger);
    onWorker(
        [image] {
            VariableCreator::ReadImageRawData(QString::fromStdString(image->SourceValue()), image);
        },
        [this, on, index, argument, image, done](const std::exception_ptr& failure) {
            if (on == nullptr) {
                return;
            }
            if (failure) {
                done(Outcome::Failed, FailureText(failure));
                return;
            }
            sendSerializedArgument(*on, index, argument->name, *image, true, argument, done);
        });
    return true;
}

bool ArgumentUpload::sendSampler(Messenger& messenger, int index,
                                 const std::shared_ptr<ArgumentBinding>& argument, Done done) {
    CachedVariable* holder = argument->variable;
    if (holder == nullptr || holder->getVariable() == nullptr) {
        throw KitError(NotSet(*argument));
    }
    sendSerializedArgument(messenger, index, argument->name, *holder->getVariable(), false,
                           argument, std::move(done));
    return true;
}

bool ArgumentUpload::sendBuffer(Messenger& messenger, int index,
                                const std::shared_ptr<ArgumentBinding>& argument, Done done) {
    // A __local argument is bound to the temporary buffer its size editor made.
    const bool local = argument->kind() == ArgumentKind::LocalBuffer;
    CachedVariable* holder = argument->variable;
    auto* buffer =
        holder != nullptr ? dynamic_cast<VornakBufferVariable*>(holder->getVariable()) : nullptr;
    if (buffer == nullptr) {
        throw KitError(NotSet(*argument));
    }
    // Values the upload reads from their source are what it needs only while it runs, whether
    // it goes on or ends here; values read before (the user's view, perhaps edited) stay. The
    // progress window goes with them.
    struct ReadForTheRun {
        explicit ReadForTheRun(VornakBufferVariable& values)
            : buffer(values), loadedBefore(values.IsInitialized()),
              progress(QStringLiteral("Initializing buffer '") +
                           QString::fromStdString(values.Name()) + QStringLiteral("'..."),
                       QString(), 0, 0, nullptr, Qt::CustomizeWindowHint) {}
        ~ReadForTheRun() {
            if (!loadedBefore) {
                buffer.ReleaseValues();
            }
        }
        VornakBufferVariable& buffer;
        const bool loadedBefore;
        QProgressDialog progress;
    };
    auto read = std::make_shared<ReadForTheRun>(*buffer);
    QProgressDialog& progress = read->progress;
    progress.cancel();
    progress.hide();
    // A buffer larger than the device takes is refused before its values are read (a struct
    // buffer's size is known once its storage is made).
    const bool structBuffer = buffer->BasicType() == VORNAK_STRUCT;
    if (!local && !structBuffer) {
        CheckDeviceTakes(
            index, argument->name,
            uint64_t(buffer->BufferSize()) *
                VornakTypedVariable::ElementBytes(buffer->BasicType(), buffer->ElemSize()));
    }
    try {
        // The storage is made first (without values) so that the size is known before the
        // values are read on the worker.
        VariableMaker::InitializeBuffer(*buffer, false);
    } catch (const KitError& error) {
        throw KitError(ValueFailure(argument->name, error.text()));
    }
    if (!local && structBuffer) {
        CheckDeviceTakes(index, argument->name, buffer->TotalMemorySize());
    }
    if (buffer->TotalMemorySize() > kLargeBufferBytes) {
        progress.setCancelButton(nullptr);
        progress.setModal(true);
        progress.setFixedSize(progress.sizeHint());
        progress.show();
    }
    const QPointer<Messenger> on(&messenger);
    onWorker([buffer] { VariableMaker::InitializeBuffer(*buffer, true); },
             [this, on, index, argument, buffer, local, read,
              done](const std::exception_ptr& failure) mutable {
                 if (on == nullptr) {
                     return;
                 }
                 if (failure) {
                     // What was read for the run is given back before the run is told.
                     read.reset();
                     done(Outcome::Failed, ValueFailure(argument->name, FailureText(failure)));
                     return;
                 }
                 if (local && buffer->BufferSize() == 0) {
                     read->progress.hide();
                     const auto answer = QMessageBox::warning(
                         mPanel, QStringLiteral("Warning!"),
                         QStringLiteral("Local buffer size for ") +
                             QString::fromStdString(argument->name) +
                             QStringLiteral(" was not set.\nAre you sure you want to proceed?"),
                         QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
                     // The panel may have gone while the question was open.
                     if (on == nullptr) {
                         return;
                     }
                     if (answer != QMessageBox::Yes) {
                         read.reset();
                         done(Outcome::Declined, std::string());
                         return;
                     }
                 }
                 read->progress.setLabelText(read->progress.labelText().replace(
                     QStringLiteral("Initial"), QStringLiteral("Serial")));
                 sendSerializedArgument(
                     *on, index, argument->name, *buffer, true,
                     std::make_shared<std::pair<std::shared_ptr<ArgumentBinding>,
                                                std::shared_ptr<ReadForTheRun>>>(argument, read),
                     done);
             });
    return true;
}

bool ArgumentUpload::sendValue(Messenger& messenger, int index,
                               const std::shared_ptr<ArgumentBinding>& argument, Done done) {
    const ArgumentShape& shape = argument->shape;
    if (argument->value == nullptr) {
        throw KitError(NotSet(*argument));
    }
    if (argument->value->given().count() > shape.width && shape.primitive != VORNAK_STRUCT) {
        QMessageBox::warning(mPanel, QStringLiteral("Warning!"),
                             QStringLiteral("Too many elements for argument \"") +
                                 QString::fromStdString(argument->name) +
                                 QStringLiteral("\"\nShould be ") + QString::number(shape.width),
                             QMessageBox::Ok);
        return false;
    }
    // The record's copy keeps the value while the call waits for the server.
    sendSerializedArgument(messenger, index, argument->name, argument->value->variable(), false,
                           argument, std::move(done));
    return true;
}

void ArgumentUpload::sendSerializedArgument(Messenger& messenger, int index,
                                            const std::string& name, VornakBaseVariable& variable,
                                            bool onWorker, Keep keep, Done done) {
    if (!onWorker) {
        callWithRecord(messenger, index, name, variable, nullptr, std::move(keep), std::move(done));
        return;
    }
    const QPointer<Messenger> on(&messenger);
    auto made = std::make_shared<std::vector<SerializedPart>>();
    this->onWorker([&variable, made] { *made = variable.serializedParts(); },
                   [this, on, index, name, &variable, made, keep,
                    done](const std::exception_ptr& failure) mutable {
                       if (on == nullptr) {
                           variable.releaseSerializedData();
                           return;
                       }
                       if (failure) {
                           variable.releaseSerializedData();
                           keep.reset();
                           done(Outcome::Failed, ValueFailure(name, FailureText(failure)));
                           return;
                       }
                       callWithRecord(*on, index, name, variable, made, keep, done);
                   });
}

void ArgumentUpload::callWithRecord(Messenger& messenger, int index, const std::string& name,
                                    VornakBaseVariable& variable,
                                    const std::shared_ptr<std::vector<SerializedPart>>& made,
                                    Keep keep, Done done) {
    // Once sent (or not), the variable keeps its values, not a second copy of them as bytes.
    struct Release {
        explicit Release(VornakBaseVariable& variable) : sent(variable) {}
        ~Release() { sent.releaseSerializedData(); }
        Release(const Release&) = delete;
        Release& operator=(const Release&) = delete;
        VornakBaseVariable& sent;
    };
    auto release = std::make_shared<Release>(variable);
    // A record too large for the frame's size field is refused here, before anything is sent;
    // one made on the worker is only handed over.
    std::vector<SerializedPart> record;
    if (made != nullptr) {
        record = std::move(*made);
    } else {
        try {
            record = variable.serializedParts();
        } catch (const KitError& failure) {
            done(Outcome::Failed, ValueFailure(name, failure.text()));
            return;
        }
    }
    uint64_t bytes = 0;
    for (const SerializedPart& part : record) {
        bytes += part.size;
    }
    // A large record goes to the wire from where its parts are (its values are not copied; the
    // progress window it has is modal while it is read and sent). A small one, sent while the
    // user may act (delete the variable, for one), is copied at once: nothing of the variable is
    // reached once the call is on its way.
    std::vector<MessagePart> parts;
    auto copy = std::make_shared<std::vector<char>>();
    if (bytes > kLargeBufferBytes) {
        for (const SerializedPart& part : record) {
            parts.push_back({part.data, part.size});
        }
    } else {
        copy->reserve(static_cast<std::size_t>(bytes));
        for (const SerializedPart& part : record) {
            copy->insert(copy->end(), part.data, part.data + part.size);
        }
        parts.push_back({copy->data(), copy->size()});
        // Neither the variable's bytes nor the values read for the run are needed any more.
        release.reset();
        keep.reset();
    }
    auto position = std::make_shared<std::vector<char>>(U32Payload(static_cast<uint32_t>(index)));
    // What goes wrong on the way (the connection, the wait, the server's refusal) is told once,
    // naming the argument.
    auto failures = std::make_shared<ServerClient::FailureCapture>(mClient);
    mClient.callLaterInPlace(
        messenger, FUNC_SetKernelArgument,
        std::vector<ServerClient::Argument>{ServerClient::Argument(*position),
                                            ServerClient::Argument(std::move(parts))},
        ServerClient::ResultCheck::Error,
        [keep = std::move(keep), release, copy, position, failures, done, index, name,
         bytes](const std::string& failure) mutable {
            const std::string why = failures->why();
            const bool exchangeFailed = failures->exchangeFailed();
            // The capture ends with the call, before anything that follows starts another; so do
            // the record's bytes and what was kept for them.
            failures.reset();
            release.reset();
            copy.reset();
            keep.reset();
            if (failure.empty()) {
                done(Outcome::Sent, std::string());
                return;
            }
            // A connection that failed, or a wait given up, is why no acknowledgement came: the
            // text of the missing acknowledgement says nothing more. Otherwise the server
            // answered why it refused, and what it logged meanwhile comes after.
            const std::string reasons =
                exchangeFailed ? why : failure + (why.empty() ? "" : "\n" + why);
            done(Outcome::Failed, "Failed to bind argument " + Named(index, name) + " (" +
                                      std::to_string(bytes) + " bytes):\n" + reasons);
        });
}

} // namespace Zavik::OpenCL::Tools
