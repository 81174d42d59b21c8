#include "editor/QConsoleTextEdit.h"

#include <QTextBlock>
#include <QTextCursor>

namespace Zavik::OpenCL::Tools {

QConsoleTextEdit::QConsoleTextEdit(QWidget* parent) : QTextEdit(parent) {
    setAccessibleName(tr("Console"));
}

QConsoleTextEdit::~QConsoleTextEdit() = default;

// The first click of the double click has already put the cursor on the line; no word is
// selected, the whole line is handed on.
void QConsoleTextEdit::mouseDoubleClickEvent(QMouseEvent*) {
    QString line = textCursor().block().text();
    emit doubleClickedSignal(line);
}

} // namespace Zavik::OpenCL::Tools
