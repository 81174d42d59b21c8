// What the editor tests share: one application object for the whole run, a message handler that
// fails the running test on a broken signal or slot, and a helper that answers message boxes.
#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace editor_test {

struct SeenBox {
    QString title;
    QString text;
    int icon; // QMessageBox::Icon
};

// Runs `action` and presses OK on every message box it opens; returns the boxes in order.
std::vector<SeenBox> AnswerMessageBoxes(const std::function<void()>& action);

} // namespace editor_test

// Readable QString values in test failures.
#include <ostream>
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
