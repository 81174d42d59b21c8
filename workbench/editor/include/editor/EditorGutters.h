// The thin widgets that sit left of the editor's text: the line numbers and the two marker
// gutters. They keep no state; sizes, painting and toggling belong to the editor.
#pragma once

#include <QWidget>

class QMouseEvent;
class QPaintEvent;
class QWheelEvent;

namespace Zavik::OpenCL::Tools {

class RYXOpenCLEditor;

// One breakpoint record per source line; index n of the editor's list is the 1-based line n.
struct RYXBreakPoint {
    bool set = false;
    bool valid = false;
};

// One profiling-point record per source line, indexed like the breakpoint records.
struct RYXILProfilingPoint {
    bool active = false;
    bool valid = false;
};

class RYXLineNumbersWidget : public QWidget {
    Q_OBJECT
public:
    explicit RYXLineNumbersWidget(RYXOpenCLEditor* editor);
    ~RYXLineNumbersWidget() override;

    QSize sizeHint() const override;

protected:
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    RYXOpenCLEditor* m_editor;
};

class RYXBreakPointsWidget : public QWidget {
    Q_OBJECT
public:
    explicit RYXBreakPointsWidget(RYXOpenCLEditor* editor);
    ~RYXBreakPointsWidget() override;

    QSize sizeHint() const override;

signals:
    void breakPointToggleRequested(unsigned int line);

protected:
    void mouseReleaseEvent(QMouseEvent* mev) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    RYXOpenCLEditor* m_editor;
};

class RYXILProfilingPointsWidget : public QWidget {
    Q_OBJECT
public:
    explicit RYXILProfilingPointsWidget(RYXOpenCLEditor* editor);
    ~RYXILProfilingPointsWidget() override;

    QSize sizeHint() const override;

signals:
    void ProfilingPointToggleRequested(int line);

protected:
    void mouseReleaseEvent(QMouseEvent* mev) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    RYXOpenCLEditor* m_editor;
};

} // namespace Zavik::OpenCL::Tools
