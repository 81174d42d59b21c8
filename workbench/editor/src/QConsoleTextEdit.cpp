#include "editor/QConsoleTextEdit.h"

#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>

namespace Zavik::OpenCL::Tools {

QConsoleTextEdit::QConsoleTextEdit(QWidget* parent) : QTextEdit(parent) {
    setAccessibleName(tr("Console"));
}

QConsoleTextEdit::~QConsoleTextEdit() = default;

void QConsoleTextEdit::emitCursorLine() {
    QString line = textCursor().block().text();
    emit doubleClickedSignal(line);
}

// The first click of the double click has already put the cursor on the line; no word is
// selected, the whole line is handed on.
void QConsoleTextEdit::mouseDoubleClickEvent(QMouseEvent*) {
    emitCursorLine();
}

// The keys that activate an item elsewhere in the window (Return, the keypad's Enter, Space, F2)
// do here what a double click does, on the line of the keyboard cursor.
void QConsoleTextEdit::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_F2:
        if (modifiers == Qt::NoModifier) {
            event->accept();
            emitCursorLine();
            return;
        }
        break;
    default:
        break;
    }
    QTextEdit::keyPressEvent(event);
}

} // namespace Zavik::OpenCL::Tools
