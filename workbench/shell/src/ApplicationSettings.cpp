// ApplicationSettings.cpp - the settings store's keys and value encodings.
#include "shell/ApplicationSettings.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakImageVariable.h"
#include "engine/VornakSamplerVariable.h"
#include "engine/VornakStructBufferVariable.h"
#include "options/OptionsDialog.h"
#include "shell/TabText.h"
#include "typedvalues/VornakTypedVariable.h"
#include "variables/StructCreator.h"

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
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

namespace {

std::string Std(const QVariant& value) {
    return value.toString().toStdString();
}

// A whole number from the file, 0 when the key is missing; a text that is not one, or a negative
// value, refuses the entry, so that nothing wraps into a huge unsigned size.
unsigned ReadCount(const QSettings& settings, const QString& key) {
    if (!settings.contains(key)) {
        return 0;
    }
    bool ok = false;
    const qlonglong value = settings.value(key).toLongLong(&ok);
    if (!ok || value < 0 || value > 0xFFFFFFFFLL) {
        throw "Invalid " + key.toStdString() + " '" + Std(settings.value(key)) + "'";
    }
    return static_cast<unsigned>(value);
}

ERYXArgIOMode ReadIOMode(const QSettings& settings) {
    if (!settings.contains("IO Mode")) {
        return ARG_INPUT;
    }
    bool ok = false;
    const int value = settings.value("IO Mode").toInt(&ok);
    if (!ok || value < ARG_INPUT || value > ARG_INOUT) {
        throw "Invalid IO Mode '" + Std(settings.value("IO Mode")) + "'";
    }
    return static_cast<ERYXArgIOMode>(value);
}

// The text of the exception being handled.
QString CurrentExceptionText() {
    try {
        throw;
    } catch (const std::string& text) {
        return QString::fromStdString(text);
    } catch (const QString& text) {
        return text;
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// The steps every variable entry shares: the name goes into failedNames first and leaves it
// only when `build` returned a variable.
template <typename Build>
bool LoadOneVariable(QSettings& settings, int index, QString& failedNames,
                     QList<CachedVariable*>& list, QString* reason, Build build) {
    settings.setArrayIndex(index);
    const QString name = settings.value("Name").toString();
    failedNames += name + ", ";
    try {
        std::unique_ptr<VornakBaseVariable> variable = build(name.toStdString());
        list.append(new CachedVariable(variable.release()));
    } catch (...) {
        if (reason != nullptr) {
            *reason = CurrentExceptionText();
        }
        return false;
    }
    failedNames.chop(name.size() + 2);
    return true;
}

// Told under the list of entries that could not be loaded.
const QString kKeptNote =
    QStringLiteral("These entries are kept in the settings file as they are.");

// A buffer whose storage was never made cannot give its type name; the text it was created
// with is the same name.
std::string DataTypeText(const VornakBufferVariable& buffer) {
    try {
        return buffer.DataTypeStr();
    } catch (...) {
        return buffer.FullDataType();
    }
}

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

QVariantMap Contents(const QSettings& settings) {
    QVariantMap contents;
    for (const QString& key : settings.allKeys()) {
        contents.insert(key, settings.value(key));
    }
    return contents;
}

// Writes the unloaded entries of `entries` whose names `taken` does not hold at the array
// indices from `index` on; returns the next index.
int WriteUnloaded(QSettings& settings, int index, const QList<UnloadedEntry>& entries,
                  const QStringList& taken) {
    for (const UnloadedEntry& entry : entries) {
        if (taken.contains(entry.name)) {
            continue;
        }
        settings.setArrayIndex(index++);
        for (auto it = entry.keys.cbegin(); it != entry.keys.cend(); ++it) {
            settings.setValue(it.key(), it.value());
        }
    }
    return index;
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

// Edits the workbench's settings store.
bool EditStore(const std::function<void(QSettings&)>& edit) {
    return EditSettingsFile(QSettings().fileName(), edit);
}

} // namespace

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
            wanted = Contents(settings);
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
        ok = readBack.status() == QSettings::NoError && SameContents(wanted, Contents(readBack));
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
    const bool written =
        EditStore([&](QSettings& settings) { settings.setValue("ClosedSuccesfully", closed); });
    if (!closed) {
        QFile::remove(CleanEndNotePath());
    } else if (!written) {
        QFile note(CleanEndNotePath());
        note.open(QIODevice::WriteOnly);
    }
    return written;
}

bool writeWindowSettings(const QWidget& window, int lastUsedDevice) {
    return EditStore([&](QSettings& settings) {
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
    return EditStore([&](QSettings& settings) {
        settings.remove("Code file location");
        settings.beginGroup("Code file location");
        settings.setValue("Code file directory", directory);
        settings.endGroup();
    });
}

bool saveLastUsedDirectoryOf(const QString& path) {
    return saveLastUsedDirectory(path.left(path.lastIndexOf(QLatin1Char('/')) + 1));
}

bool saveVariablesStateFile(const QList<CachedVariable*>& buffers,
                            const QList<CachedVariable*>& images,
                            const QList<CachedVariable*>& samplers,
                            const UnloadedEntries& unloaded) {
    // Variable names are one set over the three lists.
    QStringList taken;
    for (const QList<CachedVariable*>* list : {&buffers, &images, &samplers}) {
        for (const CachedVariable* cached : *list) {
            taken.append(QString::fromStdString(cached->getVariable()->Name()));
        }
    }
    return EditStore([&](QSettings& settings) {
        settings.remove("Variables");
        settings.beginGroup("Variables");

        settings.beginWriteArray("Buffers");
        int index = 0;
        for (const CachedVariable* cached : buffers) {
            const auto* buffer = dynamic_cast<const VornakBufferVariable*>(cached->getVariable());
            if (buffer == nullptr || buffer->IsHiddenFromUser()) {
                continue;
            }
            settings.setArrayIndex(index++);
            settings.setValue("Name", QString::fromStdString(buffer->Name()));
            settings.setValue("Memory space", QString::fromStdString(buffer->MemSpace()));
            settings.setValue("Access qualifier", QString::fromStdString(buffer->Access()));
            settings.setValue("Data type", QString::fromStdString(DataTypeText(*buffer)));
            settings.setValue("Buffer size", buffer->BufferSize());
            settings.setValue("Value", QString::fromStdString(buffer->SourceValue()));
            settings.setValue("Randomize buffer content", buffer->IsRandomized());
            settings.setValue("Zero buffer content", buffer->AllZeroes());
            settings.setValue("IO Mode", static_cast<int>(buffer->IOMode()));
            settings.setValue("Memory flags", QString::fromStdString(buffer->MemoryFlags()));
            settings.setValue("Read output", buffer->ReadOutputData());
        }
        WriteUnloaded(settings, index, unloaded.buffers, taken);
        settings.endArray();

        settings.beginWriteArray("Images");
        index = 0;
        for (const CachedVariable* cached : images) {
            const auto* image = dynamic_cast<const VornakImageVariable*>(cached->getVariable());
            if (image == nullptr) {
                continue;
            }
            settings.setArrayIndex(index++);
            settings.setValue("Name", QString::fromStdString(image->Name()));
            settings.setValue("Value", QString::fromStdString(image->SourceValue()));
            settings.setValue("Access qualifier", QString::fromStdString(image->Access()));
            settings.setValue("width", image->Width());
            settings.setValue("height", image->Height());
            settings.setValue("Channel data type",
                              QString::fromStdString(image->ChannelDataType()));
            settings.setValue("Channel order", QString::fromStdString(image->ChannelOrder()));
            settings.setValue("IO Mode", static_cast<int>(image->IOMode()));
            settings.setValue("Memory flags", QString::fromStdString(image->MemoryFlags()));
            settings.setValue("Read output", image->ReadOutputData());
        }
        WriteUnloaded(settings, index, unloaded.images, taken);
        settings.endArray();

        settings.beginWriteArray("Samplers");
        index = 0;
        for (const CachedVariable* cached : samplers) {
            const auto* sampler = dynamic_cast<const VornakSamplerVariable*>(cached->getVariable());
            if (sampler == nullptr) {
                continue;
            }
            settings.setArrayIndex(index++);
            settings.setValue("Name", QString::fromStdString(sampler->Name()));
            settings.setValue("Normalized coordinates",
                              QString(sampler->NormalizedCoordinates() ? "1" : "0"));
            settings.setValue("Addressing mode", QString::fromStdString(sampler->AddressingMode()));
            settings.setValue("Filtering mode", QString::fromStdString(sampler->FilteringMode()));
        }
        WriteUnloaded(settings, index, unloaded.samplers, taken);
        settings.endArray();
        settings.endGroup();
    });
}

bool loadOneImageFromFile(QSettings& settings, int index, QString& failedNames,
                          QList<CachedVariable*>& list, QString* reason) {
    return LoadOneVariable(
        settings, index, failedNames, list, reason, [&](const std::string& name) {
            const unsigned width = ReadCount(settings, "width");
            const unsigned height = ReadCount(settings, "height");
            auto image = std::make_unique<VornakImageVariable>(
                name, "__global", Std(settings.value("Access qualifier")),
                Std(settings.value("Channel data type")), Std(settings.value("Channel order")),
                width, height, ReadIOMode(settings), Std(settings.value("Memory flags")),
                settings.value("Read output").toBool());
            image->Initialize(Std(settings.value("Value")));
            return std::unique_ptr<VornakBaseVariable>(std::move(image));
        });
}

bool loadOneSamplerFromFile(QSettings& settings, int index, QString& failedNames,
                            QList<CachedVariable*>& list, QString* reason) {
    return LoadOneVariable(
        settings, index, failedNames, list, reason, [&](const std::string& name) {
            return std::unique_ptr<VornakBaseVariable>(std::make_unique<VornakSamplerVariable>(
                name, settings.value("Normalized coordinates").toBool(),
                Std(settings.value("Addressing mode")), Std(settings.value("Filtering mode"))));
        });
}

bool loadOneBufferFromFile(QSettings& settings, int index, QString& failedNames,
                           QList<CachedVariable*>& list,
                           const QList<VornakStructDefinition*>& structs, QString* reason) {
    return LoadOneVariable(
        settings, index, failedNames, list, reason, [&](const std::string& name) {
            const std::string dataType = Std(settings.value("Data type"));
            EVornakPrimitives primitive = VORNAK_STRUCT;
            unsigned width = 1;
            if (!dataType.empty()) {
                VornakTypedVariable::BreakTypeToParts(dataType, primitive, width);
            }
            const std::string memSpace = Std(settings.value("Memory space"));
            const std::string access = Std(settings.value("Access qualifier"));
            const unsigned count = ReadCount(settings, "Buffer size");
            const std::string source = Std(settings.value("Value"));
            const bool randomize = settings.value("Randomize buffer content").toBool();
            const bool zeroAll = settings.value("Zero buffer content").toBool();
            const ERYXArgIOMode ioMode = ReadIOMode(settings);
            const std::string memoryFlags = Std(settings.value("Memory flags"));
            const bool readOutput = settings.value("Read output").toBool();

            std::unique_ptr<VornakBufferVariable> buffer;
            if (primitive == VORNAK_STRUCT) {
                VornakStructDefinition* definition = nullptr;
                for (VornakStructDefinition* candidate : structs) {
                    if (candidate->Name() == dataType) {
                        definition = candidate;
                        break;
                    }
                }
                if (definition == nullptr) {
                    throw "Could not find '" + dataType + "' struct definition";
                }
                buffer = std::make_unique<VornakStructBufferVariable>(
                    name, memSpace, access, count, source, definition, randomize, zeroAll, ioMode,
                    memoryFlags, readOutput);
            } else {
                buffer = std::make_unique<VornakBufferVariable>(
                    name, memSpace, access, primitive, width, dataType, count, source, randomize,
                    zeroAll, ioMode, memoryFlags, readOutput);
            }
            std::string error;
            buffer->Initialize(&error, false, 0);
            if (!error.empty()) {
                throw error;
            }
            return std::unique_ptr<VornakBaseVariable>(std::move(buffer));
        });
}

QString loadVariablesStateFile(QList<CachedVariable*>& buffers, QList<CachedVariable*>& images,
                               QList<CachedVariable*>& samplers,
                               const QList<VornakStructDefinition*>& structs,
                               UnloadedEntries* unloaded) {
    QSettings settings;
    QString failedNames;
    QString reasons;
    settings.beginGroup("Variables");
    // Every entry of one array; a failed one is named with its reason and kept as it is.
    const auto loadArray = [&](const char* array, QList<UnloadedEntry>* kept, const auto& loadOne) {
        const int size = StoredArraySize(settings, settings.beginReadArray(array));
        for (int i = 0; i < size; ++i) {
            QString reason;
            if (loadOne(i, reason)) {
                continue;
            }
            // The loader left the settings at the entry.
            const QString name = settings.value("Name").toString();
            reasons += "\n" + name + " - " + reason;
            const QVariantMap keys = Contents(settings);
            if (unloaded != nullptr && !keys.isEmpty()) {
                kept->append({name, keys});
            }
        }
        settings.endArray();
    };
    loadArray("Images", unloaded ? &unloaded->images : nullptr, [&](int i, QString& reason) {
        return loadOneImageFromFile(settings, i, failedNames, images, &reason);
    });
    loadArray("Samplers", unloaded ? &unloaded->samplers : nullptr, [&](int i, QString& reason) {
        return loadOneSamplerFromFile(settings, i, failedNames, samplers, &reason);
    });
    loadArray("Buffers", unloaded ? &unloaded->buffers : nullptr, [&](int i, QString& reason) {
        return loadOneBufferFromFile(settings, i, failedNames, buffers, structs, &reason);
    });
    settings.endGroup();

    if (reasons.isEmpty()) {
        return QString();
    }
    failedNames.chop(2);
    return "Failed to load the following variables: " + failedNames + reasons + "\n" + kKeptNote;
}

bool saveStructsStateFile(const QList<VornakStructDefinition*>& structs,
                          const UnloadedEntries& unloaded) {
    QStringList taken;
    for (const VornakStructDefinition* definition : structs) {
        taken.append(QString::fromStdString(definition->Name()));
    }
    return EditStore([&](QSettings& settings) {
        settings.remove("Structs");
        settings.beginGroup("Structs");

        QList<VornakStructDefinition*> queue = structs;
        for (VornakStructDefinition* definition : queue) {
            definition->SetSaved(false);
        }
        settings.beginWriteArray("User Structs");
        int index = 0;
        // A definition that contains an unsaved one waits at the back of the queue; since
        // definitions never contain each other in a loop, every pass saves at least one. A list
        // that still stalls (a sub-struct missing from the list) is written as it is rather than
        // looping.
        int waited = 0;
        while (!queue.isEmpty()) {
            VornakStructDefinition* definition = queue.takeFirst();
            if (definition->SubStructCount() > 0 && !definition->allSubStructsSaved() &&
                waited <= queue.size()) {
                queue.append(definition);
                ++waited;
                continue;
            }
            waited = 0;
            settings.setArrayIndex(index++);
            settings.setValue("StructInfo",
                              QString::fromStdString(definition->getDefinitionAsString()));
            definition->SetSaved(true);
        }
        // After every struct that loaded: a kept one may use them.
        WriteUnloaded(settings, index, unloaded.structs, taken);
        settings.endArray();
        settings.endGroup();
    });
}

bool loadOneStructFromFile(QSettings& settings, int index, QString& errors,
                           QList<VornakStructDefinition*>& structs) {
    settings.setArrayIndex(index);
    const QString info = settings.value("StructInfo").toString();
    const QStringList parts = info.split("#", Qt::SkipEmptyParts);
    const QString name = parts.value(0);
    if (parts.size() < 2) {
        errors += name + " - " + "Invalid struct definition '" + info + "'\n";
        return false;
    }

    std::vector<std::string> fieldNames;
    std::vector<std::unique_ptr<DataTypesDetailsStruct>> typeRows;
    std::vector<VornakStructDefinition*> subStructs;
    for (const QString& field : parts.at(1).split("$", Qt::SkipEmptyParts)) {
        const QStringList fieldParts = field.split(";", Qt::SkipEmptyParts);
        if (fieldParts.size() < 2) {
            errors += name + " - " + "Invalid struct definition '" + info + "'\n";
            return false;
        }
        const QString typeText = fieldParts.at(0);
        typeRows.emplace_back(StructCreator::getTypeDetailsByString(typeText.toStdString()));
        fieldNames.push_back(fieldParts.at(1).toStdString());
        if (typeRows.back()->primitive != VORNAK_STRUCT) {
            continue;
        }
        VornakStructDefinition* subStruct = nullptr;
        for (VornakStructDefinition* candidate : std::as_const(structs)) {
            if (candidate->Name() == typeText.toStdString()) {
                subStruct = candidate;
                break;
            }
        }
        if (subStruct == nullptr) {
            errors += name + " - " + "Could not find '" + typeText + "' sub struct definition\n";
            return false;
        }
        subStructs.push_back(subStruct);
    }

    std::vector<DataTypesDetailsStruct*> types;
    for (const auto& row : typeRows) {
        types.push_back(row.get());
    }
    try {
        structs.append(
            new VornakStructDefinition(name.toStdString(), fieldNames, types, subStructs));
    } catch (const std::string& error) {
        errors += QString::fromStdString(error);
        return false;
    } catch (const std::exception& error) {
        errors += QString::fromUtf8(error.what());
        return false;
    }
    return true;
}

QString loadStructsStateFile(QList<VornakStructDefinition*>& structs, UnloadedEntries* unloaded) {
    QSettings settings;
    QString errors;
    bool ok = true;
    settings.beginGroup("Structs");
    const int size = StoredArraySize(settings, settings.beginReadArray("User Structs"));
    for (int i = 0; i < size; ++i) {
        if (loadOneStructFromFile(settings, i, errors, structs)) {
            continue;
        }
        ok = false;
        const QVariantMap keys = Contents(settings);
        if (unloaded != nullptr && !keys.isEmpty()) {
            const QString info = settings.value("StructInfo").toString();
            unloaded->structs.append({info.split("#", Qt::SkipEmptyParts).value(0), keys});
        }
    }
    settings.endArray();
    settings.endGroup();
    if (ok) {
        return QString();
    }
    if (errors.endsWith("\n")) {
        errors.chop(1);
    }
    return "Failed to load the following structs:\n" + errors + "\n" + kKeptNote;
}

} // namespace Zavik::OpenCL::Tools
