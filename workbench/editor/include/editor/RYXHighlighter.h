// Colours OpenCL C source: an ordered list of pattern rules per line, then block comments,
// which may run over several lines.
//
// Colouring a line takes some microseconds, and one change can call for every line of a large
// source (a "/*" typed above 200,000 lines). The lines one change calls for are coloured for a
// short while only: the lines left keep their colours until the highlighter comes back to them,
// a short while in each later turn of the event loop, so that the window answers meanwhile.
#pragma once

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QVector>

class QTextDocument;

namespace Zavik::OpenCL::Tools {

class RYXHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit RYXHighlighter(QTextDocument* parent);
    ~RYXHighlighter() override;

    // True while the highlighter colours lines it had left for later: the document then reports
    // changes of colours, not of text.
    bool isCatchingUp() const { return m_catchingUp; }
    // Whether lines wait for their colours.
    bool hasWaitingLines() const { return m_waiting; }

    // The time the highlighter colours lines for one change (or one later turn), at most.
    static constexpr qint64 kPassBudgetNs = 20'000'000;

protected:
    void highlightBlock(const QString& text) override;

private:
    // The rules and block comments on one line.
    void colour(const QString& text);
    // Leaves the current line as it is (colours and state) for a later turn.
    void leaveForLater();
    // A change of the text begins a new pass, with a time of its own.
    void beginPass();
    // Colours the lines left for later, for one pass's time, and comes back on the next turn
    // while lines are left.
    void catchUp();

    struct HighlightingRule {
        QRegularExpression pattern;
        QTextCharFormat format;
    };

    // The rules every highlighter applies, in order.
    static const QVector<HighlightingRule>& sharedRules();

    QRegularExpression m_commentStart;
    QRegularExpression m_commentEnd;
    QTextCharFormat m_blockCommentFormat;

    // The time spent colouring in this pass, and the revision of the text it colours.
    qint64 m_passSpentNs = 0;
    int m_passRevision = -1;
    bool m_catchUpPosted = false;
    // The lines left for later lie from the line at m_firstWaiting to the line at m_lastWaiting
    // (cursors follow the edits around them).
    bool m_waiting = false;
    QTextCursor m_firstWaiting;
    QTextCursor m_lastWaiting;
    bool m_catchingUp = false;
};

} // namespace Zavik::OpenCL::Tools
