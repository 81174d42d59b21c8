// The gutters only forward their events to the editor that owns them.
#include "editor/EditorGutters.h"

#include "editor/RYXOpenCLEditor.h"

#include <QMouseEvent>

namespace Zavik::OpenCL::Tools {

RYXLineNumbersWidget::RYXLineNumbersWidget(RYXOpenCLEditor* editor)
    : QWidget(editor), m_editor(editor) {}

RYXLineNumbersWidget::~RYXLineNumbersWidget() = default;

QSize RYXLineNumbersWidget::sizeHint() const {
    return QSize(m_editor->getLNWWidth(), 0);
}

void RYXLineNumbersWidget::wheelEvent(QWheelEvent* event) {
    m_editor->wheelEvent(event);
}

void RYXLineNumbersWidget::paintEvent(QPaintEvent* event) {
    m_editor->LNWPaintEvent(event);
}

RYXBreakPointsWidget::RYXBreakPointsWidget(RYXOpenCLEditor* editor)
    : QWidget(editor), m_editor(editor) {}

RYXBreakPointsWidget::~RYXBreakPointsWidget() = default;

QSize RYXBreakPointsWidget::sizeHint() const {
    return QSize(m_editor->getLNWWidth(), 0);
}

void RYXBreakPointsWidget::mouseReleaseEvent(QMouseEvent* mev) {
    if (mev->button() != Qt::LeftButton) {
        return;
    }
    const int line = m_editor->getBlockAt(static_cast<int>(mev->position().y()));
    emit breakPointToggleRequested(static_cast<unsigned int>(line));
    repaint();
}

void RYXBreakPointsWidget::wheelEvent(QWheelEvent* event) {
    m_editor->wheelEvent(event);
}

void RYXBreakPointsWidget::paintEvent(QPaintEvent* event) {
    m_editor->BPWPaintEvent(event);
}

RYXILProfilingPointsWidget::RYXILProfilingPointsWidget(RYXOpenCLEditor* editor)
    : QWidget(editor), m_editor(editor) {}

RYXILProfilingPointsWidget::~RYXILProfilingPointsWidget() = default;

QSize RYXILProfilingPointsWidget::sizeHint() const {
    return QSize(m_editor->getLNWWidth(), 0);
}

void RYXILProfilingPointsWidget::mouseReleaseEvent(QMouseEvent* mev) {
    if (mev->button() != Qt::LeftButton) {
        return;
    }
    emit ProfilingPointToggleRequested(m_editor->getBlockAt(static_cast<int>(mev->position().y())));
    repaint();
}

void RYXILProfilingPointsWidget::wheelEvent(QWheelEvent* event) {
    m_editor->wheelEvent(event);
}

void RYXILProfilingPointsWidget::paintEvent(QPaintEvent* event) {
    m_editor->ILPPWPaintEvent(event);
}

} // namespace Zavik::OpenCL::Tools
