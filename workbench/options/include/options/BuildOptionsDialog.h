// BuildOptionsDialog.h - a modal picker of the OpenCL build options the workbench knows, each
// with a one-line description: the compile list, or the shorter link list for link options.
// The chosen options come back as one text, each followed by one blank.
#pragma once

#include <QDialog>
#include <QString>

class QPushButton;
class QTableWidget;

namespace Zavik::OpenCL::Tools {

class BuildOptionsDialog : public QDialog {
    Q_OBJECT
public:
    BuildOptionsDialog(QWidget* parent, bool link);
    ~BuildOptionsDialog() override;

    // Null until a choice was made.
    QString getBuildOptionsString() const { return m_options; }

private slots:
    void setChosenOptions(int row, int col);
    void addAllOptions();

private:
    // The selected options of column 0, in the order the table reports its selection.
    QString selectedOptions() const;

    QTableWidget* m_table = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QString m_options;
};

} // namespace Zavik::OpenCL::Tools
