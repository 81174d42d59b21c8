// ArgumentUpload.h - the arguments of an analysis run, sent to the server one kernel-cache record
// at a time as the cache binds them: an image, a sampler, a buffer (global or local) or a value,
// each prepared and serialised before it is sent. It reads the records only: the cells' pending
// texts are committed to the cache before the upload starts.
#pragma once

#include <QFuture>
#include <QPointer>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QObject;
class QWidget;

namespace Zavik::OpenCL::Tools {

struct ArgumentBinding;
class Messenger;
class ServerClient;
class VornakBaseVariable;
struct SerializedPart;

class ArgumentUpload {
public:
    // The warnings have `panel` as their parent; the arguments go to `client`'s server.
    ArgumentUpload(QWidget* panel, ServerClient& client);
    ~ArgumentUpload();
    ArgumentUpload(const ArgumentUpload&) = delete;
    ArgumentUpload& operator=(const ArgumentUpload&) = delete;

    // What became of one argument: on its way and acknowledged; declined (a warning the user was
    // shown ended the run early); or failed, with the failure's text.
    enum class Outcome { Sent, Declined, Failed };
    using Done = std::function<void(Outcome outcome, const std::string& failure)>;
    // Sends what `record`, the kernel cache's record of argument `index` (null when the cache
    // has none), binds over `messenger`, without waiting: what takes long to prepare runs on a
    // worker thread, the call goes as ServerClient::callLater sends it, and `done` is told once
    // it is over. Nothing is told once `messenger` is gone or abandon() was called. An argument
    // larger than the device can allocate for one object is refused before anything of it is
    // read or sent.
    void sendArgument(Messenger& messenger, int index, const ArgumentBinding* record, Done done);
    // What is under way ends without a word: a worker still preparing a value is waited for (it
    // reads the variable, which may go next), and nothing more of it is told.
    void abandon();

private:
    // What an argument's upload keeps until its call is over (the record's copy, the values read
    // for the run, the progress window).
    using Keep = std::shared_ptr<void>;
    // Each returns whether the argument is on its way (`done` is told later); false when a
    // warning ended the run early. Failures before anything is sent are thrown.
    bool sendImage(Messenger& messenger, int index,
                   const std::shared_ptr<ArgumentBinding>& argument, Done done);
    bool sendSampler(Messenger& messenger, int index,
                     const std::shared_ptr<ArgumentBinding>& argument, Done done);
    bool sendBuffer(Messenger& messenger, int index,
                    const std::shared_ptr<ArgumentBinding>& argument, Done done);
    bool sendValue(Messenger& messenger, int index,
                   const std::shared_ptr<ArgumentBinding>& argument, Done done);
    // Sends the variable's serialised record as argument `index` (`name`), in one
    // SetKernelArgument call; the record is made on a worker thread `onWorker` (where it may take
    // long). Whatever fails on the way is told as one text naming the argument.
    void sendSerializedArgument(Messenger& messenger, int index, const std::string& name,
                                VornakBaseVariable& variable, bool onWorker, Keep keep, Done done);
    // The call of the variable's record: the one `made` on a worker, or (null) made here.
    void callWithRecord(Messenger& messenger, int index, const std::string& name,
                        VornakBaseVariable& variable,
                        const std::shared_ptr<std::vector<SerializedPart>>& made, Keep keep,
                        Done done);
    // Runs `work` on a worker thread; `then` gets what it threw (null: nothing) on the window's
    // thread once it has ended, unless the upload was abandoned meanwhile.
    void onWorker(std::function<void()> work, std::function<void(std::exception_ptr)> then);

    QWidget* mPanel;
    ServerClient& mClient;
    // The context of the workers' continuations: it goes with abandon().
    std::unique_ptr<QObject> mContext;
    QFuture<void> mWorker;
};

} // namespace Zavik::OpenCL::Tools
