// ArgumentUpload.h - the arguments of an analysis run, sent to the server one kernel-cache record
// at a time as the cache binds them: an image, a sampler, a buffer (global or local) or a value,
// each prepared and serialised before it is sent. It reads the records only: the cells' pending
// texts are committed to the cache before the upload starts.
#pragma once

#include <string>

class QWidget;

namespace Zavik::OpenCL::Tools {

struct ArgumentBinding;
class Messenger;
class ServerClient;
class VornakBaseVariable;

class ArgumentUpload {
public:
    // The warnings have `panel` as their parent; the arguments go to `client`'s server.
    ArgumentUpload(QWidget* panel, ServerClient& client);

    // Sends what `record`, the kernel cache's record of argument `index` (null when the cache
    // has none), binds over `messenger`. False when a warning ended the run early; throws the
    // text of a failure. An argument larger than the device can allocate for one object is
    // refused before anything of it is read or sent.
    bool sendArgument(Messenger& messenger, int index, const ArgumentBinding* record);

private:
    void sendImage(Messenger& messenger, int index, const ArgumentBinding& argument);
    void sendSampler(Messenger& messenger, int index, const ArgumentBinding& argument);
    bool sendBuffer(Messenger& messenger, int index, const ArgumentBinding& argument);
    bool sendValue(Messenger& messenger, int index, const ArgumentBinding& argument);
    // Sends the variable's serialised record as argument `index` (`name`), in one
    // SetKernelArgument call; the record is made on a worker thread `onWorker` (where it may take
    // long). Whatever fails on the way is thrown as one text naming the argument.
    void sendSerializedArgument(Messenger& messenger, int index, const std::string& name,
                                VornakBaseVariable& variable, bool onWorker);

    QWidget* mPanel;
    ServerClient& mClient;
};

} // namespace Zavik::OpenCL::Tools
