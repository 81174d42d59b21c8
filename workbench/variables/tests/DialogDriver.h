// DialogDriver.h - answers the modal windows the variable dialogs open while a test runs: each
// message box is recorded and answered by clicking the next queued button (or its escape or
// default button), every other dialog goes to the next queued handler, or is rejected.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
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

class DialogDriver : public QObject {
public:
    using Handler = std::function<void(QDialog*)>;

    DialogDriver() {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start();
    }

    // The next dialog that is not a message box.
    void queue(Handler handler) { m_handlers.push_back(std::move(handler)); }
    // The button the next message box is answered with.
    void answer(QMessageBox::StandardButton button) { m_answers.push_back(button); }

    const std::vector<SeenBox>& boxes() const { return m_boxes; }
    const std::vector<QString>& dialogTitles() const { return m_dialogTitles; }
    size_t pendingHandlers() const { return m_handlers.size(); }
    void clear() {
        m_boxes.clear();
        m_dialogTitles.clear();
    }

private:
    void poll() {
        if (m_busy) {
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) {
            return;
        }
        m_busy = true;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            m_boxes.push_back({box->windowTitle(), box->text(), box->icon()});
            QAbstractButton* button = nullptr;
            if (!m_answers.empty()) {
                button = box->button(m_answers.front());
                m_answers.pop_front();
            }
            if (button == nullptr) {
                button = box->escapeButton();
                if (button == nullptr) {
                    button = box->defaultButton();
                }
            }
            if (button == nullptr && !box->buttons().isEmpty()) {
                button = box->buttons().front();
            }
            if (button != nullptr) {
                button->click();
            } else {
                box->done(0);
            }
        } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            m_dialogTitles.push_back(dialog->windowTitle());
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
    std::deque<QMessageBox::StandardButton> m_answers;
    std::vector<SeenBox> m_boxes;
    std::vector<QString> m_dialogTitles;
    bool m_busy = false;
};

} // namespace variablestest
