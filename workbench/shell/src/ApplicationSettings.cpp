// ApplicationSettings.cpp - the settings store's keys and value encodings, and the safe editing
// of an INI file.
#include "shell/ApplicationSettings.h"

#include "shell/TabText.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPoint>
#include <QRect>
#include <QScreen>
#include <QSettings>
#include <QSize>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QVariantMap>
#include <QWidget>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

namespace Zavik::OpenCL::Tools {

namespace {

// Writes all of `bytes` as the whole content of the file at `path`; unbuffered, so that a write
// the disk takes only in part shows in its count.
bool WriteWhole(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        return false;
    }
    const bool written = file.write(bytes) == bytes.size();
    file.close();
    return written && file.error() == QFileDevice::NoError;
}

// A new empty file beside `path` under a name no one else uses; empty when none can be made.
QString NewSibling(const QString& path) {
    QTemporaryFile file(path + ".XXXXXX");
    file.setAutoRemove(false);
    return file.open() ? file.fileName() : QString();
}

mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The file keeps values as text, so a value read back may be the text of the one written.
bool SameContents(const QVariantMap& written, const QVariantMap& readBack) {
    if (written.keys() != readBack.keys()) {
        return false;
    }
    for (auto it = written.cbegin(); it != written.cend(); ++it) {
        const QVariant& other = readBack.value(it.key());
        if (!(it.value() == other) && it.value().toString() != other.toString()) {
            return false;
        }
    }
    return true;
}

} // namespace

QVariantMap SettingsContents(const QSettings& settings) {
    QVariantMap contents;
    for (const QString& key : settings.allKeys()) {
        contents.insert(key, settings.value(key));
    }
    return contents;
}

namespace {

// The lock that takes the edits of the store one at a time, whichever window (process) makes
// them: held from before the store is read until its new content is in place. A lock that cannot
// be had within a few seconds (a window stopped while it held it) is not waited for longer: the
// edit goes on without it rather than hold up the window.
class StoreEditLock {
public:
    explicit StoreEditLock(const QString& store) {
        // Not the settings class's own "<file>.lock", which it takes for a moment at each write.
        const QString path = store + QStringLiteral(".editlock");
        QDir().mkpath(QFileInfo(path).absolutePath());
        mFd = open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (mFd < 0) {
            return;
        }
        for (int tries = 0; flock(mFd, LOCK_EX | LOCK_NB) != 0; ++tries) {
            if (errno != EWOULDBLOCK || tries == kTries) {
                close(mFd);
                mFd = -1;
                return;
            }
            QThread::msleep(kWaitMs);
        }
    }
    ~StoreEditLock() {
        if (mFd >= 0) {
            close(mFd);
        }
    }
    StoreEditLock(const StoreEditLock&) = delete;
    StoreEditLock& operator=(const StoreEditLock&) = delete;

private:
    static constexpr int kTries = 500;
    static constexpr int kWaitMs = 10;
    int mFd = -1;
};

} // namespace

bool EditSettingsStore(const std::function<void(QSettings&)>& edit) {
    const QString store = QSettings().fileName();
    const StoreEditLock lock(store);
    return EditSettingsFile(store, edit);
}

bool EditSettingsFile(const QString& path, const std::function<void(QSettings&)>& edit) {
    // A link is followed, so that the file it leads to is the one replaced.
    const QFileInfo info(path);
    const QString target = info.isSymLink() ? info.symLinkTarget() : info.absoluteFilePath();
    // The settings class makes the store's directory on first use; so does this.
    if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
        return false;
    }
    QFile old(target);
    const bool replacing = old.exists();
    // Reading a pipe or a device could last for ever, and it would not be replaced by a file.
    if (replacing && !QFileInfo(target).isFile()) {
        return false;
    }
    QByteArray oldBytes;
    if (replacing) {
        if (!old.open(QIODevice::ReadOnly)) {
            return false;
        }
        oldBytes = old.readAll();
        old.close();
    }
    const QFileInfo before(target);
    const QString stage = NewSibling(target);
    const QString check = NewSibling(target);
    bool ok = !stage.isEmpty() && !check.isEmpty() && WriteWhole(stage, oldBytes);
    QVariantMap wanted;
    if (ok) {
        QSettings settings(stage, QSettings::IniFormat);
        ok = settings.status() == QSettings::NoError;
        if (ok) {
            edit(settings);
            settings.sync();
            ok = settings.status() == QSettings::NoError;
            wanted = SettingsContents(settings);
        }
    }
    // The settings class may commit a file that the disk took only in part and call it a
    // success. What is on disk is therefore read back, under a name the settings class has not
    // seen yet, so that it really parses the bytes.
    if (ok) {
        QFile staged(stage);
        ok = staged.open(QIODevice::ReadOnly);
        ok = ok && WriteWhole(check, staged.readAll());
    }
    if (ok) {
        QSettings readBack(check, QSettings::IniFormat);
        ok = readBack.status() == QSettings::NoError &&
             SameContents(wanted, SettingsContents(readBack));
    }
    if (ok) {
        struct stat oldMode {};
        const mode_t mode = replacing && stat(QFile::encodeName(target).constData(), &oldMode) == 0
                                ? (oldMode.st_mode & 07777)
                                : NewFileMode();
        ok = chmod(QFile::encodeName(stage).constData(), mode) == 0 &&
             std::rename(QFile::encodeName(stage).constData(),
                         QFile::encodeName(target).constData()) == 0;
    }
    QFile::remove(check);
    if (!ok) {
        QFile::remove(stage);
        return false;
    }
    // Settings objects of this process notice a changed file by its size and time; a file of
    // the same size written within the same millisecond would pass for the old one.
    const QFileInfo after(target);
    if (replacing && after.size() == before.size() &&
        after.lastModified() <= before.lastModified()) {
        QFile replaced(target);
        if (replaced.open(QIODevice::ReadWrite)) {
            replaced.setFileTime(before.lastModified().addMSecs(1),
                                 QFileDevice::FileModificationTime);
        }
    }
    return true;
}

int StoredArraySize(QSettings& settings, int storedSize, bool* cutShort) {
    bool sized = false;
    settings.value(QStringLiteral("size")).toInt(&sized);
    const int limit = sized ? storedSize : std::numeric_limits<int>::max();
    int highest = 0;
    for (const QString& group : settings.childGroups()) {
        bool ok = false;
        const int number = group.toInt(&ok);
        if (ok && number > highest && number <= limit) {
            highest = number;
        }
    }
    if (!sized && highest > 0 && cutShort != nullptr) {
        *cutShort = true;
    }
    return highest;
}

SettingsFileState CheckSettingsFile(const QString& path, const QStringList& arrays) {
    SettingsFileState state;
    const QFileInfo info(path);
    if (!info.exists()) {
        return state;
    }
    // Reading a pipe or a device could last for ever.
    if (!info.isFile()) {
        state.unreadable = QStringLiteral("not a plain file");
        return state;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        state.unreadable = file.errorString();
        return state;
    }
    // The settings class parses a file once per process and keeps what it read: a copy under a
    // name it has not seen makes it parse these bytes and tell how that went.
    const QByteArray bytes = file.readAll();
    QString text;
    state.notText = !DecodeText(bytes, text);
    text.clear();
    QTemporaryFile copy;
    if (!copy.open() || copy.write(bytes) < 0 || !copy.flush()) {
        state.unreadable = copy.errorString();
        return state;
    }
    QSettings settings(copy.fileName(), QSettings::IniFormat);
    state.damaged = settings.status() == QSettings::FormatError;
    for (const QString& array : arrays) {
        bool cutShort = false;
        StoredArraySize(settings, settings.beginReadArray(array), &cutShort);
        settings.endArray();
        if (cutShort) {
            state.cutShortIn = array;
            break;
        }
    }
    return state;
}

QString SettingsStoreProblem() {
    const QString path = SettingsStorePath();
    const SettingsFileState state = CheckSettingsFile(
        path, {QStringLiteral("Structs/User Structs"), QStringLiteral("Variables/Images"),
               QStringLiteral("Variables/Samplers"), QStringLiteral("Variables/Buffers")});
    const QString file = QStringLiteral("The settings file ") + path;
    // A file that cannot be read or parsed whole is never written over (EditSettingsFile): what
    // this run did not read would go with it.
    const QString notSaved =
        QStringLiteral("The file is left as it is: the settings of this run are not saved.");
    if (!state.unreadable.isEmpty()) {
        return file + QStringLiteral(" cannot be read (") + state.unreadable +
               QStringLiteral("): the workbench starts with its default settings.\n") + notSaved;
    }
    if (state.damaged) {
        return file + QStringLiteral(" is damaged: some of its lines cannot be read") +
               (state.cutShortIn.isEmpty() ? QString()
                                           : QStringLiteral(" and it was cut short inside \"") +
                                                 state.cutShortIn + QStringLiteral("\"")) +
               QStringLiteral(". What could be read is used.\n") + notSaved;
    }
    if (!state.cutShortIn.isEmpty()) {
        return file + QStringLiteral(" was cut short inside \"") + state.cutShortIn +
               QStringLiteral("\": the entries it still holds were read.");
    }
    return QString();
}

namespace {

// Where the user's settings directory is: fixed by the workbench, so that the store's place is
// known without opening it.
QString UserSettingsDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

} // namespace

QString SettingsStorePath() {
    return UserSettingsDirectory() + QStringLiteral("/Zavik/Vornak.ini");
}

void UseWorkbenchSettingsStore() {
    QCoreApplication::setOrganizationName("Zavik");
    QCoreApplication::setApplicationName("Vornak");
    QSettings::setDefaultFormat(QSettings::IniFormat);
    // The settings class reads its file as soon as it is made: a pipe or a device in the store's
    // place would keep it (and the start) waiting for ever. Such a store is never opened; the
    // run works on an empty store of its own instead, which goes with it.
    const QFileInfo store(SettingsStorePath());
    if (store.exists() && !store.isFile()) {
        static QTemporaryDir standIn;
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, standIn.path());
    } else {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, UserSettingsDirectory());
    }
}

bool writeWindowSettings(const QWidget& window) {
    return EditSettingsStore([&](QSettings& settings) {
        settings.beginGroup("RYXMainWindow");
        settings.setValue("size", window.size());
        settings.setValue("pos", window.pos());
        settings.setValue("isMax", window.isMaximized());
        settings.endGroup();
    });
}

bool writeChangedChoices(WindowChoices& before, const WindowChoices& now) {
    const bool device = now.lastUsedDevice != before.lastUsedDevice;
    const bool autoSave = now.autoSave != before.autoSave;
    const bool adb = now.adbPath != before.adbPath;
    if (!device && !autoSave && !adb) {
        return true;
    }
    const bool written = EditSettingsStore([&](QSettings& settings) {
        settings.beginGroup("RYXMainWindow");
        if (device) {
            settings.setValue("lastUsedDevice", now.lastUsedDevice);
        }
        if (autoSave) {
            settings.setValue("SaveSessionEnabled", now.autoSave);
        }
        if (adb) {
            settings.setValue("ADBPath", now.adbPath);
        }
        settings.endGroup();
    });
    if (written) {
        before = now;
    }
    return written;
}

WindowChoices readStoredChoices(const WindowChoices& known) {
    QSettings settings;
    settings.beginGroup("RYXMainWindow");
    WindowChoices stored = known;
    if (settings.contains("SaveSessionEnabled")) {
        stored.autoSave = settings.value("SaveSessionEnabled").toBool();
    }
    const QString adbPath = settings.value("ADBPath").toString();
    if (!adbPath.isEmpty()) {
        stored.adbPath = adbPath;
    }
    settings.endGroup();
    return stored;
}

WindowChoices readWindowSettings(QWidget& window, int& lastUsedDevice, const QString& adbPath) {
    QSettings settings;
    settings.beginGroup("RYXMainWindow");
    if (settings.value("isMax", false).toBool()) {
        window.showMaximized();
    } else {
        window.resize(settings.value("size", QSize(400, 400)).toSize());
        window.move(settings.value("pos", QPoint(200, 200)).toPoint());
        KeepWindowOnScreen(window);
    }
    lastUsedDevice = settings.value("lastUsedDevice", 0).toInt();
    settings.endGroup();
    return readStoredChoices({lastUsedDevice, true, adbPath});
}

QString loadLastUsedDirectory() {
    QSettings settings;
    settings.beginGroup("Code file location");
    const QString directory = settings.value("Code file directory").toString();
    settings.endGroup();
    return directory.isEmpty() ? QDir::homePath() : directory;
}

bool saveLastUsedDirectory(const QString& directory) {
    return EditSettingsStore([&](QSettings& settings) {
        settings.remove("Code file location");
        settings.beginGroup("Code file location");
        settings.setValue("Code file directory", directory);
        settings.endGroup();
    });
}

bool saveLastUsedDirectoryOf(const QString& path) {
    return saveLastUsedDirectory(path.left(path.lastIndexOf(QLatin1Char('/')) + 1));
}

} // namespace Zavik::OpenCL::Tools
