#include "serverclient/ServerLogs.h"

#include "LockedUserFile.h"
#include "serverclient/DeviceAdb.h"
#include "serverclient/ServerFiles.h"
#include "serverclient/ServerPorts.h"

#include "common/KitError.h"
#include "common/UserFiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <unistd.h>

namespace Zavik::OpenCL::Tools {

QString ServerLogPath(unsigned int port) {
    return TempDirPath() + QStringLiteral("/VNLog") + QString::number(port) +
           QStringLiteral(".txt");
}

QString ServerErrorLogPath(unsigned int port) {
    return TempDirPath() + QStringLiteral("VNError") + QString::number(port) +
           QStringLiteral(".log");
}

namespace {

// The error log's path; empty when there is no temporary directory to hold it.
QString errorLogPathIfAny(unsigned int port) {
    try {
        return ServerErrorLogPath(port);
    } catch (const KitError&) {
        // No temporary directory (told on standard error): no log to read either.
        return QString();
    }
}

} // namespace

qint64 ServerErrorLogSize(unsigned int port) {
    const QString path = errorLogPathIfAny(port);
    return path.isEmpty() ? -1 : QFileInfo(path).size();
}

std::vector<std::string> ServerErrorLogLines(unsigned int port, qint64 from) {
    std::vector<std::string> lines;
    const QString path = errorLogPathIfAny(port);
    if (path.isEmpty()) {
        return lines;
    }
    QFile log(path);
    if (log.open(QIODevice::ReadOnly) && log.size() > from && log.seek(from)) {
        const QString prefix = QStringLiteral("Exception in thread: ");
        for (QString line : QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'))) {
            if (line.startsWith(prefix)) {
                line.remove(0, prefix.size());
            }
            if (!line.isEmpty()) {
                lines.push_back(line.toStdString());
            }
        }
    }
    return lines;
}

std::string ServerErrorLogText(unsigned int port, qint64 from, const DeviceLogSource* device) {
    const QString path = errorLogPathIfAny(port);
    if (path.isEmpty()) {
        return std::string();
    }
    if (device != nullptr && !PullServerFile(device->adbPath, device->serial,
                                             QFileInfo(path).fileName(), path, device->timeoutMs)) {
        return std::string();
    }
    const int fd =
        OpenUserFile(QFile::encodeName(path).toStdString(), O_RDONLY, ForeignEntry::Remove);
    QFile log;
    std::string text;
    if (fd >= 0 && log.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle) &&
        log.seek(log.size() < from ? 0 : from)) {
        text = TextUpToNul(log.readAll()).trimmed().toStdString();
    } else if (fd >= 0 && !log.isOpen()) {
        ::close(fd);
    }
    if (device != nullptr) {
        log.close();
        QFile::remove(path);
    }
    return text;
}

void RemoveLogsOfEndedServers() {
    QString dir;
    try {
        dir = TempDirPath();
    } catch (const KitError&) {
        // GetTempDir has told why on standard error; without the directory there is nothing here.
        return;
    }
    static const QRegularExpression logName(QStringLiteral("^VNLog[0-9]+\\.txt$"));
    for (const QString& name : QDir(dir).entryList({QStringLiteral("VNLog*.txt")}, QDir::Files)) {
        if (!logName.match(name).hasMatch()) {
            continue;
        }
        const QByteArray path = (dir + name).toLocal8Bit();
        // What the kit did not make there goes too, with a word. Held: a workbench's server runs
        // with it. Free: nobody's any more, unless a server still listens on its port: a
        // workbench of an earlier build holds no lock on its server's log.
        const int log = LockedUserFile(path.toStdString(), O_RDONLY);
        if (log < 0) {
            continue;
        }
        const unsigned int port = name.mid(5, name.size() - 5 - 4).toUInt();
        if (LoopbackPortBindable(port)) {
            unlink(path.constData());
        }
        close(log);
    }
}

} // namespace Zavik::OpenCL::Tools
