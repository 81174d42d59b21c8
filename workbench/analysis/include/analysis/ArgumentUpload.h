// ArgumentUpload.h - the arguments of an analysis run, sent to the server one row of the argument
// table at a time as the kernel cache binds them: an image, a sampler, a buffer (global or local)
// or a value, each prepared and serialised before it is sent.
#pragma once

#include <string>

class QWidget;

namespace Zavik::OpenCL::Tools {

struct ArgumentBinding;
class AnalyzerConnection;
class KernelArgumentTable;
class Messenger;
class VornakBaseVariable;

class ArgumentUpload {
public:
    // The warnings have `panel` as their parent; the rows are those of `binder`'s table.
    ArgumentUpload(QWidget* panel, AnalyzerConnection& connection, KernelArgumentTable& binder);

    // Sends the argument of row `row` as the kernel cache binds it over `messenger`. False when
    // a warning ended the run early; throws the text of a failure.
    bool sendArgumentRow(Messenger* messenger, int row);

private:
    void sendImage(Messenger* messenger, int row, const ArgumentBinding& argument);
    void sendSampler(Messenger* messenger, int row, const ArgumentBinding& argument);
    bool sendBuffer(Messenger* messenger, int row, const ArgumentBinding& argument);
    bool sendValue(Messenger* messenger, int row, const ArgumentBinding& argument);
    // Sends the bytes of the variable's last serialisation as argument `index`.
    void sendSerializedArgument(Messenger* messenger, int index, VornakBaseVariable& variable);

    QWidget* mPanel;
    AnalyzerConnection& mConnection;
    KernelArgumentTable& mBinder;
};

} // namespace Zavik::OpenCL::Tools
