// Colours OpenCL C source: an ordered list of pattern rules per line, then block comments,
// which may run over several lines.
#pragma once

#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QVector>

class QTextDocument;

namespace Zavik::OpenCL::Tools {

class RYXHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit RYXHighlighter(QTextDocument* parent);
    ~RYXHighlighter() override;

protected:
    void highlightBlock(const QString& text) override;

private:
    struct HighlightingRule {
        QRegularExpression pattern;
        QTextCharFormat format;
    };

    // The rules every highlighter applies, in order.
    static const QVector<HighlightingRule>& sharedRules();

    QRegularExpression m_commentStart;
    QRegularExpression m_commentEnd;
    QTextCharFormat m_blockCommentFormat;
};

} // namespace Zavik::OpenCL::Tools
