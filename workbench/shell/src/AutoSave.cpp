// AutoSave.cpp - the autosave file's place, the restore candidates and the restores that failed.
#include "shell/AutoSave.h"

#include "common/Paths.h"

#include <QDir>
#include <QFile>

namespace Zavik::OpenCL::Tools {

namespace {

const QString kRestoreMark = QStringLiteral(".restoring");

} // namespace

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

QString RestoreMarkPath(const QString& path) {
    return path + kRestoreMark;
}

QList<FailedRestore> SetAsideFailedRestores() {
    const QString directory = QString::fromStdString(GetTempDir());
    QList<FailedRestore> failed;
    for (const QString& mark : QDir(directory).entryList({"*.vnses" + kRestoreMark}, QDir::Files)) {
        const QString path = directory + mark.chopped(kRestoreMark.size());
        const QString keptAs = path + QStringLiteral(".failed");
        if (QFile::exists(path) && (!QFile::exists(keptAs) || QFile::remove(keptAs)) &&
            QFile::rename(path, keptAs)) {
            failed.append({path, keptAs});
        }
        QFile::remove(directory + mark);
    }
    return failed;
}

} // namespace Zavik::OpenCL::Tools
