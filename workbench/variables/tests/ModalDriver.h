// ModalDriver.h - answers the modal windows a widget opens while a test drives it: message
// boxes are recorded and closed; any other dialog goes to the next queued handler, or is
// rejected when none is queued.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QTimer>

#include <deque>
#include <functional>
#include <vector>

namespace variablestest {

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
};

class ModalDriver : public QObject {
public:
    using Handler = std::function<void(QDialog*)>;

    ModalDriver() {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start();
    }

    void queue(Handler handler) { m_handlers.push_back(std::move(handler)); }
    const std::vector<SeenBox>& boxes() const { return m_boxes; }
    size_t dialogsSeen() const { return m_dialogs; }

private:
    void poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || m_busy) {
            return;
        }
        m_busy = true;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            m_boxes.push_back({box->windowTitle(), box->text(), box->icon()});
            box->done(QMessageBox::Ok);
        } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            ++m_dialogs;
            if (m_handlers.empty()) {
                dialog->reject();
            } else {
                Handler handler = std::move(m_handlers.front());
                m_handlers.pop_front();
                handler(dialog);
            }
        }
        m_busy = false;
    }

    QTimer m_timer;
    std::deque<Handler> m_handlers;
    std::vector<SeenBox> m_boxes;
    size_t m_dialogs = 0;
    bool m_busy = false;
};

} // namespace variablestest

namespace variablestest {

// The first child of `root` of type W whose text() is `text`, or null.
template <class W = QPushButton> W* FindByText(QWidget* root, const QString& text) {
    for (W* widget : root->findChildren<W*>()) {
        if (widget->text() == text) {
            return widget;
        }
    }
    return nullptr;
}

} // namespace variablestest
