// ApplicationSettings.cpp - the settings store's keys and value encodings, and the safe editing
// of an INI file.
#include "shell/ApplicationSettings.h"

#include "options/OptionsDialog.h"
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
#include <QVariantMap>
#include <QWidget>

#include <sys/stat.h>

#include <algorithm>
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

bool EditSettingsStore(const std::function<void(QSettings&)>& edit) {
    return EditSettingsFile(QSettings().fileName(), edit);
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

namespace {

// Left beside the store by a run that ended but could not rewrite the store (no room left): an
// empty file needs no room.
QString CleanEndNotePath() {
    return SettingsStorePath() + QStringLiteral(".closed");
}

} // namespace

bool readClosedSuccessfully() {
    return QSettings().value("ClosedSuccesfully", false).toBool() ||
           QFileInfo::exists(CleanEndNotePath());
}

bool writeClosedSuccessfully(bool closed) {
    const bool written = EditSettingsStore(
        [&](QSettings& settings) { settings.setValue("ClosedSuccesfully", closed); });
    if (!closed) {
        QFile::remove(CleanEndNotePath());
    } else if (!written) {
        QFile note(CleanEndNotePath());
        note.open(QIODevice::WriteOnly);
    }
    return written;
}

bool writeWindowSettings(const QWidget& window, int lastUsedDevice) {
    return EditSettingsStore([&](QSettings& settings) {
        settings.beginGroup("RYXMainWindow");
        settings.setValue("size", window.size());
        settings.setValue("pos", window.pos());
        settings.setValue("isMax", window.isMaximized());
        settings.setValue("lastUsedDevice", lastUsedDevice);
        settings.setValue("SaveSessionEnabled", OptionsDialog::getAutoSaveSession());
        settings.setValue("ADBPath", OptionsDialog::getADBPath());
        settings.endGroup();
    });
}

void readWindowSettings(QWidget& window, int& lastUsedDevice) {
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
    OptionsDialog::saveSessionEnabled = settings.contains("SaveSessionEnabled")
                                            ? settings.value("SaveSessionEnabled").toBool()
                                            : true;
    const QString adbPath = settings.value("ADBPath").toString();
    if (!adbPath.isEmpty()) {
        OptionsDialog::ADBPath = adbPath;
    }
    settings.endGroup();
}

void KeepWindowOnScreen(QWidget& window) {
    // The window manager's frame (title bar, borders) counts: it is known once the shown window
    // has been framed, before that the frame is the window itself. The window's place is its
    // frame's.
    const QRect placed = window.frameGeometry();
    const QSize frame = placed.size() - window.size();
    QScreen* best = QGuiApplication::primaryScreen();
    qint64 bestArea = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect common = screen->availableGeometry().intersected(placed);
        const qint64 area = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
        if (area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    if (best == nullptr) {
        return;
    }
    const QRect room = best->availableGeometry();
    window.resize(window.size().boundedTo(room.size() - frame));
    const QSize framed = window.size() + frame;
    // A window that cannot be made as small as the screen (its least size) keeps its top left
    // corner, with the title bar, on it.
    const int x = std::max(room.left(), std::min(placed.x(), room.right() + 1 - framed.width()));
    const int y = std::max(room.top(), std::min(placed.y(), room.bottom() + 1 - framed.height()));
    window.move(x, y);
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
