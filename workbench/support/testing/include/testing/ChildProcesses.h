// ChildProcesses.h - the processes a test started that still run a given program, found by the
// test's own process id (never by the program's name: other tests run the same programs).
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <vector>

namespace workbenchtest {

// The children of this process for which `wanted` (given the child's /proc folder) holds.
template <typename Wanted> std::vector<pid_t> ChildrenWhere(Wanted wanted) {
    std::vector<pid_t> pids;
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = static_cast<pid_t>(entry.toInt(&number));
        if (!number) {
            continue;
        }
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // The parent is the fourth field, after the name in parentheses.
        const QString line = QString::fromUtf8(stat.readAll());
        const QStringList fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1] == self && wanted("/proc/" + entry)) {
            pids.push_back(pid);
        }
    }
    return pids;
}

// The children of this process whose program is the file at `program`.
inline std::vector<pid_t> RunningChildrenOf(const QString& program) {
    const QString target = QFileInfo(program).canonicalFilePath();
    return ChildrenWhere([&target](const QString& folder) {
        return QFileInfo(folder + "/exe").canonicalFilePath() == target;
    });
}

} // namespace workbenchtest
