#include "support/WindowPlace.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace Zavik::OpenCL::Tools {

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
}

} // namespace Zavik::OpenCL::Tools
