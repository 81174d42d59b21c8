// The modal dialog that asks for a line number to jump to.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QSpinBox;

namespace Zavik::OpenCL::Tools {

class GotoLineDialog : public QDialog {
    Q_OBJECT
public:
    explicit GotoLineDialog(QWidget* parent);
    ~GotoLineDialog() override;

    void setInstructionText(const QString& text);
    // The main window sets its maximum and value before each use and reads the value after.
    QSpinBox* lineBox() const { return m_lineBox; }

protected:
    // Every open, the first included, starts in the line box with its number selected, so that
    // typed digits replace it.
    void showEvent(QShowEvent* event) override;

private:
    QLabel* m_instructionLabel;
    QSpinBox* m_lineBox;
    QPushButton* m_okButton;
    QPushButton* m_cancelButton;
};

} // namespace Zavik::OpenCL::Tools
