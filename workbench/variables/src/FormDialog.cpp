// FormDialog.cpp - a dialog whose Done checks what was typed before it closes.
#include "variables/FormDialog.h"

namespace Zavik::OpenCL::Tools {

void FormDialog::accept() {
    if (!mDoneCheck || mDoneCheck()) {
        QDialog::accept();
    }
}

} // namespace Zavik::OpenCL::Tools
