// FormDialog.h - a dialog whose Done (or OK) checks what was typed while the dialog is still
// shown: a refusal leaves it open, with everything in it as the user left it. It keeps to the
// screen: one opened near its edge, or grown by what it shows (a long path), moves back onto it.
#pragma once

#include <QDialog>

#include <functional>

namespace Zavik::OpenCL::Tools {

class FormDialog : public QDialog {
public:
    FormDialog(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {}
    // What Done runs before the dialog closes; false keeps it open. None: Done closes it.
    void setDoneCheck(std::function<bool()> check) { mDoneCheck = std::move(check); }
    void accept() override;

protected:
    bool event(QEvent* event) override;

private:
    std::function<bool()> mDoneCheck;
};

} // namespace Zavik::OpenCL::Tools
