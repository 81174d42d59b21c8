// ArgumentUpload.h - the arguments of an analysis run, sent to the server one row of the argument
// table at a time: an image, a sampler, a buffer (global or local) or a value made from the
// cell's text, each prepared and serialised before it is sent.
#pragma once

#include <QString>

#include <string>

class QTableWidget;
class QWidget;

namespace Zavik::OpenCL::Tools {

class AnalyzerConnection;
class KernelArgumentTable;
class Messenger;
class VariableStore;
class VornakBaseVariable;

class ArgumentUpload {
public:
    // The warnings have `panel` as their parent; the rows are those of `binder`'s `table`.
    ArgumentUpload(QWidget* panel, AnalyzerConnection& connection, const QTableWidget& table,
                   KernelArgumentTable& binder);

    void setVariableLists(VariableStore* variables) { mVariables = variables; }

    // Sends row `row`'s argument over `messenger`. False when a warning ended the run early;
    // throws the text of a failure.
    bool sendArgumentRow(Messenger* messenger, int row);

private:
    // One row of the argument table.
    struct Row {
        int row;
        int index;
        QString memSpace;
        QString access;
        QString type;
        QString name;
        QString assigned;
        // The failure for an argument without a usable variable.
        std::string notSet() const;
    };

    void sendImage(Messenger* messenger, const Row& argument);
    void sendSampler(Messenger* messenger, const Row& argument);
    bool sendBuffer(Messenger* messenger, const Row& argument);
    bool sendValue(Messenger* messenger, const Row& argument);
    void sendSerializedArgument(Messenger* messenger, int index, VornakBaseVariable* variable);

    QWidget* mPanel;
    AnalyzerConnection& mConnection;
    const QTableWidget& mTable;
    KernelArgumentTable& mBinder;
    VariableStore* mVariables = nullptr;
};

} // namespace Zavik::OpenCL::Tools
