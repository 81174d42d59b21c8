// The build console: a read-only text view whose chosen line (a double click, or Return, Enter,
// Space or F2 on the keyboard cursor's line) goes to the main window, which jumps to the source
// position named in it.
#pragma once

#include <QTextEdit>

class QKeyEvent;
class QMouseEvent;

namespace Zavik::OpenCL::Tools {

class QConsoleTextEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit QConsoleTextEdit(QWidget* parent = nullptr);
    ~QConsoleTextEdit() override;

signals:
    void doubleClickedSignal(QString& line);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void emitCursorLine();
};

} // namespace Zavik::OpenCL::Tools
