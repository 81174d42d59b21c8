/*
 * Shows the wait cursor until restore or destruction, whichever comes first; mShown keeps the
 * override from being popped twice.
 */
#include "support/WaitCursor.h"

#include <QApplication>
#include <QCursor>

namespace Zavik::OpenCL::Tools {

WaitCursor::WaitCursor() {
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

WaitCursor::~WaitCursor() {
    restore();
}

void WaitCursor::restore() {
    if (mShown) {
        mShown = false;
        QApplication::restoreOverrideCursor();
    }
}

} // namespace Zavik::OpenCL::Tools
