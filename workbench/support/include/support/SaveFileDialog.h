// SaveFileDialog.h - the one way the workbench asks for the name of a file to save: a save dialog
// that asks about replacing the very file that will be written, after the name typed has been
// given the extension the command adds.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace Zavik::OpenCL::Tools {

// Turns the name chosen in a save dialog into the name of the file written (adds an extension).
using SavedFileName = std::function<QString(const QString& chosen)>;

// `chosen` with `extension` appended when it does not contain it anywhere (case-sensitive).
QString WithExtension(const QString& chosen, const QString& extension);

// Asks for a file to save in a modal save dialog (title, start directory or file, filter) and
// returns the name of the file to write, `named` applied to the name chosen; empty when the user
// cancels. When that file exists, the dialog asks whether to replace it (the file's name in the
// question), and stays open on No. The toolkit's own dialog is used, as a native one could not
// ask about the file with its extension.
QString AskFileToSave(QWidget* parent, const QString& title, const QString& directory,
                      const QString& filter, const SavedFileName& named);

} // namespace Zavik::OpenCL::Tools
