// The build console: a text view whose double-clicked line goes to the main window, which
// jumps to the source position named in it.
#pragma once

#include <QTextEdit>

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
};

} // namespace Zavik::OpenCL::Tools
