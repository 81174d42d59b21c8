// ResultsExport.cpp - the CSV files of the analysis results.
#include "ResultsExport.h"

#include "analysis/PanelHooks.h"

#include "support/EventWait.h"
#include "support/SaveFileDialog.h"

#include <QFile>
#include <QObject>

namespace Zavik::OpenCL::Tools::ResultsExport {

QString askTarget(QWidget* parent, PanelHooks& boxes) {
    const QString name = AskFileToSave(
        parent, QObject::tr("Export Table"), QString(), QObject::tr("CSV files (*.csv)"),
        [](const QString& chosen) { return WithExtension(chosen, QStringLiteral(".csv")); });
    if (name.isEmpty()) {
        return name;
    }
    QFile file(name);
    if (file.exists() && !file.remove()) {
        boxes.warning(QStringLiteral("Error overwriting File"));
        return QString();
    }
    return name;
}

// The text of every configuration runs to tens of megabytes: it is made and written off the
// window's thread. A file that cannot be opened or written (no such directory, a full disk) is
// not passed over in silence: the box gives the system's reason.
bool write(PanelHooks& boxes, const QString& path, const std::function<QString()>& make) {
    bool written = false;
    QString reason;
    RunOnWorker([&] {
        const QByteArray bytes = make().toUtf8();
        QFile file(path);
        // Unbuffered and written on after a short write: only a write that takes nothing carries
        // the system's reason (a full disk, a size limit).
        const bool opened =
            file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
        qint64 done = 0;
        while (opened && done < bytes.size()) {
            const qint64 step = file.write(bytes.constData() + done, bytes.size() - done);
            if (step <= 0) {
                break;
            }
            done += step;
        }
        written = opened && done == bytes.size();
        if (!written) {
            reason = file.errorString();
        }
    });
    if (!written) {
        boxes.warning(QStringLiteral("Error writing to file %1:\n%2.").arg(path, reason));
    }
    return written;
}

} // namespace Zavik::OpenCL::Tools::ResultsExport
