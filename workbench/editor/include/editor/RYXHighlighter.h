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

    void addWordGroup(const QStringList& words, const QColor& colour, int weight);

    QVector<HighlightingRule> m_rules;
    QRegularExpression m_commentStart;
    QRegularExpression m_commentEnd;
    QTextCharFormat m_wordFormat;
    QTextCharFormat m_singleLineCommentFormat;
    QTextCharFormat m_blockCommentFormat;
    QTextCharFormat m_quotationFormat;
    QTextCharFormat m_functionCallFormat;
};

} // namespace Zavik::OpenCL::Tools
