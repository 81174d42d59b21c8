/*
 * Turns the server's answer to a build request into the text shown to the user, or an empty string
 * when the build has nothing to report. The checks go from no answer, to a reply without kernels,
 * to a reply with a log, and the first that applies decides. Only a log is rewritten, so that its
 * diagnostics name the source.
 */
#include "serverclient/BuildReply.h"

#include "protocol/KernelCacheText.h"

#include <QRegularExpression>

namespace Zavik::OpenCL::Tools {

namespace {

// The build log with its diagnostics naming the source `name` where the runtime numbers it:
// "1:4:12: error: ..." and "In file included from 1:3:".
QString NameSourceInLog(const QString& log, const QString& name) {
    // Capture 1 is just the source number; MultilineOption lets ^ and $ match at each line of the
    // log.
    static const QRegularExpression numbered(
        QStringLiteral(R"(^(?:In file included from )?(\d+)(?::\d+:\d+: (?:fatal error|error|)"
                       R"(warning|Quillon|note):|:\d+:$))"),
        QRegularExpression::MultilineOption);
    if (name.isEmpty()) {
        return log;
    }
    QString named;
    qsizetype from = 0;
    for (auto match = numbered.globalMatch(log); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        // With the name "a.cl", "1:4:12: error:" becomes "a.cl:4:12: error:": the text since the
        // last number is copied, then the name replaces the number.
        named += log.mid(from, found.capturedStart(1) - from) + name;
        from = found.capturedEnd(1);
    }
    return named + log.mid(from);
}

} // namespace

QString BuildReplyFailure(bool answered, const QString& reply, const QString& sourceName) {
    if (!answered) {
        return QStringLiteral("Could not read build results from server.");
    }
    const std::string text = reply.toStdString();
    // Compared before the log is looked at: this reply's log may be empty too, and would then pass
    // as success.
    if (text == BuildReplyText(std::string(), std::string())) {
        return QStringLiteral("No kernels found in the code, can't analyze");
    }
    const QString log = QString::fromStdString(BuildReplyLog(text));
    if (log.isEmpty()) {
        return QString();
    }
    return QStringLiteral("Build failed, can't analyze kernels\nBuild fail log:\n") +
           NameSourceInLog(log, sourceName);
}

} // namespace Zavik::OpenCL::Tools
