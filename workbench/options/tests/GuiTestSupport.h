// GuiTestSupport.h - what the dialog tests share: a driver for the modal windows a dialog opens
// (message boxes, file dialogs, nested dialogs), a finder of widgets by their visible text, and
// the sandboxed program search path that keeps every test away from the system's adb.
#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Readable texts in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace optionstest {

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
};

// Answers every modal window that opens while it lives: message boxes are recorded and closed
// with their default answer; any other dialog is handed to the next queued handler (in order),
// or rejected when none is queued.
class ModalDriver : public QObject {
public:
    using Handler = std::function<void(QDialog*)>;

    ModalDriver() {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start();
    }

    void queue(Handler handler) { m_handlers.push_back(std::move(handler)); }

    // Chooses `paths` in the next file dialog (all in one directory), or cancels it when empty.
    void queueFiles(const QStringList& paths, QString* seenTitle = nullptr);

    const std::vector<SeenBox>& boxes() const { return m_boxes; }
    std::vector<QString> dialogTitles() const { return m_dialogTitles; }
    size_t pendingHandlers() const { return m_handlers.size(); }
    void clear() { m_boxes.clear(); }

private:
    void poll();

    QTimer m_timer;
    std::deque<Handler> m_handlers;
    std::vector<SeenBox> m_boxes;
    std::vector<QString> m_dialogTitles;
    bool m_busy = false;
};

// The first child of `root` of type W whose text() is `text`, or null.
template <class W> W* FindByText(QWidget* root, const QString& text) {
    for (W* widget : root->findChildren<W*>()) {
        if (widget->text() == text) {
            return widget;
        }
    }
    return nullptr;
}

template <class W> W* FindByName(QWidget* root, const QString& name) {
    return root->findChild<W*>(name);
}

// A fresh directory under the test's home, removed by the caller.
std::string MakeTempDir(const char* stem);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// The program search path of the tests: one directory of the test only. InstallAdb puts a
// link named "adb" to the simulated adb in it; RemoveAdb takes it away.
const std::string& SandboxBinDir();
std::string InstallAdb();
void RemoveAdb();

} // namespace optionstest
