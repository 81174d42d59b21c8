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

// What every gutter does alike: it is as wide as the line numbers say, and turning the wheel
// over it scrolls the text.
class RYXEditorGutter : public QWidget {
    Q_OBJECT
public:
    explicit RYXEditorGutter(RYXOpenCLEditor* editor);
    ~RYXEditorGutter() override;

    QSize sizeHint() const override;

protected:
    void wheelEvent(QWheelEvent* event) override;

    RYXOpenCLEditor* m_editor;
};

class RYXLineNumbersWidget : public RYXEditorGutter {
    Q_OBJECT
public:
    explicit RYXLineNumbersWidget(RYXOpenCLEditor* editor);
    ~RYXLineNumbersWidget() override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A marker gutter: a left-button release asks for the marker of the line under the mouse to
// be toggled, and the gutter repaints at once.
class RYXMarkerGutter : public RYXEditorGutter {
    Q_OBJECT
public:
    explicit RYXMarkerGutter(RYXOpenCLEditor* editor);
    ~RYXMarkerGutter() override;

protected:
    void mouseReleaseEvent(QMouseEvent* mev) override;
    virtual void requestToggle(int line) = 0;
};

class RYXBreakPointsWidget : public RYXMarkerGutter {
    Q_OBJECT
public:
    explicit RYXBreakPointsWidget(RYXOpenCLEditor* editor);
    ~RYXBreakPointsWidget() override;

signals:
    void breakPointToggleRequested(unsigned int line);

protected:
    void requestToggle(int line) override;
    void paintEvent(QPaintEvent* event) override;
};

class RYXILProfilingPointsWidget : public RYXMarkerGutter {
    Q_OBJECT
public:
    explicit RYXILProfilingPointsWidget(RYXOpenCLEditor* editor);
    ~RYXILProfilingPointsWidget() override;

signals:
    void ProfilingPointToggleRequested(int line);

protected:
    void requestToggle(int line) override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace Zavik::OpenCL::Tools
