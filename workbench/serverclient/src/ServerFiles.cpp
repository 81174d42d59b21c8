/*
 * Helpers that decode text which may end at a NUL, shorten slash-separated paths to file names,
 * and delete listed files.
 */
#include "serverclient/ServerFiles.h"

#include "common/Paths.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace Zavik::OpenCL::Tools {

QString TextUpToNul(const QByteArray& bytes) {
    const qsizetype end = bytes.indexOf('\0');
    return QString::fromLocal8Bit(end < 0 ? bytes : bytes.left(end));
}

QString TempDirPath() {
    return QString::fromStdString(GetTempDir());
}

QString ServerFileName(const QString& path) {
    const QStringList parts = path.split(QLatin1Char('/'));
    const QString name = parts.last();
    // A path ending in a slash has an empty last part, so it yields no name either.
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..")) {
        return QString();
    }
    // Each server writes its dumps into a folder of its own, so that two servers never show
    // each other's files.
    static const QRegularExpression dumpFolder(QStringLiteral("^VNDumps[0-9]+$"));
    // "/tmp/VNDumps42/a.txt" gives "VNDumps42/a.txt", while "/tmp/a.txt" gives "a.txt".
    if (parts.size() > 1 && dumpFolder.match(parts.at(parts.size() - 2)).hasMatch()) {
        return parts.at(parts.size() - 2) + QLatin1Char('/') + name;
    }
    return name;
}

void RemoveServerFiles(const QStringList& files) {
    for (const QString& file : files) {
        // Directories fail here and go to rmdir, which removes only empty ones: list a folder
        // after its files.
        if (!QFile::remove(file)) {
            QDir().rmdir(file);
        }
    }
}

} // namespace Zavik::OpenCL::Tools
