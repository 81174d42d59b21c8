// FormDialog.cpp - a dialog whose Done checks what was typed before it closes.
#include "variables/FormDialog.h"

#include "support/WindowPlace.h"

#include <QEvent>
#include <QLayout>
#include <QTimer>

namespace Zavik::OpenCL::Tools {

void FormDialog::accept() {
    if (!mDoneCheck || mDoneCheck()) {
        QDialog::accept();
    }
}

bool FormDialog::event(QEvent* event) {
    // A shown or hidden problem line changes the layout without resizing the window.
    if ((event->type() == QEvent::Show || event->type() == QEvent::Resize ||
         event->type() == QEvent::LayoutRequest) &&
        isVisible()) {
        // Once the change is done, and the window manager has had its say on the frame.
        QTimer::singleShot(0, this, [this] {
            if (!isVisible()) {
                return;
            }
            // A layout does not make its window tall enough for its wrapped lines at the width
            // the window has: without this a long help or problem text squeezes the fields
            // above it below their own height.
            if (QLayout* lines = layout(); lines != nullptr && lines->hasHeightForWidth()) {
                const int needed = lines->totalHeightForWidth(width());
                if (needed > height()) {
                    resize(width(), needed);
                }
            }
            KeepWindowOnScreen(*this);
        });
    }
    return QDialog::event(event);
}

} // namespace Zavik::OpenCL::Tools
