#include "support/WindowPlace.h"

#include <QApplication>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace Zavik::OpenCL::Tools {

namespace {

constexpr int kActivationSettled = 100; // ms

} // namespace

void KeepWindowOnScreen(QWidget& window) {
    // The window manager's frame (title bar, borders) counts: it is known once the shown window
    // has been framed, before that the frame is the window itself. The window's place is its
    // frame's.
    const QRect placed = window.frameGeometry();
    const QSize frame = placed.size() - window.size();
    QScreen* best = QGuiApplication::primaryScreen();
    qint64 bestArea = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect common = screen->availableGeometry().intersected(placed);
        const qint64 area = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
        if (area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    if (best == nullptr) {
        return;
    }
    const QRect room = best->availableGeometry();
    window.resize(window.size().boundedTo(room.size() - frame));
    const QSize framed = window.size() + frame;
    const int x = std::max(room.left(), std::min(placed.x(), room.right() + 1 - framed.width()));
    const int y = std::max(room.top(), std::min(placed.y(), room.bottom() + 1 - framed.height()));
    window.move(x, y);
}

void ReturnFocusTo(QWidget* control) {
    control->window()->activateWindow();
    control->setFocus(Qt::OtherFocusReason);
    // A chooser that closed together with its completer's popup (a path typed, then Return)
    // gives the keyboard back to the window while the popup's grab ends; the window system tells
    // that as part of the grab, which is not heard as an activation. With no window of the
    // program active once that is over, the window that has the keys is this one: it is made
    // the active window, so that the focus is announced and keys reach the control.
    QTimer::singleShot(kActivationSettled, control, [control] {
        if (QApplication::activeWindow() == nullptr && control->isVisible()) {
            QApplication::setActiveWindow(control->window());
            control->setFocus(Qt::OtherFocusReason);
        }
    });
}

} // namespace Zavik::OpenCL::Tools
