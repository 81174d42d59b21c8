// The OpenCL C source editor of one workbench tab: a plain-text editor with indentation help,
// a line-number gutter, breakpoint and profiling-point gutters, a current-line band with a
// position text, a wrapping find, and the debugger's current-line arrows.
#pragma once

#include "editor/EditorGutters.h"

#include <QPlainTextEdit>
#include <QString>
#include <QTextDocument>
#include <QVector>

#include <list>
#include <vector>

class QKeyEvent;
class QPaintEvent;
class QRect;
class QResizeEvent;
class QWheelEvent;

namespace Zavik::OpenCL::Tools {

class RYXOpenCLEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit RYXOpenCLEditor(QWidget* parent = nullptr);
    ~RYXOpenCLEditor() override;

    // Public so that the gutters can pass the wheel on: turning it over a gutter scrolls the text.
    void wheelEvent(QWheelEvent* event) override;

    // Selects the next match of exp, wrapping once around the document; tells the user when
    // nothing matches and when the search has come back to its first match.
    bool findExp(const QString& exp, QTextDocument::FindFlags flags);

    int getMaxLineNumber() const { return m_lineCount; }
    // Width of the line-number gutter for the current line count, which it also refreshes.
    int getLNWWidth();

    void setAnalyzerActive(bool on);
    void setDebbugerActive(bool on);

    // 1-based line under a vertical position of the gutters.
    int getBlockAt(int y);

    void LNWPaintEvent(QPaintEvent* event);
    void BPWPaintEvent(QPaintEvent* event);
    void ILPPWPaintEvent(QPaintEvent* event);

    // "Ln <line>    Col <column>" of the cursor, refreshed on every cursor move.
    const QString& getPositionText() const { return m_positionText; }

    const QVector<RYXBreakPoint>& breakPoints() const { return m_breakPoints; }
    bool isDebuggerActive() const { return m_debuggerActive; }
    bool isAnalyzerActive() const { return m_analyzerActive; }

signals:
    void ILProfilingPointChanged(int line, bool state);
    void breakPointChanged(uint line, bool state);

public slots:
    void toggleILProfilingPoint(int line);
    void createValidBreakPoints(const std::vector<bool>& lines);
    void clearBreakPoints();
    void setBreakPoints(const std::list<uint>& lines);
    void toggleBreakPoint(uint line);
    void setWorkItemLineNumber(int line);
    void setWorkGroupLineNumber(int line);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void updateLNWWidth(int);
    void ColorCodeLine();
    void updateLNW(const QRect& rect, int dy);

private:
    bool isFirstSearch(const QString& exp, QTextDocument::FindFlags flags) const;
    void resetSearch();
    void wrapSearch(QTextDocument::FindFlags flags);
    void moveCursorToLine(int line);
    // The painting both marker gutters share: background, then one circle per line that may
    // hold a marker (filled while it is on), then the debugger's arrows where asked for.
    struct MarkerLine {
        bool valid;
        bool on;
    };
    template <typename MarkerAt>
    void paintMarkers(QWidget* gutter, QPaintEvent* event, int recordCount, MarkerAt markerAt,
                      bool withArrows);

    RYXLineNumbersWidget* m_lineNumbers;
    RYXILProfilingPointsWidget* m_profilingPointsWidget;
    RYXBreakPointsWidget* m_breakPointsWidget;
    int m_lineCount = 1;
    QVector<RYXBreakPoint> m_breakPoints;
    int m_searchStart = 0;
    int m_firstMatch = -1;
    QString m_lastSearch;
    QString m_positionText;
    int m_lastSearchFlags = 0;
    bool m_wrapped = false;
    int m_indentWidth = 4;
    QVector<RYXILProfilingPoint> m_profilingPoints;
    int m_workItemLine = 0;
    int m_workGroupLine = 0;
    int m_followedWorkItemLine = 0;
    int m_followedWorkGroupLine = 0;
    bool m_debuggerActive = false;
    bool m_analyzerActive = false;
};

} // namespace Zavik::OpenCL::Tools
