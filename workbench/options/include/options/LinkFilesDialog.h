// LinkFilesDialog.h - the modal dialog of the link command: the developer collects the program
// binary files to link into one program and may change the link options. The files come back
// as one comma-separated text; the options also after a cancellation.
#pragma once

#include "options/VNOptions.h"
#include "options/WorkbenchSettings.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class QPushButton;
class QTableWidget;

namespace Zavik::OpenCL::Tools {

class LinkFilesDialog : public QDialog {
    Q_OBJECT
public:
    // The link options are edited in an options dialog on `settings` (the window's, which outlive
    // the dialog), or on settings of that dialog's own without them.
    LinkFilesDialog(QWidget* parent, const VNOptions& options,
                    WorkbenchSettings* settings = nullptr);
    ~LinkFilesDialog() override;

    // The listed paths joined by ","; empty unless the dialog was accepted with files listed.
    void getLinkFiles(QString& files) const;
    void getLinkOptions(VNOptions& options) const;
    // "Select IR Files (<machine> - <device> - <word size>)" from the link options.
    void updateWindowTitle();

private slots:
    void createList();
    void selectFiles();
    void deleteRow(int row, int col);
    void getLinkOptions();

private:
    // Wide enough for the title and both columns, 300 high.
    void resizeToContents();

    QTableWidget* m_table = nullptr;
    QPushButton* m_doneButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_chooseButton = nullptr;
    QPushButton* m_optionsButton = nullptr;
    QStringList m_files;
    VNOptions m_options;
    WorkbenchSettings* m_settings;
};

} // namespace Zavik::OpenCL::Tools
