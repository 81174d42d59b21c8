// The source editor: indentation keys, gutters, current-line band, find and debugger lines.
#include "editor/RYXOpenCLEditor.h"

#include <QAction>
#include <QColor>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <QRect>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QWheelEvent>

#include <algorithm>

namespace Zavik::OpenCL::Tools {

namespace {

// The marker gutters share one column of this width left of the line numbers.
constexpr int kMarkerColumnWidth = 20;

// Counts spaces only, so a tab ends the indentation. The result is also the index of the first
// other character; for a blank line of spaces it equals the line's length, and mid() from there is
// empty.
int leadingSpaces(const QString& text) {
    int n = 0;
    while (n < text.size() && text.at(n) == QLatin1Char(' ')) {
        ++n;
    }
    return n;
}

// An arrow pointing right along the line whose top is `top`, in a column of width W + 1.
void drawArrow(QPainter& painter, double W, int top) {
    // The values are cut to whole pixels. For a top of 100 and W of 19, t is 109.5, the shaft lies
    // at 109 and the head spreads from 106 to 112.
    const double t = top + W / 2;
    const double c = static_cast<int>(t);
    const double above = static_cast<int>(t - 3);
    const double below = static_cast<int>(t + 3);
    QPolygonF arrow;
    // One unbroken stroke: along the shaft to the tip, back to the upper barb, down to the lower
    // barb and to the tip again.
    arrow << QPointF(3, c) << QPointF(W, c) << QPointF(W - 6, above) << QPointF(W - 6, below)
          << QPointF(W, c);
    painter.drawPolyline(arrow);
}

} // namespace

// The gutters are made first because the slots connected below, and resizeEvent(), use them
// without a null check.
RYXOpenCLEditor::RYXOpenCLEditor(QWidget* parent) : QPlainTextEdit(parent) {
    m_lineNumbers = new RYXLineNumbersWidget(this);
    m_profilingPointsWidget = new RYXILProfilingPointsWidget(this);
    m_breakPointsWidget = new RYXBreakPointsWidget(this);

    // Connected before anyone else can connect, so that the position text is current when a
    // later receiver of cursorPositionChanged() reads it.
    connect(this, &QPlainTextEdit::blockCountChanged, this, &RYXOpenCLEditor::updateLNWWidth);
    connect(this, &QPlainTextEdit::updateRequest, this, &RYXOpenCLEditor::updateLNW);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &RYXOpenCLEditor::ColorCodeLine);

    // File drops belong to the main window.
    setAcceptDrops(false);
    setAccessibleName(tr("Source code"));

    connect(m_breakPointsWidget, &RYXBreakPointsWidget::breakPointToggleRequested, this,
            &RYXOpenCLEditor::toggleBreakPoint);
    // The keyboard's way to the gutter's click: the breakpoint of the cursor's line, while the
    // gutter shows. The gutter's tip tells the key.
    auto* toggle = new QAction(tr("Toggle Breakpoint"), this);
    toggle->setShortcut(QKeySequence(Qt::Key_F8));
    // F8 acts only while this editor itself has the keyboard focus.
    toggle->setShortcutContext(Qt::WidgetShortcut);
    addAction(toggle);
    connect(toggle, &QAction::triggered, this, [this] {
        if (m_debuggerActive) {
            toggleBreakPoint(static_cast<uint>(textCursor().blockNumber() + 1));
            m_breakPointsWidget->update();
        }
    });
    m_breakPointsWidget->setToolTip(
        tr("Click a line, or press F8 on the cursor's line, to set or clear its breakpoint"));

    // Neither signal has fired yet for the empty document, so the margin, the band and the
    // position text get their first values by hand.
    updateLNWWidth(0);
    ColorCodeLine();

    // This is the width in pixels of tab characters already in a text. The Tab key does not insert
    // any: keyPressEvent() puts in m_indentWidth spaces.
    setTabStopDistance(30);
    m_indentWidth = 4;
    m_lastSearch.clear();

    connect(m_profilingPointsWidget, &RYXILProfilingPointsWidget::ProfilingPointToggleRequested,
            this, &RYXOpenCLEditor::toggleILProfilingPoint);

    // Lines count from 1, so 0 matches no line in paintMarkers() and no arrow is drawn.
    m_workItemLine = 0;
    m_workGroupLine = 0;
    m_debuggerActive = false;
    m_analyzerActive = false;

    setLineWrapMode(QPlainTextEdit::NoWrap);

    // This watches the document the editor has now. If another one were set later, the connection
    // would have to be made again, or an edit made after undoing a Replace All would no longer
    // invalidate its record.
    connect(document(), &QTextDocument::undoCommandAdded, this,
            &RYXOpenCLEditor::forgetBuriedReplacement);
}

RYXOpenCLEditor::~RYXOpenCLEditor() = default;

void RYXOpenCLEditor::wheelEvent(QWheelEvent* event) {
    QPlainTextEdit::wheelEvent(event);
}

// The width in pixels grows by 10 per digit: up to 9 lines give 20, 10 lines give 30 and 120 lines
// give 40.
int RYXOpenCLEditor::getLNWWidth() {
    m_lineCount = blockCount();
    if (m_lineCount <= 9) {
        return 20;
    }
    int digits = 0;
    for (int count = m_lineCount; count > 0; count /= 10) {
        ++digits;
    }
    return 10 + 10 * digits;
}

// The margin keeps the text clear of both columns: 120 lines need 40 for the numbers plus 20 for
// the markers, 60 in all. The argument, a block count when it comes from the signal, is ignored in
// favour of a fresh count.
void RYXOpenCLEditor::updateLNWWidth(int) {
    setViewportMargins(getLNWWidth() + kMarkerColumnWidth, 0, 0, 0);
}

void RYXOpenCLEditor::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    const QRect cr = contentsRect();
    m_lineNumbers->setGeometry(
        QRect(cr.left() + kMarkerColumnWidth, cr.top(), getLNWWidth(), cr.height()));
    // Both marker gutters get the same rectangle. That works because the debugger and the analyzer
    // are not active together, and the paint handler of an inactive one hides its gutter.
    const QRect column(cr.left(), cr.top(), kMarkerColumnWidth, cr.height());
    m_profilingPointsWidget->setGeometry(column);
    m_breakPointsWidget->setGeometry(column);
}

// Keeps the gutters in step with the text area. A scroll moves their pixels by the same distance;
// otherwise just the strip beside the changed text is painted again.
void RYXOpenCLEditor::updateLNW(const QRect& rect, int dy) {
    QWidget* gutters[] = {m_lineNumbers, m_profilingPointsWidget, m_breakPointsWidget};
    for (QWidget* gutter : gutters) {
        if (dy != 0) {
            gutter->scroll(0, dy);
        } else {
            gutter->update(0, rect.y(), gutter->width(), rect.height());
        }
    }
    // A request for the whole viewport can follow a larger change, so the margin is worked out
    // anew.
    if (rect.contains(QRect(0, 0, viewport()->width(), viewport()->height()))) {
        updateLNWWidth(0);
    }
}

void RYXOpenCLEditor::LNWPaintEvent(QPaintEvent* event) {
    QPainter painter(m_lineNumbers);
    painter.fillRect(event->rect(), QBrush(QColor(Qt::lightGray), Qt::Dense4Pattern));

    // Starts at the first visible line, so the cost depends on the lines on screen and not on the
    // size of the source. contentOffset() turns document coordinates into those of the viewport,
    // which the gutter shares vertically.
    QTextBlock block = firstVisibleBlock();
    int number = block.blockNumber();
    int top = static_cast<int>(blockBoundingGeometry(block).translated(contentOffset()).top());
    int bottom = top + static_cast<int>(blockBoundingRect(block).height());
    const int lineHeight = fontMetrics().height();

    while (block.isValid() && top <= event->rect().bottom()) {
        // Lines above the area to be painted are passed over without drawing, but still counted,
        // so the numbers further down stay right.
        if (block.isVisible() && bottom >= event->rect().top()) {
            painter.setPen(Qt::black);
            painter.drawText(0, top, m_lineNumbers->width(), lineHeight, Qt::AlignRight,
                             QString::number(number + 1));
        }
        block = block.next();
        top = bottom;
        bottom = top + static_cast<int>(blockBoundingRect(block).height());
        ++number;
    }
}

void RYXOpenCLEditor::ColorCodeLine() {
    QTextEdit::ExtraSelection selection;
    selection.format.setBackground(QColor(Qt::lightGray));
    selection.format.setProperty(QTextFormat::FullWidthSelection, true);
    selection.cursor = textCursor();
    // Without this, selected text would be part of the band; it is meant to mark only the line of
    // the cursor. setExtraSelections() then replaces the previous list, which removes the old
    // band.
    selection.cursor.clearSelection();
    setExtraSelections({selection});

    const QTextCursor cursor = textCursor();
    // arg() fills the lowest marker first, so the line goes into %0 and the column into %1. With
    // the cursor at position 57, in the third block starting at 50, the text reads Ln 3 and Col 8.
    m_positionText = QStringLiteral("Ln %0    Col %1")
                         .arg(cursor.blockNumber() + 1)
                         .arg(cursor.position() - cursor.block().position() + 1);
}

void RYXOpenCLEditor::keyPressEvent(QKeyEvent* event) {
    // Tab is text here: Ctrl+Tab and Ctrl+Shift+Tab move the keyboard focus on and back, past
    // the editor's own refusal to give it up while it is editable.
    if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) &&
        (event->modifiers() & Qt::ControlModifier)) {
        // Shift+Tab can arrive as Backtab or as Tab with the Shift modifier; both mean backwards,
        // so forwards needs the Tab key without Shift.
        QAbstractScrollArea::focusNextPrevChild(event->key() == Qt::Key_Tab &&
                                                !(event->modifiers() & Qt::ShiftModifier));
        return;
    }
    // Undo and Redo are caught before the base class sees them. Its own undo would take back a
    // single slice of a Replace All instead of the whole.
    if (event->matches(QKeySequence::Undo)) {
        undoEdit();
        return;
    }
    if (event->matches(QKeySequence::Redo)) {
        redoEdit();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Tab:
        insertPlainText(QString(m_indentWidth, QLatin1Char(' ')));
        return;

    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // Read before the key is passed on, because afterwards the cursor is on the new line. The
        // whole line counts, including what stands right of the cursor. A line with 4 leading
        // spaces that ends in an opening brace gives the next one 8; a space after the brace
        // prevents the extra level.
        const QString line = textCursor().block().text();
        int indent = leadingSpaces(line);
        if (line.mid(indent).endsWith(QLatin1Char('{'))) {
            indent += m_indentWidth;
        }
        QPlainTextEdit::keyPressEvent(event);
        insertPlainText(QString(indent, QLatin1Char(' ')));
        return;
    }

    case Qt::Key_BraceRight: {
        const QString line = textCursor().block().text();
        // A line that already has an opening brace, as in an initialiser on one line, gets its
        // closing brace with no change to the spacing.
        if (line.contains(QLatin1Char('{'))) {
            break;
        }
        const int indent = leadingSpaces(line);
        if (!line.mid(indent).trimmed().isEmpty()) {
            // Beside other text the brace is preceded by one level less than the line's
            // indentation: 8 leading spaces give 4. The lower limit of 0 covers lines indented by
            // less than one level.
            insertPlainText(QString(std::max(indent - m_indentWidth, 0), QLatin1Char(' ')));
        } else {
            // A blank line loses up to one indent level before the brace. The deletions never
            // reach past the start of the line, so a brace typed with the cursor at the left
            // of a blank line cannot eat the line above.
            int spaces = static_cast<int>(line.count(QLatin1Char(' ')));
            spaces = std::min(spaces, m_indentWidth);
            QTextCursor cursor = textCursor();
            // With 8 blanks and the cursor at column 3, the first limit gives 4 and this one 3, so
            // the deletions end at the start of the line.
            spaces = std::min(spaces, cursor.positionInBlock());
            for (int i = 0; i < spaces; ++i) {
                cursor.deletePreviousChar();
            }
            // textCursor() returned a copy, so the editor has to be given the moved cursor before
            // the base class inserts the brace there.
            setTextCursor(cursor);
        }
        break;
    }

    default:
        break;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// A change of the flags, such as the direction, counts as a new search just as a change of the
// text does.
bool RYXOpenCLEditor::isFirstSearch(const QString& exp, QTextDocument::FindFlags flags) const {
    return exp != m_lastSearch || static_cast<int>(flags) != m_lastSearchFlags;
}

// Makes the next call of findExp() a first search: it refuses an empty text, so whatever it
// accepts differs from the one stored here.
void RYXOpenCLEditor::resetSearch() {
    m_lastSearch = QString();
    m_lastSearchFlags = 0;
    m_firstMatch = -1;
    m_wrapped = false;
}

// Moves the cursor to the end the search comes from: the start of the text, or its end when
// searching backwards.
void RYXOpenCLEditor::wrapSearch(QTextDocument::FindFlags flags) {
    QTextCursor cursor = textCursor();
    if (flags.testFlag(QTextDocument::FindBackward)) {
        cursor.setPosition(static_cast<int>(document()->toPlainText().size()));
    } else {
        cursor.setPosition(0);
    }
    setTextCursor(cursor);
    m_wrapped = true;
}

// Goes through the matches in a circle, one per call. The first call for a text remembers where
// its match lies; later calls go on from the cursor, wrap once at the end and report when that
// first match comes round again.
bool RYXOpenCLEditor::findExp(const QString& exp, QTextDocument::FindFlags flags) {
    if (exp.isEmpty()) {
        return false;
    }
    m_searchStart = textCursor().position();

    if (isFirstSearch(exp, flags)) {
        m_lastSearch = exp;
        m_lastSearchFlags = static_cast<int>(flags);
        if (!find(exp, flags)) {
            wrapSearch(flags);
            if (!find(exp, flags)) {
                resetSearch();
                // The wrap has moved the cursor, so it goes back to where it was before the
                // search. Only the position returns, not a selection.
                QTextCursor cursor = textCursor();
                cursor.setPosition(m_searchStart);
                setTextCursor(cursor);
                QMessageBox::warning(this, tr("Message"), tr("Exp not found in document"));
                return false;
            }
        }
        m_firstMatch = textCursor().position();
        // A wrap made to reach the first match does not count. From position 500 with matches at
        // 10 and 200, the first call wraps to 10, the second finds 200 and the third must be free
        // to wrap once more to get back to 10.
        m_wrapped = false;
        return true;
    }

    if (!find(exp, flags)) {
        if (m_wrapped) {
            return false;
        }
        wrapSearch(flags);
        if (!find(exp, flags)) {
            return false;
        }
    }
    // The match is still selected and true is returned. After the reset, the same search starts a
    // new round from here. A text with a single match gets the message on the second call.
    if (textCursor().position() == m_firstMatch) {
        resetSearch();
        QMessageBox::information(this, tr("Message"),
                                 tr("Find reached the starting point of the search."));
    }
    return true;
}

// Analyzer and debugger exclude each other: switching one on switches the other off, but switching
// one off does not start the other. Nothing is hidden here; a gutter that has become inactive
// hides itself in its paint handler.
void RYXOpenCLEditor::setAnalyzerActive(bool on) {
    const bool was = m_analyzerActive;
    m_analyzerActive = on;
    if (on) {
        m_debuggerActive = false;
    }
    if (on && !was) {
        m_profilingPointsWidget->show();
        m_profilingPointsWidget->repaint();
    }
}

void RYXOpenCLEditor::setDebbugerActive(bool on) {
    const bool was = m_debuggerActive;
    m_debuggerActive = on;
    if (on) {
        m_analyzerActive = false;
    }
    // Only the change from off to on shows the gutter, so repeated calls cost no extra painting.
    if (on && !was) {
        m_breakPointsWidget->show();
        m_breakPointsWidget->repaint();
    }
}

int RYXOpenCLEditor::getBlockAt(int y) {
    QTextBlock block = firstVisibleBlock();
    int n = block.blockNumber();
    const int top =
        static_cast<int>(blockBoundingGeometry(block).translated(contentOffset()).top());
    int bottom = top + static_cast<int>(blockBoundingRect(block).height());
    if (!block.isValid() || top > y) {
        return n;
    }
    for (;;) {
        ++n;
        block = block.next();
        if (!block.isValid() || y < bottom) {
            return n;
        }
        bottom += static_cast<int>(blockBoundingRect(block).height());
    }
}

// Record 0 stands for no line: a click in the margin above the first line must not hand the
// debugger a breakpoint on a line that does not exist.
void RYXOpenCLEditor::toggleBreakPoint(uint line) {
    if (line == 0 || line >= static_cast<uint>(m_breakPoints.size())) {
        return;
    }
    RYXBreakPoint& record = m_breakPoints[static_cast<int>(line)];
    // The record changes before the signal goes out, so a receiver that asks the editor already
    // sees the new state.
    record.set = !record.set;
    emit breakPointChanged(line, record.set);
}

void RYXOpenCLEditor::toggleILProfilingPoint(int line) {
    // The range is tested before the record is read, and a line without a valid profiling point is
    // left alone without a signal.
    if (line < 1 || line >= m_profilingPoints.size() || !m_profilingPoints[line].valid) {
        return;
    }
    RYXILProfilingPoint& record = m_profilingPoints[line];
    record.active = !record.active;
    emit ILProfilingPointChanged(line, record.active);
}

// The index in the list is the line number, so entry 0 is a filler for the line that does not
// exist. All breakpoints set before are dropped; setBreakPoints() has to come after this call, as
// it ignores lines without a record.
void RYXOpenCLEditor::createValidBreakPoints(const std::vector<bool>& lines) {
    m_breakPoints.clear();
    m_breakPoints.reserve(static_cast<int>(lines.size()));
    for (bool valid : lines) {
        m_breakPoints.append(RYXBreakPoint{false, valid});
    }
    repaint();
}

void RYXOpenCLEditor::clearBreakPoints() {
    m_breakPoints.clear();
    repaint();
}

// Adds to the breakpoints already set and clears none. breakPointChanged() is not emitted, unlike
// when the user toggles a line.
void RYXOpenCLEditor::setBreakPoints(const std::list<uint>& lines) {
    for (uint line : lines) {
        if (line < static_cast<uint>(m_breakPoints.size())) {
            m_breakPoints[static_cast<int>(line)].set = true;
        }
    }
    repaint();
}

// The cursor does not move here: BPWPaintEvent() notices the new line when the gutter is painted
// and goes there.
void RYXOpenCLEditor::setWorkItemLineNumber(int line) {
    m_workItemLine = line;
    repaint();
}

void RYXOpenCLEditor::setWorkGroupLineNumber(int line) {
    m_workGroupLine = line;
    repaint();
}

// Shared by both marker gutters. markerAt tells for a line whether it has a marker and whether
// that is on; it is called only for lines from 1 up to below recordCount, so it may index its
// records directly.
template <typename MarkerAt>
void RYXOpenCLEditor::paintMarkers(QWidget* gutter, QPaintEvent* event, int recordCount,
                                   MarkerAt markerAt, bool withArrows) {
    QPainter painter(gutter);
    painter.fillRect(event->rect(), QColor(Qt::lightGray));
    painter.setRenderHint(QPainter::Antialiasing);

    QTextBlock block = firstVisibleBlock();
    int top = static_cast<int>(blockBoundingGeometry(block).translated(contentOffset()).top());
    int bottom = top + static_cast<int>(blockBoundingRect(block).height());
    int line = block.blockNumber() + 1;

    // For a gutter 20 wide, W is 19, r is 9.5 and m is 7.6: the circle starts 1.9 from the left
    // and from the line's top and is 15.2 across.
    const double W = gutter->width() - 1;
    const double r = W / 2;
    const double m = 0.8 * r;

    while (block.isValid() && top <= event->rect().bottom() && line < recordCount) {
        if (block.isVisible() && bottom >= event->rect().top()) {
            const MarkerLine marker = markerAt(line);
            if (marker.valid) {
                painter.setPen(QColor(Qt::red));
                // A filled circle is a marker that is on, an outline one that could be switched
                // on.
                painter.setBrush(marker.on ? QBrush(QColor(Qt::red)) : QBrush(Qt::NoBrush));
                painter.drawEllipse(QRectF(r - m, top + r - m, 2 * m, 2 * m));
            }
            if (withArrows) {
                painter.setBrush(Qt::NoBrush);
                // The wide blue arrow comes before the narrow yellow one, so both can be seen when
                // work group and work item are on the same line.
                if (line == m_workGroupLine) {
                    painter.setPen(
                        QPen(QColor(Qt::blue), 6, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
                    drawArrow(painter, W, top);
                }
                if (line == m_workItemLine) {
                    painter.setPen(
                        QPen(QColor(Qt::yellow), 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
                    drawArrow(painter, W, top);
                }
            }
        }
        block = block.next();
        top = bottom;
        bottom = top + static_cast<int>(blockBoundingRect(block).height());
        ++line;
    }
}

void RYXOpenCLEditor::BPWPaintEvent(QPaintEvent* event) {
    if (!m_debuggerActive) {
        m_breakPointsWidget->hide();
        return;
    }
    m_breakPointsWidget->show();

    // The cursor follows the debugger: at most one changed line per paint, the work item first.
    if (m_workItemLine != m_followedWorkItemLine) {
        goToLine(m_workItemLine);
        // Remembering the line lets the user move the cursor away afterwards; later paints do not
        // pull it back until the debugger reports another line.
        m_followedWorkItemLine = m_workItemLine;
    } else if (m_workGroupLine != m_followedWorkGroupLine) {
        goToLine(m_workGroupLine);
        m_followedWorkGroupLine = m_workGroupLine;
    }

    paintMarkers(
        m_breakPointsWidget, event, static_cast<int>(m_breakPoints.size()),
        [this](int line) {
            return MarkerLine{m_breakPoints[line].valid, m_breakPoints[line].set};
        },
        true);
}

// The analyzer's gutter draws its circles the same way but has no arrows and does not move the
// cursor.
void RYXOpenCLEditor::ILPPWPaintEvent(QPaintEvent* event) {
    if (!m_analyzerActive) {
        m_profilingPointsWidget->hide();
        return;
    }
    m_profilingPointsWidget->show();
    paintMarkers(
        m_profilingPointsWidget, event, static_cast<int>(m_profilingPoints.size()),
        [this](int line) {
            return MarkerLine{m_profilingPoints[line].valid, m_profilingPoints[line].active};
        },
        false);
}

} // namespace Zavik::OpenCL::Tools
