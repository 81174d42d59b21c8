// SaveFileDialog.cpp - the save dialog that asks about the file it will write.
#include "support/SaveFileDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace Zavik::OpenCL::Tools {

namespace {

// A save dialog whose question about replacing a file names the file that will be written: the
// toolkit's own question would name the file as typed, before the command adds its extension.
class ReplacingFileDialog : public QFileDialog {
public:
    ReplacingFileDialog(QWidget* parent, const QString& title, const QString& directory,
                        const QString& filter, SavedFileName named)
        : QFileDialog(parent, title, directory, filter), mNamed(std::move(named)) {
        setAcceptMode(QFileDialog::AcceptSave);
        setFileMode(QFileDialog::AnyFile);
        setOption(QFileDialog::DontUseNativeDialog);
    }

    void accept() override {
        const QString chosen = selectedFiles().value(0);
        // A folder typed is opened, as the toolkit does; a caller that asks no question (the
        // option set) is not asked for.
        if (chosen.isEmpty() || QFileInfo(chosen).isDir() ||
            testOption(QFileDialog::DontConfirmOverwrite)) {
            QFileDialog::accept();
            return;
        }
        const QFileInfo written(mNamed(chosen));
        if (written.exists() &&
            QMessageBox::warning(this, windowTitle(),
                                 QFileDialog::tr("%1 already exists.\nDo you want to replace it?")
                                     .arg(written.fileName()),
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) != QMessageBox::Yes) {
            return;
        }
        // Asked (or nothing to ask): the toolkit must not ask about the name as typed.
        setOption(QFileDialog::DontConfirmOverwrite, true);
        QFileDialog::accept();
        setOption(QFileDialog::DontConfirmOverwrite, false);
    }

private:
    SavedFileName mNamed;
};

} // namespace

QString WithExtension(const QString& chosen, const QString& extension) {
    return chosen.contains(extension, Qt::CaseSensitive) ? chosen : chosen + extension;
}

QString AskFileToSave(QWidget* parent, const QString& title, const QString& directory,
                      const QString& filter, const SavedFileName& named) {
    ReplacingFileDialog dialog(parent, title, directory, filter, named);
    if (dialog.exec() != QDialog::Accepted) {
        return QString();
    }
    const QString chosen = dialog.selectedFiles().value(0);
    return chosen.isEmpty() ? QString() : named(chosen);
}

} // namespace Zavik::OpenCL::Tools
