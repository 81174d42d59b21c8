// ArgumentUpload.h - the arguments of an analysis run, sent to the server one kernel-cache record
// at a time as the cache binds them: an image, a sampler, a buffer (global or local) or a value,
// each prepared and serialised before it is sent. It reads the records only: the cells' pending
// texts are committed to the cache before the upload starts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace Zavik::OpenCL::Tools {

struct ArgumentBinding;
class VornakBaseVariable;

class ArgumentUpload {
public:
    // Sends one argument's serialised bytes to the server as argument `index` of the run; throws
    // the text of a failure.
    using SendArgument = std::function<void(uint32_t index, const std::vector<char>& bytes)>;

    // The warnings have `panel` as their parent.
    explicit ArgumentUpload(QWidget* panel);

    // Sends what `record`, the kernel cache's record of argument `index` (null when the cache
    // has none), binds through `send`. False when a warning ended the run early; throws the text
    // of a failure.
    bool sendArgument(const SendArgument& send, int index, const ArgumentBinding* record);

private:
    static void sendImage(const SendArgument& send, int index, const ArgumentBinding& argument);
    static void sendSampler(const SendArgument& send, int index, const ArgumentBinding& argument);
    bool sendBuffer(const SendArgument& send, int index, const ArgumentBinding& argument);
    bool sendValue(const SendArgument& send, int index, const ArgumentBinding& argument);
    // Sends the bytes of the variable's last serialisation as argument `index`.
    static void sendSerializedArgument(const SendArgument& send, int index,
                                       VornakBaseVariable& variable);

    QWidget* mPanel;
};

} // namespace Zavik::OpenCL::Tools
