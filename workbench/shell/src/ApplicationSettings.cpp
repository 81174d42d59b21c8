// ApplicationSettings.cpp - the settings store's keys and value encodings.
#include "shell/ApplicationSettings.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakImageVariable.h"
#include "engine/VornakSamplerVariable.h"
#include "engine/VornakStructBufferVariable.h"
#include "options/OptionsDialog.h"
#include "typedvalues/VornakTypedVariable.h"
#include "variables/StructCreator.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QSettings>
#include <QSize>
#include <QStringList>
#include <QTemporaryFile>
#include <QVariantMap>
#include <QWidget>

#include <sys/stat.h>

#include <cstdio>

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
        throw std::string("Invalid ") + key.toStdString();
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
        throw std::string("Invalid IO Mode");
    }
    return static_cast<ERYXArgIOMode>(value);
}

// The steps every variable entry shares: the name goes into failedNames first and leaves it
// only when `build` returned a variable.
template <typename Build>
bool LoadOneVariable(QSettings& settings, int index, QString& failedNames,
                     QList<CachedVariable*>& list, Build build) {
    settings.setArrayIndex(index);
    const QString name = settings.value("Name").toString();
    failedNames += name + ", ";
    try {
        std::unique_ptr<VornakBaseVariable> variable = build(name.toStdString());
        list.append(new CachedVariable(variable.release()));
    } catch (...) {
        return false;
    }
    failedNames.chop(name.size() + 2);
    return true;
}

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

int StoredArraySize(QSettings& settings, int storedSize) {
    int highest = 0;
    for (const QString& group : settings.childGroups()) {
        bool ok = false;
        const int number = group.toInt(&ok);
        if (ok && number > highest && number <= storedSize) {
            highest = number;
        }
    }
    return highest;
}

void UseWorkbenchSettingsStore() {
    QCoreApplication::setOrganizationName("Zavik");
    QCoreApplication::setApplicationName("Vornak");
    QSettings::setDefaultFormat(QSettings::IniFormat);
}

bool readClosedSuccessfully() {
    return QSettings().value("ClosedSuccesfully", false).toBool();
}

bool writeClosedSuccessfully(bool closed) {
    return EditStore([&](QSettings& settings) {
        settings.setValue("ClosedSuccesfully", closed);
    });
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
                            const QList<CachedVariable*>& samplers) {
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
            settings.setValue("Channel data type", QString::fromStdString(image->ChannelDataType()));
            settings.setValue("Channel order", QString::fromStdString(image->ChannelOrder()));
            settings.setValue("IO Mode", static_cast<int>(image->IOMode()));
            settings.setValue("Memory flags", QString::fromStdString(image->MemoryFlags()));
            settings.setValue("Read output", image->ReadOutputData());
        }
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
        settings.endArray();
        settings.endGroup();
    });
}

bool loadOneImageFromFile(QSettings& settings, int index, QString& failedNames,
                          QList<CachedVariable*>& list) {
    return LoadOneVariable(settings, index, failedNames, list, [&](const std::string& name) {
        const unsigned width = ReadCount(settings, "width");
        const unsigned height = ReadCount(settings, "height");
        auto image = std::make_unique<VornakImageVariable>(
            name, "__global", Std(settings.value("Access qualifier")),
            Std(settings.value("Channel data type")), Std(settings.value("Channel order")), width,
            height, ReadIOMode(settings), Std(settings.value("Memory flags")),
            settings.value("Read output").toBool());
        image->Initialize(Std(settings.value("Value")));
        return std::unique_ptr<VornakBaseVariable>(std::move(image));
    });
}

bool loadOneSamplerFromFile(QSettings& settings, int index, QString& failedNames,
                            QList<CachedVariable*>& list) {
    return LoadOneVariable(settings, index, failedNames, list, [&](const std::string& name) {
        return std::unique_ptr<VornakBaseVariable>(std::make_unique<VornakSamplerVariable>(
            name, settings.value("Normalized coordinates").toBool(),
            Std(settings.value("Addressing mode")), Std(settings.value("Filtering mode"))));
    });
}

bool loadOneBufferFromFile(QSettings& settings, int index, QString& failedNames,
                           QList<CachedVariable*>& list,
                           const QList<VornakStructDefinition*>& structs) {
    return LoadOneVariable(settings, index, failedNames, list, [&](const std::string& name) {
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
                throw std::string("No struct definition");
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
                               const QList<VornakStructDefinition*>& structs) {
    QSettings settings;
    QString failedNames;
    bool ok = true;
    settings.beginGroup("Variables");

    int size = StoredArraySize(settings, settings.beginReadArray("Images"));
    for (int i = 0; i < size; ++i) {
        ok = loadOneImageFromFile(settings, i, failedNames, images) && ok;
    }
    settings.endArray();

    size = StoredArraySize(settings, settings.beginReadArray("Samplers"));
    for (int i = 0; i < size; ++i) {
        ok = loadOneSamplerFromFile(settings, i, failedNames, samplers) && ok;
    }
    settings.endArray();

    size = StoredArraySize(settings, settings.beginReadArray("Buffers"));
    for (int i = 0; i < size; ++i) {
        ok = loadOneBufferFromFile(settings, i, failedNames, buffers, structs) && ok;
    }
    settings.endArray();
    settings.endGroup();

    if (ok) {
        return QString();
    }
    failedNames.chop(2);
    return "Failed to load the following variables: " + failedNames;
}

bool saveStructsStateFile(const QList<VornakStructDefinition*>& structs) {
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
        // definitions never contain each other in a loop, every pass saves at least one. A list that
        // still stalls (a sub-struct missing from the list) is written as it is rather than looping.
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

QString loadStructsStateFile(QList<VornakStructDefinition*>& structs) {
    QSettings settings;
    QString errors;
    bool ok = true;
    settings.beginGroup("Structs");
    const int size = StoredArraySize(settings, settings.beginReadArray("User Structs"));
    for (int i = 0; i < size; ++i) {
        ok = loadOneStructFromFile(settings, i, errors, structs) && ok;
    }
    settings.endArray();
    settings.endGroup();
    if (ok) {
        return QString();
    }
    if (errors.endsWith("\n")) {
        errors.chop(1);
    }
    return "Failed to load the following structs:\n" + errors;
}

} // namespace Zavik::OpenCL::Tools
