// AutoSave.cpp - the autosave file's place and the restore candidates.
#include "shell/AutoSave.h"

#include "common/Paths.h"

#include <QDir>

namespace Zavik::OpenCL::Tools {

QString AutoSavePath(const QDateTime& start) {
    QString name = "vnautosave-" + start.toString(Qt::TextDate) + ".vnses";
    // Only the file's own name is touched: the directory is the checked one as it is, also for
    // a user name with a blank.
    name.replace(':', '-').replace(' ', '-');
    return QString::fromStdString(GetTempDir()) + name;
}

QStringList RestoreCandidates() {
    const QDir directory(QString::fromStdString(GetTempDir()));
    QStringList names = directory.entryList({"*.vnses"}, QDir::Files, QDir::Time);
    if (names.size() > kMaxRestoreCandidates) {
        names.erase(names.begin() + kMaxRestoreCandidates, names.end());
    }
    return names;
}

} // namespace Zavik::OpenCL::Tools
