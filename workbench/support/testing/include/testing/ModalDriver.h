// ModalDriver.h - answers the modal windows a widget test opens. Every message box is recorded
// and answered with the next queued button (or, when none is queued, its escape, default or
// first button); a progress dialog is left to close by itself (closing one stops what it shows);
// every other dialog goes to the next queued handler, or is rejected. A box opened by what a
// handler does is answered too, while the handler waits for it. Handlers
// still queued when the driver ends fail the test: the dialog they were meant for never came.
// Answers may be queued to spare (as many "No" as questions could come).
#pragma once

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <vector>

namespace workbenchtest {

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    // The button that Return presses as the box is shown (empty when none).
    QString defaultButton;
};

class ModalDriver : public QObject {
public:
    using Handler = std::function<void(QDialog*)>;

    ModalDriver();
    ~ModalDriver() override;

    // The next dialog that is not a message box.
    void queue(Handler handler) { m_handlers.push_back(std::move(handler)); }
    // Chooses `paths` in the next file dialog (all in one directory), or cancels it when empty;
    // the dialog's title goes to `seenTitle` when given.
    void queueFiles(const QStringList& paths, QString* seenTitle = nullptr);
    // The button the next message box is answered with (its fallback when the box lacks it).
    void answer(QMessageBox::StandardButton button) { m_answers.push_back(button); }
    // Every message box from now on must be a plain notice: one button, OK.
    void expectNoticesOnly() { m_noticesOnly = true; }

    const std::vector<SeenBox>& boxes() const { return m_boxes; }
    const std::vector<QString>& dialogTitles() const { return m_dialogTitles; }
    size_t pendingHandlers() const { return m_handlers.size(); }
    void clear() {
        m_boxes.clear();
        m_dialogTitles.clear();
    }

private:
    void poll();
    void answerBox(QMessageBox* box);

    QTimer m_timer;
    QTimer m_boxTimer;
    std::deque<Handler> m_handlers;
    std::deque<QMessageBox::StandardButton> m_answers;
    std::vector<SeenBox> m_boxes;
    std::vector<QString> m_dialogTitles;
    bool m_noticesOnly = false;
    bool m_busy = false;
};

// Runs `action`, pressing OK on every message box it opens (each must be a notice with OK
// alone); returns the boxes in order.
std::vector<SeenBox> AnswerNotices(const std::function<void()>& action);

} // namespace workbenchtest
