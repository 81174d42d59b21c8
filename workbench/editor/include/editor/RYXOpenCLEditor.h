// The OpenCL C source editor of one workbench tab: a plain-text editor with indentation help,
// a line-number gutter, breakpoint and profiling-point gutters, a current-line band with a
// position text, a wrapping find, and the debugger's current-line arrows.
//
// A source of megabytes takes the document seconds to take in, and a Replace All over it (or its
// Undo) as long: such edits go in slices of a few hundredths of a second, the window painting
// between them (without taking the user's input until the edit is done). A Replace All made in
// slices is still one step for Undo and Redo.
#pragma once

#include "editor/EditorGutters.h"

#include <QPlainTextEdit>
#include <QString>
#include <QTextDocument>
#include <QVector>

#include <list>
#include <vector>

class QContextMenuEvent;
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

    // The edits below return once done; a large one goes in slices meanwhile.
    // Replaces the text as setPlainText does (no history for Undo, unmodified, cursor at start).
    void setTextInSlices(const QString& text);
    // Replaces every match of `find` (any case) by `replacement`, from the start; the number of
    // matches replaced.
    int replaceAll(const QString& find, const QString& replacement);
    // Undo and Redo of the edit menu and keys: a Replace All is one step.
    void undoEdit();
    void redoEdit();
    // Puts the cursor at the start of the 1-based line (the last line past the end).
    void goToLine(int line);
    // True while such an edit goes on: the document reports each of its slices.
    bool isBulkEditing() const { return m_bulkEditing; }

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
    // An edit done in slices has ended.
    void bulkEditFinished();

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
    void contextMenuEvent(QContextMenuEvent* event) override;

private slots:
    void updateLNWWidth(int);
    void ColorCodeLine();
    void updateLNW(const QRect& rect, int dy);

private:
    bool isFirstSearch(const QString& exp, QTextDocument::FindFlags flags) const;
    void resetSearch();
    void wrapSearch(QTextDocument::FindFlags flags);
    // Undoes (or redoes) the steps of the last Replace All, from one end of it to the other.
    void stepThroughReplacement(bool back);
    // A new edit below the end of the last Replace All ends its grouping in Undo.
    void forgetBuriedReplacement();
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

    bool m_bulkEditing = false;
    // The last Replace All made of several steps of the document's history: the history's depth
    // before it and after it, and whether it is undone now.
    struct Replacement {
        bool valid = false;
        int before = 0;
        int after = 0;
        bool undone = false;
    } m_replacement;
    // Marks an edit in slices for its length.
    class BulkEdit;
};

} // namespace Zavik::OpenCL::Tools
