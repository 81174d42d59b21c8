// ArgumentUpload.h - the arguments of an analysis run, sent to the server one row of the argument
// table at a time as the kernel cache binds them: an image, a sampler, a buffer (global or local)
// or a value, each prepared and serialised before it is sent.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace Zavik::OpenCL::Tools {

struct ArgumentBinding;
class KernelArgumentTable;
class VornakBaseVariable;

class ArgumentUpload {
public:
    // Sends one argument's serialised bytes to the server as argument `index` of the run; throws
    // the text of a failure.
    using SendArgument = std::function<void(uint32_t index, const std::vector<char>& bytes)>;

    // The warnings have `panel` as their parent; the rows are those of `binder`'s table.
    ArgumentUpload(QWidget* panel, KernelArgumentTable& binder);

    // Sends the argument of row `row` as the kernel cache binds it through `send`. False when a
    // warning ended the run early; throws the text of a failure.
    bool sendArgumentRow(const SendArgument& send, int row);

private:
    void sendImage(const SendArgument& send, int row, const ArgumentBinding& argument);
    void sendSampler(const SendArgument& send, int row, const ArgumentBinding& argument);
    bool sendBuffer(const SendArgument& send, int row, const ArgumentBinding& argument);
    bool sendValue(const SendArgument& send, int row, const ArgumentBinding& argument);
    // Sends the bytes of the variable's last serialisation as argument `index`.
    static void sendSerializedArgument(const SendArgument& send, int index,
                                       VornakBaseVariable& variable);

    QWidget* mPanel;
    KernelArgumentTable& mBinder;
};

} // namespace Zavik::OpenCL::Tools
