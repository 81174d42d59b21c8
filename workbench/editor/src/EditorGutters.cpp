// The gutters only forward their events to the editor that owns them.
#include "editor/EditorGutters.h"

#include "editor/RYXOpenCLEditor.h"

#include <QMouseEvent>

namespace Zavik::OpenCL::Tools {

// Passes gutter events to the editor, which does the measuring, scrolling and painting. A click
// takes a longer path: the marker gutter asks the editor which line was hit, and the subclass's
// requestToggle turns that line into its own signal. The gutters change no marker record
// themselves.
RYXEditorGutter::RYXEditorGutter(RYXOpenCLEditor* editor) : QWidget(editor), m_editor(editor) {}

RYXEditorGutter::~RYXEditorGutter() = default;

QSize RYXEditorGutter::sizeHint() const {
    // Asking for the width also refreshes the editor's line count, so this const call has an
    // effect outside the gutter.
    return QSize(m_editor->getLNWWidth(), 0);
}

void RYXEditorGutter::wheelEvent(QWheelEvent* event) {
    m_editor->wheelEvent(event);
}

RYXLineNumbersWidget::RYXLineNumbersWidget(RYXOpenCLEditor* editor) : RYXEditorGutter(editor) {}

RYXLineNumbersWidget::~RYXLineNumbersWidget() = default;

void RYXLineNumbersWidget::paintEvent(QPaintEvent* event) {
    m_editor->LNWPaintEvent(event);
}

RYXMarkerGutter::RYXMarkerGutter(RYXOpenCLEditor* editor) : RYXEditorGutter(editor) {}

RYXMarkerGutter::~RYXMarkerGutter() = default;

// Other buttons do nothing, and the release is not handed on either.
void RYXMarkerGutter::mouseReleaseEvent(QMouseEvent* mev) {
    if (mev->button() != Qt::LeftButton) {
        return;
    }
    // The cast drops the fraction, so a release at y 37.8 looks up 37. The toggle goes before
    // repaint(), which paints at once and would otherwise show the old marker.
    requestToggle(m_editor->getBlockAt(static_cast<int>(mev->position().y())));
    repaint();
}

RYXBreakPointsWidget::RYXBreakPointsWidget(RYXOpenCLEditor* editor) : RYXMarkerGutter(editor) {}

RYXBreakPointsWidget::~RYXBreakPointsWidget() = default;

void RYXBreakPointsWidget::requestToggle(int line) {
    emit breakPointToggleRequested(static_cast<unsigned int>(line));
}

void RYXBreakPointsWidget::paintEvent(QPaintEvent* event) {
    m_editor->BPWPaintEvent(event);
}

RYXILProfilingPointsWidget::RYXILProfilingPointsWidget(RYXOpenCLEditor* editor)
    : RYXMarkerGutter(editor) {}

RYXILProfilingPointsWidget::~RYXILProfilingPointsWidget() = default;

void RYXILProfilingPointsWidget::requestToggle(int line) {
    emit ProfilingPointToggleRequested(line);
}

void RYXILProfilingPointsWidget::paintEvent(QPaintEvent* event) {
    m_editor->ILPPWPaintEvent(event);
}

} // namespace Zavik::OpenCL::Tools
